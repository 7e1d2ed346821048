// Short-form device paths: a path that starts at a USB class, USB WWID or hard-drive node
// instead of at the root. Each is expanded by finding the device whose own path holds a
// matching node and putting that path in front of what follows the short-form node.
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/DiskIo.h>
#include <uefi/protocol/UsbIo.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "loader/BdsFilePath.h"

const SHORT_FORM_EXPANDER ShortFormExpanders[] = {
    {IsUsbShortFormNode, ExpandUsbShortForm},
    {IsHardDriveNode, ExpandHardDriveShortForm},
};
const UINTN ShortFormExpanderCount = sizeof(ShortFormExpanders) / sizeof(ShortFormExpanders[0]);

namespace {

// "Any device" in a USB class node's fields.
constexpr UINT16 kUsbAnyId = 0xFFFF;
constexpr UINT8 kUsbAnyClass = 0xFF;

// Offsets inside the nodes, as the nodes lay them out.
constexpr UINTN kUsbClassVendorId = offsetof(DEVICE_NODE_USB_CLASS, VendorId);
constexpr UINTN kUsbClassProductId = offsetof(DEVICE_NODE_USB_CLASS, ProductId);
constexpr UINTN kUsbClassDeviceClass = offsetof(DEVICE_NODE_USB_CLASS, DeviceClass);
constexpr UINTN kUsbWwidVendorId = offsetof(DEVICE_NODE_USB_WWID, VendorId);
constexpr UINTN kUsbWwidProductId = offsetof(DEVICE_NODE_USB_WWID, ProductId);
constexpr UINTN kUsbWwidSerialNumber = sizeof(DEVICE_NODE_USB_WWID);

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<const UINT8 *>(Node); }

bool IdMatches(UINT16 Wanted, UINT16 Found) { return Wanted == kUsbAnyId || Wanted == Found; }
bool ClassMatches(UINT8 Wanted, UINT8 Found) { return Wanted == kUsbAnyClass || Wanted == Found; }

// Candidate is a node of a device's path, Wanted the short-form node. A WWID names one device
// by its serial number, so the serial numbers must be the same length as well as equal; a
// class node matches field by field, each field of all ones matching anything. A node of
// the other kind never matches.
bool UsbNodeMatches(const EFI_DEVICE_PATH_PROTOCOL *Candidate, const EFI_DEVICE_PATH_PROTOCOL *Wanted) {
  if (!IsUsbShortFormNode(Candidate) || DevicePathNodeSubType(Candidate) != DevicePathNodeSubType(Wanted))
    return false;
  const UINT8 *found = Bytes(Candidate);
  const UINT8 *wanted = Bytes(Wanted);
  if (DevicePathNodeSubType(Wanted) == MSG_SUBTYPE_USB_WWID) {
    const UINTN length = DevicePathNodeLength(Wanted);
    return DevicePathNodeLength(Candidate) == length &&
           ReadUnaligned16(found + kUsbWwidVendorId) == ReadUnaligned16(wanted + kUsbWwidVendorId) &&
           ReadUnaligned16(found + kUsbWwidProductId) == ReadUnaligned16(wanted + kUsbWwidProductId) &&
           CompareMem(found + kUsbWwidSerialNumber, wanted + kUsbWwidSerialNumber, length - kUsbWwidSerialNumber) == 0;
  }
  for (UINTN i = 0; i < 3; ++i)
    if (!ClassMatches(wanted[kUsbClassDeviceClass + i], found[kUsbClassDeviceClass + i])) return false;
  return IdMatches(ReadUnaligned16(wanted + kUsbClassVendorId), ReadUnaligned16(found + kUsbClassVendorId)) &&
         IdMatches(ReadUnaligned16(wanted + kUsbClassProductId), ReadUnaligned16(found + kUsbClassProductId));
}

bool HardDriveNodeMatches(const EFI_DEVICE_PATH_PROTOCOL *Candidate, const EFI_DEVICE_PATH_PROTOCOL *Wanted) {
  if (!IsHardDriveNode(Candidate)) return false;
  const UINT8 *found = Bytes(Candidate);
  const UINT8 *wanted = Bytes(Wanted);
  constexpr UINTN kType = offsetof(DEVICE_NODE_HARD_DRIVE, SignatureType);
  constexpr UINTN kSignature = offsetof(DEVICE_NODE_HARD_DRIVE, Signature);
  constexpr UINTN kNumber = offsetof(DEVICE_NODE_HARD_DRIVE, PartitionNumber);
  return found[kType] == wanted[kType] && CompareMem(found + kSignature, wanted + kSignature, sizeof(EFI_GUID)) == 0 &&
         ReadUnaligned32(found + kNumber) == ReadUnaligned32(wanted + kNumber);
}

// The walk both expanders share: every handle carrying Protocol, in list order, and every node
// of its path, until Match holds for a node and Wanted.
EFI_STATUS ExpandOver(const EFI_GUID *Protocol,
                      bool (*Match)(const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *),
                      const EFI_DEVICE_PATH_PROTOCOL *Wanted, EFI_HANDLE *Handle,
                      EFI_DEVICE_PATH_PROTOCOL **NewDevicePath) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;

  status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count && status == EFI_NOT_FOUND; ++i) {
    VOID *interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, &interface))) continue;
    const auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface);
    if (!DevicePathIsValid(path, 0)) continue;
    for (const EFI_DEVICE_PATH_PROTOCOL *node = path; !DevicePathIsEnd(node); node = DevicePathNextNode(node)) {
      if (!Match(node, Wanted)) continue;
      EFI_DEVICE_PATH_PROTOCOL *expanded = DevicePathAppend(path, DevicePathNextNode(Wanted));
      if (expanded == nullptr) {
        status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *Handle = handles[i];
      *NewDevicePath = expanded;
      status = EFI_SUCCESS;
      break;
    }
  }
  PoolFree(handles);
  return status;
}

}  // namespace

bool IsUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_CLASS, sizeof(DEVICE_NODE_USB_CLASS)) ||
         DevicePathNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_WWID, sizeof(DEVICE_NODE_USB_WWID));
}

bool IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_HARD_DRIVE, sizeof(DEVICE_NODE_HARD_DRIVE));
}

EFI_STATUS ExpandUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                              EFI_DEVICE_PATH_PROTOCOL **NewDevicePath) {
  return ExpandOver(&gEfiUsbIoProtocolGuid, UsbNodeMatches, Node, Handle, NewDevicePath);
}

EFI_STATUS ExpandHardDriveShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                                    EFI_DEVICE_PATH_PROTOCOL **NewDevicePath) {
  return ExpandOver(&gEfiDiskIoProtocolGuid, HardDriveNodeMatches, Node, Handle, NewDevicePath);
}
