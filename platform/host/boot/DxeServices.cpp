/*
 * Publishes a services table whose Dispatch runs queued callbacks one per call. Dispatch finds its
 * instance through the static current_, which the constructor sets and the destructor puts back to
 * the previous one, so nested instances must be destroyed in reverse order.
 */
#include "platform/host/boot/DxeServices.h"

#include <stdexcept>

namespace host {

namespace {

EFI_STATUS EFIAPI Schedule(EFI_HANDLE, const EFI_GUID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Trust(EFI_HANDLE, const EFI_GUID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

}  // namespace

DxeServices *DxeServices::current_ = nullptr;

DxeServices::DxeServices(Firmware &firmware) : firmware_(firmware), previous_(current_) {
  table_.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  table_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  table_.Hdr.HeaderSize = sizeof(table_);
  table_.Dispatch = Dispatch;
  table_.Schedule = Schedule;
  table_.Trust = Trust;
  table_.ProcessFirmwareVolume = ProcessFirmwareVolume;
  if (firmware_.ConfigTables().Install(&gEfiDxeServicesTableGuid, &table_) != EFI_SUCCESS)
    throw std::runtime_error("DxeServices: the table cannot be installed");
  current_ = this;
}

DxeServices::~DxeServices() {
  // Removes the table only if it is still this one; another instance may have installed its own
  // under the same GUID.
  if (firmware_.ConfigTables().Find(gEfiDxeServicesTableGuid) == &table_)
    firmware_.ConfigTables().Install(&gEfiDxeServicesTableGuid, nullptr);
  current_ = previous_;
}

EFI_STATUS EFIAPI DxeServices::Dispatch() {
  DxeServices *dxe = current_;
  if (dxe == nullptr) {
    Firmware::Current().Fault("DxeServices.Dispatch: no table is installed");
    return EFI_NOT_FOUND;
  }
  ++dxe->dispatchCalls_;
  // Reached when a round itself calls Dispatch; that call is counted but takes no round from the
  // queue.
  if (dxe->dispatching_) return EFI_ALREADY_STARTED;
  if (dxe->rounds_.empty()) return EFI_NOT_FOUND;
  // Taken off the queue before it runs, so the round can queue further rounds for later calls.
  std::function<void()> round = std::move(dxe->rounds_.front());
  dxe->rounds_.pop_front();
  dxe->dispatching_ = true;
  round();
  dxe->dispatching_ = false;
  return EFI_SUCCESS;
}

}  // namespace host
