/*
 * Publishes the older shell's environment and interface for one program image while the object
 * lives. The constructor fills both structures before installing them, and the destructor
 * uninstalls them. The firmware is handed pointers to members, so the object has to outlive their
 * use.
 */
#include "platform/host/shell/HostOldShell.h"

namespace host {

namespace {
// Any GUID but the signature.
constexpr EFI_GUID kNotTheSignature = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
}  // namespace

OldShell::OldShell(EFI_HANDLE image, std::initializer_list<const char16_t *> argv, OldShellConfig config,
                   Firmware &firmware)
    : firmware_(firmware), image_(image), config_(config) {
  environment_.SESGuid = config.signature ? gEfiShellEnvironment2ExtSignatureGuid : kNotTheSignature;
  environment_.MajorVersion = 1;
  environment_.MinorVersion = 0;

  for (const char16_t *arg : argv) storage_.emplace_back(arg);
  // Pointers are taken only once storage_ is complete, since its growth could move the strings and
  // leave earlier pointers dangling.
  for (auto &arg : storage_) argv_.push_back(arg.data());
  // Argc leaves out this closing null, as it counts storage_.
  argv_.push_back(nullptr);
  interface_.ImageHandle = image;
  interface_.Argv = argv_.data();
  interface_.Argc = storage_.size();

  HandleDatabase &handles = firmware_.Handles();
  // For a null handle Install creates one and writes it back; the destructor needs it.
  environmentHandle_ = config.environmentOnImage ? image : nullptr;
  if (EFI_ERROR(handles.Install(&environmentHandle_, &gEfiShellEnvironment2Guid, EFI_NATIVE_INTERFACE,
                                &environment_)))
    firmware_.Fault("could not install the older shell environment");
  if (config.interface &&
      EFI_ERROR(handles.Install(&image_, &gEfiShellInterfaceGuid, EFI_NATIVE_INTERFACE, &interface_)))
    firmware_.Fault("could not install the older shell interface");
}

OldShell::~OldShell() {
  HandleDatabase &handles = firmware_.Handles();
  if (config_.interface) handles.Uninstall(image_, &gEfiShellInterfaceGuid, &interface_);
  handles.Uninstall(environmentHandle_, &gEfiShellEnvironment2Guid, &environment_);
}

}  // namespace host
