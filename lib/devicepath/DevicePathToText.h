// The text form of device paths and nodes.
//
// Each node prints in its UEFI text form ("PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1)"),
// nodes are joined by "/", and instances by ",". DisplayOnly selects the shorter display
// forms where a kind has one; AllowShortcuts selects the shortcut names of ACPI and USB class
// nodes (PciRoot, UsbMassStorage, ...) over their generic forms. A node the table does not
// know, or one too short for its kind, prints in the generic form "Msg(42,AB01)" (type name,
// subtype, data bytes in hexadecimal); a type without a name prints as "Path(9,1,...)".
// Hexadecimal digits are upper case, as the print engine writes them.
#pragma once

#include <uefi/Uefi.h>

// The text of Path as a pool string owned by the caller; null when Path is null or invalid
// (DevicePathIsValid(Path, 0) fails) or memory runs out. A path holding only its end node
// gives an empty string.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// The text of one node as a pool string; null when Node is null or shorter than 4 bytes, or
// memory runs out. Reads only the node's own Length bytes.
CHAR16 *DevicePathNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
