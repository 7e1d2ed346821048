// The IPv4 layer at its own boundary (Ip4BenchWorld.h: stand-ins for the managed network and
// ARP, frames handed straight to Ip4OnFrameReceived). Each benchmark reports per datagram:
// the time, the pool allocations (the host firmware's ledger) and the payload bytes that did
// not leave in place (Transmit's fragments that lie outside the caller's storage). scripts/ip4-callgrind.sh runs the same operations under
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

#include "bench/net/Ip4BenchWorld.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Output.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/UdpWire.h"

namespace {

using namespace ip4bench;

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
