// Run on U-Boot after Tessaline.efi was started as a resident driver (run-tessaline.sh): finds
// Tessaline's driver binding (version 0x0A), has it judge every handle of the firmware (none
// has a managed network, so it must refuse all), connects every handle as a boot manager
// would, and checks that no IPv4 service binding appeared. Prints what it saw and powers off.
#include <uefi/protocol/Ip4.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"

namespace {

constexpr UINT32 kTessalineVersion = 0x0A;

EFI_DRIVER_BINDING_PROTOCOL *FindTessaline() {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, nullptr, &count, &handles)))
    return nullptr;
  EFI_DRIVER_BINDING_PROTOCOL *found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&binding))))
      continue;
    if (binding->Version == kTessalineVersion) found = binding;
  }
  gBS->FreePool(handles);
  return found;
}

bool Check() {
  EFI_DRIVER_BINDING_PROTOCOL *tessaline = FindTessaline();
  if (tessaline == nullptr) {
    ConsolePrint(u"TESSALINE: no driver binding of version 0x0A\n");
    return false;
  }
  ConsolePrint(u"TESSALINE: driver binding version 0x%02X resident\n", tessaline->Version);

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return false;
  UINTN refused = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (tessaline->Supported(tessaline, handles[i], nullptr) != EFI_SUCCESS) ++refused;
  }
  ConsolePrint(u"TESSALINE: Supported refused %s handle of the firmware\n", refused == count ? u"every" : u"not every");
  for (UINTN i = 0; i < count; ++i) gBS->ConnectController(handles[i], nullptr, nullptr, TRUE);
  gBS->FreePool(handles);

  UINTN services = 0;
  EFI_HANDLE *bound = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, nullptr, &services, &bound)))
    gBS->FreePool(bound);
  ConsolePrint(u"TESSALINE: IPv4 services after connecting every handle: %u\n", unsigned(services));
  return refused == count && services == 0;
}

}  // namespace

EFI_STATUS EFIAPI TessalineCheckMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  const bool passed = Check();
  ConsolePrint(passed ? u"TESSALINE: PASS\n" : u"TESSALINE: FAIL\n");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return passed ? EFI_SUCCESS : EFI_ABORTED;
}
