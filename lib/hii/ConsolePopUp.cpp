// The console pop-up box.
#include "lib/hii/ConsolePopUp.h"

#include <stdarg.h>

#include "lib/base/Base.h"

namespace {

// Rows the frame takes around the text, plus the one row kept free below the box.
constexpr UINTN kReservedRows = 3;
// Columns the frame takes: one vertical bar on each side.
constexpr UINTN kFrameColumns = 2;
constexpr CHAR16 kEllipsis[] = u"...";
constexpr UINTN kEllipsisLength = 3;

bool IsGlyphMarker(CHAR16 c) { return c == WIDE_CHAR || c == NARROW_CHAR; }

// Display columns of the first Count characters of Line (all of it when Count is
// UINTN(-1)), and in *Wide whether wide glyphs are in force after them.
UINTN PrefixWidth(const CHAR16 *line, UINTN count, bool *wideAfter) {
  UINTN width = 0;
  bool wide = false;
  for (UINTN i = 0; i < count && line[i] != u'\0'; ++i) {
    if (IsGlyphMarker(line[i]))
      wide = line[i] == WIDE_CHAR;
    else
      width += wide ? 2 : 1;
  }
  if (wideAfter != nullptr) *wideAfter = wide;
  return width;
}

UINTN DisplayWidth(const CHAR16 *line) { return PrefixWidth(line, UINTN(-1), nullptr); }

// How many leading characters of Line fit in Limit columns.
UINTN FittingCount(const CHAR16 *line, UINTN limit) {
  UINTN width = 0;
  bool wide = false;
  UINTN count = 0;
  for (; line[count] != u'\0'; ++count) {
    if (IsGlyphMarker(line[count])) {
      wide = line[count] == WIDE_CHAR;
      continue;
    }
    const UINTN columns = wide ? 2 : 1;
    if (width + columns > limit) break;
    width += columns;
  }
  return count;
}

// Width characters: Left, Width times Fill, Right.
void FrameLine(CHAR16 *buffer, UINTN width, CHAR16 left, CHAR16 fill, CHAR16 right) {
  buffer[0] = left;
  for (UINTN i = 1; i <= width; ++i) buffer[i] = fill;
  buffer[width + 1] = right;
  buffer[width + 2] = u'\0';
}

void PutAt(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, UINTN column, UINTN row, const CHAR16 *text) {
  out->SetCursorPosition(out, column, row);
  out->OutputString(out, text);
}

// A line wider than the box: of the characters that fit, all but the last three, then
// "...". The dots take the glyph width in force after the kept characters; when glyph
// markers among the dropped ones would let the dots reach past the frame, more characters
// are dropped until they fit.
void PutCut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, UINTN column, UINTN row, const CHAR16 *line, UINTN boxWidth) {
  const UINTN fitting = FittingCount(line, boxWidth);
  UINTN kept = fitting > kEllipsisLength ? fitting - kEllipsisLength : 0;
  bool wide = false;
  while (kept > 0 && PrefixWidth(line, kept, &wide) + kEllipsisLength * (wide ? 2 : 1) > boxWidth) --kept;
  if (kept == 0) wide = false;
  // A box narrower than the dots shows as many as it has room for.
  const UINTN dotColumns = wide ? 2 : 1;
  const UINTN room = boxWidth - PrefixWidth(line, kept, nullptr);
  const UINTN dots = room / dotColumns < kEllipsisLength ? room / dotColumns : kEllipsisLength;

  auto *cut = static_cast<CHAR16 *>(PoolAlloc((kept + dots + 1) * sizeof(CHAR16)));
  if (cut == nullptr) return;
  CopyMem(cut, line, kept * sizeof(CHAR16));
  CopyMem(cut + kept, kEllipsis, dots * sizeof(CHAR16));
  cut[kept + dots] = u'\0';
  PutAt(out, column, row, cut);
  PoolFree(cut);
}

// Where the box goes: Width columns inside the frame, ShownLines rows of text, the top-left
// corner at (Left, Top).
struct POPUP_BOX {
  UINTN Left;
  UINTN Top;
  UINTN Width;
  UINTN ShownLines;
};

// The caller has checked Rows >= 3 and Columns >= 2; LineCount and MaxWidth are at least 1.
POPUP_BOX BoxPlace(UINTN columns, UINTN rows, UINTN lineCount, UINTN maxWidth) {
  POPUP_BOX box;
  box.ShownLines = lineCount < rows - kReservedRows ? lineCount : rows - kReservedRows;
  box.Width = maxWidth < columns - kFrameColumns ? maxWidth : columns - kFrameColumns;
  box.Top = (rows - kReservedRows - box.ShownLines) / 2;
  box.Left = (columns - box.Width - kFrameColumns) / 2;
  return box;
}

// The frame and the first GivenLines of Lines (at most ShownLines of them).
void BoxDraw(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out, const POPUP_BOX &box, UINTN givenLines, va_list lines) {
  auto *frame = static_cast<CHAR16 *>(PoolAlloc((box.Width + kFrameColumns + 1) * sizeof(CHAR16)));
  if (frame == nullptr) return;

  FrameLine(frame, box.Width, BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT);
  PutAt(out, box.Left, box.Top, frame);
  FrameLine(frame, box.Width, BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL);
  for (UINTN i = 0; i < box.ShownLines; ++i) {
    const UINTN row = box.Top + 1 + i;
    PutAt(out, box.Left, row, frame);
    if (i >= givenLines) continue;
    const CHAR16 *line = va_arg(lines, const CHAR16 *);
    const UINTN width = DisplayWidth(line);
    if (width <= box.Width)
      PutAt(out, box.Left + 1 + (box.Width - width) / 2, row, line);
    else
      PutCut(out, box.Left + 1, row, line, box.Width);
  }
  FrameLine(frame, box.Width, BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT);
  PutAt(out, box.Left, box.Top + 1 + box.ShownLines, frame);
  PoolFree(frame);
}

EFI_STATUS WaitForKey(EFI_INPUT_KEY *key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = gST->ConIn;
  if (in == nullptr) return EFI_UNSUPPORTED;
  for (;;) {
    const EFI_STATUS status = in->ReadKeyStroke(in, key);
    if (status != EFI_NOT_READY) return status;
    UINTN index = 0;
    const EFI_STATUS waited = gBS->WaitForEvent(1, &in->WaitForKey, &index);
    // A wait that fails would turn the loop into a spin.
    if (EFI_ERROR(waited)) return waited;
  }
}

}  // namespace

EFI_STATUS ConsolePopUp(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  // Count the lines and find the widest; both are at least 1.
  va_list args;
  va_start(args, Key);
  UINTN lineCount = 0;
  UINTN maxWidth = 0;
  for (const CHAR16 *line = va_arg(args, const CHAR16 *); line != nullptr; line = va_arg(args, const CHAR16 *)) {
    ++lineCount;
    const UINTN width = DisplayWidth(line);
    if (width > maxWidth) maxWidth = width;
  }
  va_end(args);
  DEBUG_ASSERT(lineCount != 0);
  // The box has room for at least one line and one column even when given none.
  const UINTN givenLines = lineCount;
  if (lineCount == 0) lineCount = 1;
  if (maxWidth == 0) maxWidth = 1;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = gST->ConOut;
  if (out != nullptr && out->Mode != nullptr) {
    const SIMPLE_TEXT_OUTPUT_MODE saved = *out->Mode;
    UINTN columns = 0;
    UINTN rows = 0;
    // A console too small for a frame gets none; the key wait still happens.
    const bool drawable = !EFI_ERROR(out->QueryMode(out, UINTN(saved.Mode), &columns, &rows)) &&
                          rows >= kReservedRows && columns >= kFrameColumns;
    if (drawable) {
      out->SetAttribute(out, Attribute);
      out->EnableCursor(out, FALSE);
      va_start(args, Key);
      BoxDraw(out, BoxPlace(columns, rows, lineCount, maxWidth), givenLines, args);
      va_end(args);
    }

    // Put the console back as it was.
    out->EnableCursor(out, saved.CursorVisible);
    out->SetAttribute(out, UINTN(saved.Attribute));
    out->SetCursorPosition(out, UINTN(saved.CursorColumn), UINTN(saved.CursorRow));
  }

  if (Key == nullptr) return EFI_SUCCESS;
  return WaitForKey(Key);
}
