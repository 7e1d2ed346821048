// A text input device fed by the test: EFI_SIMPLE_TEXT_INPUT_PROTOCOL over a queue of
// scripted keys, with a WaitForKey event that is ready while a key is queued.
#pragma once

#include <uefi/Uefi.h>

#include <deque>
#include <string_view>
#include <vector>

namespace host {

class Firmware;

class ConsoleInput {
 public:
  explicit ConsoleInput(Firmware &firmware);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput &) = delete;
  ConsoleInput &operator=(const ConsoleInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &binding_.protocol; }

  void PushKey(UINT16 scanCode, CHAR16 character);
  // One key per character, scan code SCAN_NULL.
  void PushString(std::u16string_view text);
  // Keys that arrive when the virtual clock reaches time (a WaitForEvent moves it there).
  void ScheduleKeys(uint64_t time, std::vector<EFI_INPUT_KEY> keys);
  void ScheduleString(uint64_t time, std::u16string_view text);
  size_t QueuedKeys() const { return keys_.size(); }

 private:
  struct Binding {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;
    ConsoleInput *owner;
  };
  static ConsoleInput &From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static VOID EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID *Context);

  Firmware &firmware_;
  Binding binding_{};
  std::deque<EFI_INPUT_KEY> keys_;
};

}  // namespace host
