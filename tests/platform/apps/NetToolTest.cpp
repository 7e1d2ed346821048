// NetTool started as an image in the host firmware, over the host's NIC and over the
// U-Boot-like one, with our deferred-call, MNP, ARP, IPv4, UDP and DHCP drivers loaded but not
// connected (the tool connects the NIC itself), a scripted peer at 192.0.2.9 that answers ARP
// and, unless told otherwise, echo requests, putting fragmented ones together first, and a
// DHCP server at 192.0.2.1 that offers 192.0.2.100/24 with itself as the router.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "lib/base/Base.h"
#include "net/ip4/Ip4Driver.h"
#include "net/wire/ArpWire.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/drivers/udp4/Udp4Driver.h"
#include "platform/host/net/ScriptedDhcpServer.h"
#include "platform/apps/nettool/NetTool.h"
#include "tests/net/ip4/Ip4TestWire.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

using ip4test::Bytes;
using ip4test::Ip;

constexpr uint32_t kPeerAddress = Ip(192, 0, 2, 9);
constexpr uint32_t kServerAddress = Ip(192, 0, 2, 1);
const host::MacAddress kServerMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x0d};
constexpr size_t kFragmentData = 1480;  // what one 1500-byte datagram carries after its header

// How the peer answers an echo request.
enum class Echo { Answer, Silent, WrongData };

class NetToolTest : public NetDriverOverFirmwareTest {
 protected:
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    ip4Image = LoadDriver(Ip4ModuleEntry);
    udp4Image = LoadDriver(Udp4DriverEntry);
    dhcp4Image = LoadDriver(Dhcp4DriverEntry);
    peer->SetHandler([this](host::ScriptedPeer &self, const host::Frame &frame) { Answer(self, frame); });
    server = std::make_unique<host::ScriptedDhcpServer>(segment->AddPeer(kServerMac), kServerAddress);
  }
  void TearDown() override {
    server.reset();
    if (dhcp4Image != nullptr) EXPECT_EQ(fw.Images().Unload(dhcp4Image), EFI_SUCCESS);
    if (udp4Image != nullptr) EXPECT_EQ(fw.Images().Unload(udp4Image), EFI_SUCCESS);
    if (ip4Image != nullptr) EXPECT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
    NetDriverOverFirmwareTest::TearDown();
  }

  // Starts the tool with these load options (as U-Boot's bootargs hand them) and returns its
  // status; what it printed goes to `printed`.
  EFI_STATUS RunTool(const std::u16string &options) {
    host::ImageInfo info;
    info.entry = NetToolMain;
    const auto *bytes = reinterpret_cast<const uint8_t *>(options.c_str());
    info.loadOptions.assign(bytes, bytes + (options.size() + 1) * sizeof(char16_t));
    EFI_HANDLE image = fw.Images().Create(info);
    fw.ConOut().ClearTranscript();
    const EFI_STATUS status = gBS->StartImage(image, nullptr, nullptr);
    // The tool made itself the image of the lib/base globals.
    gImageHandle = imageHandle;
    printed = fw.ConOut().TranscriptUtf8();
    return status;
  }
  // An ICMP datagram from the peer to the address the tests give the tool, 192.0.2.1.
  static ip4test::Datagram ToStation(Bytes message) {
    ip4test::Datagram d;
    d.dst = kNicMac;
    d.src = kPeerMac;
    d.protocol = 1;
    d.srcIp = kPeerAddress;
    d.dstIp = Ip(192, 0, 2, 1);
    d.payload = std::move(message);
    return d;
  }
  bool Printed(const std::string &line) const { return printed.find(line + "\r\n") != std::string::npos; }

  void Answer(host::ScriptedPeer &self, const host::Frame &frame) {
    uint16_t type = 0;
    host::FrameEtherType(frame, &type);
    if (type == ETHER_TYPE_ARP) {
      ARP_IPV4_VIEW arp;
      if (!ArpWireParse(frame.data() + 14, UINT32(frame.size() - 14), 1, 6, &arp).Passed() ||
          arp.Operation != ARP_OPERATION_REQUEST || ReadBigEndian32(arp.TargetIp) != kPeerAddress)
        return;
      host::MacAddress asker;
      std::copy_n(arp.SenderHw, 6, asker.begin());
      UINT8 askerIp[4];
      std::memcpy(askerIp, arp.SenderIp, 4);
      self.Inject(host::BuildFrame(asker, self.Mac(), ETHER_TYPE_ARP,
                                   ArpPacket(ARP_OPERATION_REPLY, self.Mac(), kPeerIp, asker, askerIp)));
      return;
    }
    std::optional<ip4test::Seen> seen = ip4test::Decode(frame);
    if (seen) received.push_back(*seen);
    if (!seen || seen->protocol != 1 || seen->dstIp != kPeerAddress) return;
    std::vector<ip4test::Seen> &pieces = fragments[seen->id];
    pieces.push_back(*seen);
    std::optional<Bytes> request = ip4test::Reassemble(pieces);
    if (!request) return;
    fragments.erase(seen->id);
    if (request->size() < 8 || (*request)[0] != 8) return;
    requests.push_back(*request);
    if (echo == Echo::Silent) return;

    Bytes data(request->begin() + 8, request->end());
    if (echo == Echo::WrongData && !data.empty()) data.back() ^= 0xFF;
    const uint16_t identifier = uint16_t((*request)[4] << 8 | (*request)[5]);
    const uint16_t sequence = uint16_t((*request)[6] << 8 | (*request)[7]);
    const Bytes reply = ip4test::IcmpEcho(0, identifier, sequence, data);
    for (size_t offset = 0; offset < reply.size(); offset += kFragmentData) {
      ip4test::Datagram d;
      d.dst = seen->src;
      d.src = self.Mac();
      d.protocol = 1;
      d.id = uint16_t(0x9000 + requests.size());
      d.srcIp = kPeerAddress;
      d.dstIp = seen->srcIp;
      d.offset = uint16_t(offset);
      d.mf = offset + kFragmentData < reply.size();
      d.payload.assign(reply.begin() + offset, reply.begin() + std::min(reply.size(), offset + kFragmentData));
      self.Inject(ip4test::Build(d));
    }
  }

  EFI_HANDLE ip4Image = nullptr;
  EFI_HANDLE udp4Image = nullptr;
  EFI_HANDLE dhcp4Image = nullptr;
  std::unique_ptr<host::ScriptedDhcpServer> server;
  std::string printed;
  Echo echo = Echo::Answer;
  std::map<uint16_t, std::vector<ip4test::Seen>> fragments;
  std::vector<Bytes> requests;  // the echo requests the peer received, put together
  std::vector<ip4test::Seen> received;  // every IPv4 frame the peer received
};

TEST_P(NetToolTest, ConnectsTheNicSetsAStaticAddressAndPingsThroughIt) {
  ASSERT_EQ(RunTool(u"static 192.0.2.1/24 192.0.2.9 -p 192.0.2.9 -c 2 -s 4000"), EFI_SUCCESS) << printed;
  VOID *binding = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiIp4ServiceBindingProtocolGuid, &binding), EFI_SUCCESS)
      << "the tool connected the NIC, recursively";
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, static, address 192.0.2.1/24, gateway 192.0.2.9")) << printed;
  EXPECT_TRUE(Printed("NetTool: 4008 bytes from 192.0.2.9: seq 1")) << printed;
  EXPECT_TRUE(Printed("NetTool: 4008 bytes from 192.0.2.9: seq 2")) << printed;
  EXPECT_TRUE(Printed("NetTool: 192.0.2.9: 2 sent, 2 received")) << printed;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 4008u) << "a 4000-byte echo, put together from its fragments";
  EXPECT_EQ(requests[1][7], 2) << "the second request's sequence number";
  // The address is the IPv4 layer's: it stays when the tool has gone.
  ASSERT_EQ(RunTool(u""), EFI_SUCCESS);
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, static, address 192.0.2.1/24, gateway 192.0.2.9")) << printed;
  // Another address in its place, and no DHCP server is asked.
  ASSERT_EQ(RunTool(u"eth0 static 198.51.100.4/25"), EFI_SUCCESS) << printed;
  // The gateway item is not changed by a new address: its route stays, as after a restart.
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, static, address 198.51.100.4/25, gateway 192.0.2.9")) << printed;
  EXPECT_TRUE(server->heard.empty());
}

TEST_P(NetToolTest, TakesADhcpLeaseAndPingsThroughIt) {
  ASSERT_EQ(RunTool(u"dhcp -p 192.0.2.9 -c 1"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, dhcp, address 192.0.2.100/24, gateway 192.0.2.1")) << printed;
  EXPECT_TRUE(Printed("NetTool: 192.0.2.9: 1 sent, 1 received")) << printed;
  ASSERT_FALSE(server->heard.empty());
  EXPECT_EQ(server->heard.front().type, 1) << "a DISCOVER first";
  ASSERT_EQ(requests.size(), 1u);

  // Back to static, then DHCP again: the lease comes anew.
  ASSERT_EQ(RunTool(u"static 192.0.2.7/24"), EFI_SUCCESS) << printed;
  server->heard.clear();
  server->script.offered = Ip(192, 0, 2, 101);
  ASSERT_EQ(RunTool(u"dhcp -p 192.0.2.9 -c 1"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, dhcp, address 192.0.2.101/24, gateway 192.0.2.1")) << printed;
  EXPECT_TRUE(Printed("NetTool: 192.0.2.9: 1 sent, 1 received")) << printed;
}

TEST_P(NetToolTest, NoLeaseInTimeIsATimeOut) {
  server->script.onDiscover = host::DhcpAnswer::Silent;
  const uint64_t start = fw.Now();
  EXPECT_EQ(RunTool(u"dhcp -w 3"), EFI_TIMEOUT) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: waiting up to 3 s for the address")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: no address after 3 s")) << printed;
  EXPECT_GE(fw.Now() - start, 3 * 10000000ull);
  EXPECT_FALSE(server->heard.empty()) << "the DHCP layer asked";
}

TEST_P(NetToolTest, APingThatGoesUnansweredOrComesBackAlteredTimesOut) {
  for (Echo kind : {Echo::Silent, Echo::WrongData}) {
    echo = kind;
    requests.clear();
    EXPECT_EQ(RunTool(u"static 192.0.2.1/24 -p 192.0.2.9 -c 2"), EFI_TIMEOUT) << printed;
    EXPECT_EQ(requests.size(), 2u) << printed;
    EXPECT_TRUE(Printed("NetTool: no reply from 192.0.2.9: seq 1 (Time out)")) << printed;
    EXPECT_TRUE(Printed("NetTool: 192.0.2.9: 2 sent, 0 received")) << printed;
  }
}

TEST_P(NetToolTest, StaysPollingUntilItsTimeIsUpOrAKeyIsPressed) {
  const uint64_t start = fw.Now();
  ASSERT_EQ(RunTool(u"static 192.0.2.1/24 -t 2"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("NetTool: polling the network for 2 s; a key stops it")) << printed;
  EXPECT_TRUE(Printed("NetTool: done")) << printed;
  EXPECT_GE(fw.Now() - start, 2 * 10000000ull);

  // While it polls, the station answers: a peer's echo request to it gets its reply.
  fw.ConIn().ScheduleKeys(fw.Now() + 5000000, {{0, u'q'}});
  const ip4test::Datagram ping = ToStation(ip4test::IcmpEcho(8, 7, 1, ip4test::Pattern(32)));
  received.clear();
  fw.Events().At(fw.Now() + 2000000, [this, ping] { peer->Inject(ip4test::Build(ping)); });
  ASSERT_EQ(RunTool(u"static 192.0.2.1/24 -t 60"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("NetTool: stopped by a key")) << printed;
  const Bytes reply = ip4test::IcmpEcho(0, 7, 1, ip4test::Pattern(32));
  EXPECT_TRUE(std::any_of(received.begin(), received.end(), [&](const ip4test::Seen &s) { return s.payload == reply; }))
      << "no echo reply while the tool polled";
}

TEST_P(NetToolTest, NamesWhatItCannotDo) {
  struct Case {
    const char16_t *options;
    EFI_STATUS status;
    const char *line;
  } cases[] = {
      {u"eth3", EFI_NOT_FOUND, "NetTool: no eth3 (1 network interface)"},
      {u"-p 192.0.2.9", EFI_NO_MAPPING, "NetTool: eth0 has no address to ping from"},
      {u"static 192.0.2.1/24 -w", EFI_INVALID_PARAMETER, "NetTool: -w needs SECONDS: ''"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RunTool(c.options), c.status) << printed;
    EXPECT_TRUE(Printed(c.line)) << printed;
  }
  // Without the IPv4 driver, the NIC has no IPv4 stack to configure.
  ASSERT_EQ(fw.Images().Unload(dhcp4Image), EFI_SUCCESS);
  dhcp4Image = nullptr;
  ASSERT_EQ(fw.Images().Unload(udp4Image), EFI_SUCCESS);
  udp4Image = nullptr;
  ASSERT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  ip4Image = nullptr;
  EXPECT_EQ(RunTool(u""), EFI_SUCCESS);
  EXPECT_TRUE(Printed("eth0: 02:00:5E:10:00:01, no IPv4 stack")) << printed;
  EXPECT_EQ(RunTool(u"static 192.0.2.1/24"), EFI_NOT_FOUND);
  EXPECT_TRUE(Printed("NetTool: eth0 has no IPv4 stack (are the network drivers loaded?)")) << printed;
}

TEST_P(NetToolTest, ListsWhatEachLayerDroppedAndWhy) {
  ASSERT_EQ(RunTool(u"static 192.0.2.1/24 -t 1 -d"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: MNP dropped nothing")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: ARP dropped nothing")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: IPv4 dropped nothing")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: UDP4 dropped nothing")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: DHCP4 dropped nothing")) << printed;

  // Two datagrams with a bad header checksum, to the address the tool holds while it polls.
  ip4test::Datagram bad = ToStation(ip4test::IcmpEcho(8, 7, 1, ip4test::Pattern(8)));
  bad.checksum = 0x1234;
  for (uint64_t at : {3000000ull, 4000000ull})
    fw.Events().At(fw.Now() + at, [this, bad] { peer->Inject(ip4test::Build(bad)); });
  ASSERT_EQ(RunTool(u"static 192.0.2.1/24 -t 1 -d"), EFI_SUCCESS) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: IPv4 dropped 2 for bad checksum")) << printed;
  EXPECT_TRUE(Printed("NetTool: eth0: MNP dropped nothing")) << printed;
}

INSTANTIATE_TEST_SUITE_P(, NetToolTest, NET_FIRMWARES, NetFirmwareName);

}  // namespace
}  // namespace nettest
