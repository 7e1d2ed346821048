/*
 * Builds the text of a device path by walking its nodes and letting a printer chosen from a table
 * append to one shared DEVICE_PATH_TEXT. Type, subtype and length pick the printer, and an unknown
 * or short node falls back to the generic form. Separators are decided here before the printer
 * runs, from the last character already in the text, so printers write only their own node. A
 * failed allocation marks the text failed, which ends the walk and makes TextFinish return null.
 */
#include "lib/devicepath/DevicePathToText.h"

#include "lib/base/Pool.h"
#include "lib/devicepath/DevicePathPrinters.h"
#include "lib/devicepath/DevicePathUtilities.h"

namespace {

// Ties one type and subtype pair to its printer. Print may read the fixed fields up to MinLength
// without checking the node's length again.
struct DEVICE_NODE_PRINTER_ROW {
  UINT8 Type;
  UINT8 SubType;
  UINT16 MinLength;  // shorter nodes print in the generic form
  DEVICE_NODE_PRINTER Print;
};

// For most kinds MinLength is the size of the node's structure. A kind with a variable tail, such
// as a file path or URI, counts only the fixed part, and its printer must bound the tail by the
// node's length. Rows that name a length instead of a sizeof promise their printer just that many
// bytes. The search takes the first match, so a type and subtype pair should appear once.
constexpr DEVICE_NODE_PRINTER_ROW kPrinters[] = {
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_PCI, sizeof(DEVICE_NODE_PCI), PrintPciNode},
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_PCCARD, sizeof(DEVICE_NODE_PCCARD), PrintPcCardNode},
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_MEMORY_MAPPED, sizeof(DEVICE_NODE_MEMORY_MAPPED), PrintMemoryMappedNode},
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_VENDOR, sizeof(DEVICE_NODE_VENDOR), PrintHardwareVendorNode},
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_CONTROLLER, sizeof(DEVICE_NODE_CONTROLLER), PrintControllerNode},
    {HARDWARE_DEVICE_PATH, HW_SUBTYPE_BMC, sizeof(DEVICE_NODE_BMC), PrintBmcNode},

    {ACPI_DEVICE_PATH, ACPI_SUBTYPE_HID, sizeof(DEVICE_NODE_ACPI_HID), PrintAcpiNode},
    {ACPI_DEVICE_PATH, ACPI_SUBTYPE_EXTENDED_HID, ACPI_EXTENDED_HID_MIN_LENGTH, PrintAcpiExtendedNode},
    {ACPI_DEVICE_PATH, ACPI_SUBTYPE_ADR, sizeof(DEVICE_NODE_ACPI_ADR), PrintAcpiAdrNode},

    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_ATAPI, sizeof(DEVICE_NODE_ATAPI), PrintAtapiNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SCSI, sizeof(DEVICE_NODE_SCSI), PrintScsiNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_FIBRE_CHANNEL, sizeof(DEVICE_NODE_FIBRE_CHANNEL), PrintFibreChannelNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_FIBRE_CHANNEL_EX, sizeof(DEVICE_NODE_FIBRE_CHANNEL_EX), PrintFibreChannelExNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_1394, sizeof(DEVICE_NODE_1394), Print1394Node},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB, sizeof(DEVICE_NODE_USB), PrintUsbNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_WWID, sizeof(DEVICE_NODE_USB_WWID), PrintUsbWwidNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_USB_CLASS, sizeof(DEVICE_NODE_USB_CLASS), PrintUsbClassNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_DEVICE_LOGICAL_UNIT, sizeof(DEVICE_NODE_DEVICE_LOGICAL_UNIT), PrintLogicalUnitNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SATA, sizeof(DEVICE_NODE_SATA), PrintSataNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_I2O, sizeof(DEVICE_NODE_I2O), PrintI2oNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_MAC_ADDRESS, sizeof(DEVICE_NODE_MAC_ADDRESS), PrintMacAddressNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_IPV4, IPV4_NODE_SHORT_LENGTH, PrintIpv4Node},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_IPV6, IPV6_NODE_SHORT_LENGTH, PrintIpv6Node},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_INFINIBAND, sizeof(DEVICE_NODE_INFINIBAND), PrintInfinibandNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_UART, sizeof(DEVICE_NODE_UART), PrintUartNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VENDOR, sizeof(DEVICE_NODE_VENDOR), PrintMessagingVendorNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_ISCSI, sizeof(DEVICE_NODE_ISCSI), PrintIscsiNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VLAN, sizeof(DEVICE_NODE_VLAN), PrintVlanNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SAS_EX, sizeof(DEVICE_NODE_SAS_EX), PrintSasExNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_NVME_NAMESPACE, sizeof(DEVICE_NODE_NVME_NAMESPACE), PrintNvmeNamespaceNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_URI, sizeof(DEVICE_NODE_URI), PrintUriNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_UFS, sizeof(DEVICE_NODE_UFS), PrintUfsNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_SD, sizeof(DEVICE_NODE_SD), PrintSdNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_BLUETOOTH, sizeof(DEVICE_NODE_BLUETOOTH), PrintBluetoothNode},
    {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_WIFI, sizeof(DEVICE_NODE_WIFI), PrintWifiNode},

    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_HARD_DRIVE, sizeof(DEVICE_NODE_HARD_DRIVE), PrintHardDriveNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_CDROM, sizeof(DEVICE_NODE_CDROM), PrintCdromNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_VENDOR, sizeof(DEVICE_NODE_VENDOR), PrintMediaVendorNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, sizeof(DEVICE_NODE_FILE_PATH), PrintFilePathNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_PROTOCOL, sizeof(DEVICE_NODE_MEDIA_PROTOCOL), PrintMediaProtocolNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FV_FILE, sizeof(DEVICE_NODE_FV_FILE), PrintFvFileNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FV, sizeof(DEVICE_NODE_FV), PrintFvNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RELATIVE_OFFSET_RANGE, sizeof(DEVICE_NODE_RELATIVE_OFFSET_RANGE),
     PrintRelativeOffsetNode},
    {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RAM_DISK, sizeof(DEVICE_NODE_RAM_DISK), PrintRamDiskNode},

    {BBS_DEVICE_PATH, BBS_SUBTYPE_BBS, sizeof(DEVICE_NODE_BBS), PrintBbsNode},

    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, PrintEndInstanceNode},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(sizeof(kPrinters) / sizeof(kPrinters[0]) == 46);

// Searches the table from the top and falls back to PrintGenericNode, so the result is never null
// and the caller can call it unchecked.
DEVICE_NODE_PRINTER FindPrinter(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  for (const DEVICE_NODE_PRINTER_ROW &row : kPrinters) {
    if (row.Type != Node->Type || row.SubType != Node->SubType) continue;
    // The pair has matched, so the search ends here even for a short node. The generic printer
    // needs nothing beyond the 4-byte header.
    return DevicePathNodeLength(Node) >= row.MinLength ? row.Print : PrintGenericNode;
  }
  return PrintGenericNode;
}

// Appends one node (its length at least 4) with its separator. The printer works on an
// aligned copy of exactly the node's bytes.
void AppendNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool AllowShortcuts) {
  // The printer is looked up before the separator is written, because the separator depends on
  // which printer was found.
  const DEVICE_NODE_PRINTER print = FindPrinter(Node);
  // No "/" goes before the first node, before an instance end, or after the "," that an instance
  // end wrote. Two PCI nodes with an instance end between them give "Pci(0x1,0x0),Pci(0x2,0x0)".
  if (print != PrintEndInstanceNode && Text->Length != 0 && TextLastChar(Text) != u',') TextAppendFormat(Text, u"/");

  // Node lengths need not be multiples of 8, so a node inside a path can start at any address. The
  // pool copy gives printers an aligned start for their typed reads.
  auto *copy = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(DevicePathNodeLength(Node), Node));
  if (copy == nullptr) {
    // The separator may already be in the text, so the whole text is given up rather than returned
    // without this node.
    Text->Failed = true;
    return;
  }
  print(Text, copy, DisplayOnly, AllowShortcuts);
  PoolFree(copy);
}

}  // namespace

// "%s(%d" with the type's name and the subtype, or "Path(%d,%d" for a type without one,
// then the data bytes, then ")".
void PrintGenericNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  // Indexed by node type. Type 0 has no name, so its null entry sends it to the "Path(" form, as
  // do types past the end of the array.
  static constexpr const CHAR16 *typeNames[] = {nullptr, u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath",
                                                u"BbsPath"};
  const UINT8 type = Node->Type;
  if (type < sizeof(typeNames) / sizeof(typeNames[0]) && typeNames[type] != nullptr) {
    TextAppendFormat(Text, u"%s(%d", typeNames[type], Node->SubType);
  } else {
    TextAppendFormat(Text, u"Path(%d,%d", type, Node->SubType);
  }
  // Cannot wrap, because both public entry points refuse a node shorter than the header. A 4-byte
  // node has no data and prints without the second comma: type 1, subtype 9 gives
  // "HardwarePath(9)".
  const UINTN dataLength = DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (dataLength != 0) {
    TextAppendFormat(Text, u",");
    TextAppendHex(Text, DevicePathNodeData(Node), dataLength);
  }
  TextAppendFormat(Text, u")");
}

// AppendNode recognises this printer by its address and its output by the trailing ",". Changing
// either would put a stray "/" around instance ends.
void PrintEndInstanceNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *, bool, bool) {
  TextAppendFormat(Text, u",");
}

CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Path == nullptr) return nullptr;
  // A node shorter than its header would stop the walk from advancing, or make it read
  // headers out of the node before; such a path has no text.
  if (!DevicePathIsValid(Path, 0)) return nullptr;

  // Zeroing matters: a null buffer is the state before the first append, and a length of 0
  // suppresses the leading separator.
  DEVICE_PATH_TEXT text = {};
  // Only the end of the whole path stops the walk. Instance ends are printed like other nodes, so
  // the text covers all instances.
  for (const EFI_DEVICE_PATH_PROTOCOL *node = Path; !DevicePathIsEndEntire(node) && !text.Failed;
       node = DevicePathNextNode(node)) {
    AppendNode(&text, node, DisplayOnly != FALSE, AllowShortcuts != FALSE);
  }
  return TextFinish(&text);
}

CHAR16 *DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // A lone node is not walked, so its own length is the only thing to check. An end-of-whole-path
  // node is accepted too and, having no table row, prints generically as "Path(127,255)".
  if (Node == nullptr || DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  DEVICE_PATH_TEXT text = {};
  AppendNode(&text, Node, DisplayOnly != FALSE, AllowShortcuts != FALSE);
  return TextFinish(&text);
}
