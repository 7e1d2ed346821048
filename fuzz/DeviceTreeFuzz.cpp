// The device tree a boot is handed, from a file of the boot medium or from the firmware: the
// input is the blob as loaded, of any size. DeviceTreePrepare copies and edits it; what it
// hands back must be a tree libfdt accepts (the input itself when editing had to stop), and
// nothing of the preparation may stay held.
#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "loader/QuarrowFdt.h"

namespace {

// The run of pages the firmware holds at Address.
void ReleaseRunAt(EFI_PHYSICAL_ADDRESS address) {
  for (const host::Allocation &a : fuzz::Firmware().Pages().Outstanding()) {
    if (address >= a.address && address < a.address + a.size) {
      gBS->FreePages(a.address, a.size / EFI_PAGE_SIZE);
      return;
    }
  }
  std::abort();  // the tree handed back lies in no allocation
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fuzz::InputScope scope;
  const UINTN pages = EFI_SIZE_TO_PAGES(size);
  EFI_PHYSICAL_ADDRESS loaded = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesCode, pages, &loaded))) std::abort();
  std::memcpy(reinterpret_cast<void *>(loaded), data, size);

  EFI_PHYSICAL_ADDRESS tree = loaded;
  UINTN treeSize = size;
  const EFI_STATUS status =
      DeviceTreePrepare(fuzz::Firmware().Pages().Base(), "console=ttyAMA0", 0x44000000, 0x1000, &tree, &treeSize);
  if (!EFI_ERROR(status)) {
    const void *fdt = reinterpret_cast<const void *>(tree);
    if (fdt_check_header(fdt) != 0 || fdt_totalsize(fdt) != treeSize) std::abort();
    if (tree != loaded) ReleaseRunAt(tree);
  }
  gBS->FreePages(loaded, pages);
  return 0;
}
