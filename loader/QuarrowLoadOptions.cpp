// The boot-manager form of the command line: the image's load options, one line of UCS-2
// text cut into tokens.
//
// The load options are outside input: their size may be odd or claim more than the text
// holds, the text may lack a terminator and hold tokens of any length. They are read once,
// bounded by both the size and the first NUL, into a terminated pool copy; tokens are cut
// from that copy only.
#include "lib/base/Base.h"
#include "loader/LoaderStrings.h"
#include "loader/Quarrow.h"

namespace {

// A token that is exactly a flag: two characters, the first '-'.
bool IsFlagToken(const CHAR16 *Token) { return Token[0] == u'-' && Token[1] != 0 && Token[2] == 0; }

// The load options as a terminated pool string, or null (with *Status) when there are none.
CHAR16 *LoadOptionsText(const EFI_LOADED_IMAGE_PROTOCOL *Image, EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  if (Image->LoadOptions == nullptr || Image->LoadOptionsSize < sizeof(CHAR16)) return nullptr;

  // Characters are read byte by byte: the options need not be aligned, and an odd last byte
  // is not part of any character.
  const auto *bytes = static_cast<const UINT8 *>(Image->LoadOptions);
  const UINTN maxChars = Image->LoadOptionsSize / sizeof(CHAR16);
  UINTN length = 0;
  while (length < maxChars && ReadUnaligned16(bytes + length * sizeof(CHAR16)) != 0) ++length;
  if (length == 0) return nullptr;

  auto *text = static_cast<CHAR16 *>(PoolAlloc((length + 1) * sizeof(CHAR16)));
  if (text == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  CopyMem(text, bytes, length * sizeof(CHAR16));
  text[length] = 0;
  return text;
}

// Stores Token in *Slot, releasing what a flag given earlier left there.
VOID Keep(CHAR16 **Slot, CHAR16 *Token) {
  PoolFree(*Slot);
  *Slot = Token;
}

// Steps 3 to 7 over the text: EFI_INVALID_PARAMETER for options that make no command line,
// EFI_NOT_FOUND when the kernel path is missing, EFI_OUT_OF_RESOURCES. The caller releases
// the outputs on failure.
EFI_STATUS TokensToArguments(CHAR16 *Text, BOOT_ARGUMENTS *Args) {
  CHAR16 *cursor = Text;
  CHAR16 *token = nullptr;
  EFI_STATUS status = NextOptionToken(&cursor, &token);
  if (status == EFI_NOT_FOUND) {
    PrintLoaderUsage();
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(status)) return status;
  if (IsFlagToken(token)) {
    PrintLoaderMessage(nullptr, LDR_STR_NO_KERNEL);
    PoolFree(token);
    return EFI_NOT_FOUND;
  }
  Args->KernelPath = token;

  bool fdtGiven = false;
  bool atagGiven = false;
  while (*cursor != 0) {
    status = NextOptionToken(&cursor, &token);
    if (status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(status)) return status;
    if (!IsFlagToken(token)) {
      PrintLoaderMessage(nullptr, LDR_STR_BAD_FLAG, UINTN(token[0]), UINTN(token[1]));
      PoolFree(token);
      return EFI_INVALID_PARAMETER;
    }
    const CHAR16 letter = token[1];
    PoolFree(token);

    CHAR16 *value = nullptr;
    status = NextOptionToken(&cursor, &value);
    if (status == EFI_OUT_OF_RESOURCES) return status;
    if (EFI_ERROR(status) || IsFlagToken(value)) {
      PrintLoaderMessage(nullptr, LDR_STR_NO_VALUE, UINTN(letter));
      PoolFree(value);
      return EFI_INVALID_PARAMETER;
    }

    switch (letter) {
      case u'a':
        if (fdtGiven) {
          PoolFree(value);
          PrintLoaderMessage(nullptr, LDR_STR_ATAG_WITH_FDT);
          return EFI_INVALID_PARAMETER;
        }
        Args->AtagMachineId = StrDecimalValue(value);
        PoolFree(value);
        atagGiven = true;
        break;
      case u'c':
        Keep(&Args->CommandLine, value);
        break;
      case u'd':
        Keep(&Args->FdtPath, value);
        if (atagGiven) {
          PrintLoaderMessage(nullptr, LDR_STR_ATAG_WITH_FDT);
          return EFI_INVALID_PARAMETER;
        }
        fdtGiven = true;
        break;
      case u'f':
        Keep(&Args->InitrdPath, value);
        break;
      default:
        PoolFree(value);
        PrintLoaderMessage(nullptr, LDR_STR_BAD_FLAG, UINTN(u'-'), UINTN(letter));
        return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NextOptionToken(CHAR16 **Cursor, CHAR16 **Token) {
  DEBUG_ASSERT(Cursor != nullptr && *Cursor != nullptr && Token != nullptr);
  *Token = nullptr;
  const CHAR16 *start = *Cursor;
  while (*start == u' ') ++start;
  if (*start == 0) return EFI_NOT_FOUND;

  // The token is never longer than what remains of the text.
  auto *token = static_cast<CHAR16 *>(PoolAlloc(StrSize(start)));
  if (token == nullptr) return EFI_OUT_OF_RESOURCES;

  bool quoted = false;
  bool escape = false;
  UINTN copied = 0;
  const CHAR16 *c = start;
  for (; *c != 0; ++c) {
    // A caret does not protect a space: outside quotes it still ends the token.
    if (*c == u' ' && !quoted) break;
    if (!escape && *c == u'^') {
      escape = true;
      continue;
    }
    if (!escape && *c == u'"') {
      quoted = !quoted;
      continue;
    }
    token[copied++] = *c;
    escape = false;
  }
  if (copied == 0) {
    PoolFree(token);
    return EFI_NOT_FOUND;
  }
  token[copied] = 0;
  *Token = token;
  *Cursor = const_cast<CHAR16 *>(c);
  return EFI_SUCCESS;
}

EFI_STATUS ParseLoadOptions(BOOT_ARGUMENTS *Args) {
  *Args = {};
  Args->AtagMachineId = ATAG_MACHINE_ID_NONE;

  EFI_LOADED_IMAGE_PROTOCOL *image = nullptr;
  EFI_STATUS status =
      gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&image));
  if (EFI_ERROR(status)) return status;

  CHAR16 *text = LoadOptionsText(image, &status);
  if (EFI_ERROR(status)) return status;
  if (text == nullptr) {
    PrintLoaderUsage();
    return EFI_INVALID_PARAMETER;
  }
  status = TokensToArguments(text, Args);
  PoolFree(text);
  if (EFI_ERROR(status)) BootArgumentsRelease(Args);
  return status;
}
