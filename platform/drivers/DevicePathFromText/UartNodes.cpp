// The UART node and the messaging vendor forms of serial consoles: the terminal types
// (VenPcAnsi(), VenVt100(), VenVt100Plus(), VenUtf8(), DebugPort()) and UART flow control.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

// A number, or DEFAULT (0: the device's default).
bool SpanDefaultOr(TEXT_SPAN Span, UINT64 Max, UINT64 *Value) {
  if (SpanIs(Span, u"DEFAULT")) {
    *Value = 0;
    return true;
  }
  return SpanNumber(Span, Max, Value);
}

}  // namespace

// Uart(BaudRate,DataBits,Parity,StopBits): parity D, N, E, O, M or S; stop bits D, 1, 1.5
// or 2; D and DEFAULT are the device's defaults (0).
EFI_DEVICE_PATH_PROTOCOL *BuildUartNode(const NODE_ARGS &Args, UINTN) {
  static constexpr const CHAR16 *parities[] = {u"D", u"N", u"E", u"O", u"M", u"S"};
  static constexpr const CHAR16 *stopBits[] = {u"D", u"1", u"1.5", u"2"};
  if (Args.Count != 4) return nullptr;
  UINT64 baud = 0, dataBits = 0;
  if (!SpanDefaultOr(Args.Items[0], ~UINT64(0), &baud) || !SpanDefaultOr(Args.Items[1], 0xff, &dataBits))
    return nullptr;
  UINTN parity = 0, stop = 0;
  while (parity < 6 && !SpanIs(Args.Items[2], parities[parity])) ++parity;
  while (stop < 4 && !SpanIs(Args.Items[3], stopBits[stop])) ++stop;
  if (parity == 6 || stop == 4) return nullptr;

  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_UART, sizeof(DEVICE_NODE_UART));
  if (node == nullptr) return nullptr;
  auto *uart = NodeRecord<DEVICE_NODE_UART>(node);
  uart->BaudRate = baud;
  uart->DataBits = UINT8(dataBits);
  uart->Parity = UINT8(parity);
  uart->StopBits = UINT8(stop);
  return node;
}

// A messaging vendor node of the terminal type Param names; no arguments.
EFI_DEVICE_PATH_PROTOCOL *BuildTerminalNode(const NODE_ARGS &Args, UINTN Param) {
  static constexpr const EFI_GUID *types[] = {&gEfiPcAnsiGuid, &gEfiVt100Guid, &gEfiVt100PlusGuid, &gEfiVtUtf8Guid,
                                              &gEfiDebugPortGuid};
  if (Args.Count != 0 || Param >= sizeof(types) / sizeof(types[0])) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VENDOR, sizeof(DEVICE_NODE_VENDOR));
  if (node != nullptr) NodeRecord<DEVICE_NODE_VENDOR>(node)->Guid = *types[Param];
  return node;
}

// UartFlowCtrl(None|Hardware|XonXoff|map)
EFI_DEVICE_PATH_PROTOCOL *BuildUartFlowControlNode(const NODE_ARGS &Args, UINTN) {
  if (Args.Count != 1) return nullptr;
  UINT32 map = 0;
  if (SpanIs(Args.Items[0], u"Hardware")) {
    map = UART_FLOW_CONTROL_HARDWARE;
  } else if (SpanIs(Args.Items[0], u"XonXoff")) {
    map = UART_FLOW_CONTROL_XON_XOFF;
  } else if (!SpanIs(Args.Items[0], u"None") && !SpanU32(Args.Items[0], &map)) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VENDOR, sizeof(DEVICE_NODE_UART_FLOW_CONTROL));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_UART_FLOW_CONTROL>(node)->Guid = gEfiUartFlowControlGuid;
  NodeRecord<DEVICE_NODE_UART_FLOW_CONTROL>(node)->FlowControlMap = map;
  return node;
}
