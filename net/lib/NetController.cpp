/*
 * Answers questions about a network controller from the firmware's handle database, asking anew on
 * each call and caching nothing. An address comes from the simple network mode record when one can
 * be reached through the handle or its device path; only otherwise is a temporary managed-network
 * child created, asked and destroyed. The address text joins that lookup to a separate walk of the
 * device path for the VLAN. The unload routine stands apart and works over a snapshot of the whole
 * handle database.
 */
#include "net/lib/NetController.h"

#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/ManagedNetwork.h>

#include "lib/base/Globals.h"
#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/devicepath/DevicePathNode.h"
#include "lib/devicepath/DevicePathUtilities.h"
#include "net/lib/NetServiceChild.h"

namespace {

// Data bytes of a VLAN node: the 16-bit identifier.
constexpr UINTN kVlanNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT16);

// The result is the installed interface, not a copy, so callers must neither change nor free it.
EFI_DEVICE_PATH_PROTOCOL *DevicePathOf(EFI_HANDLE Handle) {
  VOID *path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &path))) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path);
}

// Copies the address out of a mode record another driver filled; a size that does not fit
// an address record is that driver's fault and is not copied.
EFI_STATUS CopyModeAddress(const EFI_SIMPLE_NETWORK_MODE *Mode, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  // The size is checked before the output is touched, because it becomes the length of the copy
  // into a fixed-size record.
  if (Mode->HwAddressSize > sizeof(EFI_MAC_ADDRESS)) return EFI_DEVICE_ERROR;
  // Clearing the whole record gives the bytes past the address a defined value: a size of 6 fills
  // the first six bytes and leaves the rest zero.
  ZeroMem(MacAddress, sizeof(*MacAddress));
  CopyMem(MacAddress, &Mode->CurrentAddress, Mode->HwAddressSize);
  *AddressSize = Mode->HwAddressSize;
  return EFI_SUCCESS;
}

// The fallback when no simple network mode is reachable. GetModeData fills a local mode record, so
// the address can still be read after the child is gone.
EFI_STATUS MacAddressThroughMnp(EFI_HANDLE ServiceHandle, EFI_HANDLE Image, EFI_MAC_ADDRESS *MacAddress,
                                UINTN *AddressSize) {
  EFI_HANDLE child = nullptr;
  EFI_STATUS status = ServiceChildCreate(ServiceHandle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &child);
  if (EFI_ERROR(status)) return status;

  EFI_SIMPLE_NETWORK_MODE mode;
  // If the query succeeds without filling the record, the zero size yields an empty address
  // instead of stack contents.
  ZeroMem(&mode, sizeof(mode));
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = nullptr;
  status = gBS->HandleProtocol(child, &gEfiManagedNetworkProtocolGuid, reinterpret_cast<VOID **>(&mnp));
  if (!EFI_ERROR(status)) {
    status = mnp->GetModeData(mnp, nullptr, &mode);
    // An unconfigured child still reports the controller's mode.
    if (status == EFI_NOT_STARTED) status = EFI_SUCCESS;
  }
  // The child is destroyed before the status is looked at, so a failed query does not leave it
  // behind.
  ServiceChildDestroy(ServiceHandle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, child);
  if (EFI_ERROR(status)) return status;
  return CopyModeAddress(&mode, MacAddress, AddressSize);
}

EFI_STATUS MacAddressWithAgent(EFI_HANDLE ServiceHandle, EFI_HANDLE Image, EFI_MAC_ADDRESS *MacAddress,
                               UINTN *AddressSize) {
  if (MacAddress == nullptr || AddressSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
  // A handle alone is not enough: the interface and its Mode pointer are tested too, since
  // CopyModeAddress dereferences Mode. When one of them is missing, the managed-network route is
  // tried.
  if (SnpHandleOf(ServiceHandle, &snp) != nullptr && snp != nullptr && snp->Mode != nullptr)
    return CopyModeAddress(snp->Mode, MacAddress, AddressSize);
  return MacAddressThroughMnp(ServiceHandle, Image, MacAddress, AddressSize);
}

// Value must be 0 to 15, so callers pass one half of a byte or a masked nibble. For 11 the result
// is 'A' + 1, which is 'B'.
CHAR16 HexDigit(UINTN Value) { return CHAR16(Value < 10 ? u'0' + Value : u'A' + (Value - 10)); }

}  // namespace

EFI_HANDLE NicFromChild(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, ProtocolGuid, &entries, &count))) return nullptr;
  EFI_HANDLE nic = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    // The attribute is tested as a bit because an opener may combine BY_DRIVER with EXCLUSIVE.
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      nic = entries[i].ControllerHandle;
      break;
    }
  }
  // The firmware allocates the entry array from pool and leaves freeing it to the caller; the
  // handle taken from it stays usable afterwards.
  PoolFree(entries);
  return nic;
}

EFI_HANDLE SnpHandleOf(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  // Cleared first, so that the early returns below leave the caller with null and not an old
  // pointer.
  if (Snp != nullptr) *Snp = nullptr;
  VOID *snp = nullptr;
  EFI_HANDLE found = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(ServiceHandle, &gEfiSimpleNetworkProtocolGuid, &snp))) {
    found = ServiceHandle;
  } else {
    EFI_DEVICE_PATH_PROTOCOL *path = DevicePathOf(ServiceHandle);
    if (path == nullptr) return nullptr;
    EFI_HANDLE handle = nullptr;
    // LocateDevicePath picks the handle whose path matches the longest leading part of this one,
    // and moves the pointer on to the remainder. Only the local variable moves; the installed path
    // is unchanged.
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &path, &handle))) return nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handle, &gEfiSimpleNetworkProtocolGuid, &snp))) return nullptr;
    found = handle;
  }
  if (Snp != nullptr) *Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(snp);
  return found;
}

UINT16 VlanIdOf(EFI_HANDLE ServiceHandle) {
  const EFI_DEVICE_PATH_PROTOCOL *node = DevicePathOf(ServiceHandle);
  // The path belongs to another driver: walk it only once it is known to be well formed.
  if (node == nullptr || !DevicePathIsValid(node, 0)) return 0;
  for (; !DevicePathIsEndEntire(node); node = DevicePathNextNode(node)) {
    // The length is tested before the data is read, so a VLAN node too short for its identifier is
    // skipped and the walk goes on. The identifier is read unaligned because device path nodes are
    // packed without padding.
    if (DevicePathNodeType(node) == MESSAGING_DEVICE_PATH && DevicePathNodeSubType(node) == MSG_SUBTYPE_VLAN &&
        DevicePathNodeLength(node) >= kVlanNodeLength)
      return ReadUnaligned16(DevicePathNodeData(node));
  }
  return 0;
}

// This image is the agent of any temporary child; MacTextOf lets its caller name another.
EFI_STATUS MacAddressOf(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  return MacAddressWithAgent(ServiceHandle, gImageHandle, MacAddress, AddressSize);
}

EFI_STATUS MacTextOf(EFI_HANDLE ServiceHandle, EFI_HANDLE Image, CHAR16 **MacText) {
  if (MacText == nullptr) return EFI_INVALID_PARAMETER;
  *MacText = nullptr;
  EFI_MAC_ADDRESS mac;
  UINTN size = 0;
  EFI_STATUS status = MacAddressWithAgent(ServiceHandle, Image, &mac, &size);
  if (EFI_ERROR(status)) return status;

  // Two digits per byte, then "\" and four digits of the VLAN, then the terminator.
  auto *text = static_cast<CHAR16 *>(PoolAllocZero((2 * size + 6) * sizeof(CHAR16)));
  // For a 6-byte address the request is 2 * 6 + 6 = 18 characters: 12 digits, the separator, 4
  // VLAN digits and the terminator. The VLAN part is reserved even if it stays unused.
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  CHAR16 *out = text;
  for (UINTN i = 0; i < size; ++i) {
    *out++ = HexDigit(mac.Addr[i] >> 4);
    *out++ = HexDigit(mac.Addr[i] & 0xF);
  }
  UINT16 vlan = VlanIdOf(ServiceHandle);
  if (vlan != 0) {
    *out++ = u'\\';
    // The highest digit comes first: identifier 100 is 0x0064, and shifts 12, 8, 4 and 0 give 0,
    // 0, 6 and 4.
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = HexDigit((vlan >> shift) & 0xF);
  }
  *out = 0;
  *MacText = text;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DefaultUnload(EFI_HANDLE ImageHandle) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;

  for (UINTN i = 0; i < count; ++i) {
    EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&binding))))
      continue;
    // The loop goes on after a match, since one image may have installed several bindings.
    if (binding->ImageHandle != ImageHandle) continue;

    // Handles vanish as drivers stop; the firmware refuses a stale one without harm.
    for (UINTN j = 0; j < count; ++j) gBS->DisconnectController(handles[j], binding->DriverBindingHandle, nullptr);

    // Saved for the removals below. The binding is removed only after the disconnects, because
    // DisconnectController stops the driver through it.
    EFI_HANDLE bindingHandle = binding->DriverBindingHandle;
    gBS->UninstallProtocolInterface(bindingHandle, &gEfiDriverBindingProtocolGuid, binding);
    VOID *name = nullptr;
    // Uninstalling needs the exact interface pointer, so each name protocol is looked up first; a
    // binding without one is simply passed over.
    if (!EFI_ERROR(gBS->HandleProtocol(bindingHandle, &gEfiComponentNameProtocolGuid, &name)))
      gBS->UninstallProtocolInterface(bindingHandle, &gEfiComponentNameProtocolGuid, name);
    if (!EFI_ERROR(gBS->HandleProtocol(bindingHandle, &gEfiComponentName2ProtocolGuid, &name)))
      gBS->UninstallProtocolInterface(bindingHandle, &gEfiComponentName2ProtocolGuid, name);
  }
  PoolFree(handles);
  return EFI_SUCCESS;
}
