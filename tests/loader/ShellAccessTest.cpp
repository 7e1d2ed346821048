// Finding the shell at start-up: the current shell (on the image handle or anywhere) with
// the parameters on the image handle, else the older shell whose environment carries the
// signature; and teardown closing everything start-up opened.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/host/shell/HostOldShell.h"
#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "tests/loader/LoaderTestSupport.h"

namespace {

// Runs ShellAccessStartup over several arrangements of shell protocols, then reads back what it
// found through ShellAccessShell and ShellAccessArguments. Start-up keeps state between calls, its
// verdict and the protocols it opened, so it comes before the accessors and is followed by
// ShellAccessTeardown while the host shells still exist. The open records on the handles, counted
// by agent, show whether something was left open.
class ShellAccessTest : public LoaderTest {
 protected:
  // Open records whose agent is image, over every handle and protocol.
  size_t OpensBy(EFI_HANDLE image) {
    size_t count = 0;
    for (EFI_HANDLE handle : fw.Handles().AllHandles()) {
      for (const auto &interface : fw.Handles().Find(handle)->interfaces)
        for (const auto &open : interface->opens)
          if (open.agent == image) ++count;
    }
    return count;
  }
};

TEST_F(ShellAccessTest, FindsEachArrangementAndClosesWhatItOpened) {
  enum class Current { None, OnImage, Elsewhere };
  struct Case {
    const char *name;
    Current shell;
    bool parameters;
    std::optional<host::OldShellConfig> old;
    EFI_STATUS status;
    bool currentShell;  // ShellAccessShell() is set
  };
  // Each OldShellConfig spelled out here clears one flag, so its row tests that flag alone. The
  // last row shows the fallback: a current shell without parameters on the image is dropped, and
  // ShellAccessShell stays null although start-up succeeds with the older one.
  const Case cases[] = {
      {"current shell on the image", Current::OnImage, true, std::nullopt, EFI_SUCCESS, true},
      {"current shell elsewhere", Current::Elsewhere, true, std::nullopt, EFI_SUCCESS, true},
      {"parameters without a shell", Current::None, true, std::nullopt, EFI_NOT_FOUND, false},
      {"a shell without parameters", Current::Elsewhere, false, std::nullopt, EFI_NOT_FOUND, false},
      {"older shell on the image", Current::None, false, host::OldShellConfig{}, EFI_SUCCESS, false},
      {"older environment elsewhere", Current::None, false, host::OldShellConfig{false, true, true}, EFI_SUCCESS,
       false},
      {"older environment without signature", Current::None, false, host::OldShellConfig{true, false, true},
       EFI_NOT_FOUND, false},
      {"older environment without interface", Current::None, false, host::OldShellConfig{true, true, false},
       EFI_NOT_FOUND, false},
      {"incomplete current shell, older one found", Current::Elsewhere, false, host::OldShellConfig{}, EFI_SUCCESS,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_HANDLE image = Image();
    std::unique_ptr<host::Shell> shell;
    // A null handle publishes the shell away from the image, so looking on the image alone would
    // miss it.
    if (c.shell != Current::None) shell = std::make_unique<host::Shell>(c.shell == Current::OnImage ? image : nullptr);
    std::unique_ptr<host::ShellParameters> parameters;
    if (c.parameters) parameters = std::make_unique<host::ShellParameters>(image, std::vector<std::u16string>{u"p"});
    std::unique_ptr<host::OldShell> old;
    if (c.old) old = std::make_unique<host::OldShell>(image, std::initializer_list<const char16_t *>{u"p"}, *c.old);

    EXPECT_EQ(ShellAccessStartup(image), c.status);
    EXPECT_EQ(ShellAccessShell() != nullptr, c.currentShell);
    if (c.currentShell) EXPECT_EQ(ShellAccessShell(), shell->Protocol());
    CHAR16 **argv = nullptr;
    UINTN argc = 0;
    EXPECT_EQ(ShellAccessArguments(&argv, &argc), c.status == EFI_SUCCESS);
    if (c.status == EFI_SUCCESS) {
      ASSERT_EQ(argc, 1u);
      EXPECT_EQ(host::Utf8FromUtf16(argv[0]), "p");
    }
    // Counted before the teardown, which would otherwise hide what a failed start-up left open.
    if (c.status != EFI_SUCCESS) EXPECT_EQ(OpensBy(image), 0u) << "a failed search keeps nothing open";
    // Runs after failures too, and before the host protocols go out of scope at the end of the
    // loop body.
    ShellAccessTeardown();
    EXPECT_EQ(OpensBy(image), 0u);
    EXPECT_EQ(ShellAccessShell(), nullptr);
  }
}

// With automatic initialisation, ShellAccessInit repeats the start-up's verdict.
TEST_F(ShellAccessTest, InitReportsTheStartupResult) {
  EFI_HANDLE image = Image();
  EXPECT_EQ(ShellAccessStartup(image), EFI_NOT_FOUND);
  host::Shell shell(image);
  host::ShellParameters parameters(image, {u"p"});
  // The protocols are present by now, yet the answer is still the old one: ShellAccessInit does
  // not search again, and it takes a new ShellAccessStartup to see them.
  EXPECT_EQ(ShellAccessInit(), EFI_NOT_FOUND);
  EXPECT_EQ(ShellAccessStartup(image), EFI_SUCCESS);
  EXPECT_EQ(ShellAccessInit(), EFI_SUCCESS);
  ShellAccessTeardown();
}

// Flag names compare through the collation service when there is one, so Latin-1 letters
// fold too; without it, ASCII letters still do.
TEST_F(ShellAccessTest, NamesCompareWithoutRegardToCase) {
  EFI_HANDLE image = Image();
  ShellAccessStartup(image);
  EXPECT_TRUE(ShellNamesEqual(u"-\u00e9t\u00e9", u"-\u00c9T\u00c9", ~UINTN(0)));
  EXPECT_FALSE(ShellNamesEqual(u"-d", u"-dd", ~UINTN(0)));
  // The count limits the comparison: the first three characters of "-SZ7" and "-sz" agree, and the
  // 7 is not looked at. A count with all bits set, as above, compares the whole names.
  EXPECT_TRUE(ShellNamesEqual(u"-SZ7", u"-sz", 3));
  ShellAccessTeardown();

  collation.reset();
  // Started again so that the comparison runs with no collation service held from before.
  ShellAccessStartup(image);
  EXPECT_TRUE(ShellNamesEqual(u"-Dtb", u"-dTB", ~UINTN(0)));
  EXPECT_FALSE(ShellNamesEqual(u"-\u00e9", u"-\u00c9", ~UINTN(0)));
  ShellAccessTeardown();
}

}  // namespace
