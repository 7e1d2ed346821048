/*
 * Keeps the character grid behind the text console. Put is the way in for output: it stores a
 * cell, moves the cursor and calls LineFeed, which scrolls at the bottom. Drawing relies on the
 * cursor staying inside the grid, which Clear, SetCursor and the wrap in Put maintain.
 */
#include "platform/host/ScreenModel.h"

#include <algorithm>

#include "platform/host/TextConvert.h"

namespace host {

bool ScreenModel::SetMode(int mode) {
  if (mode < 0 || mode >= kModeCount) return false;
  mode_ = mode;
  // Must follow the change of mode_, since Clear sizes the grid from it.
  Clear();
  return true;
}

void ScreenModel::Clear() {
  cells_.assign(size_t(Columns()) * Rows(), Cell{u' ', attribute_});
  column_ = 0;
  row_ = 0;
}

void ScreenModel::LineFeed() {
  // The column is kept, so a line feed alone does not return to the left edge.
  if (row_ + 1 < Rows()) {
    ++row_;
    return;
  }
  // Scroll: every row moves up one, the new last row is blank in the current attribute.
  std::move(cells_.begin() + Columns(), cells_.end(), cells_.begin());
  std::fill(cells_.end() - Columns(), cells_.end(), Cell{u' ', attribute_});
}

void ScreenModel::Put(char16_t character) {
  switch (character) {
    case u'\r':
      column_ = 0;
      return;
    case u'\n':
      LineFeed();
      return;
    case u'\b':
      if (column_ > 0) --column_;
      return;
    case 0xFFF0:  // narrow and wide glyph selectors take no cell
    case 0xFFF1:
      return;
    default:
      break;
  }
  cells_[size_t(row_) * Columns() + column_] = Cell{character, attribute_};
  // Wraps at once: in mode 0 a character at column 79 leaves the cursor at column 0 of the next
  // row.
  if (++column_ == Columns()) {
    column_ = 0;
    LineFeed();
  }
}

bool ScreenModel::SetCursor(int column, int row) {
  if (column < 0 || row < 0 || column >= Columns() || row >= Rows()) return false;
  column_ = column;
  row_ = row;
  return true;
}

std::vector<std::string> ScreenModel::RowTexts() const {
  std::vector<std::string> out;
  for (int r = 0; r < Rows(); ++r) {
    std::u16string line;
    for (int c = 0; c < Columns(); ++c) line.push_back(At(c, r).character);
    line.erase(line.find_last_not_of(u' ') == std::u16string::npos ? 0 : line.find_last_not_of(u' ') + 1);
    out.push_back(Utf8FromUtf16(line));
  }
  return out;
}

std::string ScreenModel::Render() const {
  std::vector<std::string> rows = RowTexts();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (const std::string &row : rows) out += row + "\n";
  return out;
}

}  // namespace host
