// Media nodes (type 4). File-path nodes and the vendor form are in CommonNodes.cpp.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

// Shared by the Media, FvFile and Fv forms, which differ only in SubType. Text must be the bare
// 36-character GUID, without braces; other text, or a failed allocation, gives null.
EFI_DEVICE_PATH_PROTOCOL *NewGuidNode(UINT8 SubType, TEXT_SPAN Text) {
  EFI_GUID guid;
  if (!SpanGuid(Text, &guid)) return nullptr;
  // Media protocol, firmware file and firmware volume nodes are a header and one GUID.
  static_assert(sizeof(DEVICE_NODE_MEDIA_PROTOCOL) == sizeof(DEVICE_NODE_FV_FILE));
  static_assert(sizeof(DEVICE_NODE_FV) == sizeof(DEVICE_NODE_FV_FILE));
  // One record type serves all three kinds, which the asserts above permit: if one of the records
  // changed size, its nodes would get a wrong length here.
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MEDIA_DEVICE_PATH, SubType, sizeof(DEVICE_NODE_FV_FILE));
  if (node != nullptr) NodeRecord<DEVICE_NODE_FV_FILE>(node)->FvFileName = guid;
  return node;
}

// Reads the first three items without testing Args.Count, so the caller must have made sure that
// they exist. Type comes from the caller because RamDisk takes it from its text and the named
// forms take it from a table.
EFI_DEVICE_PATH_PROTOCOL *NewRamDiskNode(const NODE_ARGS &Args, const EFI_GUID &Type) {
  UINT64 start = 0, end = 0;
  UINT16 instance = 0;
  if (!SpanU64(Args.Items[0], &start) || !SpanU64(Args.Items[1], &end) || !SpanU16(Args.Items[2], &instance))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RAM_DISK, sizeof(DEVICE_NODE_RAM_DISK));
  if (node == nullptr) return nullptr;
  auto *disk = NodeRecord<DEVICE_NODE_RAM_DISK>(node);
  disk->StartingAddress = start;
  disk->EndingAddress = end;
  disk->Instance = instance;
  // Copied as bytes at the field's offset, so the write does not depend on how the GUID is aligned
  // inside the record.
  CopyMem(reinterpret_cast<UINT8 *>(node) + offsetof(DEVICE_NODE_RAM_DISK, TypeGuid), &Type, sizeof(EFI_GUID));
  return node;
}

}  // namespace

// HD(Partition,MBR|GPT|type,Signature,Start,Size). The signature is a GUID (a GPT
// partition), the bare "0" (no signature) or a number (a 32-bit MBR disk signature).
EFI_DEVICE_PATH_PROTOCOL *BuildHardDriveNode(const NODE_ARGS &Args, UINTN) {
  UINT32 partition = 0;
  UINT8 mbrType = 0;
  UINT64 start = 0, size = 0;
  if (Args.Count != 5 || !SpanU32(Args.Items[0], &partition) || !SpanU64(Args.Items[3], &start) ||
      !SpanU64(Args.Items[4], &size))
    return nullptr;
  // The names are tried first, in upper or lower case, and then a number. "MBR" and "1" therefore
  // give the same node, and another type byte such as 3 is stored as written.
  if (SpanIs(Args.Items[1], u"MBR")) {
    mbrType = 1;
  } else if (SpanIs(Args.Items[1], u"GPT")) {
    mbrType = 2;
  } else if (!SpanU8(Args.Items[1], &mbrType)) {
    return nullptr;
  }

  // Zeroed because all 16 bytes go into the node whatever the signature type: a 32-bit disk
  // signature leaves 12 zero bytes after it, and no signature leaves 16.
  UINT8 signature[16] = {};
  UINT8 signatureType = HARD_DRIVE_SIGNATURE_NONE;
  EFI_GUID guid;
  UINT32 diskSignature = 0;
  const TEXT_SPAN text = Args.Items[2];
  // The order of these tests matters. "0" is also a valid number, so it must be recognised before
  // SpanU32 or it would be typed as an MBR signature. Only the bare digit counts: "0x0" goes on to
  // SpanU32 and gives an MBR signature of zero.
  if (SpanGuid(text, &guid)) {
    CopyMem(signature, &guid, sizeof(guid));
    signatureType = HARD_DRIVE_SIGNATURE_GUID;
  } else if (SpanIs(text, u"0")) {
    signatureType = HARD_DRIVE_SIGNATURE_NONE;
  } else if (SpanU32(text, &diskSignature)) {
    // A byte array promises no 32-bit alignment, hence the unaligned writer.
    WriteUnaligned32(signature, diskSignature);
    signatureType = HARD_DRIVE_SIGNATURE_MBR;
  } else {
    return nullptr;
  }

  // Each argument has been parsed by now, so the failure returns above have no node to free.
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_HARD_DRIVE, sizeof(DEVICE_NODE_HARD_DRIVE));
  if (node == nullptr) return nullptr;
  auto *hd = NodeRecord<DEVICE_NODE_HARD_DRIVE>(node);
  hd->PartitionNumber = partition;
  hd->PartitionStart = start;
  hd->PartitionSize = size;
  CopyMem(reinterpret_cast<UINT8 *>(node) + offsetof(DEVICE_NODE_HARD_DRIVE, Signature), signature,
          sizeof(signature));
  hd->MBRType = mbrType;
  hd->SignatureType = signatureType;
  return node;
}

// CDROM(BootEntry,Start,Size)
EFI_DEVICE_PATH_PROTOCOL *BuildCdromNode(const NODE_ARGS &Args, UINTN) {
  UINT32 entry = 0;
  UINT64 start = 0, size = 0;
  if (Args.Count != 3 || !SpanU32(Args.Items[0], &entry) || !SpanU64(Args.Items[1], &start) ||
      !SpanU64(Args.Items[2], &size))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_CDROM, sizeof(DEVICE_NODE_CDROM));
  if (node == nullptr) return nullptr;
  auto *cd = NodeRecord<DEVICE_NODE_CDROM>(node);
  cd->BootEntry = entry;
  cd->PartitionStart = start;
  cd->PartitionSize = size;
  return node;
}

// Media(ProtocolGuid)
EFI_DEVICE_PATH_PROTOCOL *BuildMediaProtocolNode(const NODE_ARGS &Args, UINTN) {
  // The count has to be tested here, since NewGuidNode receives only the one span and cannot tell
  // whether it was filled.
  return Args.Count == 1 ? NewGuidNode(MEDIA_SUBTYPE_PROTOCOL, Args.Items[0]) : nullptr;
}

// FvFile(FileGuid)
EFI_DEVICE_PATH_PROTOCOL *BuildFvFileNode(const NODE_ARGS &Args, UINTN) {
  return Args.Count == 1 ? NewGuidNode(MEDIA_SUBTYPE_FV_FILE, Args.Items[0]) : nullptr;
}

// Fv(VolumeGuid)
EFI_DEVICE_PATH_PROTOCOL *BuildFvNode(const NODE_ARGS &Args, UINTN) {
  return Args.Count == 1 ? NewGuidNode(MEDIA_SUBTYPE_FV, Args.Items[0]) : nullptr;
}

// Offset(StartingOffset,EndingOffset)
EFI_DEVICE_PATH_PROTOCOL *BuildOffsetNode(const NODE_ARGS &Args, UINTN) {
  UINT64 start = 0, end = 0;
  if (Args.Count != 2 || !SpanU64(Args.Items[0], &start) || !SpanU64(Args.Items[1], &end)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_RELATIVE_OFFSET_RANGE,
                                           sizeof(DEVICE_NODE_RELATIVE_OFFSET_RANGE));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_RELATIVE_OFFSET_RANGE>(node)->StartingOffset = start;
  NodeRecord<DEVICE_NODE_RELATIVE_OFFSET_RANGE>(node)->EndingOffset = end;
  return node;
}

// RamDisk(Start,End,Instance,TypeGuid)
EFI_DEVICE_PATH_PROTOCOL *BuildRamDiskNode(const NODE_ARGS &Args, UINTN) {
  EFI_GUID type;
  // Requiring four arguments also meets NewRamDiskNode's need for three. The GUID is parsed here
  // because it is the one argument that helper does not read.
  if (Args.Count != 4 || !SpanGuid(Args.Items[3], &type)) return nullptr;
  return NewRamDiskNode(Args, type);
}

// VirtualDisk(Start,End,Instance) and the other named disk types.
EFI_DEVICE_PATH_PROTOCOL *BuildNamedRamDiskNode(const NODE_ARGS &Args, UINTN Param) {
  // Indexed by RAM_DISK_KIND, so the order must follow that enum: Param 2, RamDiskPersistentDisk,
  // picks gEfiPersistentVirtualDiskGuid.
  static constexpr const EFI_GUID *types[] = {&gEfiVirtualDiskGuid, &gEfiVirtualCdGuid, &gEfiPersistentVirtualDiskGuid,
                                              &gEfiPersistentVirtualCdGuid};
  // The form's name already gives the type, so a fourth argument is an error. Param is checked
  // before it is used as an index.
  if (Args.Count != 3 || Param >= sizeof(types) / sizeof(types[0])) return nullptr;
  return NewRamDiskNode(Args, *types[Param]);
}
