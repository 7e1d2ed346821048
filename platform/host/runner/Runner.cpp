/*
 * Runs the network drivers inside a host firmware and joins them to a Linux TAP device through a
 * virtual segment with one NIC. The constructor prepares the firmware and the UEFI globals, Start
 * loads the drivers and configures an IPv4 child, and Serve then loops until told to stop and
 * tears everything down. The loop keeps the virtual clock in pace with real time, moves frames in
 * from the TAP device and announces the address once there is one. Two callbacks feed it: the
 * segment monitor records the DHCP lease, and the receive event counts datagrams and posts the
 * token again.
 */
#include "platform/host/runner/Runner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/base/Globals.h"
#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Service.h"
#include "net/lib/NetAddress.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/drivers/mnp/MnpDriver.h"
#include "platform/drivers/udp4/Udp4Driver.h"
#include "platform/host/runner/FrameLine.h"
#include "platform/host/runner/TerminalForm.h"

namespace runner {

namespace {

constexpr uint64_t kStep = 100000;  // 10 ms of the virtual clock, in 100 ns units
// Has to stay equal to kStep, 100000 units of 100 ns: Step pairs one with the other, and changing
// only one would let the virtual clock run fast or slow.
constexpr std::chrono::milliseconds kStepTime{10};
// A locally administered MAC (02:...) that ends in the low three bytes of the address, so
// runners with different addresses on one bridge differ.
host::MacAddress MacFor(uint32_t address) {
  return {0x02, 0x74, 0x73, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
}
// A runner without an address takes one made from the TAP device's name.
host::MacAddress MacFor(const std::string &tap) {
  const size_t hash = std::hash<std::string>{}(tap);
  // The third byte, 0x74 where the address form has 0x73, keeps the two kinds of MAC apart. The
  // standard promises equal hashes only within one run of a program, so it is the stored variable
  // that keeps this MAC the same from run to run.
  return {0x02, 0x74, 0x74, uint8_t(hash >> 16), uint8_t(hash >> 8), uint8_t(hash)};
}
constexpr host::MacAddress kMonitorMac = {0x02, 0x74, 0x73, 0xff, 0xff, 0xfe};
// Where the store keeps the runner's own variable: the NIC's MAC.
constexpr EFI_GUID kRunnerGuid = {0x8f7a5139, 0xbac2, 0x4209, {0xb3, 0xe7, 0x20, 0x76, 0x48, 0x00, 0xc3, 0x28}};
CHAR16 kMacVariable[] = u"TessalineRunMac";

// The store of the file, or a fresh one when there is no file (or no path); null with *error
// when the file is not a store.
std::shared_ptr<host::VariableStore> OpenStore(const std::string &path, std::string *error) {
  auto store = std::make_shared<host::VariableStore>();
  // A path that names no file yet is not an error: Start saves the store there before it succeeds.
  if (path.empty() || !std::filesystem::exists(path)) return store;
  if (!store->Load(path)) {
    *error = "'" + path + "' is not a variable store";
    return nullptr;
  }
  return store;
}

host::FirmwareConfig ConfigWith(std::shared_ptr<host::VariableStore> store) {
  host::FirmwareConfig config;
  // After a failed load the store is null. The firmware still gets an empty one so that the
  // constructor can finish, and Start then reports storeError_.
  config.variables = store != nullptr ? std::move(store) : std::make_shared<host::VariableStore>();
  return config;
}

std::string MacText(const host::MacAddress &mac) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string StatusText(const char *what, EFI_STATUS status) {
  char text[96];
  // UEFI error codes have the top bit set, so on a 64-bit host EFI_NOT_FOUND reads
  // 0x800000000000000e. Text beyond 95 characters is cut.
  std::snprintf(text, sizeof(text), "%s: status 0x%" PRIx64, what, uint64_t(status));
  return text;
}

EFI_IPv4_ADDRESS Address(uint32_t address) {
  EFI_IPv4_ADDRESS out;
  WriteBigEndian32(out.Addr, address);
  return out;
}

uint32_t HostOrder(const EFI_IPv4_ADDRESS &address) { return ReadBigEndian32(address.Addr); }

std::string AddressList(const std::vector<uint8_t> &list) {
  std::string text;
  // Takes whole groups of four bytes in network order; one to three bytes left at the end are
  // ignored. Eight bytes give two addresses with a space between.
  for (size_t i = 0; i + 4 <= list.size(); i += 4) text += (text.empty() ? "" : " ") + Ipv4Text(ReadBigEndian32(&list[i]));
  return text.empty() ? "none" : text;
}

void AppendDrops(std::string *line, const char *layer, const NET_DROP_COUNTERS *drops) {
  if (drops == nullptr) return;
  // Reason 0 is passed over. The line ends in a colon only before the first entry, which is how
  // the separator below is chosen and how Summary finds out that nothing was added.
  for (UINTN i = 1; i < NET_DROP_REASON_COUNT; ++i) {
    const UINT32 count = NetDropCount(drops, NET_DROP_REASON(i));
    if (count == 0) continue;
    *line += line->back() == ':' ? " " : ", ";
    *line += std::string(layer) + " " + NetDropReasonText(NET_DROP_REASON(i)) + " " + std::to_string(count);
  }
}

}  // namespace

// OpenStore writes storeError_ and the firmware takes store_, so the class has to declare options_
// and storeError_ before store_, and store_ before fw_: members are initialized in the order of
// declaration, not of this list.
Runner::Runner(RunnerOptions options)
    : options_(std::move(options)), store_(OpenStore(options_.store, &storeError_)), fw_(ConfigWith(store_)) {
  EFI_HANDLE self = fw_.CreateImageHandle();
  fw_.Images().MarkStarted(self);
  UefiGlobalsInit(self, fw_.SystemTable());
}

// The globals refer to the tables of fw_, which is destroyed right after this body. Since they are
// shared by the whole process, two Runners cannot live side by side.
Runner::~Runner() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

// Stops at the first step that fails, with the reason in *error. Serve may be called only after
// this has returned true, since it uses the NIC, the TAP device and the child without checking for
// them.
bool Runner::Start(std::string *error) {
  if (!storeError_.empty()) {
    *error = storeError_;
    return false;
  }
  // Before Tessaline starts: it installs its form where it finds HII.
  if (options_.setup) hii_ = std::make_unique<host::HiiServices>(fw_);
  const EFI_IMAGE_ENTRY_POINT entries[] = {DpcDriverEntry, MnpDriverEntry,  ArpDriverEntry,
                                           Ip4ModuleEntry, Udp4DriverEntry, Dhcp4DriverEntry};
  // images_ needs a slot for each entry point above. TearDown goes through the slots backwards, so
  // this order also sets the order of unloading.
  for (size_t i = 0; i < std::size(entries); ++i) {
    images_[i] = fw_.CreateImageHandle();
    fw_.Images().MarkStarted(images_[i]);
    if (EFI_STATUS status = entries[i](images_[i], fw_.SystemTable()); EFI_ERROR(status)) {
      *error = StatusText("a driver did not load", status);
      return false;
    }
  }

  segment_ = std::make_unique<host::EthernetSegment>(fw_);
  // Has to be known before the NIC is made and before the monitor's handler runs, which tells the
  // runner's own frames by it.
  mac_ = NicMac();
  nic_ = &segment_->AddNic(mac_);
  host::TapOptions tap;
  tap.name = options_.tap;
  tap_ = segment_->AttachTap(tap, error);
  if (tap_ == nullptr) return false;
  // A station that hears everything on the segment, and says nothing: the frame lines, and
  // the DHCPACK that tells the lease time.
  host::ScriptedPeer &monitor = segment_->AddPeer(kMonitorMac, host::PeerOptions{true, 1});
  // Set before the drivers are connected, so that it also sees the first frames they send. Frames
  // from the NIC's MAC are marked out and all others in. The latest DHCPACK replaces lease_, and
  // other frames leave it as it was.
  monitor.SetHandler([this](host::ScriptedPeer &, const host::Frame &frame) {
    host::MacAddress source{};
    host::FrameSource(frame, &source);
    if (options_.verbose) std::printf("%s\n", FrameLine(source == mac_ ? "out" : "in ", frame).c_str());
    if (std::optional<LeaseSeen> lease = LeaseOfAck(frame, mac_)) lease_ = lease;
  });

  // TRUE makes the connection recursive: drivers that sit on handles made by other drivers are
  // started too, not just those that bind to the NIC itself.
  if (EFI_STATUS status = gBS->ConnectController(nic_->Handle(), nullptr, nullptr, TRUE); EFI_ERROR(status)) {
    *error = StatusText("the drivers did not start on the NIC", status);
    return false;
  }
  if (!ConfigureService(error)) return false;
  EFI_STATUS status = gBS->HandleProtocol(nic_->Handle(), &gEfiIp4ServiceBindingProtocolGuid,
                                          reinterpret_cast<VOID **>(&binding_));
  // Each call runs only if the one before succeeded, because it uses the pointer or handle that
  // one filled in.
  if (!EFI_ERROR(status)) status = binding_->CreateChild(binding_, &child_);
  if (!EFI_ERROR(status))
    status = gBS->HandleProtocol(child_, &gEfiIp4ProtocolGuid, reinterpret_cast<VOID **>(&ip4_));
  if (EFI_ERROR(status)) {
    *error = StatusText("no IPv4 child", status);
    return false;
  }

  // The default address: there now under the static policy, to come under DHCP, whose
  // exchange this starts.
  EFI_IP4_CONFIG_DATA config = {};
  config.AcceptAnyProtocol = TRUE;
  config.AcceptIcmpErrors = TRUE;
  config.AcceptBroadcast = TRUE;
  config.UseDefaultAddress = TRUE;
  config.TimeToLive = 64;
  // EFI_NO_MAPPING means that the default address is not there yet, as while DHCP is still asking
  // for one. That is not a failure here: AnnounceWhenReady waits until the child reports itself
  // configured.
  if (status = ip4_->Configure(ip4_, &config); EFI_ERROR(status) && status != EFI_NO_MAPPING) {
    *error = StatusText("the child could not be configured", status);
    return false;
  }
  // Has to exist before AnnounceWhenReady is called, which may post the receive token that carries
  // this event.
  if (status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, this, &received_); EFI_ERROR(status)) {
    *error = StatusText("no receive event", status);
    return false;
  }
  // Saving now keeps the MAC and the configuration even if the run ends abruptly, and a path that
  // cannot be written is reported at the start.
  if (const std::string saved = SaveStore(); !saved.empty()) {
    *error = saved;
    return false;
  }
  AnnounceWhenReady();
  if (!ready_)
    std::printf("tessaline-run: waiting for an address on %s, MAC %s\n", tap_->Name().c_str(), MacText(mac_).c_str());
  return true;
}

host::MacAddress Runner::NicMac() {
  host::MacAddress mac{};
  UINTN size = mac.size();
  // The size must match as well: a shorter variable would be read successfully and leave the rest
  // of the MAC zero. A longer one fails with EFI_BUFFER_TOO_SMALL. In both cases the MAC is made
  // anew, while a stored one wins even if the address option has changed.
  if (gRT->GetVariable(kMacVariable, &kRunnerGuid, nullptr, &size, mac.data()) == EFI_SUCCESS && size == mac.size())
    return mac;
  mac = options_.address != 0 ? MacFor(options_.address) : MacFor(options_.tap);
  gRT->SetVariable(kMacVariable, &kRunnerGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, mac.size(),
                   mac.data());
  return mac;
}

bool Runner::ConfigureService(std::string *error) {
  EFI_STATUS status = gBS->HandleProtocol(nic_->Handle(), &gEfiIp4Config2ProtocolGuid,
                                          reinterpret_cast<VOID **>(&config2_));
  if (EFI_ERROR(status)) {
    *error = StatusText("no IPv4 configuration protocol", status);
    return false;
  }
  auto set = [this, error](EFI_IP4_CONFIG2_DATA_TYPE type, std::vector<uint8_t> data, const char *what) {
    const EFI_STATUS status = config2_->SetData(config2_, type, data.size(), data.data());
    if (EFI_ERROR(status)) *error = StatusText(what, status);
    return !EFI_ERROR(status);
  };
  auto bytes = [](std::initializer_list<uint32_t> addresses) {
    std::vector<uint8_t> out;
    for (uint32_t a : addresses) out.insert(out.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    return out;
  };
  // The policy is a 32-bit value written as four bytes, lowest first, which fits a little-endian
  // host.
  if (options_.dhcp) return set(Ip4Config2DataTypePolicy, {Ip4Config2PolicyDhcp, 0, 0, 0}, "the DHCP policy was refused");
  // With neither DHCP nor an address asked for, the service keeps the configuration it already
  // has.
  if (options_.address == 0) return true;
  // The policy goes first because the protocol refuses a manual address while the policy is DHCP.
  if (!set(Ip4Config2DataTypePolicy, {Ip4Config2PolicyStatic, 0, 0, 0}, "the static policy was refused")) return false;
  if (!set(Ip4Config2DataTypeManualAddress, bytes({options_.address, gIp4MaskTable[options_.prefix]}),
           "the address was refused"))
    return false;
  return !options_.gateway || set(Ip4Config2DataTypeGateway, bytes({*options_.gateway}), "the gateway was refused");
}

void Runner::AnnounceWhenReady() {
  EFI_IP4_MODE_DATA mode;
  // Called by Start and again on every turn of Serve's loop; ready_ lets the rest run once, on the
  // first call that finds the child configured.
  if (ready_ || EFI_ERROR(ip4_->GetModeData(ip4_, &mode, nullptr, nullptr)) || !mode.IsConfigured) return;
  ready_ = true;
  const uint32_t address = HostOrder(mode.ConfigData.StationAddress);
  const std::string cidr = Ipv4Text(address) + "/" + std::to_string(MaskToPrefix(HostOrder(mode.ConfigData.SubnetMask)));

  // The router: the gateway of the default route in the interface's routes.
  std::optional<uint32_t> router;
  UINTN size = 0;
  // With size 0 this call only asks how many bytes are needed; the second call fetches them. The
  // DNS servers below are read the same way.
  config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, nullptr);
  std::vector<uint8_t> info(size);
  if (!EFI_ERROR(config2_->GetData(config2_, Ip4Config2DataTypeInterfaceInfo, &size, info.data()))) {
    EFI_IP4_CONFIG2_INTERFACE_INFO head;
    std::memcpy(&head, info.data(), sizeof(head));
    for (UINT32 i = 0; i < head.RouteTableSize; ++i) {
      EFI_IP4_ROUTE_TABLE route;
      // The routes are read from right behind the fixed part, not through its RouteTable pointer.
      // An entry is three addresses, 12 bytes, so the second starts 12 bytes after the first.
      // Copying avoids relying on the alignment of a byte vector.
      std::memcpy(&route, info.data() + sizeof(head) + i * sizeof(route), sizeof(route));
      // A zero mask matches every destination, which makes this the default route. If there are
      // several, the last one is shown.
      if (HostOrder(route.SubnetMask) == 0) router = HostOrder(route.GatewayAddress);
    }
  }
  UINT32 policy = 0;
  size = sizeof(policy);
  config2_->GetData(config2_, Ip4Config2DataTypePolicy, &size, &policy);
  if (policy == Ip4Config2PolicyDhcp) {
    size = 0;
    config2_->GetData(config2_, Ip4Config2DataTypeDnsServer, &size, nullptr);
    std::vector<uint8_t> dns(size);
    if (EFI_ERROR(config2_->GetData(config2_, Ip4Config2DataTypeDnsServer, &size, dns.data()))) dns.clear();
    std::string line = "tessaline-run: DHCP lease " + cidr;
    // The recorded DHCPACK is quoted only if it granted the address now in use.
    if (lease_ && lease_->address == address) line += " from " + Ipv4Text(lease_->server);
    line += ", router " + (router ? Ipv4Text(*router) : std::string("none")) + ", DNS " + AddressList(dns);
    if (lease_ && lease_->address == address && lease_->leaseTime)
      line += ", lease time " + std::to_string(*lease_->leaseTime) + " s";
    std::printf("%s\n", line.c_str());
  }

  // Joining waits until here because the child must be configured first. A group that cannot be
  // joined is reported, and the runner goes on.
  for (uint32_t group : options_.groups) {
    EFI_IPv4_ADDRESS g = Address(group);
    if (EFI_STATUS status = ip4_->Groups(ip4_, TRUE, &g); EFI_ERROR(status))
      std::fprintf(stderr, "tessaline-run: %s\n", StatusText(("joining " + Ipv4Text(group) + " failed").c_str(), status).c_str());
  }
  // Posts the first token; from then on Received posts the next one each time.
  if (EFI_STATUS status = PostReceive(); EFI_ERROR(status))
    std::fprintf(stderr, "tessaline-run: %s\n", StatusText("no receive token", status).c_str());

  std::string ready = "tessaline-run: ready on " + tap_->Name() + ", address " + cidr + ", MAC " + MacText(mac_);
  if (router) ready += ", gateway " + Ipv4Text(*router);
  for (uint32_t group : options_.groups) ready += ", group " + Ipv4Text(group);
  std::printf("%s\n", ready.c_str());
}

// Returns an empty string on success, and also when no path was given and there is nothing to
// write.
std::string Runner::SaveStore() const {
  if (options_.store.empty() || store_->Save(options_.store)) return "";
  return "the store could not be written to '" + options_.store + "'";
}

EFI_STATUS Runner::PostReceive() {
  // There is a single token, so this may run only when none is pending. Clearing it also drops the
  // old RxData pointer, so that Received cannot recycle the same buffer twice.
  token_ = {};
  token_.Event = received_;
  token_.Status = EFI_NOT_READY;
  return ip4_->Receive(ip4_, &token_);
}

VOID EFIAPI Runner::Received(EFI_EVENT Event, VOID *Context) {
  auto *self = static_cast<Runner *>(Context);
  // RxData is null when the token ended without a datagram, as when TearDown aborts it. The buffer
  // has to be given back before PostReceive clears the pointer to it.
  if (self->token_.Packet.RxData != nullptr) {
    ++self->datagrams_;
    gBS->SignalEvent(self->token_.Packet.RxData->RecycleSignal);
  }
  // Without this test the abort in TearDown would lead to a new token on a child about to be
  // destroyed.
  if (!self->stopping_) self->PostReceive();
}

void Runner::Step() {
  // The clock follows real time; a host that fell behind catches up in 10 ms steps.
  for (auto now = std::chrono::steady_clock::now(); now - clock_ >= kStepTime; clock_ += kStepTime)
    fw_.AdvanceTime(kStep);
  // What is left until the next step is due. If the clock was 35 ms behind, three steps ran and 5
  // ms remained, so about 5 ms are spent here, less if a frame arrives on the TAP device first.
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(clock_ + kStepTime -
                                                                          std::chrono::steady_clock::now());
  if (tap_->WaitReadable(wait)) segment_->Poll();
}

std::string Runner::Summary() const {
  const host::TapCounts &counts = tap_->Counts();
  std::string line = "tessaline-run: frames in " + std::to_string(counts.fromLinux) + ", out " +
                     std::to_string(counts.toLinux) + ", datagrams to the child " + std::to_string(datagrams_) +
                     "; drops:";
  // The counters are looked up by the NIC's handle, so Summary has to run before TearDown removes
  // the NIC.
  AppendDrops(&line, "MNP", MnpServiceDrops(nic_->Handle()));
  AppendDrops(&line, "ARP", ArpServiceDrops(nic_->Handle()));
  AppendDrops(&line, "IPv4", Ip4ServiceDrops(nic_->Handle()));
  AppendDrops(&line, "UDP", Udp4ServiceDrops(nic_->Handle()));
  AppendDrops(&line, "DHCP", Dhcp4ServiceDrops(nic_->Handle()));
  if (line.back() == ':') line += " none";
  return line;
}

void Runner::ShowSetup(const volatile std::sig_atomic_t &Stop) {
  IP4_CONFIG2_DATA &config = Ip4ServiceFromBinding(binding_)->Config2;
  if (config.FormHiiHandle == nullptr) {
    std::fprintf(stderr, "tessaline-run: the service has no setup form\n");
    return;
  }
  // Step is handed over so that the clock and the frames keep moving while the form is open.
  // AnnounceWhenReady is not called meanwhile, so an address that arrives then is announced after
  // the form closes.
  const EFI_STATUS status = RunTerminalForm(fw_, *hii_, config.FormHiiHandle, STDIN_FILENO, stdout, [this] { Step(); }, Stop);
  std::printf("tessaline-run: setup form closed (status 0x%" PRIx64 ")\n", uint64_t(status));
  if (const std::string saved = SaveStore(); !saved.empty()) std::fprintf(stderr, "tessaline-run: %s\n", saved.c_str());
}

int Runner::Serve(const volatile std::sig_atomic_t &Stop) {
  // Starts the clock only now, so the time spent in Start is not caught up in a burst of steps.
  clock_ = std::chrono::steady_clock::now();
  if (options_.setup) ShowSetup(Stop);
  // Counted from clock_, which Step moved on while the form was open, so no summary falls due just
  // because the form took long.
  auto summary = clock_ + kSummaryPeriod;
  while (Stop == 0) {
    Step();
    AnnounceWhenReady();
    if (std::chrono::steady_clock::now() >= summary) {
      std::printf("%s\n", Summary().c_str());
      // Adding to the due time rather than to the present keeps late turns from shifting later
      // summaries.
      summary += kSummaryPeriod;
    }
  }
  std::printf("%s\n", Summary().c_str());
  const std::string left = TearDown();
  if (left.empty()) return 0;
  std::fprintf(stderr, "tessaline-run: the firmware was not left clean:\n%s", left.c_str());
  return 1;
}

// Takes things down in the reverse of Start and returns one indented line for each thing that went
// wrong, or an empty string. stopping_ has to be set first, since the abort below can run
// Received.
std::string Runner::TearDown() {
  stopping_ = true;
  if (ip4_ != nullptr) {
    ip4_->Configure(ip4_, nullptr);  // aborts the receive token
    binding_->DestroyChild(binding_, child_);
  }
  // Closed only after the child is gone, whose receive token refers to it.
  if (received_ != nullptr) gBS->CloseEvent(received_);
  // Backwards, so that the drivers loaded last, which build on the earlier ones, go first. The NIC
  // and the HII services are still there while they unload.
  for (size_t i = std::size(images_); i-- > 0;)
    if (images_[i] != nullptr) fw_.Images().Unload(images_[i]);
  segment_.reset();  // the NIC and the TAP device go
  hii_.reset();

  std::string left;
  // Saved after the drivers are gone, so that whatever they stored on the way out is kept. Faults
  // and allocations are also read this late, when anything still allocated counts as a leak.
  if (const std::string saved = SaveStore(); !saved.empty()) left += "  " + saved + "\n";
  for (const std::string &fault : fw_.Faults()) left += "  firmware fault: " + fault + "\n";
  for (const host::Allocation &allocation : fw_.OutstandingAllocations())
    left += "  leaked: " + host::Describe(allocation) + "\n";
  return left;
}

}  // namespace runner
