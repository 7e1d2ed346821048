// The TAP backend with Linux as a peer, in a network namespace of the test's own, on
// 192.0.2.0/24: Linux pings a scripted peer that answers ARP and echo; the peer resolves and
// pings Linux; a firmware NIC resolves Linux through SNP and WaitForEvent. Skipped with the
// reason when this machine cannot make namespaces (not root, no /dev/net/tun, no ip netns).
#include <chrono>
#include <optional>

#include "net/lib/NetChecksum.h"
#include "net/wire/ArpWire.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
#include "platform/host/net/NetNamespace.h"
#include "tests/platform/host/net/SegmentTest.h"

namespace {

using namespace std::chrono_literals;
using Ipv4 = std::array<uint8_t, 4>;

// Exchanges ARP and ICMP echo between the Linux network stack, behind a TAP device, and stations
// on the test segment. Arp and Echo build frames; ParseArp and ParseEcho return nothing for a
// frame of another kind, so callers can try them on whatever arrives. The fixture's handler
// answers as the scripted peer and leaves counts and replies in members, which the tests watch
// while they pump the segment under a real-time limit. The firmware NIC has no such handler: its
// test waits on events and bounds the wait with a firmware timer.
constexpr Ipv4 kLinuxIp = {192, 0, 2, 1};
constexpr Ipv4 kPeerIp = {192, 0, 2, 2};
constexpr Ipv4 kNicIp = {192, 0, 2, 3};

// An ARP packet (RFC 826) for Ethernet and IPv4, in a frame to ethDst.
host::Frame Arp(uint16_t op, const host::MacAddress &ethDst, const host::MacAddress &senderMac, const Ipv4 &senderIp,
                const host::MacAddress &targetMac, const Ipv4 &targetIp) {
  // For six-byte hardware addresses this is 8 + 2 * (6 + 4) = 28 bytes, which makes a 42-byte
  // frame with the Ethernet header.
  std::vector<uint8_t> arp(ArpIpv4PacketSize(ETHER_ADDRESS_SIZE));
  const ARP_IPV4_VIEW packet = {op, senderMac.data(), senderIp.data(), targetMac.data(), targetIp.data()};
  ArpWireEmit(arp.data(), static_cast<UINT32>(arp.size()), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, packet);
  return host::BuildFrame(ethDst, senderMac, ETHER_TYPE_ARP, arp);
}

// An ICMP echo request (8) or reply (0) in an IPv4 datagram without options.
host::Frame Echo(uint8_t type, const host::MacAddress &dst, const host::MacAddress &src, const Ipv4 &srcIp,
                 const Ipv4 &dstIp, uint16_t id, uint16_t seq, const std::vector<uint8_t> &data) {
  // Sized for header, ICMP header and data together: 16 bytes of data give 20 + 8 + 16 = 44, and
  // that sum is also the datagram's total length.
  std::vector<uint8_t> ip(IP4_HEADER_MIN + ICMP_MESSAGE_HEADER_SIZE + data.size(), 0);
  IP4_HEADER header{};
  header.TotalLength = static_cast<UINT16>(ip.size());
  header.TimeToLive = 64;
  header.Protocol = IP4_PROTOCOL_ICMP;
  header.SourceAddress = ReadBigEndian32(srcIp.data());
  header.DestinationAddress = ReadBigEndian32(dstIp.data());
  // The emitter returns the length of the header it wrote, and the ICMP message starts right
  // behind it.
  const UINT32 headerLength = Ip4WireEmit(ip.data(), static_cast<UINT32>(ip.size()), header, nullptr, 0);
  IcmpWireEmitEcho(ip.data() + headerLength, static_cast<UINT32>(ip.size()) - headerLength, type, 0, id, seq,
                   data.data(), static_cast<UINT32>(data.size()));
  return host::BuildFrame(dst, src, ETHER_TYPE_IPV4, ip);
}

// Holds copies, not pointers into the frame, because the fixture keeps these records after the
// frame has gone.
struct ArpSeen {
  uint16_t op;
  host::MacAddress senderMac;
  Ipv4 senderIp, targetIp;
};
std::optional<ArpSeen> ParseArp(const host::Frame &f) {
  uint16_t type = 0;
  if (!host::FrameEtherType(f, &type) || type != ETHER_TYPE_ARP) return std::nullopt;
  std::span<const uint8_t> bytes = host::FramePayload(f);
  // The view receives pointers into the frame's own bytes, so it is good only while f lives; the
  // fields are copied out below.
  ARP_IPV4_VIEW packet{};
  if (!ArpWireParse(bytes.data(), static_cast<UINT32>(bytes.size()), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &packet)
           .Passed())
    return std::nullopt;
  ArpSeen seen{packet.Operation, {}, {}, {}};
  std::copy_n(packet.SenderHw, ETHER_ADDRESS_SIZE, seen.senderMac.begin());
  std::copy_n(packet.SenderIp, 4, seen.senderIp.begin());
  std::copy_n(packet.TargetIp, 4, seen.targetIp.begin());
  return seen;
}

struct EchoSeen {
  uint8_t type;
  Ipv4 srcIp, dstIp;
  uint16_t id, seq;
  std::vector<uint8_t> data;
};
// Checks from the outside in, EtherType, IPv4 header, protocol, ICMP header, and gives up at the
// first layer that does not fit.
std::optional<EchoSeen> ParseEcho(const host::Frame &f) {
  uint16_t type = 0;
  if (!host::FrameEtherType(f, &type) || type != ETHER_TYPE_IPV4) return std::nullopt;
  std::span<const uint8_t> bytes = host::FramePayload(f);
  IP4_WIRE_VIEW ip{};
  if (!Ip4WireParse(bytes.data(), static_cast<UINT32>(bytes.size()), &ip).Passed()) return std::nullopt;
  // The length has to be tested before the echo header is read, since identifier and sequence lie
  // within those first bytes of the payload.
  if (ip.Header->Protocol != IP4_PROTOCOL_ICMP || ip.PayloadLength < ICMP_MESSAGE_HEADER_SIZE) return std::nullopt;
  ICMP_WIRE_VIEW icmp{};
  if (!IcmpWireParse(ip.Payload, ip.PayloadLength, InetSumBlock(ip.Payload, ip.PayloadLength), &icmp).Passed())
    return std::nullopt;
  // Other ICMP messages use the bytes after the checksum differently, so only the two echo types
  // may be read as an echo header.
  if (icmp.Type != ICMP_ECHO_REPLY && icmp.Type != ICMP_ECHO_REQUEST) return std::nullopt;
  const ICMP_ECHO_HEADER *echo = WireHeaderAt<ICMP_ECHO_HEADER>(ip.Payload);
  EchoSeen seen{icmp.Type, {}, {}, echo->Identifier.Get(), echo->Sequence.Get(), {}};
  // Turns the numeric address back into network-order bytes, 0xC0000201 into 192, 0, 2, 1, so that
  // it compares directly with the Ipv4 constants.
  WriteBigEndian32(seen.srcIp.data(), Ip4WireSource(*ip.Header));
  WriteBigEndian32(seen.dstIp.data(), Ip4WireDestination(*ip.Header));
  seen.data.assign(icmp.Body, icmp.Body + icmp.BodyLength);
  return seen;
}

class TapTest : public SegmentTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, leaving tap and ns null. TearDown still runs then,
    // and resetting an empty pointer does nothing.
    if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    tap = segment.AttachTap({}, &error);
    ASSERT_NE(tap, nullptr) << error;
    ns = std::make_unique<host::NetNamespace>();
    ASSERT_TRUE(ns->Ok()) << ns->Error();
    // The TAP device must exist before its link can be adopted by name. The address is the one the
    // tests know as kLinuxIp.
    ASSERT_TRUE(ns->AdoptLink(tap->Name(), "192.0.2.1/24")) << ns->Error();
    peer.SetHandler([this](host::ScriptedPeer &self, const host::Frame &f) { Answer(self, f); });
  }
  void TearDown() override {
    SegmentTest::TearDown();  // closes the TAP device first
    ns.reset();
  }

  // The peer's station: answers ARP for kPeerIp and echo requests to it, and keeps the
  // replies addressed to it.
  void Answer(host::ScriptedPeer &self, const host::Frame &f) {
    // An ARP frame ends here whatever its operation, so the echo part below sees only other
    // frames.
    if (std::optional<ArpSeen> arp = ParseArp(f)) {
      if (arp->op == 1 && arp->targetIp == kPeerIp) {
        ++arpAnswered;
        // The roles swap: the peer becomes the sender and the asker the target, and the frame goes
        // straight to the asker instead of to broadcast.
        self.Inject(Arp(2, arp->senderMac, self.Mac(), kPeerIp, arp->senderMac, arp->senderIp));
      }
      if (arp->op == 2 && arp->targetIp == kPeerIp) arpReplies.push_back(*arp);
      return;
    }
    std::optional<EchoSeen> echo = ParseEcho(f);
    if (!echo || echo->dstIp != kPeerIp) return;
    // ParseEcho lets only types 0 and 8 through, so what passes this branch is a request.
    if (echo->type == 0) {
      echoReplies.push_back(*echo);
      return;
    }
    host::MacAddress from;
    host::FrameSource(f, &from);
    ++echoAnswered;
    // Identifier, sequence and data go back unchanged, because the sender matches the reply to its
    // request by them. The destination is the source of the frame just heard, so no ARP lookup is
    // needed.
    self.Inject(Echo(0, from, self.Mac(), kPeerIp, echo->srcIp, echo->id, echo->seq, echo->data));
  }

  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  // Null until SetUp attaches the device, and not to be used once SegmentTest::TearDown has closed
  // it.
  host::TapPort *tap = nullptr;
  std::unique_ptr<host::NetNamespace> ns;
  int arpAnswered = 0, echoAnswered = 0;
  std::vector<ArpSeen> arpReplies;
  std::vector<EchoSeen> echoReplies;
};

TEST_F(TapTest, LinuxPingsAScriptedPeer) {
  std::unique_ptr<host::ChildProcess> ping = ns->Spawn({"ping", "-c", "1", "-W", "2", "192.0.2.2"});
  // The peer that answers lives in this process, so the segment has to be pumped while ping runs.
  // The 8 s limit leaves room for ping's own two-second wait.
  ASSERT_TRUE(segment.PumpUntil([&] { return !ping->Running(); }, 8s));
  host::CommandResult result = ping->Wait(1s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Linux may ask for the address more than once, so ARP has only a lower bound, while -c 1 sends
  // a single echo request.
  EXPECT_GE(arpAnswered, 1);
  EXPECT_EQ(echoAnswered, 1);
  EXPECT_GT(tap->Counts().fromLinux, 0u);
}

TEST_F(TapTest, ScriptedPeerResolvesAndPingsLinux) {
  // The target hardware address is left zero, as it is what the request asks for.
  peer.Inject(Arp(1, host::kBroadcastMac, kMacPeer, kPeerIp, host::MacAddress{}, kLinuxIp));
  ASSERT_TRUE(segment.PumpUntil([&] { return !arpReplies.empty(); }, 5s)) << "no ARP reply from Linux";
  const ArpSeen &reply = arpReplies.front();
  EXPECT_EQ(reply.senderIp, kLinuxIp);

  std::vector<uint8_t> data = {'t', 'e', 's', 's', 'a', 'l', 'i', 'n', 'e', 0, 1, 2, 3, 4, 5, 6};
  // Sent to the hardware address just learned from the ARP reply, the only place this test gets it
  // from. Should Linux ask for the peer's address before replying, Answer handles that during the
  // pumping.
  peer.Inject(Echo(8, reply.senderMac, kMacPeer, kPeerIp, kLinuxIp, 0x4242, 7, data));
  ASSERT_TRUE(segment.PumpUntil([&] { return !echoReplies.empty(); }, 5s)) << "no echo reply from Linux";
  const EchoSeen &echo = echoReplies.front();
  EXPECT_EQ(echo.srcIp, kLinuxIp);
  EXPECT_EQ(echo.id, 0x4242);
  EXPECT_EQ(echo.seq, 7);
  EXPECT_EQ(echo.data, data);
}

TEST_F(TapTest, FirmwareNicHearsLinuxWhileWaitingForAPacket) {
  host::VirtualNic &nic = segment.AddNic(kMacA);
  BringUp(nic);
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
  // A driver's periodic tick, as a network stack keeps one, and the wait's time-out.
  EFI_EVENT tick = nullptr, timeout = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &tick), EFI_SUCCESS);
  // Timers count in units of 100 ns: 10 * 10000 is a 10 ms period, and the time-out below, 20 *
  // 10000000, is 20 s.
  ASSERT_EQ(gBS->SetTimer(tick, TimerPeriodic, 10 * 10000), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timeout), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(timeout, TimerRelative, 20 * 10000000ull), EFI_SUCCESS);

  host::Frame request = Arp(1, host::kBroadcastMac, kMacA, kNicIp, host::MacAddress{}, kLinuxIp);
  ASSERT_EQ(snp->Transmit(snp, 0, request.size(), request.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  std::optional<ArpSeen> reply;
  // Linux may send frames of its own first, so a wake-up without the wanted reply goes round
  // again, at most 50 times.
  for (int round = 0; round < 50 && !reply; ++round) {
    // The order gives index its meaning, 0 for a packet and 1 for the time-out. WaitForEvent looks
    // from the first entry on, so a packet wins when both are ready.
    EFI_EVENT events[2] = {snp->WaitForPacket, timeout};
    UINTN index = 9;
    ASSERT_EQ(gBS->WaitForEvent(2, events, &index), EFI_SUCCESS);
    ASSERT_EQ(index, 0u) << "timed out on the virtual clock";
    for (const host::Frame &f : Drain(nic)) {
      std::optional<ArpSeen> arp = ParseArp(f);
      // Both addresses are compared so that another ARP exchange on the segment is not taken for
      // the answer to this request.
      if (arp && arp->op == 2 && arp->senderIp == kLinuxIp && arp->targetIp == kNicIp) reply = arp;
    }
  }
  EXPECT_TRUE(reply.has_value());
  gBS->CloseEvent(tick);
  gBS->CloseEvent(timeout);
}

}  // namespace
