// Configuration strings from the form browser: the input's first byte chooses the block size
// and how the browser answers, the rest is UTF-16 text (a last odd byte dropped, a copy with
// a terminator). The text is matched as a configuration header (HiiConfigHeaderMatches,
// HiiConfigSectionEqual), read into a block as the browser's results (HiiBrowserDataFetch,
// through the host routing service's ConfigToBlock), given to ConfigToBlock as a whole
// response, and handed back to the host browser's copy of a store. Blocks carry guard bytes
// on both sides, checked after each call; a call that fails must leave its block as it was.
//
// The text is also routed (RouteConfig, ExtractConfig) to the setup form's side: a handle
// with the form's vendor device path whose configuration access protocol converts with the
// form's own routines (Ip4CfgNvConfigToBlock, Ip4CfgNvBlockToConfig) over a guarded record;
// and the input's bytes, as a record, go through the form's field checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2Nv.h"
#include "platform/host/hii/HiiServices.h"

namespace {

constexpr EFI_GUID kStoreGuid = {0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3b}};
constexpr CHAR16 kStoreName[] = u"IP4_CONFIG2_IFR_NVDATA";
constexpr size_t kStoreSize = 64;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint8_t kBlockByte = 0x5A;

void Require(bool condition) {
  if (!condition) std::abort();
}

// How the browser answers a request for its current data.
enum class Answer : uint8_t {
  Text,        // the input's text, after a size query as usual
  Nothing,     // success at once: nothing to report
  FailSecond,  // the size query, then an error instead of the text
  Refuse,      // no such store
};

struct Browser {
  EFI_FORM_BROWSER2_PROTOCOL protocol;
  const std::u16string *text;
  Answer answer;
};

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, EFI_GUID *, EFI_FORM_ID,
                           const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// Answers a fetch with the input's text; hands anything given back to the host browser.
EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                  const CHAR16 *VariableName) {
  const auto *browser = reinterpret_cast<const Browser *>(This);
  if (!RetrieveData) {
    EFI_FORM_BROWSER2_PROTOCOL *host = fuzz::Hii().Browser();
    return host->BrowserCallback(host, ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
  }
  if (browser->answer == Answer::Refuse) return EFI_NOT_FOUND;
  if (browser->answer == Answer::Nothing) return EFI_SUCCESS;
  const UINTN needed = (browser->text->size() + 1) * sizeof(CHAR16);
  if (*ResultsDataSize < needed) {
    *ResultsDataSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (browser->answer == Answer::FailSecond) return EFI_DEVICE_ERROR;
  std::memcpy(ResultsData, browser->text->c_str(), needed);
  *ResultsDataSize = needed;
  return EFI_SUCCESS;
}

Browser gBrowser = {{SendForm, BrowserCallback}, nullptr, Answer::Text};

// A block of Size bytes between two guards.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t size) : size_(size), bytes_(kGuard + size + kGuard, kGuardByte) {
    std::memset(bytes_.data() + kGuard, kBlockByte, size);
  }
  UINT8 *Data() { return bytes_.data() + kGuard; }
  UINTN Size() const { return size_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
    return true;
  }
  bool Untouched() const {
    for (size_t i = 0; i < size_; ++i)
      if (bytes_[kGuard + i] != kBlockByte) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// The setup form's side of the routing: VenHw(Ip4SetupVendorPathGuid), and a configuration
// access protocol over a guarded record.
struct FormSide {
  EFI_HII_CONFIG_ACCESS_PROTOCOL access;
  GuardedBlock *record;
  int calls;
  EFI_HANDLE handle;
  uint8_t path[24];
};

FormSide *Form(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return reinterpret_cast<FormSide *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

EFI_STATUS EFIAPI FormExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                              const CHAR16 **Progress, EFI_STRING *Results) {
  FormSide *form = Form(This);
  ++form->calls;
  const auto *nv = reinterpret_cast<const IP4_CONFIG2_IFR_NVDATA *>(form->record->Data());
  return Ip4CfgNvBlockToConfig(Request, form->handle, nv, Progress, Results);
}

EFI_STATUS EFIAPI FormRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                            const CHAR16 **Progress) {
  FormSide *form = Form(This);
  ++form->calls;
  auto *nv = reinterpret_cast<IP4_CONFIG2_IFR_NVDATA *>(form->record->Data());
  return Ip4CfgNvConfigToBlock(Configuration, nv, Progress);
}

EFI_STATUS EFIAPI FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                               EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

FormSide gForm = {{FormExtract, FormRoute, FormCallback}, nullptr, 0, nullptr, {}};

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzz::Firmware();
  HiiServicesLocate();
  const uint8_t node[4] = {1, 4, 20, 0};
  std::memcpy(gForm.path, node, 4);
  std::memcpy(gForm.path + 4, &Ip4SetupVendorPathGuid, sizeof(EFI_GUID));
  const uint8_t end[4] = {0x7f, 0xff, 4, 0};
  std::memcpy(gForm.path + 20, end, 4);
  Require(!EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&gForm.handle, &gEfiDevicePathProtocolGuid, gForm.path,
                                                            &gEfiHiiConfigAccessProtocolGuid, &gForm.access, nullptr)));
}

// Whether Text holds Start and, after it, Stop: what HiiConfigSectionEqual needs to compare
// a text with itself.
bool HasSection(const std::u16string &text, const char16_t *start, const char16_t *stop) {
  const size_t at = text.find(start);
  return at != std::u16string::npos && text.find(stop, at + std::char_traits<char16_t>::length(start)) !=
                                           std::u16string::npos;
}

void MatchHeaders(const std::u16string &text) {
  const CHAR16 *t = text.c_str();
  HiiConfigHeaderMatches(t, &kStoreGuid, kStoreName);
  HiiConfigHeaderMatches(t, &kStoreGuid, nullptr);
  HiiConfigHeaderMatches(t, nullptr, kStoreName);
  HiiConfigHeaderMatches(t, nullptr, u"");
  // With nothing to compare every header matches.
  Require(HiiConfigHeaderMatches(t, nullptr, nullptr));

  CHAR16 *built = HiiConfigHeaderBuild(&kStoreGuid, kStoreName, nullptr);
  Require(built != nullptr);
  static constexpr const char16_t *kMarkers[][2] = {
      {u"GUID=", u"&NAME="}, {u"&NAME=", u"&PATH="}, {u"&OFFSET=", u"&WIDTH="}, {u"&WIDTH=", u"&VALUE="}, {u"=", u"&"}};
  for (const auto &marker : kMarkers) {
    Require(HiiConfigSectionEqual(t, t, marker[0], marker[1]) == HasSection(text, marker[0], marker[1]));
    Require(HiiConfigSectionEqual(t, built, marker[0], marker[1]) ==
            HiiConfigSectionEqual(built, t, marker[0], marker[1]));
  }
  PoolFree(built);
}

void FetchIntoBlock(size_t blockSize) {
  GuardedBlock block(blockSize);
  FormBrowserApi = &gBrowser.protocol;
  const bool fetched = HiiBrowserDataFetch(&kStoreGuid, kStoreName, block.Size(), block.Data());
  Require(block.GuardsIntact());
  Require(fetched || block.Untouched());
}

void ResponseToBlock(const std::u16string &text, size_t blockSize) {
  GuardedBlock block(blockSize);
  UINTN size = block.Size();
  const CHAR16 *progress = nullptr;
  const EFI_STATUS status = HiiRoutingApi->ConfigToBlock(HiiRoutingApi, text.c_str(), block.Data(), &size, &progress);
  Require(block.GuardsIntact());
  Require(progress >= text.c_str() && progress <= text.c_str() + text.size());
  if (status == EFI_SUCCESS) {
    // The index of the last byte written.
    Require(size < (blockSize != 0 ? blockSize : 1));
  } else {
    Require(block.Untouched());
    if (status == EFI_BUFFER_TOO_SMALL) Require(size > blockSize);
  }
}

void HandBack(const std::u16string &text) {
  fuzz::Hii().BrowserStoreOpen(kStoreGuid, kStoreName, std::vector<uint8_t>(kStoreSize, kBlockByte));
  FormBrowserApi = &gBrowser.protocol;
  std::u16string results = text;
  CHAR16 *returned = HiiBrowserExchange(&kStoreGuid, kStoreName, results.data());
  Require(returned == nullptr || returned == results.data());
  const std::vector<uint8_t> *store = fuzz::Hii().BrowserStore(kStoreGuid, kStoreName);
  Require(store != nullptr && store->size() == kStoreSize);
  if (returned == nullptr) Require(*store == std::vector<uint8_t>(kStoreSize, kBlockByte));
}

// Routed both ways to the form's side: nothing outside its record is written, and nothing
// at all unless the text reached it.
void RouteToForm(const std::u16string &text) {
  GuardedBlock record(sizeof(IP4_CONFIG2_IFR_NVDATA));
  gForm.record = &record;
  gForm.calls = 0;
  const CHAR16 *progress = nullptr;
  EFI_STATUS status = HiiRoutingApi->RouteConfig(HiiRoutingApi, text.c_str(), &progress);
  Require(record.GuardsIntact());
  Require(progress >= text.c_str() && progress <= text.c_str() + text.size());
  if (gForm.calls == 0) Require(record.Untouched());
  // A single section the form refused wrote nothing.
  if (EFI_ERROR(status) && text.find(u"&GUID=") == std::u16string::npos) Require(record.Untouched());

  EFI_STRING results = nullptr;
  status = HiiRoutingApi->ExtractConfig(HiiRoutingApi, text.c_str(), &progress, &results);
  Require(record.GuardsIntact());
  Require(EFI_ERROR(status) == (results == nullptr));
  if (results != nullptr) PoolFree(results);
  gForm.record = nullptr;
}

// The form's conversion alone, and its field checks over a record made of the input.
void FormRecord(const std::u16string &text, const uint8_t *data, size_t size) {
  GuardedBlock record(sizeof(IP4_CONFIG2_IFR_NVDATA));
  const CHAR16 *progress = nullptr;
  const EFI_STATUS status =
      Ip4CfgNvConfigToBlock(text.c_str(), reinterpret_cast<IP4_CONFIG2_IFR_NVDATA *>(record.Data()), &progress);
  Require(record.GuardsIntact());
  if (EFI_ERROR(status)) Require(record.Untouched());

  // An exact-size record: a field read past its end reads past the allocation.
  auto nv = std::make_unique<IP4_CONFIG2_IFR_NVDATA>();
  std::memcpy(nv.get(), data, std::min(size, sizeof(*nv)));
  for (EFI_QUESTION_ID question = IP4_CFG_QUESTION_LOCAL_ADDRESS; question <= IP4_CFG_QUESTION_LOCAL_DNS; ++question) {
    const CHAR16 *refusal = nullptr;
    const EFI_STATUS checked = Ip4CfgCheckQuestion(nv.get(), question, &refusal);
    Require(EFI_ERROR(checked) == (refusal != nullptr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  SetUpOnce();
  const size_t blockSize = data[0] & 0x3f;
  const std::u16string text = fuzz::Utf16(data + 1, size - 1);
  // The text as C code sees it: up to the first NUL.
  const std::u16string cut = text.substr(0, text.find(u'\0'));
  gBrowser.text = &cut;
  gBrowser.answer = Answer(data[0] >> 6);

  fuzz::InputScope scope;
  MatchHeaders(cut);
  FetchIntoBlock(blockSize);
  ResponseToBlock(cut, blockSize);
  HandBack(cut);
  RouteToForm(cut);
  FormRecord(cut, data + 1, size - 1);
  return 0;
}
