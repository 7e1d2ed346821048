// Speed of the Internet checksum against two references measured in the same run: the plain
// RFC 1071 loop (16-bit words into a 32-bit sum) and memcpy of the same bytes. After the
// runs the ratios are printed, so figures from one run can be compared directly. On a shared
// machine, run with --benchmark_repetitions=25 --benchmark_enable_random_interleaving=true:
// the ratios then use each benchmark's fastest repetition, the one least disturbed by the
// neighbours.
//
// The plain loop is measured twice: kept scalar, as the firmware build compiles it (the
// target forbids vector registers), and as the host compiler vectorizes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "net/lib/NetBuffer.h"
#include "net/lib/NetChecksum.h"

namespace {

constexpr size_t kLargest = 65536;

struct Bytes {
  Bytes() : storage(kLargest + 64), copy(kLargest + 64) {
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = UINT8(i * 131 + 7);
  }
  // 64-byte aligned starts, so every benchmark sees the same cache-line layout.
  UINT8 *Data() { return Align(storage.data()); }
  UINT8 *Copy() { return Align(copy.data()); }
  static UINT8 *Align(UINT8 *p) { return p + ((64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63); }
  std::vector<UINT8> storage, copy;
};

Bytes &Data() {
  static Bytes bytes;
  return bytes;
}

#if defined(__clang__)
#define SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#define SCALAR_FUNCTION
#else
#define SCALAR_LOOP
#define SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#endif

// RFC 1071, section 4.1, over 16-bit words read in host order.
SCALAR_FUNCTION UINT16 Rfc1071Scalar(const UINT8 *p, size_t n) {
  UINT32 sum = 0;
  SCALAR_LOOP
  for (; n > 1; n -= 2, p += 2) {
    UINT16 word;
    std::memcpy(&word, p, 2);
    sum += word;
  }
  if (n > 0) sum += *p;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return UINT16(sum);
}

UINT16 Rfc1071Vectorized(const UINT8 *p, size_t n) {
  UINT32 sum = 0;
  for (; n > 1; n -= 2, p += 2) {
    UINT16 word;
    std::memcpy(&word, p, 2);
    sum += word;
  }
  if (n > 0) sum += *p;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return UINT16(sum);
}

void SetRate(benchmark::State &state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_InetSumBlock(benchmark::State &state) {
  const UINT8 *p = Data().Data();
  for (auto _ : state) benchmark::DoNotOptimize(InetSumBlock(p, UINT32(state.range(0))));
  SetRate(state);
}

// The same bytes starting one past an 8-byte boundary: the swapped path.
void BM_InetSumBlockOddStart(benchmark::State &state) {
  const UINT8 *p = Data().Data() + 1;
  for (auto _ : state) benchmark::DoNotOptimize(InetSumBlock(p, UINT32(state.range(0))));
  SetRate(state);
}

// A buffer whose data sits in three views, the middle one at an odd packet offset and an
// odd address.
void BM_PktBufInetSum(benchmark::State &state) {
  const UINT32 len = UINT32(state.range(0));
  alignas(NET_BUFFER) UINT8 record[sizeof(NET_BUFFER) + 3 * sizeof(NET_BUFFER_BLOCK_OP)] = {};
  auto *nbuf = reinterpret_cast<NET_BUFFER *>(record);
  nbuf->Signature = NET_BUF_SIGNATURE;
  nbuf->RefCnt = 1;
  nbuf->BlockOpNum = 3;
  nbuf->TotalSize = len;
  UINT8 *p = Data().Data();
  const UINT32 cut1 = 13 < len ? 13 : len;
  const UINT32 cut2 = cut1 + (len - cut1) / 2;
  const UINT32 ends[] = {0, cut1, cut2, len};
  for (int i = 0; i < 3; ++i) {
    UINT8 *head = p + ends[i];
    nbuf->BlockOp[i] = {head, p + ends[i + 1], head, p + ends[i + 1], ends[i + 1] - ends[i]};
  }
  for (auto _ : state) benchmark::DoNotOptimize(PktBufInetSum(nbuf));
  SetRate(state);
}

void BM_Rfc1071Scalar(benchmark::State &state) {
  const UINT8 *p = Data().Data();
  for (auto _ : state) benchmark::DoNotOptimize(Rfc1071Scalar(p, size_t(state.range(0))));
  SetRate(state);
}

void BM_Rfc1071Vectorized(benchmark::State &state) {
  const UINT8 *p = Data().Data();
  for (auto _ : state) benchmark::DoNotOptimize(Rfc1071Vectorized(p, size_t(state.range(0))));
  SetRate(state);
}

void BM_Memcpy(benchmark::State &state) {
  const UINT8 *p = Data().Data();
  UINT8 *q = Data().Copy();
  for (auto _ : state) {
    std::memcpy(q, p, size_t(state.range(0)));
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

double Fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

#define SIZES Arg(20)->Arg(64)->Arg(1500)->Arg(65536)->ComputeStatistics("min", Fastest)
BENCHMARK(BM_InetSumBlock)->SIZES;
BENCHMARK(BM_InetSumBlockOddStart)->SIZES;
BENCHMARK(BM_PktBufInetSum)->SIZES;
BENCHMARK(BM_Rfc1071Scalar)->SIZES;
BENCHMARK(BM_Rfc1071Vectorized)->SIZES;
BENCHMARK(BM_Memcpy)->SIZES;

// Console output as usual, plus the time per iteration of every benchmark for the ratio
// table: the fastest repetition when the run has repetitions, else the single measurement.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        times_[name] = run.GetAdjustedRealTime();
        medians_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nRatios from this run (higher is better for InetSumBlock):\n");
    std::printf("%8s %14s %18s %14s %16s %16s\n", "bytes", "vs scalar 1071", "vs vectorized 1071", "vs memcpy",
                "odd start/even", "PktBuf/Block");
    for (int size : {20, 64, 1500, 65536}) {
      char n[16];
      std::snprintf(n, sizeof(n), "/%d", size);
      const double ours = Time(std::string("BM_InetSumBlock") + n);
      if (ours <= 0) continue;
      std::printf("%8d %13.2fx %17.2fx %13.2fx %15.2fx %15.2fx\n", size, Time(std::string("BM_Rfc1071Scalar") + n) / ours,
                  Time(std::string("BM_Rfc1071Vectorized") + n) / ours, Time(std::string("BM_Memcpy") + n) / ours,
                  ours / Time(std::string("BM_InetSumBlockOddStart") + n), ours / Time(std::string("BM_PktBufInetSum") + n));
    }
  }

 private:
  double Time(const std::string &name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
