/*
 * Turns device path text into binary device path nodes. DevicePathFromText scans the text once and
 * cuts it at top-level separators; each piece goes through PathAppendText to NodeFromSpan, which
 * picks a builder from kForms by name or falls back to a file-path node. PathAppend copies the
 * result into one growing buffer held in a PATH_BUILD, and PathFinish either closes that buffer
 * with an end node or frees it. DeviceNodeFromText skips the scan and treats its whole text as one
 * piece. The protocol table exposes both conversions to other drivers once installed.
 */
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePathNode.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

// Param is handed to Build unchanged, so one builder can serve several names: BuildVendorNode gets
// HARDWARE_DEVICE_PATH for VenHw and MESSAGING_DEVICE_PATH for VenMsg.
struct NODE_FORM {
  const CHAR16 *Name;
  NODE_BUILDER Build;
  UINTN Param;
  bool WholeText;  // the builder reads NODE_ARGS::Inside, unsplit
};

// The class sits in the low byte and bit 16 marks the subclass as fixed; table entries add the
// subclass in bits 8 to 15. UsbIrdaBridge thus passes 0xfe | 0x200 | 0x10000 = 0x102fe.
constexpr UINTN kAppClass = 0xfe | (UINTN(1) << 16);  // application-specific USB class, subclass fixed

// For BuildGenericNode a Param of 0 means the node type is the first argument, so Path(1,2,AB)
// builds the same node as HardwarePath(2,AB). Uri alone takes its text unsplit, so commas in it do
// not separate arguments.
constexpr NODE_FORM kForms[] = {
    {u"Path", BuildGenericNode, 0, false},
    {u"HardwarePath", BuildGenericNode, HARDWARE_DEVICE_PATH, false},
    {u"AcpiPath", BuildGenericNode, ACPI_DEVICE_PATH, false},
    {u"Msg", BuildGenericNode, MESSAGING_DEVICE_PATH, false},
    {u"MediaPath", BuildGenericNode, MEDIA_DEVICE_PATH, false},
    {u"BbsPath", BuildGenericNode, BBS_DEVICE_PATH, false},

    {u"Pci", BuildPciNode, 0, false},
    {u"PcCard", BuildPcCardNode, 0, false},
    {u"MemoryMapped", BuildMemoryMappedNode, 0, false},
    {u"VenHw", BuildVendorNode, HARDWARE_DEVICE_PATH, false},
    {u"Ctrl", BuildControllerNode, 0, false},
    {u"BMC", BuildBmcNode, 0, false},

    {u"Acpi", BuildAcpiNode, 0, false},
    {u"PciRoot", BuildAcpiShortcutNode, 0x0a03, false},
    {u"PcieRoot", BuildAcpiShortcutNode, 0x0a08, false},
    {u"Floppy", BuildAcpiShortcutNode, 0x0604, false},
    {u"Keyboard", BuildAcpiShortcutNode, 0x0301, false},
    {u"Serial", BuildAcpiShortcutNode, 0x0501, false},
    {u"ParallelPort", BuildAcpiShortcutNode, 0x0401, false},
    {u"AcpiEx", BuildAcpiExNode, 0, false},
    {u"AcpiExp", BuildAcpiExpNode, 0, false},
    {u"AcpiAdr", BuildAcpiAdrNode, 0, false},

    {u"Ata", BuildAtaNode, 0, false},
    {u"Scsi", BuildScsiNode, 0, false},
    {u"Fibre", BuildFibreNode, 0, false},
    {u"FibreEx", BuildFibreExNode, 0, false},
    {u"I1394", Build1394Node, 0, false},
    {u"USB", BuildUsbNode, 0, false},
    {u"UsbWwid", BuildUsbWwidNode, 0, false},
    {u"UsbClass", BuildUsbClassNode, 0, false},
    {u"UsbAudio", BuildUsbClassShortcutNode, 0x01, false},
    {u"UsbCDCControl", BuildUsbClassShortcutNode, 0x02, false},
    {u"UsbHID", BuildUsbClassShortcutNode, 0x03, false},
    {u"UsbImage", BuildUsbClassShortcutNode, 0x06, false},
    {u"UsbPrinter", BuildUsbClassShortcutNode, 0x07, false},
    {u"UsbMassStorage", BuildUsbClassShortcutNode, 0x08, false},
    {u"UsbHub", BuildUsbClassShortcutNode, 0x09, false},
    {u"UsbCDCData", BuildUsbClassShortcutNode, 0x0a, false},
    {u"UsbSmartCard", BuildUsbClassShortcutNode, 0x0b, false},
    {u"UsbVideo", BuildUsbClassShortcutNode, 0x0e, false},
    {u"UsbDiagnostic", BuildUsbClassShortcutNode, 0xdc, false},
    {u"UsbWireless", BuildUsbClassShortcutNode, 0xe0, false},
    {u"UsbDeviceFirmwareUpdate", BuildUsbClassShortcutNode, kAppClass | (1 << 8), false},
    {u"UsbIrdaBridge", BuildUsbClassShortcutNode, kAppClass | (2 << 8), false},
    {u"UsbTestAndMeasurement", BuildUsbClassShortcutNode, kAppClass | (3 << 8), false},
    {u"Unit", BuildLogicalUnitNode, 0, false},
    {u"Sata", BuildSataNode, 0, false},
    {u"I2O", BuildI2oNode, 0, false},
    {u"NVMe", BuildNvmeNode, 0, false},
    {u"UFS", BuildUfsNode, 0, false},
    {u"SD", BuildSdNode, 0, false},

    {u"MAC", BuildMacNode, 0, false},
    {u"IPv4", BuildIpv4Node, 0, false},
    {u"Vlan", BuildVlanNode, 0, false},
    {u"Uri", BuildUriNode, 0, true},

    {u"Uart", BuildUartNode, 0, false},
    {u"VenMsg", BuildVendorNode, MESSAGING_DEVICE_PATH, false},
    {u"VenPcAnsi", BuildTerminalNode, TerminalPcAnsi, false},
    {u"VenVt100", BuildTerminalNode, TerminalVt100, false},
    {u"VenVt100Plus", BuildTerminalNode, TerminalVt100Plus, false},
    {u"VenUtf8", BuildTerminalNode, TerminalVtUtf8, false},
    {u"DebugPort", BuildTerminalNode, TerminalDebugPort, false},
    {u"UartFlowCtrl", BuildUartFlowControlNode, 0, false},

    {u"HD", BuildHardDriveNode, 0, false},
    {u"CDROM", BuildCdromNode, 0, false},
    {u"VenMedia", BuildVendorNode, MEDIA_DEVICE_PATH, false},
    {u"Media", BuildMediaProtocolNode, 0, false},
    {u"FvFile", BuildFvFileNode, 0, false},
    {u"Fv", BuildFvNode, 0, false},
    {u"Offset", BuildOffsetNode, 0, false},
    {u"RamDisk", BuildRamDiskNode, 0, false},
    {u"VirtualDisk", BuildNamedRamDiskNode, RamDiskVirtualDisk, false},
    {u"VirtualCD", BuildNamedRamDiskNode, RamDiskVirtualCd, false},
    {u"PersistentVirtualDisk", BuildNamedRamDiskNode, RamDiskPersistentDisk, false},
    {u"PersistentVirtualCD", BuildNamedRamDiskNode, RamDiskPersistentCd, false},
};

bool IsNameChar(CHAR16 c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

const NODE_FORM *FindForm(TEXT_SPAN Name) {
  for (const NODE_FORM &form : kForms) {
    if (SpanIs(Name, form.Name)) return &form;
  }
  return nullptr;
}

// True when the parenthesis after a node's name closes at the node text's last character:
// "Pci(0x1)(0x2)" is not one node.
bool ClosesAtEnd(TEXT_SPAN Text, UINTN Open) {
  // Text[Open] must be the opening parenthesis: the first step then raises depth to 1, and the
  // decrement below cannot wrap. In "Pci(0x1)(0x2)" depth returns to 0 at index 7, not at the last
  // index 12, so the answer is false.
  UINTN depth = 0;
  bool quoted = false;
  for (UINTN i = Open; i < Text.Length; ++i) {
    const CHAR16 c = Text.Chars[i];
    if (c == u'"') quoted = !quoted;
    if (quoted) continue;
    if (c == u'(') ++depth;
    if (c == u')' && --depth == 0) return i == Text.Length - 1;
  }
  // Reached when the parenthesis is never closed, or only inside quotes.
  return false;
}

// One node from its text (no separators at the top level).
EFI_DEVICE_PATH_PROTOCOL *NodeFromSpan(TEXT_SPAN Text) {
  const TEXT_SPAN trimmed = SpanTrim(Text);
  UINTN nameLength = 0;
  while (nameLength < trimmed.Length && IsNameChar(trimmed.Chars[nameLength])) ++nameLength;
  // A name without a parenthesis, such as "Pci", is an ordinary file name.
  const bool deviceNode = nameLength != 0 && nameLength < trimmed.Length && trimmed.Chars[nameLength] == u'(';
  // The untrimmed text is passed on, so spaces around a file name are kept.
  if (!deviceNode) return BuildFilePathNode(Text);

  if (!ClosesAtEnd(trimmed, nameLength)) return nullptr;
  const NODE_FORM *form = FindForm(TEXT_SPAN{trimmed.Chars, nameLength});
  // An unknown name with arguments is an error, not a file path, so a mistyped form does not
  // silently become a file name.
  if (form == nullptr) return nullptr;

  // Drops the name and both parentheses: "Pci(0x1,0x2)" has length 12 and nameLength 3, leaving 7
  // characters from index 4. ClosesAtEnd has proved that both parentheses exist, so the
  // subtraction cannot wrap.
  const TEXT_SPAN inside = {trimmed.Chars + nameLength + 1, trimmed.Length - nameLength - 2};
  NODE_ARGS args = {};
  if (form->WholeText) {
    args.Inside = inside;
  } else if (!SpanSplitArgs(inside, &args)) {
    return nullptr;
  }
  return form->Build(args, form->Param);
}

// The path under construction: nodes appended one by one, the end node last.
struct PATH_BUILD {
  UINT8 *Bytes;
  // Bytes used so far. After each successful append, Capacity exceeds this by at least
  // END_DEVICE_PATH_LENGTH.
  UINTN Size;
  UINTN Capacity;
  UINTN Nodes;  // nodes appended, end-of-instance nodes not counted
};

// Copies Node and leaves its ownership with the caller, which is why the constant end-of-instance
// node can be passed too.
bool PathAppend(PATH_BUILD *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN length = DevicePathNodeLength(Node);
  // Room for this node and the final end node. Nodes are at most 64 KiB each and the text
  // bounds their number, so the sizes stay far from overflow.
  const UINTN needed = Path->Size + length + END_DEVICE_PATH_LENGTH;
  if (needed > Path->Capacity) {
    // At least doubles the buffer to keep copying rare. A first 12-byte node needs 12 + 4 = 16
    // bytes and gets 16; a following 6-byte node needs 22 and gets 32.
    const UINTN capacity = needed > 2 * Path->Capacity ? needed : 2 * Path->Capacity;
    auto *bytes = static_cast<UINT8 *>(PoolAlloc(capacity));
    // The old buffer stays in Path, for PathFinish to free.
    if (bytes == nullptr) return false;
    CopyMem(bytes, Path->Bytes, Path->Size);
    PoolFree(Path->Bytes);
    Path->Bytes = bytes;
    Path->Capacity = capacity;
  }
  CopyMem(Path->Bytes + Path->Size, Node, length);
  Path->Size += length;
  return true;
}

// Appends the node read from Text (skipped when empty); false when it cannot be read.
bool PathAppendText(PATH_BUILD *Path, TEXT_SPAN Text) {
  if (Text.Length == 0) return true;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeFromSpan(Text);
  if (node == nullptr) return false;
  const bool appended = PathAppend(Path, node);
  // PathAppend made its own copy, so the node is freed whether or not that worked.
  PoolFree(node);
  if (appended) ++Path->Nodes;
  return appended;
}

// The characters of Text up to its terminator; false when it is longer than any string may be.
bool TextSpanOf(const CHAR16 *Text, TEXT_SPAN *Span) {
  if (Text == nullptr) return false;
  // Looking one character past the limit tells a string of exactly the maximum length from a
  // longer one.
  const UINTN length = StrLenBounded(Text, PcdMaximumUnicodeStringLength + 1);
  if (length > PcdMaximumUnicodeStringLength) return false;
  *Span = TEXT_SPAN{Text, length};
  return true;
}

// Ends every build: the buffer passes to the caller or is freed here. The node count matters
// because "," alone leaves an end-of-instance node in the buffer but no real node, and yields
// null.
EFI_DEVICE_PATH_PROTOCOL *PathFinish(PATH_BUILD *Path, bool Complete) {
  if (!Complete || Path->Nodes == 0) {
    PoolFree(Path->Bytes);
    return nullptr;
  }
  // PathAppend kept room for the end node.
  DevicePathSetEnd(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path->Bytes + Path->Size));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path->Bytes);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode) {
  return DeviceNodeFromText(TextDeviceNode);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  return DevicePathFromText(TextDevicePath);
}

}  // namespace

// Both members have the same signature, so swapping them would still compile; the node conversion
// comes first.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gDevicePathFromTextProtocol = {ConvertTextToDeviceNode, ConvertTextToDevicePath};

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromText(const CHAR16 *Text) {
  TEXT_SPAN text;
  if (!TextSpanOf(Text, &text)) return nullptr;

  PATH_BUILD path = {};
  static constexpr EFI_DEVICE_PATH_PROTOCOL endInstance = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                           {END_DEVICE_PATH_LENGTH, 0}};
  UINTN depth = 0;
  bool quoted = false;
  UINTN start = 0;
  // Runs one step past the last character so that the final piece, which no separator follows, is
  // appended by the same code.
  for (UINTN i = 0; i <= text.Length; ++i) {
    const bool end = i == text.Length;
    const CHAR16 c = end ? 0 : text.Chars[i];
    if (end) {
      if (quoted || depth != 0) return PathFinish(&path, false);
    } else {
      if (c == u'"') quoted = !quoted;
      if (quoted) continue;
      if (c == u'(') ++depth;
      if (c == u')') {
        // Refused before the decrement, which would wrap depth.
        if (depth == 0) return PathFinish(&path, false);
        --depth;
      }
      // In "PciRoot(0x0)/Pci(0x1,0x0)" the "/" at index 12 cuts, while the comma at index 20 has
      // depth 1 and stays with its node.
      if (depth != 0 || (c != u'/' && c != u',')) continue;
    }
    if (!PathAppendText(&path, TEXT_SPAN{text.Chars + start, i - start})) return PathFinish(&path, false);
    // The node before the comma must already be in, since this marker closes its instance.
    if (c == u',' && !PathAppend(&path, &endInstance)) return PathFinish(&path, false);
    start = i + 1;
  }
  return PathFinish(&path, true);
}

// Separators are not looked for here: "a/b" becomes one file-path node, where DevicePathFromText
// would make two.
EFI_DEVICE_PATH_PROTOCOL *DeviceNodeFromText(const CHAR16 *Text) {
  TEXT_SPAN text;
  if (!TextSpanOf(Text, &text) || text.Length == 0) return nullptr;
  PATH_BUILD path = {};
  return PathFinish(&path, PathAppendText(&path, text));
}

EFI_STATUS DevicePathFromTextInstall(EFI_HANDLE *Handle) {
  VOID *existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &existing))) {
    // *Handle is left untouched here, so it must not be passed to DevicePathFromTextUninstall.
    return EFI_ALREADY_STARTED;
  }
  *Handle = nullptr;
  // A null handle asks the firmware to create one. It keeps a pointer to the table, so this image
  // must stay loaded until the uninstall succeeds.
  return gBS->InstallProtocolInterface(Handle, &gEfiDevicePathFromTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &gDevicePathFromTextProtocol);
}

EFI_STATUS DevicePathFromTextUninstall(EFI_HANDLE Handle) {
  // The interface pointer must be the one that was installed, or the firmware does not find it.
  return gBS->UninstallProtocolInterface(Handle, &gEfiDevicePathFromTextProtocolGuid, &gDevicePathFromTextProtocol);
}
