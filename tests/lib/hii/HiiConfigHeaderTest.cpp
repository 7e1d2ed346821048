// Configuration-string headers: building, lowering values, section compare and matching.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/lib/hii/HiiTestSupport.h"

namespace {

const std::u16string kSetupName = u"IP4_CONFIG2_IFR_NVDATA";
// GUID bytes in memory order, then each UTF-16 unit of the name as four digits.
const std::u16string kSetupHeader =
    u"GUID=4727949b4e15294da436bf7100c8b53b"
    u"&NAME=004900500034005f0043004f004e0046004900470032005f004900460052005f004e00560044004100540041"
    u"&PATH=";

class HiiConfigHeaderTest : public HiiTest {};

TEST_F(HiiConfigHeaderTest, BuildsHeaderForGuidAndName) {
  EXPECT_EQ(Take(HiiConfigHeaderBuild(&kFormSetGuid, kSetupName.c_str(), nullptr)), kSetupHeader);
  EXPECT_EQ(Take(HiiConfigHeaderBuild(nullptr, nullptr, nullptr)), u"GUID=&NAME=&PATH=");
  EXPECT_EQ(Take(HiiConfigHeaderBuild(nullptr, u"\u00ff\uABCD", nullptr)), u"GUID=&NAME=00ffabcd&PATH=");
}

TEST_F(HiiConfigHeaderTest, PathIsTheHandlesDevicePathWithItsEndNode) {
  // A vendor hardware node with upper-case-hex bytes, then the end node.
  std::vector<UINT8> path = {0x01, 0x04, 0x14, 0x00, 0xf3, 0xa1, 0xb1, 0x9f, 0x71, 0x3b, 0x24, 0x43,
                             0xb3, 0x9a, 0x74, 0x5c, 0xbb, 0x01, 0x5f, 0xff, 0x7f, 0xff, 0x04, 0x00};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, path.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Take(HiiConfigHeaderBuild(&kFormSetGuid, u"A", handle)),
            u"GUID=4727949b4e15294da436bf7100c8b53b&NAME=0041"
            u"&PATH=01041400f3a1b19f713b2443b39a745cbb015fff7fff0400");
  ASSERT_EQ(gBS->UninstallProtocolInterface(handle, &gEfiDevicePathProtocolGuid, path.data()), EFI_SUCCESS);

  // A handle without a device path gives no header.
  EXPECT_EQ(Take(HiiConfigHeaderBuild(&kFormSetGuid, u"A", imageHandle)), u"<null>");
}

TEST_F(HiiConfigHeaderTest, NoMemoryGivesNull) {
  fw.Allocations().FailNth(1);
  EXPECT_EQ(Take(HiiConfigHeaderBuild(&kFormSetGuid, u"A", nullptr)), u"<null>");
}

TEST(HiiConfigValuesLowerCaseTest, LowersHexLettersInsideValuesOnly) {
  struct Case {
    std::u16string In, Out;
  };
  const Case cases[] = {
      {u"GUID=ABCDEF&NAME=00AF&PATH=FF", u"GUID=abcdef&NAME=00af&PATH=ff"},
      {u"OFFSET=A&WIDTH=F&VALUE=DEADBEEF", u"OFFSET=a&WIDTH=f&VALUE=deadbeef"},
      {u"ABCDEF", u"ABCDEF"},            // no value
      {u"X=GHZ&ABC", u"X=GHZ&ABC"},      // only A-F, and nothing after '&' until '='
      {u"A=B=C&D", u"A=b=c&D"},          // a second '=' stays inside the value
      {u"", u""},
  };
  for (const Case &c : cases) {
    std::u16string text = c.In;
    HiiConfigValuesLowerCase(text.data());
    EXPECT_EQ(text, c.Out) << std::string(c.In.begin(), c.In.end());
  }
}

TEST(HiiConfigSectionEqualTest, ComparesFromStartMarkerToStopMarker) {
  struct Case {
    std::u16string First, Second;
    bool Equal;
  };
  const Case cases[] = {
      {u"GUID=12&NAME=34&PATH=56", u"GUID=12&NAME=34&PATH=99", true},
      {u"GUID=12&NAME=34&PATH=", u"GUID=13&NAME=34&PATH=", false},
      {u"GUID=12&NAME=34", u"GUID=123&NAME=34", false},      // lengths differ
      {u"GUID=12", u"GUID=12", false},                       // no stop marker
      {u"XGUID=12&NAME=", u"GUID=12&NAME=", true},           // first occurrence, wherever it is
      {u"NAME=1&GUID=12&NAME=", u"GUID=12&NAME=", true},     // the stop marker after the start
      {u"guid=12&NAME=", u"GUID=12&NAME=", false},           // exact, case-sensitive
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.First.begin(), c.First.end()));
    EXPECT_EQ(HiiConfigSectionEqual(c.First.c_str(), c.Second.c_str(), u"GUID=", u"&NAME="), c.Equal);
  }
}

TEST_F(HiiConfigHeaderTest, MatchIgnoresThePath) {
  const std::u16string withPath = kSetupHeader + u"0104140000";
  EXPECT_TRUE(HiiConfigHeaderMatches(withPath.c_str(), &kFormSetGuid, kSetupName.c_str()));
  const std::u16string request = kSetupHeader + u"7fff0400&OFFSET=0&WIDTH=0260";
  EXPECT_TRUE(HiiConfigHeaderMatches(request.c_str(), &kFormSetGuid, kSetupName.c_str()));

  const EFI_GUID other = {0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3c}};
  EXPECT_FALSE(HiiConfigHeaderMatches(withPath.c_str(), &other, kSetupName.c_str()));
  EXPECT_FALSE(HiiConfigHeaderMatches(withPath.c_str(), &kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATB"));
  EXPECT_FALSE(HiiConfigHeaderMatches(withPath.c_str(), &kFormSetGuid, u"IP4"));
  // Only what is given is compared.
  EXPECT_TRUE(HiiConfigHeaderMatches(withPath.c_str(), &kFormSetGuid, nullptr));
  EXPECT_TRUE(HiiConfigHeaderMatches(withPath.c_str(), nullptr, kSetupName.c_str()));
  // Upper-case digits in the caller's header do not match.
  std::u16string upper = withPath;
  upper[9] = u'B';
  EXPECT_FALSE(HiiConfigHeaderMatches(upper.c_str(), &kFormSetGuid, kSetupName.c_str()));
  // The comparison is exact: the same digits in upper case are another header, in the GUID
  // and in the name.
  for (char16_t letter : {u'b', u'f'}) {
    std::u16string changed = withPath;
    const size_t at = letter == u'b' ? changed.find(u'b') : changed.find(u'f', changed.find(u"&NAME="));
    ASSERT_NE(at, std::u16string::npos);
    changed[at] = char16_t(letter - u'a' + u'A');
    EXPECT_FALSE(HiiConfigHeaderMatches(changed.c_str(), &kFormSetGuid, kSetupName.c_str())) << at;
  }
  EXPECT_FALSE(HiiConfigHeaderMatches(u"", &kFormSetGuid, nullptr));
}

// Every prefix of a header, each in a heap block of exactly its size: the match reads
// nothing past the terminator and holds only once the whole "&PATH=" marker is there.
TEST_F(HiiConfigHeaderTest, MatchOnEveryCutOfAHeader) {
  const std::u16string full = kSetupHeader + u"7fff0400";
  const size_t complete = kSetupHeader.size();
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::unique_ptr<CHAR16[]> text(new CHAR16[cut + 1]);
    std::copy(full.begin(), full.begin() + ptrdiff_t(cut), text.get());
    text[cut] = u'\0';
    EXPECT_EQ(HiiConfigHeaderMatches(text.get(), &kFormSetGuid, kSetupName.c_str()), cut >= complete) << cut;
  }
}

}  // namespace
