// Short-form device paths: a path that starts at a USB class, USB WWID or hard-drive node
// instead of at the root. Each is expanded by finding the device whose own path holds a
// matching node (a USB device also by its descriptors) and putting that path in front of
// what follows the short-form node.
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

// The serial number a WWID node holds: its UTF-16 characters up to the node's end, a
// terminator some writers add left out.
UINTN WwidSerialLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  UINTN length = (DevicePathNodeLength(Node) - kUsbWwidSerialNumber) / sizeof(CHAR16);
  while (length > 0 && ReadUnaligned16(Bytes(Node) + kUsbWwidSerialNumber + (length - 1) * sizeof(CHAR16)) == 0)
    --length;
  return length;
}

// The device's serial number string equals the one Wanted holds.
bool UsbSerialMatches(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 SerialIndex, const EFI_DEVICE_PATH_PROTOCOL *Wanted) {
  UINT16 *languages = nullptr;
  UINT16 tableSize = 0;
  if (SerialIndex == 0 || EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &languages, &tableSize)) ||
      languages == nullptr || tableSize < sizeof(UINT16))
    return false;
  CHAR16 *serial = nullptr;
  if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, ReadUnaligned16(languages), SerialIndex, &serial)) ||
      serial == nullptr)
    return false;
  const UINTN length = WwidSerialLength(Wanted);
  bool same = StrLenBounded(serial, length + 1) == length;
  for (UINTN i = 0; same && i < length; ++i)
    same = serial[i] == ReadUnaligned16(Bytes(Wanted) + kUsbWwidSerialNumber + i * sizeof(CHAR16));
  PoolFree(serial);
  return same;
}

// A USB device also matches through what its descriptors say: the paths bus drivers publish
// hold USB port nodes, not class or WWID nodes, so on real hardware this is how a short form
// finds its device.
bool UsbDeviceMatches(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Wanted) {
  VOID *interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiUsbIoProtocolGuid, &interface))) return false;
  auto *usbIo = static_cast<EFI_USB_IO_PROTOCOL *>(interface);
  EFI_USB_DEVICE_DESCRIPTOR device;
  if (EFI_ERROR(usbIo->UsbGetDeviceDescriptor(usbIo, &device))) return false;
  const UINT8 *wanted = Bytes(Wanted);

  if (DevicePathNodeSubType(Wanted) == MSG_SUBTYPE_USB_WWID) {
    return device.IdVendor == ReadUnaligned16(wanted + kUsbWwidVendorId) &&
           device.IdProduct == ReadUnaligned16(wanted + kUsbWwidProductId) &&
           UsbSerialMatches(usbIo, device.StrSerialNumber, Wanted);
  }
  if (!IdMatches(ReadUnaligned16(wanted + kUsbClassVendorId), device.IdVendor) ||
      !IdMatches(ReadUnaligned16(wanted + kUsbClassProductId), device.IdProduct))
    return false;
  // A device of class 0 leaves its class to each interface.
  UINT8 found[3] = {device.DeviceClass, device.DeviceSubClass, device.DeviceProtocol};
  if (device.DeviceClass == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR usbInterface;
    if (EFI_ERROR(usbIo->UsbGetInterfaceDescriptor(usbIo, &usbInterface))) return false;
    found[0] = usbInterface.InterfaceClass;
    found[1] = usbInterface.InterfaceSubClass;
    found[2] = usbInterface.InterfaceProtocol;
  }
  for (UINTN i = 0; i < 3; ++i)
    if (!ClassMatches(wanted[kUsbClassDeviceClass + i], found[i])) return false;
  return true;
}

// The walk both expanders share: every handle carrying Protocol, in list order, and every node
// of its path, until Match holds for a node and Wanted; then, when there is one, DeviceMatch
// on the handle itself.
EFI_STATUS ExpandOver(const EFI_GUID *Protocol,
                      bool (*Match)(const EFI_DEVICE_PATH_PROTOCOL *, const EFI_DEVICE_PATH_PROTOCOL *),
                      bool (*DeviceMatch)(EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL *),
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
    bool matched = false;
    for (const EFI_DEVICE_PATH_PROTOCOL *node = path; !DevicePathIsEnd(node) && !matched;
         node = DevicePathNextNode(node))
      matched = Match(node, Wanted);
    if (!matched && DeviceMatch != nullptr) matched = DeviceMatch(handles[i], Wanted);
    if (!matched) continue;

    EFI_DEVICE_PATH_PROTOCOL *expanded = DevicePathAppend(path, DevicePathNextNode(Wanted));
    if (expanded == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    *Handle = handles[i];
    *NewDevicePath = expanded;
    status = EFI_SUCCESS;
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
  return ExpandOver(&gEfiUsbIoProtocolGuid, UsbNodeMatches, UsbDeviceMatches, Node, Handle, NewDevicePath);
}

EFI_STATUS ExpandHardDriveShortForm(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_HANDLE *Handle,
                                    EFI_DEVICE_PATH_PROTOCOL **NewDevicePath) {
  return ExpandOver(&gEfiDiskIoProtocolGuid, HardDriveNodeMatches, nullptr, Node, Handle, NewDevicePath);
}
