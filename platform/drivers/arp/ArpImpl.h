// Records and internal operations of the ARP driver (RFC 826, IPv4 over Ethernet-like media).
//
// One ARP_SERVICE_DATA per controller owns a managed-network child configured for type
// 0x0806 (one receive posted at a time), a periodic timer and three tables of ARP_CACHE_ENTRY:
// Pending (addresses being resolved, with the callers waiting on each), Resolved (the cache)
// and Deny. Each child (ARP_INSTANCE_DATA) has one station address; it answers requests for
// that address and is the sender of the requests it starts.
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

inline constexpr UINT32 ARP_SERVICE_SIGNATURE = Signature32('A', 'R', 'P', 'S');
inline constexpr UINT32 ARP_INSTANCE_SIGNATURE = Signature32('A', 'R', 'P', 'I');

inline constexpr UINT32 ARP_DRIVER_VERSION = 0x0F;  // below MNP's, above IPv4's
inline constexpr UINT16 ARP_ETHER_TYPE = 0x0806;
inline constexpr UINT16 ARP_IPV4_TYPE = 0x0800;
inline constexpr UINT8 ARP_IPV4_LENGTH = 4;
inline constexpr UINT16 ARP_OP_REQUEST = 1;
inline constexpr UINT16 ARP_OP_REPLY = 2;
// Hardware type, protocol type, the two lengths and the operation.
inline constexpr UINT32 ARP_FIXED_HEADER = 8;
// The largest packet we send: both address pairs at their longest.
inline constexpr UINT32 ARP_MAX_PACKET = ARP_FIXED_HEADER + 2 * (32 + ARP_IPV4_LENGTH);

// Timer period and the defaults that a 0 in the configuration asks for (100 ns units).
inline constexpr UINT64 ARP_TICK = 1000000;                        // 100 ms
inline constexpr UINT32 ARP_DEFAULT_ENTRY_TIMEOUT = 3000000000u;   // 300 s
inline constexpr UINT32 ARP_DEFAULT_RETRY_COUNT = 3;
inline constexpr UINT32 ARP_DEFAULT_RETRY_TIMEOUT = 10000000;      // 1 s
// Bounds of the tables, so a flood of peers or requests cannot exhaust memory.
inline constexpr UINTN ARP_RESOLVED_LIMIT = 256;
inline constexpr UINTN ARP_PENDING_LIMIT = 256;

struct ARP_SERVICE_DATA;
struct ARP_INSTANCE_DATA;

// A caller waiting for a resolution.
struct ARP_USER_REQUEST {
  LIST_LINK Link;
  ARP_INSTANCE_DATA *Instance;
  EFI_EVENT Event;
  VOID *HwBuffer;  // the caller's TargetHwAddress
};

struct ARP_CACHE_ENTRY {
  LIST_LINK Link;
  UINT8 SwAddress[ARP_IPV4_LENGTH];
  EFI_MAC_ADDRESS HwAddress;
  bool HasSw;      // deny entries name one of the two
  bool HasHw;
  bool Static;     // never ages
  UINT64 Lifetime; // dynamic entries: what Refresh restores
  UINT64 Remaining;
  // Pending entries only.
  UINT8 SenderSw[ARP_IPV4_LENGTH];
  UINT32 RetriesLeft;
  UINT64 RetryInterval;
  LIST_LINK Users;  // ARP_USER_REQUEST
};

// One ARP packet handed to the managed network; freed when its token completes.
struct ARP_TX_FRAME {
  LIST_LINK Link;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  EFI_MAC_ADDRESS Destination;
  UINT8 Packet[ARP_MAX_PACKET];
};

struct ARP_INSTANCE_DATA {
  UINT32 Signature;
  EFI_ARP_PROTOCOL Protocol;
  LIST_LINK Link;  // in the service's Children
  ARP_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Configured;
  bool Destroying;
  UINT8 Station[ARP_IPV4_LENGTH];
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
  LIST_LINK Pending;
  LIST_LINK Resolved;
  LIST_LINK Deny;
  UINTN ResolvedCount;
  UINTN PendingCount;
  LIST_LINK SentFrames;  // ARP_TX_FRAME
  NET_DROP_COUNTERS Drops;
};

inline ARP_SERVICE_DATA *ArpServiceFromBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  return RECORD_FROM(Binding, ARP_SERVICE_DATA, ServiceBinding, ARP_SERVICE_SIGNATURE);
}
inline ARP_INSTANCE_DATA *ArpInstanceFromProtocol(EFI_ARP_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, ARP_INSTANCE_DATA, Protocol, ARP_INSTANCE_SIGNATURE);
}
inline ARP_CACHE_ENTRY *ArpEntryOf(LIST_LINK *Link) {
  return RECORD_FROM(Link, ARP_CACHE_ENTRY, Link, RECORD_NO_SIGNATURE);
}
// The entries of a table and the service's children, for a range-based for.
inline auto ArpEntries(const LIST_LINK *Table) { return LIST_RECORDS(Table, ARP_CACHE_ENTRY, Link, RECORD_NO_SIGNATURE); }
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

// ---- ArpCache.cpp: the tables
ARP_CACHE_ENTRY *ArpFindSw(LIST_LINK *Table, const UINT8 *SwAddress);
ARP_CACHE_ENTRY *ArpFindHw(const ARP_SERVICE_DATA *Service, LIST_LINK *Table, const UINT8 *HwAddress);
bool ArpDenied(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress, const UINT8 *HwAddress);
// Adds a resolved entry (the oldest dynamic one gives way when the cache is full), or null.
ARP_CACHE_ENTRY *ArpAddResolved(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress, const UINT8 *HwAddress,
                                UINT32 Timeout);
VOID ArpRemoveEntry(ARP_SERVICE_DATA *Service, LIST_LINK *Table, ARP_CACHE_ENTRY *Entry);
// A pending entry's end: every waiting caller gets HwAddress (zeros when null) and its event.
VOID ArpCompletePending(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Entry, const UINT8 *HwAddress);
// Cancels Instance's waiting callers (for SwAddress and Event when not null); signals their
// events and drops pending entries left without callers. Returns how many were cancelled.
UINTN ArpCancelRequests(ARP_SERVICE_DATA *Service, ARP_INSTANCE_DATA *Instance, const UINT8 *SwAddress,
                        EFI_EVENT Event);
VOID EFIAPI ArpTimerNotify(EFI_EVENT Event, VOID *Context);
VOID ArpFreeTables(ARP_SERVICE_DATA *Service);
ARP_INSTANCE_DATA *ArpInstanceForStation(ARP_SERVICE_DATA *Service, const UINT8 *SwAddress);

// ---- ArpIo.cpp: the wire
EFI_STATUS ArpPostReceive(ARP_SERVICE_DATA *Service);
VOID EFIAPI ArpRxNotify(EFI_EVENT Event, VOID *Context);
// Sends one ARP packet; TargetHw null means zeros (a request).
EFI_STATUS ArpSendPacket(ARP_SERVICE_DATA *Service, UINT16 Operation, const UINT8 *SenderSw, const UINT8 *TargetHw,
                         const UINT8 *TargetSw, const UINT8 *Destination);
EFI_STATUS ArpSendRequest(ARP_SERVICE_DATA *Service, ARP_CACHE_ENTRY *Pending);
// Parses one received ARP packet of Length bytes at Packet; never reads past it.
VOID ArpProcessPacket(ARP_SERVICE_DATA *Service, const UINT8 *Packet, UINT32 Length);
VOID ArpFreeSentFrames(ARP_SERVICE_DATA *Service);
