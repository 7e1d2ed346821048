// ConsolePrint inside the host firmware: the text reaches the console output, is cut at 320
// characters, and the pool buffer is given back on every path (the fixture fails a test
// that leaks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/Globals.h"
#include "lib/print/Print.h"
#include "tests/support/FirmwareTest.h"

namespace {

class ConsolePrintTest : public FirmwareTest {};

TEST_F(ConsolePrintTest, WritesTheFormattedText) {
  const std::u16string expected = u"Linux boot loader error - Not Found.\r\n";
  EXPECT_EQ(ConsolePrint(u"Linux boot loader error - %r.\n", EFI_NOT_FOUND), expected.size());
  EXPECT_EQ(fw.ConOut().Transcript(), expected);
}

TEST_F(ConsolePrintTest, CutsAt320Characters) {
  struct Case {
    size_t Length;
    size_t Printed;
  };
  for (const Case c : {Case{319, 319}, Case{320, 320}, Case{321, 320}, Case{1000, 320}}) {
    SCOPED_TRACE(c.Length);
    fw.ConOut().ClearTranscript();
    const std::u16string text(c.Length, u'x');
    EXPECT_EQ(ConsolePrint(u"%s", text.c_str()), c.Printed);
    EXPECT_EQ(fw.ConOut().Transcript(), text.substr(0, c.Printed));
  }
}

// A console output of our own, to see the calls and choose what they return.
struct FakeConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  EFI_STATUS Result = EFI_SUCCESS;
  std::vector<std::u16string> Calls;

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    FakeConsole *self = reinterpret_cast<FakeConsole *>(This);
    self->Calls.emplace_back(String);
    return self->Result;
  }
};
static_assert(offsetof(FakeConsole, Protocol) == 0);

// Puts the fake in the system table for one test and takes it out again.
class ConsolePrintFakeTest : public FirmwareTest {
 protected:
  void SetUp() override {
    fake.Protocol.OutputString = FakeConsole::OutputString;
    saved = systemTable->ConOut;
    systemTable->ConOut = &fake.Protocol;
  }
  void TearDown() override {
    systemTable->ConOut = saved;
    FirmwareTest::TearDown();
  }
  FakeConsole fake;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *saved = nullptr;
};

TEST_F(ConsolePrintFakeTest, ResultFollowsTheOutputStatus) {
  struct Case {
    const char *Name;
    EFI_STATUS Status;
    UINTN Expected;
  };
  const Case cases[] = {
      {"Success", EFI_SUCCESS, 2},
      {"WarningIsNotAFailure", EFI_WARN_UNKNOWN_GLYPH, 2},
      {"DeviceErrorGivesZero", EFI_DEVICE_ERROR, 0},
      {"UnsupportedGivesZero", EFI_UNSUPPORTED, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    fake.Calls.clear();
    fake.Result = c.Status;
    EXPECT_EQ(ConsolePrint(u"%d", 42), c.Expected);
    ASSERT_EQ(fake.Calls.size(), 1u);
    EXPECT_EQ(fake.Calls[0], u"42");
  }
}

TEST_F(ConsolePrintFakeTest, EmptyTextIsNotWritten) {
  EXPECT_EQ(ConsolePrint(u""), 0u);
  EXPECT_EQ(ConsolePrint(u"%a", ""), 0u);
  EXPECT_TRUE(fake.Calls.empty());
}

TEST_F(ConsolePrintFakeTest, NoConsoleOutputGivesZero) {
  systemTable->ConOut = nullptr;
  EXPECT_EQ(ConsolePrint(u"lost %d", 1), 0u);
}

TEST_F(ConsolePrintFakeTest, NoPoolGivesZero) {
  fw.Allocations().FailNth(1);
  EXPECT_EQ(ConsolePrint(u"lost %d", 1), 0u);
  EXPECT_TRUE(fake.Calls.empty());
  EXPECT_EQ(fw.Allocations().InjectedFailures(), 1u);
}

}  // namespace
