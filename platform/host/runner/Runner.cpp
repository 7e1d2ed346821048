#include "platform/host/runner/Runner.h"

#include <cinttypes>
#include <cstdio>
#include <thread>

#include "lib/base/Globals.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Service.h"
#include "net/lib/NetAddress.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/drivers/mnp/MnpDriver.h"
#include "platform/host/runner/FrameLine.h"

namespace runner {

namespace {

constexpr uint64_t kStep = 100000;  // 10 ms of the virtual clock, in 100 ns units
constexpr std::chrono::milliseconds kStepTime{10};
// A locally administered MAC (02:...) that ends in the low three bytes of the address, so
// runners with different addresses on one bridge differ.
host::MacAddress MacFor(uint32_t address) {
  return {0x02, 0x74, 0x73, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
}
constexpr host::MacAddress kMonitorMac = {0x02, 0x74, 0x73, 0xff, 0xff, 0xfe};

std::string MacText(const host::MacAddress &mac) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string StatusText(const char *what, EFI_STATUS status) {
  char text[96];
  std::snprintf(text, sizeof(text), "%s: status 0x%" PRIx64, what, uint64_t(status));
  return text;
}

EFI_IPv4_ADDRESS Address(uint32_t address) {
  EFI_IPv4_ADDRESS out;
  WriteBigEndian32(out.Addr, address);
  return out;
}

void AppendDrops(std::string *line, const char *layer, const NET_DROP_COUNTERS *drops) {
  if (drops == nullptr) return;
  for (UINTN i = 1; i < NET_DROP_REASON_COUNT; ++i) {
    const UINT32 count = NetDropCount(drops, NET_DROP_REASON(i));
    if (count == 0) continue;
    *line += line->back() == ':' ? " " : ", ";
    *line += std::string(layer) + " " + NetDropReasonText(NET_DROP_REASON(i)) + " " + std::to_string(count);
  }
}

}  // namespace

Runner::Runner(RunnerOptions options) : options_(std::move(options)) {
  EFI_HANDLE self = fw_.CreateImageHandle();
  fw_.Images().MarkStarted(self);
  UefiGlobalsInit(self, fw_.SystemTable());
}

Runner::~Runner() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

bool Runner::Start(std::string *error) {
  const EFI_IMAGE_ENTRY_POINT entries[] = {DpcDriverEntry, MnpDriverEntry, ArpDriverEntry, Ip4ModuleEntry};
  for (size_t i = 0; i < std::size(entries); ++i) {
    images_[i] = fw_.CreateImageHandle();
    fw_.Images().MarkStarted(images_[i]);
    if (EFI_STATUS status = entries[i](images_[i], fw_.SystemTable()); EFI_ERROR(status)) {
      *error = StatusText("a driver did not load", status);
      return false;
    }
  }

  segment_ = std::make_unique<host::EthernetSegment>(fw_);
  const host::MacAddress mac = MacFor(options_.address);
  nic_ = &segment_->AddNic(mac);
  host::TapOptions tap;
  tap.name = options_.tap;
  tap_ = segment_->AttachTap(tap, error);
  if (tap_ == nullptr) return false;
  if (options_.verbose) {
    // A station that hears everything on the segment, and says nothing.
    host::ScriptedPeer &monitor = segment_->AddPeer(kMonitorMac, host::PeerOptions{true, 1});
    monitor.SetHandler([mac](host::ScriptedPeer &, const host::Frame &frame) {
      host::MacAddress source{};
      host::FrameSource(frame, &source);
      std::printf("%s\n", FrameLine(source == mac ? "out" : "in ", frame).c_str());
    });
  }

  if (EFI_STATUS status = gBS->ConnectController(nic_->Handle(), nullptr, nullptr, TRUE); EFI_ERROR(status)) {
    *error = StatusText("the drivers did not start on the NIC", status);
    return false;
  }
  EFI_STATUS status = gBS->HandleProtocol(nic_->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&binding_));
  if (!EFI_ERROR(status)) status = binding_->CreateChild(binding_, &child_);
  if (!EFI_ERROR(status))
    status = gBS->HandleProtocol(child_, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&ip4_));
  if (EFI_ERROR(status)) {
    *error = StatusText("no IPv4 child", status);
    return false;
  }

  EFI_IP4_CONFIG_DATA config = {};
  config.AcceptAnyProtocol = TRUE;
  config.AcceptIcmpErrors = TRUE;
  config.AcceptBroadcast = TRUE;
  config.StationAddress = Address(options_.address);
  config.SubnetMask = Address(gIp4MaskTable[options_.prefix]);
  config.TimeToLive = 64;
  if (status = ip4_->Configure(ip4_, &config); EFI_ERROR(status)) {
    *error = StatusText("the address was refused", status);
    return false;
  }
  if (options_.gateway) {
    EFI_IPv4_ADDRESS any = Address(0), gateway = Address(*options_.gateway);
    if (status = ip4_->Routes(ip4_, FALSE, &any, &any, &gateway); EFI_ERROR(status)) {
      *error = StatusText("the gateway was refused", status);
      return false;
    }
  }
  for (uint32_t group : options_.groups) {
    EFI_IPv4_ADDRESS address = Address(group);
    if (status = ip4_->Groups(ip4_, TRUE, &address); EFI_ERROR(status)) {
      *error = StatusText(("joining " + Ipv4Text(group) + " failed").c_str(), status);
      return false;
    }
  }
  status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, this, &received_);
  if (!EFI_ERROR(status)) status = PostReceive();
  if (EFI_ERROR(status)) {
    *error = StatusText("no receive token", status);
    return false;
  }

  std::string ready = "tessaline-run: ready on " + tap_->Name() + ", address " + Ipv4Text(options_.address) + "/" +
                      std::to_string(options_.prefix) + ", MAC " + MacText(mac);
  if (options_.gateway) ready += ", gateway " + Ipv4Text(*options_.gateway);
  for (uint32_t group : options_.groups) ready += ", group " + Ipv4Text(group);
  std::printf("%s\n", ready.c_str());
  return true;
}

EFI_STATUS Runner::PostReceive() {
  token_ = {};
  token_.Event = received_;
  token_.Status = EFI_NOT_READY;
  return ip4_->Receive(ip4_, &token_);
}

VOID EFIAPI Runner::Received(EFI_EVENT Event, VOID *Context) {
  auto *self = static_cast<Runner *>(Context);
  if (self->token_.Packet.RxData != nullptr) {
    ++self->datagrams_;
    gBS->SignalEvent(self->token_.Packet.RxData->RecycleSignal);
  }
  if (!self->stopping_) self->PostReceive();
}

void Runner::Step() {
  // The clock follows real time; a host that fell behind catches up in 10 ms steps.
  for (auto now = std::chrono::steady_clock::now(); now - clock_ >= kStepTime; clock_ += kStepTime)
    fw_.AdvanceTime(kStep);
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(clock_ + kStepTime -
                                                                          std::chrono::steady_clock::now());
  if (tap_->WaitReadable(wait)) segment_->Poll();
}

std::string Runner::Summary() const {
  const host::TapCounts &counts = tap_->Counts();
  std::string line = "tessaline-run: frames in " + std::to_string(counts.fromLinux) + ", out " +
                     std::to_string(counts.toLinux) + ", datagrams to the child " + std::to_string(datagrams_) +
                     "; drops:";
  AppendDrops(&line, "MNP", MnpServiceDrops(nic_->Handle()));
  AppendDrops(&line, "ARP", ArpServiceDrops(nic_->Handle()));
  AppendDrops(&line, "IPv4", Ip4ServiceDrops(nic_->Handle()));
  if (line.back() == ':') line += " none";
  return line;
}

int Runner::Serve(const volatile std::sig_atomic_t &Stop) {
  clock_ = std::chrono::steady_clock::now();
  auto summary = clock_ + kSummaryPeriod;
  while (Stop == 0) {
    Step();
    if (std::chrono::steady_clock::now() >= summary) {
      std::printf("%s\n", Summary().c_str());
      summary += kSummaryPeriod;
    }
  }
  std::printf("%s\n", Summary().c_str());
  const std::string left = TearDown();
  if (left.empty()) return 0;
  std::fprintf(stderr, "tessaline-run: the firmware was not left clean:\n%s", left.c_str());
  return 1;
}

std::string Runner::TearDown() {
  stopping_ = true;
  if (ip4_ != nullptr) {
    ip4_->Configure(ip4_, nullptr);  // aborts the receive token
    binding_->DestroyChild(binding_, child_);
  }
  if (received_ != nullptr) gBS->CloseEvent(received_);
  for (size_t i = std::size(images_); i-- > 0;)
    if (images_[i] != nullptr) fw_.Images().Unload(images_[i]);
  segment_.reset();  // the NIC and the TAP device go

  std::string left;
  for (const std::string &fault : fw_.Faults()) left += "  firmware fault: " + fault + "\n";
  for (const host::Allocation &allocation : fw_.OutstandingAllocations())
    left += "  leaked: " + host::Describe(allocation) + "\n";
  return left;
}

}  // namespace runner
