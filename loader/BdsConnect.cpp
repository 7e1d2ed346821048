// Connecting the firmware's drivers along a device path, so that the handle a source reads
// from exists, and expanding short-form paths on the way.
#include <uefi/DxeServices.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"
#include "loader/Quarrow.h"

namespace {

// Each expansion yields a path that is connected again; a crafted path can expand into one
// that names a short form once more (a hard-drive node after the partition's own), so the
// chain is cut here. Real paths need one expansion, two for a USB disk named by class.
constexpr UINTN kMaxShortFormExpansions = 4;

// LocateDevicePath and ConnectController take paths they only read.
EFI_DEVICE_PATH_PROTOCOL *Mutable(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

// The first expander whose predicate holds for Node (USB before hard drive), or null.
const SHORT_FORM_EXPANDER *ExpanderFor(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (UINTN i = 0; i < ShortFormExpanderCount; ++i)
    if (ShortFormExpanders[i].Matches(Node)) return &ShortFormExpanders[i];
  return nullptr;
}

bool HoldsShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !DevicePathIsEnd(node); node = DevicePathNextNode(node))
    if (ExpanderFor(node) != nullptr) return true;
  return false;
}

EFI_STATUS Connect(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Handle,
                   const EFI_DEVICE_PATH_PROTOCOL **RemainingDevicePath, UINTN Expansions);

// Step 3: the first short-form node of the whole path picks its expander; the expanded path
// is connected in turn and replaces the caller's.
EFI_STATUS ConnectShortForm(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Handle,
                            const EFI_DEVICE_PATH_PROTOCOL **RemainingDevicePath, UINTN Expansions) {
  const SHORT_FORM_EXPANDER *expander = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *node = *DevicePath;
  for (; !DevicePathIsEnd(node); node = DevicePathNextNode(node)) {
    expander = ExpanderFor(node);
    if (expander != nullptr) break;
  }
  if (expander == nullptr) return EFI_NOT_FOUND;
  if (Expansions >= kMaxShortFormExpansions) {
    DEBUG_PRINT(DEBUG_WARN, "BdsConnect: more than %u short-form expansions, giving up\n", unsigned(Expansions));
    return EFI_NOT_FOUND;
  }

  EFI_DEVICE_PATH_PROTOCOL *expanded = nullptr;
  EFI_STATUS status = expander->Expand(node, Handle, &expanded);
  if (status == EFI_NOT_FOUND) {
    // The device may sit behind a controller nobody has connected yet.
    ConnectEverything();
    status = expander->Expand(node, Handle, &expanded);
  }
  if (EFI_ERROR(status)) return status;
  if (expanded == nullptr) return EFI_INVALID_PARAMETER;

  const EFI_DEVICE_PATH_PROTOCOL *connected = expanded;
  status = Connect(&connected, Handle, RemainingDevicePath, Expansions + 1);
  // A deeper expansion replaced the path once more: the one made here is no longer needed.
  if (connected != expanded) PoolFree(expanded);
  *DevicePath = connected;
  return status;
}

EFI_STATUS Connect(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Handle,
                   const EFI_DEVICE_PATH_PROTOCOL **RemainingDevicePath, UINTN Expansions) {
  const EFI_DEVICE_PATH_PROTOCOL *path = *DevicePath;
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE previous = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *remaining = Mutable(path);

  // Step 1: walk down. Each connection may produce the next handle along the path; a handle
  // seen twice means the connection brought nothing new, so the dispatcher gets a chance to
  // load more drivers, and when it has none left the walk ends.
  bool resolved = false;
  for (;;) {
    remaining = Mutable(path);
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &handle))) {
      handle = nullptr;
      remaining = Mutable(path);
      break;
    }
    if (handle == previous && EFI_ERROR(DxeDispatch())) break;
    previous = handle;
    if (EFI_ERROR(gBS->ConnectController(handle, nullptr, remaining, FALSE))) break;
    if (DevicePathIsEndEntire(remaining)) {
      resolved = true;
      break;
    }
  }

  if (!resolved) {
    // Step 2: a partial match is the common case (a partition handle and a file-path node, or
    // no handle at all for a memory range) unless a short form still has to be expanded.
    *Handle = handle;
    *RemainingDevicePath = remaining;
    if (!DevicePathIsEnd(remaining) && !HoldsShortFormNode(remaining)) return EFI_SUCCESS;
    return ConnectShortForm(DevicePath, Handle, RemainingDevicePath, Expansions);
  }

  // Step 4: fully resolved; connect the handle of the whole path once more.
  remaining = Mutable(path);
  EFI_STATUS status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &handle);
  if (EFI_ERROR(status)) return status;
  status = gBS->ConnectController(handle, nullptr, remaining, FALSE);
  // A memory range needs no driver: it is read where it lies.
  if (EFI_ERROR(status) && DevicePathNodeIs(remaining, HARDWARE_DEVICE_PATH, HW_SUBTYPE_MEMORY_MAPPED, 0))
    status = EFI_SUCCESS;
  *Handle = handle;
  *RemainingDevicePath = remaining;
  return status;
}

}  // namespace

EFI_STATUS DevicePathConnect(const EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Handle,
                             const EFI_DEVICE_PATH_PROTOCOL **RemainingDevicePath) {
  if (DevicePath == nullptr || Handle == nullptr || RemainingDevicePath == nullptr) return EFI_INVALID_PARAMETER;
  if (!DevicePathIsValid(*DevicePath, 0)) return EFI_INVALID_PARAMETER;
  return Connect(DevicePath, Handle, RemainingDevicePath, 0);
}

EFI_STATUS ConnectEverything() {
  do {
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) break;
    for (UINTN i = 0; i < count; ++i) gBS->ConnectController(handles[i], nullptr, nullptr, TRUE);
    PoolFree(handles);
  } while (!EFI_ERROR(DxeDispatch()));
  return EFI_SUCCESS;
}

EFI_STATUS DxeDispatch() {
  const auto *services = static_cast<const DXE_SERVICES *>(gLoaderDxeServices);
  if (services == nullptr || services->Dispatch == nullptr) return EFI_NOT_FOUND;
  return services->Dispatch();
}
