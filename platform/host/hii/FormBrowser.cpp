// The form browser of the host HII services: SendForm, and the copies of variable stores.
#include <algorithm>
#include <cstring>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/FormSession.h"
#include "platform/host/hii/HiiServices.h"
#include "platform/host/hii/IfrForm.h"

namespace host {

// A store is identified by GUID and name together. Opening an existing pair replaces its bytes,
// size included, and keeps its place in the list, so there is never a second record for the pair
// through this call.
void HiiServices::BrowserStoreOpen(const EFI_GUID &guid, std::u16string name, std::vector<uint8_t> bytes) {
  if (std::vector<uint8_t> *store = BrowserStore(guid, name); store != nullptr) {
    *store = std::move(bytes);
    return;
  }
  stores_.push_back(BrowserStoreRecord{guid, std::move(name), std::move(bytes)});
}

// Closing a store that isn't open does nothing. Pointers obtained from BrowserStore for the closed
// store are dangling afterwards.
void HiiServices::BrowserStoreClose(const EFI_GUID &guid, std::u16string_view name) {
  std::erase_if(stores_, [&](const BrowserStoreRecord &s) { return s.guid == guid && s.name == name; });
}

// The pointer leads into the record itself, so writes through it change the store. Don't hold it
// across calls that open or close stores.
std::vector<uint8_t> *HiiServices::BrowserStore(const EFI_GUID &guid, std::u16string_view name) {
  for (BrowserStoreRecord &store : stores_)
    if (store.guid == guid && store.name == name) return &store.bytes;
  return nullptr;
}

// A null GUID or name matches any store, and the first match in list order wins. With both null
// this is the front store, or null when none is open.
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
  // Set before the checks so that a call refused early still leaves a defined request.
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (This == nullptr || Handle == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;
  HiiServices &self = From(This);
  // Cleared before the console and size checks, so a call that fails those leaves no earlier
  // screens behind.
  self.screens_.clear();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = self.firmware_.SystemTable()->ConOut;
  UINTN columns = 0, rows = 0;
  if (out == nullptr || EFI_ERROR(out->QueryMode(out, UINTN(out->Mode->Mode), &columns, &rows))) return EFI_UNSUPPORTED;
  FormSession::Place place{0, 0, int(columns), int(rows)};
  if (ScreenDimensions != nullptr) {
    const EFI_SCREEN_DESCRIPTOR &d = *ScreenDimensions;
    // The right column and bottom row are exclusive: left 10 and right 70 give 60 columns.
    // Requiring left below right and top below bottom also keeps the unsigned subtractions below
    // from wrapping.
    if (d.RightColumn > columns || d.BottomRow > rows || d.LeftColumn >= d.RightColumn || d.TopRow >= d.BottomRow)
      return EFI_INVALID_PARAMETER;
    place = {int(d.LeftColumn), int(d.TopRow), int(d.RightColumn - d.LeftColumn), int(d.BottomRow - d.TopRow)};
  }
  // Applies to the full console as well as to a requested area.
  if (place.columns < FormSession::kMinColumns || place.rows < FormSession::kMinRows) return EFI_INVALID_PARAMETER;

  // The first form set of the handles named (or the one named by FormSetGuid).
  for (UINTN i = 0; i < HandleCount; ++i) {
    // Handles are looked up only as the search reaches them. An unknown one ends the call, but one
    // placed after the matching form set is never examined.
    HiiPackageList *list = self.Find(Handle[i]);
    if (list == nullptr) return EFI_INVALID_PARAMETER;
    for (const HiiPackage &package : list->packages) {
      if (package.type != EFI_HII_PACKAGE_FORMS) continue;
      // The whole package is parsed before any form set is chosen, so a malformed package ends the
      // search even if a later one holds the wanted GUID.
      IfrParseResult parsed = IfrParse(package.bytes.data(), package.bytes.size());
      if (!parsed.error.empty()) {
        self.firmware_.Fault("form browser: the forms package is malformed: " + parsed.error);
        return EFI_INVALID_PARAMETER;
      }
      for (IfrFormSet &set : parsed.formSets) {
        if (FormSetGuid != nullptr && !(set.guid == *FormSetGuid)) continue;
        // The set can be moved out of the parse result because the function returns after this one
        // session, without going on with the loop.
        FormSession session(self.firmware_, self, std::move(set), FormId, Handle[i], place);
        EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
        const EFI_STATUS status = session.Run(&request);
        // Passed on whatever the session's status, so a failing run also reports its request.
        if (ActionRequest != nullptr) *ActionRequest = request;
        return status;
      }
    }
  }
  return EFI_NOT_FOUND;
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
    // Counts the terminator. A store of bytes 34 12 gives "OFFSET=0000&WIDTH=0002&VALUE=1234", 33
    // characters, so 68 bytes are needed.
    const UINTN needed = (text.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < needed) {
      *ResultsDataSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Checked after the size, so a caller can pass a null buffer with size 0 to learn how much to
    // allocate.
    if (ResultsData == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(ResultsData, text.c_str(), needed);
    *ResultsDataSize = needed;
    return EFI_SUCCESS;
  }

  if (ResultsData == nullptr) return EFI_INVALID_PARAMETER;
  // The text ends at its terminator or at the size given, whichever comes first.
  const size_t limit = *ResultsDataSize / sizeof(CHAR16);
  // The search is bounded by the limit, so text without a terminator isn't read past the given
  // size. An odd trailing byte is ignored by the division above.
  const size_t length = size_t(std::find(ResultsData, ResultsData + limit, u'\0') - ResultsData);
  // The block parser expects each block to start with '&', which the retrieved form leaves out.
  // Empty text becomes a lone "&" and is therefore refused as malformed.
  const std::u16string blocks = u"&" + std::u16string(ResultsData, length);
  // Blocks may cover just part of the store; the other bytes keep their values. If one block is
  // bad, none is written.
  const ConfigBlockResult result = ConfigBlocksApply(blocks.c_str(), store->bytes.data(), store->bytes.size());
  // A block outside the store is a bad request, not a buffer to grow.
  if (result.status == EFI_BUFFER_TOO_SMALL) return EFI_INVALID_PARAMETER;
  return result.status;
}

}  // namespace host
