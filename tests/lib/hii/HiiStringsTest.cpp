// HiiLanguagesOf, HiiStringFetch and HiiStringStore: language choice and storing across the
// languages of a package list.
#include <gtest/gtest.h>

#include "lib/hii/HiiStringPackage.h"
#include "tests/lib/hii/HiiTestSupport.h"

namespace {

constexpr auto kEnglish = HiiStringPackageBuild("en-US", 1, u"English", u"Hello");
constexpr auto kFrench = HiiStringPackageBuild("fr-FR", 1, u"Francais", u"Bonjour");
constexpr auto kFirmware = HiiStringPackageBuild("x-UEFI-ns", 0, u"", u"hello");

class HiiStringsTest : public HiiTest {
 protected:
  void SetUp() override {
    HiiTest::SetUp();
    handle = HiiPackagesRegister(&kPackageListGuid, nullptr, kEnglish.Bytes, kFirmware.Bytes, kFrench.Bytes, nullptr);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    HiiPackagesUnregister(handle);
    HiiTest::TearDown();
  }
  std::u16string Get(EFI_STRING_ID id, const char *language) {
    host::HiiStringPackage *package = hii.Find(handle)->FindLanguage(language);
    auto it = package->strings.find(id);
    return it == package->strings.end() ? u"<none>" : it->second;
  }
  EFI_HII_HANDLE handle = nullptr;
};

TEST_F(HiiStringsTest, LanguagesOfTheList) {
  EXPECT_EQ(Take(HiiLanguagesOf(handle)), "en-US;x-UEFI-ns;fr-FR");
  EXPECT_EQ(Take(HiiLanguagesOf(reinterpret_cast<EFI_HII_HANDLE>(0x1234))), "<null>");
}

TEST_F(HiiStringsTest, FetchChoosesCallerThenPlatformThenFirstLanguage) {
  struct Case {
    const char *Language;
    const char *PlatformLang;  // null: no variable
    std::u16string Expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, u"Hello"},    // the package list's first language
      {"fr-FR", nullptr, u"Bonjour"},  // the caller's
      {"fr", nullptr, u"Bonjour"},     // a prefix of a supported tag
      {nullptr, "fr-FR", u"Bonjour"},  // the platform's
      {"en-US", "fr-FR", u"Hello"},    // the caller's before the platform's
      {"de-DE", "fr-CA", u"Bonjour"},  // the platform's, cut to its first subtag
      {"de-DE", "es-ES", u"Hello"},    // neither supported
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Language ? c.Language : "null") + " / " + (c.PlatformLang ? c.PlatformLang : "none"));
    fw.Variables().Set(u"PlatformLang", &gEfiGlobalVariableGuid, 0, 0, nullptr);  // delete
    if (c.PlatformLang != nullptr) SetPlatformLang(std::string(c.PlatformLang) + '\0');
    EXPECT_EQ(Take(HiiStringFetch(handle, 2, c.Language)), c.Expected);
  }
}

TEST_F(HiiStringsTest, FetchReadsAnUnterminatedPlatformLangWithinItsSize) {
  SetPlatformLang("fr-FR");  // no NUL in the variable's data
  EXPECT_EQ(Take(HiiStringFetch(handle, 2, nullptr)), u"Bonjour");
}

TEST_F(HiiStringsTest, FetchOfAMissingStringIsNull) {
  EXPECT_EQ(Take(HiiStringFetch(handle, 9, "en-US")), u"<null>");
  EXPECT_EQ(Take(HiiStringFetch(reinterpret_cast<EFI_HII_HANDLE>(0x1234), 1, nullptr)), u"<null>");
}

TEST_F(HiiStringsTest, StoreWithIdZeroCreatesInFirstLanguageAndSharesTheId) {
  const EFI_STRING_ID id = HiiStringStore(handle, 0, u"New", nullptr);
  ASSERT_NE(id, 0);
  EXPECT_EQ(id, 3);  // after the two strings of every package
  EXPECT_EQ(Get(id, "en-US"), u"New");
  EXPECT_EQ(Get(id, "fr-FR"), u"New");
  EXPECT_EQ(Get(id, "x-UEFI-ns"), u"<none>");  // firmware languages are skipped
  EXPECT_EQ(Take(HiiStringFetch(handle, id, "fr-FR")), u"New");
}

TEST_F(HiiStringsTest, StoreExistingIdInNamedLanguagesOnly) {
  EXPECT_EQ(HiiStringStore(handle, 2, u"Changed", "fr-FR;x-UEFI-ns"), 2);
  EXPECT_EQ(Get(2, "en-US"), u"Hello");
  EXPECT_EQ(Get(2, "fr-FR"), u"Changed");
  EXPECT_EQ(Get(2, "x-UEFI-ns"), u"Changed");  // named by the caller, so not skipped
}

TEST_F(HiiStringsTest, StoreFailures) {
  // An empty list of languages uses none.
  EXPECT_EQ(HiiStringStore(handle, 0, u"x", ""), 0);
  // A language the list does not have.
  EXPECT_EQ(HiiStringStore(handle, 2, u"x", "de-DE"), 0);
  // The first failure ends the store: a good language after it neither succeeds nor changes.
  EXPECT_EQ(HiiStringStore(handle, 2, u"x", "de-DE;fr-FR"), 0);
  EXPECT_EQ(Get(2, "fr-FR"), u"Bonjour");
  // An identifier the list never gave out.
  EXPECT_EQ(HiiStringStore(handle, 40, u"x", nullptr), 0);
  EXPECT_EQ(HiiStringStore(reinterpret_cast<EFI_HII_HANDLE>(0x1234), 1, u"x", nullptr), 0);
}

class HiiStringsFirmwareOnlyTest : public HiiTest {};

TEST_F(HiiStringsFirmwareOnlyTest, StoreSkipsEveryLanguageAndFails) {
  EFI_HII_HANDLE handle = HiiPackagesRegister(&kPackageListGuid, nullptr, kFirmware.Bytes, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(HiiStringStore(handle, 0, u"x", nullptr), 0);
  EXPECT_EQ(hii.Find(handle)->stringPackages[0].strings.size(), 2u);
  HiiPackagesUnregister(handle);
}

}  // namespace
