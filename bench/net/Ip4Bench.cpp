// The IPv4 layer at its own boundary: a stand-in managed-network child that only records the
// frames handed to Transmit (and completes them as our MNP does, at once), a stand-in ARP
// child that knows the neighbour, and frames handed straight to Ip4OnFrameReceived. Each
// benchmark reports per datagram: the time, the pool allocations (the host firmware's
// ledger) and the payload bytes that did not leave in place (Transmit's fragments that lie
// outside the caller's storage). scripts/ip4-callgrind.sh runs the same operations under
// callgrind for instruction counts (ip4_bench --run OPERATION COUNT); the functions it counts
// are the Measured* ones below.
//
//   build/bench/bench/net/ip4_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "net/ip4/Ip4Impl.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Output.h"
#include "net/lib/NetChecksum.h"
#include "net/lib/NetDpc.h"
#include "net/wire/UdpWire.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/host/Firmware.h"

namespace {

constexpr UINT32 kStation = 0xC0000201;  // 192.0.2.1
constexpr UINT32 kPeer = 0xC0000209;     // 192.0.2.9
constexpr UINT8 kPeerMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};
constexpr UINT8 kStationMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

// ---- The world: one firmware, one service over the stand-ins, for the whole run.

struct World;
World *gWorld = nullptr;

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

EFI_STATUS EFIAPI StandInModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                  EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (Mode == nullptr) return EFI_SUCCESS;
  ZeroMem(Mode, sizeof(*Mode));
  Mode->HwAddressSize = 6;
  Mode->MediaHeaderSize = 14;
  Mode->MaxPacketSize = 1500;
  Mode->IfType = 1;
  Mode->MediaPresentSupported = TRUE;
  Mode->MediaPresent = TRUE;
  CopyMem(Mode->CurrentAddress.Addr, kStationMac, 6);
  SetMem(Mode->BroadcastAddress.Addr, 6, 0xFF);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInSucceed(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInMcast(EFI_MANAGED_NETWORK_PROTOCOL *, BOOLEAN, EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  const UINT8 mac[6] = {0x01, 0x00, 0x5E, UINT8(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  CopyMem(Mac->Addr, mac, 6);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInGroups(EFI_MANAGED_NETWORK_PROTOCOL *, BOOLEAN, EFI_MAC_ADDRESS *) { return EFI_SUCCESS; }
// Records the frame, then completes it at once, as our MNP does once it has the frame.
EFI_STATUS EFIAPI StandInTransmit(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  World &w = *gWorld;
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA *tx = Token->Packet.TxData;
  w.frames++;
  for (UINT16 i = 0; i < tx->FragmentCount; ++i) {
    const auto *bytes = static_cast<const UINT8 *>(tx->FragmentTable[i].FragmentBuffer);
    if (bytes >= w.payloadLo && bytes < w.payloadHi) w.inPlace += tx->FragmentTable[i].FragmentLength;
  }
  Token->Status = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInReceive(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  gWorld->posted = Token;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInCancel(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (Token == nullptr || Token != gWorld->posted) return EFI_NOT_FOUND;
  gWorld->posted = nullptr;
  Token->Status = EFI_ABORTED;
  gBS->SignalEvent(Token->Event);
  DpcDispatch();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInPoll(EFI_MANAGED_NETWORK_PROTOCOL *) { return EFI_NOT_READY; }

EFI_STATUS EFIAPI StandInArpRequest(EFI_ARP_PROTOCOL *, VOID *, EFI_EVENT, VOID *Mac) {
  CopyMem(Mac, kPeerMac, 6);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInArpCancel(EFI_ARP_PROTOCOL *, VOID *, EFI_EVENT) { return EFI_NOT_FOUND; }

World::World() {
  gWorld = this;
  image = fw.CreateImageHandle();
  fw.Images().MarkStarted(image);
  UefiGlobalsInit(image, fw.SystemTable());
  EFI_HANDLE dpc = fw.CreateImageHandle();
  fw.Images().MarkStarted(dpc);
  DpcDriverEntry(dpc, fw.SystemTable());
  DpcLibInit();
  controller = fw.CreateImageHandle();
  mnp = {StandInModeData, StandInSucceed, StandInMcast, StandInGroups, StandInTransmit, StandInReceive, StandInCancel,
         StandInPoll};
  arp.Request = StandInArpRequest;
  arp.Cancel = StandInArpCancel;

  // The service as Ip4ServiceCreate makes it, over the stand-ins, with the station address
  // the configuration would set.
  service = PoolNewZero<IP4_SERVICE_DATA>();
  service->Signature = IP4_SERVICE_SIGNATURE;
  ListInitHead(&service->ChildList);
  ListInitHead(&service->InterfaceList);
  Ip4ReasmTableInit(&service->Reassembly);
  ListInitHead(&service->IgmpState.Memberships);
  service->DriverImage = image;
  service->NicController = controller;
  service->MnpProtocol = &mnp;
  service->PrimaryRoutes = Ip4RouteSetCreate();
  service->PrimaryInterface = Ip4LinkCreate(&mnp, controller, image);
  ListInsertHead(&service->InterfaceList, &service->PrimaryInterface->ServiceLink);
  IP4_LINK_IF *link = service->PrimaryInterface;
  link->LocalAddress = kStation;
  link->Netmask = 0xFFFFFF00;
  link->SubnetBroadcast = kStation | 0xFF;
  link->ClassBroadcast = kStation | 0xFF;
  link->Configured = TRUE;
  link->ArpProtocol = &arp;
  Ip4RouteInsert(service->PrimaryRoutes, kStation & 0xFFFFFF00, 0xFFFFFF00, 0);
  service->PayloadMax = service->PayloadMaxBase = 1480;
  TplScope level(TPL_CALLBACK);
  Ip4LinkStartReceive(link, nullptr, Ip4OnFrameReceived, service);
}

World &TheWorld() {
  static World world;
  return world;
}

VOID EFIAPI NoRelease(VOID *) {}
VOID ReleaseSent(IP4_INSTANCE_DATA *, NET_BUFFER *Packet, EFI_STATUS, INTN, VOID *) { PktBufRelease(Packet); }

// ---- The measured operations (callgrind counts these functions by name)

// A UDP datagram of Data's bytes to the neighbour: the packet over the caller's storage with
// head room, the UDP header and checksum, the send, and its completion.
__attribute__((noinline)) EFI_STATUS MeasuredSendUdp(World &w, const UINT8 *Data, UINT32 Length) {
  const NET_FRAG_DESC fragment = {Length, const_cast<UINT8 *>(Data)};
  NET_BUFFER *packet = PktBufWrapFragments(&fragment, 1, IP4_MAX_HEADROOM + UDP_HEADER_SIZE, 0, NoRelease, nullptr);
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
  auto *udp = WireHeaderAt<UDP_HEADER>(PktBufGrow(packet, UDP_HEADER_SIZE, NET_BUF_HEAD));
  const UINT16 length = UINT16(Length + UDP_HEADER_SIZE);
  udp->SourcePort.Set(7);
  udp->DestinationPort.Set(9);
  udp->Length.Set(length);
  udp->Checksum.Set(0);
  const UINT16 sum = InetSumAdd(Ip4PseudoHeaderSum(kStation, kPeer, IP4_PROTOCOL_UDP, length), PktBufInetSum(packet));
  udp->Checksum.SetChecksum(sum == 0xFFFF ? 0 : sum);  // a complement of 0 goes out as 0xFFFF
  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = IP4_PROTOCOL_UDP;
  head.SourceAddress = kStation;
  head.DestinationAddress = kPeer;
  EFI_STATUS status;
  {
    TplScope level(TPL_CALLBACK);
    status = Ip4SendDatagram(w.service, nullptr, packet, &head, nullptr, 0, 0, ReleaseSent, nullptr);
  }
  if (EFI_ERROR(status)) PktBufRelease(packet);
  return status;
}

// A datagram of Length bytes (no transport header), fragmented as it needs.
__attribute__((noinline)) EFI_STATUS MeasuredSendRaw(World &w, const UINT8 *Data, UINT32 Length) {
  const NET_FRAG_DESC fragment = {Length, const_cast<UINT8 *>(Data)};
  NET_BUFFER *packet = PktBufWrapFragments(&fragment, 1, IP4_MAX_HEADROOM, 0, NoRelease, nullptr);
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = 253;  // experimental
  head.SourceAddress = kStation;
  head.DestinationAddress = kPeer;
  EFI_STATUS status;
  {
    TplScope level(TPL_CALLBACK);
    status = Ip4SendDatagram(w.service, nullptr, packet, &head, nullptr, 0, 0, ReleaseSent, nullptr);
  }
  if (EFI_ERROR(status)) PktBufRelease(packet);
  return status;
}

// One received frame (its IPv4 part) as the link wraps it, handed to input.
__attribute__((noinline)) VOID MeasuredReceive(World &w, UINT8 *Datagram, UINT32 Length) {
  const NET_FRAG_DESC fragment = {Length, Datagram};
  NET_BUFFER *packet = PktBufWrapFragments(&fragment, 1, 0, IP4_HEADER_MAX, NoRelease, nullptr);
  TplScope level(TPL_CALLBACK);
  Ip4OnFrameReceived(nullptr, packet, EFI_SUCCESS, 0, w.service);
}

__attribute__((noinline)) UINT32 MeasuredResolve(IP4_ROUTE_SET *Set, UINT32 Dst) {
  IP4_ROUTE_CACHE_ITEM *item = Ip4RouteResolve(Set, Dst, kStation);
  const UINT32 hop = item->Gateway;
  Ip4RouteCacheItemRelease(item);
  return hop;
}

// ---- Frames for input

// An IPv4 datagram (header in network order) with Payload behind it.
std::vector<UINT8> Datagram(UINT8 Protocol, UINT16 Id, UINT32 Offset, bool More, const UINT8 *Payload, UINT32 Length) {
  std::vector<UINT8> bytes(IP4_HEADER_MIN + Length);
  IP4_HEADER head = {};
  head.TotalLength = UINT16(IP4_HEADER_MIN + Length);
  head.Identification = Id;
  head.Fragmentation = UINT16(Offset / 8 | (More ? IP4_FLAG_MORE_FRAGMENTS : 0));
  head.TimeToLive = 64;
  head.Protocol = Protocol;
  head.SourceAddress = kPeer;
  head.DestinationAddress = kStation;
  Ip4WireEmit(bytes.data(), IP4_HEADER_MIN, head, nullptr, 0);
  std::memcpy(bytes.data() + IP4_HEADER_MIN, Payload, Length);
  return bytes;
}

std::vector<UINT8> Pattern(size_t size) {
  std::vector<UINT8> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = UINT8(i * 7 + 3);
  return b;
}

struct Counts {
  UINT64 allocations, frames, inPlace;
};
Counts Snapshot(World &w) { return {w.fw.Allocations().Attempts(), w.frames, w.inPlace}; }

void Report(benchmark::State &state, World &w, const Counts &before, UINT64 payload) {
  const double n = double(state.iterations());
  const Counts after = Snapshot(w);
  state.counters["allocs"] = double(after.allocations - before.allocations) / n;
  state.counters["frames"] = double(after.frames - before.frames) / n;
  state.counters["copied"] = payload == 0 ? 0 : double(payload) - double(after.inPlace - before.inPlace) / n;
}

// ---- Benchmarks

void BM_SendUdp1472(benchmark::State &state) {
  World &w = TheWorld();
  static const std::vector<UINT8> data = Pattern(1472);
  w.payloadLo = data.data();
  w.payloadHi = data.data() + data.size();
  const Counts before = Snapshot(w);
  for (auto _ : state) benchmark::DoNotOptimize(MeasuredSendUdp(w, data.data(), UINT32(data.size())));
  Report(state, w, before, data.size());
}
BENCHMARK(BM_SendUdp1472);

void BM_Send65000As44Fragments(benchmark::State &state) {
  World &w = TheWorld();
  static const std::vector<UINT8> data = Pattern(65000);
  w.payloadLo = data.data();
  w.payloadHi = data.data() + data.size();
  const Counts before = Snapshot(w);
  for (auto _ : state) benchmark::DoNotOptimize(MeasuredSendRaw(w, data.data(), UINT32(data.size())));
  Report(state, w, before, data.size());
}
BENCHMARK(BM_Send65000As44Fragments);

void BM_Receive1514FrameOfUdp(benchmark::State &state) {
  World &w = TheWorld();
  const std::vector<UINT8> udp = Pattern(1480);
  std::vector<UINT8> frame = Datagram(IP4_PROTOCOL_UDP, 1, 0, false, udp.data(), UINT32(udp.size()));
  const std::vector<UINT8> pristine = frame;
  const Counts before = Snapshot(w);
  for (auto _ : state) {
    // Input turns the header to host order where it lies: the next frame comes fresh.
    std::memcpy(frame.data(), pristine.data(), IP4_HEADER_MIN);
    MeasuredReceive(w, frame.data(), UINT32(frame.size()));
  }
  Report(state, w, before, 0);
}
BENCHMARK(BM_Receive1514FrameOfUdp);

// 65000 bytes in 44 fragments (1480 bytes each, the last 1360), handed to input in order,
// in reverse or shuffled; the completed datagram is dispatched and freed.
void BM_Reassemble65000(benchmark::State &state) {
  World &w = TheWorld();
  const std::vector<UINT8> payload = Pattern(65000);
  std::vector<std::vector<UINT8>> frames;
  for (UINT32 at = 0; at < payload.size(); at += 1480) {
    const UINT32 len = std::min<UINT32>(1480, UINT32(payload.size()) - at);
    frames.push_back(Datagram(253, 9, at, at + len < payload.size(), payload.data() + at, len));
  }
  if (state.range(0) == 1) std::reverse(frames.begin(), frames.end());
  if (state.range(0) == 2) std::shuffle(frames.begin(), frames.end(), std::mt19937(5));
  const std::vector<std::vector<UINT8>> pristine = frames;
  const Counts before = Snapshot(w);
  const UINT64 drops = w.service->Drops.Count[UINTN(NET_DROP_REASON::NoReceiver)];
  for (auto _ : state) {
    for (size_t i = 0; i < frames.size(); ++i) {
      std::memcpy(frames[i].data(), pristine[i].data(), IP4_HEADER_MIN);
      MeasuredReceive(w, frames[i].data(), UINT32(frames[i].size()));
    }
  }
  Report(state, w, before, 0);
  state.counters["datagrams"] =
      double(w.service->Drops.Count[UINTN(NET_DROP_REASON::NoReceiver)] - drops) / double(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "in order" : state.range(0) == 1 ? "reverse" : "shuffled");
}
BENCHMARK(BM_Reassemble65000)->Arg(0)->Arg(1)->Arg(2);

// A cached pair in a set of N routes: the same cost whatever N.
void BM_ResolveCachedRoute(benchmark::State &state) {
  TheWorld();
  IP4_ROUTE_SET *set = Ip4RouteSetCreate();
  for (INT64 i = 0; i < state.range(0); ++i) Ip4RouteInsert(set, 0x0A000000u + UINT32(i) * 256, 0xFFFFFF00, kPeer);
  Ip4RouteInsert(set, 0, 0, kPeer);
  const UINT32 dst = 0xC6336407;  // 198.51.100.7, by the default route
  MeasuredResolve(set, dst);
  for (auto _ : state) benchmark::DoNotOptimize(MeasuredResolve(set, dst));
  Ip4RouteSetRelease(set);
}
BENCHMARK(BM_ResolveCachedRoute)->Arg(10)->Arg(1000)->Arg(10000);

// What reassembly holds after a flood of 1480-byte first fragments that never complete:
// the table's own count and the pool bytes the firmware has out for it.
void BM_FloodMemory(benchmark::State &state) {
  World &w = TheWorld();
  const std::vector<UINT8> payload = Pattern(1480);
  auto poolBytes = [&w] {
    UINT64 total = 0;
    for (const host::Allocation &a : w.fw.OutstandingAllocations()) total += a.size;
    return total;
  };
  for (auto _ : state) {
    const UINT64 start = poolBytes();
    std::vector<UINT8> frame;
    for (INT64 n = 0; n < state.range(0); ++n) {
      frame = Datagram(253, UINT16(n), 0, true, payload.data(), UINT32(payload.size()));
      MeasuredReceive(w, frame.data(), UINT32(frame.size()));
    }
    state.counters["held"] = double(w.service->Reassembly.BytesHeld);
    state.counters["entries"] = double(w.service->Reassembly.EntryCount);
    state.counters["pool"] = double(poolBytes() - start);
    Ip4ReasmTableClean(&w.service->Reassembly);
  }
}
BENCHMARK(BM_FloodMemory)->Arg(1000)->Arg(100000)->Iterations(1);

// For scripts/ip4-callgrind.sh: runs one operation Count times after a warm-up, without the
// benchmark library, so that callgrind's count of the Measured* function divides evenly.
int RunFor(const std::string &Operation, int Count) {
  World &w = TheWorld();
  const std::vector<UINT8> small = Pattern(1472);
  const std::vector<UINT8> large = Pattern(65000);
  const std::vector<UINT8> udp = Pattern(1480);
  std::vector<UINT8> frame = Datagram(IP4_PROTOCOL_UDP, 1, 0, false, udp.data(), UINT32(udp.size()));
  const std::vector<UINT8> pristine = frame;
  IP4_ROUTE_SET *routes = Ip4RouteSetCreate();
  for (UINT32 i = 0; i < 10000; ++i) Ip4RouteInsert(routes, 0x0A000000u + i * 256, 0xFFFFFF00, kPeer);
  Ip4RouteInsert(routes, 0, 0, kPeer);
  for (int i = 0; i < Count + 1; ++i) {
    if (Operation == "send-udp-1472") {
      MeasuredSendUdp(w, small.data(), UINT32(small.size()));
    } else if (Operation == "send-65000") {
      MeasuredSendRaw(w, large.data(), UINT32(large.size()));
    } else if (Operation == "receive-1514") {
      std::memcpy(frame.data(), pristine.data(), IP4_HEADER_MIN);
      MeasuredReceive(w, frame.data(), UINT32(frame.size()));
    } else if (Operation == "resolve-cached") {
      MeasuredResolve(routes, 0xC6336407);
    } else {
      std::fprintf(stderr, "unknown operation %s\n", Operation.c_str());
      return 2;
    }
  }
  Ip4RouteSetRelease(routes);
  std::printf("%s: %d calls after one warm-up\n", Operation.c_str(), Count);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return RunFor(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
