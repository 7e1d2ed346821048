// The node builders of the from-text driver: one per text form, each turning the arguments
// of one node text into a fresh pool node. Internal to the from-text driver.
//
// A builder checks the argument count and every value before it allocates, so it either
// returns a complete node (with the kind's exact length) or null; it never returns a node
// with fields it could not read. Param carries what rows of one builder differ in: a node
// type, a vendor GUID, an ACPI product or a USB class.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "platform/drivers/DevicePathFromText/TextScan.h"

typedef EFI_DEVICE_PATH_PROTOCOL *(*NODE_BUILDER)(const NODE_ARGS &Args, UINTN Param);

// A zeroed pool node of Length bytes (at least 4, at most 0xFFFF) with its header set; null
// when the length is out of range or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *NodeNew(UINT8 Type, UINT8 SubType, UINTN Length);

// The node as its record; pool memory is aligned for every record.
template <typename T>
T *NodeRecord(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<T *>(Node);
}

// A file-path node holding Text and a terminator; null when the text is too long for one
// node or holds a NUL.
EFI_DEVICE_PATH_PROTOCOL *BuildFilePathNode(TEXT_SPAN Text);

#define NODE_BUILDER_DECLARE(Name) EFI_DEVICE_PATH_PROTOCOL *Name(const NODE_ARGS &Args, UINTN Param)

// Generic forms: Path(type,subtype[,hex]) with Param 0, or <TypeName>(subtype[,hex]) with the
// type in Param.
NODE_BUILDER_DECLARE(BuildGenericNode);
// Ven<Kind>(GUID[,hex]) with the node type in Param (the subtypes differ per type).
NODE_BUILDER_DECLARE(BuildVendorNode);

// HardwareNodes.cpp
NODE_BUILDER_DECLARE(BuildPciNode);
NODE_BUILDER_DECLARE(BuildPcCardNode);
NODE_BUILDER_DECLARE(BuildMemoryMappedNode);
NODE_BUILDER_DECLARE(BuildControllerNode);
NODE_BUILDER_DECLARE(BuildBmcNode);

// AcpiNodes.cpp: Param of BuildAcpiShortcutNode is the PNP product (0x0A03 for PciRoot).
NODE_BUILDER_DECLARE(BuildAcpiNode);
NODE_BUILDER_DECLARE(BuildAcpiShortcutNode);
NODE_BUILDER_DECLARE(BuildAcpiExNode);
NODE_BUILDER_DECLARE(BuildAcpiExpNode);
NODE_BUILDER_DECLARE(BuildAcpiAdrNode);

// MessagingNodes.cpp
NODE_BUILDER_DECLARE(BuildAtaNode);
NODE_BUILDER_DECLARE(BuildScsiNode);
NODE_BUILDER_DECLARE(BuildFibreNode);
NODE_BUILDER_DECLARE(BuildFibreExNode);
NODE_BUILDER_DECLARE(Build1394Node);
NODE_BUILDER_DECLARE(BuildUsbNode);
NODE_BUILDER_DECLARE(BuildUsbWwidNode);
NODE_BUILDER_DECLARE(BuildUsbClassNode);
// Param: the class code in bits 0-7; for the application-specific names, also the subclass
// in bits 8-15 and bit 16 set.
NODE_BUILDER_DECLARE(BuildUsbClassShortcutNode);
NODE_BUILDER_DECLARE(BuildLogicalUnitNode);
NODE_BUILDER_DECLARE(BuildSataNode);
NODE_BUILDER_DECLARE(BuildI2oNode);
NODE_BUILDER_DECLARE(BuildNvmeNode);
NODE_BUILDER_DECLARE(BuildUfsNode);
NODE_BUILDER_DECLARE(BuildSdNode);

// NetworkNodes.cpp
NODE_BUILDER_DECLARE(BuildMacNode);
NODE_BUILDER_DECLARE(BuildIpv4Node);
NODE_BUILDER_DECLARE(BuildVlanNode);
NODE_BUILDER_DECLARE(BuildUriNode);

// UartNodes.cpp: Param of BuildTerminalNode is a TERMINAL_TYPE.
enum TERMINAL_TYPE : UINTN { TerminalPcAnsi, TerminalVt100, TerminalVt100Plus, TerminalVtUtf8, TerminalDebugPort };
NODE_BUILDER_DECLARE(BuildUartNode);
NODE_BUILDER_DECLARE(BuildTerminalNode);
NODE_BUILDER_DECLARE(BuildUartFlowControlNode);

// MediaNodes.cpp: Param of BuildNamedRamDiskNode is a RAM_DISK_KIND.
enum RAM_DISK_KIND : UINTN { RamDiskVirtualDisk, RamDiskVirtualCd, RamDiskPersistentDisk, RamDiskPersistentCd };
NODE_BUILDER_DECLARE(BuildHardDriveNode);
NODE_BUILDER_DECLARE(BuildCdromNode);
NODE_BUILDER_DECLARE(BuildMediaProtocolNode);
NODE_BUILDER_DECLARE(BuildFvFileNode);
NODE_BUILDER_DECLARE(BuildFvNode);
NODE_BUILDER_DECLARE(BuildOffsetNode);
NODE_BUILDER_DECLARE(BuildRamDiskNode);
NODE_BUILDER_DECLARE(BuildNamedRamDiskNode);

#undef NODE_BUILDER_DECLARE
