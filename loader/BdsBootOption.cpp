// Boot options: the Boot#### variables read and parsed into views that stay inside them.
#include "loader/BdsBootOption.h"

#include "lib/base/Base.h"
#include "lib/base/Variable.h"
#include "lib/print/Print.h"

namespace {

// Offsets of EFI_LOAD_OPTION's fields; the record is packed and has no C++ type of its own.
constexpr UINTN kAttributes = 0;
constexpr UINTN kFilePathListLength = 4;
constexpr UINTN kDescription = 6;

}  // namespace

EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINTN *Size, VOID **Value) {
  const EFI_STATUS status = VariableRead(Name, &gEfiGlobalVariableGuid, Value, Size);
  // These three statuses reach the caller unchanged; any other result is folded into one error.
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND || status == EFI_OUT_OF_RESOURCES) return status;
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS BootOptionParse(UINT16 Number, VOID *Data, UINTN Size, BOOT_OPTION_VIEW *View) {
  if (Data == nullptr || View == nullptr) return EFI_INVALID_PARAMETER;
  // Guarantees that the fixed fields in bytes 0 to 5 can be read below: 6 bytes of them, 2 for an
  // empty description, 4 for an end node.
  if (Size < BOOT_OPTION_MIN_SIZE) return EFI_BAD_BUFFER_SIZE;
  auto *bytes = static_cast<UINT8 *>(Data);

  // The description ends at its first NUL character, which must lie inside the variable.
  UINTN end = kDescription;
  while (end + sizeof(CHAR16) <= Size && ReadUnaligned16(bytes + end) != 0) end += sizeof(CHAR16);
  // The loop also stops when fewer than two bytes remain, so this tells a missing terminator from
  // a found one. With the description "AB" the NUL is at 10 and the path starts at 12.
  if (end + sizeof(CHAR16) > Size) return EFI_BAD_BUFFER_SIZE;
  const UINTN pathStart = end + sizeof(CHAR16);

  const UINT16 pathLength = ReadUnaligned16(bytes + kFilePathListLength);
  // Subtracting cannot wrap, as pathStart is at most Size by the check above.
  if (pathLength > Size - pathStart) return EFI_BAD_BUFFER_SIZE;
  const UINTN optionalStart = pathStart + pathLength;

  // The view is filled only after the last check, so a failed parse leaves it untouched.
  View->OptionNumber = Number;
  View->Data = Data;
  View->DataSize = Size;
  View->Attributes = ReadUnaligned32(bytes + kAttributes);
  View->FilePathListLength = pathLength;
  View->Description = reinterpret_cast<CHAR16 *>(bytes + kDescription);
  View->FilePathList = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes + pathStart);
  View->OptionalData = optionalStart < Size ? bytes + optionalStart : nullptr;
  View->OptionalDataSize = Size - optionalStart;
  return EFI_SUCCESS;
}

EFI_STATUS ReadBootOption(UINT16 Number, BOOT_OPTION_VIEW **View) {
  if (View == nullptr) return EFI_INVALID_PARAMETER;
  *View = nullptr;
  // Nine characters, terminator included; the four hex digits cover every 16-bit number.
  CHAR16 name[sizeof("Boot0000")];
  PrintUtf16(name, sizeof(name), u"Boot%04X", unsigned(Number));

  VOID *data = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadGlobalVariable(name, &size, &data);
  if (EFI_ERROR(status)) return status;
  auto *view = PoolNewZero<BOOT_OPTION_VIEW>();
  if (view == nullptr) {
    PoolFree(data);
    return EFI_OUT_OF_RESOURCES;
  }
  status = BootOptionParse(Number, data, size, view);
  if (EFI_ERROR(status)) {
    // A failed parse has not taken the data over, so both buffers are released here.
    PoolFree(data);
    PoolFree(view);
    return status;
  }
  *View = view;
  // From here the caller owns the view and, through it, the variable's data.
  return EFI_SUCCESS;
}

VOID BootOptionRelease(BOOT_OPTION_VIEW *View) {
  if (View == nullptr) return;
  // Description, path and optional data lie inside this buffer, so pointers taken from the view
  // end with it.
  PoolFree(View->Data);
  PoolFree(View);
}
