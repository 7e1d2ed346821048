// The shell argument parser: check-list matching, values, positional items, unknown flags,
// numbers, page break, the lookups, and unwinding when memory runs out.
#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/host/shell/HostOldShell.h"
#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "tests/loader/LoaderTestSupport.h"

namespace {

// Feeds argument vectors to ShellArgsParse and compares the resulting package, a circular list
// with the last argument first, as one line of text. The fixture's Parse publishes the vector on a
// new image, starts shell access, parses and renders the list; a successful package stays in last
// for the lookups until Done or TearDown frees it. The list below is Parse's default: it pairs a
// flag with the kind of value it takes and ends at the null name.
constexpr SHELL_ARG_SPEC kLoaderList[] = {
    {u"-f", ArgValue}, {u"-d", ArgValue}, {u"-c", ArgValue}, {u"-a", ArgValue}, {nullptr, ArgKindMax}};

constexpr SHELL_ARG_SPEC kEveryKind[] = {
    {u"-q", ArgFlag},        {u"-v", ArgValue},       {u"-sz", ArgStart},    {u"-p", ArgDoubleValue},
    {u"-all", ArgMaxValue},  {u"-t", ArgTimeValue},   {nullptr, ArgKindMax}};

// Holds one package at a time: Parse overwrites last without freeing it, so a successful Parse
// needs a Done before the next one.
class ShellArgsTest : public LoaderTest {
 protected:
  // Parses argv on a fresh image under the current shell and describes the package in list
  // order (last argument first): "name=value" for flags ("name" alone without a value),
  // "#position=value" for positional items; or "error:<status>[ problem=<arg>]".
  std::string Parse(std::initializer_list<const char16_t *> argv, const SHELL_ARG_SPEC *list = kLoaderList,
                    bool numbers = false, bool pageBreak = false) {
    EFI_HANDLE image = Image();
    host::ShellParameters parameters(image, argv);
    EXPECT_EQ(ShellAccessStartup(image), EFI_SUCCESS);
    // Starts as a non-null junk value, so the null checks below prove that the parser itself
    // writes the output on an error or an empty vector.
    LIST_LINK *package = reinterpret_cast<LIST_LINK *>(1);
    CHAR16 *problem = nullptr;
    const EFI_STATUS status = ShellArgsParse(list, &package, &problem, pageBreak, numbers);
    std::string out;
    if (EFI_ERROR(status)) {
      out = "error:" + std::to_string(status & ~EFI_ERROR_BIT);
      if (problem != nullptr) out += " problem=" + host::Utf8FromUtf16(problem);
      EXPECT_EQ(package, nullptr);
    } else if (package == nullptr) {
      out = "empty";
    } else {
      // The list is circular and package is only its head, not an item, so the walk ends on coming
      // back to it.
      for (LIST_LINK *link = package->ForwardLink; link != package; link = link->ForwardLink) {
        // The cast holds only while the link is the first member of SHELL_ARG_ITEM.
        const auto *item = reinterpret_cast<const SHELL_ARG_ITEM *>(link);
        if (!out.empty()) out += " ";
        if (item->Name != nullptr) {
          out += host::Utf8FromUtf16(item->Name);
          EXPECT_EQ(item->Position, SHELL_ARG_NO_POSITION);
        } else {
          out += "#" + std::to_string(item->Position);
        }
        if (item->Value != nullptr) out += "=" + host::Utf8FromUtf16(item->Value);
      }
      // Returns with shell access still started; the caller's Done frees the package and tears the
      // access down.
      last = package;
      return out;
    }
    PoolFree(problem);
    ShellAccessTeardown();
    return out;
  }
  void TearDown() override {
    ShellArgsFree(last);
    last = nullptr;
    LoaderTest::TearDown();
  }
  // Releases the package of the last Parse (the lookups below read it first).
  void Done() {
    ShellArgsFree(last);
    // Cleared so that TearDown does not free the same package again.
    last = nullptr;
    ShellAccessTeardown();
  }

  host::Shell shell;
  LIST_LINK *last = nullptr;
};

TEST_F(ShellArgsTest, PackagesOfTheLoaderCheckList) {
  struct Case {
    std::initializer_list<const char16_t *> argv;
    std::string package;
  };
  // Positions number the positional items alone, from 0 for the program name. In the row "-d -f i
  // k", -d meets a flag where its value should be and stays without one, -f takes i, and k becomes
  // position 1. Error 10 is EFI_VOLUME_CORRUPTED without its error bit.
  const Case cases[] = {
      {{u"prog", u"img"}, "#1=img #0=prog"},
      {{u"prog", u"img", u"-d"}, "-d #1=img #0=prog"},                      // a trailing flag without value
      {{u"prog", u"img", u"-d", u"a", u"-d", u"b"}, "-d=b -d=a #1=img #0=prog"},
      {{u"prog", u"-D", u"x", u"img"}, "#1=img -D=x #0=prog"},              // without regard to case
      {{u"prog", u"^-x"}, "#1=-x #0=prog"},                                 // a caret makes it positional
      {{u"prog", u"^x"}, "#1=^x #0=prog"},                                  // only before - + /
      {{u"prog", u"-d", u"-f", u"i", u"k"}, "#1=k -f=i -d #0=prog"},        // a flag right after a flag
      {{u"prog", u"img", u"-c", u"\"a b\""}, "-c=\"a b\" #1=img #0=prog"},
      {{u"prog", nullptr, u"img"}, "#1=img #0=prog"},                       // null entries skipped
      {{u"prog", u"img", u"-b"}, "-b #1=img #0=prog"},                      // always known
      {{u"prog", u"-?"}, "-? #0=prog"},
      {{}, "empty"},
      {{u"prog", u"-x"}, "error:10 problem=-x"},
      {{u"prog", u"-c", u"-5"}, "error:10 problem=-5"},                     // numbers are flags here
      {{u"prog", u"/x"}, "error:10 problem=/x"},
      {{u"prog", u"-d", u"+"}, "error:10 problem=+"},
      {{u"prog", u"-B"}, "error:10 problem=-B"},                            // "-b" only as written
  };
  for (const Case &c : cases) {
    std::string argv;
    for (const char16_t *a : c.argv) argv += (a ? host::Utf8FromUtf16(a) : "(null)") + " ";
    EXPECT_EQ(Parse(c.argv), c.package) << argv;
    Done();
  }
  // Covers all rows at once, the failed parses included.
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(ShellArgsTest, EveryKindTakesItsValues) {
  struct Case {
    std::initializer_list<const char16_t *> argv;
    bool numbers;
    std::string package;
  };
  // Several values are joined by spaces, so -p 1 2 3 gives "1 2" and leaves 3 as position 1, while
  // -all runs on to the next flag. A prefix flag such as -sz512 keeps its whole text as the name
  // and has no separate value. With numbers set, -5 is a value and not an unknown flag.
  const Case cases[] = {
      {{u"p", u"-q", u"x"}, false, "#1=x -q #0=p"},
      {{u"p", u"-v", u"1", u"2"}, false, "#1=2 -v=1 #0=p"},
      {{u"p", u"-p", u"1", u"2", u"3"}, false, "#1=3 -p=1 2 #0=p"},
      {{u"p", u"-p", u"1"}, false, "-p=1 #0=p"},
      {{u"p", u"-all", u"1", u"2", u"3"}, false, "-all=1 2 3 #0=p"},
      {{u"p", u"-all", u"1", u"-q", u"2"}, false, "#1=2 -q -all=1 #0=p"},
      {{u"p", u"-sz512"}, false, "-sz512 #0=p"},
      {{u"p", u"-SZ7"}, false, "-SZ7 #0=p"},
      {{u"p", u"-v", u"-5"}, true, "-v=-5 #0=p"},
      {{u"p", u"-v", u"+0x1F"}, true, "-v=+0x1F #0=p"},
      {{u"p", u"-7"}, true, "#1=-7 #0=p"},
      {{u"p", u"-v", u"-1:30"}, true, "error:10 problem=-1:30"},  // ':' only in a time value
      {{u"p", u"-t", u"-1:30"}, true, "-t=-1:30 #0=p"},
      {{u"p", u"-v", u"-0x"}, true, "error:10 problem=-0x"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Parse(c.argv, kEveryKind, c.numbers), c.package) << host::Utf8FromUtf16(*(c.argv.begin() + 1));
    Done();
  }
}

TEST_F(ShellArgsTest, LookupsFindTheLastOccurrence) {
  ASSERT_EQ(Parse({u"p", u"-v", u"one", u"pos", u"-V", u"two", u"-sz512", u"-q", u"tail"}, kEveryKind),
            "#2=tail -q -sz512 -V=two #1=pos -v=one #0=p");
  // Later arguments stand nearer the head, so a search from there meets -V=two before -v=one; case
  // is ignored.
  EXPECT_EQ(host::Utf8FromUtf16(ShellArgsValue(last, u"-v")), "two");
  EXPECT_TRUE(ShellArgsFlag(last, u"-q"));
  EXPECT_EQ(ShellArgsValue(last, u"-q"), nullptr);
  EXPECT_FALSE(ShellArgsFlag(last, u"-p"));
  EXPECT_EQ(host::Utf8FromUtf16(ShellArgsValue(last, u"-sz")), "512");  // the rest after the prefix
  EXPECT_EQ(host::Utf8FromUtf16(ShellArgsPositional(last, 1)), "pos");
  EXPECT_EQ(host::Utf8FromUtf16(ShellArgsPositional(last, 2)), "tail");
  EXPECT_EQ(ShellArgsPositional(last, 3), nullptr);
  // Counts positions 0 to 2, program name included; the flags are left out.
  EXPECT_EQ(ShellArgsCount(last), 3u);
  Done();

  // An empty vector parses to a null package, so the lookups must take null and answer as for an
  // empty list.
  EXPECT_FALSE(ShellArgsFlag(nullptr, u"-q"));
  EXPECT_EQ(ShellArgsValue(nullptr, u"-q"), nullptr);
  EXPECT_EQ(ShellArgsPositional(nullptr, 0), nullptr);
  EXPECT_EQ(ShellArgsCount(nullptr), 0u);
}

TEST_F(ShellArgsTest, PageBreakOnlyWhenAskedAndGiven) {
  Parse({u"p", u"img", u"-b"}, kLoaderList, false, false);
  Done();
  EXPECT_FALSE(shell.PageBreak());
  Parse({u"p", u"img"}, kLoaderList, false, true);
  Done();
  EXPECT_FALSE(shell.PageBreak());
  // The enabling parse comes last because all three share one shell: a page break set earlier
  // would spoil the two negative checks.
  Parse({u"p", u"img", u"-b"}, kLoaderList, false, true);
  Done();
  EXPECT_TRUE(shell.PageBreak());
}

// The older shell's interface carries the argument vector when there is no current shell.
TEST_F(ShellArgsTest, OlderShellArgumentsAreParsedToo) {
  EFI_HANDLE image = Image();
  host::OldShell old(image, {u"prog", u"img", u"-f", u"initrd"});
  // The current shell of the fixture has no parameters on this image, so the older one serves.
  ASSERT_EQ(ShellAccessStartup(image), EFI_SUCCESS);
  EXPECT_EQ(ShellAccessShell(), nullptr);
  LIST_LINK *package = nullptr;
  ASSERT_EQ(ShellArgsParse(kLoaderList, &package, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(host::Utf8FromUtf16(ShellArgsValue(package, u"-f")), "initrd");
  EXPECT_EQ(ShellArgsCount(package), 2u);
  ShellArgsFree(package);
  ShellAccessTeardown();
}

TEST_F(ShellArgsTest, WithoutShellThereIsNothingToParse) {
  EFI_HANDLE image = Image();
  EXPECT_EQ(ShellAccessStartup(image), EFI_NOT_FOUND);
  LIST_LINK *package = reinterpret_cast<LIST_LINK *>(1);
  EXPECT_EQ(ShellArgsParse(kLoaderList, &package, nullptr, TRUE, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(package, nullptr);
}

TEST_F(ShellArgsTest, EachFailedAllocationReleasesThePackage) {
  EFI_HANDLE image = Image();
  // The unknown -x comes last, so even a pass in which no allocation fails ends in an error with
  // the earlier arguments to release.
  host::ShellParameters parameters(image, {u"p", u"-d", u"a", u"img", u"-c", u"x", u"-x"});
  ASSERT_EQ(ShellAccessStartup(image), EFI_SUCCESS);
  bool reached = false;
  // Fails the first allocation, then the second, and so on, until a parse gets through and reports
  // -x. The 64 only bounds the loop.
  for (uint64_t nth = 1; nth <= 64 && !reached; ++nth) {
    const size_t before = fw.OutstandingAllocations().size();
    fw.Allocations().FailNth(nth);
    LIST_LINK *package = nullptr;
    CHAR16 *problem = nullptr;
    const EFI_STATUS status = ShellArgsParse(kLoaderList, &package, &problem, FALSE, FALSE);
    fw.Allocations().ClearFailures();
    EXPECT_EQ(package, nullptr);
    // EFI_VOLUME_CORRUPTED without a problem text enters neither branch and the loop goes on: the
    // parse rejected an argument but could not hand its text out.
    if (status == EFI_VOLUME_CORRUPTED && problem != nullptr) {
      reached = true;
      EXPECT_EQ(host::Utf8FromUtf16(problem), "-x");
    } else if (status != EFI_VOLUME_CORRUPTED) {
      EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << "failing allocation " << nth;
    }
    // Released before the count, or the problem text itself would show up as a leak.
    PoolFree(problem);
    EXPECT_EQ(fw.OutstandingAllocations().size(), before) << "failing allocation " << nth;
  }
  // Without this, a loop that used up its 64 turns would pass although later allocations were
  // never made to fail.
  EXPECT_TRUE(reached);
  ShellAccessTeardown();
}

}  // namespace
