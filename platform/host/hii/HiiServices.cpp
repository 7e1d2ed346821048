// The HII services object and its database protocol.
#include "platform/host/hii/HiiServices.h"

#include <cstring>

namespace host {

// Fills every function table and owner pointer before installing anything, so a client that
// locates a protocol can call it at once. Each interface lives inside this object, so clients must
// stop using them when it is destroyed.
HiiServices::HiiServices(Firmware &firmware) : firmware_(firmware) {
  EFI_HII_DATABASE_PROTOCOL &db = database_.protocol;
  db.NewPackageList = NewPackageList;
  db.RemovePackageList = RemovePackageList;
  db.UpdatePackageList = UpdatePackageList;
  db.ListPackageLists = ListPackageLists;
  db.ExportPackageLists = ExportPackageLists;
  db.RegisterPackageNotify = RegisterPackageNotify;
  db.UnregisterPackageNotify = UnregisterPackageNotify;
  db.FindKeyboardLayouts = FindKeyboardLayouts;
  db.GetKeyboardLayout = GetKeyboardLayout;
  db.SetKeyboardLayout = SetKeyboardLayout;
  db.GetPackageListHandle = GetPackageListHandle;
  // From casts the protocol pointer it is given back to the Binding around it, which works because
  // protocol is the Binding's first member. The protocol must therefore be called through this
  // very instance: a copy of the table would have no owner behind it.
  database_.owner = this;

  EFI_HII_STRING_PROTOCOL &str = strings_.protocol;
  str.NewString = NewString;
  str.GetString = GetString;
  str.SetString = SetString;
  str.GetLanguages = GetLanguages;
  str.GetSecondaryLanguages = GetSecondaryLanguages;
  strings_.owner = this;

  EFI_HII_CONFIG_ROUTING_PROTOCOL &routing = routing_.protocol;
  routing.ExtractConfig = ExtractConfig;
  routing.ExportConfig = ExportConfig;
  routing.RouteConfig = RouteConfig;
  routing.BlockToConfig = BlockToConfig;
  routing.ConfigToBlock = ConfigToBlock;
  routing.GetAltConfig = GetAltConfig;
  routing_.owner = this;

  browser_.protocol.SendForm = SendForm;
  browser_.protocol.BrowserCallback = BrowserCallback;
  browser_.owner = this;

  // handle_ starts null and is passed by address to all four installs, which puts the protocols on
  // one shared handle.
  HandleDatabase &handles = firmware_.Handles();
  handles.Install(&handle_, &gEfiHiiDatabaseProtocolGuid, EFI_NATIVE_INTERFACE, Database());
  handles.Install(&handle_, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE, Strings());
  handles.Install(&handle_, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE, Routing());
  handles.Install(&handle_, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, Browser());
}

// Uninstalls in the reverse order of the constructor with the same interface pointers. The members
// are still alive while this body runs, so the tables stay valid until the last one is withdrawn.
HiiServices::~HiiServices() {
  HandleDatabase &handles = firmware_.Handles();
  handles.Uninstall(handle_, &gEfiFormBrowser2ProtocolGuid, Browser());
  handles.Uninstall(handle_, &gEfiHiiConfigRoutingProtocolGuid, Routing());
  handles.Uninstall(handle_, &gEfiHiiStringProtocolGuid, Strings());
  handles.Uninstall(handle_, &gEfiHiiDatabaseProtocolGuid, Database());
}

HiiPackageList *HiiServices::Find(EFI_HII_HANDLE handle) {
  auto it = lists_.find(handle);
  return it == lists_.end() ? nullptr : it->second.get();
}

// Copies the text with its terminator, so "AB" takes (2 + 1) * 2 = 6 bytes. Returns null when the
// pool allocation fails, which the caller has to check.
CHAR16 *HiiServices::PoolString(const std::u16string &text) {
  VOID *buffer = nullptr;
  const UINTN size = (text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(firmware_.BootServices()->AllocatePool(EfiBootServicesData, size, &buffer))) return nullptr;
  std::memcpy(buffer, text.c_str(), size);
  return static_cast<CHAR16 *>(buffer);
}

// ---- Database ---------------------------------------------------------------------------

EFI_STATUS EFIAPI HiiServices::NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                              const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                              EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (This == nullptr || PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  HiiServices &self = From(This);
  // The list is parsed before it enters the database, so a malformed one is dropped here and
  // neither lists_ nor nextHandle_ changes.
  auto list = std::make_unique<HiiPackageList>();
  const EFI_STATUS status = HiiPackageListParse(PackageList, list.get());
  if (EFI_ERROR(status)) return status;
  list->driverHandle = DriverHandle;

  auto handle = reinterpret_cast<EFI_HII_HANDLE>(self.nextHandle_);
  // Handles only count upwards: the first is 0x4849490000, the next 0x4849490010, whatever has
  // been removed in between.
  self.nextHandle_ += 0x10;
  self.lists_.emplace(handle, std::move(list));
  *Handle = handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  HiiServices &self = From(This);
  // Erasing destroys the list, so pointers obtained from Find for this handle dangle afterwards.
  // Removing the same handle a second time gives EFI_NOT_FOUND.
  return self.lists_.erase(Handle) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiServices::UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                 const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                                EFI_HII_HANDLE *Handle) {
  if (This == nullptr || HandleBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  // A null Handle is accepted only with a length of 0, which is how a caller asks for the size it
  // needs.
  if (*HandleBufferLength != 0 && Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The GUID is needed for GUID packages alone; for other types it is ignored.
  if (PackageType == EFI_HII_PACKAGE_TYPE_GUID && PackageGuid == nullptr) return EFI_INVALID_PARAMETER;
  HiiServices &self = From(This);

  // A GUID package names its kind in the 16 bytes after its header.
  auto holds = [&](const HiiPackageList &list) {
    // This matches before any package is looked at, so a list without packages counts too.
    if (PackageType == EFI_HII_PACKAGE_TYPE_ALL) return true;
    for (const HiiPackage &package : list.packages) {
      if (package.type != PackageType) continue;
      if (PackageType != EFI_HII_PACKAGE_TYPE_GUID) return true;
      // The size test keeps the comparison inside the package. A GUID package too short to hold a
      // GUID is passed over, and the search goes on with the next package.
      if (package.bytes.size() >= sizeof(EFI_HII_PACKAGE_HEADER) + sizeof(EFI_GUID) &&
          std::memcmp(package.bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER), PackageGuid, sizeof(EFI_GUID)) == 0)
        return true;
    }
    return false;
  };
  std::vector<EFI_HII_HANDLE> found;
  // The map is ordered by handle and handles only grow, so the result is in order of registration.
  for (const auto &[handle, list] : self.lists_)
    if (holds(*list)) found.push_back(handle);
  // Without a match the caller's length is left as it was.
  if (found.empty()) return EFI_NOT_FOUND;

  const UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
  // The caller's length is read before it is overwritten with the size needed. With 8-byte
  // handles, three matches and room for 16 bytes, the length becomes 24, nothing is copied and
  // EFI_BUFFER_TOO_SMALL is returned.
  const UINTN room = *HandleBufferLength;
  *HandleBufferLength = needed;
  if (room < needed) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(Handle, found.data(), needed);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                  UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                     const EFI_GUID *PackageGuid,
                                                     EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                     EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                     EFI_HANDLE *NotifyHandle) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This,
                                                       EFI_HANDLE NotificationHandle) {
  // RegisterPackageNotify gives out no handles, so there is none that this could find.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiServices::FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This,
                                                   UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer) {
  // The database keeps no keyboard layouts, so this and the two layout calls below find nothing
  // and leave their outputs untouched.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiServices::GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                                 UINT16 *KeyboardLayoutLength,
                                                 EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiServices::SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiServices::GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This,
                                                    EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  if (This == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  // For an unknown or removed handle Find gives null, and *DriverHandle is not written.
  HiiPackageList *list = From(This).Find(PackageListHandle);
  if (list == nullptr) return EFI_NOT_FOUND;
  *DriverHandle = list->driverHandle;
  return EFI_SUCCESS;
}

}  // namespace host
