// The host HII database: the package-list parser on good and malformed bytes, and the
// database and string protocol members the helpers and their callers use.
#include <gtest/gtest.h>

#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/HiiBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace hii_bytes;

// Feeds hand-built package lists to the host HII database and checks what its protocols answer.
// The fixture registers a list from an exact-size heap copy and reads strings back by handle,
// identifier and language. One group of tests covers decoding and refusal: a list with every block
// kind used here, a table of single defects, then cuts and random byte changes. The rest cover
// buffer sizes, languages, new strings, listing by type and the lifetime of the installed
// services. Where a test registers lists that are accepted, it often removes them itself, so that
// package counts and later lookups start from a known state.
constexpr EFI_GUID kGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

class HiiDatabaseTest : public FirmwareTest {
 protected:
  // The exact copy is freed on return, so strings read later through the handle cannot come from
  // the caller's bytes. Driver may stay null for lists that belong to no driver handle.
  EFI_STATUS Register(const Bytes &list, EFI_HII_HANDLE *handle, EFI_HANDLE driver = nullptr) {
    Exact exact(list);
    return db->NewPackageList(db, exact.List(), driver, handle);
  }
  // Size is in bytes, so the buffer holds 63 characters and a terminator. An error gives an empty
  // text, which looks the same as an empty string; callers that care must look at status.
  std::u16string Get(EFI_HII_HANDLE handle, EFI_STRING_ID id, const char *language, EFI_STATUS *status) {
    CHAR16 buffer[64] = {};
    UINTN size = sizeof(buffer);
    *status = str->GetString(str, language, handle, id, buffer, &size, nullptr);
    return EFI_ERROR(*status) ? u"" : std::u16string(buffer);
  }

  // Has to stay declared above db and str: members are initialised in declaration order, and both
  // pointers are taken from this object.
  host::HiiServices hii{fw};
  EFI_HII_DATABASE_PROTOCOL *db = hii.Database();
  EFI_HII_STRING_PROTOCOL *str = hii.Strings();
};

TEST_F(HiiDatabaseTest, DecodesEveryKindOfStringBlock) {
  // The length 13 counts the whole block: the EXT2 byte, the second type byte, two length bytes
  // and nine bytes of data. A font block defines no string, so the text after it takes identifier
  // 7.
  Bytes font = Block(EFI_HII_SIBT_EXT2, {EFI_HII_SIBT_FONT, 13, 0, 1, 16, 0, 0, 0, 0, 0, 0, 0});  // 4 + 9 bytes
  // Identifiers are not stored in the package; they follow from the order of the blocks, starting
  // at 1. A skip block moves the count on without a text, and the extended blocks must be stepped
  // over by their own length (5 for EXT1, 6 for EXT4) without moving it. A wrong step anywhere
  // shifts every text after it.
  const Bytes blocks = Cat({
      Ucs2Block(u"one"),                                                    // 1
      Block(EFI_HII_SIBT_SKIP1, {2}),                                       // 2, 3
      Block(EFI_HII_SIBT_STRINGS_UCS2, Cat({{2, 0}, Ucs2(u"four"), Ucs2(u"five")})),  // 4, 5
      Block(EFI_HII_SIBT_DUPLICATE, {1, 0}),                                // 6 = 1
      font,
      Block(EFI_HII_SIBT_STRING_UCS2_FONT, Cat({{1}, Ucs2(u"seven")})),    // 7
      Block(EFI_HII_SIBT_STRING_SCSU, {'e', 'i', 'g', 'h', 't', 0}),       // 8
      Block(EFI_HII_SIBT_STRINGS_SCSU_FONT, {1, 1, 0, 'n', 'i', 'n', 'e', 0}),  // 9
      Block(EFI_HII_SIBT_SKIP2, {1, 0}),                                    // 10
      Block(EFI_HII_SIBT_EXT1, {0x77, 5, 0xAA, 0xBB}),
      Block(EFI_HII_SIBT_EXT4, {0x77, 6, 0, 0, 0}),
      Ucs2Block(u"eleven"),                                                 // 11
      Block(EFI_HII_SIBT_END),
  });
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(Register(List(kGuid, {StringPackage("en-US", blocks), EndPackage()}), &handle), EFI_SUCCESS);

  // An empty entry marks an identifier with no text: 2 and 3 come from SKIP1, 10 from SKIP2.
  const std::u16string expected[] = {u"one", u"", u"", u"four", u"five", u"one", u"seven", u"eight", u"nine", u"",
                                     u"eleven"};
  for (EFI_STRING_ID id = 1; id <= 11; ++id) {
    EFI_STATUS status = EFI_SUCCESS;
    const std::u16string text = Get(handle, id, "en-US", &status);
    SCOPED_TRACE(id);
    // Skipped identifiers lie inside the counted range but must still be answered as not found,
    // not as empty strings.
    if (expected[id - 1].empty()) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(text, expected[id - 1]);
    }
  }
  // Eleven identifiers and no more: had the font or an extended block used one up, the last would
  // be higher.
  EXPECT_EQ(hii.Find(handle)->stringPackages[0].lastId, 11);
  EXPECT_EQ(db->RemovePackageList(db, handle), EFI_SUCCESS);
}

TEST_F(HiiDatabaseTest, RefusesMalformedLists) {
  // Byte layout that the patched cases rely on: package header at 0, header size at 4, block
  // offset at 8, language window at 12, language name at 44, "en" at 46 with its terminator at 48,
  // blocks from 49. The package is 55 bytes long.
  const Bytes good = StringPackage("en", Cat({Ucs2Block(u"a"), Block(EFI_HII_SIBT_END)}));
  auto stringsWith = [](const Bytes &blocks) { return StringPackage("en", blocks); };
  // A string package whose header fields are patched after building.
  auto patched = [&](size_t offset, uint32_t value) {
    // Works on a copy, so a patch never carries over into another case.
    Bytes p = good;
    // Overwrites a 32-bit field, low byte first. Offset 4 is the header size and offset 8 the
    // start of the blocks.
    for (int i = 0; i < 4; ++i) p[offset + i] = uint8_t(value >> (8 * i));
    return p;
  };
  struct Case {
    const char *Name;
    Bytes List;
  };
  Bytes shortHeader = List(kGuid, {});
  // A list without packages is 20 bytes long, and byte 16 is the low byte of its length field, so
  // this claims one byte less than the header itself.
  shortHeader[16] = 19;
  Bytes endTooLong = List(kGuid, {Package(EFI_HII_PACKAGE_END, {0})});
  // A length of 0 would keep a walk over the packages on the same spot forever.
  Bytes zeroLength = List(kGuid, {{0, 0, 0, EFI_HII_PACKAGE_FORMS}, EndPackage()});
  // Claims 64 bytes where 8 are left in the list, this package's header and the end package.
  Bytes pastList = List(kGuid, {{0x40, 0, 0, EFI_HII_PACKAGE_FORMS}, EndPackage()});
  // Each entry breaks one rule. Header size 48 stops just before the language's terminator at byte
  // 48; block offset 47 points into the language. EXT1 with length 2 is shorter than the three
  // bytes of its own header. SKIP2 by 0xFFFF moves the next identifier from 1 to 0x10000, so the
  // text after it has no 16-bit identifier left.
  const Case cases[] = {
      {"list length below its header", shortHeader},
      {"no end package", List(kGuid, {good})},
      {"end package longer than 4", endTooLong},
      {"bytes after the end package", List(kGuid, {EndPackage(), {0}})},
      {"package of length 0", zeroLength},
      {"package past the list", pastList},
      {"header size below the fixed part", List(kGuid, {patched(4, 46), EndPackage()})},
      {"header size past the package", List(kGuid, {patched(4, 500), EndPackage()})},
      {"blocks before the header end", List(kGuid, {patched(8, 47), EndPackage()})},
      {"blocks past the package", List(kGuid, {patched(8, 500), EndPackage()})},
      {"language not terminated in the header", List(kGuid, {patched(4, 48), EndPackage()})},
      {"empty language", List(kGuid, {StringPackage("", {Block(EFI_HII_SIBT_END)}), EndPackage()})},
      {"no end block", List(kGuid, {stringsWith(Ucs2Block(u"a")), EndPackage()})},
      {"unterminated text", List(kGuid, {stringsWith({EFI_HII_SIBT_STRING_UCS2, 'a', 0}), EndPackage()})},
      {"half a character", List(kGuid, {stringsWith({EFI_HII_SIBT_STRING_UCS2, 'a'}), EndPackage()})},
      {"fewer texts than counted",
       List(kGuid, {stringsWith(Cat({{EFI_HII_SIBT_STRINGS_UCS2, 3, 0}, Ucs2(u"a"), {0}})), EndPackage()})},
      {"unknown block", List(kGuid, {stringsWith({0x50, EFI_HII_SIBT_END}), EndPackage()})},
      {"extended block shorter than its header",
       List(kGuid, {stringsWith({EFI_HII_SIBT_EXT1, 1, 2, EFI_HII_SIBT_END}), EndPackage()})},
      {"extended block past the package",
       List(kGuid, {stringsWith({EFI_HII_SIBT_EXT2, 1, 0xff, 0x00, EFI_HII_SIBT_END}), EndPackage()})},
      {"identifiers past 0xFFFF",
       List(kGuid, {stringsWith(Cat({{EFI_HII_SIBT_SKIP2, 0xff, 0xff}, Ucs2Block(u"a"), {0}})), EndPackage()})},
      {"SCSU tag byte", List(kGuid, {stringsWith({EFI_HII_SIBT_STRING_SCSU, 0x05, 0, EFI_HII_SIBT_END}), EndPackage()})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(Register(c.List, &handle), EFI_INVALID_PARAMETER);
  }
  // A refused list must leave nothing behind, not even the packages read before the defect was
  // met.
  EXPECT_EQ(hii.PackageListCount(), 0u);
  // The good package itself is accepted, so each case fails for its own reason.
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(Register(List(kGuid, {good, EndPackage()}), &handle), EFI_SUCCESS);
  EXPECT_EQ(db->NewPackageList(db, nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
}

// Every cut of a good list (its length field set to the cut) is refused, and no read goes past
// the cut; random byte changes (the length field kept) are accepted or refused, never more.
TEST_F(HiiDatabaseTest, CutAndMutatedListsNeverReadPastTheirLength) {
  const Bytes blocks = Cat({Ucs2Block(u"hello"), Block(EFI_HII_SIBT_SKIP1, {1}),
                            Block(EFI_HII_SIBT_STRINGS_UCS2, Cat({{2, 0}, Ucs2(u"x"), Ucs2(u"yz")})),
                            Block(EFI_HII_SIBT_EXT2, {EFI_HII_SIBT_FONT, 6, 0, 9, 9}), Block(EFI_HII_SIBT_END)});
  // Three packages, 118 bytes in all, so the cuts fall inside headers, language, texts, a font
  // block and the end package.
  const Bytes good =
      List(kGuid, {StringPackage("en-US", blocks), Package(EFI_HII_PACKAGE_FORMS, {1, 2, 3}), EndPackage()});
  // Starts at 20 so that the length field is always there to patch, and stops one short of the
  // whole list, which is valid.
  for (size_t cut = 20; cut < good.size(); ++cut) {
    Bytes bytes(good.begin(), good.begin() + cut);
    // The two low bytes are enough, since the upper half of the length field is already zero in a
    // list this short.
    bytes[16] = uint8_t(cut);
    bytes[17] = uint8_t(cut >> 8);
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(Register(bytes, &handle), EFI_INVALID_PARAMETER) << "cut at " << cut;
  }

  // A fixed seed gives the same changes on each run, so the round number printed on failure is
  // enough to repeat it.
  Lcg random{42};
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = good;
    for (uint32_t n = 1 + random.Next(3); n > 0; --n) {
      // Spares the 20-byte list header. A changed length could claim more than the heap block
      // holds, and reading past the block would then follow the claim instead of showing a parser
      // error.
      const size_t at = 20 + random.Next(uint32_t(bytes.size() - 20));
      bytes[at] = uint8_t(random.Next(256));
    }
    EFI_HII_HANDLE handle = nullptr;
    const EFI_STATUS status = Register(bytes, &handle);
    ASSERT_TRUE(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER) << round;
    if (status == EFI_SUCCESS) {
      ++accepted;
      // Accepted lists are taken out at once; the final count of 0 depends on it.
      ASSERT_EQ(db->RemovePackageList(db, handle), EFI_SUCCESS);
    }
  }
  // Without this the loop would also pass if every changed list were refused, and the accepting
  // path would go untested.
  EXPECT_GT(accepted, 0);  // some changes only touch texts
  EXPECT_EQ(hii.PackageListCount(), 0u);
}

TEST_F(HiiDatabaseTest, StringProtocolSizesLanguagesAndErrors) {
  EFI_HII_HANDLE handle = nullptr;
  // English has identifiers 1 and 2, French only 1. The lone 0 byte that closes each set of blocks
  // is the end block.
  ASSERT_EQ(Register(List(kGuid, {StringPackage("en-US", Cat({Ucs2Block(u"English"), Ucs2Block(u"Hi"), {0}})),
                                   StringPackage("fr-FR", Cat({Ucs2Block(u"Francais"), {0}})), EndPackage()}),
                     &handle),
            EFI_SUCCESS);

  // Size query, too small, exact.
  UINTN size = 0;
  EXPECT_EQ(str->GetString(str, "en-US", handle, 2, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // "Hi" is two characters and a terminator, 6 bytes.
  EXPECT_EQ(size, 6u);
  CHAR16 text[3] = {u'?', u'?', u'?'};
  // Room for both characters but not the terminator. The call must fail without a partial copy,
  // which the untouched question mark shows.
  size = 4;
  EXPECT_EQ(str->GetString(str, "en-US", handle, 2, text, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(text[0], u'?');
  size = sizeof(text);
  // The language is matched without regard to case.
  EXPECT_EQ(str->GetString(str, "EN-us", handle, 2, text, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Hi");

  EFI_STATUS status = EFI_SUCCESS;
  Get(handle, 2, "fr-FR", &status);
  EXPECT_EQ(status, EFI_INVALID_LANGUAGE);  // exists, but not in French
  // Identifier 9 exists in no language, which is a different error from one that is missing in the
  // language asked for.
  Get(handle, 9, "en-US", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(str->GetString(str, nullptr, handle, 1, text, &size, nullptr), EFI_INVALID_PARAMETER);
  // A null buffer is accepted as a size query when size is 0, as above; with any room claimed it
  // is a bad parameter.
  size = 2;
  EXPECT_EQ(str->GetString(str, "en-US", handle, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);

  // Languages, with the size query.
  char languages[12] = {};
  size = 0;
  EXPECT_EQ(str->GetLanguages(str, handle, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  // Two five-letter names, the semicolon and the terminator. The next call passes this size
  // straight back in.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(str->GetLanguages(str, handle, languages, &size), EFI_SUCCESS);
  EXPECT_STREQ(languages, "en-US;fr-FR");

  // A new string takes the next identifier of the whole list; SetString reaches it in the
  // other language too, but not identifiers never given out.
  EFI_STRING_ID id = 0;
  EXPECT_EQ(str->NewString(str, handle, &id, "fr-FR", nullptr, u"Salut", nullptr), EFI_SUCCESS);
  // French alone would give 2, but English already uses it, so the new string gets 3.
  EXPECT_EQ(id, 3);
  EXPECT_EQ(str->SetString(str, handle, 3, "en-US", u"Hello", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(handle, 3, "en-US", &status), u"Hello");
  EXPECT_EQ(str->SetString(str, handle, 4, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(str->SetString(str, handle, 1, "de-DE", u"x", nullptr), EFI_NOT_FOUND);

  // NewString in a language the list lacks adds a package with the name as a string.
  EXPECT_EQ(str->NewString(str, handle, &id, "de-DE", u"Deutsch", u"Hallo", nullptr), EFI_SUCCESS);
  // The language's name is stored first and takes 4, the text itself takes 5; the new package's
  // languageName then points at 4.
  EXPECT_EQ(id, 5);
  EXPECT_EQ(Get(handle, 4, "de-DE", &status), u"Deutsch");
  EXPECT_EQ(hii.Find(handle)->FindLanguage("de-DE")->languageName, 4);

  // After removal the handle is unknown to every service.
  EXPECT_EQ(db->RemovePackageList(db, handle), EFI_SUCCESS);
  EXPECT_EQ(db->RemovePackageList(db, handle), EFI_NOT_FOUND);
  Get(handle, 1, "en-US", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  size = 0;
  EXPECT_EQ(str->GetLanguages(str, handle, nullptr, &size), EFI_NOT_FOUND);
}

TEST_F(HiiDatabaseTest, ListsByTypeAndFindsTheDriverHandle) {
  EFI_HII_HANDLE strings = nullptr, forms = nullptr;
  ASSERT_EQ(Register(List(kGuid, {StringPackage("en", {0}), EndPackage()}), &strings, imageHandle), EFI_SUCCESS);
  // Registered without a driver handle, unlike the strings list, and holding a forms package, so
  // that each type filter has one list to match.
  ASSERT_EQ(Register(List(kGuid, {Package(EFI_HII_PACKAGE_FORMS, {1}), EndPackage()}), &forms), EFI_SUCCESS);

  EFI_HII_HANDLE found[2] = {};
  UINTN size = sizeof(found);
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &size, found), EFI_SUCCESS);
  // Size goes in as the room for two handles and comes back as the bytes used, here one handle.
  EXPECT_EQ(size, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(found[0], forms);
  size = 0;
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));
  size = sizeof(found);
  // No match is an error, not a success with size 0.
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FONTS, nullptr, &size, found), EFI_NOT_FOUND);

  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(db->GetPackageListHandle(db, strings, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, imageHandle);
  EXPECT_EQ(db->GetPackageListHandle(db, reinterpret_cast<EFI_HII_HANDLE>(0x10), &driver), EFI_NOT_FOUND);
  db->RemovePackageList(db, strings);
  db->RemovePackageList(db, forms);
}

TEST_F(HiiDatabaseTest, ServicesAreFoundAndGoWithTheObject) {
  VOID *found = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, db);
  {
    host::HiiServices second(fw);
    // With two objects alive, only success is checked, not whose string protocol is found.
    EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
  }
  EXPECT_EQ(gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, str);  // the second object's services went with it
}

}  // namespace
