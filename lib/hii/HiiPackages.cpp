// Registering and removing package lists built from the build's compiled package arrays.
#include <stdarg.h>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"

namespace {

// Each array starts with its own 32-bit length, those 4 bytes included.
constexpr UINT32 kArrayLengthSize = sizeof(UINT32);

}  // namespace

EFI_HII_HANDLE HiiPackagesRegister(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  DEBUG_ASSERT(PackageListGuid != nullptr);

  // The packages of all arrays, without their length words. An array shorter than its own
  // length word, or a total the list header cannot state, is refused.
  va_list args;
  va_start(args, DeviceHandle);
  UINT32 packagesLength = 0;
  bool valid = true;
  for (const UINT8 *array = va_arg(args, const UINT8 *); array != nullptr; array = va_arg(args, const UINT8 *)) {
    const UINT32 arrayLength = ReadUnaligned32(array);
    if (arrayLength < kArrayLengthSize ||
        __builtin_add_overflow(packagesLength, arrayLength - kArrayLengthSize, &packagesLength)) {
      valid = false;
      break;
    }
  }
  va_end(args);
  if (!valid || packagesLength == 0) return nullptr;

  const UINT32 fixedLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + EFI_HII_END_PACKAGE_LENGTH;
  UINT32 listLength = 0;
  if (__builtin_add_overflow(packagesLength, fixedLength, &listLength)) return nullptr;

  auto *list = static_cast<UINT8 *>(PoolAllocZero(listLength));
  if (list == nullptr) return nullptr;
  auto *header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list);
  CopyMem(&header->PackageListGuid, PackageListGuid, sizeof(EFI_GUID));
  header->PackageLength = listLength;

  UINT8 *cursor = list + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  va_start(args, DeviceHandle);
  for (const UINT8 *array = va_arg(args, const UINT8 *); array != nullptr; array = va_arg(args, const UINT8 *)) {
    const UINT32 contentLength = ReadUnaligned32(array) - kArrayLengthSize;
    CopyMem(cursor, array + kArrayLengthSize, contentLength);
    cursor += contentLength;
  }
  va_end(args);
  // The end package: length 4, type END, written byte by byte (the list has no alignment).
  WriteUnaligned32(cursor, EFI_HII_END_PACKAGE_LENGTH | (UINT32(EFI_HII_PACKAGE_END) << 24));

  EFI_HII_HANDLE handle = nullptr;
  const EFI_STATUS status = HiiDatabaseApi->NewPackageList(HiiDatabaseApi, header, DeviceHandle, &handle);
  PoolFree(list);
  return EFI_ERROR(status) ? nullptr : handle;
}

VOID HiiPackagesUnregister(EFI_HII_HANDLE HiiHandle) {
  const EFI_STATUS status = HiiDatabaseApi->RemovePackageList(HiiDatabaseApi, HiiHandle);
  DEBUG_ASSERT(!EFI_ERROR(status));
  (void)status;
}
