// A text screen: a grid of cells (character and attribute), a cursor, the current attribute
// and the mode. OutputString's control characters, line wrap and scrolling live here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class ScreenModel {
 public:
  struct Mode {
    int columns;
    int rows;
  };
  struct Cell {
    char16_t character;
    uint8_t attribute;
  };
  // Mode 0 is 80x25 by convention, mode 1 80x50; mode 2 is this firmware's own.
  static constexpr Mode kModes[] = {{80, 25}, {80, 50}, {100, 31}};
  static constexpr int kModeCount = 3;
  static constexpr uint8_t kDefaultAttribute = 0x07;  // light grey on black

  ScreenModel() { SetMode(0); }

  // False for a mode that does not exist. Clears the screen.
  bool SetMode(int mode);
  void Clear();
  // Writes one character at the cursor with the current attribute, interpreting CR, LF and
  // backspace; wraps at the last column and scrolls at the last row.
  void Put(char16_t character);
  bool SetCursor(int column, int row);
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }

  int ModeNumber() const { return mode_; }
  int Columns() const { return kModes[mode_].columns; }
  int Rows() const { return kModes[mode_].rows; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  uint8_t Attribute() const { return attribute_; }
  bool CursorVisible() const { return cursorVisible_; }
  const Cell &At(int column, int row) const { return cells_[size_t(row) * Columns() + column]; }

  // Each row as UTF-8 with trailing blanks removed.
  std::vector<std::string> RowTexts() const;
  // The rows joined by newlines, trailing empty rows dropped: for test failure messages.
  std::string Render() const;

 private:
  void LineFeed();

  int mode_ = 0;
  int column_ = 0;
  int row_ = 0;
  uint8_t attribute_ = kDefaultAttribute;
  bool cursorVisible_ = true;
  std::vector<Cell> cells_;
};

}  // namespace host
