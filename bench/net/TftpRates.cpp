// tftp_rates: how fast our MTFTP4 driver reads a file over our whole stack (UDP4, Tessaline,
// ARP, MNP) through the TAP port from Linux's TFTP servers, in a network namespace of its own
// on 192.0.2.0/24, beside the lockstep limit of the same link measured in the same run: one
// block per round trip, blksize / RTT, with the round trip from Linux's ping of our station
// while the driver's own poll runs (as it does during a synchronous read).
//
// For dnsmasq (blksize and tsize, no windows: every client is in lockstep) and Debian's
// atftpd (RFC 7440 windows) it reads a file several times with the driver's own proposal,
// then against atftpd with each window of a sweep, and prints MiB/s (the median of the runs,
// and the best) with its ratio to the limit. Needs root (namespaces, TAP); run it through
// scripts/tftp-rates.sh, which builds the bench preset first.
//
// usage: tftp_rates [--mib N] [--runs N] [--windows 1,4,8,...]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <uefi/protocol/Mtftp4.h>
#include <uefi/protocol/Udp4.h>

#include "lib/base/Globals.h"
#include "net/ip4/Ip4Driver.h"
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

struct Options {
  size_t mib = 64;
  int runs = 3;
  std::vector<unsigned> windows = {1, 4, 8, 16, 32, 64, 128};
};

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "tftp_rates: %s\n", why.c_str());
  std::exit(1);
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Fail("usage: tftp_rates [--mib N] [--runs N] [--windows 1,4,8,...]");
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

// The host firmware with our network drivers on one NIC whose segment reaches Linux.
class Stack {
 public:
  Stack() {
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
    std::string error;
    tap_ = segment_->AttachTap({}, &error);
    if (tap_ == nullptr) Fail("no TAP device: " + error);
    ns_ = std::make_unique<host::NetNamespace>();
    if (!ns_->Ok()) Fail(ns_->Error());
    if (!ns_->AdoptLink(tap_->Name(), "192.0.2.1/24")) Fail(ns_->Error());
    if (EFI_ERROR(gBS->ConnectController(nic_->Handle(), nullptr, nullptr, TRUE))) Fail("the drivers did not bind");
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(nic_->Handle(), &gEfiMtftp4ServiceBindingProtocolGuid,
                                      reinterpret_cast<VOID **>(&sb))) ||
        EFI_ERROR(sb->CreateChild(sb, &child_)) ||
        EFI_ERROR(gBS->HandleProtocol(child_, &gEfiMtftp4ProtocolGuid, reinterpret_cast<VOID **>(&mtftp_))))
      Fail("no MTFTP4 child");
    EFI_MTFTP4_CONFIG_DATA config{};
    std::memcpy(config.StationIp.Addr, kStation, 4);
    std::memcpy(config.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
    std::memcpy(config.ServerIp.Addr, kServer, 4);
    config.TryCount = 6;
    config.TimeoutValue = 4;
    if (EFI_ERROR(mtftp_->Configure(mtftp_, &config))) Fail("Configure failed");
    servers_ = std::make_unique<host::LinuxTftp>(*ns_, tap_->Name());
  }
  ~Stack() {
    servers_.reset();
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(nic_->Handle(), &gEfiMtftp4ServiceBindingProtocolGuid,
                                       reinterpret_cast<VOID **>(&sb))))
      sb->DestroyChild(sb, child_);
    segment_.reset();
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) fw_.Images().Unload(*it);
    ns_.reset();
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }

  host::LinuxTftp &Servers() { return *servers_; }

  // One synchronous read of name into buffer with the options given; its time in seconds,
  // or a negative number when it failed or the bytes differ.
  double Read(const std::string &name, std::vector<uint8_t> &buffer, const std::vector<uint8_t> &expected,
              const std::vector<std::pair<std::string, std::string>> &options) {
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

  // The round trip a lockstep transfer pays per block, in seconds: our UDP4 child sends a
  // 4-byte datagram (an acknowledgement's size) to udp_echo in the namespace, which answers
  // from user space with a block's datagram, as a TFTP server does; count round trips back to
  // back, their median and least. False when the echo never answers.
  bool RoundTrip(int count, double *median, double *least) {
    std::unique_ptr<host::ChildProcess> echo =
        ns_->Spawn({UDP_ECHO_PATH, host::LinuxTftp::kAddress, std::to_string(kEchoPort), std::to_string(4 + kBlock)});
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    EFI_HANDLE child = nullptr;
    EFI_UDP4_PROTOCOL *udp = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(nic_->Handle(), &gEfiUdp4ServiceBindingProtocolGuid,
                                      reinterpret_cast<VOID **>(&sb))) ||
        EFI_ERROR(sb->CreateChild(sb, &child)) ||
        EFI_ERROR(gBS->HandleProtocol(child, &gEfiUdp4ProtocolGuid, reinterpret_cast<VOID **>(&udp))))
      Fail("no UDP4 child");
    EFI_UDP4_CONFIG_DATA config{};
    config.TimeToLive = 64;
    std::memcpy(config.StationAddress.Addr, kStation, 4);
    std::memcpy(config.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
    std::memcpy(config.RemoteAddress.Addr, kServer, 4);
    config.RemotePort = kEchoPort;
    if (EFI_ERROR(udp->Configure(udp, &config))) Fail("UDP4 Configure failed");

    UINT8 ack[4] = {0, 4, 0, 1};
    EFI_UDP4_TRANSMIT_DATA tx{};
    tx.DataLength = sizeof(ack);
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {sizeof(ack), ack};
    EFI_UDP4_COMPLETION_TOKEN send{}, receive{};
    gBS->CreateEvent(0, 0, nullptr, nullptr, &send.Event);
    gBS->CreateEvent(0, 0, nullptr, nullptr, &receive.Event);
    send.Packet.TxData = &tx;
    // One round trip: true when the answer came within a millisecond.
    auto once = [&](double *seconds) {
      receive.Status = EFI_NOT_READY;
      receive.Packet.RxData = nullptr;
      send.Status = EFI_NOT_READY;
      if (EFI_ERROR(udp->Receive(udp, &receive))) return false;
      const auto start = std::chrono::steady_clock::now();
      bool answered = false;
      if (!EFI_ERROR(udp->Transmit(udp, &send))) {
        while (std::chrono::steady_clock::now() - start < 1ms && receive.Status == EFI_NOT_READY) udp->Poll(udp);
        answered = receive.Status == EFI_SUCCESS;
      }
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (receive.Status == EFI_NOT_READY) udp->Cancel(udp, &receive);
      if (receive.Status == EFI_SUCCESS && receive.Packet.RxData != nullptr)
        gBS->SignalEvent(receive.Packet.RxData->RecycleSignal);
      if (send.Status == EFI_NOT_READY) udp->Cancel(udp, &send);
      return answered && receive.Packet.RxData->DataLength == 4 + kBlock;
    };
    // The echo starts listening in its own time; then the round trips, bounded in time too.
    std::vector<double> trips;
    double seconds = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!once(&seconds) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    while (int(trips.size()) < count && std::chrono::steady_clock::now() < end)
      if (once(&seconds)) trips.push_back(seconds);
    gBS->CloseEvent(send.Event);
    gBS->CloseEvent(receive.Event);
    udp->Configure(udp, nullptr);
    sb->DestroyChild(sb, child);
    echo.reset();
    if (trips.size() < size_t(count) / 2) return false;
    std::sort(trips.begin(), trips.end());
    *median = trips[trips.size() / 2];
    *least = trips.front();
    return true;
  }

 private:
  host::Firmware fw_;
  std::vector<EFI_HANDLE> images_;
  std::unique_ptr<host::EthernetSegment> segment_;
  host::VirtualNic *nic_ = nullptr;
  host::TapPort *tap_ = nullptr;
  std::unique_ptr<host::NetNamespace> ns_;
  std::unique_ptr<host::LinuxTftp> servers_;
  EFI_HANDLE child_ = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp_ = nullptr;
};

struct Rate {
  double median = 0, best = 0;  // MiB/s
};

Rate Measure(Stack &stack, const Options &options, std::vector<uint8_t> &buffer, const std::vector<uint8_t> &file,
             const std::vector<std::pair<std::string, std::string>> &proposal) {
  std::vector<double> rates;
  for (int i = 0; i < options.runs; ++i) {
    const double seconds = stack.Read("Image", buffer, file, proposal);
    if (seconds <= 0) Fail("a read failed or its bytes differ");
    rates.push_back(file.size() / kMiB / seconds);
  }
  std::sort(rates.begin(), rates.end());
  return {rates[rates.size() / 2], rates.back()};
}

void Line(const char *server, const std::string &proposal, const Rate &rate, double limit) {
  std::printf("%-8s %-34s %8.1f %8.1f %7.2fx\n", server, proposal.c_str(), rate.median, rate.best,
              rate.median / limit);
}

// The lockstep limit of the link now: one block per round trip.
double Limit(Stack &stack) {
  double median = 0, least = 0;
  if (!stack.RoundTrip(2000, &median, &least)) Fail("udp_echo did not answer");
  const double limit = kBlock / median / kMiB;
  std::printf("round trip (4 bytes out, %zu back from user space): median %.1f us, least %.1f us; "
              "lockstep limit %zu bytes per round trip = %.1f MiB/s\n",
              4 + kBlock, median * 1e6, least * 1e6, kBlock, limit);
  return limit;
}

using Proposal = std::vector<std::pair<std::string, std::string>>;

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
  Stack stack;
  stack.Servers().Put("Image", file);
  std::string error;
  std::printf("file %zu MiB, %d runs each (MiB/s: median and best); our own proposal: blksize %zu, windowsize %u, "
              "tsize\n\n",
              options.mib, options.runs, kBlock, MTFTP4_DEFAULT_WINDOW_SIZE);

  // dnsmasq grants blksize and tsize and ignores windowsize: every client is in lockstep.
  if (!stack.Servers().StartDnsmasq(false, true, &error)) Fail(error);
  if (stack.Read("Image", buffer, file, {}) <= 0) Fail("the first read from dnsmasq failed");
  double limit = Limit(stack);
  std::printf("%-8s %-34s %8s %8s %8s\n", "server", "options", "MiB/s", "best", "x limit");
  Line("dnsmasq", "ours (granted: blksize, tsize)", Measure(stack, options, buffer, file, {}), limit);
  for (const auto &[name, proposal] : kComparisons)
    Line("dnsmasq", name, Measure(stack, options, buffer, file, proposal), limit);
  stack.Servers().Stop();

  std::printf("\n");
  if (!stack.Servers().StartAtftpd(&error)) Fail(error);
  limit = Limit(stack);
  std::printf("%-8s %-34s %8s %8s %8s\n", "server", "options", "MiB/s", "best", "x limit");
  Line("atftpd", "ours (granted: all three)", Measure(stack, options, buffer, file, {}), limit);
  for (const auto &[name, proposal] : kComparisons)
    Line("atftpd", name, Measure(stack, options, buffer, file, proposal), limit);
  for (unsigned window : options.windows) {
    const Proposal proposal = {{"blksize", "1468"}, {"windowsize", std::to_string(window)}, {"tsize", "0"}};
    Line("atftpd", "blksize 1468, windowsize " + std::to_string(window), Measure(stack, options, buffer, file, proposal),
         limit);
  }
  stack.Servers().Stop();
  return 0;
}
