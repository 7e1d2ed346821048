// Text of the vendor nodes of the hardware, messaging and media types, with the messaging
// vendor GUIDs that have forms of their own (terminal types, UART flow control, SAS, debug
// port), and of the SAS extended node, which shares the SAS topology text.
#include "lib/base/Memory.h"
#include "lib/devicepath/DevicePathPrinters.h"

namespace {

bool GuidAt(const UINT8 *Bytes, const EFI_GUID &Guid) { return CompareMem(Bytes, &Guid, sizeof(EFI_GUID)) == 0; }

// Ven<Kind>(GUID[,data]): the vendor data in hexadecimal, when there is any.
void AppendVendorForm(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Kind) {
  const auto *vendor = NodeAs<DEVICE_NODE_VENDOR>(Node);
  TextAppendFormat(Text, u"Ven%s(%g", Kind, &vendor->Guid);
  const UINTN dataLength = NodeTailLength<DEVICE_NODE_VENDOR>(Node);
  if (dataLength != 0) {
    TextAppendFormat(Text, u",");
    TextAppendHex(Text, NodeTail<DEVICE_NODE_VENDOR>(Node), dataLength);
  }
  TextAppendFormat(Text, u")");
}

// The device topology fields of the SAS nodes: "NoTopology", or
// "SAS|SATA,Internal|External,Direct|Expanded" with ",<drive bay>" (counted from 1) when the
// node carries one; an unknown layout prints its raw value.
void AppendSasTopology(DEVICE_PATH_TEXT *Text, UINT16 Topology) {
  const UINT16 info = Topology & SAS_TOPOLOGY_INFO_MASK;
  if (info == SAS_TOPOLOGY_INFO_NONE) {
    TextAppendFormat(Text, u"NoTopology");
    return;
  }
  if (info != SAS_TOPOLOGY_INFO_BASIC && info != SAS_TOPOLOGY_INFO_DRIVE_BAY) {
    TextAppendFormat(Text, u"0x%x", Topology);
    return;
  }
  TextAppendFormat(Text, u"%s,%s,%s", (Topology & SAS_TOPOLOGY_SATA) != 0 ? u"SATA" : u"SAS",
                   (Topology & SAS_TOPOLOGY_EXTERNAL) != 0 ? u"External" : u"Internal",
                   (Topology & SAS_TOPOLOGY_EXPANDED) != 0 ? u"Expanded" : u"Direct");
  if (info == SAS_TOPOLOGY_INFO_DRIVE_BAY) TextAppendFormat(Text, u",%d", (Topology >> 8) + 1);
}

// UartFlowCtrl(None|Hardware|XonXoff), or the raw map for any other value.
void AppendFlowControl(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINT32 map = NodeAs<DEVICE_NODE_UART_FLOW_CONTROL>(Node)->FlowControlMap;
  if (map == 0) {
    TextAppendFormat(Text, u"UartFlowCtrl(None)");
  } else if (map == UART_FLOW_CONTROL_HARDWARE) {
    TextAppendFormat(Text, u"UartFlowCtrl(Hardware)");
  } else if (map == UART_FLOW_CONTROL_XON_XOFF) {
    TextAppendFormat(Text, u"UartFlowCtrl(XonXoff)");
  } else {
    TextAppendFormat(Text, u"UartFlowCtrl(0x%x)", map);
  }
}

// SAS(Address,LUN,RTP,topology).
void AppendSas(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const auto *sas = NodeAs<DEVICE_NODE_SAS>(Node);
  TextAppendFormat(Text, u"SAS(0x%lx,0x%lx,0x%x,", UINT64(sas->SasAddress), UINT64(sas->Lun),
                   sas->RelativeTargetPort);
  AppendSasTopology(Text, sas->DeviceTopology);
  TextAppendFormat(Text, u")");
}

}  // namespace

void PrintHardwareVendorNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  AppendVendorForm(Text, Node, u"Hw");
}

void PrintMediaVendorNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  AppendVendorForm(Text, Node, u"Media");
}

// Vendor GUIDs with a form of their own print in it whatever their data; the flow-control
// and SAS forms need their whole record, and a shorter node prints as VenMsg.
void PrintMessagingVendorNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  struct NAMED_VENDOR {
    const EFI_GUID *Guid;
    const CHAR16 *Text;
  };
  static constexpr NAMED_VENDOR named[] = {
      {&gEfiPcAnsiGuid, u"VenPcAnsi()"}, {&gEfiVt100Guid, u"VenVt100()"},    {&gEfiVt100PlusGuid, u"VenVt100Plus()"},
      {&gEfiVtUtf8Guid, u"VenUtf8()"},   {&gEfiDebugPortGuid, u"DebugPort()"},
  };
  const UINT8 *guid = NodeField(Node, offsetof(DEVICE_NODE_VENDOR, Guid));
  const UINTN length = DevicePathNodeLength(Node);

  for (const NAMED_VENDOR &vendor : named) {
    if (!GuidAt(guid, *vendor.Guid)) continue;
    TextAppendFormat(Text, u"%s", vendor.Text);
    return;
  }
  if (GuidAt(guid, gEfiUartFlowControlGuid) && length >= sizeof(DEVICE_NODE_UART_FLOW_CONTROL)) {
    AppendFlowControl(Text, Node);
    return;
  }
  if (GuidAt(guid, gEfiSasDevicePathGuid) && length >= sizeof(DEVICE_NODE_SAS)) {
    AppendSas(Text, Node);
    return;
  }
  AppendVendorForm(Text, Node, u"Msg");
}

// SasEx(Address,LUN,RTP,topology), address and LUN as their bytes in wire order.
void PrintSasExNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *sas = NodeAs<DEVICE_NODE_SAS_EX>(Node);
  TextAppendFormat(Text, u"SasEx(0x");
  TextAppendHex(Text, sas->SasAddress, sizeof(sas->SasAddress));
  TextAppendFormat(Text, u",0x");
  TextAppendHex(Text, sas->Lun, sizeof(sas->Lun));
  TextAppendFormat(Text, u",0x%x,", sas->RelativeTargetPort);
  AppendSasTopology(Text, sas->DeviceTopology);
  TextAppendFormat(Text, u")");
}
