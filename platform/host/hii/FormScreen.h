// The host browser's drawing, through a text output protocol: a title bar with the form set's
// title and a second line under it, a body of statement rows (prompt, value) beside a column
// with the highlighted statement's help, a line of key hints, and message boxes.
//
//   row 0          title (centred)                                       title colours
//   row 1          subtitle (centred)
//   row 2          ──────────────────────────────────────────────────
//   rows 3..n-4    prompt               value                │ help
//   row n-3        ──────────────────────────────────────────────────
//   row n-2        key hints
//
// Long prompts and help wrap at spaces, long values anywhere; a body taller than its rows
// scrolls so the highlighted row is shown. Nothing is written in the screen's last cell (that
// would scroll the whole screen).
#pragma once

#include <uefi/Uefi.h>

#include <string>
#include <vector>

namespace host {

class FormScreen {
 public:
  static constexpr UINTN kTitleAttribute = EFI_WHITE | EFI_BACKGROUND_BLUE;
  static constexpr UINTN kBodyAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;
  static constexpr UINTN kHighlightAttribute = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;
  static constexpr UINTN kEditAttribute = EFI_WHITE | EFI_BACKGROUND_BLUE;
  static constexpr UINTN kMessageAttribute = EFI_WHITE | EFI_BACKGROUND_RED;

  struct Item {
    std::u16string prompt;
    std::u16string value;
    bool highlighted = false;
    bool editing = false;
  };

  // Draws inside columns [left, left + columns) and rows [top, top + rows) of Out, whose
  // current mode is ScreenColumns x ScreenRows.
  FormScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, int left, int top, int columns, int rows);

  void Draw(const std::u16string &title, const std::u16string &subtitle, const std::vector<Item> &items,
            const std::u16string &help, const std::u16string &hints);
  // A framed box of Lines in the middle of the place (waiting for a key is the caller's).
  void Message(const std::vector<std::u16string> &lines);
  // Blanks the place in the body colours and puts the console back as it was found.
  void Close();

  int ValueColumns() const { return helpColumn_ - 3 - valueColumn_; }

 private:
  void Put(int column, int row, std::u16string text, UINTN attribute);
  void Fill(int row, UINTN attribute);
  void Rule(int row);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out_;
  int left_, top_, columns_, rows_;
  int screenColumns_ = 80;
  int screenRows_ = 25;
  int promptColumns_;
  int valueColumn_;
  int helpColumn_;
  size_t firstItem_ = 0;  // the body's scroll position
  INT32 savedAttribute_;
  BOOLEAN savedCursor_;
};

// Text cut into lines of at most Width characters: at spaces where it can (AtSpaces), else
// anywhere; CR and LF break lines, and trailing ones are dropped. Never no lines for an
// empty text: one empty line.
std::vector<std::u16string> WrapText(const std::u16string &text, size_t width, bool atSpaces);

}  // namespace host
