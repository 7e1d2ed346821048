// UDPv4 (RFC 768): one child of a controller's UDP4 service binding per consumer, each bound
// to a station address and port, sending and receiving datagrams through an IPv4 child of its
// own. Addresses in these records are network order, ports host order.
#pragma once

#include <uefi/SystemTable.h>
#include <uefi/protocol/DriverBinding.h>
#include <uefi/protocol/Ip4.h>
#include <uefi/protocol/ManagedNetwork.h>

inline constexpr EFI_GUID gEfiUdp4ServiceBindingProtocolGuid = {
    0x83f01464, 0x99bd, 0x45e5, {0xb3, 0x83, 0xaf, 0x63, 0x05, 0xd8, 0xe9, 0xe6}};
inline constexpr EFI_GUID gEfiUdp4ProtocolGuid = {
    0x3ad9df29, 0x4501, 0x478d, {0xb1, 0xf8, 0x7f, 0x7f, 0xe7, 0x0e, 0x50, 0xf3}};

struct EFI_UDP4_CONFIG_DATA {
  // Receiving
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN AcceptAnyPort;
  BOOLEAN AllowDuplicatePort;
  // Transmitting
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  UINT32 ReceiveTimeout;   // microseconds; 0 = datagrams wait for a token forever
  UINT32 TransmitTimeout;  // microseconds; 0 = never expires
  // Access point
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;  // 0: one is picked from the ephemeral range
  EFI_IPv4_ADDRESS RemoteAddress;  // 0.0.0.0: any
  UINT16 RemotePort;               // 0: any
};
static_assert(sizeof(EFI_UDP4_CONFIG_DATA) == 36);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, ReceiveTimeout) == 8);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, UseDefaultAddress) == 16);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, StationAddress) == 17);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, SubnetMask) == 21);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, StationPort) == 26);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, RemoteAddress) == 28);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, RemotePort) == 32);

struct EFI_UDP4_SESSION_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  UINT16 SourcePort;
  EFI_IPv4_ADDRESS DestinationAddress;
  UINT16 DestinationPort;
};
static_assert(sizeof(EFI_UDP4_SESSION_DATA) == 12);
static_assert(offsetof(EFI_UDP4_SESSION_DATA, SourcePort) == 4);
static_assert(offsetof(EFI_UDP4_SESSION_DATA, DestinationAddress) == 6);
static_assert(offsetof(EFI_UDP4_SESSION_DATA, DestinationPort) == 10);

struct EFI_UDP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_UDP4_FRAGMENT_DATA) == 16);

// A received datagram; the consumer signals RecycleSignal when it no longer needs it. The
// record is allocated with room for FragmentCount entries.
struct EFI_UDP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  EFI_UDP4_SESSION_DATA UdpSession;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_UDP4_RECEIVE_DATA) == 64);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, RecycleSignal) == 16);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, UdpSession) == 24);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, DataLength) == 36);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, FragmentTable) == 48);

// UdpSessionData (optional) overrides the configured remote end and, when not zero, the
// source port; GatewayAddress (optional) the route's next hop.
struct EFI_UDP4_TRANSMIT_DATA {
  EFI_UDP4_SESSION_DATA *UdpSessionData;
  EFI_IPv4_ADDRESS *GatewayAddress;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_UDP4_TRANSMIT_DATA) == 40);
static_assert(offsetof(EFI_UDP4_TRANSMIT_DATA, DataLength) == 16);
static_assert(offsetof(EFI_UDP4_TRANSMIT_DATA, FragmentTable) == 24);

// Status when the token completes: EFI_SUCCESS, EFI_ABORTED (cancelled), EFI_TIMEOUT,
// EFI_NETWORK_UNREACHABLE, EFI_HOST_UNREACHABLE, EFI_PROTOCOL_UNREACHABLE and
// EFI_PORT_UNREACHABLE (an ICMP destination-unreachable error about our datagram; no RxData),
// EFI_ICMP_ERROR (another ICMP error; no RxData), EFI_DEVICE_ERROR.
struct EFI_UDP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_UDP4_RECEIVE_DATA *RxData;
    EFI_UDP4_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_UDP4_COMPLETION_TOKEN) == 24);

struct EFI_UDP4_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_UDP4_GET_MODE_DATA)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData,
                                                  EFI_IP4_MODE_DATA *Ip4ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// Null configuration data resets the child: every token is aborted and the port let go of.
typedef EFI_STATUS(EFIAPI *EFI_UDP4_CONFIGURE)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_GROUPS)(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag,
                                           EFI_IPv4_ADDRESS *MulticastAddress);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_ROUTES)(EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                           EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                           EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_TRANSMIT)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_RECEIVE)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_CANCEL)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_UDP4_POLL)(EFI_UDP4_PROTOCOL *This);

struct EFI_UDP4_PROTOCOL {
  EFI_UDP4_GET_MODE_DATA GetModeData;
  EFI_UDP4_CONFIGURE Configure;
  EFI_UDP4_GROUPS Groups;
  EFI_UDP4_ROUTES Routes;
  EFI_UDP4_TRANSMIT Transmit;
  EFI_UDP4_RECEIVE Receive;
  EFI_UDP4_CANCEL Cancel;
  EFI_UDP4_POLL Poll;
};
static_assert(sizeof(EFI_UDP4_PROTOCOL) == 64);
static_assert(offsetof(EFI_UDP4_PROTOCOL, Transmit) == 32);
static_assert(offsetof(EFI_UDP4_PROTOCOL, Poll) == 56);
