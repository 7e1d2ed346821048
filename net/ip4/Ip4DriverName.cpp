// The driver's and its children's names.
#include "net/ip4/Ip4DriverName.h"

#include "lib/base/Language.h"
#include "lib/print/Print.h"
#include "net/ip4/Ip4Impl.h"

namespace {

// Answers the firmware's requests for a readable name of the driver or of one of its IPv4
// children. Both component-name protocols share the same two functions, which tell them apart by
// the This pointer. A driver name comes from a constant table, while a child name is first rebuilt
// from the child's present state into a global table and then looked up the same way. That table
// is shared by all children, so it holds only the child asked about last.
struct IP4_NAME {
  const CHAR8 *Languages;  // ";"-separated, ISO 639-2 and RFC 4646 codes
  const CHAR16 *Name;
};

constexpr IP4_NAME kDriverNames[] = {{"eng;en", u"IP4 Network Service Driver"}};

// Rebuilt on every controller-name request; null while there is none.
IP4_NAME *gChildNames = nullptr;
// Both entries of gChildNames point at this one buffer, so it is freed once, not per entry.
CHAR16 *gChildName = nullptr;
constexpr UINTN kChildNameLength = 80;

bool IsIso639(const EFI_COMPONENT_NAME_PROTOCOL *This) { return This == &gIp4ComponentName; }

// The name for Language among Names, when This supports the language at all.
EFI_STATUS LookUp(const EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, const IP4_NAME *Names, UINTN Count,
                  CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (Names == nullptr) return EFI_UNSUPPORTED;
  const UINTN mode = IsIso639(This) ? LANGUAGE_ISO639 : LANGUAGE_RFC4646;
  // Only whether there is a match counts here, so the returned string is freed at once. The table
  // is searched separately below.
  CHAR8 *supported = BestLanguage(This->SupportedLanguages, mode, Language, nullptr);
  if (supported == nullptr) return EFI_UNSUPPORTED;
  PoolFree(supported);
  for (UINTN i = 0; i < Count; ++i) {
    // An entry lists codes of both kinds; each mode matches its own kind among them.
    CHAR8 *match = BestLanguage(Names[i].Languages, LANGUAGE_RFC4646, Language, nullptr);
    if (match == nullptr) continue;
    PoolFree(match);
    *Name = const_cast<CHAR16 *>(Names[i].Name);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName) {
  return LookUp(This, Language, kDriverNames, sizeof(kDriverNames) / sizeof(kDriverNames[0]), DriverName);
}

// True when Child opened the managed network on Controller BY_CHILD_CONTROLLER.
bool IsChildOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  // A controller whose open records cannot be read counts as having no such child.
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiManagedNetworkProtocolGuid, &entries, &count)))
    return false;
  bool found = false;
  for (UINTN i = 0; i < count && !found; ++i)
    found = (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && entries[i].ControllerHandle == Child;
  // The firmware allocated this array, so it goes back through the boot services.
  gBS->FreePool(entries);
  return found;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName) {
  // Controllers themselves get no name, only the children on them.
  if (ChildHandle == nullptr) return EFI_UNSUPPORTED;
  if (!IsChildOf(ControllerHandle, ChildHandle)) return EFI_UNSUPPORTED;
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(ChildHandle, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&ip4),
                                        nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  status = Ip4RefreshChildName(ip4);
  if (EFI_ERROR(status)) return status;
  // The count must match the entries Ip4RefreshChildName fills. The returned name points into the
  // global buffer and is good only until the next refresh or Ip4FreeChildNames.
  return LookUp(This, Language, gChildNames, 2, ControllerName);
}

}  // namespace

EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName = {GetDriverName, GetControllerName, "eng"};
EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2 = {GetDriverName, GetControllerName, "en"};

// Clearing the pointers makes a later lookup answer EFI_UNSUPPORTED instead of reading freed
// memory.
VOID Ip4FreeChildNames() {
  PoolFree(gChildNames);
  PoolFree(gChildName);
  gChildNames = nullptr;
  gChildName = nullptr;
}

EFI_STATUS Ip4RefreshChildName(EFI_IP4_PROTOCOL *Ip4) {
  if (Ip4 == nullptr) return EFI_INVALID_PARAMETER;
  const IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(Ip4);
  // Both blocks are obtained before the old names are touched, so running out of memory leaves the
  // previous names in place.
  auto *name = static_cast<CHAR16 *>(PoolAlloc(kChildNameLength * sizeof(CHAR16)));
  auto *names = static_cast<IP4_NAME *>(PoolAlloc(2 * sizeof(IP4_NAME)));
  if (name == nullptr || names == nullptr) {
    PoolFree(name);
    PoolFree(names);
    return EFI_OUT_OF_RESOURCES;
  }
  // Started and configured: the address its interface has, as the mode data reports it.
  const IP4_LINK_IF *interface = instance->BoundInterface;
  if (instance->Phase != Ip4InstanceConfigured || interface == nullptr || !interface->Configured) {
    PrintUtf16(name, kChildNameLength * sizeof(CHAR16), u"IPv4 (Not started)");
  } else {
    // The address is in host order, so the top byte prints first: 0xC0A80105 becomes 192.168.1.5.
    const UINT32 a = interface->LocalAddress;
    PrintUtf16(name, kChildNameLength * sizeof(CHAR16), u"IPv4 (SrcIP=%d.%d.%d.%d)", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF);
  }
  // The old pair is released only now that its replacement is complete.
  Ip4FreeChildNames();
  names[0] = {"eng", name};
  names[1] = {"en", name};
  gChildNames = names;
  gChildName = name;
  return EFI_SUCCESS;
}
