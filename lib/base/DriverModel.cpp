/*
 * Fills in the two handles of a driver binding, then publishes it with whichever name protocols
 * the caller has. A null name pointer selects a shorter install call, down to the binding alone.
 */
#include "lib/base/DriverModel.h"

#include "lib/base/Debug.h"
#include "lib/base/Globals.h"

EFI_STATUS DriverModelInstall(EFI_HANDLE ImageHandle, EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                              EFI_HANDLE DriverBindingHandle, EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                              EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  DEBUG_ASSERT(DriverBinding != nullptr);
  // Both fields are set before the install, because other code can find and use the binding as
  // soon as it is on the handle.
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  EFI_HANDLE handle = DriverBindingHandle;
  // A single call covers the whole set: if one interface cannot be installed, the firmware removes
  // those already added. The null ends the variadic list.
  if (ComponentName != nullptr && ComponentName2 != nullptr) {
    return gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                  &gEfiComponentNameProtocolGuid, ComponentName,
                                                  &gEfiComponentName2ProtocolGuid, ComponentName2, nullptr);
  }
  if (ComponentName != nullptr) {
    return gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                  &gEfiComponentNameProtocolGuid, ComponentName, nullptr);
  }
  if (ComponentName2 != nullptr) {
    return gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, DriverBinding,
                                                  &gEfiComponentName2ProtocolGuid, ComponentName2, nullptr);
  }
  return gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiDriverBindingProtocolGuid, DriverBinding, nullptr);
}
