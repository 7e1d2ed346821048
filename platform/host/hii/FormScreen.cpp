/*
 * Draws a form page and message boxes inside a rectangle of the text console. Callers give
 * positions relative to that rectangle, and all text goes through one clipping routine that adds
 * the rectangle's origin. Construction works out the column layout and saves the cursor and
 * attribute; closing blanks the area and restores them. Each draw repaints the full page, and only
 * the scroll position carries over from one draw to the next.
 */
#include "platform/host/hii/FormScreen.h"

#include <algorithm>

namespace host {

namespace {

constexpr char16_t kHorizontal = u'\u2500';
constexpr char16_t kVertical = u'\u2502';

// Pads on the left only, as the row has been filled beforehand: 10 characters in 80 columns get 35
// spaces. Longer text is cut to the width.
std::u16string Centred(const std::u16string &text, int width) {
  if (int(text.size()) >= width) return text.substr(0, size_t(width));
  return std::u16string(size_t(width - int(text.size())) / 2, u' ') + text;
}

}  // namespace

// Breaks text at line ends and then at the width. The result always has at least one line, an
// empty one for empty text, so an item's height is never 0. Line breaks at the end of the text are
// dropped, while blank lines inside it are kept.
std::vector<std::u16string> WrapText(const std::u16string &text, size_t width, bool atSpaces) {
  std::vector<std::u16string> lines;
  // A width of 0 would cut nothing off and the inner loop would never end.
  width = std::max<size_t>(width, 1);
  std::u16string rest = text;
  while (!rest.empty() && (rest.back() == u'\r' || rest.back() == u'\n')) rest.pop_back();
  size_t at = 0;
  while (at < rest.size()) {
    const size_t lineEnd = std::min(rest.find_first_of(u"\r\n", at), rest.size());
    std::u16string_view line(rest.data() + at, lineEnd - at);
    while (line.size() > width) {
      size_t cut = width;
      if (atSpaces) {
        // Looks one character past the width, so a word that exactly fills the line stays whole:
        // "hello world" at width 5 gives "hello" and "world". A space at position 0 is not used,
        // since cutting there would make no progress; the line is then cut at the full width.
        const size_t space = line.substr(0, width + 1).find_last_of(u' ');
        if (space != std::u16string_view::npos && space > 0) cut = space;
      }
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      // Drops just the one space the line was broken at; further spaces stay at the start of the
      // next line.
      if (atSpaces && !line.empty() && line.front() == u' ') line.remove_prefix(1);
    }
    lines.emplace_back(line);
    at = lineEnd;
    // Treats "\r\n" as one break, so it doesn't produce an extra empty line.
    if (at < rest.size() && rest[at] == u'\r' && at + 1 < rest.size() && rest[at + 1] == u'\n') ++at;
    ++at;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

FormScreen::FormScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, int left, int top, int columns, int rows)
    : out_(out), left_(left), top_(top), columns_(columns), rows_(rows) {
  UINTN screenColumns = 0, screenRows = 0;
  if (!EFI_ERROR(out_->QueryMode(out_, UINTN(out_->Mode->Mode), &screenColumns, &screenRows))) {
    screenColumns_ = int(screenColumns);
    screenRows_ = int(screenRows);
  }
  // The help takes about three tenths of the width, and the prompts get half of what remains. With
  // 80 columns the help starts at 56, prompts are 26 wide from column 1, and values start at 28.
  helpColumn_ = columns_ - columns_ * 3 / 10;
  promptColumns_ = (helpColumn_ - 4) / 2;
  valueColumn_ = 1 + promptColumns_ + 1;
  // Both must be read before the cursor is turned off, as EnableCursor updates the mode's cursor
  // state.
  savedAttribute_ = out_->Mode->Attribute;
  savedCursor_ = out_->Mode->CursorVisible;
  out_->EnableCursor(out_, FALSE);
}

// Text starting outside the area is dropped whole, and text running over its right edge is cut.
// Nothing wraps, and control characters become spaces so they can't move the cursor.
void FormScreen::Put(int column, int row, std::u16string text, UINTN attribute) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  int room = columns_ - column;
  // The screen's last cell would scroll it.
  if (top_ + row == screenRows_ - 1) room = std::min(room, screenColumns_ - 1 - (left_ + column));
  if (room <= 0) return;
  if (int(text.size()) > room) text.resize(size_t(room));
  for (char16_t &c : text)
    if (c < u' ') c = u' ';
  out_->SetAttribute(out_, attribute);
  out_->SetCursorPosition(out_, UINTN(left_ + column), UINTN(top_ + row));
  out_->OutputString(out_, reinterpret_cast<const CHAR16 *>(text.c_str()));
}

void FormScreen::Fill(int row, UINTN attribute) { Put(0, row, std::u16string(size_t(columns_), u' '), attribute); }

void FormScreen::Rule(int row) { Put(0, row, std::u16string(size_t(columns_), kHorizontal), kBodyAttribute); }

void FormScreen::Draw(const std::u16string &title, const std::u16string &subtitle, const std::vector<Item> &items,
                      const std::u16string &help, const std::u16string &hints) {
  // Rows are filled before text is put on them, which erases what an earlier draw left there.
  Fill(0, kTitleAttribute);
  Fill(1, kTitleAttribute);
  Put(0, 0, Centred(title, columns_), kTitleAttribute);
  Put(0, 1, Centred(subtitle, columns_), kTitleAttribute);
  Rule(2);
  const int bodyTop = 3;
  // Three rows above the body (two titles and a rule) and three below (a rule, the hints and a
  // blank row). An area of 25 rows leaves 19 for the body, rows 3 to 21.
  const int bodyRows = rows_ - 6;
  for (int row = bodyTop; row < bodyTop + bodyRows; ++row) {
    Fill(row, kBodyAttribute);
    Put(helpColumn_ - 2, row, std::u16string(1, kVertical), kBodyAttribute);
  }
  Rule(rows_ - 3);
  Fill(rows_ - 2, kBodyAttribute);
  Put(1, rows_ - 2, hints, kBodyAttribute);
  Fill(rows_ - 1, kBodyAttribute);

  // Each item's lines, and the scroll position that shows the highlighted one.
  std::vector<std::vector<std::u16string>> prompts, values;
  std::vector<int> heights;
  size_t highlighted = SIZE_MAX;
  for (size_t i = 0; i < items.size(); ++i) {
    prompts.push_back(WrapText(items[i].prompt, size_t(promptColumns_), true));
    values.push_back(items[i].value.empty() ? std::vector<std::u16string>{}
                                            : WrapText(items[i].value, size_t(ValueColumns()), false));
    heights.push_back(int(std::max(prompts.back().size(), values.back().size())));
    if (items[i].highlighted) highlighted = i;
  }
  // The scroll position survives between draws, so the list may since have become shorter than it.
  if (firstItem_ >= items.size()) firstItem_ = 0;
  if (highlighted != SIZE_MAX) {
    // Scrolls up at once if the highlighted item lies above the first shown one.
    firstItem_ = std::min(firstItem_, highlighted);
    // Height in rows from the first shown item through the highlighted one, recomputed as the loop
    // below advances. With one-row items, 19 body rows and item 20 highlighted, the first item
    // moves from 0 to 2. The loop stops at the highlighted item, so one taller than the body shows
    // from its top.
    auto span = [&] {
      int rows = 0;
      for (size_t i = firstItem_; i <= highlighted; ++i) rows += heights[i];
      return rows;
    };
    while (firstItem_ < highlighted && span() > bodyRows) ++firstItem_;
  }

  int row = bodyTop;
  for (size_t i = firstItem_; i < items.size() && row < bodyTop + bodyRows; ++i) {
    const UINTN promptAttribute = items[i].highlighted ? kHighlightAttribute : kBodyAttribute;
    const UINTN valueAttribute = items[i].editing ? kEditAttribute : kBodyAttribute;
    // An item that doesn't fit completely is cut at the body's last row, keeping it off the rule
    // and hints.
    for (int line = 0; line < heights[i] && row + line < bodyTop + bodyRows; ++line) {
      if (size_t(line) < prompts[i].size()) Put(1, row + line, prompts[i][size_t(line)], promptAttribute);
      if (size_t(line) < values[i].size()) Put(valueColumn_, row + line, values[i][size_t(line)], valueAttribute);
    }
    row += heights[i];
  }

  const std::vector<std::u16string> helpLines = WrapText(help, size_t(columns_ - 1 - helpColumn_), true);
  for (size_t line = 0; line < helpLines.size() && int(line) < bodyRows; ++line)
    Put(helpColumn_, bodyTop + int(line), helpLines[line], kBodyAttribute);
}

// Draws a centred box over whatever is on the screen. Long lines are cut, not wrapped, and lines
// beyond the area's height are left out. The covered content isn't saved, so a new Draw is needed
// to bring it back.
void FormScreen::Message(const std::vector<std::u16string> &lines) {
  size_t width = 1;
  for (const std::u16string &line : lines) width = std::max(width, line.size());
  // Leaves room for the frame and at least one column on either side. In 80 columns a width of 10
  // makes a 12-column box starting at column 34.
  width = std::min(width, size_t(columns_ - 4));
  const int shown = std::min(int(lines.size()), rows_ - 2);
  const int top = (rows_ - shown - 2) / 2;
  const int left = (columns_ - int(width) - 2) / 2;
  Put(left, top, u"\u250C" + std::u16string(width, kHorizontal) + u"\u2510", kMessageAttribute);
  for (int i = 0; i < shown; ++i) {
    std::u16string text = lines[size_t(i)].substr(0, width);
    const size_t pad = width - text.size();
    // An odd space goes to the right: 7 characters in a width of 10 get one space before and two
    // after. Every line is padded to the full width so that the right border lines up.
    text = std::u16string(pad / 2, u' ') + text + std::u16string(pad - pad / 2, u' ');
    Put(left, top + 1 + i, kVertical + text + kVertical, kMessageAttribute);
  }
  Put(left, top + 1 + shown, u"\u2514" + std::u16string(width, kHorizontal) + u"\u2518", kMessageAttribute);
}

void FormScreen::Close() {
  // The blanking comes first because Fill sets the attribute and moves the cursor, which would
  // undo the restoring below.
  for (int row = 0; row < rows_; ++row) Fill(row, kBodyAttribute);
  out_->SetAttribute(out_, UINTN(savedAttribute_));
  out_->SetCursorPosition(out_, UINTN(left_), UINTN(top_));
  out_->EnableCursor(out_, savedCursor_);
}

}  // namespace host
