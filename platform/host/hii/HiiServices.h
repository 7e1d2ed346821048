// The host firmware's HII services: the database, string, configuration-routing and form
// browser protocols, installed together on a handle of their own.
//
//   host::HiiServices hii;            // over Firmware::Current(); uninstalled when it goes
//   HiiServicesLocate();              // lib/hii now finds them
//   hii.BrowserStoreOpen(guid, u"NAME", bytes);   // what the browser holds for a form
//
// The database keeps every package of a registered list and decodes its string packages;
// strings added or changed later live in the decoded packages. The routing service converts
// between configuration strings and blocks, and routes ExtractConfig and RouteConfig to the
// configuration access protocol on the handle whose device path a string's PATH names
// (ExportConfig and GetAltConfig are not offered). The browser shows a form of a registered
// package list (FormSession.h) and holds copies of variable stores that BrowserCallback
// reads and changes; a form whose IFR is malformed is refused and recorded as a fault.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/FormBrowser.h>
#include <uefi/protocol/HiiConfigAccess.h>
#include <uefi/protocol/HiiConfigRouting.h>
#include <uefi/protocol/HiiDatabase.h>
#include <uefi/protocol/HiiString.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/Firmware.h"
#include "platform/host/ScreenModel.h"
#include "platform/host/hii/HiiPackageList.h"

namespace host {

class HiiServices {
 public:
  explicit HiiServices(Firmware &firmware = Firmware::Current());
  ~HiiServices();
  HiiServices(const HiiServices &) = delete;
  HiiServices &operator=(const HiiServices &) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_HII_DATABASE_PROTOCOL *Database() { return &database_.protocol; }
  EFI_HII_STRING_PROTOCOL *Strings() { return &strings_.protocol; }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() { return &routing_.protocol; }
  EFI_FORM_BROWSER2_PROTOCOL *Browser() { return &browser_.protocol; }

  // ---- Database contents
  // The registered list behind an HII handle, or null.
  HiiPackageList *Find(EFI_HII_HANDLE handle);
  size_t PackageListCount() const { return lists_.size(); }

  // ---- The browser's copies of variable stores
  // Opens (or replaces) a store as if a form using it were shown. The first store opened is
  // the default one, used when BrowserCallback names none.
  void BrowserStoreOpen(const EFI_GUID &guid, std::u16string name, std::vector<uint8_t> bytes);
  void BrowserStoreClose(const EFI_GUID &guid, std::u16string_view name);
  // The current bytes of a store, or null.
  std::vector<uint8_t> *BrowserStore(const EFI_GUID &guid, std::u16string_view name);

  // ---- What the browser showed
  // The screen each time the last SendForm waited for a key, oldest first.
  const std::vector<ScreenModel> &BrowserScreens() const { return screens_; }
  void RecordBrowserScreen(const ScreenModel &screen) { screens_.push_back(screen); }

  // ---- Routing
  // The configuration access protocol on the handle whose device path is Path, or null.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessFor(const std::vector<uint8_t> &path);

 private:
  template <typename Protocol>
  struct Binding {
    Protocol protocol;
    HiiServices *owner;
  };
  struct BrowserStoreRecord {
    EFI_GUID guid;
    std::u16string name;
    std::vector<uint8_t> bytes;
  };

  template <typename Protocol>
  static HiiServices &From(const Protocol *This) {
    return *reinterpret_cast<const Binding<Protocol> *>(This)->owner;
  }
  // Pool memory of the firmware, which the caller frees with FreePool.
  CHAR16 *PoolString(const std::u16string &text);
  BrowserStoreRecord *FindStore(const EFI_GUID *guid, const CHAR16 *name);
  // Hands each section of Text to its driver: ExtractConfig when Extract (appending the
  // results to Results), else RouteConfig.
  EFI_STATUS Route(const CHAR16 *text, bool extract, const CHAR16 **progress, std::u16string *results);

  // Database
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                          EFI_HII_HANDLE *Handle);
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  static EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                            const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                            EFI_HII_HANDLE *Handle);
  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                              UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  static EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                 const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                 EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  static EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This,
                                                   EFI_HANDLE NotificationHandle);
  static EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                               EFI_GUID *KeyGuidBuffer);
  static EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                             UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  static EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid);
  static EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);

  // Strings
  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                                     const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                     EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                     UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                     const EFI_FONT_INFO *StringFontInfo);
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        CHAR8 *Languages, UINTN *LanguagesSize);
  static EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                 const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                                 UINTN *SecondaryLanguagesSize);

  // Configuration routing
  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                         const CHAR16 **Progress, EFI_STRING *Results);
  static EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                                       const CHAR16 **Progress);
  static EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                         const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                                         const CHAR16 **Progress);
  static EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                         UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress);
  static EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                        const EFI_GUID *Guid, const CHAR16 *Name,
                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *AltCfgId,
                                        EFI_STRING *AltCfgResp);

  // Form browser
  static EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                    UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                    const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  static EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                           EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                           const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

  Firmware &firmware_;
  EFI_HANDLE handle_ = nullptr;
  Binding<EFI_HII_DATABASE_PROTOCOL> database_{};
  Binding<EFI_HII_STRING_PROTOCOL> strings_{};
  Binding<EFI_HII_CONFIG_ROUTING_PROTOCOL> routing_{};
  Binding<EFI_FORM_BROWSER2_PROTOCOL> browser_{};

  // HII handles are made-up addresses that are never reused, so a stale handle finds
  // nothing instead of a newer list.
  std::map<EFI_HII_HANDLE, std::unique_ptr<HiiPackageList>> lists_;
  uintptr_t nextHandle_ = 0x4849490000;
  std::vector<BrowserStoreRecord> stores_;
  std::vector<ScreenModel> screens_;
};

}  // namespace host
