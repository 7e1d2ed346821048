// The host firmware's shell services: file paths to device paths over mapped names, current
// directories and page break; the parameters and the older shell's protocols as a program
// finds them; Unicode collation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/Base.h"
#include "platform/host/TextConvert.h"
#include "platform/host/shell/HostOldShell.h"
#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "platform/host/shell/HostUnicodeCollation.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using dptest::Node;
using dptest::Path;

// One handle carries a one-node device path that stands for a disk; tests map names onto it and
// compare the resulting paths byte for byte. The firmware is given a pointer into the disk vector,
// so the vector must not be resized while the protocol is installed.
class HostShellTest : public FirmwareTest {
 protected:
  void SetUp() override {
    disk = Path({Node(1, 1).U8(0).U8(1)});
    // diskHandle is still null here, which makes the firmware create a new handle and store it
    // there.
    ASSERT_EQ(gBS->InstallProtocolInterface(&diskHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            disk.data()),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // This comes before the base class takes the firmware down and before the vector's bytes are
    // freed.
    gBS->UninstallProtocolInterface(diskHandle, &gEfiDevicePathProtocolGuid, disk.data());
    FirmwareTest::TearDown();
  }
  // The device path of a file path, as bytes (empty for null), freed.
  dptest::Bytes FromFilePath(const char16_t *path) {
    EFI_DEVICE_PATH_PROTOCOL *dp = shell.Protocol()->GetDevicePathFromFilePath(path);
    if (dp == nullptr) return {};
    size_t size = 0;
    // Bytes 2 and 3 of a node hold its length, low byte first, header included. The end node
    // (0x7f, 0xff) is added before the loop stops, so a 6-byte node and a 4-byte end node give 10.
    for (const uint8_t *p = reinterpret_cast<const uint8_t *>(dp);; ) {
      const size_t length = p[2] | (p[3] << 8);
      size += length;
      if (p[0] == 0x7f && p[1] == 0xff) break;
      p += length;
    }
    return dptest::TakeBytes(dp, size);
  }
  // The mapped name does not appear in the result: the disk's own node replaces it, and the file
  // follows as a media file path node (type 4, subtype 4).
  dptest::Bytes OnDisk(const char16_t *file) { return Path({Node(1, 1).U8(0).U8(1), Node(4, 4).Utf16(file)}); }

  dptest::Bytes disk;
  EFI_HANDLE diskHandle = nullptr;
  host::Shell shell;
};

TEST_F(HostShellTest, FilePathsBecomeTheMappedDevicePathAndAFileNode) {
  // No call selects a current mapping, so the first name mapped has to become the current one for
  // the bare Image below to resolve.
  shell.Map(u"fs0:", diskHandle);
  EXPECT_EQ(FromFilePath(u"fs0:\\boot\\Image"), OnDisk(u"\\boot\\Image"));
  EXPECT_EQ(FromFilePath(u"FS0:Image"), OnDisk(u"\\Image"));  // against fs0:'s directory, names without case
  EXPECT_EQ(FromFilePath(u"Image"), OnDisk(u"\\Image"));      // against the current mapping
  // Forward slashes are turned into backslashes in the file node.
  EXPECT_EQ(FromFilePath(u"fs0:/efi/boot/x.efi"), OnDisk(u"\\efi\\boot\\x.efi"));
  // From here the same input gives another result: Image was \Image before and is \boot\Image now,
  // while a path with a leading backslash still starts at the root.
  shell.SetCurrentDirectory(u"fs0:", u"\\boot");
  EXPECT_EQ(FromFilePath(u"Image"), OnDisk(u"\\boot\\Image"));
  EXPECT_EQ(FromFilePath(u"fs0:\\Image"), OnDisk(u"\\Image"));
  EXPECT_EQ(FromFilePath(u"fs1:Image"), dptest::Bytes{});     // unknown mapping
  // Seven conversions so far, the failed one for fs1: included; a query is recorded whether or not
  // it resolves.
  EXPECT_EQ(shell.FilePathQueries().size(), 7u);
  EXPECT_EQ(std::u16string(shell.Protocol()->GetCurDir(nullptr)), u"fs0:\\boot");
  // The pointer itself is compared: a map lookup returns the installed path, not a copy, so it
  // must not be freed as the result of GetDevicePathFromFilePath is.
  EXPECT_EQ(shell.Protocol()->GetDevicePathFromMap(u"fs0:"), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(disk.data()));
  EXPECT_EQ(shell.Protocol()->GetDevicePathFromMap(u"fs1:"), nullptr);
}

TEST_F(HostShellTest, RelativePathsNeedACurrentMapping) {
  // Nothing has been mapped in this test, so a bare name has no directory to start from.
  EXPECT_EQ(FromFilePath(u"Image"), dptest::Bytes{});
  EXPECT_EQ(shell.Protocol()->GetDevicePathFromFilePath(nullptr), nullptr);
}

TEST_F(HostShellTest, PageBreakAndTheRestOfTheTable) {
  EFI_SHELL_PROTOCOL *p = shell.Protocol();
  EXPECT_FALSE(p->GetPageBreak());
  p->EnablePageBreak();
  EXPECT_TRUE(shell.PageBreak());
  p->DisablePageBreak();
  EXPECT_FALSE(p->GetPageBreak());
  EXPECT_EQ(p->SetEnv(u"x", u"y", TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(p->GetEnv(u"x"), nullptr);
  EXPECT_EQ(p->MajorVersion, 2u);
  VOID *found = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &found), EFI_SUCCESS);
  // The located interface has to be the very table of the fixture's shell, not an equal one.
  EXPECT_EQ(found, p);
}

TEST_F(HostShellTest, ParametersAndOlderShellAsAProgramSeesThem) {
  // The null argument in the middle is kept and counted, so Argc is 3 and a program has to cope
  // with a null Argv entry.
  host::ShellParameters parameters(imageHandle, {u"prog", nullptr, u"arg"});
  VOID *found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(imageHandle, &gEfiShellParametersProtocolGuid, &found), EFI_SUCCESS);
  const auto *params = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(found);
  ASSERT_EQ(params->Argc, 3u);
  EXPECT_EQ(std::u16string(params->Argv[0]), u"prog");
  EXPECT_EQ(params->Argv[1], nullptr);
  EXPECT_EQ(std::u16string(params->Argv[2]), u"arg");

  EFI_HANDLE image = fw.CreateImageHandle();
  host::OldShell old(image, {u"a", u"b"}, host::OldShellConfig{false, true, true});
  ASSERT_EQ(gBS->HandleProtocol(old.EnvironmentHandle(), &gEfiShellEnvironment2Guid, &found), EFI_SUCCESS);
  EXPECT_NE(old.EnvironmentHandle(), image);
  // The signature is compared as 16 raw bytes at offset 96, which pins the layout of everything
  // ahead of it in the table.
  EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(found) + 96, &gEfiShellEnvironment2ExtSignatureGuid, 16), 0);
  ASSERT_EQ(gBS->HandleProtocol(image, &gEfiShellInterfaceGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_SHELL_INTERFACE *>(found)->Argc, 2u);
  fw.Images().Unload(image);
}

class UnicodeCollationTest : public FirmwareTest {
 protected:
  host::UnicodeCollation collation;
  // Initialised from collation, so it has to be declared after it.
  EFI_UNICODE_COLLATION2_PROTOCOL *p = collation.Protocol();
  std::u16string Buffer(const char16_t *s) { return std::u16string(s); }
};

TEST_F(UnicodeCollationTest, ComparesAndMatchesWithoutRegardToCase) {
  struct Case {
    const char16_t *a;
    const char16_t *b;
    int sign;
  };
  const Case colls[] = {
      {u"Image", u"IMAGE", 0}, {u"-D", u"-d", 0}, {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},
      {u"a", u"b", -1},        {u"ab", u"a", 1},  {u"", u"", 0},
  };
  for (const Case &c : colls) {
    // The protocol takes pointers to non-const text, hence the copies.
    std::u16string a = c.a, b = c.b;
    const INTN r = p->StriColl(p, a.data(), b.data());
    // Only the sign of the result is checked; the expression folds any positive value to 1 and any
    // negative one to -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << host::Utf8FromUtf16(c.a);
  }
  struct Match {
    const char16_t *string;
    const char16_t *pattern;
    bool matches;
  };
  // The pattern has to cover the whole string. In i?ge the ? takes the m, and g then meets a. A
  // set without its closing bracket matches nothing. The last row has many stars and a final c the
  // string lacks: a matcher that retried every star would try a huge number of splits before
  // giving up.
  const Match matches[] = {
      {u"BOOTAA64.EFI", u"*.efi", true}, {u"Image", u"i?age", true},  {u"Image", u"i?ge", false},
      {u"fs0", u"FS[0-9]", true},        {u"fsx", u"fs[0-9]", false}, {u"abc", u"*", true},
      {u"", u"*", true},                 {u"a", u"", false},          {u"ab", u"a[bc", false},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Match &m : matches) {
    std::u16string s = m.string, pattern = m.pattern;
    EXPECT_EQ(p->MetaiMatch(p, s.data(), pattern.data()) != FALSE, m.matches)
        << host::Utf8FromUtf16(m.string) << " ~ " << host::Utf8FromUtf16(m.pattern);
  }
  EXPECT_STREQ(p->SupportedLanguages, "en");
}

TEST_F(UnicodeCollationTest, CaseAndFatNames) {
  std::u16string s = u"Boot\u00e9x";
  p->StrUpr(p, s.data());
  EXPECT_EQ(s, u"BOOT\u00c9X");
  p->StrLwr(p, s.data());
  EXPECT_EQ(s, u"boot\u00e9x");

  // The zero ends the name before the field does, so the Zs must not appear. Nine characters of
  // output hold a full field of eight and the terminator.
  char fat[8] = {'A', 'B', 'C', 0, 'Z', 'Z', 'Z', 'Z'};
  char16_t out[9];
  p->FatToStr(p, 8, fat, out);
  EXPECT_EQ(std::u16string(out), u"ABC");
  // No zero here: the size argument alone ends the name.
  char full[3] = {'x', 'y', 'z'};
  p->FatToStr(p, 3, full, out);
  EXPECT_EQ(std::u16string(out), u"xyz");

  char name[8] = {};
  std::u16string ok = u"boot.efi";
  // FALSE means every character could be converted. The eight characters fill the field and leave
  // no terminator, so the string below is built with an explicit length.
  EXPECT_FALSE(p->StrToFat(p, ok.data(), 8, name));
  EXPECT_EQ(std::string(name, 8), "BOOT.EFI");
  std::u16string bad = u"a:b\u0141";
  char bad8[4] = {};
  EXPECT_TRUE(p->StrToFat(p, bad.data(), 4, bad8));
  EXPECT_EQ(std::string(bad8, 4), "A_B_");
}

}  // namespace
