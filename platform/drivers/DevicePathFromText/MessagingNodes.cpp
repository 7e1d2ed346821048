// Messaging nodes (type 3) for buses and storage. Network nodes are in NetworkNodes.cpp, the
// UART and terminal forms in UartNodes.cpp, the vendor form in CommonNodes.cpp.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

// A small code by one of its names, or as a number.
bool SpanNamedCode(TEXT_SPAN Span, const CHAR16 *const *Names, UINTN NameCount, UINT8 *Code) {
  // The code is the index of the matching name, so the order of Names decides what is stored: with
  // Primary and Secondary, "secondary" in any letter case gives 1.
  for (UINTN i = 0; i < NameCount; ++i) {
    if (!SpanIs(Span, Names[i])) continue;
    *Code = UINT8(i);
    return true;
  }
  // A number is not held to NameCount: with two names, "5" still gives 5.
  return SpanU8(Span, Code);
}

// "0x" and exactly 2 x Count hexadecimal digits, the bytes in the order written.
bool SpanWireBytes(TEXT_SPAN Span, UINT8 *Bytes, UINTN Count) {
  // The length is tested before the two prefix characters are read; for 8 bytes it must be 2 + 16
  // = 18. It has to be exact because SpanHexBytes accepts fewer bytes than its limit and would
  // leave the end of the caller's array unset.
  if (Span.Length != 2 + 2 * Count || Span.Chars[0] != u'0' || (Span.Chars[1] != u'x' && Span.Chars[1] != u'X'))
    return false;
  return SpanHexBytes(TEXT_SPAN{Span.Chars + 2, 2 * Count}, Bytes, Count);
}

// Common end of BuildUsbClassNode and BuildUsbClassShortcutNode, so the long form and a class name
// with the same values give identical nodes. The values are already parsed, which leaves a failed
// allocation as the one cause of null.
EFI_DEVICE_PATH_PROTOCOL *NewUsbClassNode(UINT16 VendorId, UINT16 ProductId, UINT8 Class, UINT8 SubClass,
                                          UINT8 Protocol) {
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_CLASS, sizeof(DEVICE_NODE_USB_CLASS));
  if (node == nullptr) return nullptr;
  auto *usb = NodeRecord<DEVICE_NODE_USB_CLASS>(node);
  usb->VendorId = VendorId;
  usb->ProductId = ProductId;
  usb->DeviceClass = Class;
  usb->DeviceSubClass = SubClass;
  usb->DeviceProtocol = Protocol;
  return node;
}

}  // namespace

// Ata(Primary|Secondary,Master|Slave,LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildAtaNode(const NODE_ARGS &Args, UINTN) {
  static constexpr const CHAR16 *channels[] = {u"Primary", u"Secondary"};
  static constexpr const CHAR16 *drives[] = {u"Master", u"Slave"};
  UINT8 channel = 0, drive = 0;
  UINT16 lun = 0;
  // The first two arguments accept a name or a number, so Ata(Secondary,Master,0) and Ata(1,0,0)
  // build the same node.
  if (Args.Count != 3 || !SpanNamedCode(Args.Items[0], channels, 2, &channel) ||
      !SpanNamedCode(Args.Items[1], drives, 2, &drive) || !SpanU16(Args.Items[2], &lun))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_ATAPI, sizeof(DEVICE_NODE_ATAPI));
  if (node == nullptr) return nullptr;
  auto *ata = NodeRecord<DEVICE_NODE_ATAPI>(node);
  ata->PrimarySecondary = channel;
  ata->SlaveMaster = drive;
  ata->Lun = lun;
  return node;
}

// Scsi(PUN,LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildScsiNode(const NODE_ARGS &Args, UINTN) {
  UINT16 pun = 0, lun = 0;
  // Both values may use 16 bits here, while the UFS form with the same argument names allows one
  // byte each.
  if (Args.Count != 2 || !SpanU16(Args.Items[0], &pun) || !SpanU16(Args.Items[1], &lun)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SCSI, sizeof(DEVICE_NODE_SCSI));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_SCSI>(node)->Pun = pun;
  NodeRecord<DEVICE_NODE_SCSI>(node)->Lun = lun;
  return node;
}

// Fibre(WWN,LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildFibreNode(const NODE_ARGS &Args, UINTN) {
  UINT64 wwn = 0, lun = 0;
  // These are plain numbers, unlike in FibreEx: leading zeros may be left out, and digits without
  // 0x are read as decimal.
  if (Args.Count != 2 || !SpanU64(Args.Items[0], &wwn) || !SpanU64(Args.Items[1], &lun)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_FIBRE_CHANNEL, sizeof(DEVICE_NODE_FIBRE_CHANNEL));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_FIBRE_CHANNEL>(node)->WWN = wwn;
  NodeRecord<DEVICE_NODE_FIBRE_CHANNEL>(node)->Lun = lun;
  return node;
}

// FibreEx(0x<8 bytes>,0x<8 bytes>): both in wire order, as written.
EFI_DEVICE_PATH_PROTOCOL *BuildFibreExNode(const NODE_ARGS &Args, UINTN) {
  UINT8 wwn[8], lun[8];
  // The arrays need no initial value, since SpanWireBytes fills all 8 bytes whenever it returns
  // true.
  if (Args.Count != 2 || !SpanWireBytes(Args.Items[0], wwn, 8) || !SpanWireBytes(Args.Items[1], lun, 8))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_FIBRE_CHANNEL_EX, sizeof(DEVICE_NODE_FIBRE_CHANNEL_EX));
  if (node == nullptr) return nullptr;
  // A byte copy keeps the written order: 0x0102030405060708 is stored with 01 first. The Fibre
  // form stores the same text as a little-endian integer, with 08 first.
  CopyMem(NodeRecord<DEVICE_NODE_FIBRE_CHANNEL_EX>(node)->WWN, wwn, sizeof(wwn));
  CopyMem(NodeRecord<DEVICE_NODE_FIBRE_CHANNEL_EX>(node)->Lun, lun, sizeof(lun));
  return node;
}

// I1394(GUID): the 64-bit identifier in hexadecimal.
EFI_DEVICE_PATH_PROTOCOL *Build1394Node(const NODE_ARGS &Args, UINTN) {
  UINT64 guid = 0;
  // Read as base 16 with or without 0x, so I1394(10) stores 16, where SpanU64 would have given 10.
  // The all-ones limit leaves 64 bits as the only bound.
  if (Args.Count != 1 || !SpanHexNumber(Args.Items[0], ~UINT64(0), &guid)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_1394, sizeof(DEVICE_NODE_1394));
  if (node != nullptr) NodeRecord<DEVICE_NODE_1394>(node)->Guid = guid;
  return node;
}

// USB(ParentPort,Interface)
EFI_DEVICE_PATH_PROTOCOL *BuildUsbNode(const NODE_ARGS &Args, UINTN) {
  UINT8 port = 0, interface = 0;
  if (Args.Count != 2 || !SpanU8(Args.Items[0], &port) || !SpanU8(Args.Items[1], &interface)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB, sizeof(DEVICE_NODE_USB));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_USB>(node)->ParentPortNumber = port;
  NodeRecord<DEVICE_NODE_USB>(node)->InterfaceNumber = interface;
  return node;
}

// UsbWwid(VID,PID,Interface,"serial"): the serial number without its quotes and without a
// terminator in the node.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbWwidNode(const NODE_ARGS &Args, UINTN) {
  UINT16 vendor = 0, product = 0, interface = 0;
  if (Args.Count != 4 || !SpanU16(Args.Items[0], &vendor) || !SpanU16(Args.Items[1], &product) ||
      !SpanU16(Args.Items[2], &interface))
    return nullptr;
  TEXT_SPAN serial = Args.Items[3];
  // Requiring two characters keeps a lone quote from serving as both ends, which would make Length
  // - 2 wrap. A serial without quotes is taken as it stands, but one that contains a comma needs
  // them, or SpanSplitArgs would cut it in two.
  if (serial.Length >= 2 && serial.Chars[0] == u'"' && serial.Chars[serial.Length - 1] == u'"') {
    serial = TEXT_SPAN{serial.Chars + 1, serial.Length - 2};
  }
  // Runs after the outer pair is gone, so a quote found here is an inner or unpaired one. An empty
  // serial passes and gives a node of just the fixed record.
  for (UINTN i = 0; i < serial.Length; ++i) {
    if (serial.Chars[i] == 0 || serial.Chars[i] == u'"') return nullptr;
  }
  // The header's length field has 16 bits. Dividing the room that is left, instead of multiplying
  // serial.Length, means the check itself cannot overflow.
  if (serial.Length > (0xffff - sizeof(DEVICE_NODE_USB_WWID)) / sizeof(CHAR16)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_WWID,
                                           sizeof(DEVICE_NODE_USB_WWID) + serial.Length * sizeof(CHAR16));
  if (node == nullptr) return nullptr;
  auto *wwid = NodeRecord<DEVICE_NODE_USB_WWID>(node);
  wwid->VendorId = vendor;
  wwid->ProductId = product;
  wwid->InterfaceNumber = interface;
  // The characters start right after the fixed record. Their count is not stored: a reader gets it
  // from the node length less the record size, divided by two.
  CopyMem(reinterpret_cast<UINT8 *>(node) + sizeof(DEVICE_NODE_USB_WWID), serial.Chars,
          serial.Length * sizeof(CHAR16));
  return node;
}

// UsbClass(VID,PID,Class,SubClass,Protocol)
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassNode(const NODE_ARGS &Args, UINTN) {
  UINT16 vendor = 0, product = 0;
  UINT8 deviceClass = 0, subClass = 0, protocol = 0;
  if (Args.Count != 5 || !SpanU16(Args.Items[0], &vendor) || !SpanU16(Args.Items[1], &product) ||
      !SpanU8(Args.Items[2], &deviceClass) || !SpanU8(Args.Items[3], &subClass) || !SpanU8(Args.Items[4], &protocol))
    return nullptr;
  return NewUsbClassNode(vendor, product, deviceClass, subClass, protocol);
}

// UsbMassStorage(VID,PID,SubClass,Protocol) and the other class names; the
// application-specific ones (UsbIrdaBridge(VID,PID,Protocol), ...) fix the subclass too.
EFI_DEVICE_PATH_PROTOCOL *BuildUsbClassShortcutNode(const NODE_ARGS &Args, UINTN Param) {
  // The flag sits above the class and subclass bytes, so a fixed subclass of 0 can be told apart
  // from no fixed subclass.
  constexpr UINTN kFixedSubClass = UINTN(1) << 16;
  const bool fixedSubClass = (Param & kFixedSubClass) != 0;
  UINT16 vendor = 0, product = 0;
  // For Param 0x102FE the shift gives 0x102 and the cast keeps subclass 0x02, while UINT8(Param)
  // below gives class 0xFE. Without bit 16 this value is only a placeholder that Items[2]
  // replaces.
  UINT8 subClass = UINT8(Param >> 8), protocol = 0;
  if (Args.Count != (fixedSubClass ? 3u : 4u) || !SpanU16(Args.Items[0], &vendor) ||
      !SpanU16(Args.Items[1], &product))
    return nullptr;
  if (!fixedSubClass && !SpanU8(Args.Items[2], &subClass)) return nullptr;
  // The protocol comes last in both shapes: Items[2] of three arguments or Items[3] of four.
  if (!SpanU8(Args.Items[Args.Count - 1], &protocol)) return nullptr;
  return NewUsbClassNode(vendor, product, UINT8(Param), subClass, protocol);
}

// Unit(LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildLogicalUnitNode(const NODE_ARGS &Args, UINTN) {
  UINT8 lun = 0;
  if (Args.Count != 1 || !SpanU8(Args.Items[0], &lun)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_DEVICE_LOGICAL_UNIT,
                                           sizeof(DEVICE_NODE_DEVICE_LOGICAL_UNIT));
  if (node != nullptr) NodeRecord<DEVICE_NODE_DEVICE_LOGICAL_UNIT>(node)->Lun = lun;
  return node;
}

// Sata(HBAPort,PortMultiplierPort,LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildSataNode(const NODE_ARGS &Args, UINTN) {
  UINT16 port = 0, multiplier = 0, lun = 0;
  // All three arguments are required; neither the multiplier port nor the LUN has a default.
  if (Args.Count != 3 || !SpanU16(Args.Items[0], &port) || !SpanU16(Args.Items[1], &multiplier) ||
      !SpanU16(Args.Items[2], &lun))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SATA, sizeof(DEVICE_NODE_SATA));
  if (node == nullptr) return nullptr;
  auto *sata = NodeRecord<DEVICE_NODE_SATA>(node);
  sata->HBAPortNumber = port;
  sata->PortMultiplierPortNumber = multiplier;
  sata->Lun = lun;
  return node;
}

// I2O(TID)
EFI_DEVICE_PATH_PROTOCOL *BuildI2oNode(const NODE_ARGS &Args, UINTN) {
  UINT32 tid = 0;
  if (Args.Count != 1 || !SpanU32(Args.Items[0], &tid)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_I2O, sizeof(DEVICE_NODE_I2O));
  if (node != nullptr) NodeRecord<DEVICE_NODE_I2O>(node)->Tid = tid;
  return node;
}

// NVMe(NSID,xx-xx-xx-xx-xx-xx-xx-xx): the EUI-64 from its most significant byte.
EFI_DEVICE_PATH_PROTOCOL *BuildNvmeNode(const NODE_ARGS &Args, UINTN) {
  // Eight pairs of digits and seven dashes make 23 characters. The exact length keeps the indexes
  // in the loop within the span; the last pair is at 21 and 22.
  constexpr UINTN kEuiTextLength = 8 * 2 + 7;
  UINT32 namespaceId = 0;
  if (Args.Count != 2 || !SpanU32(Args.Items[0], &namespaceId)) return nullptr;
  const TEXT_SPAN eui = Args.Items[1];
  if (eui.Length != kEuiTextLength) return nullptr;
  UINT64 value = 0;
  for (UINTN i = 0; i < 8; ++i) {
    // Byte i starts at 3 * i with its dash just before it, so byte 1 is at 3 and its dash at 2.
    if (i != 0 && eui.Chars[3 * i - 1] != u'-') return nullptr;
    UINT8 byte = 0;
    // The span is two characters long, so success means that byte was written.
    if (!SpanHexBytes(TEXT_SPAN{eui.Chars + 3 * i, 2}, &byte, 1)) return nullptr;
    // Each step moves the earlier bytes up, so 01-02-03-04-05-06-07-08 becomes 0x0102030405060708.
    value = (value << 8) | byte;
  }
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_NVME_NAMESPACE, sizeof(DEVICE_NODE_NVME_NAMESPACE));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_NVME_NAMESPACE>(node)->NamespaceId = namespaceId;
  NodeRecord<DEVICE_NODE_NVME_NAMESPACE>(node)->NamespaceUuid = value;
  return node;
}

// UFS(PUN,LUN)
EFI_DEVICE_PATH_PROTOCOL *BuildUfsNode(const NODE_ARGS &Args, UINTN) {
  UINT8 pun = 0, lun = 0;
  if (Args.Count != 2 || !SpanU8(Args.Items[0], &pun) || !SpanU8(Args.Items[1], &lun)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_UFS, sizeof(DEVICE_NODE_UFS));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_UFS>(node)->Pun = pun;
  NodeRecord<DEVICE_NODE_UFS>(node)->Lun = lun;
  return node;
}

// SD(Slot)
EFI_DEVICE_PATH_PROTOCOL *BuildSdNode(const NODE_ARGS &Args, UINTN) {
  UINT8 slot = 0;
  if (Args.Count != 1 || !SpanU8(Args.Items[0], &slot)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SD, sizeof(DEVICE_NODE_SD));
  if (node != nullptr) NodeRecord<DEVICE_NODE_SD>(node)->SlotNumber = slot;
  return node;
}
