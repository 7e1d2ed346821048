// Records and internal operations of the DHCP4 driver (RFC 2131 client over UDP4).
//
// One DHCP4_SERVICE_DATA per controller holds the one lease of the NIC: the client's state
// machine (Dhcp4Client.h, no I/O), the configuration of the child that holds it (at most one
// child is configured at a time), the packets of the exchange, and one UDP4 child on port 68
// that every message goes through: at 0.0.0.0 with broadcasts accepted while there is no
// lease, at the leased address once there is one (renewals are unicast to the server).
//
// The driver reads the time from its own periodic timer (DHCP4_TICK); a Start or RenewRebind
// without a completion event polls the UDP child and stalls until the exchange ends, which
// on firmware that fires timers only inside boot services (U-Boot) is what makes time pass.
//
// Every reply is checked by the wire view, then by the state machine (op, hardware type,
// xid, chaddr, message type, server, address); a reply that fails is dropped and counted with
// its reason. The caller's callback sees each step the UEFI standard names.
//
// Not done: TransmitReceive (EFI_UNSUPPORTED), the address-conflict check and DECLINE,
// DHCPINFORM, options split over several instances (RFC 3396), and the random second of
// RFC 2131's back-off.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Dhcp4.h>
#include <uefi/protocol/Udp4.h>

#include "lib/base/Base.h"
#include "net/lib/NetDrop.h"
#include "net/lib/NetDropStatistics.h"
#include "net/wire/DhcpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Client.h"

inline constexpr UINT32 DHCP4_SERVICE_SIGNATURE = Signature32('D', 'H', 'C', 'S');
inline constexpr UINT32 DHCP4_INSTANCE_SIGNATURE = Signature32('D', 'H', 'C', 'I');
inline constexpr UINT32 DHCP4_DRIVER_VERSION = 0x0A;

inline constexpr UINT64 DHCP4_TICK = DHCP4_SECOND / 10;
// How long a waiting Start or RenewRebind stalls between polls (microseconds).
inline constexpr UINTN DHCP4_POLL_STALL = 10000;
// The largest message we send, and receive: one Ethernet frame's UDP payload.
inline constexpr UINT32 DHCP4_MAX_MESSAGE = 1472;
// What option 57 tells the server we take: the whole IPv4 datagram.
inline constexpr UINT16 DHCP4_MAX_DATAGRAM = 1500;
// The parameters asked for when the caller asks for none: mask, router, DNS servers,
// domain name, broadcast address.
inline constexpr UINT8 DHCP4_DEFAULT_PARAMETERS[] = {DHCP_OPTION_SUBNET_MASK, DHCP_OPTION_ROUTER, DHCP_OPTION_DNS,
                                                     DHCP_OPTION_DOMAIN_NAME, DHCP_OPTION_BROADCAST};

struct DHCP4_SERVICE_DATA;

struct DHCP4_INSTANCE_DATA {
  UINT32 Signature;
  EFI_DHCP4_PROTOCOL Protocol;
  LIST_LINK Link;
  DHCP4_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Destroying;
};

// One message on its way; freed when UDP is done with it.
struct DHCP4_TX {
  LIST_LINK Link;
  DHCP4_SERVICE_DATA *Service;
  EFI_UDP4_COMPLETION_TOKEN Token;
  EFI_UDP4_SESSION_DATA Session;
  EFI_UDP4_TRANSMIT_DATA TxData;
  EFI_DHCP4_PACKET *Packet;
};

// A caller blocked in Start or RenewRebind: its status, set when the exchange ends.
struct DHCP4_WAITER {
  bool Done;
  EFI_STATUS Status;
};

struct DHCP4_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverImage;
  EFI_HANDLE UdpChild;
  EFI_UDP4_PROTOCOL *Udp;
  LIST_LINK Children;
  UINTN ChildCount;
  NET_DROP_COUNTERS Drops;
  NET_DROP_STATISTICS Statistics;  // Drops, published

  DHCP4_INSTANCE_DATA *Active;     // the configured child, or null
  EFI_DHCP4_CONFIG_DATA Config;    // its configuration, the pointers into ConfigBlock
  VOID *ConfigBlock;
  EFI_MAC_ADDRESS Mac;
  UINT8 MacLength;
  DHCP4_CLIENT Client;
  UINT64 Now;
  UINT32 Random;
  EFI_EVENT Timer;

  EFI_DHCP4_PACKET *Offer;  // the offer kept or being requested
  EFI_DHCP4_PACKET *Reply;  // the ACK of the lease
  UINT32 SubnetMask, Router;  // host order, from the ACK

  bool UdpConfigured;
  UINT32 UdpStation;  // host order
  EFI_UDP4_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  LIST_LINK Sends;  // DHCP4_TX

  // Who waits for the exchange that runs: an event, a blocked caller, or neither.
  EFI_EVENT CompletionEvent;
  DHCP4_WAITER *Waiter;
};

inline DHCP4_INSTANCE_DATA *Dhcp4InstanceFromProtocol(EFI_DHCP4_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, DHCP4_INSTANCE_DATA, Protocol, DHCP4_INSTANCE_SIGNATURE);
}

// ---- Dhcp4Protocol.cpp: the EFI_DHCP4_PROTOCOL members
EFI_STATUS EFIAPI Dhcp4GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
EFI_STATUS EFIAPI Dhcp4Configure(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
EFI_STATUS EFIAPI Dhcp4Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
EFI_STATUS EFIAPI Dhcp4RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent);
EFI_STATUS EFIAPI Dhcp4Release(EFI_DHCP4_PROTOCOL *This);
EFI_STATUS EFIAPI Dhcp4Stop(EFI_DHCP4_PROTOCOL *This);
EFI_STATUS EFIAPI Dhcp4TransmitReceive(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// Forgets the configuration and the lease (Configure(NULL), a child that goes).
VOID Dhcp4ResetService(DHCP4_SERVICE_DATA *Service);

// ---- Dhcp4Packet.cpp: Build and Parse, and the messages the client sends
EFI_STATUS EFIAPI Dhcp4Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                             UINT8 *DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION *AppendList[],
                             EFI_DHCP4_PACKET **NewPacket);
EFI_STATUS EFIAPI Dhcp4Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                             EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);
// A message of Type for the client's state (pool memory, the caller's to free), or null.
EFI_DHCP4_PACKET *Dhcp4BuildMessage(DHCP4_SERVICE_DATA *Service, UINT8 Type);
// The message a packet holds, checked; false when it is not one.
bool Dhcp4PacketView(const EFI_DHCP4_PACKET *Packet, DHCP_WIRE_VIEW *View);

// ---- Dhcp4Io.cpp: the exchange on the wire
// Puts the UDP child at Station (0: no lease) with the receive posted.
EFI_STATUS Dhcp4UseStation(DHCP4_SERVICE_DATA *Service, UINT32 Station, UINT32 Mask);
VOID Dhcp4ReleaseUdp(DHCP4_SERVICE_DATA *Service);
// Carries out what the state machine decided; Packet is the reply it decided on, if any.
VOID Dhcp4Apply(DHCP4_SERVICE_DATA *Service, const DHCP4_DECISION &Decision, EFI_DHCP4_PACKET *Packet);
// Sends Packet (taken: freed when sent) to the broadcast address or the server.
EFI_STATUS Dhcp4Send(DHCP4_SERVICE_DATA *Service, EFI_DHCP4_PACKET *Packet, bool Broadcast);
// The exchange a caller waits for ended with Status.
VOID Dhcp4Finish(DHCP4_SERVICE_DATA *Service, EFI_STATUS Status);
// Waits (polling) for a caller without a completion event.
EFI_STATUS Dhcp4Wait(DHCP4_SERVICE_DATA *Service, DHCP4_WAITER *Waiter);
DHCP4_INPUT Dhcp4Input(DHCP4_SERVICE_DATA *Service);
VOID EFIAPI Dhcp4TimerNotify(EFI_EVENT Event, VOID *Context);
VOID EFIAPI Dhcp4RxNotify(EFI_EVENT Event, VOID *Context);
VOID Dhcp4FreeSends(DHCP4_SERVICE_DATA *Service);
