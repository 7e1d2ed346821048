/*
 * Carries out the Supported and Start steps of a network driver from its class record. The service
 * binding on the controller doubles as the mark that the driver has started there, so both steps
 * test for it first. Start fills in the binding before installing it, so other drivers cannot find
 * a half-built one.
 */
#include "net/lib/NetDriverBinding.h"

#include "lib/base/Globals.h"
#include "net/lib/NetDropStatistics.h"

namespace {

// A TEST_PROTOCOL open only asks whether the protocol is there, so it needs no matching close.
bool HasOurBinding(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  return !EFI_ERROR(gBS->OpenProtocol(Controller, Class->ServiceBindingGuid, nullptr, This->DriverBindingHandle,
                                      Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

}  // namespace

EFI_STATUS NetDriverSupported(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This,
                              EFI_HANDLE Controller) {
  if (HasOurBinding(Class, This, Controller)) return EFI_ALREADY_STARTED;
  return gBS->OpenProtocol(Controller, Class->BelowGuid, nullptr, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS NetDriverStart(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          const EFI_SERVICE_BINDING_PROTOCOL &Binding) {
  if (HasOurBinding(Class, This, Controller)) return EFI_ALREADY_STARTED;
  VOID *service = nullptr;
  EFI_STATUS status = Class->ServiceCreate(Controller, This->DriverBindingHandle, &service);
  if (EFI_ERROR(status)) return status;
  // The binding lies inside the service record, so the record must outlive its installation.
  auto *binding = reinterpret_cast<EFI_SERVICE_BINDING_PROTOCOL *>(static_cast<UINT8 *>(service) + Class->BindingOffset);
  *binding = Binding;
  EFI_HANDLE handle = Controller;
  status = gBS->InstallProtocolInterface(&handle, Class->ServiceBindingGuid, EFI_NATIVE_INTERFACE, binding);
  if (EFI_ERROR(status)) {
    Class->ServiceRelease(service);
    return status;
  }
  // Offset 0 means that the class has no statistics, so the statistics record cannot be the
  // service's first member.
  if (Class->StatisticsOffset != 0) {
    auto *record = static_cast<UINT8 *>(service);
    NetDropStatisticsInstall(reinterpret_cast<NET_DROP_STATISTICS *>(record + Class->StatisticsOffset), Class->Name,
                             Controller, reinterpret_cast<const NET_DROP_COUNTERS *>(record + Class->DropsOffset));
  }
  if (Class->Started != nullptr) Class->Started(service);
  return EFI_SUCCESS;
}
