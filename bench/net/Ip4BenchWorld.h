// The IPv4 layer at its own boundary, shared by the IPv4 benchmarks: one host firmware with
// the deferred-call driver and one service over a stand-in managed-network child, which only
// records the frames handed to Transmit (and completes them as our MNP does, at once), and
// a stand-in ARP child that knows the neighbour; the station address is 192.0.2.1/24, as
// the configuration would set it. Frames for input are handed straight to Ip4OnFrameReceived.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "net/ip4/Ip4Impl.h"
#include "platform/host/Firmware.h"

namespace ip4bench {

inline constexpr UINT32 kStation = 0xC0000201;  // 192.0.2.1
inline constexpr UINT32 kPeer = 0xC0000209;     // 192.0.2.9
inline constexpr UINT8 kPeerMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};
inline constexpr UINT8 kStationMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

struct World {
  host::Firmware fw;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL mnp{};
  EFI_ARP_PROTOCOL arp{};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *posted = nullptr;
  IP4_SERVICE_DATA *service = nullptr;
  // What Transmit saw.
  UINT64 frames = 0;
  UINT64 inPlace = 0;  // payload bytes handed down where the caller's storage holds them
  const UINT8 *payloadLo = nullptr;
  const UINT8 *payloadHi = nullptr;

  World();
};

World &TheWorld();

// The free callback of storage the benchmark owns, and a completion that releases the packet.
VOID EFIAPI NoRelease(VOID *);
VOID ReleaseSent(IP4_INSTANCE_DATA *, NET_BUFFER *Packet, EFI_STATUS, INTN, VOID *);

// An IPv4 datagram from the peer to the station (header in network order) with Payload
// behind it.
std::vector<UINT8> Datagram(UINT8 Protocol, UINT16 Id, UINT32 Offset, bool More, const UINT8 *Payload, UINT32 Length);
std::vector<UINT8> Pattern(size_t size);

// Per datagram: pool allocations, frames handed down, payload bytes that did not leave in
// place (Payload: the bytes each iteration sends; 0 for input).
struct Counts {
  UINT64 allocations, frames, inPlace;
};
Counts Snapshot(World &w);
void Report(benchmark::State &state, World &w, const Counts &before, UINT64 payload);

}  // namespace ip4bench
