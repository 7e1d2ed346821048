// Network messaging nodes (type 3): MAC, IPv4, VLAN and URI.
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

// UDP, TCP or the protocol number.
bool SpanIpProtocol(TEXT_SPAN Span, UINT16 *Protocol) {
  if (SpanIs(Span, u"UDP")) {
    *Protocol = 17;
    return true;
  }
  if (SpanIs(Span, u"TCP")) {
    *Protocol = 6;
    return true;
  }
  return SpanU16(Span, Protocol);
}

}  // namespace

// MAC(address,IfType): the address as hexadecimal bytes (6 for Ethernet, up to 32).
EFI_DEVICE_PATH_PROTOCOL *BuildMacNode(const NODE_ARGS &Args, UINTN) {
  EFI_MAC_ADDRESS address = {};
  UINT8 ifType = 0;
  if (Args.Count != 2 || Args.Items[0].Length == 0 ||
      !SpanHexBytes(Args.Items[0], address.Addr, sizeof(address.Addr)) || !SpanU8(Args.Items[1], &ifType))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_MAC_ADDRESS, sizeof(DEVICE_NODE_MAC_ADDRESS));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_MAC_ADDRESS>(node)->MacAddress = address;
  NodeRecord<DEVICE_NODE_MAC_ADDRESS>(node)->IfType = ifType;
  return node;
}

// IPv4(Remote[,Protocol,Static|DHCP,Local[,Gateway,Mask]]). The node always has the current
// length, with the gateway and mask 0.0.0.0 when the text leaves them out; the ports, which
// the text form does not carry, are 0.
EFI_DEVICE_PATH_PROTOCOL *BuildIpv4Node(const NODE_ARGS &Args, UINTN) {
  if (Args.Count != 1 && Args.Count != 4 && Args.Count != 6) return nullptr;
  EFI_IPv4_ADDRESS remote = {}, local = {}, gateway = {}, mask = {};
  UINT16 protocol = 0;
  bool isStatic = false;
  if (!SpanIpv4(Args.Items[0], &remote)) return nullptr;
  if (Args.Count >= 4) {
    if (!SpanIpProtocol(Args.Items[1], &protocol)) return nullptr;
    if (SpanIs(Args.Items[2], u"Static")) {
      isStatic = true;
    } else if (!SpanIs(Args.Items[2], u"DHCP")) {
      return nullptr;
    }
    if (!SpanIpv4(Args.Items[3], &local)) return nullptr;
  }
  if (Args.Count == 6 && (!SpanIpv4(Args.Items[4], &gateway) || !SpanIpv4(Args.Items[5], &mask))) return nullptr;

  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_IPV4, sizeof(DEVICE_NODE_IPV4));
  if (node == nullptr) return nullptr;
  auto *ip = NodeRecord<DEVICE_NODE_IPV4>(node);
  ip->LocalIpAddress = local;
  ip->RemoteIpAddress = remote;
  ip->Protocol = protocol;
  ip->StaticIpAddress = isStatic ? TRUE : FALSE;
  ip->GatewayIpAddress = gateway;
  ip->SubnetMask = mask;
  return node;
}

// Vlan(VlanId)
EFI_DEVICE_PATH_PROTOCOL *BuildVlanNode(const NODE_ARGS &Args, UINTN) {
  UINT16 id = 0;
  if (Args.Count != 1 || !SpanU16(Args.Items[0], &id)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VLAN, sizeof(DEVICE_NODE_VLAN));
  if (node != nullptr) NodeRecord<DEVICE_NODE_VLAN>(node)->VlanId = id;
  return node;
}

// Uri(text): the URI's bytes without a terminator; everything between the parentheses,
// commas included (the form table hands this builder the text unsplit).
EFI_DEVICE_PATH_PROTOCOL *BuildUriNode(const NODE_ARGS &Args, UINTN) {
  const TEXT_SPAN uri = SpanTrim(Args.Inside);
  for (UINTN i = 0; i < uri.Length; ++i) {
    if (uri.Chars[i] == 0 || uri.Chars[i] > 0x7f) return nullptr;
  }
  if (uri.Length > 0xffff - sizeof(DEVICE_NODE_URI)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(MESSAGING_DEVICE_PATH, MSG_SUBTYPE_URI, sizeof(DEVICE_NODE_URI) + uri.Length);
  if (node == nullptr) return nullptr;
  UINT8 *out = reinterpret_cast<UINT8 *>(node) + sizeof(DEVICE_NODE_URI);
  for (UINTN i = 0; i < uri.Length; ++i) out[i] = UINT8(uri.Chars[i]);
  return node;
}
