// The host routing service's BlockToConfig and ConfigToBlock, its routing of ExtractConfig
// and RouteConfig to drivers, and the browser's store copies, including what hostile
// configuration text can and cannot make them do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/FormTestDriver.h"
#include "tests/platform/host/hii/HiiBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using hii_bytes::ExactText;
using hii_bytes::Lcg;

// The digits are in lower case, as the service writes a header back, so answers can be compared
// with it directly. NAME is one UTF-16 unit in four hex digits, and PATH is nothing but a
// four-byte end node.
const std::u16string kHeader = u"GUID=4727949b4e15294da436bf7100c8b53b&NAME=0041&PATH=7fff0400";

class ConfigRoutingTest : public FirmwareTest {
 protected:
  // Copies the pool text and then frees it, so the pointer passed in is dead afterwards. It needs
  // a real string, so callers assert success first.
  std::u16string Take(EFI_STRING text) {
    std::u16string out(text);
    gBS->FreePool(text);
    return out;
  }
  host::HiiServices hii{fw};
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = hii.Routing();
  const UINT8 block_[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xAB, 0xCD};
};

TEST_F(ConfigRoutingTest, BlockToConfigAnswersEveryRequestedBlock) {
  // The header's digits are upper case here and come back in lower case, while each OFFSET and
  // WIDTH comes back as it was written, leading zeros included.
  const std::u16string request = u"GUID=4727949B4E15294DA436BF7100C8B53B&NAME=0041&PATH=7FFF0400"
                                 u"&OFFSET=0&WIDTH=0004&OFFSET=6&WIDTH=000000000000002";
  EFI_STRING config = nullptr;
  const CHAR16 *progress = nullptr;
  ASSERT_EQ(routing->BlockToConfig(routing, request.c_str(), block_, sizeof(block_), &config, &progress), EFI_SUCCESS);
  EXPECT_EQ(progress, request.c_str() + request.size());
  // A value is one number with the byte at the highest address written first: bytes 01 02 03 04
  // give 04030201, and AB CD at offset 6 give cdab.
  EXPECT_EQ(Take(config), kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=04030201&OFFSET=6&WIDTH=000000000000002&VALUE=cdab");

  // A header alone asks for nothing and gets the header back.
  ASSERT_EQ(routing->BlockToConfig(routing, kHeader.c_str(), block_, sizeof(block_), &config, &progress), EFI_SUCCESS);
  EXPECT_EQ(Take(config), kHeader);
}

TEST_F(ConfigRoutingTest, BlockToConfigRefusals) {
  struct Case {
    std::u16string Blocks;
    EFI_STATUS Status;
    size_t FailsAt;  // offset of progress inside Blocks
  };
  // A refused block is reported at the '&' that opens it. &OFFSET=0&WIDTH=1 is 17 characters long,
  // so a bad second block, or a VALUE that a request may not have, is reported at 17. In the
  // wrapping case FFFFFFFFFFFFFFFF + 2 comes to 1 in 64 bits, which a plain comparison with the
  // block size would let through.
  const Case cases[] = {
      {u"&OFFSET=0&WIDTH=9", EFI_DEVICE_ERROR, 0},  // past the 8-byte block
      {u"&OFFSET=0&WIDTH=1&OFFSET=8&WIDTH=1", EFI_DEVICE_ERROR, 17},
      {u"&OFFSET=&WIDTH=1", EFI_INVALID_PARAMETER, 0},
      {u"&OFFSET=0", EFI_INVALID_PARAMETER, 0},
      {u"&OFFSET=0&WIDTH=1&VALUE=00", EFI_INVALID_PARAMETER, 17},
      {u"&OFFSET=0&WIDTH=1x", EFI_INVALID_PARAMETER, 0},
      {u"&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2", EFI_INVALID_PARAMETER, 0},  // the end wraps around
      {u"&OFFSET=10000000000000000&WIDTH=1", EFI_INVALID_PARAMETER, 0},  // past 64 bits
      {u"&offset=0&WIDTH=1", EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Blocks.begin(), c.Blocks.end()));
    const std::u16string request = kHeader + c.Blocks;
    EFI_STRING config = nullptr;
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(routing->BlockToConfig(routing, request.c_str(), block_, sizeof(block_), &config, &progress), c.Status);
    EXPECT_EQ(progress - request.c_str(), ptrdiff_t(kHeader.size() + c.FailsAt));
    EXPECT_EQ(config, nullptr);
  }
  EFI_STRING config = nullptr;
  const CHAR16 *progress = nullptr;
  const std::u16string badHeader = u"GUID=xyz&NAME=&PATH=&OFFSET=0&WIDTH=1";
  EXPECT_EQ(routing->BlockToConfig(routing, badHeader.c_str(), block_, 8, &config, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, badHeader.c_str());
  EXPECT_EQ(routing->BlockToConfig(routing, kHeader.c_str(), nullptr, 8, &config, &progress), EFI_INVALID_PARAMETER);

  // The same header-only request succeeds in the test above, so the status here comes from the
  // allocation that is made to fail.
  fw.Allocations().FailNth(1);
  EXPECT_EQ(routing->BlockToConfig(routing, kHeader.c_str(), block_, 8, &config, &progress), EFI_OUT_OF_RESOURCES);
}

TEST_F(ConfigRoutingTest, ConfigToBlockWritesEveryBlock) {
  struct Case {
    std::u16string Blocks;
    std::vector<UINT8> Expected;
    // What the size holds after success: the index of the last byte written, not a count. Offset 2
    // and width 4 give 5. A width of zero at offset 3 gives 3 + 0 - 1 = 2 though nothing is
    // written, and a header alone gives 0.
    UINTN LastIndex;
  };
  // Filler for bytes that no block covers. It is not zero, so the zeros that pad a short value can
  // be told from bytes left alone.
  const UINT8 E = 0xEE;
  // Digits are taken from the right, two to a byte, and the rest of the width is filled with
  // zeros. So abc with a width of 2 puts bc at the lower address and 0a above it.
  const Case cases[] = {
      {u"&OFFSET=0&WIDTH=4&VALUE=04030201", {1, 2, 3, 4, E, E, E, E}, 3},
      {u"&OFFSET=2&WIDTH=4&VALUE=ab", {E, E, 0xab, 0, 0, 0, E, E}, 5},  // leading zeros left out
      {u"&OFFSET=0&WIDTH=2&VALUE=abc", {0xbc, 0x0a, E, E, E, E, E, E}, 1},
      {u"&OFFSET=0&WIDTH=2&VALUE=1&OFFSET=7&WIDTH=1&VALUE=FF", {1, 0, E, E, E, E, E, 0xff}, 7},
      {u"&OFFSET=3&WIDTH=0&VALUE=", {E, E, E, E, E, E, E, E}, 2},
      {u"", {E, E, E, E, E, E, E, E}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Blocks.begin(), c.Blocks.end()));
    const std::u16string response = kHeader + c.Blocks;
    std::vector<UINT8> block(8, E);
    UINTN size = block.size();
    const CHAR16 *progress = nullptr;
    ASSERT_EQ(routing->ConfigToBlock(routing, response.c_str(), block.data(), &size, &progress), EFI_SUCCESS);
    EXPECT_EQ(block, c.Expected);
    EXPECT_EQ(size, c.LastIndex);
    EXPECT_EQ(progress, response.c_str() + response.size());
  }
}

TEST_F(ConfigRoutingTest, ConfigToBlockReportsTheSizeItNeedsAndWritesNothing) {
  const std::u16string response = kHeader + u"&OFFSET=0&WIDTH=2&VALUE=0102&OFFSET=0260&WIDTH=4&VALUE=01020304";
  // A null block with a size of zero is how a caller asks for the size. The text is still read
  // through to its last block, which ends at 0x260 + 4 = 0x264.
  UINTN size = 0;
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(routing->ConfigToBlock(routing, response.c_str(), nullptr, &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0x264u);

  // The memory is larger than the size the call is told, so a stray write would land in bytes that
  // can be compared. At 0x263, one byte short, the first block would fit; that it stays unwritten
  // shows the whole extent is worked out before anything is stored.
  std::vector<UINT8> block(0x300, 0xEE);
  size = 0x263;
  EXPECT_EQ(routing->ConfigToBlock(routing, response.c_str(), block.data(), &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0x264u);
  EXPECT_EQ(block, std::vector<UINT8>(0x300, 0xEE));  // not even the first block
}

TEST_F(ConfigRoutingTest, ConfigToBlockRefusals) {
  struct Case {
    std::u16string Blocks;
    size_t FailsAt;
  };
  // A good block here is 26 characters, 17 up to the width and 9 for &VALUE=01, so whatever is
  // wrong after it is reported at 26. Those cases also show that a good block in front is not
  // written when the text after it is refused.
  const Case cases[] = {
      {u"&OFFSET=0&WIDTH=1&VALUE=0102", 0},  // more bytes than the width
      {u"&OFFSET=0&WIDTH=1&VALUE=0g", 0},
      {u"&OFFSET=0&WIDTH=1", 0},
      {u"&OFFSET=0&WIDTH=1&VALUE=01&ALTCFG=0000", 26},
      {u"&OFFSET=0&WIDTH=1&VALUE=01&", 26},
      {u"&VALUE=01&OFFSET=0&WIDTH=1", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Blocks.begin(), c.Blocks.end()));
    const std::u16string response = kHeader + c.Blocks;
    std::vector<UINT8> block(8, 0xEE);
    UINTN size = block.size();
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(routing->ConfigToBlock(routing, response.c_str(), block.data(), &size, &progress), EFI_INVALID_PARAMETER);
    EXPECT_EQ(progress - response.c_str(), ptrdiff_t(kHeader.size() + c.FailsAt));
    EXPECT_EQ(block, std::vector<UINT8>(8, 0xEE));
  }
  UINTN size = 8;
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(routing->ConfigToBlock(routing, u"&OFFSET=0&WIDTH=1&VALUE=01", nullptr, &size, &progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->ConfigToBlock(routing, kHeader.c_str(), nullptr, nullptr, &progress), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, RoundTripThroughBothConversions) {
  std::vector<UINT8> record(608);
  // 31 is odd, so the bytes take 256 different values before they repeat, and a byte that is lost,
  // moved or swapped with its neighbour shows in the comparison.
  for (size_t i = 0; i < record.size(); ++i) record[i] = UINT8(i * 31 + 7);
  const std::u16string request = kHeader + u"&OFFSET=0&WIDTH=0000000000000260";
  EFI_STRING config = nullptr;
  const CHAR16 *progress = nullptr;
  ASSERT_EQ(routing->BlockToConfig(routing, request.c_str(), record.data(), record.size(), &config, &progress),
            EFI_SUCCESS);
  std::vector<UINT8> back(608);
  UINTN size = back.size();
  EXPECT_EQ(routing->ConfigToBlock(routing, config, back.data(), &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(back, record);
  gBS->FreePool(config);
}

// Whatever the text, ConfigToBlock reads only up to the terminator (each text sits in a heap
// block of exactly its size) and writes only inside the block it was given, and only on
// success.
TEST_F(ConfigRoutingTest, HostileResponsesStayInsideTheirBlock) {
  // The second block ends at 0xc + 4 = 16, exactly the end of the block offered, so a change that
  // makes its offset or width larger reaches past it.
  const std::u16string good = kHeader + u"&OFFSET=0&WIDTH=4&VALUE=deadbeef&OFFSET=000c&WIDTH=0004&VALUE=1";
  constexpr size_t kBlock = 16, kGuard = 16;
  // An ASSERT inside the lambda leaves only the lambda, so later texts are still tried after a
  // failure. The last two arguments name the text in the message: the length of a cut or the
  // number of a mutation.
  auto check = [&](const std::u16string &text, const char *what, int round) {
    ExactText exact(text);
    std::vector<UINT8> memory(kBlock + kGuard, 0x5A);
    UINTN size = kBlock;
    const CHAR16 *progress = nullptr;
    const EFI_STATUS status = routing->ConfigToBlock(routing, exact.c_str(), memory.data(), &size, &progress);
    ASSERT_TRUE(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER || status == EFI_BUFFER_TOO_SMALL)
        << what << " " << round;
    for (size_t i = kBlock; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0x5A) << what << " " << round;
    if (status != EFI_SUCCESS)
      for (size_t i = 0; i < kBlock; ++i) ASSERT_EQ(memory[i], 0x5A) << what << " " << round;
  };
  for (size_t cut = 0; cut <= good.size(); ++cut) check(good.substr(0, cut), "cut", int(cut));

  const std::u16string alphabet = u"0123456789abcdefAF&=OFSETWIDHVLUPNMGx";
  Lcg random{7};
  for (int round = 0; round < 3000; ++round) {
    std::u16string text = good;
    // One to four characters are replaced, perhaps the same one twice, and the length stays as it
    // was. Next has to stay below its argument, since its result is used as an index.
    for (uint32_t n = 1 + random.Next(4); n > 0; --n)
      text[random.Next(uint32_t(text.size()))] = alphabet[random.Next(uint32_t(alphabet.size()))];
    check(text, "mutation", round);
  }
}

TEST_F(ConfigRoutingTest, BrowserCallbackReadsAndChangesItsCopy) {
  const EFI_GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  hii.BrowserStoreOpen(guid, u"STORE", {0x10, 0x20, 0x30});
  EFI_FORM_BROWSER2_PROTOCOL *browser = hii.Browser();

  // The first call has no room and only learns the size, in bytes and with the terminator: 35
  // characters and one more make 72. That size is kept for the next call.
  UINTN size = 0;
  EXPECT_EQ(browser->BrowserCallback(browser, &size, nullptr, TRUE, &guid, u"STORE"), EFI_BUFFER_TOO_SMALL);
  const std::u16string expected = u"OFFSET=0000&WIDTH=0003&VALUE=302010";
  EXPECT_EQ(size, (expected.size() + 1) * 2);
  std::u16string text(expected.size() + 1, u'?');
  EXPECT_EQ(browser->BrowserCallback(browser, &size, text.data(), TRUE, nullptr, nullptr), EFI_SUCCESS);  // default
  EXPECT_EQ(text.c_str(), expected);
  EXPECT_EQ(browser->BrowserCallback(browser, &size, text.data(), TRUE, &guid, u"OTHER"), EFI_NOT_FOUND);

  // Handing back: the text ends at the size given even without a terminator there.
  std::u16string change = u"OFFSET=0001&WIDTH=0001&VALUE=ab";
  // The size counts no terminator: 30 of the 31 characters, or 60 bytes. The single digit left is
  // stored as 0a.
  size = (change.size() - 1) * 2;  // cuts the value to "a"
  ExactText exact(change.substr(0, change.size() - 1));
  EXPECT_EQ(browser->BrowserCallback(browser, &size, const_cast<CHAR16 *>(exact.c_str()), FALSE, &guid, u"STORE"),
            EFI_SUCCESS);
  EXPECT_EQ(*hii.BrowserStore(guid, u"STORE"), (std::vector<uint8_t>{0x10, 0x0a, 0x30}));

  // Offset 2 and width 2 end at 4, one past the three-byte copy. Byte 2 lies inside it, yet it
  // keeps its 30, so a block is not stored in part.
  std::u16string outside = u"OFFSET=0002&WIDTH=0002&VALUE=0000";
  size = (outside.size() + 1) * 2;
  EXPECT_EQ(browser->BrowserCallback(browser, &size, outside.data(), FALSE, &guid, u"STORE"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(*hii.BrowserStore(guid, u"STORE"), (std::vector<uint8_t>{0x10, 0x0a, 0x30}));
}

// ---- Routing to drivers -----------------------------------------------------------------------

class ConfigRouteTest : public ConfigRoutingTest {
 protected:
  // Both drivers get the same GUID and name here, so the path alone decides which of them a
  // section is for.
  std::u16string HeaderOf(const FormTestDriver &driver) {
    return host::ConfigHeaderText(kStore, u"STORE", driver.PathBytes());
  }
  static constexpr EFI_GUID kStore = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  FormTestDriver first{fw, hii, {0x11, 0x22, 0x33, 0x44}, 1};
  FormTestDriver second{fw, hii, {0xAA, 0xBB}, 2};
};

TEST_F(ConfigRouteTest, ExtractConfigAsksTheDriverThePathNames) {
  const std::u16string request = HeaderOf(first) + u"&OFFSET=1&WIDTH=2";
  const CHAR16 *progress = nullptr;
  EFI_STRING results = nullptr;
  ASSERT_EQ(routing->ExtractConfig(routing, request.c_str(), &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(Take(results), HeaderOf(first) + u"&OFFSET=1&WIDTH=2&VALUE=3322");
  EXPECT_EQ(progress, request.c_str() + request.size());
  EXPECT_EQ(first.requests, std::vector<std::u16string>{request});
  EXPECT_TRUE(second.requests.empty());

  // Two requests, one per driver: two results joined by '&', in request order.
  const std::u16string both = HeaderOf(second) + u"&OFFSET=0&WIDTH=1&" + HeaderOf(first) + u"&OFFSET=3&WIDTH=1";
  ASSERT_EQ(routing->ExtractConfig(routing, both.c_str(), &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(Take(results),
            HeaderOf(second) + u"&OFFSET=0&WIDTH=1&VALUE=aa&" + HeaderOf(first) + u"&OFFSET=3&WIDTH=1&VALUE=44");
}

TEST_F(ConfigRouteTest, RouteConfigWritesTheDriversRecordOnly) {
  const std::u16string config = HeaderOf(second) + u"&OFFSET=1&WIDTH=1&VALUE=5a";
  const CHAR16 *progress = nullptr;
  ASSERT_EQ(routing->RouteConfig(routing, config.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(progress, config.c_str() + config.size());
  EXPECT_EQ(second.record, (std::vector<uint8_t>{0xAA, 0x5A}));
  EXPECT_EQ(first.record, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

// Nothing malformed reaches a driver: the string is refused before any section is handed on,
// with the progress at the section or block that is wrong.
TEST_F(ConfigRouteTest, MalformedStringsAreRefusedWithoutAWrite) {
  const std::u16string good = HeaderOf(first);
  const size_t pathAt = good.find(u"&PATH=") + 6;
  const std::u16string guid = good.substr(5, 32);
  const std::u16string name = good.substr(good.find(u"&NAME=") + 6, 4 * 5);
  const std::u16string path = good.substr(pathAt);
  struct Case {
    const char *what;
    std::u16string text;
    size_t failsAt;
    // Without a VALUE the text is wrong for RouteConfig alone, so the ExtractConfig half is left
    // out for it.
    bool responseOnly = false;  // a well-formed request
  };
  // 01041400 is a node header that claims 0x14 = 20 bytes where only four are present, and cutting
  // the last 8 digits takes away a four-byte end node. A bad block is reported at its '&', a bad
  // header at the start of its section: in the last case the good block is 26 characters and the
  // '&' that joins the sections makes 27.
  const Case cases[] = {
      {"no header", u"OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"blocks before the header", u"&OFFSET=0&WIDTH=1&VALUE=00&" + good, 0},
      {"GUID of 31 digits", u"GUID=" + guid.substr(1) + u"&NAME=" + name + u"&PATH=" + path + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"GUID with a bad digit", u"GUID=" + guid.substr(0, 31) + u"g&NAME=" + name + u"&PATH=" + path + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"NAME of an odd length", u"GUID=" + guid + u"&NAME=" + name.substr(1) + u"&PATH=" + path + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"PATH of an odd length", good.substr(0, good.size() - 1) + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"PATH empty", good.substr(0, pathAt) + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"PATH not a device path", good.substr(0, pathAt) + u"01041400" + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"PATH without its end node", good.substr(0, good.size() - 8) + u"&OFFSET=0&WIDTH=1&VALUE=00", 0},
      {"VALUE with a bad digit", good + u"&OFFSET=0&WIDTH=1&VALUE=0g", good.size()},
      {"VALUE missing", good + u"&OFFSET=0&WIDTH=1", good.size(), true},
      {"second section bad", good + u"&OFFSET=0&WIDTH=1&VALUE=00&GUID=1&NAME=&PATH=&OFFSET=0&WIDTH=1&VALUE=00",
       good.size() + 27},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(routing->RouteConfig(routing, c.text.c_str(), &progress), EFI_INVALID_PARAMETER);
    EXPECT_EQ(progress - c.text.c_str(), ptrdiff_t(c.failsAt));
    if (c.responseOnly) continue;
    EFI_STRING results = nullptr;
    // Progress is not compared for a request, since a VALUE is itself wrong there and may be
    // reported at a different place.
    EXPECT_EQ(routing->ExtractConfig(routing, c.text.c_str(), &progress, &results), EFI_INVALID_PARAMETER);
    EXPECT_EQ(results, nullptr);
  }
  // Checked after all the cases: even the text whose first section is good handed nothing to the
  // driver.
  EXPECT_TRUE(first.configurations.empty());
  EXPECT_TRUE(first.requests.empty());
  EXPECT_EQ(first.record, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(ConfigRouteTest, NoDriverOrADriversRefusal) {
  // A well-formed path no handle carries.
  std::vector<uint8_t> elsewhere = first.PathBytes();
  // One byte is changed so that the path matches neither driver. It must not be the type or length
  // of a node, or the path would be malformed and the answer EFI_INVALID_PARAMETER instead.
  elsewhere[19] ^= 0xFF;
  const std::u16string nobody = host::ConfigHeaderText(kStore, u"STORE", elsewhere) + u"&OFFSET=0&WIDTH=1&VALUE=00";
  const std::u16string config = HeaderOf(second) + u"&OFFSET=0&WIDTH=1&VALUE=01&" + nobody;
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(routing->RouteConfig(routing, config.c_str(), &progress), EFI_NOT_FOUND);
  EXPECT_EQ(progress - config.c_str(), ptrdiff_t(config.size() - nobody.size()));
  EXPECT_TRUE(second.configurations.empty());  // every section's driver is found first

  // The driver's own refusal, with its progress mapped into the caller's text.
  const std::u16string outside = HeaderOf(second) + u"&OFFSET=1&WIDTH=1&VALUE=01&OFFSET=2&WIDTH=1&VALUE=01";
  const std::u16string twice = HeaderOf(first) + u"&OFFSET=0&WIDTH=1&VALUE=77&" + outside;
  // The status expected next is not this one: the block at offset 2 lies past the two-byte record,
  // and that refusal is what comes back. The good block at offset 1 before it is not stored
  // either.
  second.routeStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(routing->RouteConfig(routing, twice.c_str(), &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(progress, twice.c_str() + twice.size() - outside.size());
  EXPECT_EQ(first.record[0], 0x77);  // the section before stays applied
  EXPECT_EQ(second.record, (std::vector<uint8_t>{0xAA, 0xBB}));

  EFI_STRING results = nullptr;
  EXPECT_EQ(routing->ExtractConfig(routing, nullptr, &progress, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->ExtractConfig(routing, config.c_str(), &progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(routing->RouteConfig(routing, nullptr, &progress), EFI_INVALID_PARAMETER);
  // This text alone gives EFI_NOT_FOUND, as above, so the status here shows that the null pointer
  // is checked before any driver is looked for.
  EXPECT_EQ(routing->RouteConfig(routing, config.c_str(), nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
