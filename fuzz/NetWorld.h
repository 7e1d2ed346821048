// The network drivers in the fuzz firmware: the deferred-call, MNP and ARP drivers loaded
// once per process and bound to one NIC of a virtual Ethernet segment, with one scripted
// peer (promiscuous, so it sees every frame the NIC sends) to inject frames from, as a
// platform stacks them: ConnectController on the NIC starts MNP, then ARP.
//
// Build it (Net()) before an input's InputScope: the drivers' records live for the whole
// run. MNP keeps its receive and transmit buffers across inputs, up to its limits, and its
// spare receive wraps with their recycle events; each child's token map keeps its items for
// reuse. NetCachedAllocations and NetCachedEvents count them for InputScope and
// NetCheckBaseline checks their bounds.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Arp.h>
#include <uefi/protocol/ManagedNetwork.h>

#include <cstddef>
#include <cstdint>

#include "platform/drivers/arp/ArpImpl.h"
#include "platform/drivers/mnp/MnpImpl.h"
#include "platform/host/net/EthernetSegment.h"

namespace fuzz {

inline constexpr host::MacAddress kNicMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
inline constexpr host::MacAddress kPeerMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};
inline constexpr UINT8 kStationIp[4] = {192, 0, 2, 1};
inline constexpr UINT8 kSecondStationIp[4] = {192, 0, 2, 2};
inline constexpr UINT8 kPeerIp[4] = {192, 0, 2, 9};

struct NetWorld {
  host::EthernetSegment *segment;
  host::VirtualNic *nic;
  host::ScriptedPeer *peer;
  MNP_SERVICE_DATA *mnp;
  ARP_SERVICE_DATA *arp;
};

NetWorld &Net();

// A child of the NIC's service binding (Binding) and its protocol; aborts when it cannot be
// had. Children live for the whole run.
void *NetChild(const EFI_GUID &binding, const EFI_GUID &protocol);
// An ARP child configured for Station.
EFI_ARP_PROTOCOL *NetArpChild(const UINT8 *station);

// Moves the virtual clock on in steps of 10 ms (MNP's poll period), so the drivers' timers
// run.
void NetRun(uint64_t duration);

// The pool blocks MNP's buffer and wrap caches hold now.
size_t NetCachedAllocations();
// The events MNP's spare receive wraps keep open now.
size_t NetCachedEvents();
// Aborts unless the drivers are back where an input may start: every MNP receive buffer
// free and within its limit, the transmit buffers and spare wraps within theirs, every token
// map within one batch, nothing lent to consumers, ARP's receive posted, its tables within their limits and
// nothing pending.
void NetCheckBaseline();

}  // namespace fuzz
