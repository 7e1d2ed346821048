/*
 * Runs the IPv4 driver against a scripted peer and gives tests shortcuts into its internals. SetUp
 * loads the driver and installs the peer's handler, which answers ARP requests and collects IPv4
 * frames in peerFrames until Sent decodes and takes them. In the other direction, Put and Inject
 * build frames that the peer sends to the NIC. SetAddress, SendFromService and BoundChild call the
 * driver's own functions at TPL_CALLBACK, and they need the service binding to be present on the
 * controller.
 */
#include "tests/net/ip4/Ip4DriverFixture.h"

#include <algorithm>
#include <cstring>

#include "net/ip4/Ip4Driver.h"
#include "net/ip4/Ip4Instance.h"
#include "net/ip4/Ip4Link.h"
#include "net/ip4/Ip4Output.h"
#include "net/ip4/Ip4Service.h"
#include "net/ip4/config/Ip4Config2Address.h"
#include "net/wire/ArpWire.h"

namespace ip4test {

namespace {

uint32_t Read32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

void Ip4DriverTest::SetUp() {
  NetDriverTest::SetUp();
  ip4Image = LoadDriver(Ip4ModuleEntry);
  peer->SetHandler([this](host::ScriptedPeer &self, const host::Frame &frame) {
    uint16_t type = 0;
    host::FrameEtherType(frame, &type);
    ARP_IPV4_VIEW arp;
    if (type == ETHER_TYPE_ARP) {
      // A request for the peer's address, or one it stands in for: answer it.
      if (!ArpWireParse(frame.data() + 14, UINT32(frame.size() - 14), 1, 6, &arp).Passed() ||
          arp.Operation != ARP_OPERATION_REQUEST)
        return;
      // The peer's own address is answered with its own MAC, others only if listed in arpAnswers.
      // A request for an unlisted address gets no reply, which lets a test see resolution fail.
      const uint32_t target = Read32(arp.TargetIp);
      host::MacAddress answer = self.Mac();
      if (target != kPeer) {
        auto it = std::find_if(arpAnswers.begin(), arpAnswers.end(), [&](const auto &a) { return a.first == target; });
        if (it == arpAnswers.end()) return;
        answer = it->second;
      }
      host::MacAddress asker;
      std::copy_n(arp.SenderHw, 6, asker.begin());
      UINT8 askerIp[4];
      std::memcpy(askerIp, arp.SenderIp, 4);
      // Sender and target swap places: the address asked for becomes the sender of the reply,
      // paired with the chosen MAC, which is also the frame's source.
      self.Inject(host::BuildFrame(asker, answer, ETHER_TYPE_ARP,
                                   nettest::ArpPacket(2, answer, arp.TargetIp, asker, askerIp)));
      return;
    }
    if (type == ETHER_TYPE_IPV4) peerFrames.push_back(frame);
  });
}

void Ip4DriverTest::TearDown() {
  // The handle is still null if SetUp did not get as far as loading the driver. The unload comes
  // before the base class takes down its own part of the setup.
  if (ip4Image != nullptr) EXPECT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  NetDriverTest::TearDown();
}

IP4_SERVICE_DATA *Ip4DriverTest::Service(EFI_HANDLE controller) const {
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  // Without a controller the fixture's NIC is meant. A controller that has no IPv4 service binding
  // gives null, which callers have to check.
  if (EFI_ERROR(gBS->HandleProtocol(controller != nullptr ? controller : Nic(), &gEfiIp4ServiceBindingProtocolGuid,
                                    reinterpret_cast<VOID **>(&binding))))
    return nullptr;
  return Ip4ServiceFromBinding(binding);
}

void Ip4DriverTest::SetAddress(uint32_t address, uint32_t mask, uint32_t gateway, EFI_HANDLE controller) {
  IP4_SERVICE_DATA *service = Service(controller);
  ASSERT_NE(service, nullptr);
  TplScope level(TPL_CALLBACK);
  ASSERT_EQ(Ip4CfgApplyLeaseAddress(&service->Config2, address, mask, gateway), EFI_SUCCESS);
}

// Completion of an accepted send: records the outcome on the fixture passed as context and drops
// the packet reference that SendFromService handed over.
VOID Ip4DriverTest::SendDone(IP4_INSTANCE_DATA *instance, NET_BUFFER *packet, EFI_STATUS status, INTN flags,
                             VOID *context) {
  auto *test = static_cast<Ip4DriverTest *>(context);
  test->sendStatus = status;
  test->sendsDone++;
  PktBufRelease(packet);
}

EFI_STATUS Ip4DriverTest::SendFromService(uint32_t dst, uint8_t protocol, const Bytes &payload, const Bytes &options,
                                          uint32_t src, uint32_t gateway, EFI_HANDLE controller) {
  IP4_SERVICE_DATA *service = Service(controller);
  if (service == nullptr) return EFI_NOT_STARTED;
  NET_BUFFER *packet = PktBufCreate(UINT32(IP4_MAX_HEADROOM + payload.size()));
  if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
  // Sets the headroom aside before the payload is added at the tail, leaving space in front of it
  // for the headers.
  PktBufReserveHead(packet, IP4_MAX_HEADROOM);
  if (!payload.empty()) std::memcpy(PktBufGrow(packet, UINT32(payload.size()), NET_BUF_TAIL), payload.data(), payload.size());
  IP4_HEADER head = {};
  head.TimeToLive = 64;
  head.Protocol = protocol;
  head.SourceAddress = src;
  head.DestinationAddress = dst;
  Bytes optionBytes = options;
  // A value of EFI_NOT_READY after the call means that the completion has not run.
  sendStatus = EFI_NOT_READY;
  EFI_STATUS status;
  {
    // The raised level ends with this block, before the clock is advanced, so that callbacks at
    // TPL_CALLBACK can run during the wait.
    TplScope level(TPL_CALLBACK);
    status = Ip4SendDatagram(service, nullptr, packet, &head, optionBytes.empty() ? nullptr : optionBytes.data(),
                             UINT32(optionBytes.size()), gateway, SendDone, this);
  }
  // A refused send leaves the packet with the caller, so it is released here; otherwise SendDone
  // releases it.
  if (EFI_ERROR(status)) {
    PktBufRelease(packet);
    return status;
  }
  // ARP resolves the next hop as MNP polls the NIC.
  Run(20 * 100000);
  // Tells whether the send was accepted; how it ended is in sendStatus.
  return status;
}

EFI_IP4_CONFIG_DATA Ip4DriverTest::ConfigFor(uint8_t protocol) {
  EFI_IP4_CONFIG_DATA config = {};
  config.DefaultProtocol = protocol;
  config.UseDefaultAddress = TRUE;
  config.TimeToLive = 64;
  return config;
}

// A failed bind marks the test as failed but still returns the instance; null comes back only if
// no child could be created.
IP4_INSTANCE_DATA *Ip4DriverTest::BoundChild(const EFI_IP4_CONFIG_DATA &config, EFI_HANDLE *handle) {
  EFI_HANDLE child = nullptr;
  EFI_IP4_PROTOCOL *ip4 = CreateChild<EFI_IP4_PROTOCOL>(gEfiIp4ServiceBindingProtocolGuid, gEfiIp4ProtocolGuid, &child);
  EXPECT_NE(ip4, nullptr);
  if (ip4 == nullptr) return nullptr;
  IP4_INSTANCE_DATA *instance = Ip4InstanceFromProtocol(ip4);
  TplScope level(TPL_CALLBACK);
  EXPECT_EQ(Ip4InstanceBind(instance, &config), EFI_SUCCESS);
  if (handle != nullptr) *handle = child;
  return instance;
}

// Copies the payloads and leaves the queue as it is, so a second call sees the same datagrams
// again.
std::vector<Bytes> Ip4DriverTest::Queued(IP4_INSTANCE_DATA *instance) {
  std::vector<Bytes> out;
  for (NET_BUFFER *packet : LIST_RECORDS(&instance->ReceivedQueue, NET_BUFFER, ListLink, NET_BUF_SIGNATURE)) {
    Bytes data(packet->TotalSize);
    PktBufCopyOut(packet, 0, packet->TotalSize, data.data());
    out.push_back(data);
  }
  return out;
}

void Ip4DriverTest::Put(Datagram datagram) {
  // An all-zero MAC counts as not set and is replaced: the NIC's as destination, the peer's as
  // source.
  if (datagram.dst == host::MacAddress{}) datagram.dst = nettest::kNicMac;
  if (datagram.src == host::MacAddress{}) datagram.src = nettest::kPeerMac;
  peer->InjectTo(*nic, Build(datagram));
}

// Lets 20 ms pass after the frame, in units of 100 ns: 20 * 10000 = 200000.
void Ip4DriverTest::Inject(Datagram datagram) {
  Put(std::move(datagram));
  // The NIC is polled by MNP's timer; the deferred calls run as the clock moves.
  Run(20 * 10000);
}

std::vector<Seen> Ip4DriverTest::Sent() {
  std::vector<Seen> out;
  for (const host::Frame &frame : peerFrames) {
    std::optional<Seen> seen = Decode(frame);
    // A frame that does not decode fails the test but does not hide the frames after it.
    EXPECT_TRUE(seen.has_value()) << "a malformed IPv4 frame of " << frame.size() << " bytes";
    if (seen) out.push_back(*seen);
  }
  // Emptied so that the next call returns only what was sent since this one.
  peerFrames.clear();
  return out;
}

UINT32 Ip4DriverTest::Dropped(NET_DROP_REASON reason) const { return NetDropCount(Ip4ServiceDrops(Nic()), reason); }
UINT64 Ip4DriverTest::DroppedTotal() const { return NetDropTotal(Ip4ServiceDrops(Nic())); }

}  // namespace ip4test
