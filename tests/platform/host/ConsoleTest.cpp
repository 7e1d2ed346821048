/*
 * Drives the firmware's text output and input protocols through the system table pointers, as an
 * application would, and compares what they report with what the host side recorded. Output is
 * checked in three places: the returned status, the protocol's Mode fields, and the screen model
 * or transcript behind fw.ConOut(). Input is scripted through fw.ConIn(), either at once or at a
 * simulated time, and read back with ReadKeyStroke or the WaitForKey event.
 */
#include <string>

#include "tests/support/FirmwareTest.h"

namespace {

class ConsoleTest : public FirmwareTest {
 protected:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = systemTable->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = systemTable->ConIn;
  const host::ScreenModel &screen = fw.ConOut().Screen();
  std::string Row(int r) { return screen.RowTexts()[size_t(r)]; }
};

TEST_F(ConsoleTest, OutputHandlesReturnNewlineAndBackspace) {
  ASSERT_EQ(out->OutputString(out, u"Hello\r\nab\bX"), EFI_SUCCESS);
  EXPECT_EQ(Row(0), "Hello");
  // Backspace only moves the cursor: after "ab" it steps from column 2 to 1, X replaces the b
  // there, and the cursor ends at column 2. The transcript keeps the raw characters, backspace
  // included.
  EXPECT_EQ(Row(1), "aX");
  EXPECT_EQ(out->Mode->CursorColumn, 2);
  EXPECT_EQ(out->Mode->CursorRow, 1);
  EXPECT_EQ(fw.ConOut().TranscriptUtf8(), "Hello\r\nab\bX");
}

TEST_F(ConsoleTest, WrapsAtTheLastColumnAndScrollsAtTheLastRow) {
  // Eighty characters fill row 0 exactly, so the b is the 81st and must wrap to row 1.
  std::u16string line(80, u'a');
  line += u"b";
  out->OutputString(out, line.c_str());
  EXPECT_EQ(Row(1), "b") << fw.ConOut().Render();
  // Fill to the bottom, then one more line scrolls everything up.
  out->SetCursorPosition(out, 0, 24);
  out->OutputString(out, u"last\r\nnew");
  // The newline on row 24 scrolls by one: the row of a's is lost, "b" moves from row 1 to 0 and
  // "last" from 24 to 23, while the cursor stays on row 24.
  EXPECT_EQ(Row(0), "b");
  EXPECT_EQ(Row(23), "last");
  EXPECT_EQ(Row(24), "new");
  EXPECT_EQ(out->Mode->CursorRow, 24);
}

TEST_F(ConsoleTest, AttributesLandInTheCellsWritten) {
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  out->OutputString(out, u"Y");
  out->SetAttribute(out, EFI_LIGHTGRAY);
  out->OutputString(out, u"g");
  // The background sits above the four foreground bits: blue (1) shifted by four plus yellow
  // (0x0E) gives 0x1E.
  EXPECT_EQ(screen.At(0, 0).attribute, 0x1E);
  EXPECT_EQ(screen.At(1, 0).attribute, 0x07);
  EXPECT_EQ(out->Mode->Attribute, 0x07);
  // Bit 7 lies outside the three background bits, so 0x80 is refused.
  EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
}

TEST_F(ConsoleTest, ModesCursorAndClear) {
  EXPECT_EQ(out->Mode->MaxMode, 3);
  struct Case {
    UINTN mode;
    EFI_STATUS status;
    UINTN columns, rows;
  } cases[] = {{0, EFI_SUCCESS, 80, 25}, {1, EFI_SUCCESS, 80, 50}, {2, EFI_SUCCESS, 100, 31}, {3, EFI_UNSUPPORTED, 0, 0}};
  for (const Case &c : cases) {
    UINTN columns = 0, rows = 0;
    EXPECT_EQ(out->QueryMode(out, c.mode, &columns, &rows), c.status) << c.mode;
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(columns, c.columns) << c.mode;
    EXPECT_EQ(rows, c.rows) << c.mode;
  }
  out->OutputString(out, u"text");
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Mode, 2);
  EXPECT_EQ(Row(0), "") << "a mode change clears";
  // Positions count from zero, so in the 100 by 31 mode the last cell is (99, 30), and 100 or 31
  // is already outside.
  EXPECT_EQ(out->SetCursorPosition(out, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(out->SetCursorPosition(out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 31), EFI_UNSUPPORTED);
  ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorVisible, FALSE);
  out->ClearScreen(out);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);
  EXPECT_EQ(out->SetMode(out, 7), EFI_UNSUPPORTED);
}

TEST_F(ConsoleTest, StdErrHasItsOwnTranscript) {
  systemTable->StdErr->OutputString(systemTable->StdErr, u"oops");
  EXPECT_EQ(fw.StdErr().TranscriptUtf8(), "oops");
  EXPECT_EQ(fw.ConOut().TranscriptUtf8(), "");
}

TEST_F(ConsoleTest, ScriptedKeysAreReadInOrder) {
  EFI_INPUT_KEY key{};
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  fw.ConIn().PushString(u"ok");
  fw.ConIn().PushKey(SCAN_ESC, 0);
  struct Expected {
    UINT16 scan;
    CHAR16 ch;
  } expected[] = {{SCAN_NULL, u'o'}, {SCAN_NULL, u'k'}, {SCAN_ESC, 0}};
  for (const Expected &e : expected) {
    ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, e.scan);
    EXPECT_EQ(key.UnicodeChar, e.ch);
  }
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
}

TEST_F(ConsoleTest, WaitForKeyReturnsWhenAScheduledKeyArrives) {
  EXPECT_EQ(gBS->CheckEvent(in->WaitForKey), EFI_NOT_READY);
  // Times are in 100 ns units, so the key is due after 3 seconds. Nothing else here moves the
  // clock, so the wait itself has to carry it to that moment.
  fw.ConIn().ScheduleString(30000000, u"y");
  UINTN index = 9;
  ASSERT_EQ(gBS->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(fw.Now(), 30000000u);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'y');
  EXPECT_EQ(gBS->CheckEvent(in->WaitForKey), EFI_NOT_READY);
}

}  // namespace
