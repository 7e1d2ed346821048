// The driver-binding half that every network driver of ours shares, over the class that
// describes its records (NetServiceBinding.h): Supported, Start and Stop of a driver that puts
// one service on each controller the layer below serves.
//
// - Supported: EFI_ALREADY_STARTED when our service binding is on the controller already,
//   else whether the protocol below (the class's BelowGuid) is there.
// - Start: the same check; then the driver's ServiceCreate makes the service record (and
//   unwinds itself on failure); the skeleton fills in the service binding, installs it on the
//   controller, and on failure gives the record to ServiceRelease. Once installed: the drop
//   statistics (when the class names them), then the driver's Started hook.
// - Stop: NetServiceStop.
//
// A driver declares its protocols from the class alone:
//   EFI_DRIVER_BINDING_PROTOCOL gUdp4DriverBinding = NetDriverBindingOf<kUdp4Class>(UDP4_DRIVER_VERSION);
#pragma once

#include "lib/base/List.h"
#include "lib/base/Pool.h"
#include "net/lib/NetServiceBinding.h"

EFI_STATUS NetDriverSupported(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This,
                              EFI_HANDLE Controller);
EFI_STATUS NetDriverStart(const NET_SERVICE_CLASS *Class, EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          const EFI_SERVICE_BINDING_PROTOCOL &Binding);

// For a driver's ServiceCreate: a zero-filled SERVICE with its Signature, its Controller, the
// DriverImage of its opens and an empty Children list; null on exhaustion.
template <typename SERVICE>
SERVICE *NetServiceRecordNew(UINT32 Signature, EFI_HANDLE Controller, EFI_HANDLE DriverImage) {
  auto *service = PoolNewZero<SERVICE>();
  if (service == nullptr) return nullptr;
  service->Signature = Signature;
  service->Controller = Controller;
  service->DriverImage = DriverImage;
  ListInitHead(&service->Children);
  return service;
}

// The firmware calls these without the class: one instance of each per driver carries it.
template <const NET_SERVICE_CLASS &Class>
EFI_STATUS EFIAPI NetCreateChildOf(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  return NetServiceCreateChild(&Class, This, ChildHandle);
}

template <const NET_SERVICE_CLASS &Class>
EFI_STATUS EFIAPI NetDestroyChildOf(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  return NetServiceDestroyChild(&Class, This, ChildHandle);
}

template <const NET_SERVICE_CLASS &Class>
EFI_STATUS EFIAPI NetSupportedOf(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return NetDriverSupported(&Class, This, Controller);
}

template <const NET_SERVICE_CLASS &Class>
EFI_STATUS EFIAPI NetStartOf(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return NetDriverStart(&Class, This, Controller, {NetCreateChildOf<Class>, NetDestroyChildOf<Class>});
}

template <const NET_SERVICE_CLASS &Class>
EFI_STATUS EFIAPI NetStopOf(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer) {
  return NetServiceStop(&Class, This, Controller, NumberOfChildren, ChildHandleBuffer);
}

template <const NET_SERVICE_CLASS &Class>
constexpr EFI_DRIVER_BINDING_PROTOCOL NetDriverBindingOf(UINT32 Version) {
  return {NetSupportedOf<Class>, NetStartOf<Class>, NetStopOf<Class>, Version, nullptr, nullptr};
}
