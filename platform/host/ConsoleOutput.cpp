/*
 * Implements the UEFI text output protocol on top of a ScreenModel. Each call finds its device
 * through From, changes the screen, then copies the screen's state into the mode structure that
 * callers read directly. OutputString also records its text in a transcript that clearing or
 * resetting the screen leaves alone.
 */
#include "platform/host/ConsoleOutput.h"

#include "platform/host/Firmware.h"
#include "platform/host/TextConvert.h"

namespace host {

ConsoleOutput::ConsoleOutput(Firmware &firmware) : firmware_(firmware) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &p = binding_.protocol;
  p.Reset = Reset;
  p.OutputString = OutputString;
  p.TestString = TestString;
  p.QueryMode = QueryMode;
  p.SetMode = SetMode;
  p.SetAttribute = SetAttribute;
  p.ClearScreen = ClearScreen;
  p.SetCursorPosition = SetCursorPosition;
  p.EnableCursor = EnableCursor;
  // Callers keep this pointer, so mode_ must stay at one address; the class is not copyable for
  // that reason.
  p.Mode = &mode_;
  binding_.owner = this;
  // Makes the mode structure valid before the first call arrives.
  SyncMode();
}

ConsoleOutput &ConsoleOutput::From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // Works only on a This that came from Protocol(), as the cast relies on the protocol lying at
  // the start of a Binding.
  ConsoleOutput &device = *reinterpret_cast<Binding *>(This)->owner;
  if (device.firmware_.BootServicesEnded()) device.firmware_.Fault("console output used after ExitBootServices");
  return device;
}

// Any method that changes screen_ must end with this, or callers would read an old cursor or
// attribute through Mode.
void ConsoleOutput::SyncMode() {
  mode_.MaxMode = ScreenModel::kModeCount;
  mode_.Mode = screen_.ModeNumber();
  mode_.Attribute = screen_.Attribute();
  mode_.CursorColumn = screen_.CursorColumn();
  mode_.CursorRow = screen_.CursorRow();
  mode_.CursorVisible = screen_.CursorVisible() ? TRUE : FALSE;
}

std::string ConsoleOutput::TranscriptUtf8() const { return Utf8FromUtf16(transcript_); }

EFI_STATUS EFIAPI ConsoleOutput::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  device.screen_.SetAttribute(ScreenModel::kDefaultAttribute);
  device.screen_.SetCursorVisible(true);
  device.screen_.SetMode(0);
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (This == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  for (const CHAR16 *c = String; *c != 0; ++c) {
    // Recorded before the screen interprets it, so a line feed or backspace appears in the
    // transcript as a character.
    device.transcript_.push_back(*c);
    device.screen_.Put(*c);
  }
  // Once per string is enough, since a caller cannot look at Mode until the call returns.
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (This == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  From(This);
  // Every character has a glyph here except halves of surrogate pairs.
  for (const CHAR16 *c = String; *c != 0; ++c)
    if (*c >= 0xD800 && *c < 0xE000) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                           UINTN *Rows) {
  if (This == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  From(This);
  // Must precede the table lookups below, which index with ModeNumber.
  if (ModeNumber >= UINTN(ScreenModel::kModeCount)) return EFI_UNSUPPORTED;
  *Columns = ScreenModel::kModes[ModeNumber].columns;
  *Rows = ScreenModel::kModes[ModeNumber].rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  // Tested at full width, before the cast to int could turn 0x100000000 into mode 0.
  if (ModeNumber >= UINTN(ScreenModel::kModeCount)) return EFI_UNSUPPORTED;
  device.screen_.SetMode(int(ModeNumber));
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  // 0x1F passes as foreground 15 on background 1; 0x80 is refused. Without the test, 0x107 would
  // be cut to 0x07 by the cast below.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;  // foreground nibble, background in bits 4..6
  device.screen_.SetAttribute(uint8_t(Attribute));
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  device.screen_.Clear();
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  // Positions count from 0, so with 80 columns 79 is the last one accepted. A refused position
  // leaves the cursor where it was.
  if (Column >= UINTN(device.screen_.Columns()) || Row >= UINTN(device.screen_.Rows())) return EFI_UNSUPPORTED;
  device.screen_.SetCursor(int(Column), int(Row));
  device.SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleOutput::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleOutput &device = From(This);
  device.screen_.SetCursorVisible(Visible != 0);
  device.SyncMode();
  return EFI_SUCCESS;
}

}  // namespace host
