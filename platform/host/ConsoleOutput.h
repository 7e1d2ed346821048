// A text output device: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL over a ScreenModel, with a transcript
// of everything ever written to it.
#pragma once

#include <uefi/Uefi.h>

#include <string>

#include "platform/host/ScreenModel.h"

namespace host {

class Firmware;

class ConsoleOutput {
 public:
  explicit ConsoleOutput(Firmware &firmware);
  ConsoleOutput(const ConsoleOutput &) = delete;
  ConsoleOutput &operator=(const ConsoleOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &binding_.protocol; }
  const ScreenModel &Screen() const { return screen_; }
  // Every character OutputString was given, control characters included.
  const std::u16string &Transcript() const { return transcript_; }
  std::string TranscriptUtf8() const;
  void ClearTranscript() { transcript_.clear(); }
  // The screen as text rows, for failure messages.
  std::string Render() const { return screen_.Render(); }

 private:
  // The protocol first, so the interface pointer a caller holds leads back to its device.
  struct Binding {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
    ConsoleOutput *owner;
  };
  static ConsoleOutput &From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  void SyncMode();

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                     UINTN *Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);

  Firmware &firmware_;
  Binding binding_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  ScreenModel screen_;
  std::u16string transcript_;
};

}  // namespace host
