// Android boot images as a partition holds them: ParseBootImage over the input's bytes, at
// whatever alignment and length. The kernel address the header gives is moved into the
// firmware's memory when its top bit is clear, so that placing the kernel and publishing its
// device tree are reached too; with the bit set it stays as it is and must fail cleanly.
#include <uefi/guid/DeviceTree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "loader/BdsBootImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::InputScope scope;
  std::vector<uint8_t> image(data, data + size);
  constexpr size_t kAddress = offsetof(BOOT_IMAGE_HEADER, KernelAddress);
  if (size >= kAddress + 4) {
    const uint32_t wanted = ReadUnaligned32(image.data() + kAddress);
    if ((wanted & 0x80000000u) == 0)
      WriteUnaligned32(image.data() + kAddress, uint32_t(fuzz::Firmware().Pages().Base() + (wanted & 0x00FFF000u)));
  }
  EFI_PHYSICAL_ADDRESS address = 0;
  UINTN imageSize = 0;
  if (!EFI_ERROR(ParseBootImage(image.data(), image.size(), &address, &imageSize))) {
    // The table points inside the placed kernel.
    VOID *tree = nullptr;
    if (EFI_ERROR(ConfigTableLookup(&gEfiDtbTableGuid, &tree)) || UINTN(tree) < address ||
        UINTN(tree) >= address + imageSize)
      __builtin_trap();
    gBS->InstallConfigurationTable(&gEfiDtbTableGuid, nullptr);
    gBS->FreePages(address, EFI_SIZE_TO_PAGES(imageSize));
  }
  return 0;
}
