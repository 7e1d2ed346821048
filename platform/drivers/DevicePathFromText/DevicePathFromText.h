// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL of our own, for firmware that lacks one: device paths
// from the text form that DevicePathToText (lib/devicepath) writes and that users type.
//
// A path text is nodes joined by "/" and instances joined by ","; separators inside
// parentheses or double quotes belong to the node. A node written Name(arguments), where
// Name is letters, digits and '-', must be one of the forms below with readable arguments;
// any other node text is a file path (media file-path node, the text as it stands). Empty
// node texts are skipped, so a leading "/" (as some firmware writes paths) is harmless.
// Numbers are decimal or "0x" hexadecimal; names and keywords match without regard to case.
//
// Forms read: file paths; Path, HardwarePath, AcpiPath, Msg, MediaPath, BbsPath (generic);
// Pci, PcCard, MemoryMapped, VenHw, Ctrl, BMC; Acpi, PciRoot, PcieRoot, Floppy, Keyboard,
// Serial, ParallelPort, AcpiEx, AcpiExp, AcpiAdr; Ata, Scsi, Fibre, FibreEx, I1394, USB,
// UsbWwid, UsbClass and the USB class names (UsbMassStorage, UsbHID, ...), Unit, Sata, I2O,
// NVMe, UFS, SD; MAC, IPv4, Vlan, Uri; Uart, VenMsg, VenPcAnsi, VenVt100, VenVt100Plus,
// VenUtf8, DebugPort, UartFlowCtrl; HD, CDROM, VenMedia, Media, FvFile, Fv, Offset, RamDisk,
// VirtualDisk, VirtualCD, PersistentVirtualDisk, PersistentVirtualCD.
//
// Results are pool memory owned by the caller; null for text that cannot be read completely
// (an unknown form, a wrong argument count, a value out of range, unbalanced parentheses or
// quotes, no node at all) or when memory runs out.
#pragma once

#include <uefi/Uefi.h>

// The whole path, ended by an end-of-path node.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromText(const CHAR16 *Text);
// One node from the text of one node, followed by an end-of-path node so that it is also a
// valid path.
EFI_DEVICE_PATH_PROTOCOL *DeviceNodeFromText(const CHAR16 *Text);

// The protocol table (both members above, with the calling convention of the firmware).
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gDevicePathFromTextProtocol;

// Installs the protocol on a new handle, stored in *Handle; EFI_ALREADY_STARTED (and nothing
// installed) when the firmware already offers one.
EFI_STATUS DevicePathFromTextInstall(EFI_HANDLE *Handle);
// Removes what DevicePathFromTextInstall installed on Handle.
EFI_STATUS DevicePathFromTextUninstall(EFI_HANDLE Handle);
