// The setup form's text conversions and field checks, with the record's fields read only up to
// their end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "net/ip4/config/Ip4Config2Nv.h"
#include "tests/support/FirmwareTest.h"

namespace {

using Address = std::vector<int>;

// As a vector the four bytes can be compared whole by EXPECT_EQ, and a failure prints them.
Address Bytes(const EFI_IPv4_ADDRESS &a) { return {a.Addr[0], a.Addr[1], a.Addr[2], a.Addr[3]}; }
EFI_IPv4_ADDRESS Ip(int a, int b, int c, int d) { return {{UINT8(a), UINT8(b), UINT8(c), UINT8(d)}}; }

// The field is cleared first, so a shorter text ends in zeros, while one of exactly N characters
// fills it with no terminator; several tests below depend on that. A longer text fails the
// assertion and leaves the field as it was, but ASSERT_LE returns from this helper only, so the
// calling test runs on.
template <size_t N>
void Put(CHAR16 (&field)[N], const std::u16string &text) {
  ASSERT_LE(text.size(), N);
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), text.size() * sizeof(CHAR16));
}

class Ip4Config2NvTextTest : public FirmwareTest {};

TEST_F(Ip4Config2NvTextTest, DottedDecimal) {
  struct Case {
    std::u16string text;
    EFI_STATUS status;
    Address address;
  };
  // The address column counts for the successes only; for a refused text the loop expects the
  // preset address instead.
  const Case cases[] = {
      {u"192.168.10.12", EFI_SUCCESS, {192, 168, 10, 12}},
      {u"0.0.0.0", EFI_SUCCESS, {0, 0, 0, 0}},
      {u"255.255.255.255", EFI_SUCCESS, {255, 255, 255, 255}},
      {u"1.2.3.4.", EFI_SUCCESS, {1, 2, 3, 4}},  // one '.' after the last field is skipped
      {u"1..2.3", EFI_SUCCESS, {1, 0, 2, 3}},    // an empty field is 0
      {u"001.02.3.0004", EFI_SUCCESS, {1, 2, 3, 4}},
      {u"1.2.3", EFI_INVALID_PARAMETER, {}},
      {u"1.2.3.", EFI_INVALID_PARAMETER, {}},
      {u"1.2.3.4.5", EFI_INVALID_PARAMETER, {}},
      {u"1.2.3.4..", EFI_INVALID_PARAMETER, {}},
      {u"256.1.1.1", EFI_INVALID_PARAMETER, {}},
      {u"99999999999999999999999.1.1.1", EFI_INVALID_PARAMETER, {}},  // no wrap-around
      {u"", EFI_INVALID_PARAMETER, {}},
      {u"1.2.3.4 ", EFI_INVALID_PARAMETER, {}},
      {u" 1.2.3.4", EFI_INVALID_PARAMETER, {}},
      {u"1,2,3,4", EFI_INVALID_PARAMETER, {}},
      {u"a.b.c.d", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EFI_IPv4_ADDRESS address = Ip(9, 9, 9, 9);
    EXPECT_EQ(Ip4CfgTextToAddress(c.text.c_str(), &address), c.status);
    EXPECT_EQ(Bytes(address), c.status == EFI_SUCCESS ? c.address : (Address{9, 9, 9, 9}));
  }
  // Bounded: the length ends the text as a terminator would.
  EFI_IPv4_ADDRESS address;
  EXPECT_EQ(Ip4CfgTextToAddressN(u"10.1.2.34567", 9, &address), EFI_SUCCESS);
  EXPECT_EQ(Bytes(address), (Address{10, 1, 2, 34}));
}

TEST_F(Ip4Config2NvTextTest, AddressLists) {
  struct Case {
    const CHAR16 *text;
    EFI_STATUS status;
    std::vector<Address> list;
  };
  const Case cases[] = {
      {u"192.168.10.8  192.168.10.9 ", EFI_SUCCESS, {{192, 168, 10, 8}, {192, 168, 10, 9}}},
      {u"  10.0.0.1", EFI_SUCCESS, {{10, 0, 0, 1}}},
      {u"", EFI_SUCCESS, {}},
      {u"    ", EFI_SUCCESS, {}},
      {nullptr, EFI_SUCCESS, {}},
      {u"192.168.10.8,192.168.10.9", EFI_INVALID_PARAMETER, {}},
      {u"192.168.10.8\t192.168.10.9", EFI_INVALID_PARAMETER, {}},  // spaces only separate
      {u"10.0.0.1 10.0.0", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? std::string(c.text, c.text + StrLen(c.text)) : "null");
    // A junk pointer and a count of 99 go in, so the null and the 0 expected for empty and refused
    // texts must have been set by the call itself.
    EFI_IPv4_ADDRESS *list = reinterpret_cast<EFI_IPv4_ADDRESS *>(1);
    UINTN count = 99;
    EXPECT_EQ(Ip4CfgTextToAddressList(c.text, &list, &count), c.status);
    // This has to stop the test on a mismatch, as the loop below indexes both lists up to count.
    ASSERT_EQ(count, c.list.size());
    if (c.list.empty()) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(Bytes(list[i]), c.list[i]);
    PoolFree(list);
  }
  EFI_IPv4_ADDRESS *list = nullptr;
  UINTN count = 0;
  // The next allocation from here on fails. The text is a good one, so the status can come only
  // from the memory for the list.
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Ip4CfgTextToAddressList(u"10.0.0.1 10.0.0.2", &list, &count), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

// A DNS text filling its 255 characters has no terminator: the list ends at the field's end,
// and nothing past the record is read (it sits at the end of a block of exactly its size).
TEST_F(Ip4Config2NvTextTest, AFullDnsFieldIsReadToItsEndOnly) {
  std::u16string text;
  // 27 times nine characters are 243; the resize pads them with spaces to 247, and the last
  // address of eight characters ends exactly at 255. That makes 28 addresses, with the last one
  // touching the field's end.
  for (int i = 0; i < 27; ++i) text += u"10.0.0.1 ";
  text.resize(IP4_CFG_DNS_TEXT_LENGTH - 8, u' ');
  text += u"10.0.0.2";
  ASSERT_EQ(text.size(), IP4_CFG_DNS_TEXT_LENGTH);
  auto nv = std::make_unique<IP4_CONFIG2_IFR_NVDATA>();
  Put(nv->LocalDnsText, text);

  EFI_IPv4_ADDRESS *list = nullptr;
  UINTN count = 0;
  ASSERT_EQ(Ip4CfgReadLocalDns(nv.get(), &list, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 28u);
  EXPECT_EQ(Bytes(list[0]), (Address{10, 0, 0, 1}));
  EXPECT_EQ(Bytes(list[27]), (Address{10, 0, 0, 2}));
  PoolFree(list);
  const CHAR16 *refusal = nullptr;
  EXPECT_EQ(Ip4CfgCheckQuestion(nv.get(), IP4_CFG_QUESTION_LOCAL_DNS, &refusal), EFI_SUCCESS);

  // The address fields likewise: 16 characters with no terminator are read as 16, not on into
  // the mask (whose digits would make the last field too large).
  Put(nv->LocalAddressText, u"010.000.000.0001");
  // Reading on past the address would turn its last field from 0001 into 0001555, over 255, and
  // the check would refuse it.
  Put(nv->LocalMaskText, u"555.255.255.0");
  EFI_IPv4_ADDRESS address;
  EXPECT_EQ(Ip4CfgCheckLocalAddress(nv.get(), &address), EFI_SUCCESS);
  EXPECT_EQ(Bytes(address), (Address{10, 0, 0, 1}));
}

TEST_F(Ip4Config2NvTextTest, AddressesToText) {
  CHAR16 text[IP4_CFG_ADDRESS_TEXT_LENGTH + 1];
  const EFI_IPv4_ADDRESS widest = Ip(255, 255, 255, 255);
  Ip4CfgAddressToText(&widest, text);
  EXPECT_EQ(std::u16string(text), u"255.255.255.255");
  const EFI_IPv4_ADDRESS zero = Ip(0, 0, 0, 0);
  Ip4CfgAddressToText(&zero, text);
  EXPECT_EQ(std::u16string(text), u"0.0.0.0");

  const EFI_IPv4_ADDRESS two[] = {Ip(192, 168, 10, 8), Ip(192, 168, 10, 9)};
  // The '#' filling shows what the call wrote: the text below compares equal only if a terminator
  // follows its 25 characters.
  std::vector<CHAR16> field(IP4_CFG_DNS_TEXT_LENGTH, u'#');
  EXPECT_EQ(Ip4CfgAddressListToText(two, 2, field.data(), field.size()), 2u);
  EXPECT_EQ(std::u16string(field.data()), u"192.168.10.8 192.168.10.9");

  // Nothing at all for no addresses.
  std::vector<CHAR16> untouched(IP4_CFG_DNS_TEXT_LENGTH, u'#');
  // Not even a terminator is written for an empty list, so a caller cannot count on the field
  // being ended or cleared when the result is 0.
  EXPECT_EQ(Ip4CfgAddressListToText(two, 0, untouched.data(), untouched.size()), 0u);
  EXPECT_EQ(untouched, std::vector<CHAR16>(IP4_CFG_DNS_TEXT_LENGTH, u'#'));
  EXPECT_EQ(Ip4CfgAddressListToText(two, 2, untouched.data(), 11), 0u);  // the first does not fit
  EXPECT_EQ(untouched, std::vector<CHAR16>(IP4_CFG_DNS_TEXT_LENGTH, u'#'));
}

// Seventeen addresses of 15 characters need 271: the first sixteen fill the field exactly
// (255 characters, no room for a terminator), the seventeenth is left out, and not one
// character lands past the field.
TEST_F(Ip4Config2NvTextTest, ALongListStopsAtTheFieldsEnd) {
  const std::vector<EFI_IPv4_ADDRESS> list(17, Ip(100, 100, 100, 100));
  // The eight characters past the length given to the call stand guard; they must still be '#'
  // afterwards.
  std::vector<CHAR16> memory(IP4_CFG_DNS_TEXT_LENGTH + 8, u'#');
  EXPECT_EQ(Ip4CfgAddressListToText(list.data(), list.size(), memory.data(), IP4_CFG_DNS_TEXT_LENGTH), 16u);
  std::u16string expected;
  // The space goes before every address but the first, so the count is 16 * 15 + 15 = 255 with no
  // trailing space.
  for (int i = 0; i < 16; ++i) expected += (i ? u" " : u"") + std::u16string(u"100.100.100.100");
  // The length is given explicitly because the full field has no terminator to stop at.
  EXPECT_EQ(std::u16string(memory.data(), IP4_CFG_DNS_TEXT_LENGTH), expected);
  EXPECT_EQ(std::u16string(memory.data() + IP4_CFG_DNS_TEXT_LENGTH, 8), u"########");

  // What was written reads back as the sixteen.
  auto nv = std::make_unique<IP4_CONFIG2_IFR_NVDATA>();
  std::memcpy(nv->LocalDnsText, memory.data(), sizeof(nv->LocalDnsText));
  EFI_IPv4_ADDRESS *back = nullptr;
  UINTN count = 0;
  ASSERT_EQ(Ip4CfgReadLocalDns(nv.get(), &back, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 16u);
  PoolFree(back);
}

TEST_F(Ip4Config2NvTextTest, MaskPrefixLengths) {
  const std::pair<EFI_IPv4_ADDRESS, UINTN> cases[] = {
      {Ip(255, 255, 255, 0), 24}, {Ip(255, 255, 255, 255), 32}, {Ip(128, 0, 0, 0), 1},
      {Ip(255, 255, 255, 254), 31}, {Ip(0, 0, 0, 0), 0},       {Ip(255, 0, 255, 0), 0},
      {Ip(0, 255, 255, 255), 0},    {Ip(255, 255, 255, 1), 0},
  };
  for (const auto &[mask, prefix] : cases) {
    SCOPED_TRACE(::testing::PrintToString(Bytes(mask)));
    EXPECT_EQ(Ip4CfgMaskPrefixLength(&mask), prefix);
  }
}

TEST_F(Ip4Config2NvTextTest, EachFieldsCheckAndWhatItTells) {
  struct Case {
    EFI_QUESTION_ID question;
    std::u16string text;
    EFI_STATUS status;
    const CHAR16 *refusal;
  };
  const Case cases[] = {
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"192.168.10.12", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"10.0.0.255", EFI_SUCCESS, nullptr},  // class A: a host
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"192.168.1.0", EFI_INVALID_PARAMETER, IP4_CFG_BAD_ADDRESS},
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"192.168.1.255", EFI_INVALID_PARAMETER, IP4_CFG_BAD_ADDRESS},
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"224.0.0.1", EFI_INVALID_PARAMETER, IP4_CFG_BAD_ADDRESS},
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"0.0.0.0", EFI_INVALID_PARAMETER, IP4_CFG_BAD_ADDRESS},
      {IP4_CFG_QUESTION_LOCAL_ADDRESS, u"192.168.10", EFI_INVALID_PARAMETER, IP4_CFG_BAD_ADDRESS},
      {IP4_CFG_QUESTION_LOCAL_MASK, u"255.255.255.0", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_MASK, u"0.0.0.0", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_MASK, u"255.0.255.0", EFI_INVALID_PARAMETER, IP4_CFG_BAD_MASK},
      {IP4_CFG_QUESTION_LOCAL_MASK, u"255.255.0", EFI_INVALID_PARAMETER, IP4_CFG_BAD_MASK},
      {IP4_CFG_QUESTION_LOCAL_GATEWAY, u"192.168.10.1", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_GATEWAY, u"0.0.0.0", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_GATEWAY, u"192.168.10.255", EFI_INVALID_PARAMETER, IP4_CFG_BAD_GATEWAY},
      {IP4_CFG_QUESTION_LOCAL_GATEWAY, u"240.0.0.1", EFI_INVALID_PARAMETER, IP4_CFG_BAD_GATEWAY},
      {IP4_CFG_QUESTION_LOCAL_DNS, u"192.168.10.8  192.168.10.9 ", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_DNS, u"", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_LOCAL_DNS, u"192.168.10.8,192.168.10.9", EFI_INVALID_PARAMETER, IP4_CFG_BAD_DNS},
      {IP4_CFG_QUESTION_LOCAL_DNS, u"192.168.10.8 224.0.0.251", EFI_INVALID_PARAMETER, IP4_CFG_BAD_DNS},
      {IP4_CFG_QUESTION_CONFIGURED, u"", EFI_SUCCESS, nullptr},
      {IP4_CFG_QUESTION_SAVE, u"", EFI_SUCCESS, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.question) + " " + std::string(c.text.begin(), c.text.end()));
    auto nv = std::make_unique<IP4_CONFIG2_IFR_NVDATA>();
    // Every field holds the text, so each question reads its own.
    Put(nv->LocalAddressText, c.text.substr(0, 16));
    Put(nv->LocalMaskText, c.text.substr(0, 16));
    Put(nv->LocalGatewayText, c.text.substr(0, 16));
    Put(nv->LocalDnsText, c.text);
    // A non-null start value makes sure that a successful check sets the refusal to null itself.
    const CHAR16 *refusal = u"unset";
    EXPECT_EQ(Ip4CfgCheckQuestion(nv.get(), c.question, &refusal), c.status);
    // For CHAR16 pointers this compares the addresses and not the characters.
    EXPECT_EQ(refusal, c.refusal);
  }
}

TEST_F(Ip4Config2NvTextTest, ARefusalIsShownInTheFormsPopUpUntilAKey) {
  // The key is queued before the call because the pop-up takes one before it returns; the empty
  // queue afterwards shows that it did.
  fw.ConIn().PushKey(SCAN_NULL, u'x');
  Ip4CfgShowRefusal(IP4_CFG_BAD_ADDRESS);
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 0u);
  const host::ScreenModel &screen = fw.ConOut().Screen();
  // substr counts bytes, which equal columns only because single-byte characters come before the
  // box. Comparing the whole remainder also checks that the row's text ends with the right border.
  EXPECT_EQ(screen.RowTexts()[11].substr(29), "\u2502Invalid IP address!\u2502");
  EXPECT_EQ(screen.At(30, 11).attribute, IP4_CFG_POPUP_ATTRIBUTE);
}

}  // namespace
