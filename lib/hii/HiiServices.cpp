// The HII service pointers, located once at start-up.
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"

EFI_HII_STRING_PROTOCOL *HiiStringApi = nullptr;
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseApi = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiRoutingApi = nullptr;
EFI_HII_FONT_PROTOCOL *HiiFontApi = nullptr;
EFI_HII_IMAGE_PROTOCOL *HiiImageApi = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *FormBrowserApi = nullptr;

EFI_STATUS HiiServicesFind() {
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiStringApi))))
    HiiStringApi = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiDatabaseApi))))
    HiiDatabaseApi = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiRoutingApi))))
    HiiRoutingApi = nullptr;

  // The font and image services are optional: a failed search leaves the pointer null.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiFontApi))))
    HiiFontApi = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiImageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiImageApi))))
    HiiImageApi = nullptr;
  // Located afresh on its next use, with the services found now.
  FormBrowserApi = nullptr;
  return HiiStringApi != nullptr && HiiDatabaseApi != nullptr && HiiRoutingApi != nullptr ? EFI_SUCCESS
                                                                                          : EFI_NOT_FOUND;
}

EFI_STATUS HiiServicesLocate() {
  const EFI_STATUS status = HiiServicesFind();
  DEBUG_ASSERT(!EFI_ERROR(status));
  (void)status;
  return EFI_SUCCESS;
}
