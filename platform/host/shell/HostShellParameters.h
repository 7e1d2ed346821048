// The shell parameters protocol on an image handle, as the shell installs it on each program
// it starts: Argv (program name first) and Argc, and the standard-file fields.
//
//   host::ShellParameters params(image, {u"Quarrow", u"fs0:Image", u"-c", u"quiet"});
//
// Arguments are copied; a null entry stays a null pointer in Argv (real shells never pass
// one, but programs must cope). Uninstalled when the object goes.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/ShellParameters.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

class ShellParameters {
 public:
  ShellParameters(EFI_HANDLE image, std::initializer_list<const char16_t *> argv,
                  Firmware &firmware = Firmware::Current());
  ShellParameters(EFI_HANDLE image, const std::vector<std::u16string> &argv, Firmware &firmware = Firmware::Current());
  ~ShellParameters();
  ShellParameters(const ShellParameters &) = delete;
  ShellParameters &operator=(const ShellParameters &) = delete;

  EFI_SHELL_PARAMETERS_PROTOCOL *Protocol() { return &protocol_; }

 private:
  void Install();

  Firmware &firmware_;
  EFI_HANDLE image_;
  std::vector<std::optional<std::u16string>> storage_;
  std::vector<CHAR16 *> argv_;
  EFI_SHELL_PARAMETERS_PROTOCOL protocol_{};
  bool installed_ = false;
};

}  // namespace host
