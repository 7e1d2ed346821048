// The console pop-up box, asserted on the host console's screen model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/hii/ConsolePopUp.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr UINTN kPopUpAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;

class ConsolePopUpTest : public FirmwareTest {
 protected:
  const host::ScreenModel &Screen() { return fw.ConOut().Screen(); }
  std::string Row(int row) { return Screen().RowTexts().at(size_t(row)); }
  // The screen as text, for the failure messages.
  std::string Shown() { return "\nscreen:\n" + fw.ConOut().Render(); }
  // Columns [from, to] of a row as UTF-16.
  std::u16string Cells(int row, int from, int to) {
    std::u16string out;
    for (int c = from; c <= to; ++c) out.push_back(Screen().At(c, row).character);
    return out;
  }
  static std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }
};

TEST_F(ConsolePopUpTest, OneLineBoxOn80x25) {
  ASSERT_EQ(Screen().Columns(), 80);
  ASSERT_EQ(Screen().Rows(), 25);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = systemTable->ConOut;
  out->SetCursorPosition(out, 3, 4);

  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, u"Invalid IP address!", nullptr), EFI_SUCCESS);

  // Box columns 29 to 49 (21 wide), rows 10 to 12; text from column 30.
  EXPECT_EQ(Cells(10, 29, 49), u"\u250c" + Repeat(u'\u2500', 19) + u"\u2510") << Shown();
  EXPECT_EQ(Cells(11, 29, 49), u"\u2502Invalid IP address!\u2502") << Shown();
  EXPECT_EQ(Cells(12, 29, 49), u"\u2514" + Repeat(u'\u2500', 19) + u"\u2518") << Shown();
  EXPECT_EQ(Row(9), "") << Shown();
  EXPECT_EQ(Row(13), "") << Shown();
  EXPECT_EQ(Screen().At(28, 11).character, u' ') << Shown();
  EXPECT_EQ(Screen().At(50, 11).character, u' ') << Shown();
  for (int c = 29; c <= 49; ++c) EXPECT_EQ(Screen().At(c, 11).attribute, kPopUpAttribute) << "column " << c;

  // The console is as it was: cursor, attribute and visibility.
  EXPECT_EQ(out->Mode->CursorColumn, 3);
  EXPECT_EQ(out->Mode->CursorRow, 4);
  EXPECT_EQ(out->Mode->Attribute, INT32(host::ScreenModel::kDefaultAttribute));
  EXPECT_TRUE(out->Mode->CursorVisible);
}

// Records, for each string the pop-up writes, whether the cursor was visible meanwhile.
struct VisibilityWhileDrawing {
  EFI_TEXT_STRING original = nullptr;
  std::vector<bool> visible;
};
VisibilityWhileDrawing *gVisibility = nullptr;
EFI_STATUS EFIAPI RecordingOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  gVisibility->visible.push_back(This->Mode->CursorVisible != FALSE);
  return gVisibility->original(This, String);
}

TEST_F(ConsolePopUpTest, TheCursorIsHiddenWhileTheBoxIsDrawn) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = systemTable->ConOut;
  ASSERT_TRUE(out->Mode->CursorVisible);
  VisibilityWhileDrawing record;
  record.original = out->OutputString;
  gVisibility = &record;
  out->OutputString = RecordingOutputString;
  EFI_STATUS status = ConsolePopUp(kPopUpAttribute, nullptr, u"Invalid IP address!", u"second line", nullptr);
  out->OutputString = record.original;
  gVisibility = nullptr;
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_FALSE(record.visible.empty());
  for (size_t i = 0; i < record.visible.size(); ++i) EXPECT_FALSE(record.visible[i]) << "string " << i;
  EXPECT_TRUE(out->Mode->CursorVisible);  // and shown again afterwards
}

TEST_F(ConsolePopUpTest, LinesAreCentredInTheWidestLine) {
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, u"Invalid Subnet Mask!", u"", u"ok", nullptr), EFI_SUCCESS);
  // Three lines 20 wide: rows 9 to 13, columns 29 to 50.
  EXPECT_EQ(Cells(9, 29, 50), u"\u250c" + Repeat(u'\u2500', 20) + u"\u2510") << Shown();
  EXPECT_EQ(Cells(10, 29, 50), u"\u2502Invalid Subnet Mask!\u2502") << Shown();
  EXPECT_EQ(Cells(11, 29, 50), u"\u2502" + Repeat(u' ', 20) + u"\u2502") << Shown();
  EXPECT_EQ(Cells(12, 29, 50), u"\u2502" + Repeat(u' ', 9) + u"ok" + Repeat(u' ', 9) + u"\u2502") << Shown();
  EXPECT_EQ(Cells(13, 29, 29), u"\u2514") << Shown();
}

TEST_F(ConsolePopUpTest, LongLineIsCutWithDots) {
  std::u16string line;
  for (int i = 0; i < 100; ++i) line.push_back(char16_t(u'a' + i % 26));
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, line.c_str(), nullptr), EFI_SUCCESS);
  // The box is the whole width: 78 columns inside the frame, the first 75 characters shown.
  EXPECT_EQ(Cells(11, 0, 79), u"\u2502" + line.substr(0, 75) + u"...\u2502") << Shown();
  EXPECT_EQ(Cells(10, 0, 0), u"\u250c") << Shown();
  EXPECT_EQ(Cells(10, 79, 79), u"\u2510") << Shown();
}

TEST_F(ConsolePopUpTest, OnlyRowsMinusThreeLinesAreShown) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back(u"line " + std::u16string(1, char16_t(u'A' + i)));
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, lines[0].c_str(), lines[1].c_str(), lines[2].c_str(),
                         lines[3].c_str(), lines[4].c_str(), lines[5].c_str(), lines[6].c_str(), lines[7].c_str(),
                         lines[8].c_str(), lines[9].c_str(), lines[10].c_str(), lines[11].c_str(), lines[12].c_str(),
                         lines[13].c_str(), lines[14].c_str(), lines[15].c_str(), lines[16].c_str(),
                         lines[17].c_str(), lines[18].c_str(), lines[19].c_str(), lines[20].c_str(),
                         lines[21].c_str(), lines[22].c_str(), lines[23].c_str(), lines[24].c_str(),
                         lines[25].c_str(), lines[26].c_str(), lines[27].c_str(), lines[28].c_str(),
                         lines[29].c_str(), nullptr),
            EFI_SUCCESS);
  // 22 lines from row 1 to row 22, framed by rows 0 and 23; row 24 stays free.
  EXPECT_EQ(Cells(0, 36, 36), u"\u250c") << Shown();
  EXPECT_EQ(Cells(1, 36, 43), u"\u2502line A\u2502") << Shown();
  EXPECT_EQ(Cells(22, 36, 43), u"\u2502line V\u2502") << Shown();
  EXPECT_EQ(Cells(23, 36, 36), u"\u2514") << Shown();
  EXPECT_EQ(Row(24), "") << Shown();
}

TEST_F(ConsolePopUpTest, WideGlyphsCountTwoColumns) {
  // Four wide glyphs (8 columns) and a narrow tail of 2: 10 columns in all.
  const std::u16string wide = u"\uFFF1\u4e00\u4e01\u4e02\u4e03\uFFF0ab";
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, wide.c_str(), u"x", nullptr), EFI_SUCCESS);
  // Box 10 wide: columns 34 to 45; the screen model gives each glyph one cell, so the wide
  // line's characters start at column 35 and the narrow line is centred at 35 + 4.
  EXPECT_EQ(Cells(11, 34, 34), u"\u2502") << Shown();
  EXPECT_EQ(Cells(11, 35, 40), u"\u4e00\u4e01\u4e02\u4e03ab") << Shown();
  EXPECT_EQ(Cells(12, 39, 39), u"x") << Shown();
  EXPECT_EQ(Cells(10, 45, 45), u"\u2510") << Shown();
}

TEST_F(ConsolePopUpTest, WideLineIsCutByColumns) {
  // 50 wide glyphs are 100 columns; 39 fit in the 78 columns, of which 36 are kept and the
  // dots, still under the wide marker, take the last 6 columns.
  std::u16string line = u"\uFFF1";
  for (int i = 0; i < 50; ++i) line.push_back(char16_t(0x4e00 + i));
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, line.c_str(), nullptr), EFI_SUCCESS);
  std::u16string expected = line.substr(1, 36) + u"...";
  EXPECT_EQ(Cells(11, 1, int(expected.size())), expected) << Shown();
  EXPECT_NE(fw.ConOut().Transcript().find(line.substr(0, 37) + u"..."), std::u16string::npos);
}

TEST_F(ConsolePopUpTest, GlyphMarkersAtTheCutNeverPushTheDotsPastTheFrame) {
  // 78 narrow characters fill the box; the markers after them take no column, so a plain
  // "all but the last three" cut would keep 78 characters and add dots beyond the frame.
  std::u16string line = Repeat(u'n', 78) + u"\uFFF1\uFFF0\uFFF1\u4e00";
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, line.c_str(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Cells(11, 0, 79), u"\u2502" + Repeat(u'n', 75) + u"...\u2502") << Shown();
}

TEST_F(ConsolePopUpTest, WaitsForTheKeyAndReturnsIt) {
  fw.ConIn().ScheduleKeys(fw.Now() + 10'000'000, {EFI_INPUT_KEY{SCAN_NULL, u'\r'}});
  EFI_INPUT_KEY key{};
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, &key, u"Invalid Gateway!", nullptr), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'\r');
  EXPECT_EQ(key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Cells(11, 31, 48), u"\u2502Invalid Gateway!\u2502") << Shown();
}

TEST_F(ConsolePopUpTest, NoKeyMeansNoWait) {
  fw.ConIn().PushKey(SCAN_ESC, 0);
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, u"Invalid Dns Server!", nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.ConIn().QueuedKeys(), 1u);
}

TEST_F(ConsolePopUpTest, HiddenCursorStaysHidden) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = systemTable->ConOut;
  out->EnableCursor(out, FALSE);
  out->SetAttribute(out, EFI_YELLOW);
  ASSERT_EQ(ConsolePopUp(kPopUpAttribute, nullptr, u"x", nullptr), EFI_SUCCESS);
  EXPECT_FALSE(out->Mode->CursorVisible);
  EXPECT_EQ(out->Mode->Attribute, INT32(EFI_YELLOW));
}

// A console of any size, recording where each text was written.
struct TinyConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  UINTN Columns = 0, Rows = 0;
  UINTN Column = 0, Row = 0;
  std::vector<std::pair<std::pair<UINTN, UINTN>, std::u16string>> Writes;

  static TinyConsole &From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<TinyConsole *>(This); }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN, UINTN *Columns, UINTN *Rows) {
    *Columns = From(This).Columns;
    *Rows = From(This).Rows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
    From(This).Column = Column;
    From(This).Row = Row;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
    TinyConsole &self = From(This);
    self.Writes.push_back({{self.Column, self.Row}, String});
    return EFI_SUCCESS;
  }
  TinyConsole(UINTN columns, UINTN rows) : Columns(columns), Rows(rows) {
    Protocol.QueryMode = QueryMode;
    Protocol.SetAttribute = SetAttribute;
    Protocol.EnableCursor = EnableCursor;
    Protocol.SetCursorPosition = SetCursorPosition;
    Protocol.OutputString = OutputString;
    Protocol.Mode = &Mode;
  }
};
static_assert(offsetof(TinyConsole, Protocol) == 0);

TEST_F(ConsolePopUpTest, TinyConsolesKeepTheBoxInside) {
  struct Case {
    UINTN Columns, Rows;
    std::vector<std::u16string> Texts;  // what is written, in order
  };
  const Case cases[] = {
      {80, 2, {}},                                               // no room for a frame
      {1, 25, {}},
      {5, 25, {u"\u250c\u2500\u2500\u2500\u2510", u"\u2502   \u2502", u"...",
               u"\u2514\u2500\u2500\u2500\u2518"}},               // three columns: only the dots
      {4, 25, {u"\u250c\u2500\u2500\u2510", u"\u2502  \u2502", u"..", u"\u2514\u2500\u2500\u2518"}},
      {10, 3, {u"\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510",
               u"\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518"}},  // no row for text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + "x" + std::to_string(c.Rows));
    TinyConsole console(c.Columns, c.Rows);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *saved = systemTable->ConOut;
    systemTable->ConOut = &console.Protocol;
    fw.ConIn().PushKey(SCAN_NULL, u'y');
    EFI_INPUT_KEY key{};
    const EFI_STATUS status = ConsolePopUp(kPopUpAttribute, &key, u"abcdefgh", nullptr);
    systemTable->ConOut = saved;
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'y');  // the key wait happens whatever was drawn
    std::vector<std::u16string> texts;
    for (const auto &write : console.Writes) {
      texts.push_back(write.second);
      EXPECT_LT(write.first.first + write.second.size(), c.Columns + 1);
    }
    EXPECT_EQ(texts, c.Texts);
  }
}

}  // namespace
