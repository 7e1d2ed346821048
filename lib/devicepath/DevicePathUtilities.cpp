/*
 * Measures, copies, joins and splits device paths, which are packed runs of nodes closed by an end
 * node. MeasurePath is the one checked walk: validity, size, copy and append rest on it, and its 0
 * stands for both null and invalid. The joining routines drop the 4-byte end node of the first
 * path, copy the pieces by byte offset into a new pool buffer and make sure one end node closes
 * the result. Input paths are never modified.
 */
#include "lib/devicepath/DevicePathUtilities.h"

#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/Memory.h"
#include "lib/base/Pool.h"
#include "lib/base/String.h"
#include "lib/devicepath/DevicePathNode.h"

namespace {

// The size of a valid path (end node included), or 0 when the path is invalid. MaxSize as
// for DevicePathIsValid.
UINTN MeasurePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  if (Path == nullptr) return 0;
  const UINT8 *base = reinterpret_cast<const UINT8 *>(Path);
  UINTN total = 0;
  for (;;) {
    // The node's header, and at the least an end node, must fit before anything is read.
    // total never exceeds MaxSize - 4 here, so the additions below cannot wrap.
    if (MaxSize != 0 && (MaxSize < END_DEVICE_PATH_LENGTH || total > MaxSize - END_DEVICE_PATH_LENGTH)) return 0;
    const auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(base + total);
    const UINTN length = DevicePathNodeLength(node);
    // The smallest valid path is a lone end node of 4 bytes, so a valid result is never 0.
    if (DevicePathIsEndEntire(node)) return length == END_DEVICE_PATH_LENGTH ? total + END_DEVICE_PATH_LENGTH : 0;
    // A length of 0 would keep the loop on the same node forever, and 1 to 3 would step into the
    // current header.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    // The new total may pass MaxSize, but the next round checks it before reading. Nodes of 12 and
    // 4 bytes plus the end node pass with MaxSize 20 (16 <= 16) and fail with 19 (16 > 15).
    total += length;
  }
}

// Offset counts bytes, not nodes.
EFI_DEVICE_PATH_PROTOCOL *AtOffset(EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Offset) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Path) + Offset);
}

}  // namespace

bool DevicePathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) { return MeasurePath(Path, MaxSize) != 0; }

// Without a byte limit the walk runs until an end node or a bad length, so the path must be
// terminated within readable memory.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) { return MeasurePath(Path, 0); }

EFI_DEVICE_PATH_PROTOCOL *DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN size = DevicePathSize(Path);
  if (size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocCopy(size, Path));
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAppend(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  // The end node stands in for an empty path, so two null arguments still give a valid path.
  if (First == nullptr) return DevicePathCopy(Second != nullptr ? Second : &gDevicePathEnd);
  if (Second == nullptr) return DevicePathCopy(First);

  const UINTN firstSize = DevicePathSize(First);
  const UINTN secondSize = DevicePathSize(Second);
  // Must come before the subtraction below, which would wrap on a size of 0.
  if (firstSize == 0 || secondSize == 0) return nullptr;

  // First's end node gives way to Second.
  const UINTN prefix = firstSize - END_DEVICE_PATH_LENGTH;
  auto *result = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAlloc(prefix + secondSize));
  if (result == nullptr) return nullptr;
  CopyMem(result, First, prefix);
  // Second brings its own end node. With First of 16 bytes and Second of 10, Second lands at
  // offset 12 and the result is 22 bytes. If First has several instances, Second extends only the
  // last.
  CopyMem(AtOffset(result, prefix), Second, secondSize);
  return result;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) return DevicePathAppend(Path, nullptr);

  const UINTN nodeLength = DevicePathNodeLength(Node);
  if (nodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  // A null path appends to an empty one.
  const UINTN pathSize = Path != nullptr ? DevicePathSize(Path) : END_DEVICE_PATH_LENGTH;
  if (pathSize == 0) return nullptr;

  const UINTN prefix = pathSize - END_DEVICE_PATH_LENGTH;
  auto *result = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAlloc(prefix + nodeLength + END_DEVICE_PATH_LENGTH));
  if (result == nullptr) return nullptr;
  // For a null Path the prefix is 0 and nothing is copied, so the result is just the node and an
  // end node.
  CopyMem(result, Path, prefix);
  CopyMem(AtOffset(result, prefix), Node, nodeLength);
  DevicePathSetEnd(AtOffset(result, prefix + nodeLength));
  return result;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathNodeCreate(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  // Length includes the header. The data bytes stay zero until the caller fills them.
  auto *node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAllocZero(Length));
  if (node == nullptr) return nullptr;
  node->Type = Type;
  node->SubType = SubType;
  DevicePathNodeSetLength(node, Length);
  return node;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromFileName(const EFI_DEVICE_PATH_PROTOCOL *Device,
                                                 const CHAR16 *FileName) {
  if (FileName == nullptr) return nullptr;
  // The name and its terminator must fit in one node's 16-bit length.
  constexpr UINTN maxChars = (0xffff - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16) - 1;
  // Looking one character past the limit tells a name that just fits from one too long. The limit
  // is 65531 / 2 - 1 = 32764 characters, which makes a node of 4 + 65530 = 65534 bytes.
  const UINTN chars = StrLenBounded(FileName, maxChars + 1);
  if (chars > maxChars) return nullptr;

  const UINTN nameSize = (chars + 1) * sizeof(CHAR16);
  EFI_DEVICE_PATH_PROTOCOL *node =
      DevicePathNodeCreate(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH,
                           UINT16(sizeof(EFI_DEVICE_PATH_PROTOCOL) + nameSize));
  if (node == nullptr) return nullptr;
  CopyMem(DevicePathNodeData(node), FileName, nameSize);

  EFI_DEVICE_PATH_PROTOCOL *result = DevicePathAppendNode(Device, node);
  // The append copied the node, so the temporary is freed whether or not it succeeded.
  PoolFree(node);
  return result;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathInstanceNext(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  // Cleared first, so every failing return below leaves the size at 0.
  if (Size != nullptr) *Size = 0;
  if (Path == nullptr || *Path == nullptr) return nullptr;
  if (!DevicePathIsValid(*Path, 0)) {
    *Path = nullptr;
    return nullptr;
  }

  // The path is valid, so this walk ends at the latest at the end of the whole path.
  const EFI_DEVICE_PATH_PROTOCOL *node = *Path;
  while (!DevicePathIsEndEntire(node) && !DevicePathIsEndInstance(node)) node = DevicePathNextNode(node);

  // Excludes the end node that stopped the walk, and is 0 when the instance is empty.
  const UINTN instanceBytes = UINTN(reinterpret_cast<const UINT8 *>(node) - reinterpret_cast<const UINT8 *>(*Path));
  auto *instance = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolAlloc(instanceBytes + END_DEVICE_PATH_LENGTH));
  if (instance == nullptr) return nullptr;
  CopyMem(instance, *Path, instanceBytes);
  // Replaces the instance end, so the copy is a complete path by itself. *Path then moves on
  // inside the caller's buffer, so a caller that must free that buffer has to keep its start.
  DevicePathSetEnd(AtOffset(instance, instanceBytes));

  if (Size != nullptr) *Size = instanceBytes + END_DEVICE_PATH_LENGTH;
  *Path = DevicePathIsEndInstance(node) ? DevicePathNextNode(node) : nullptr;
  return instance;
}
