// Links Debian's arm64 libfdt into a boot-service driver image through our libfdt_env.h and
// C runtime shims: the build proves that every symbol the library needs is provided and that
// its relocations all become PE base relocations. The entry point copies the firmware's
// device tree, edits the copy with the calls the loader will use and reports the outcome.
#include <libfdt.h>
#include <uefi/guid/DeviceTree.h>

#include "lib/base/Base.h"

namespace {

constexpr int kRoom = 4096;

}  // namespace

EFI_STATUS EFIAPI FdtLinkCheckMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  VOID *tree = nullptr;
  if (EFI_ERROR(ConfigTableLookup(&gEfiDtbTableGuid, &tree)) || fdt_check_header(tree) != 0) return EFI_NOT_FOUND;

  // The header's size comes from the firmware: checked before the room is added to it.
  const UINT32 total = fdt_totalsize(tree);
  if (total > UINT32(0x7fffffff - kRoom)) return EFI_BAD_BUFFER_SIZE;
  const int size = int(total) + kRoom;
  VOID *copy = PoolAlloc(UINTN(size));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;

  int error = fdt_open_into(tree, copy, size);
  int chosen = -FDT_ERR_NOTFOUND;
  if (error == 0) {
    chosen = fdt_subnode_offset(copy, 0, "chosen");
    if (chosen == -FDT_ERR_NOTFOUND) chosen = fdt_add_subnode(copy, 0, "chosen");
    if (chosen < 0) error = chosen;
  }
  static const char kBootArgs[] = "console=ttyAMA0";
  if (error == 0) error = fdt_setprop(copy, chosen, "bootargs", kBootArgs, sizeof(kBootArgs));
  if (error == 0) error = fdt_add_mem_rsv(copy, 0x40000000, 0x1000);
  int length = 0;
  if (error == 0 && fdt_getprop(copy, chosen, "bootargs", &length) == nullptr) error = length;
  if (error == 0) error = fdt_pack(copy);
  if (error != 0 && gST->ConOut != nullptr) {
    const char *text = fdt_strerror(error);
    CHAR16 wide[64];
    UINTN n = 0;
    while (text[n] != '\0' && n < 61) {
      wide[n] = CHAR16(text[n]);
      ++n;
    }
    wide[n++] = u'\r';
    wide[n++] = u'\n';
    wide[n] = 0;
    gST->ConOut->OutputString(gST->ConOut, wide);
  }
  PoolFree(copy);
  return error == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
