// The TAP backend with Linux as a peer, in a network namespace of the test's own, on
// 192.0.2.0/24: Linux pings a scripted peer that answers ARP and echo; the peer resolves and
// pings Linux; a firmware NIC resolves Linux through SNP and WaitForEvent. Skipped with the
// reason when this machine cannot make namespaces (not root, no /dev/net/tun, no ip netns).
#include <chrono>
#include <optional>

#include "platform/host/net/NetNamespace.h"
#include "tests/platform/host/net/SegmentTest.h"

namespace {

using namespace std::chrono_literals;
using Ipv4 = std::array<uint8_t, 4>;

constexpr Ipv4 kLinuxIp = {192, 0, 2, 1};
constexpr Ipv4 kPeerIp = {192, 0, 2, 2};
constexpr Ipv4 kNicIp = {192, 0, 2, 3};

// RFC 1071 over bytes.
uint16_t Checksum(const uint8_t *data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size & 1) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// An ARP packet (RFC 826) for Ethernet and IPv4, in a frame to ethDst.
host::Frame Arp(uint16_t op, const host::MacAddress &ethDst, const host::MacAddress &senderMac, const Ipv4 &senderIp,
                const host::MacAddress &targetMac, const Ipv4 &targetIp) {
  std::vector<uint8_t> arp = {0, 1, 8, 0, 6, 4, 0, 0};
  Put16(&arp[6], op);
  arp.insert(arp.end(), senderMac.begin(), senderMac.end());
  arp.insert(arp.end(), senderIp.begin(), senderIp.end());
  arp.insert(arp.end(), targetMac.begin(), targetMac.end());
  arp.insert(arp.end(), targetIp.begin(), targetIp.end());
  return host::BuildFrame(ethDst, senderMac, host::kEtherTypeArp, arp);
}

// An ICMP echo request (8) or reply (0) in an IPv4 datagram without options.
host::Frame Echo(uint8_t type, const host::MacAddress &dst, const host::MacAddress &src, const Ipv4 &srcIp,
                 const Ipv4 &dstIp, uint16_t id, uint16_t seq, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> ip(20 + 8 + data.size(), 0);
  ip[0] = 0x45;
  Put16(&ip[2], static_cast<uint16_t>(ip.size()));
  ip[8] = 64;
  ip[9] = 1;
  std::copy(srcIp.begin(), srcIp.end(), ip.begin() + 12);
  std::copy(dstIp.begin(), dstIp.end(), ip.begin() + 16);
  Put16(&ip[10], Checksum(ip.data(), 20));
  uint8_t *icmp = ip.data() + 20;
  icmp[0] = type;
  Put16(icmp + 4, id);
  Put16(icmp + 6, seq);
  std::copy(data.begin(), data.end(), icmp + 8);
  Put16(icmp + 2, Checksum(icmp, 8 + data.size()));
  return host::BuildFrame(dst, src, host::kEtherTypeIpv4, ip);
}

struct ArpSeen {
  uint16_t op;
  host::MacAddress senderMac;
  Ipv4 senderIp, targetIp;
};
std::optional<ArpSeen> ParseArp(const host::Frame &f) {
  uint16_t type = 0;
  if (!host::FrameEtherType(f, &type) || type != host::kEtherTypeArp || f.size() < 14 + 28) return std::nullopt;
  const uint8_t *a = f.data() + 14;
  if (Get16(a) != 1 || Get16(a + 2) != 0x0800 || a[4] != 6 || a[5] != 4) return std::nullopt;
  ArpSeen seen{Get16(a + 6), {}, {}, {}};
  std::copy_n(a + 8, 6, seen.senderMac.begin());
  std::copy_n(a + 14, 4, seen.senderIp.begin());
  std::copy_n(a + 24, 4, seen.targetIp.begin());
  return seen;
}

struct EchoSeen {
  uint8_t type;
  Ipv4 srcIp, dstIp;
  uint16_t id, seq;
  std::vector<uint8_t> data;
};
std::optional<EchoSeen> ParseEcho(const host::Frame &f) {
  uint16_t type = 0;
  if (!host::FrameEtherType(f, &type) || type != host::kEtherTypeIpv4 || f.size() < 14 + 20) return std::nullopt;
  const uint8_t *ip = f.data() + 14;
  size_t headerLength = (ip[0] & 0x0f) * 4u, total = Get16(ip + 2);
  if ((ip[0] >> 4) != 4 || headerLength < 20 || total < headerLength + 8 || total > f.size() - 14 || ip[9] != 1)
    return std::nullopt;
  const uint8_t *icmp = ip + headerLength;
  if (icmp[0] != 0 && icmp[0] != 8) return std::nullopt;
  EchoSeen seen{icmp[0], {}, {}, Get16(icmp + 4), Get16(icmp + 6), {}};
  std::copy_n(ip + 12, 4, seen.srcIp.begin());
  std::copy_n(ip + 16, 4, seen.dstIp.begin());
  seen.data.assign(icmp + 8, ip + total);
  return seen;
}

class TapTest : public SegmentTest {
 protected:
  void SetUp() override {
    if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    tap = segment.AttachTap({}, &error);
    ASSERT_NE(tap, nullptr) << error;
    ns = std::make_unique<host::NetNamespace>();
    ASSERT_TRUE(ns->Ok()) << ns->Error();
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
    if (std::optional<ArpSeen> arp = ParseArp(f)) {
      if (arp->op == 1 && arp->targetIp == kPeerIp) {
        ++arpAnswered;
        self.Inject(Arp(2, arp->senderMac, self.Mac(), kPeerIp, arp->senderMac, arp->senderIp));
      }
      if (arp->op == 2 && arp->targetIp == kPeerIp) arpReplies.push_back(*arp);
      return;
    }
    std::optional<EchoSeen> echo = ParseEcho(f);
    if (!echo || echo->dstIp != kPeerIp) return;
    if (echo->type == 0) {
      echoReplies.push_back(*echo);
      return;
    }
    host::MacAddress from;
    host::FrameSource(f, &from);
    ++echoAnswered;
    self.Inject(Echo(0, from, self.Mac(), kPeerIp, echo->srcIp, echo->id, echo->seq, echo->data));
  }

  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  host::TapPort *tap = nullptr;
  std::unique_ptr<host::NetNamespace> ns;
  int arpAnswered = 0, echoAnswered = 0;
  std::vector<ArpSeen> arpReplies;
  std::vector<EchoSeen> echoReplies;
};

TEST_F(TapTest, LinuxPingsAScriptedPeer) {
  std::unique_ptr<host::ChildProcess> ping = ns->Spawn({"ping", "-c", "1", "-W", "2", "192.0.2.2"});
  ASSERT_TRUE(segment.PumpUntil([&] { return !ping->Running(); }, 8s));
  host::CommandResult result = ping->Wait(1s);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_GE(arpAnswered, 1);
  EXPECT_EQ(echoAnswered, 1);
  EXPECT_GT(tap->Counts().fromLinux, 0u);
}

TEST_F(TapTest, ScriptedPeerResolvesAndPingsLinux) {
  peer.Inject(Arp(1, host::kBroadcastMac, kMacPeer, kPeerIp, host::MacAddress{}, kLinuxIp));
  ASSERT_TRUE(segment.PumpUntil([&] { return !arpReplies.empty(); }, 5s)) << "no ARP reply from Linux";
  const ArpSeen &reply = arpReplies.front();
  EXPECT_EQ(reply.senderIp, kLinuxIp);

  std::vector<uint8_t> data = {'t', 'e', 's', 's', 'a', 'l', 'i', 'n', 'e', 0, 1, 2, 3, 4, 5, 6};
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
  ASSERT_EQ(gBS->SetTimer(tick, TimerPeriodic, 10 * 10000), EFI_SUCCESS);
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timeout), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(timeout, TimerRelative, 20 * 10000000ull), EFI_SUCCESS);

  host::Frame request = Arp(1, host::kBroadcastMac, kMacA, kNicIp, host::MacAddress{}, kLinuxIp);
  ASSERT_EQ(snp->Transmit(snp, 0, request.size(), request.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  std::optional<ArpSeen> reply;
  for (int round = 0; round < 50 && !reply; ++round) {
    EFI_EVENT events[2] = {snp->WaitForPacket, timeout};
    UINTN index = 9;
    ASSERT_EQ(gBS->WaitForEvent(2, events, &index), EFI_SUCCESS);
    ASSERT_EQ(index, 0u) << "timed out on the virtual clock";
    for (const host::Frame &f : Drain(nic)) {
      std::optional<ArpSeen> arp = ParseArp(f);
      if (arp && arp->op == 2 && arp->senderIp == kLinuxIp && arp->targetIp == kNicIp) reply = arp;
    }
  }
  EXPECT_TRUE(reply.has_value());
  gBS->CloseEvent(tick);
  gBS->CloseEvent(timeout);
}

}  // namespace
