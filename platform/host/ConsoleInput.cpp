/*
 * Serves scripted keys through the UEFI text input protocol. Pushed keys join a queue at once and
 * scheduled ones when the virtual clock gets there; ReadKeyStroke takes them off in order, and the
 * WaitForKey event reports whether any remain.
 */
#include "platform/host/ConsoleInput.h"

#include <memory>

#include "platform/host/Firmware.h"

namespace host {

ConsoleInput::ConsoleInput(Firmware &firmware) : firmware_(firmware) {
  binding_.protocol.Reset = Reset;
  binding_.protocol.ReadKeyStroke = ReadKeyStroke;
  binding_.owner = this;
  firmware_.Events().Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, nullptr,
                            &binding_.protocol.WaitForKey);
}

ConsoleInput::~ConsoleInput() {
  // The event holds a pointer to this device, so it must not outlive it.
  if (binding_.protocol.WaitForKey != nullptr) firmware_.Events().Close(binding_.protocol.WaitForKey);
}

ConsoleInput &ConsoleInput::From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  // Valid because protocol is the first member of Binding, so both share one address.
  ConsoleInput &device = *reinterpret_cast<Binding *>(This)->owner;
  if (device.firmware_.BootServicesEnded()) device.firmware_.Fault("console input used after ExitBootServices");
  return device;
}

void ConsoleInput::PushKey(UINT16 scanCode, CHAR16 character) { keys_.push_back(EFI_INPUT_KEY{scanCode, character}); }

void ConsoleInput::PushString(std::u16string_view text) {
  for (char16_t c : text) PushKey(SCAN_NULL, c);
}

void ConsoleInput::ScheduleKeys(uint64_t time, std::vector<EFI_INPUT_KEY> keys) {
  // The callback owns its copy of the keys but only points at the device, which must still exist
  // at that time.
  firmware_.Events().At(time, [this, keys = std::move(keys)] {
    for (const EFI_INPUT_KEY &key : keys) keys_.push_back(key);
  });
}

void ConsoleInput::ScheduleString(uint64_t time, std::u16string_view text) {
  std::vector<EFI_INPUT_KEY> keys;
  for (char16_t c : text) keys.push_back(EFI_INPUT_KEY{SCAN_NULL, c});
  ScheduleKeys(time, std::move(keys));
}

// Scripted keys model input typed after the reset, so a reset keeps them.
EFI_STATUS EFIAPI ConsoleInput::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // Called only for its check that boot services are still running.
  From(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleInput::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleInput &device = From(This);
  // Never blocks; Key is left unwritten.
  if (device.keys_.empty()) return EFI_NOT_READY;
  *Key = device.keys_.front();
  device.keys_.pop_front();
  return EFI_SUCCESS;
}

VOID EFIAPI ConsoleInput::WaitForKeyNotify(EFI_EVENT Event, VOID *Context) {
  auto *device = static_cast<ConsoleInput *>(Context);
  // Runs when the event is waited on or checked, and leaves the key queued.
  if (!device->keys_.empty()) device->firmware_.Events().Signal(Event);
}

}  // namespace host
