// The host routing service's BlockToConfig and ConfigToBlock, and the browser's store
// copies, including what hostile configuration text can and cannot make them do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/HiiBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using hii_bytes::ExactText;
using hii_bytes::Lcg;

const std::u16string kHeader = u"GUID=4727949b4e15294da436bf7100c8b53b&NAME=0041&PATH=7fff0400";

class ConfigRoutingTest : public FirmwareTest {
 protected:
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
  const std::u16string request = u"GUID=4727949B4E15294DA436BF7100C8B53B&NAME=0041&PATH=7FFF0400"
                                 u"&OFFSET=0&WIDTH=0004&OFFSET=6&WIDTH=000000000000002";
  EFI_STRING config = nullptr;
  const CHAR16 *progress = nullptr;
  ASSERT_EQ(routing->BlockToConfig(routing, request.c_str(), block_, sizeof(block_), &config, &progress), EFI_SUCCESS);
  EXPECT_EQ(progress, request.c_str() + request.size());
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

  fw.Allocations().FailNth(1);
  EXPECT_EQ(routing->BlockToConfig(routing, kHeader.c_str(), block_, 8, &config, &progress), EFI_OUT_OF_RESOURCES);
}

TEST_F(ConfigRoutingTest, ConfigToBlockWritesEveryBlock) {
  struct Case {
    std::u16string Blocks;
    std::vector<UINT8> Expected;
    UINTN LastIndex;
  };
  const UINT8 E = 0xEE;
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
  UINTN size = 0;
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(routing->ConfigToBlock(routing, response.c_str(), nullptr, &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0x264u);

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
  const std::u16string good = kHeader + u"&OFFSET=0&WIDTH=4&VALUE=deadbeef&OFFSET=000c&WIDTH=0004&VALUE=1";
  constexpr size_t kBlock = 16, kGuard = 16;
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
    for (uint32_t n = 1 + random.Next(4); n > 0; --n)
      text[random.Next(uint32_t(text.size()))] = alphabet[random.Next(uint32_t(alphabet.size()))];
    check(text, "mutation", round);
  }
}

TEST_F(ConfigRoutingTest, BrowserCallbackReadsAndChangesItsCopy) {
  const EFI_GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  hii.BrowserStoreOpen(guid, u"STORE", {0x10, 0x20, 0x30});
  EFI_FORM_BROWSER2_PROTOCOL *browser = hii.Browser();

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
  size = (change.size() - 1) * 2;  // cuts the value to "a"
  ExactText exact(change.substr(0, change.size() - 1));
  EXPECT_EQ(browser->BrowserCallback(browser, &size, const_cast<CHAR16 *>(exact.c_str()), FALSE, &guid, u"STORE"),
            EFI_SUCCESS);
  EXPECT_EQ(*hii.BrowserStore(guid, u"STORE"), (std::vector<uint8_t>{0x10, 0x0a, 0x30}));

  std::u16string outside = u"OFFSET=0002&WIDTH=0002&VALUE=0000";
  size = (outside.size() + 1) * 2;
  EXPECT_EQ(browser->BrowserCallback(browser, &size, outside.data(), FALSE, &guid, u"STORE"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(*hii.BrowserStore(guid, u"STORE"), (std::vector<uint8_t>{0x10, 0x0a, 0x30}));
}

}  // namespace
