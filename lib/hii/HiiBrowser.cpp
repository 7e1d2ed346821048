// The form browser's uncommitted copy of a variable store, read and handed back.
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "lib/print/Print.h"

namespace {

// The browser's results carry no routing header, but the routing service parses only whole
// responses; any well-formed header serves, since the block is named by the caller.
constexpr CHAR16 kDummyHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
constexpr UINTN kDummyHeaderLength = sizeof(kDummyHeader) / sizeof(CHAR16) - 1;

}  // namespace

CHAR16 *HiiBrowserExchange(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, CHAR16 *Results) {
  if (FormBrowserApi == nullptr &&
      EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FormBrowserApi)))) {
    FormBrowserApi = nullptr;
    return nullptr;
  }

  if (Results != nullptr) {
    UINTN size = StrSize(Results);
    const EFI_STATUS status =
        FormBrowserApi->BrowserCallback(FormBrowserApi, &size, Results, FALSE, VariableGuid, VariableName);
    return EFI_ERROR(status) ? nullptr : Results;
  }

  UINTN size = 0;
  EFI_STATUS status = FormBrowserApi->BrowserCallback(FormBrowserApi, &size, nullptr, TRUE, VariableGuid, VariableName);
  if (status == EFI_SUCCESS) return static_cast<CHAR16 *>(PoolAllocZero(sizeof(CHAR16)));
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;

  auto *fetched = static_cast<CHAR16 *>(PoolAllocZero(size));
  if (fetched == nullptr) return nullptr;
  status = FormBrowserApi->BrowserCallback(FormBrowserApi, &size, fetched, TRUE, VariableGuid, VariableName);
  if (EFI_ERROR(status)) {
    PoolFree(fetched);
    return nullptr;
  }
  return fetched;
}

bool HiiBrowserDataFetch(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize, UINT8 *Block) {
  CHAR16 *results = HiiBrowserExchange(VariableGuid, VariableName, nullptr);
  if (results == nullptr) return false;

  // "<dummy header>&<results>" and the terminator.
  const UINTN length = kDummyHeaderLength + StrLen(results) + 2;
  auto *response = static_cast<CHAR16 *>(PoolAlloc(length * sizeof(CHAR16)));
  if (response == nullptr) {
    PoolFree(results);
    return false;
  }
  PrintUtf16(response, length * sizeof(CHAR16), u"%s&%s", kDummyHeader, results);
  PoolFree(results);

  const CHAR16 *progress = nullptr;
  UINTN size = BlockSize;
  const EFI_STATUS status = HiiRoutingApi->ConfigToBlock(HiiRoutingApi, response, Block, &size, &progress);
  PoolFree(response);
  return !EFI_ERROR(status);
}
