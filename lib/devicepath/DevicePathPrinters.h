// The node printers of DevicePathToText. Internal to lib/devicepath.
//
// A printer receives an aligned pool copy of one node whose length the dispatcher has
// checked against the table's minimum for the kind, so the printer may read every field of
// the kind's record. It reads nothing past DevicePathNodeLength(Node): variable parts
// (strings, vendor data, extra values) are bounded by the length, and strings need no
// terminator: their length is taken with StrLenBounded / AsciiStrLenBounded.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/String.h"
#include "lib/devicepath/DevicePathNode.h"
#include "lib/devicepath/DevicePathText.h"

typedef void (*DEVICE_NODE_PRINTER)(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly,
                                    bool AllowShortcuts);

// The node seen as its record; valid for the aligned copies the printers receive.
template <typename T>
const T *NodeAs(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const T *>(Node);
}

// Bytes of the node past its fixed record T (vendor data, strings, extra values).
template <typename T>
UINTN NodeTailLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return DevicePathNodeLength(Node) - sizeof(T);
}
template <typename T>
const UINT8 *NodeTail(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const UINT8 *>(Node) + sizeof(T);
}

// The byte at Offset in the node, for fields of packed records whose address may not be
// taken as their own type (GUIDs).
inline const UINT8 *NodeField(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset) {
  return reinterpret_cast<const UINT8 *>(Node) + Offset;
}

#define DEVICE_NODE_PRINTER_DECLARE(Name) \
  void Name(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool AllowShortcuts)

// Any node the table does not know, or one too short for its kind.
DEVICE_NODE_PRINTER_DECLARE(PrintGenericNode);
DEVICE_NODE_PRINTER_DECLARE(PrintEndInstanceNode);

// HardwareText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintPciNode);
DEVICE_NODE_PRINTER_DECLARE(PrintPcCardNode);
DEVICE_NODE_PRINTER_DECLARE(PrintMemoryMappedNode);
DEVICE_NODE_PRINTER_DECLARE(PrintControllerNode);
DEVICE_NODE_PRINTER_DECLARE(PrintBmcNode);

// AcpiText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintAcpiNode);
DEVICE_NODE_PRINTER_DECLARE(PrintAcpiExtendedNode);
DEVICE_NODE_PRINTER_DECLARE(PrintAcpiAdrNode);

// MessagingText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintAtapiNode);
DEVICE_NODE_PRINTER_DECLARE(PrintScsiNode);
DEVICE_NODE_PRINTER_DECLARE(PrintFibreChannelNode);
DEVICE_NODE_PRINTER_DECLARE(PrintFibreChannelExNode);
DEVICE_NODE_PRINTER_DECLARE(Print1394Node);
DEVICE_NODE_PRINTER_DECLARE(PrintUsbNode);
DEVICE_NODE_PRINTER_DECLARE(PrintUsbWwidNode);
DEVICE_NODE_PRINTER_DECLARE(PrintUsbClassNode);
DEVICE_NODE_PRINTER_DECLARE(PrintLogicalUnitNode);
DEVICE_NODE_PRINTER_DECLARE(PrintSataNode);
DEVICE_NODE_PRINTER_DECLARE(PrintI2oNode);
DEVICE_NODE_PRINTER_DECLARE(PrintUartNode);
DEVICE_NODE_PRINTER_DECLARE(PrintNvmeNamespaceNode);
DEVICE_NODE_PRINTER_DECLARE(PrintUfsNode);
DEVICE_NODE_PRINTER_DECLARE(PrintSdNode);

// NetworkText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintMacAddressNode);
DEVICE_NODE_PRINTER_DECLARE(PrintIpv4Node);
DEVICE_NODE_PRINTER_DECLARE(PrintIpv6Node);
DEVICE_NODE_PRINTER_DECLARE(PrintInfinibandNode);
DEVICE_NODE_PRINTER_DECLARE(PrintIscsiNode);
DEVICE_NODE_PRINTER_DECLARE(PrintVlanNode);
DEVICE_NODE_PRINTER_DECLARE(PrintUriNode);
DEVICE_NODE_PRINTER_DECLARE(PrintBluetoothNode);
DEVICE_NODE_PRINTER_DECLARE(PrintWifiNode);

// VendorText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintHardwareVendorNode);
DEVICE_NODE_PRINTER_DECLARE(PrintMessagingVendorNode);
DEVICE_NODE_PRINTER_DECLARE(PrintMediaVendorNode);
DEVICE_NODE_PRINTER_DECLARE(PrintSasExNode);

// MediaText.cpp
DEVICE_NODE_PRINTER_DECLARE(PrintHardDriveNode);
DEVICE_NODE_PRINTER_DECLARE(PrintCdromNode);
DEVICE_NODE_PRINTER_DECLARE(PrintFilePathNode);
DEVICE_NODE_PRINTER_DECLARE(PrintMediaProtocolNode);
DEVICE_NODE_PRINTER_DECLARE(PrintFvFileNode);
DEVICE_NODE_PRINTER_DECLARE(PrintFvNode);
DEVICE_NODE_PRINTER_DECLARE(PrintRelativeOffsetNode);
DEVICE_NODE_PRINTER_DECLARE(PrintRamDiskNode);
DEVICE_NODE_PRINTER_DECLARE(PrintBbsNode);

#undef DEVICE_NODE_PRINTER_DECLARE
