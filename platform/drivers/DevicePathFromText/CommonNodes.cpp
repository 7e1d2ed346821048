// Builders shared by every node type: the node allocation, the file-path node, the generic
// forms and the vendor forms.
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePathNode.h"
#include "lib/devicepath/DevicePathUtilities.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

constexpr UINTN kNodeLengthMax = 0xffff;

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *NodeNew(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length > kNodeLengthMax) return nullptr;
  return DevicePathNodeCreate(Type, SubType, UINT16(Length));
}

EFI_DEVICE_PATH_PROTOCOL *BuildFilePathNode(TEXT_SPAN Text) {
  // Header, the characters, the terminator: within one node's 16-bit length.
  if (Text.Length > (kNodeLengthMax - sizeof(DEVICE_NODE_FILE_PATH)) / sizeof(CHAR16) - 1) return nullptr;
  for (UINTN i = 0; i < Text.Length; ++i) {
    if (Text.Chars[i] == 0) return nullptr;
  }
  const UINTN length = sizeof(DEVICE_NODE_FILE_PATH) + (Text.Length + 1) * sizeof(CHAR16);
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, length);
  if (node == nullptr) return nullptr;
  // The characters go in byte by byte: the name starts at offset 4 of the node, which later
  // copies into a path may leave at any alignment anyway.
  CopyMem(DevicePathNodeData(node), Text.Chars, Text.Length * sizeof(CHAR16));
  return node;
}

// Data bytes of a generic or vendor node: hexadecimal text, two digits per byte.
namespace {

EFI_DEVICE_PATH_PROTOCOL *NodeWithHexData(UINT8 Type, UINT8 SubType, UINTN FixedLength, TEXT_SPAN Hex) {
  if (Hex.Length % 2 != 0 || Hex.Length / 2 > kNodeLengthMax - FixedLength) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(Type, SubType, FixedLength + Hex.Length / 2);
  if (node == nullptr) return nullptr;
  if (!SpanHexBytes(Hex, reinterpret_cast<UINT8 *>(node) + FixedLength, Hex.Length / 2)) {
    PoolFree(node);
    return nullptr;
  }
  return node;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *BuildGenericNode(const NODE_ARGS &Args, UINTN Param) {
  UINTN next = 0;
  UINT8 type = UINT8(Param);
  if (Param == 0 && (Args.Count == 0 || !SpanU8(Args.Items[next++], &type))) return nullptr;
  UINT8 subType = 0;
  if (next >= Args.Count || !SpanU8(Args.Items[next++], &subType)) return nullptr;
  if (Args.Count > next + 1) return nullptr;
  // An end node in the middle of a path would cut it short; ends come from the separators.
  if (type == END_DEVICE_PATH_TYPE) return nullptr;
  const TEXT_SPAN hex = next < Args.Count ? Args.Items[next] : TEXT_SPAN{nullptr, 0};
  return NodeWithHexData(type, subType, sizeof(EFI_DEVICE_PATH_PROTOCOL), hex);
}

EFI_DEVICE_PATH_PROTOCOL *BuildVendorNode(const NODE_ARGS &Args, UINTN Param) {
  if (Args.Count != 1 && Args.Count != 2) return nullptr;
  EFI_GUID guid;
  if (!SpanGuid(Args.Items[0], &guid)) return nullptr;
  const UINT8 type = UINT8(Param);
  const UINT8 subType = type == HARDWARE_DEVICE_PATH    ? HW_SUBTYPE_VENDOR
                        : type == MESSAGING_DEVICE_PATH ? MSG_SUBTYPE_VENDOR
                                                        : MEDIA_SUBTYPE_VENDOR;
  const TEXT_SPAN hex = Args.Count == 2 ? Args.Items[1] : TEXT_SPAN{nullptr, 0};
  EFI_DEVICE_PATH_PROTOCOL *node = NodeWithHexData(type, subType, sizeof(DEVICE_NODE_VENDOR), hex);
  if (node != nullptr) NodeRecord<DEVICE_NODE_VENDOR>(node)->Guid = guid;
  return node;
}
