// Boot options as a variable holds them: the input is stored as Boot0000 and read back with
// ReadBootOption, and every part of the view is read to its end, so a length that points
// past the variable shows as an overflow of its pool copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "loader/BdsBootOption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::InputScope scope;
  // An empty variable cannot be stored; a longer one than the store takes is refused there.
  if (EFI_ERROR(gRT->SetVariable(u"Boot0000", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, size, data)))
    return 0;
  BOOT_OPTION_VIEW *view = nullptr;
  if (!EFI_ERROR(ReadBootOption(0, &view))) {
    const auto *end = static_cast<const uint8_t *>(view->Data) + view->DataSize;
    volatile uint8_t sink = 0;
    for (const CHAR16 *c = view->Description; *c != 0; ++c) sink = sink + uint8_t(*c);
    const auto *path = reinterpret_cast<const uint8_t *>(view->FilePathList);
    for (UINTN i = 0; i < view->FilePathListLength; ++i) sink = sink + path[i];
    for (UINTN i = 0; i < view->OptionalDataSize; ++i) sink = sink + view->OptionalData[i];
    if (path + view->FilePathListLength > end ||
        (view->OptionalData != nullptr && view->OptionalData + view->OptionalDataSize != end))
      __builtin_trap();
    BootOptionRelease(view);
  }
  gRT->SetVariable(u"Boot0000", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, nullptr);
  return 0;
}
