// Datagrams through a child's EFI_IP4_PROTOCOL, at the IPv4 benchmarks' boundary
// (Ip4BenchWorld.h: stand-ins for the managed network and ARP). The child is on the default
// address with UDP as its protocol; the benchmark plays the UDP driver above it.
//
// - Transmit: the UDP header and checksum over the pseudo-header and a 1472-byte payload, in
//   a fragment of their own before the payload's, then Transmit, until the frame is with the
//   managed network and the token signalled (the stand-in completes frames at once).
// - Receive: a 1514-byte frame (1480 bytes of UDP) from Ip4OnFrameReceived until the posted
//   Receive token is signalled; the consumer's notification checks the UDP checksum, gives
//   the datagram back through its RecycleSignal and posts the token again.
//
// Each reports per datagram: the time (also as multiples of a copy and of a checksum of the
// payload, measured in the same run), the pool allocations (the host firmware's ledger), the
// events created and closed, and the payload bytes copied (Transmit: payload that did not
// reach the managed network where the caller had it; Receive: data not handed over where the
// frame lay). scripts/ip4-callgrind.sh counts the instructions of the Measured* functions
// (ip4_child_bench --run OPERATION COUNT).
//
//   build/bench/bench/net/ip4_child_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/net/Ip4BenchWorld.h"
#include "lib/base/Base.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/UdpWire.h"

namespace {

using namespace ip4bench;

constexpr UINT16 kLocalPort = 4000;
constexpr UINT16 kRemotePort = 53;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "ip4_child_bench: %s\n", what);
  std::exit(1);
}

// The UDP driver's side of one child: a transmit token over two fragments and a receive
// token it keeps posted.
struct Consumer {
  EFI_IP4_PROTOCOL *ip4 = nullptr;
  UINT8 udpHeader[UDP_HEADER_SIZE] = {};
  EFI_IP4_COMPLETION_TOKEN txToken{};
  UINT64 txStorage[(sizeof(EFI_IP4_TRANSMIT_DATA) + sizeof(EFI_IP4_FRAGMENT_DATA) + 7) / 8] = {};
  EFI_IP4_COMPLETION_TOKEN rxToken{};
  UINT64 sent = 0;
  UINT64 received = 0;
  UINT64 badChecksums = 0;
  UINT64 copied = 0;  // received data not where the frame lay
  const UINT8 *frameLo = nullptr;
  const UINT8 *frameHi = nullptr;

  EFI_IP4_TRANSMIT_DATA &Tx() { return *reinterpret_cast<EFI_IP4_TRANSMIT_DATA *>(txStorage); }
};

VOID EFIAPI Sent(EFI_EVENT, VOID *Context) { static_cast<Consumer *>(Context)->sent++; }

// What a UDP driver does with a datagram: checks it, hands it on (here: nowhere), gives it
// back and asks for the next.
VOID EFIAPI Received(EFI_EVENT, VOID *Context) {
  auto *consumer = static_cast<Consumer *>(Context);
  EFI_IP4_RECEIVE_DATA *rx = consumer->rxToken.Packet.RxData;
  if (rx == nullptr) return;
  UINT16 sum = Ip4PseudoHeaderSum(kPeer, kStation, IP4_PROTOCOL_UDP, UINT16(rx->DataLength));
  for (UINT32 i = 0; i < rx->FragmentCount; ++i) {
    const auto *bytes = static_cast<const UINT8 *>(rx->FragmentTable[i].FragmentBuffer);
    sum = InetSumAdd(sum, InetSumBlock(bytes, rx->FragmentTable[i].FragmentLength));
    if (bytes < consumer->frameLo || bytes >= consumer->frameHi) consumer->copied += rx->FragmentTable[i].FragmentLength;
  }
  if (sum != 0xFFFF) consumer->badChecksums++;
  consumer->received++;
  gBS->SignalEvent(rx->RecycleSignal);
  consumer->rxToken.Status = EFI_NOT_READY;
  consumer->rxToken.Packet.RxData = nullptr;
  consumer->ip4->Receive(consumer->ip4, &consumer->rxToken);
}

// A child as the service binding makes one, configured for UDP on the default address.
Consumer &TheConsumer() {
  static Consumer *consumer = [] {
    World &w = TheWorld();
    IP4_SERVICE_DATA *service = w.service;
    // The address is there already: the service looks for none.
    service->ServiceState = ServiceReady;
    // The instance holds its interface's ARP child BY_CHILD_CONTROLLER, as on a platform.
    EFI_HANDLE arpChild = nullptr;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&arpChild, &gEfiArpProtocolGuid, EFI_NATIVE_INTERFACE, &w.arp)))
      Fail("no ARP child handle");
    service->PrimaryInterface->ArpChild = arpChild;
    auto *instance = PoolNewZero<IP4_INSTANCE_DATA>();
    Ip4InstanceInit(service, instance);
    instance->ChildHandle = w.fw.CreateImageHandle();
    ListInsertTail(&service->ChildList, &instance->ChildLink);

    auto *c = new Consumer;
    c->ip4 = &instance->ProtocolTable;
    EFI_IP4_CONFIG_DATA config = {};
    config.DefaultProtocol = IP4_PROTOCOL_UDP;
    config.UseDefaultAddress = TRUE;
    config.TimeToLive = 64;
    if (EFI_ERROR(c->ip4->Configure(c->ip4, &config))) Fail("child not configured");
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Sent, c, &c->txToken.Event)) ||
        EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, c, &c->rxToken.Event)))
      Fail("no events");
    c->txToken.Packet.TxData = &c->Tx();
    WriteBigEndian32(c->Tx().DestinationAddress.Addr, kPeer);
    c->Tx().FragmentCount = 2;
    c->rxToken.Status = EFI_NOT_READY;
    if (EFI_ERROR(c->ip4->Receive(c->ip4, &c->rxToken))) Fail("no receive token");
    return c;
  }();
  return *consumer;
}

// ---- The measured operations (callgrind counts these functions by name)

__attribute__((noinline)) EFI_STATUS MeasuredChildTransmit(Consumer &C, const UINT8 *Data, UINT32 Length) {
  auto *udp = WireHeaderAt<UDP_HEADER>(C.udpHeader);
  const UINT16 length = UINT16(Length + UDP_HEADER_SIZE);
  udp->SourcePort.Set(kLocalPort);
  udp->DestinationPort.Set(kRemotePort);
  udp->Length.Set(length);
  udp->Checksum.Set(0);
  UINT16 sum = Ip4PseudoHeaderSum(kStation, kPeer, IP4_PROTOCOL_UDP, length);
  sum = InetSumAdd(InetSumAdd(sum, InetSumBlock(C.udpHeader, UDP_HEADER_SIZE)), InetSumBlock(Data, Length));
  udp->Checksum.SetChecksum(sum == 0xFFFF ? 0 : sum);  // a complement of 0 goes out as 0xFFFF
  EFI_IP4_TRANSMIT_DATA &tx = C.Tx();
  tx.TotalDataLength = length;
  tx.FragmentTable[0] = {UDP_HEADER_SIZE, C.udpHeader};
  tx.FragmentTable[1] = {Length, const_cast<UINT8 *>(Data)};
  C.txToken.Status = EFI_NOT_READY;
  return C.ip4->Transmit(C.ip4, &C.txToken);
}

__attribute__((noinline)) VOID MeasuredChildReceive(World &w, UINT8 *Datagram, UINT32 Length) {
  const NET_FRAG_DESC fragment = {Length, Datagram};
  NET_BUFFER *packet = PktBufWrapFragments(&fragment, 1, 0, IP4_HEADER_MAX, NoRelease, nullptr);
  TplScope level(TPL_CALLBACK);
  Ip4OnFrameReceived(nullptr, packet, EFI_SUCCESS, 0, w.service);
}

// ---- Benchmarks

struct ChildCounts {
  Counts base;
  UINT64 events;  // open now: creations less closes
  UINT64 sent, received, copied;
};

ChildCounts Take(World &w, const Consumer &c) {
  return {Snapshot(w), w.fw.Events().Count(), c.sent, c.received, c.copied};
}

void BM_ChildTransmitUdp1472(benchmark::State &state) {
  World &w = TheWorld();
  Consumer &c = TheConsumer();
  static const std::vector<UINT8> data = Pattern(1472);
  w.payloadLo = data.data();
  w.payloadHi = data.data() + data.size();
  const ChildCounts before = Take(w, c);
  for (auto _ : state) benchmark::DoNotOptimize(MeasuredChildTransmit(c, data.data(), UINT32(data.size())));
  const ChildCounts after = Take(w, c);
  Report(state, w, before.base, data.size());
  const double n = double(state.iterations());
  state.counters["signalled"] = double(after.sent - before.sent) / n;
  state.counters["events left"] = double(after.events - before.events);
}
BENCHMARK(BM_ChildTransmitUdp1472);

// The frame: 1480 bytes of UDP from the peer's port 53 to the child's.
std::vector<UINT8> UdpFrame() {
  std::vector<UINT8> udp = Pattern(1480);
  UdpWireEmit(udp.data(), UINT32(udp.size()), kRemotePort, kLocalPort, UINT32(udp.size() - UDP_HEADER_SIZE), kPeer,
              kStation);
  return Datagram(IP4_PROTOCOL_UDP, 1, 0, false, udp.data(), UINT32(udp.size()));
}

void BM_ChildReceive1514Frame(benchmark::State &state) {
  World &w = TheWorld();
  Consumer &c = TheConsumer();
  std::vector<UINT8> frame = UdpFrame();
  const std::vector<UINT8> pristine = frame;
  c.frameLo = frame.data();
  c.frameHi = frame.data() + frame.size();
  const ChildCounts before = Take(w, c);
  const UINT64 bad = c.badChecksums;
  for (auto _ : state) {
    // Input turns the header to host order where it lies: the next frame comes fresh.
    std::memcpy(frame.data(), pristine.data(), IP4_HEADER_MIN);
    MeasuredChildReceive(w, frame.data(), UINT32(frame.size()));
  }
  const ChildCounts after = Take(w, c);
  Report(state, w, before.base, 0);
  const double n = double(state.iterations());
  state.counters["signalled"] = double(after.received - before.received) / n;
  state.counters["copied"] = double(after.copied - before.copied) / n;
  state.counters["events left"] = double(after.events - before.events);
  if (c.badChecksums != bad) state.SkipWithError("the UDP checksum did not verify");
}
BENCHMARK(BM_ChildReceive1514Frame);

// References measured in the same run: a copy of the payload and its Internet checksum, the
// least any stack does with a datagram.
void BM_ReferenceCopy1472(benchmark::State &state) {
  static const std::vector<UINT8> data = Pattern(1472);
  static std::vector<UINT8> copy(1472);
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferenceCopy1472);

void BM_ReferenceChecksum1472(benchmark::State &state) {
  static const std::vector<UINT8> data = Pattern(1472);
  for (auto _ : state) benchmark::DoNotOptimize(InetSumBlock(data.data(), UINT32(data.size())));
}
BENCHMARK(BM_ReferenceChecksum1472);

// Console output as usual, then each datagram's time as multiples of the references.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // The fastest repetition: the one least disturbed by the neighbours.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        double &best = times_[run.run_name.str()];
        best = best == 0 ? run.GetAdjustedRealTime() : std::min(best, run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    const double copy = times_["BM_ReferenceCopy1472"], sum = times_["BM_ReferenceChecksum1472"];
    if (copy <= 0 || sum <= 0) return;
    std::printf("\nPer datagram, as multiples of this run's references:\n%-28s %14s %18s\n", "", "payload copies",
                "payload checksums");
    for (const char *name : {"BM_ChildTransmitUdp1472", "BM_ChildReceive1514Frame"}) {
      if (times_[name] > 0) std::printf("%-28s %13.1fx %17.1fx\n", name, times_[name] / copy, times_[name] / sum);
    }
  }

 private:
  std::map<std::string, double> times_;
};

// For scripts/ip4-callgrind.sh: one operation Count times after a warm-up, without the
// benchmark library, so that callgrind's count of the Measured* function divides evenly.
int RunFor(const std::string &Operation, int Count) {
  World &w = TheWorld();
  Consumer &c = TheConsumer();
  const std::vector<UINT8> data = Pattern(1472);
  std::vector<UINT8> frame = UdpFrame();
  const std::vector<UINT8> pristine = frame;
  for (int i = 0; i < Count + 1; ++i) {
    if (Operation == "child-transmit-1472") {
      MeasuredChildTransmit(c, data.data(), UINT32(data.size()));
    } else if (Operation == "child-receive-1514") {
      std::memcpy(frame.data(), pristine.data(), IP4_HEADER_MIN);
      MeasuredChildReceive(w, frame.data(), UINT32(frame.size()));
    } else {
      std::fprintf(stderr, "unknown operation %s\n", Operation.c_str());
      return 2;
    }
  }
  if (c.sent + c.received != UINT64(Count) + 1) Fail("a token was not signalled on every call");
  std::printf("%s: %d calls after one warm-up\n", Operation.c_str(), Count);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return RunFor(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
