// Records and internal operations of the ARP driver (RFC 826, IPv4 over Ethernet-like media).
//
// One ARP_SERVICE_DATA per controller owns a managed-network child configured for type
// 0x0806 (one receive posted at a time), a periodic timer and the tables (ArpCache.h):
// Pending (addresses being resolved, with the callers waiting on each), Resolved (the cache)
// and Deny. Each child (ARP_INSTANCE_DATA) has one station address; it answers requests for
// that address and is the sender of the requests it starts.
//
// The tables only keep entries; what goes on the wire and what callers are told is done here
// (ArpIo, ArpInput, ArpResolve), so the tables are tested without a segment.
//
// Levels: protocol members and the timer work at TPL_CALLBACK. The receive completion is a
// TPL_NOTIFY notification that only queues ArpRxDpc at TPL_CALLBACK. Callers' resolved
// events are signalled at TPL_CALLBACK; Cancel and Configure run the deferred calls those
// signals queued before they return.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Arp.h>
#include <uefi/protocol/ManagedNetwork.h>

#include "lib/base/Base.h"
#include "net/lib/NetDrop.h"
#include "net/lib/NetDropStatistics.h"
#include "net/wire/ArpWire.h"
#include "platform/drivers/arp/ArpCache.h"

inline constexpr UINT32 ARP_SERVICE_SIGNATURE = Signature32('A', 'R', 'P', 'S');
inline constexpr UINT32 ARP_INSTANCE_SIGNATURE = Signature32('A', 'R', 'P', 'I');

inline constexpr UINT32 ARP_DRIVER_VERSION = 0x0F;  // below MNP's, above IPv4's

// Timer period and the defaults that a 0 in the configuration asks for (100 ns units).
inline constexpr UINT64 ARP_TICK = 1000000;                        // 100 ms
inline constexpr UINT32 ARP_DEFAULT_ENTRY_TIMEOUT = 3000000000u;   // 300 s
inline constexpr UINT32 ARP_DEFAULT_RETRY_COUNT = 3;
inline constexpr UINT32 ARP_DEFAULT_RETRY_TIMEOUT = 10000000;      // 1 s

struct ARP_SERVICE_DATA;

// One ARP packet handed to the managed network; freed when its token completes.
struct ARP_TX_FRAME {
  LIST_LINK Link;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  EFI_MAC_ADDRESS Destination;
  UINT8 Packet[ARP_IPV4_PACKET_MAX];
};

struct ARP_INSTANCE_DATA {
  UINT32 Signature;
  EFI_ARP_PROTOCOL Protocol;
  LIST_LINK Link;  // in the service's Children
  ARP_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Configured;
  bool Destroying;
  UINT8 Station[ARP_IPV4_ADDRESS_SIZE];
  UINT32 EntryTimeOut;  // defaults applied
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};

struct ARP_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverImage;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  UINT32 HwAddressSize;
  UINT16 HwType;  // the SNP interface type, as ARP's hardware type
  EFI_MAC_ADDRESS StationMac;
  EFI_MAC_ADDRESS BroadcastMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  bool RxDpcQueued;
  bool Destroying;
  EFI_EVENT Timer;
  LIST_LINK Children;
  UINTN ChildCount;
  ARP_CACHE Cache;
  LIST_LINK SentFrames;  // ARP_TX_FRAME
  NET_DROP_COUNTERS Drops;
  NET_DROP_STATISTICS Statistics;  // Drops, published
};

inline ARP_SERVICE_DATA *ArpServiceFromBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  return RECORD_FROM(Binding, ARP_SERVICE_DATA, ServiceBinding, ARP_SERVICE_SIGNATURE);
}
inline ARP_INSTANCE_DATA *ArpInstanceFromProtocol(EFI_ARP_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, ARP_INSTANCE_DATA, Protocol, ARP_INSTANCE_SIGNATURE);
}
// The service's children, for a range-based for.
inline auto ArpChildren(const ARP_SERVICE_DATA *Service) {
  return LIST_RECORDS(&Service->Children, ARP_INSTANCE_DATA, Link, ARP_INSTANCE_SIGNATURE);
}

// ---- ArpProtocol.cpp: the EFI_ARP_PROTOCOL members
EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress, VOID *TargetHwAddress,
                         UINT32 TimeoutValue, BOOLEAN Overwrite);
EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer, UINT32 *EntryLength,
                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh);
EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL *This);
EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                             VOID *TargetHwAddress);
EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

// ---- ArpResolve.cpp: the callers of pending resolutions, and the timer
// A pending entry, already off its table, is done: every waiting caller gets HwAddress (zeros
// when null) and its event; the entry is freed.
VOID ArpFinishPending(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Entry, const UINT8 *HwAddress);
// Cancels Instance's waiting callers (for SwAddress and Event when not null); signals their
// events and drops pending entries left without callers. Returns how many were cancelled.
UINTN ArpCancelRequests(ARP_SERVICE_DATA *Service, ARP_INSTANCE_DATA *Instance, const UINT8 *SwAddress,
                        EFI_EVENT Event);
VOID EFIAPI ArpTimerNotify(EFI_EVENT Event, VOID *Context);
// Callers still waiting learn that their resolution failed; every table entry goes.
VOID ArpFreeTables(ARP_SERVICE_DATA *Service);

// ---- ArpInput.cpp: one received packet (RFC 826's merge and answer)
// Parses one received ARP packet of Length bytes at Packet; never reads past it. Every packet
// that changes nothing is counted in the service's drops with its reason.
VOID ArpProcessPacket(ARP_SERVICE_DATA *Service, const UINT8 *Packet, UINT32 Length);

// ---- ArpIo.cpp: the wire
EFI_STATUS ArpPostReceive(ARP_SERVICE_DATA *Service);
VOID EFIAPI ArpRxNotify(EFI_EVENT Event, VOID *Context);
// Sends one ARP packet; TargetHw null means zeros (a request).
EFI_STATUS ArpSendPacket(ARP_SERVICE_DATA *Service, UINT16 Operation, const UINT8 *SenderSw, const UINT8 *TargetHw,
                         const UINT8 *TargetSw, const UINT8 *Destination);
EFI_STATUS ArpSendRequest(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Pending);
VOID ArpFreeSentFrames(ARP_SERVICE_DATA *Service);
