// Records and internal operations of the managed network driver.
//
// One MNP_SERVICE_DATA per controller owns the SNP (opened BY_DRIVER, started and initialised
// if it was not), the multicast groups the controller receives, the receive and transmit
// buffers and the poll timer. Each child (MNP_INSTANCE_DATA) has its configuration, its
// pending receive tokens and a bounded queue of frames waiting for a token.
//
// A received frame sits in one reference-counted MNP_RX_BUFFER. Every configured child whose
// filters accept it gets its own MNP_RX_WRAP (receive data and recycle event) over that
// buffer; the buffer goes back to the free list when the last wrap is recycled. Transmission
// copies the frame into an MNP_TX_BUFFER, hands it to SNP and completes the token at once;
// the buffer is reused once SNP's GetStatus returns it.
//
// The NIC's mode data reaches children through GetModeData as SNP gives it, except where an
// Ethernet NIC says less than Ethernet is (docs/firmware-differences.md): U-Boot's SNP leaves
// the broadcast address zero and counts a frame's header, VLAN tag and check sequence into
// MaxPacketSize. MNP then tells, and sends by, all ones and a 1500-byte payload. A NIC with no
// receive filters at all (U-Boot's again) hands up every frame; MNP programs none and sorts
// frames for its children as it always does.
//
// Levels: every protocol member runs its work at TPL_CALLBACK, as does the poll timer.
// Token events are the callers' (normally TPL_NOTIFY notifications that queue deferred
// calls); recycle events run at TPL_NOTIFY and touch only their wrap, the delivered list and
// the buffer's count, so they may run inside any SignalEvent of ours.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/ManagedNetwork.h>

#include "lib/base/Base.h"
#include "net/lib/NetDrop.h"
#include "net/lib/NetDropStatistics.h"
#include "net/lib/NetTokenMap.h"

inline constexpr UINT32 MNP_SERVICE_SIGNATURE = Signature32('M', 'N', 'P', 'S');
inline constexpr UINT32 MNP_INSTANCE_SIGNATURE = Signature32('M', 'N', 'P', 'I');
inline constexpr UINT32 MNP_RX_WRAP_SIGNATURE = Signature32('M', 'N', 'R', 'W');
inline constexpr UINT32 MNP_RX_SPARE_SIGNATURE = Signature32('M', 'N', 'R', 'S');  // a wrap kept for reuse

inline constexpr UINT32 MNP_DRIVER_VERSION = 0x10;  // above ARP's and IPv4's: binds first
// Frames one child may hold while it has no receive token; the oldest goes first past that.
inline constexpr UINTN MNP_RX_QUEUE_LIMIT = 128;
// Receive buffers one controller has out at once (queued or lent to consumers).
inline constexpr UINTN MNP_RX_BUFFER_LIMIT = 512;
// Receive wraps a controller keeps, with their recycle events, once their frames come back:
// a poll hands up a burst at a time, and the layers above give the burst back together.
inline constexpr UINTN MNP_RX_WRAP_SPARES = 64;
// Transmit buffers one controller has handed to SNP at once.
inline constexpr UINTN MNP_TX_BUFFER_LIMIT = 32;
// Frames one poll takes from SNP, so a flood cannot hold the processor.
inline constexpr UINTN MNP_POLL_BURST = 32;
// The MaxPacketSize of a NIC that reports the size of a tagged Ethernet frame with its check
// sequence (1518 + 4) instead of its payload; from 1501 up to this, an Ethernet NIC is taken
// to carry 1500-byte payloads. Larger values are jumbo frames and stand.
inline constexpr UINT32 MNP_TAGGED_FRAME_SIZE = 1522;
// Period of the poll timer, 100 ns units (10 ms), and the same in microseconds for ageing.
inline constexpr UINT64 MNP_POLL_PERIOD = 100000;
inline constexpr UINT64 MNP_POLL_PERIOD_US = 10000;

struct MNP_SERVICE_DATA;

// One multicast hardware address the controller receives, shared by the children joined.
struct MNP_GROUP {
  LIST_LINK Link;
  EFI_MAC_ADDRESS Address;
  UINTN RefCnt;
};

// One child's membership of a group.
struct MNP_GROUP_JOIN {
  LIST_LINK Link;
  MNP_GROUP *Group;
};

struct MNP_RX_BUFFER {
  LIST_LINK Link;  // on the free list while unused
  UINTN RefCnt;
  UINT32 Length;   // bytes of the frame
  UINT8 *Data;     // BufferSize bytes, in the same allocation
};

struct MNP_RX_WRAP {
  UINT32 Signature;
  LIST_LINK Link;  // a child's RxQueue, then the service's Delivered list, then its spares
  MNP_SERVICE_DATA *Service;
  MNP_RX_BUFFER *Buffer;
  UINT64 WaitedUs;  // time spent in the child's queue
  EFI_MANAGED_NETWORK_RECEIVE_DATA RxData;
};

struct MNP_TX_BUFFER {
  LIST_LINK Link;
  bool InUse;  // handed to SNP and not yet returned by GetStatus
  UINT8 *Data;
};

struct MNP_INSTANCE_DATA {
  UINT32 Signature;
  EFI_MANAGED_NETWORK_PROTOCOL Protocol;
  LIST_LINK Link;  // in the service's Children
  MNP_SERVICE_DATA *Service;
  EFI_HANDLE Handle;
  bool Configured;
  bool Destroying;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  NET_TOKEN_MAP RxTokens;  // pending receive tokens, oldest first
  LIST_LINK RxQueue;       // MNP_RX_WRAP waiting for a token
  UINTN RxQueueCount;
  LIST_LINK Joins;         // MNP_GROUP_JOIN
};

struct MNP_SERVICE_DATA {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverImage;  // the driver binding handle: agent of every open
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  bool SnpStartedHere;
  bool SnpInitializedHere;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 BufferSize;     // media header plus the largest payload SNP may hand up
  UINT32 MaxPacketSize;  // the largest payload children may send, and are told of
  EFI_MAC_ADDRESS BroadcastAddress;
  LIST_LINK Children;
  UINTN ChildCount;
  LIST_LINK Groups;     // MNP_GROUP
  LIST_LINK Delivered;  // MNP_RX_WRAP lent to consumers
  LIST_LINK SpareWraps;  // MNP_RX_WRAP given back, with their events (TPL_NOTIFY)
  UINTN SpareWrapCount;
  LIST_LINK FreeRxBuffers;
  UINTN RxBufferCount;  // allocated, free or not
  UINT8 *Scratch;       // receives frames that no buffer can be had for; they are dropped
  LIST_LINK TxBuffers;  // MNP_TX_BUFFER
  UINTN TxBufferCount;
  EFI_EVENT PollTimer;
  bool PollTimerArmed;
  NET_DROP_COUNTERS Drops;
  NET_DROP_STATISTICS Statistics;  // Drops, published
};

inline MNP_SERVICE_DATA *MnpServiceFromBinding(EFI_SERVICE_BINDING_PROTOCOL *Binding) {
  return RECORD_FROM(Binding, MNP_SERVICE_DATA, ServiceBinding, MNP_SERVICE_SIGNATURE);
}
inline MNP_INSTANCE_DATA *MnpInstanceFromProtocol(EFI_MANAGED_NETWORK_PROTOCOL *Protocol) {
  return RECORD_FROM(Protocol, MNP_INSTANCE_DATA, Protocol, MNP_INSTANCE_SIGNATURE);
}
// The service's children, for a range-based for.
inline auto MnpChildren(const MNP_SERVICE_DATA *Service) {
  return LIST_RECORDS(&Service->Children, MNP_INSTANCE_DATA, Link, MNP_INSTANCE_SIGNATURE);
}

// ---- MnpConfig.cpp: the configuration members and the controller's receive filters
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE *SnpModeData);
EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                  EFI_MAC_ADDRESS *MacAddress);
EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress);
// Gives SNP the union of what the configured children want; arms or stops the poll timer.
EFI_STATUS MnpApplyFilters(MNP_SERVICE_DATA *Service);
// Cancels the child's tokens, drops its queued frames and groups, and unconfigures it.
VOID MnpResetInstance(MNP_INSTANCE_DATA *Instance);
bool MnpInstanceJoined(const MNP_INSTANCE_DATA *Instance, const UINT8 *Address);
VOID MnpFreeGroups(MNP_SERVICE_DATA *Service);

// ---- MnpIo.cpp: the data members, reception and buffers
EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This);
VOID EFIAPI MnpPollTimerNotify(EFI_EVENT Event, VOID *Context);
// Completes every pending receive token with EFI_ABORTED.
VOID MnpCancelReceives(MNP_INSTANCE_DATA *Instance);
// Drops the frames waiting in the child's queue.
VOID MnpFlushRxQueue(MNP_INSTANCE_DATA *Instance);
// Frees what the service's buffers and lent frames hold (at Stop, once no child remains).
VOID MnpFreeBuffers(MNP_SERVICE_DATA *Service);
