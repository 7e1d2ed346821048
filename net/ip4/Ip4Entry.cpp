// Tessaline's image entry and unload. The target build compiles this file into the image
// itself; the host build takes it from the library, so tests load the driver the same way.
#include "lib/base/DriverModel.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4DriverName.h"
#include "net/ip4/Ip4Ipsec.h"
#include "net/ip4/config/Ip4Config2Instances.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"

EFI_STATUS EFIAPI Ip4DriverUnload(EFI_HANDLE ImageHandle) {
  EFI_STATUS status = DefaultUnload(ImageHandle);
  if (EFI_ERROR(status)) return status;
  Ip4IpsecWatchStop();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DriverGlobalsInit(ImageHandle, SystemTable);
  Ip4CfgInstancesReset();
  EFI_STATUS status = DpcLibInit();
  if (EFI_ERROR(status)) return status;
  status = DriverSetUnload(ImageHandle, Ip4DriverUnload);
  if (EFI_ERROR(status)) return status;
  status = Ip4IpsecWatchStart();
  if (EFI_ERROR(status)) return status;
  status = DriverModelInstall(ImageHandle, &gIp4DriverBinding, ImageHandle,
                              IP4_INSTALL_COMPONENT_NAME ? &gIp4ComponentName : nullptr,
                              IP4_INSTALL_COMPONENT_NAME2 ? &gIp4ComponentName2 : nullptr);
  if (EFI_ERROR(status)) Ip4IpsecWatchStop();
  return status;
}
