// Text of the media nodes (type 4) and the BBS legacy boot node (type 5). The
// media vendor node is in VendorText.cpp.
#include "lib/base/Memory.h"
#include "lib/devicepath/DevicePathPrinters.h"

// HD(Partition,Type,Signature,Start,Size); the display form stops after the signature.
// Type is MBR, GPT or the raw partition-format code; the signature is "0x%08x" for an MBR
// disk signature, the GUID for a GPT partition, "0" when the node has none.
void PrintHardDriveNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  const auto *hd = NodeAs<DEVICE_NODE_HARD_DRIVE>(Node);
  TextAppendFormat(Text, u"HD(%d,", hd->PartitionNumber);
  if (hd->MBRType == 1) {
    TextAppendFormat(Text, u"MBR,");
  } else if (hd->MBRType == 2) {
    TextAppendFormat(Text, u"GPT,");
  } else {
    TextAppendFormat(Text, u"%d,", hd->MBRType);
  }
  if (hd->SignatureType == HARD_DRIVE_SIGNATURE_MBR) {
    TextAppendFormat(Text, u"0x%08x", ReadUnaligned32(hd->Signature));
  } else if (hd->SignatureType == HARD_DRIVE_SIGNATURE_GUID) {
    TextAppendFormat(Text, u"%g", static_cast<const VOID *>(hd->Signature));
  } else {
    TextAppendFormat(Text, u"0");
  }
  if (!DisplayOnly) {
    TextAppendFormat(Text, u",0x%lx,0x%lx", UINT64(hd->PartitionStart), UINT64(hd->PartitionSize));
  }
  TextAppendFormat(Text, u")");
}

// CDROM(BootEntry,Start,Size); the display form is CDROM(BootEntry).
void PrintCdromNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  const auto *cd = NodeAs<DEVICE_NODE_CDROM>(Node);
  if (DisplayOnly) {
    TextAppendFormat(Text, u"CDROM(0x%x)", cd->BootEntry);
    return;
  }
  TextAppendFormat(Text, u"CDROM(0x%x,0x%lx,0x%lx)", cd->BootEntry, cd->PartitionStart, cd->PartitionSize);
}

// The path string as it stands, up to its NUL or the node's end. Callers (the TFTP source)
// take this text as the file name, so nothing is added or changed.
void PrintFilePathNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  // Offset 4 of an aligned copy, so the characters are aligned.
  const auto *path = reinterpret_cast<const CHAR16 *>(NodeTail<DEVICE_NODE_FILE_PATH>(Node));
  const UINTN maxChars = NodeTailLength<DEVICE_NODE_FILE_PATH>(Node) / sizeof(CHAR16);
  TextAppendChars(Text, path, StrLenBounded(path, maxChars));
}

void PrintMediaProtocolNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"Media(%g)", &NodeAs<DEVICE_NODE_MEDIA_PROTOCOL>(Node)->Protocol);
}

void PrintFvFileNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"FvFile(%g)", &NodeAs<DEVICE_NODE_FV_FILE>(Node)->FvFileName);
}

void PrintFvNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"Fv(%g)", &NodeAs<DEVICE_NODE_FV>(Node)->FvName);
}

void PrintRelativeOffsetNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *range = NodeAs<DEVICE_NODE_RELATIVE_OFFSET_RANGE>(Node);
  TextAppendFormat(Text, u"Offset(0x%lx,0x%lx)", range->StartingOffset, range->EndingOffset);
}

// The four standard RAM disk types print by name as Name(Start,End,Instance); any other as
// RamDisk(Start,End,Instance,TypeGuid).
void PrintRamDiskNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  struct RAM_DISK_TYPE {
    const EFI_GUID *Guid;
    const CHAR16 *Name;
  };
  static constexpr RAM_DISK_TYPE types[] = {
      {&gEfiVirtualDiskGuid, u"VirtualDisk"},
      {&gEfiVirtualCdGuid, u"VirtualCD"},
      {&gEfiPersistentVirtualDiskGuid, u"PersistentVirtualDisk"},
      {&gEfiPersistentVirtualCdGuid, u"PersistentVirtualCD"},
  };
  const auto *disk = NodeAs<DEVICE_NODE_RAM_DISK>(Node);
  const UINT8 *typeGuid = NodeField(Node, offsetof(DEVICE_NODE_RAM_DISK, TypeGuid));
  const UINT64 start = disk->StartingAddress;
  const UINT64 end = disk->EndingAddress;

  for (const RAM_DISK_TYPE &type : types) {
    if (CompareMem(typeGuid, type.Guid, sizeof(EFI_GUID)) != 0) continue;
    TextAppendFormat(Text, u"%s(0x%lx,0x%lx,%d)", type.Name, start, end, disk->Instance);
    return;
  }
  TextAppendFormat(Text, u"RamDisk(0x%lx,0x%lx,%d,%g)", start, end, disk->Instance,
                   static_cast<const VOID *>(typeGuid));
}

// BBS(Type,Description[,Flags]): the display form leaves out the status flags.
void PrintBbsNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  static constexpr const CHAR16 *typeNames[] = {nullptr, u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  const auto *bbs = NodeAs<DEVICE_NODE_BBS>(Node);
  const auto *description = reinterpret_cast<const CHAR8 *>(NodeTail<DEVICE_NODE_BBS>(Node));

  if (bbs->DeviceType >= BBS_TYPE_FLOPPY && bbs->DeviceType <= BBS_TYPE_EMBEDDED_NETWORK) {
    TextAppendFormat(Text, u"BBS(%s,", typeNames[bbs->DeviceType]);
  } else {
    TextAppendFormat(Text, u"BBS(0x%x,", bbs->DeviceType);
  }
  TextAppendAscii(Text, description, AsciiStrLenBounded(description, NodeTailLength<DEVICE_NODE_BBS>(Node)));
  if (!DisplayOnly) TextAppendFormat(Text, u",0x%x", bbs->StatusFlag);
  TextAppendFormat(Text, u")");
}
