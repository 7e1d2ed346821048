/*
 * Emulates a network boot device with a PXE base code protocol and, on request, a load file
 * protocol on the same handle. LoadFile hands out the boot file in the usual two steps, a size
 * query and then the copy, unless a scripted answer is waiting. Start and Stop switch started_,
 * and LoadFile refuses while it is set, so a caller must stop the base code first. Calls are
 * recorded for later inspection.
 */
#include "platform/host/boot/PxeDevice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/host/DevicePathWalk.h"

namespace host {

namespace {

std::vector<PxeDevice *> &Instances() {
  static std::vector<PxeDevice *> instances;
  return instances;
}

}  // namespace

PxeDevice::PxeDevice(EFI_HANDLE handle, bool withLoadFile, Firmware &firmware)
    : firmware_(firmware), handle_(handle), withLoadFile_(withLoadFile) {
  loadFile_.LoadFile = LoadFile;
  pxe_.Revision = EFI_PXE_BASE_CODE_PROTOCOL_REVISION;
  pxe_.Start = Start;
  pxe_.Stop = Stop;
  Instances().push_back(this);
  if (firmware_.Handles().Install(&handle_, &gEfiPxeBaseCodeProtocolGuid, EFI_NATIVE_INTERFACE, &pxe_) !=
          EFI_SUCCESS ||
      (withLoadFile_ &&
       firmware_.Handles().Install(&handle_, &gEfiLoadFileProtocolGuid, EFI_NATIVE_INTERFACE, &loadFile_) !=
           EFI_SUCCESS))
    throw std::runtime_error("PxeDevice: the protocols cannot be installed");
}

PxeDevice::~PxeDevice() {
  HandleDatabase &handles = firmware_.Handles();
  // Taken down in the reverse order of installation. The handle is checked again before the second
  // uninstall, as a handle goes away with its last protocol.
  if (withLoadFile_ && handles.IsHandle(handle_)) handles.Uninstall(handle_, &gEfiLoadFileProtocolGuid, &loadFile_);
  if (handles.IsHandle(handle_)) handles.Uninstall(handle_, &gEfiPxeBaseCodeProtocolGuid, &pxe_);
  auto &instances = Instances();
  instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

// Each protocol struct has its own address inside the device, so each needs its own lookup.
PxeDevice *PxeDevice::FromLoadFile(EFI_LOAD_FILE_PROTOCOL *This) {
  for (PxeDevice *device : Instances())
    if (&device->loadFile_ == This) return device;
  Firmware::Current().Fault("PxeDevice: not a load file of ours");
  return nullptr;
}

PxeDevice *PxeDevice::FromPxe(EFI_PXE_BASE_CODE_PROTOCOL *This) {
  for (PxeDevice *device : Instances())
    if (&device->pxe_ == This) return device;
  Firmware::Current().Fault("PxeDevice: not a base code of ours");
  return nullptr;
}

EFI_STATUS EFIAPI PxeDevice::LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                      BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer) {
  PxeDevice *device = FromLoadFile(This);
  if (device == nullptr || FilePath == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // Recorded before anything is decided, so refused and scripted calls count too, and while
  // *BufferSize still holds the caller's value.
  device->loadFileCalls_.push_back({BootPolicy != FALSE, IsEndNode(FilePath), *BufferSize, Buffer != nullptr});
  // Scripted answers are used up in order and bypass the checks below. They copy no data, even
  // when the answer is success.
  if (!device->scripted_.empty()) {
    const EFI_STATUS answer = device->scripted_.front();
    device->scripted_.pop_front();
    // This status promises the needed size, so it is filled in as a genuine answer would do.
    if (answer == EFI_BUFFER_TOO_SMALL) *BufferSize = device->bootFile_.size();
    return answer;
  }
  // Only the boot file is offered.
  if (!BootPolicy || !IsEndNode(FilePath)) return EFI_NOT_FOUND;
  if (device->started_) return EFI_ALREADY_STARTED;
  // A null buffer is a size query, whatever size came with it.
  if (Buffer == nullptr || *BufferSize < device->bootFile_.size()) {
    *BufferSize = device->bootFile_.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, device->bootFile_.data(), device->bootFile_.size());
  *BufferSize = device->bootFile_.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PxeDevice::Start(EFI_PXE_BASE_CODE_PROTOCOL *This, BOOLEAN UseIpv6) {
  PxeDevice *device = FromPxe(This);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  // Refused before the state is looked at, so started_ stays as it was.
  if (UseIpv6) return EFI_UNSUPPORTED;
  if (device->started_) return EFI_ALREADY_STARTED;
  device->started_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PxeDevice::Stop(EFI_PXE_BASE_CODE_PROTOCOL *This) {
  PxeDevice *device = FromPxe(This);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  // Counts attempts, including those that fail.
  ++device->stopCalls_;
  // With stopWorks_ off, started_ stays set, so unscripted requests for the boot file keep getting
  // EFI_ALREADY_STARTED.
  if (!device->started_ || !device->stopWorks_) return EFI_NOT_STARTED;
  device->started_ = false;
  return EFI_SUCCESS;
}

}  // namespace host
