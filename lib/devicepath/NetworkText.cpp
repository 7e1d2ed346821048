// Text of the network messaging nodes (type 3): MAC, IPv4, IPv6, InfiniBand, iSCSI, VLAN,
// URI, Bluetooth and Wi-Fi.
#include "lib/devicepath/DevicePathPrinters.h"

namespace {

// Bytes print in stored order, each in decimal without padding, so C0 A8 00 01 gives 192.168.0.1.
void AppendIpv4(DEVICE_PATH_TEXT *Text, const EFI_IPv4_ADDRESS &Address) {
  TextAppendFormat(Text, u"%d.%d.%d.%d", Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
}

// RFC 5952 form: groups without leading zeros, the first longest run of two or more zero
// groups as "::". Digits are upper case like all hexadecimal text here.
void AppendIpv6(DEVICE_PATH_TEXT *Text, const EFI_IPv6_ADDRESS &Address) {
  UINT32 groups[8];
  // Each group is two bytes with the high one first, so bytes 20 01 become 0x2001 whatever the
  // byte order of the CPU.
  for (int i = 0; i < 8; ++i) groups[i] = (UINT32(Address.Addr[2 * i]) << 8) | Address.Addr[2 * i + 1];

  // With no run found, runStart stays -1 and runLength 0. The second loop then never meets i ==
  // runStart, and the sum -1 never matches an index either, so all eight groups print with plain
  // colons.
  int runStart = -1;
  int runLength = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and a single zero group
    // stays "0". For 1:0:0:2:0:0:0:3 the run at 1 (length 2) gives way to the run at 4 (length 3),
    // and the text is 1:0:0:2::3.
    if (j - i >= 2 && j - i > runLength) {
      runStart = i;
      runLength = j - i;
    }
    // A nonzero group leaves j at i, so the index has to advance by one itself; after a run it
    // jumps to the run's end.
    i = j == i ? i + 1 : j;
  }

  for (int i = 0; i < 8;) {
    if (i == runStart) {
      TextAppendFormat(Text, u"::");
      i += runLength;
      continue;
    }
    // The "::" already supplies the colon for the group after the run, and the first group needs
    // none. FE80, six zero groups and 1 give runStart 1 and runLength 6, so group 7 prints bare:
    // FE80::1. Eight zero groups leave just "::".
    TextAppendFormat(Text, i == 0 || i == runStart + runLength ? u"%x" : u":%x", groups[i]);
    ++i;
  }
}

// 17 and 6 are the IP protocol numbers of UDP and TCP; other numbers stay readable as hexadecimal,
// so 1 prints as 0x1. The IPv4 and IPv6 nodes share this text.
void AppendProtocol(DEVICE_PATH_TEXT *Text, UINT16 Protocol) {
  if (Protocol == 17) {
    TextAppendFormat(Text, u"UDP");
  } else if (Protocol == 6) {
    TextAppendFormat(Text, u"TCP");
  } else {
    TextAppendFormat(Text, u"0x%x", Protocol);
  }
}

}  // namespace

// MAC(address,IfType): 6 address bytes for Ethernet (IfType 0 or 1), all 32 otherwise.
void PrintMacAddressNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *mac = NodeAs<DEVICE_NODE_MAC_ADDRESS>(Node);
  // An Ethernet address 00 11 22 33 44 55 with IfType 1 prints as MAC(001122334455,0x1); the
  // remaining 26 bytes of the field are left out.
  const UINTN bytes = mac->IfType == 0 || mac->IfType == 1 ? 6 : sizeof(mac->MacAddress.Addr);
  TextAppendFormat(Text, u"MAC(");
  TextAppendHex(Text, mac->MacAddress.Addr, bytes);
  TextAppendFormat(Text, u",0x%x)", mac->IfType);
}

// IPv4(remote[,protocol,Static|DHCP,local[,gateway,mask]]): the display form shows the
// remote address only; the gateway and mask exist in nodes of the current length.
void PrintIpv4Node(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  const auto *ip = NodeAs<DEVICE_NODE_IPV4>(Node);
  TextAppendFormat(Text, u"IPv4(");
  AppendIpv4(Text, ip->RemoteIpAddress);
  if (!DisplayOnly) {
    TextAppendFormat(Text, u",");
    AppendProtocol(Text, ip->Protocol);
    TextAppendFormat(Text, u",%s,", ip->StaticIpAddress ? u"Static" : u"DHCP");
    AppendIpv4(Text, ip->LocalIpAddress);
    // The length check must come before the two reads: a shorter node ends before these fields,
    // and they would be taken from whatever follows it.
    if (DevicePathNodeLength(Node) >= sizeof(DEVICE_NODE_IPV4)) {
      TextAppendFormat(Text, u",");
      AppendIpv4(Text, ip->GatewayIpAddress);
      TextAppendFormat(Text, u",");
      AppendIpv4(Text, ip->SubnetMask);
    }
  }
  TextAppendFormat(Text, u")");
}

// IPv6(remote[,protocol,origin,local[,gateway,prefix]]), the display form with the remote
// address only. Nodes of the older length carry a static/DHCP flag where current ones
// carry the origin code, so they print like IPv4 nodes.
void PrintIpv6Node(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  static constexpr const CHAR16 *origins[] = {u"Static", u"StatelessAutoConfigure", u"StatefulAutoConfigure"};
  const auto *ip = NodeAs<DEVICE_NODE_IPV6>(Node);
  // Decides two things below: how IpAddressOrigin is read, and whether the gateway and prefix are
  // there to be read at all.
  const bool current = DevicePathNodeLength(Node) >= sizeof(DEVICE_NODE_IPV6);

  TextAppendFormat(Text, u"IPv6(");
  AppendIpv6(Text, ip->RemoteIpAddress);
  if (!DisplayOnly) {
    TextAppendFormat(Text, u",");
    AppendProtocol(Text, ip->Protocol);
    if (!current) {
      TextAppendFormat(Text, u",%s,", ip->IpAddressOrigin ? u"Static" : u"DHCP");
    } else if (ip->IpAddressOrigin < 3) {
      TextAppendFormat(Text, u",%s,", origins[ip->IpAddressOrigin]);
    } else {
      TextAppendFormat(Text, u",0x%x,", ip->IpAddressOrigin);
    }
    AppendIpv6(Text, ip->LocalIpAddress);
    if (current) {
      TextAppendFormat(Text, u",");
      AppendIpv6(Text, ip->GatewayIpAddress);
      TextAppendFormat(Text, u",%d", ip->PrefixLength);
    }
  }
  TextAppendFormat(Text, u")");
}

// Infiniband(Flags,PortGID,ServiceId,TargetPortId,DeviceId), the GID in GUID form.
void PrintInfinibandNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *ib = NodeAs<DEVICE_NODE_INFINIBAND>(Node);
  // The GID goes in as a pointer because %g reads the 16 bytes of a GUID through one; the three
  // IDs need the 64-bit %lx.
  TextAppendFormat(Text, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", ib->ResourceFlags,
                   static_cast<const VOID *>(ib->PortGid), ib->ServiceId, ib->TargetPortId, ib->DeviceId);
}

// iSCSI(TargetName,PortalGroup,LUN,HeaderDigest,DataDigest,Authentication,Protocol).
void PrintIscsiNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *iscsi = NodeAs<DEVICE_NODE_ISCSI>(Node);
  const auto *name = reinterpret_cast<const CHAR8 *>(NodeTail<DEVICE_NODE_ISCSI>(Node));
  const UINT16 options = iscsi->LoginOption;

  TextAppendFormat(Text, u"iSCSI(");
  // The target name fills the rest of the node after the fixed record and may lack a terminator,
  // so the tail length bounds the scan.
  TextAppendAscii(Text, name, AsciiStrLenBounded(name, NodeTailLength<DEVICE_NODE_ISCSI>(Node)));
  // The trailing "0x" is the prefix of the LUN, whose bytes follow as bare digits in stored order.
  TextAppendFormat(Text, u",0x%x,0x", iscsi->TargetPortalGroupTag);
  TextAppendHex(Text, iscsi->Lun, sizeof(iscsi->Lun));

  // The order of the tests matters: the no-authentication bit wins over the one-way CHAP bit, and
  // CHAP_BI is what remains when neither is set. Login options of 0 therefore print as
  // None,None,CHAP_BI.
  const CHAR16 *auth = (options & ISCSI_LOGIN_AUTH_NONE) != 0       ? u"None"
                       : (options & ISCSI_LOGIN_AUTH_CHAP_UNI) != 0 ? u"CHAP_UNI"
                                                                    : u"CHAP_BI";
  TextAppendFormat(Text, u",%s,%s,%s,", (options & ISCSI_LOGIN_HEADER_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None",
                   (options & ISCSI_LOGIN_DATA_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None", auth);
  // Protocol 0 is TCP here, unlike the IP protocol numbers of AppendProtocol, so that helper can't
  // be used. Both branches also write the closing parenthesis.
  if (iscsi->NetworkProtocol == 0) {
    TextAppendFormat(Text, u"TCP)");
  } else {
    TextAppendFormat(Text, u"0x%x)", iscsi->NetworkProtocol);
  }
}

// The VLAN ID prints in decimal, as in Vlan(100).
void PrintVlanNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"Vlan(%d)", NodeAs<DEVICE_NODE_VLAN>(Node)->VlanId);
}

void PrintUriNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *uri = reinterpret_cast<const CHAR8 *>(NodeTail<DEVICE_NODE_URI>(Node));
  TextAppendFormat(Text, u"Uri(");
  // The URI is the node's tail and is bounded like the iSCSI name; a node without one prints as
  // Uri().
  TextAppendAscii(Text, uri, AsciiStrLenBounded(uri, NodeTailLength<DEVICE_NODE_URI>(Node)));
  TextAppendFormat(Text, u")");
}

// Bluetooth(address): the address most significant byte first, as devices show it.
void PrintBluetoothNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const UINT8 *a = NodeAs<DEVICE_NODE_BLUETOOTH>(Node)->Address;
  // Two digits per byte keep the address at 12 digits: stored bytes 01 02 03 04 05 06 print as
  // 060504030201.
  TextAppendFormat(Text, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", a[5], a[4], a[3], a[2], a[1], a[0]);
}

void PrintWifiNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *wifi = NodeAs<DEVICE_NODE_WIFI>(Node);
  const auto *ssid = reinterpret_cast<const CHAR8 *>(wifi->SSId);
  TextAppendFormat(Text, u"Wi-Fi(");
  // An SSID that fills the whole field leaves no room for a terminator, so the field size ends the
  // scan.
  TextAppendAscii(Text, ssid, AsciiStrLenBounded(ssid, sizeof(wifi->SSId)));
  TextAppendFormat(Text, u")");
}
