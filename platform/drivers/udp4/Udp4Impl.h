// Records and internal operations of the UDP4 driver (RFC 768 over the IPv4 protocol).
//
// One UDP4_SERVICE_DATA per controller owns an IPv4 child of its own that carries nothing:
// it is the parent every UDP child is recorded on, so that the IPv4 layer's going reaches
// them, and it answers GetModeData for children that are not configured.
//
// Each configured child (UDP4_INSTANCE_DATA) has an IPv4 child of its own, configured from
// the child's configuration with DefaultProtocol 17 and ICMP errors accepted: that child
// owns the station address (static, the default one, or 0.0.0.0 for a DHCP client), and
// IPv4 does the address filtering; the UDP child checks the header, the checksum and its
// ports. A receive is posted on the IPv4 child only while the caller has receive tokens
// waiting, so datagrams that nobody asked for yet wait in the IPv4 child's bounded, aged
// queue (ReceiveTimeout is handed down) and the UDP driver keeps no queue of its own.
//
// Nothing is copied: a transmit hands IPv4 our 8-byte header and the caller's fragments, a
// receive hands the caller the IPv4 child's fragments past the header. The IPv4 datagram is
// recycled when the caller recycles ours.
//
// Levels: members work at TPL_CALLBACK. The IPv4 layer signals its tokens at TPL_CALLBACK
// from its deferred calls, so our IPv4 token events are TPL_CALLBACK notifications that do
// the work themselves. The caller's recycle signal is a TPL_NOTIFY notification; the list
// of datagrams in callers' hands is touched only at TPL_NOTIFY.
//
// Not done: ICMP port-unreachable for datagrams no child takes, IPv4 options on transmit,
// and the source address of a session other than the station's.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Ip4.h>
#include <uefi/protocol/Udp4.h>

#include "lib/base/Base.h"
#include "net/lib/NetDrop.h"
#include "net/lib/NetDropStatistics.h"
#include "net/lib/NetTokenMap.h"
#include "net/wire/UdpWire.h"

inline constexpr UINT32 UDP4_SERVICE_SIGNATURE = Signature32('U', 'D', 'P', 'S');
inline constexpr UINT32 UDP4_INSTANCE_SIGNATURE = Signature32('U', 'D', 'P', 'I');

inline constexpr UINT32 UDP4_DRIVER_VERSION = 0x0A;

// Ports a StationPort of 0 is given from (RFC 6335's dynamic range).
inline constexpr UINT16 UDP4_EPHEMERAL_FIRST = 49152;
inline constexpr UINT16 UDP4_EPHEMERAL_LAST = 65535;
// The largest payload: a 65535-byte datagram less the IPv4 and UDP headers.
inline constexpr UINT32 UDP4_DATA_MAX = 65535 - 20 - UDP_HEADER_SIZE;
// Received datagrams whose wraps (and recycle events) a child keeps for reuse.
inline constexpr UINTN UDP4_RX_WRAP_CACHE = 8;

struct UDP4_SERVICE_DATA;
struct UDP4_INSTANCE_DATA;

// One transmit in flight: our header and the IPv4 transmit data over it and the caller's
// fragments. Instance is null once the child let go of it (it was reset while IPv4 still
// held the caller's buffers); the caller's token is then signalled when IPv4 is done. Once
// done, a wrap waits, with its event, as its child's SpareSend for the next transmit.
struct UDP4_TX_WRAP {
  LIST_LINK Link;  // in the child's Sends
  UDP4_INSTANCE_DATA *Instance;
  EFI_UDP4_COMPLETION_TOKEN *Token;
  UINT32 FragmentRoom;  // the caller's fragments IpTxData.FragmentTable has room for
  EFI_IP4_COMPLETION_TOKEN IpToken;
  EFI_IP4_OVERRIDE_DATA Override;
  UDP_HEADER Header;
  EFI_IP4_TRANSMIT_DATA IpTxData;  // FragmentTable: the header, then the caller's fragments
};

// One datagram in the caller's hands: the IPv4 receive data it came in is recycled with it.
// Instance is null once the child went (the wrap then frees itself when recycled).
struct UDP4_RX_WRAP {
  LIST_LINK Link;  // in the child's Delivered, or its cache of free wraps
  UDP4_INSTANCE_DATA *Instance;
  EFI_EVENT IpRecycle;
  UINT32 FragmentRoom;  // entries RxData.FragmentTable has room for
  EFI_UDP4_RECEIVE_DATA RxData;
};

struct UDP4_INSTANCE_DATA {
  UINT32 Signature;
  EFI_UDP4_PROTOCOL Protocol;
  LIST_LINK Link;  // in the service's Children
  UDP4_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Destroying;
  bool Configured;
  EFI_UDP4_CONFIG_DATA ConfigData;  // StationPort: the port in use
  UINT32 Station;  // host order; the IPv4 child's address once known (UseDefaultAddress)
  EFI_HANDLE IpChild;
  EFI_IP4_PROTOCOL *Ip;
  EFI_IP4_COMPLETION_TOKEN IpRxToken;
  bool RxPosted;
  NET_TOKEN_MAP RxTokens;   // the caller's receive tokens, oldest first
  LIST_LINK Sends;          // UDP4_TX_WRAP
  UDP4_TX_WRAP *SpareSend;  // the last finished transmit's wrap, with its event (TPL_CALLBACK)
  LIST_LINK Delivered;      // UDP4_RX_WRAP in the caller's hands (TPL_NOTIFY)
  LIST_LINK FreeWraps;      // UDP4_RX_WRAP to reuse (TPL_NOTIFY)
  UINTN FreeWrapCount;
  EFI_STATUS IcmpError;     // an ICMP error that found no receive token: the next one gets it
};

struct UDP4_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverImage;
  EFI_HANDLE IpChild;
  EFI_IP4_PROTOCOL *Ip;
  LIST_LINK Children;
  UINTN ChildCount;
  UINT16 NextPort;  // where the search for a free ephemeral port starts
  NET_DROP_COUNTERS Drops;
  NET_DROP_STATISTICS Statistics;  // Drops, published
};

inline UDP4_INSTANCE_DATA *Udp4InstanceFromProtocol(EFI_UDP4_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, UDP4_INSTANCE_DATA, Protocol, UDP4_INSTANCE_SIGNATURE);
}
inline auto Udp4Children(const UDP4_SERVICE_DATA *Service) {
  return LIST_RECORDS(&Service->Children, UDP4_INSTANCE_DATA, Link, UDP4_INSTANCE_SIGNATURE);
}

// ---- Udp4Config.cpp: the configuration half of EFI_UDP4_PROTOCOL
EFI_STATUS EFIAPI Udp4GetModeData(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData,
                                  EFI_IP4_MODE_DATA *Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
EFI_STATUS EFIAPI Udp4Configure(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData);
EFI_STATUS EFIAPI Udp4Groups(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *MulticastAddress);
EFI_STATUS EFIAPI Udp4Routes(EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                             EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress);
// Undoes a configuration (at TPL_CALLBACK): every token is aborted, the IPv4 child goes, and
// what IPv4 or the caller still holds is let go of to finish by itself.
VOID Udp4InstanceReset(UDP4_INSTANCE_DATA *Instance);
// The station address for the pseudo-header (host order); false while the default address
// is not known.
bool Udp4StationAddress(UDP4_INSTANCE_DATA *Instance, UINT32 *Station);

// ---- Udp4Io.cpp: transmit, receive, cancel and poll
EFI_STATUS EFIAPI Udp4Transmit(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Udp4Receive(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Udp4Cancel(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI Udp4Poll(EFI_UDP4_PROTOCOL *This);
// Posts the IPv4 receive when the caller has tokens waiting and none is posted.
VOID Udp4PostReceive(UDP4_INSTANCE_DATA *Instance);
VOID EFIAPI Udp4IpReceived(EFI_EVENT Event, VOID *Context);
VOID EFIAPI Udp4IpSent(EFI_EVENT Event, VOID *Context);
// Aborts the caller's tokens (Token, or every one when null). EFI_NOT_FOUND when Token is
// neither waiting nor in flight.
EFI_STATUS Udp4CancelTokens(UDP4_INSTANCE_DATA *Instance, EFI_UDP4_COMPLETION_TOKEN *Token);
// Frees the cached receive wraps, and detaches those in the caller's hands.
VOID Udp4ReleaseWraps(UDP4_INSTANCE_DATA *Instance);

// ---- Udp4Receive.cpp: one datagram or ICMP error from the IPv4 child
// Checks the datagram of RxData and hands it to the
// child's oldest receive token, or drops it with its reason; an ICMP error about one of the
// child's datagrams completes the token with its status. The IPv4 data is recycled unless
// the caller got it.
VOID Udp4ProcessReceived(UDP4_INSTANCE_DATA *Instance, EFI_STATUS Status, EFI_IP4_RECEIVE_DATA *RxData);
// The status of the UEFI standard for an ICMP error of Type and Code.
EFI_STATUS Udp4IcmpStatus(UINT8 Type, UINT8 Code);
// The folded sum of the first Length bytes of Count fragments (IPv4's and UDP's have one
// layout).
UINT16 Udp4SumFragments(const EFI_UDP4_FRAGMENT_DATA *Table, UINT32 Count, UINT32 Length);
