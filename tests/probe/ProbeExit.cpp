// A refused ExitBootServices: what a loader's retry relies on. Last, because a firmware that
// only half refuses may already have let its devices go.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"exit";

}  // namespace

VOID ProbeExitBootServices(EFI_HANDLE ImageHandle) {
  UINTN runs = 0;
  EFI_EVENT event = nullptr;
  EFI_STATUS created =
      gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, ProbeCountNotify, &runs, &event);
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  gBS->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  EFI_STATUS status = gBS->ExitBootServices(ImageHandle, key + 1);
  UINTN afterBadKey = runs;
  EFI_STATUS badImage = gBS->ExitBootServices(nullptr, key);
  ProbeLine(kArea, u"EVT_SIGNAL_EXIT_BOOT_SERVICES event: %r; ExitBootServices with a stale key: %r, %lu notifications; "
                   u"with a null image: %r, %lu notifications",
            created, status, UINT64(afterBadKey), badImage, UINT64(runs));
  ProbeClose(event);
  VOID *block = nullptr;
  EFI_STATUS pool = gBS->AllocatePool(EfiBootServicesData, 16, &block);
  if (!EFI_ERROR(pool)) gBS->FreePool(block);
  ProbeLine(kArea, u"boot services after the refusals: AllocatePool %r", pool);
}
