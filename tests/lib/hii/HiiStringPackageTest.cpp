// The compile-time string-package builder: its bytes, and the strings the host database
// decodes from a registered build.
#include <gtest/gtest.h>

#include <vector>

#include "lib/hii/HiiStringPackage.h"
#include "tests/lib/hii/HiiTestSupport.h"

namespace {

// A complete array, byte by byte: length word, package header, language "en", two strings.
constexpr auto kTiny = HiiStringPackageBuild("en", 1, u"A", u"");
constexpr UINT8 kTinyBytes[] = {
    0x3e, 0x00, 0x00, 0x00,  // array length 62
    0x3a, 0x00, 0x00, 0x04,  // package length 58, type strings
    0x31, 0x00, 0x00, 0x00,  // HdrSize 49
    0x31, 0x00, 0x00, 0x00,  // StringInfoOffset 49
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // LanguageWindow
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x01, 0x00,              // language name: string 1
    'e', 'n', 0x00,          // language
    0x14, 'A', 0x00, 0x00, 0x00,  // UCS-2 block "A"
    0x14, 0x00, 0x00,        // UCS-2 block ""
    0x00,                    // end block
};
static_assert(sizeof(kTinyBytes) == decltype(kTiny)::Size);

constexpr bool SameBytes(const UINT8 *a, const UINT8 *b, UINTN n) {
  for (UINTN i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
static_assert(SameBytes(kTiny.Bytes, kTinyBytes, sizeof(kTinyBytes)), "the builder's layout");

// What the loader and the setup form carry: a language name and texts with CR LF and
// non-ASCII characters, in two languages.
constexpr auto kEnglish = HiiStringPackageBuild("en-US", 1, u"English", u"Invalid parameter : '%s'\r\n",
                                                u"Linux boot loader error - %r.\r\n", u"Gr\u00fc\u00dfe \u2500");
constexpr auto kFrench = HiiStringPackageBuild("fr-FR", 1, u"Fran\u00e7ais", u"Param\u00e8tre invalide : '%s'\r\n");

class HiiStringPackageTest : public HiiTest {};

TEST_F(HiiStringPackageTest, RegisteredBuildGivesBackEveryString) {
  EFI_HII_HANDLE handle = HiiPackagesRegister(&kPackageListGuid, imageHandle, kEnglish.Bytes, kFrench.Bytes, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Take(HiiLanguagesOf(handle)), "en-US;fr-FR");

  struct Case {
    const char *Language;
    EFI_STRING_ID Id;
    std::u16string Text;
  };
  const Case cases[] = {
      {"en-US", 1, u"English"},
      {"en-US", 2, u"Invalid parameter : '%s'\r\n"},
      {"en-US", 3, u"Linux boot loader error - %r.\r\n"},
      {"en-US", 4, u"Gr\u00fc\u00dfe \u2500"},
      {"fr-FR", 1, u"Fran\u00e7ais"},
      {"fr-FR", 2, u"Param\u00e8tre invalide : '%s'\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Language) + " #" + std::to_string(c.Id));
    EXPECT_EQ(Take(HiiStringFetch(handle, c.Id, c.Language)), c.Text);
  }
  // Beyond the last string of the package there is nothing.
  EXPECT_EQ(Take(HiiStringFetch(handle, 5, "en-US")), u"<null>");

  const host::HiiStringPackage &english = hii.Find(handle)->stringPackages.at(0);
  EXPECT_EQ(english.languageName, 1);
  EXPECT_EQ(english.lastId, 4);
  HiiPackagesUnregister(handle);
}

}  // namespace
