// Text of the hardware nodes (type 1). The vendor node is in VendorText.cpp.
#include "lib/base/Memory.h"
#include "lib/devicepath/DevicePathPrinters.h"

void PrintPciNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *pci = NodeAs<DEVICE_NODE_PCI>(Node);
  // Digits come out in upper case after a lower-case "0x": device 31, function 2 gives
  // "Pci(0x1F,0x2)".
  TextAppendFormat(Text, u"Pci(0x%x,0x%x)", pci->Device, pci->Function);
}

void PrintPcCardNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"PcCard(0x%x)", NodeAs<DEVICE_NODE_PCCARD>(Node)->FunctionNumber);
}

void PrintMemoryMappedNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *range = NodeAs<DEVICE_NODE_MEMORY_MAPPED>(Node);
  // The two addresses are 64-bit and need %lx, while the memory type is int-sized and takes %x. A
  // mismatch would misread the arguments that follow.
  TextAppendFormat(Text, u"MemoryMapped(0x%x,0x%lx,0x%lx)", range->MemoryType, range->StartingAddress,
                   range->EndingAddress);
}

void PrintControllerNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"Ctrl(0x%x)", NodeAs<DEVICE_NODE_CONTROLLER>(Node)->ControllerNumber);
}

void PrintBmcNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *bmc = NodeAs<DEVICE_NODE_BMC>(Node);
  // The address follows the 4-byte header and a one-byte interface type, so it sits at offset 5
  // and is misaligned even in the aligned copy.
  TextAppendFormat(Text, u"BMC(%d,0x%lx)", bmc->InterfaceType, ReadUnaligned64(bmc->BaseAddress));
}
