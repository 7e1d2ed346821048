// The records that Tessaline's IPv4 modules share: the per-controller service, its link
// interfaces and their frames, the children (instances), and the process-wide state.
//
// One IP4_SERVICE_DATA per controller owns a managed-network child (IPv4 frames, one receive
// posted at a time), the primary link interface with its ARP child and route set, the
// reassembly table, the multicast memberships and a one-second tick. Children created through
// its EFI_IP4_SERVICE_BINDING_PROTOCOL are IP4_INSTANCE_DATA records. Every list and field
// here is changed at TPL_CALLBACK; completions of the managed network and ARP are TPL_NOTIFY
// notifications that only queue deferred calls at TPL_CALLBACK.
//
// Addresses are host order everywhere inside the service, network order only in the
// protocol records the firmware and the consumers see and on the wire.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Arp.h>
#include <uefi/protocol/Ip4.h>
#include <uefi/protocol/ManagedNetwork.h>

#include "lib/base/Base.h"
#include "net/ip4/Ip4Packet.h"
#include "net/ip4/Ip4Reassembly.h"
#include "net/ip4/Ip4Route.h"
#include "net/ip4/config/Ip4Config2Impl.h"
#include "net/lib/NetBuffer.h"
#include "net/lib/NetDrop.h"
#include "net/lib/NetDropStatistics.h"
#include "net/lib/NetTokenMap.h"

inline constexpr UINT32 IP4_SERVICE_SIGNATURE = Signature32('I', 'P', '4', 'S');
inline constexpr UINT32 IP4_INSTANCE_SIGNATURE = Signature32('I', 'P', '4', 'P');
inline constexpr UINT32 IP4_LINK_IF_SIGNATURE = Signature32('I', 'P', 'I', 'F');
inline constexpr UINT32 IP4_LINK_TX_SIGNATURE = Signature32('I', 'P', 'F', 'T');
inline constexpr UINT32 IP4_LINK_RX_SIGNATURE = Signature32('I', 'P', 'F', 'R');
inline constexpr UINT32 IP4_ARP_WAIT_SIGNATURE = Signature32('I', 'P', 'F', 'A');

inline constexpr UINT32 IP4_DRIVER_VERSION = 0x0A;  // below ARP's and MNP's: binds after them
inline constexpr UINT64 IP4_TICK_PERIOD = 10000000;  // one second in 100 ns units
// Head room every packet this layer sends reserves for the largest header.
inline constexpr UINT32 IP4_MAX_HEADROOM = IP4_HEADER_MAX;
// Datagrams one instance keeps waiting for receive tokens; the oldest gives way past that.
inline constexpr UINTN IP4_INSTANCE_RX_QUEUE_LIMIT = 128;

struct IP4_SERVICE_DATA;
struct IP4_INSTANCE_DATA;
struct IP4_LINK_IF;
struct IP4_RX_WRAP;
struct IP4_TX_WRAP;

enum IP4_SERVICE_STATE : INTN { ServiceIdle = 0, ServiceAcquiring = 1, ServiceReady = 2, ServiceDestroying = 3 };
enum IP4_INSTANCE_PHASE : UINTN { Ip4InstanceUnconfigured = 0, Ip4InstanceConfigured = 1, Ip4InstanceDestroying = 2 };

// The completion of every link frame. Sent frames: LinkFlags 0. Received frames: Packet is
// the frame (null on error), LinkFlags the LINK_FLAG_ bits; the callback owns the reference.
typedef VOID (*IP4_FRAME_DONE)(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                               VOID *Context);

// ---- The link interface (Ip4Link.cpp)

// One frame handed down to the managed network; allocated with one fragment descriptor per
// view of the packet.
struct IP4_LINK_TX_REQ {
  UINT32 Signature;
  LIST_LINK QueueLink;  // an ARP wait's WaitingFrames, or the interface's SentFrames
  IP4_LINK_IF *Interface;
  IP4_INSTANCE_DATA *IpInstance;  // the sender; null for the service's own packets
  IP4_FRAME_DONE OnDone;
  NET_BUFFER *Packet;  // not owned
  VOID *Context;
  EFI_MAC_ADDRESS DestMac;
  EFI_MAC_ADDRESS SourceMac;
  BOOLEAN Lost;  // completed, but its deferred call could not be queued
  UINT32 FragmentRoom;  // entries TransmitData.FragmentTable has room for
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Completion;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TransmitData;  // its FragmentTable runs on past the record
};

// The one receive posted on the managed network.
struct IP4_LINK_RX_REQ {
  UINT32 Signature;
  IP4_LINK_IF *Interface;
  IP4_INSTANCE_DATA *IpInstance;
  IP4_FRAME_DONE OnDone;
  VOID *Context;
  BOOLEAN Lost;      // completed, but its deferred call could not be queued
  BOOLEAN Stopping;  // Ip4LinkStopReceive took it: its completion delivers no frame
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Completion;
};

// One next hop being resolved, with the frames that wait for it.
struct IP4_ARP_WAIT {
  UINT32 Signature;
  LIST_LINK QueueLink;  // in the interface's ArpQues
  LIST_LINK WaitingFrames;
  IP4_LINK_IF *Interface;
  EFI_EVENT ResolvedEvent;
  UINT32 TargetIp;  // network order
  EFI_MAC_ADDRESS TargetMac;
  BOOLEAN Cancelled;  // ARP was told to give up on it: its completion frees it
  BOOLEAN Lost;       // resolved, but its deferred call could not be queued
};

struct IP4_LINK_IF {
  UINT32 Signature;
  LIST_LINK ServiceLink;  // in the service's InterfaceList
  INTN RefCnt;
  UINT32 LocalAddress;
  UINT32 Netmask;
  UINT32 SubnetBroadcast;
  UINT32 ClassBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE NicController;
  EFI_HANDLE DriverImage;
  EFI_MANAGED_NETWORK_PROTOCOL *MnpProtocol;  // the service's child, not owned
  EFI_ARP_PROTOCOL *ArpProtocol;
  EFI_HANDLE ArpChild;
  LIST_LINK ArpQues;     // IP4_ARP_WAIT
  LIST_LINK SentFrames;  // IP4_LINK_TX_REQ
  IP4_LINK_RX_REQ *PendingReceive;
  EFI_MAC_ADDRESS StationMac;
  EFI_MAC_ADDRESS LinkBroadcastMac;
  UINT32 MacLength;
  LIST_LINK IpInstances;  // IP4_INSTANCE_DATA, through InterfaceLink
  BOOLEAN PromiscuousActive;
  // The receive request between two posts, kept with its event: a frame goes up the stack
  // without it, so one request serves every frame.
  IP4_LINK_RX_REQ *SpareReceive;
  // The last finished transmit request, with its event, for the next frame that fits it.
  IP4_LINK_TX_REQ *SpareSend;
};

// ---- Multicast memberships (Ip4Igmp.cpp)

struct IP4_MCAST_MEMBERSHIP {
  LIST_LINK MembershipLink;
  INTN RefCnt;
  UINT32 GroupAddr;
  INTN DelayTime;
  BOOLEAN ReportedByUs;
  EFI_MAC_ADDRESS GroupMac;
};

struct IP4_IGMP_STATE {
  INTN V1QuerierTicks;
  LIST_LINK Memberships;
};

// ---- A child (Ip4Instance.cpp)

struct IP4_INSTANCE_DATA {
  UINT32 Signature;
  EFI_IP4_PROTOCOL ProtocolTable;
  EFI_HANDLE ChildHandle;
  UINTN Phase;  // IP4_INSTANCE_PHASE
  IP4_SERVICE_DATA *Service;
  LIST_LINK ChildLink;  // in the service's ChildList
  NET_TOKEN_MAP PendingReceives;
  NET_TOKEN_MAP PendingSends;
  LIST_LINK ReceivedQueue;  // NET_BUFFER, through ListLink
  UINTN ReceivedCount;
  LIST_LINK DeliveredList;  // IP4_RX_WRAP
  EFI_LOCK DeliveredLock;    // guards DeliveredList and SpareWrap
  IP4_RX_WRAP *SpareWrap;    // the last one given back, kept with its event for the next datagram
  IP4_TX_WRAP *SpareSend;    // the last finished transmit's record, for the next (TPL_CALLBACK)
  IP4_LINK_IF *BoundInterface;
  LIST_LINK InterfaceLink;
  IP4_ROUTE_SET *RouteSet;
  EFI_IP4_ROUTE_TABLE *ExportedRoutes;
  UINT32 ExportedRouteCount;
  UINT32 *JoinedGroups;  // network order
  UINT32 JoinedGroupCount;
  EFI_IP4_CONFIG_DATA ConfigData;
  bool Destroying;  // set by the service binding while the child goes
};

// One datagram in a consumer's hands; allocated with room for every fragment entry.
struct IP4_RX_WRAP {
  LIST_LINK DeliveredLink;
  IP4_INSTANCE_DATA *IpInstance;
  NET_BUFFER *Packet;
  UINT32 FragmentRoom;          // entries the record has room for
  EFI_IP4_RECEIVE_DATA RxData;  // its FragmentTable runs on past the record
};

// ---- The service

struct IP4_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  INTN ServiceState;  // IP4_SERVICE_STATE
  UINTN ChildCount;
  LIST_LINK ChildList;
  LIST_LINK InterfaceList;
  IP4_LINK_IF *PrimaryInterface;
  IP4_ROUTE_SET *PrimaryRoutes;
  IP4_REASM_TABLE Reassembly;
  IP4_IGMP_STATE IgmpState;
  EFI_HANDLE DriverImage;
  EFI_HANDLE NicController;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL *MnpProtocol;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpSettings;
  EFI_SIMPLE_NETWORK_MODE NicMode;
  EFI_EVENT TickEvent;
  EFI_EVENT LinkUpEvent;
  BOOLEAN RebuildPending;
  BOOLEAN LinkPresent;
  IP4_CONFIG2_DATA Config2;
  CHAR16 *MacText;
  UINT32 PayloadMax;
  UINT32 PayloadMaxBase;
  NET_DROP_COUNTERS Drops;  // why received frames and fragments were dropped
  NET_DROP_STATISTICS Statistics;  // Drops, published
};

inline IP4_SERVICE_DATA *Ip4ServiceFromBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  return RECORD_FROM(Binding, IP4_SERVICE_DATA, Binding, IP4_SERVICE_SIGNATURE);
}
inline IP4_INSTANCE_DATA *Ip4InstanceFromProtocol(EFI_IP4_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, IP4_INSTANCE_DATA, ProtocolTable, IP4_INSTANCE_SIGNATURE);
}

#define IP4_INTERFACES(Service) LIST_RECORDS(&(Service)->InterfaceList, IP4_LINK_IF, ServiceLink, IP4_LINK_IF_SIGNATURE)
#define IP4_CHILDREN(Service) LIST_RECORDS(&(Service)->ChildList, IP4_INSTANCE_DATA, ChildLink, IP4_INSTANCE_SIGNATURE)
#define IP4_BOUND_INSTANCES(Interface) \
  LIST_RECORDS(&(Interface)->IpInstances, IP4_INSTANCE_DATA, InterfaceLink, IP4_INSTANCE_SIGNATURE)

// ---- Process-wide

// The next identification of a datagram whose header we build, shared by every service and
// reseeded by every Start.
extern UINT16 Ip4NextIdent;
// TRUE once the IPsec protocol's notification ran (Ip4Ipsec.cpp).
extern BOOLEAN Ip4IpsecPresent;
