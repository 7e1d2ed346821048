// Hardware nodes (type 1). The vendor form is in CommonNodes.cpp.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

// Pci(Device,Function)
EFI_DEVICE_PATH_PROTOCOL *BuildPciNode(const NODE_ARGS &Args, UINTN) {
  UINT8 device = 0, function = 0;
  // Count is tested first because SpanSplitArgs fills only the first Count items. Both values must
  // fit a byte, written in decimal or, with 0x, in hexadecimal: Pci(0x1F,2) gives device 31 and
  // function 2.
  if (Args.Count != 2 || !SpanU8(Args.Items[0], &device) || !SpanU8(Args.Items[1], &function)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(HARDWARE_DEVICE_PATH, HW_SUBTYPE_PCI, sizeof(DEVICE_NODE_PCI));
  if (node == nullptr) return nullptr;
  // The record holds Function before Device, the reverse of the text, so the fields are set by
  // name.
  NodeRecord<DEVICE_NODE_PCI>(node)->Device = device;
  NodeRecord<DEVICE_NODE_PCI>(node)->Function = function;
  return node;
}

// PcCard(Function)
EFI_DEVICE_PATH_PROTOCOL *BuildPcCardNode(const NODE_ARGS &Args, UINTN) {
  UINT8 function = 0;
  if (Args.Count != 1 || !SpanU8(Args.Items[0], &function)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(HARDWARE_DEVICE_PATH, HW_SUBTYPE_PCCARD, sizeof(DEVICE_NODE_PCCARD));
  // A failed allocation skips the write, and the null is then returned as it is.
  if (node != nullptr) NodeRecord<DEVICE_NODE_PCCARD>(node)->FunctionNumber = function;
  return node;
}

// MemoryMapped(MemoryType,StartingAddress,EndingAddress)
EFI_DEVICE_PATH_PROTOCOL *BuildMemoryMappedNode(const NODE_ARGS &Args, UINTN) {
  UINT32 type = 0;
  UINT64 start = 0, end = 0;
  // Everything is parsed into locals before the allocation, so a bad third value leaves no node to
  // free.
  if (Args.Count != 3 || !SpanU32(Args.Items[0], &type) || !SpanU64(Args.Items[1], &start) ||
      !SpanU64(Args.Items[2], &end))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(HARDWARE_DEVICE_PATH, HW_SUBTYPE_MEMORY_MAPPED, sizeof(DEVICE_NODE_MEMORY_MAPPED));
  if (node == nullptr) return nullptr;
  auto *range = NodeRecord<DEVICE_NODE_MEMORY_MAPPED>(node);
  range->MemoryType = type;
  range->StartingAddress = start;
  range->EndingAddress = end;
  return node;
}

// Ctrl(ControllerNumber)
EFI_DEVICE_PATH_PROTOCOL *BuildControllerNode(const NODE_ARGS &Args, UINTN) {
  UINT32 number = 0;
  // SpanU32 refuses a number that needs more than 32 bits; 0x100000000 gives null, not controller
  // 0.
  if (Args.Count != 1 || !SpanU32(Args.Items[0], &number)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(HARDWARE_DEVICE_PATH, HW_SUBTYPE_CONTROLLER, sizeof(DEVICE_NODE_CONTROLLER));
  if (node != nullptr) NodeRecord<DEVICE_NODE_CONTROLLER>(node)->ControllerNumber = number;
  return node;
}

// BMC(InterfaceType,BaseAddress)
EFI_DEVICE_PATH_PROTOCOL *BuildBmcNode(const NODE_ARGS &Args, UINTN) {
  UINT8 type = 0;
  UINT64 base = 0;
  if (Args.Count != 2 || !SpanU8(Args.Items[0], &type) || !SpanU64(Args.Items[1], &base)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(HARDWARE_DEVICE_PATH, HW_SUBTYPE_BMC, sizeof(DEVICE_NODE_BMC));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_BMC>(node)->InterfaceType = type;
  // The address follows a 4-byte header and a 1-byte type, so it sits at offset 5 and takes the
  // unaligned writer instead of a plain 64-bit store.
  WriteUnaligned64(NodeRecord<DEVICE_NODE_BMC>(node)->BaseAddress, base);
  return node;
}
