// The form browser of the host HII services: copies of variable stores, no forms.
#include <algorithm>
#include <cstring>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiServices.h"

namespace host {

void HiiServices::BrowserStoreOpen(const EFI_GUID &guid, std::u16string name, std::vector<uint8_t> bytes) {
  if (std::vector<uint8_t> *store = BrowserStore(guid, name); store != nullptr) {
    *store = std::move(bytes);
    return;
  }
  stores_.push_back(BrowserStoreRecord{guid, std::move(name), std::move(bytes)});
}

void HiiServices::BrowserStoreClose(const EFI_GUID &guid, std::u16string_view name) {
  std::erase_if(stores_, [&](const BrowserStoreRecord &s) { return s.guid == guid && s.name == name; });
}

std::vector<uint8_t> *HiiServices::BrowserStore(const EFI_GUID &guid, std::u16string_view name) {
  for (BrowserStoreRecord &store : stores_)
    if (store.guid == guid && store.name == name) return &store.bytes;
  return nullptr;
}

HiiServices::BrowserStoreRecord *HiiServices::FindStore(const EFI_GUID *guid, const CHAR16 *name) {
  if (guid == nullptr && name == nullptr) return stores_.empty() ? nullptr : &stores_.front();
  for (BrowserStoreRecord &store : stores_)
    if ((guid == nullptr || store.guid == *guid) && (name == nullptr || store.name == name)) return &store;
  return nullptr;
}

EFI_STATUS EFIAPI HiiServices::SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                        UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                        const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                               EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                               const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  if (This == nullptr || ResultsDataSize == nullptr) return EFI_INVALID_PARAMETER;
  BrowserStoreRecord *store = From(This).FindStore(VariableGuid, VariableName);
  if (store == nullptr) return EFI_NOT_FOUND;

  if (RetrieveData) {
    // The whole store as one block, without the leading '&'.
    const std::u16string text = ConfigBlockText(0, store->bytes.data(), store->bytes.size()).substr(1);
    const UINTN needed = (text.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < needed) {
      *ResultsDataSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (ResultsData == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(ResultsData, text.c_str(), needed);
    *ResultsDataSize = needed;
    return EFI_SUCCESS;
  }

  if (ResultsData == nullptr) return EFI_INVALID_PARAMETER;
  // The text ends at its terminator or at the size given, whichever comes first.
  const size_t limit = *ResultsDataSize / sizeof(CHAR16);
  const size_t length = size_t(std::find(ResultsData, ResultsData + limit, u'\0') - ResultsData);
  const std::u16string blocks = u"&" + std::u16string(ResultsData, length);
  const ConfigBlockResult result = ConfigBlocksApply(blocks.c_str(), store->bytes.data(), store->bytes.size());
  // A block outside the store is a bad request, not a buffer to grow.
  if (result.status == EFI_BUFFER_TOO_SMALL) return EFI_INVALID_PARAMETER;
  return result.status;
}

}  // namespace host
