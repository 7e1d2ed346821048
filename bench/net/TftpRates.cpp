// tftp_rates: how fast our MTFTP4 driver reads a file over our whole stack (UDP4, Tessaline,
// ARP, MNP) through the TAP port from Linux's TFTP servers, in a network namespace of its own
// on 192.0.2.0/24, beside the lockstep limit of the same link: one block per round trip,
// blksize / RTT. The round trip is what a lockstep transfer pays per block: our UDP4 child
// sends an acknowledgement-sized datagram to udp_echo in the namespace, which answers from
// user space with a block-sized one, as a TFTP server does. The machine's load moves both, so
// each read is bracketed by round trips measured just before and after it, and its ratio to
// the limit is taken then.
//
// For dnsmasq (blksize and tsize, no windows: every client is in lockstep) and Debian's
// atftpd (RFC 7440 windows) it reads a file several times with the driver's own proposal
// and, for comparison, with RFC 1350's blocks and with the block size alone, then against
// atftpd with each window of a sweep; it prints MiB/s (the median of the runs, and the best),
// the median limit and the median ratio to it. Needs root (namespaces, TAP); run it through
// scripts/tftp-rates.sh, which builds the bench preset first.
//
// usage: tftp_rates [--mib N] [--runs N] [--windows 1,4,8,...] [--dnsmasq-only]
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <uefi/protocol/Mtftp4.h>
#include <uefi/protocol/Udp4.h>

#include "lib/base/Globals.h"
#include "net/lib/NetServiceChild.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Service.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/drivers/mnp/MnpDriver.h"
#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"
#include "platform/drivers/udp4/Udp4Driver.h"
#include "platform/host/Firmware.h"
#include "platform/host/net/EthernetSegment.h"
#include "platform/host/net/LinuxTftp.h"

namespace {

using namespace std::chrono_literals;

constexpr host::MacAddress kNicMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x4d};
constexpr UINT8 kStation[4] = {192, 0, 2, 77};
constexpr UINT8 kServer[4] = {192, 0, 2, 1};
constexpr UINT16 kEchoPort = 7007;
constexpr size_t kBlock = 1468;  // the largest block whose datagram fits a 1500-byte MTU
constexpr double kMiB = 1 << 20;

using Proposal = std::vector<std::pair<std::string, std::string>>;

struct Options {
  size_t mib = 64;
  int runs = 3;
  std::vector<unsigned> windows = {1, 4, 8, 16, 32, 64, 128};
  bool dnsmasqOnly = false;  // the driver's own reads from dnsmasq alone (for callgrind)
};

// Ends the run, leaving nothing behind: the namespace, the servers and the echo go with the
// stack (an exit skips the destructors of main's objects, so the stack lives outside main).
void CloseStack();
[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "tftp_rates: %s\n", why.c_str());
  CloseStack();
  std::exit(1);
}

// SIGINT or SIGTERM (the script's timeout): the run stops after the read under way.
volatile std::sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }
void StopIfAsked() {
  if (gStop) Fail("stopped by a signal");
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dnsmasq-only") {
      options.dnsmasqOnly = true;
      continue;
    }
    if (i + 1 >= argc) Fail("usage: tftp_rates [--mib N] [--runs N] [--windows 1,4,8,...] [--dnsmasq-only]");
    const std::string value = argv[++i];
    if (arg == "--mib") {
      options.mib = std::strtoul(value.c_str(), nullptr, 10);
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--windows") {
      options.windows.clear();
      std::stringstream list(value);
      for (std::string w; std::getline(list, w, ',');) options.windows.push_back(unsigned(std::stoul(w)));
    } else {
      Fail("unknown option " + arg);
    }
  }
  if (options.mib == 0) Fail("--mib must be at least 1");
  return options;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  return out;
}

// Where each round's time goes, from a promiscuous peer on the segment that timestamps the
// TFTP frames as they cross it in our process: ours is a block's arrival to our
// acknowledgement of it (the driver and the stack under it, and the host NIC); Linux's is our
// acknowledgement to the next block's arrival (the TAP device, Linux's stack and the server),
// beside the same for udp_echo (our datagram out to its answer in).
class RoundSplit {
 public:
  explicit RoundSplit(host::EthernetSegment &segment) : peer_(segment.AddPeer({0x02, 0, 0x5e, 0x10, 0, 0xfe})) {
    peer_.SetPromiscuous(true);
    peer_.SetHandler([this](host::ScriptedPeer &, const host::Frame &frame) { Seen(frame); });
  }
  ~RoundSplit() { peer_.SetHandler(nullptr); }
  void Reset() {
    ours_.clear();
    linux_.clear();
    acked_ = false;
  }
  void ResetEcho() { echoLinux_.clear(); }
  // The medians in microseconds; 0 when nothing was seen.
  double Ours() const { return MedianUs(ours_); }
  double Linux() const { return MedianUs(linux_); }
  double EchoLinux() const { return MedianUs(echoLinux_); }

 private:
  using Clock = std::chrono::steady_clock;

  static double MedianUs(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2] * 1e6;
  }

  void Seen(const host::Frame &frame) {
    auto at = [&](size_t offset) { return unsigned(frame[offset]) << 8 | frame[offset + 1]; };
    if (frame.size() < 14 + 20 + 8 + 4 || at(12) != 0x0800 || frame[14 + 9] != 17) return;
    const size_t udp = 14 + size_t(frame[14] & 0xF) * 4;
    if (frame.size() < udp + 8 + 4) return;
    const auto now = Clock::now();
    if (at(udp + 2) == kEchoPort) {
      echoSentAt_ = now;
      echoSent_ = true;
      return;
    }
    if (at(udp) == kEchoPort) {
      if (echoSent_) echoLinux_.push_back(std::chrono::duration<double>(now - echoSentAt_).count());
      echoSent_ = false;
      return;
    }
    const unsigned opcode = at(udp + 8), block = at(udp + 10);
    if (opcode == 3) {  // DATA, from Linux
      if (acked_) linux_.push_back(std::chrono::duration<double>(now - ackAt_).count());
      acked_ = false;
      dataAt_ = now;
      dataBlock_ = block;
      haveData_ = true;
    } else if (opcode == 4) {  // ACK, ours
      if (haveData_ && block == dataBlock_) ours_.push_back(std::chrono::duration<double>(now - dataAt_).count());
      haveData_ = false;
      acked_ = true;
      ackAt_ = now;
    }
  }

  host::ScriptedPeer &peer_;
  std::vector<double> ours_, linux_, echoLinux_;
  Clock::time_point dataAt_, ackAt_, echoSentAt_;
  unsigned dataBlock_ = 0;
  bool haveData_ = false, acked_ = false, echoSent_ = false;
};

// The host firmware with our network drivers on one NIC whose segment reaches Linux.
class Stack {
 public:
  // Stands the stack up on its NIC, the TAP port in a namespace of its own, the servers'
  // directory and the echo; a failure ends the run.
  void Open() {
    EFI_HANDLE self = fw_.CreateImageHandle();
    fw_.Images().MarkStarted(self);
    UefiGlobalsInit(self, fw_.SystemTable());
    const EFI_IMAGE_ENTRY_POINT entries[] = {DpcDriverEntry, MnpDriverEntry,  ArpDriverEntry,
                                             Ip4ModuleEntry, Udp4DriverEntry, Mtftp4DriverEntry};
    for (EFI_IMAGE_ENTRY_POINT entry : entries) {
      EFI_HANDLE image = fw_.CreateImageHandle();
      fw_.Images().MarkStarted(image);
      if (EFI_ERROR(entry(image, fw_.SystemTable()))) Fail("a driver did not load");
      images_.push_back(image);
    }
    segment_ = std::make_unique<host::EthernetSegment>(fw_);
    nic_ = &segment_->AddNic(kNicMac);
    split_ = std::make_unique<RoundSplit>(*segment_);
    std::string error;
    tap_ = segment_->AttachTap({}, &error);
    if (tap_ == nullptr) Fail("no TAP device: " + error);
    ns_ = std::make_unique<host::NetNamespace>();
    if (!ns_->Ok()) Fail(ns_->Error());
    if (!ns_->AdoptLink(tap_->Name(), "192.0.2.1/24")) Fail(ns_->Error());
    if (EFI_ERROR(gBS->ConnectController(nic_->Handle(), nullptr, nullptr, TRUE))) Fail("the drivers did not bind");
    mtftp_ = Child<EFI_MTFTP4_PROTOCOL>(gEfiMtftp4ServiceBindingProtocolGuid, gEfiMtftp4ProtocolGuid, &child_);
    EFI_MTFTP4_CONFIG_DATA config{};
    std::memcpy(config.StationIp.Addr, kStation, 4);
    std::memcpy(config.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
    std::memcpy(config.ServerIp.Addr, kServer, 4);
    config.TryCount = 6;
    config.TimeoutValue = 4;
    if (EFI_ERROR(mtftp_->Configure(mtftp_, &config))) Fail("Configure failed");
    servers_ = std::make_unique<host::LinuxTftp>(*ns_, tap_->Name());
    OpenEcho();
  }
  // Whatever Open got to.
  ~Stack() {
    CloseEcho();
    servers_.reset();
    if (child_ != nullptr)
      ServiceChildDestroy(nic_->Handle(), gImageHandle, &gEfiMtftp4ServiceBindingProtocolGuid, child_);
    split_.reset();
    segment_.reset();
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) fw_.Images().Unload(*it);
    ns_.reset();
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  host::LinuxTftp &Servers() { return *servers_; }
  RoundSplit &Split() { return *split_; }

  // One synchronous read of name into buffer with the options given; its time in seconds,
  // or a negative number when it failed or the bytes differ.
  double Read(const std::string &name, std::vector<uint8_t> &buffer, const std::vector<uint8_t> &expected,
              const Proposal &options) {
    std::vector<std::string> strings;
    std::vector<EFI_MTFTP4_OPTION> list;
    strings.reserve(options.size() * 2);
    for (const auto &[option, value] : options) {
      strings.push_back(option);
      auto *o = reinterpret_cast<UINT8 *>(strings.back().data());
      strings.push_back(value);
      list.push_back({o, reinterpret_cast<UINT8 *>(strings.back().data())});
    }
    std::string file = name;
    EFI_MTFTP4_TOKEN token{};
    token.Filename = reinterpret_cast<UINT8 *>(file.data());
    token.OptionCount = UINT32(list.size());
    token.OptionList = list.empty() ? nullptr : list.data();
    token.BufferSize = buffer.size();
    token.Buffer = buffer.data();
    const auto start = std::chrono::steady_clock::now();
    const EFI_STATUS status = mtftp_->ReadFile(mtftp_, &token);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (EFI_ERROR(status) || token.BufferSize != expected.size() ||
        std::memcmp(buffer.data(), expected.data(), expected.size()) != 0)
      return -1;
    return seconds;
  }

  // What was dropped since the last call, and where: the NIC's receive queue overflowing,
  // and each layer's reasons.
  std::map<std::string, uint64_t> Drops() {
    std::map<std::string, uint64_t> now;
    now["NIC receive queue full"] = nic_->Statistics().RxDroppedFrames;
    const std::pair<const char *, const NET_DROP_COUNTERS *> layers[] = {
        {"MNP", MnpServiceDrops(nic_->Handle())},
        {"IPv4", Ip4ServiceDrops(nic_->Handle())},
        {"UDP", Udp4ServiceDrops(nic_->Handle())},
        {"MTFTP4", Mtftp4ServiceDrops(nic_->Handle())}};
    for (const auto &[layer, drops] : layers)
      for (UINTN i = 1; drops != nullptr && i < NET_DROP_REASON_COUNT; ++i)
        if (UINT32 count = NetDropCount(drops, NET_DROP_REASON(i)); count != 0)
          now[std::string(layer) + " " + NetDropReasonText(NET_DROP_REASON(i))] = count;
    std::map<std::string, uint64_t> since;
    for (const auto &[what, count] : now)
      if (count > dropped_[what]) since[what] = count - dropped_[what];
    dropped_ = now;
    return since;
  }

  // The median of count round trips back to back, in seconds (udp_echo answering our UDP4
  // child); negative when fewer than half of them were answered.
  double RoundTrip(int count) {
    // Configured only meanwhile: each configured UDP4 child has an IPv4 child of its own, which
    // would take a copy of every block the driver reads.
    if (EFI_ERROR(udp_->Configure(udp_, &udpConfig_))) Fail("UDP4 Configure failed");
    split_->ResetEcho();
    std::vector<double> trips;
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (int i = 0; i < count * 2 && int(trips.size()) < count && std::chrono::steady_clock::now() < end; ++i)
      if (double seconds = EchoOnce(); seconds > 0) trips.push_back(seconds);
    udp_->Configure(udp_, nullptr);
    if (trips.size() < size_t(count) / 2) return -1;
    std::nth_element(trips.begin(), trips.begin() + trips.size() / 2, trips.end());
    return trips[trips.size() / 2];
  }

 private:
  // A child of the NIC's service binding and its protocol; the run ends when there is none.
  template <typename Protocol>
  Protocol *Child(const EFI_GUID &binding, const EFI_GUID &protocol, EFI_HANDLE *child) {
    VOID *interface = nullptr;
    if (EFI_ERROR(ServiceChildCreate(nic_->Handle(), gImageHandle, &binding, child)) ||
        EFI_ERROR(gBS->HandleProtocol(*child, &protocol, &interface)))
      Fail("no child of the NIC's service binding");
    return static_cast<Protocol *>(interface);
  }

  // udp_echo in the namespace and our UDP4 child connected to it, kept for the whole run.
  void OpenEcho() {
    echo_ = ns_->Spawn({UDP_ECHO_PATH, host::LinuxTftp::kAddress, std::to_string(kEchoPort), std::to_string(4 + kBlock)});
    udp_ = Child<EFI_UDP4_PROTOCOL>(gEfiUdp4ServiceBindingProtocolGuid, gEfiUdp4ProtocolGuid, &udpChild_);
    udpConfig_.TimeToLive = 64;
    std::memcpy(udpConfig_.StationAddress.Addr, kStation, 4);
    std::memcpy(udpConfig_.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
    std::memcpy(udpConfig_.RemoteAddress.Addr, kServer, 4);
    udpConfig_.RemotePort = kEchoPort;
    tx_.DataLength = sizeof(ack_);
    tx_.FragmentCount = 1;
    tx_.FragmentTable[0] = {sizeof(ack_), ack_};
    send_.Packet.TxData = &tx_;
    if (EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &send_.Event)) ||
        EFI_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &receive_.Event)))
      Fail("no events");
    // The echo starts listening in its own time (and the first send resolves its address).
    if (EFI_ERROR(udp_->Configure(udp_, &udpConfig_))) Fail("UDP4 Configure failed");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (EchoOnce() < 0)
      if (std::chrono::steady_clock::now() > end) Fail("udp_echo did not answer");
    udp_->Configure(udp_, nullptr);
  }

  void CloseEcho() {
    if (udpChild_ != nullptr) {
      if (udp_ != nullptr) udp_->Configure(udp_, nullptr);  // cancels what is still posted
      ServiceChildDestroy(nic_->Handle(), gImageHandle, &gEfiUdp4ServiceBindingProtocolGuid, udpChild_);
    }
    if (send_.Event != nullptr) gBS->CloseEvent(send_.Event);
    if (receive_.Event != nullptr) gBS->CloseEvent(receive_.Event);
    echo_.reset();
  }

  // One round trip in seconds; negative when no block-sized answer came within 20 ms (as
  // long, so that a run under valgrind gets its answers too).
  double EchoOnce() {
    receive_.Status = EFI_NOT_READY;
    receive_.Packet.RxData = nullptr;
    send_.Status = EFI_NOT_READY;
    if (EFI_ERROR(udp_->Receive(udp_, &receive_))) return -1;
    const auto start = std::chrono::steady_clock::now();
    if (!EFI_ERROR(udp_->Transmit(udp_, &send_)))
      while (receive_.Status == EFI_NOT_READY && std::chrono::steady_clock::now() - start < 20ms) udp_->Poll(udp_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (send_.Status == EFI_NOT_READY) udp_->Cancel(udp_, &send_);
    if (receive_.Status == EFI_NOT_READY) udp_->Cancel(udp_, &receive_);
    if (receive_.Status != EFI_SUCCESS || receive_.Packet.RxData == nullptr) return -1;
    const bool block = receive_.Packet.RxData->DataLength == 4 + kBlock;
    gBS->SignalEvent(receive_.Packet.RxData->RecycleSignal);
    return block ? seconds : -1;
  }

  host::Firmware fw_;
  std::vector<EFI_HANDLE> images_;
  std::unique_ptr<host::EthernetSegment> segment_;
  host::VirtualNic *nic_ = nullptr;
  std::unique_ptr<RoundSplit> split_;
  host::TapPort *tap_ = nullptr;
  std::unique_ptr<host::NetNamespace> ns_;
  std::unique_ptr<host::LinuxTftp> servers_;
  EFI_HANDLE child_ = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp_ = nullptr;
  std::unique_ptr<host::ChildProcess> echo_;
  EFI_HANDLE udpChild_ = nullptr;
  EFI_UDP4_PROTOCOL *udp_ = nullptr;
  EFI_UDP4_CONFIG_DATA udpConfig_{};
  UINT8 ack_[4] = {0, 4, 0, 1};
  EFI_UDP4_TRANSMIT_DATA tx_{};
  EFI_UDP4_COMPLETION_TOKEN send_{}, receive_{};
  std::map<std::string, uint64_t> dropped_;
};

std::unique_ptr<Stack> gStack;
void CloseStack() { gStack.reset(); }

struct Rate {
  double median = 0, best = 0;  // MiB/s
  double limit = 0;             // the median lockstep limit around the reads, MiB/s
  double ratio = 0;             // the median of each read's rate over the limit around it
  double ours = 0, linux = 0;   // median turnarounds, microseconds (RoundSplit)
  double echoLinux = 0;         // Linux's share of the echo's round trip, microseconds
  std::string drops;            // what the reads lost on the way, and where
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// options.runs reads of the file, each between two round-trip measurements.
Rate Measure(Stack &stack, const Options &options, std::vector<uint8_t> &buffer, const std::vector<uint8_t> &file,
             const Proposal &proposal) {
  constexpr int kTrips = 400;
  std::vector<double> rates, limits, ratios, ours, linux, echoLinux;
  std::map<std::string, uint64_t> drops;
  double before = stack.RoundTrip(kTrips);
  for (int i = 0; i < options.runs; ++i) {
    StopIfAsked();
    stack.Split().Reset();
    stack.Drops();  // not the round trips' (the driver's idle child sees the echo's answers)
    const double seconds = stack.Read("Image", buffer, file, proposal);
    for (const auto &[what, count] : stack.Drops()) drops[what] += count;
    if (seconds <= 0) Fail("a read failed or its bytes differ");
    ours.push_back(stack.Split().Ours());
    linux.push_back(stack.Split().Linux());
    const double after = stack.RoundTrip(kTrips);
    echoLinux.push_back(stack.Split().EchoLinux());
    if (before <= 0 || after <= 0) Fail("udp_echo stopped answering");
    const double limit = kBlock / ((before + after) / 2) / kMiB;
    rates.push_back(file.size() / kMiB / seconds);
    limits.push_back(limit);
    ratios.push_back(rates.back() / limit);
    before = after;
  }
  std::string lost;
  for (const auto &[what, count] : drops) lost += (lost.empty() ? "" : ", ") + what + " " + std::to_string(count);
  return {Median(rates), *std::max_element(rates.begin(), rates.end()), Median(limits), Median(ratios),
          Median(ours), Median(linux), Median(echoLinux), lost};
}

void Header() {
  std::printf("%-8s %-34s %7s %7s %7s %7s %7s %7s %7s\n", "server", "options", "MiB/s", "best", "limit", "x limit",
              "ours", "Linux", "echo");
}

void Line(const char *server, const std::string &proposal, const Rate &rate) {
  std::printf("%-8s %-34s %7.1f %7.1f %7.1f %6.2fx %7.1f %7.1f %7.1f%s%s\n", server, proposal.c_str(), rate.median,
              rate.best, rate.limit, rate.ratio, rate.ours, rate.linux, rate.echoLinux,
              rate.drops.empty() ? "" : "  dropped: ", rate.drops.c_str());
}

// What each server is asked besides the driver's own proposal, for comparison: RFC 1350's
// 512-byte blocks (tsize alone, so the request carries no option that changes the transfer)
// and the block size alone, the two ways firmware clients usually ask.
const std::pair<const char *, Proposal> kComparisons[] = {
    {"tsize only (512-byte blocks)", {{"tsize", "0"}}},
    {"blksize 1468 only", {{"blksize", "1468"}}},
};

}  // namespace

int main(int argc, char **argv) {
  const Options options = ParseOptions(argc, argv);
  if (std::string why = host::LinuxTftp::Unavailable(true); !why.empty()) Fail(why);
  const std::vector<uint8_t> file = Pattern(options.mib << 20);
  std::vector<uint8_t> buffer(file.size());
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  gStack = std::make_unique<Stack>();
  gStack->Open();
  Stack &stack = *gStack;
  stack.Servers().Put("Image", file);
  std::string error;
  const double trip = stack.RoundTrip(2000);
  std::printf("file %zu MiB, %d runs each; our own proposal: blksize %zu, windowsize %u, tsize\n"
              "round trip (4 bytes out, %zu back from user space): median %.1f us at the start; limit = %zu bytes "
              "per round trip, measured around each read\n"
              "ours, Linux: median microseconds from a block to our acknowledgement, and from it to the next block; "
              "echo: Linux's share of the round trip (our datagram to its answer)\n\n",
              options.mib, options.runs, kBlock, MTFTP4_DEFAULT_WINDOW_SIZE, 4 + kBlock, trip * 1e6, kBlock);
  Header();

  // dnsmasq grants blksize and tsize and ignores windowsize: every client is in lockstep.
  if (!stack.Servers().StartDnsmasq(false, true, &error)) Fail(error);
  Line("dnsmasq", "ours (granted: blksize, tsize)", Measure(stack, options, buffer, file, {}));
  if (options.dnsmasqOnly) {
    CloseStack();
    return 0;
  }
  for (const auto &[name, proposal] : kComparisons) Line("dnsmasq", name, Measure(stack, options, buffer, file, proposal));
  stack.Servers().Stop();

  if (!stack.Servers().StartAtftpd(&error)) Fail(error);
  Line("atftpd", "ours (granted: all three)", Measure(stack, options, buffer, file, {}));
  for (const auto &[name, proposal] : kComparisons) Line("atftpd", name, Measure(stack, options, buffer, file, proposal));
  for (unsigned window : options.windows) {
    const Proposal proposal = {{"blksize", std::to_string(kBlock)}, {"windowsize", std::to_string(window)}, {"tsize", "0"}};
    Line("atftpd", "blksize 1468, windowsize " + std::to_string(window), Measure(stack, options, buffer, file, proposal));
  }
  CloseStack();
  return 0;
}
