// The PE entry point of every image. The firmware calls it with the image handle and the
// system table; it hands both on to the entry point the image names (add_efi_image ENTRY),
// which add_efi_image passes in as EFI_IMAGE_MAIN when it compiles this file for the image.
#include <uefi/Uefi.h>

#ifndef EFI_IMAGE_MAIN
#error "EFI_IMAGE_MAIN names the image's entry point; add_efi_image defines it"
#endif

// The image's own entry point: a namespace-scope function with C++ linkage.
EFI_STATUS EFIAPI EFI_IMAGE_MAIN(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return EFI_IMAGE_MAIN(ImageHandle, SystemTable);
}
