// The HII service pointers, located once at start-up.
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"

EFI_HII_STRING_PROTOCOL *HiiStringApi = nullptr;
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseApi = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiRoutingApi = nullptr;
EFI_HII_FONT_PROTOCOL *HiiFontApi = nullptr;
EFI_HII_IMAGE_PROTOCOL *HiiImageApi = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *FormBrowserApi = nullptr;

EFI_STATUS HiiServicesLocate() {
  EFI_STATUS status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiStringApi));
  DEBUG_ASSERT(!EFI_ERROR(status));
  status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiDatabaseApi));
  DEBUG_ASSERT(!EFI_ERROR(status));
  status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiRoutingApi));
  DEBUG_ASSERT(!EFI_ERROR(status));

  // The font and image services are optional: a failed search leaves the pointer null.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiFontApi))))
    HiiFontApi = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiImageProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiImageApi))))
    HiiImageApi = nullptr;
  (void)status;
  return EFI_SUCCESS;
}
