/*
 * Publishes a program's arguments on its image handle. Either constructor first fills storage_,
 * then Install builds argv_ as pointers into it and registers protocol_, whose Argv points at
 * argv_.
 */
#include "platform/host/shell/HostShellParameters.h"

namespace host {

ShellParameters::ShellParameters(EFI_HANDLE image, std::initializer_list<const char16_t *> argv, Firmware &firmware)
    : firmware_(firmware), image_(image) {
  for (const char16_t *arg : argv) {
    storage_.push_back(arg == nullptr ? std::nullopt : std::optional(std::u16string(arg)));
  }
  Install();
}

ShellParameters::ShellParameters(EFI_HANDLE image, const std::vector<std::u16string> &argv, Firmware &firmware)
    : firmware_(firmware), image_(image) {
  for (const std::u16string &arg : argv) storage_.emplace_back(arg);
  Install();
}

void ShellParameters::Install() {
  // storage_ must be complete here and stay untouched afterwards: growing it could move short
  // strings kept inside their objects and leave these pointers dangling.
  for (auto &arg : storage_) argv_.push_back(arg ? arg->data() : nullptr);
  argv_.push_back(nullptr);  // like C's argv, one past the end
  protocol_.Argv = argv_.data();
  protocol_.Argc = storage_.size();
  if (EFI_ERROR(firmware_.Handles().Install(&image_, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &protocol_))) {
    firmware_.Fault("could not install the shell parameters protocol");
    return;
  }
  installed_ = true;
}

ShellParameters::~ShellParameters() {
  if (installed_) firmware_.Handles().Uninstall(image_, &gEfiShellParametersProtocolGuid, &protocol_);
}

}  // namespace host
