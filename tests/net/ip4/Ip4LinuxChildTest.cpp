// Children against the Linux IPv4 stack, through a TAP port in a network namespace of the
// test's own (Linux 192.0.2.1, Tessaline's child 192.0.2.2): Linux pings the child in one
// piece, fragmented both ways and to the subnet broadcast; a UDP child (its headers built
// here) and a Linux UDP socket exchange datagrams up to several times the MTU; Linux's port
// unreachable comes back to the child as an ICMP error; a Linux bridge as IGMP querier sees
// the child's group, its answers to queries and its leave. Skipped with the reason when this
// machine cannot make namespaces.
#include <chrono>
#include <sstream>

#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/Ip4LinuxPeer.h"

namespace ip4test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLinux = Ip(192, 0, 2, 1);
constexpr uint32_t kChild = Ip(192, 0, 2, 2);
constexpr uint16_t kEchoPort = 7777;
constexpr uint16_t kChildPort = 4444;

// A UDP server of Linux's that answers each datagram with its bytes reversed and prints its
// length, for as many datagrams as its argument says.
constexpr const char *kReverser = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
s.bind(('192.0.2.1', 7777))
s.settimeout(20)
for _ in range(int(sys.argv[1])):
    data, peer = s.recvfrom(65535)
    print(len(data), flush=True)
    s.sendto(data[::-1], peer)
)";

class Ip4LinuxChildTest : public nettest::OverNetFirmware<Ip4ChildTest> {
 protected:
  void SetUp() override {
    if (std::string why = LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Ip4ChildTest::SetUp();
    ASSERT_TRUE(linux.Start(*segment));
  }
  void TearDown() override {
    if (IsSkipped()) return;
    Ip4ChildTest::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }

  EFI_IP4_PROTOCOL *Child(uint8_t protocol, bool icmpErrors = false) {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA config = StaticConfig(protocol, kChild);
    config.AcceptIcmpErrors = icmpErrors;
    EXPECT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
    return ip4;
  }
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit = 5000ms) {
    return linux.Pump([this] { Run(100000); }, done, limit);
  }
  host::CommandResult Ping(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {"ping", "-c", "1", "-W", "5"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::unique_ptr<host::ChildProcess> ping = linux.Spawn(argv);
    return linux.PumpUntilExit([this] { Run(100000); }, *ping, 8000ms);
  }
  // Whether a UDP socket of Linux's is bound to the port yet.
  bool Bound(uint16_t port) {
    const host::CommandResult r = linux.Exec({"ss", "-Hnul", "sport", "= :" + std::to_string(port)});
    return r.output.find(":" + std::to_string(port)) != std::string::npos;
  }
  std::string Mdb() { return linux.Exec({"bridge", "mdb", "show"}).output; }

  LinuxPeer linux;
};

TEST_P(Ip4LinuxChildTest, LinuxPingsAChildWholeFragmentedAndByBroadcast) {
  Child(17);
  struct Case {
    const char *name;
    std::vector<std::string> options;
  } cases[] = {
      {"plain", {"192.0.2.2"}},
      {"4000 bytes", {"-s", "4000", "192.0.2.2"}},
      {"60000 bytes", {"-s", "60000", "192.0.2.2"}},
      {"the subnet broadcast", {"-b", "192.0.2.255"}},
  };
  for (const Case &c : cases) {
    const host::CommandResult result = Ping(c.options);
    EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find("from 192.0.2.2"), std::string::npos) << c.name << ": " << result.output;
  }
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4LinuxChildTest, UdpWithALinuxSocketBothWaysAcrossTheMtu) {
  EFI_IP4_PROTOCOL *udp = Child(17);
  const size_t sizes[] = {1, 1472, 1473, 8000, 30000};
  std::unique_ptr<host::ChildProcess> server =
      linux.Spawn({"/usr/bin/python3", "-c", kReverser, std::to_string(std::size(sizes))});
  ASSERT_TRUE(Pump([&] { return Bound(kEchoPort); }, 5000ms)) << "the server did not start";

  std::ostringstream expectedLengths;
  for (size_t size : sizes) {
    const Bytes data = Pattern(size, uint8_t(size));
    RxToken rx;
    ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
    TxToken tx(kLinux, Udp(kChild, kLinux, kChildPort, kEchoPort, data), 3);
    ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS);
    ASSERT_TRUE(Pump([&] { return rx.done.notified > 0; })) << size << " bytes: no answer";
    EXPECT_EQ(tx.token.Status, EFI_SUCCESS) << size;
    ASSERT_EQ(rx.token.Status, EFI_SUCCESS) << size;
    // Linux's checksum over the pseudo-header is the one we compute for the same datagram.
    EXPECT_EQ(rx.Data(), Udp(kLinux, kChild, kEchoPort, kChildPort, Bytes(data.rbegin(), data.rend()))) << size;
    EXPECT_EQ(HostOrder(rx.Rx()->Header->SourceAddress), kLinux);
    rx.Recycle();
    expectedLengths << size << "\n";
  }
  const host::CommandResult result = server->Wait(2000ms);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, expectedLengths.str()) << "what Linux's socket got";
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4LinuxChildTest, LinuxsPortUnreachableComesBackAsAnIcmpError) {
  EFI_IP4_PROTOCOL *udp = Child(17, true);
  RxToken rx;
  ASSERT_EQ(udp->Receive(udp, rx.Token()), EFI_SUCCESS);
  const Bytes datagram = Udp(kChild, kLinux, kChildPort, 9, Pattern(64));
  TxToken tx(kLinux, datagram);
  ASSERT_EQ(udp->Transmit(udp, tx.Token()), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return rx.done.notified > 0; })) << "no answer from Linux";
  EXPECT_EQ(rx.token.Status, EFI_ICMP_ERROR);
  const Bytes message = rx.Data();
  ASSERT_GE(message.size(), 8u + 20u + 8u);
  EXPECT_EQ(message[0], 3) << "destination unreachable";
  EXPECT_EQ(message[1], 3) << "port unreachable";
  EXPECT_EQ(message[8 + 9], 17) << "about our UDP datagram";
  EXPECT_EQ(Bytes(message.begin() + 28, message.begin() + 36), Bytes(datagram.begin(), datagram.begin() + 8))
      << "quoting its UDP header";
  EXPECT_EQ(HostOrder(rx.Rx()->Header->SourceAddress), kLinux);
  rx.Recycle();
}

// The bridge sends a general query every second, wants answers within half a second and
// forgets a group after two seconds without a report.
TEST_P(Ip4LinuxChildTest, ABridgeQuerierSeesTheGroupItsReportsAndItsLeave) {
  const std::string tapName = linux.tap->Name();
  for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
           {"ip", "addr", "flush", "dev", tapName},
           {"ip", "link", "add", "br0", "type", "bridge", "mcast_snooping", "1", "mcast_querier", "1",
            "mcast_query_interval", "100", "mcast_startup_query_interval", "100", "mcast_query_response_interval",
            "50", "mcast_membership_interval", "200", "mcast_query_use_ifaddr", "1"},
           {"ip", "link", "set", tapName, "master", "br0"},
           {"ip", "addr", "add", LinuxPeer::kCidr, "dev", "br0"},
           {"ip", "link", "set", "br0", "up"},
       }) {
    const host::CommandResult r = linux.Exec(command);
    ASSERT_EQ(r.exitCode, 0) << host::CommandText(command) << ": " << r.output;
  }
  EFI_IP4_PROTOCOL *member = Child(17);
  auto reports = [&] {
    size_t n = 0;
    for (const Seen &s : Sent()) n += s.protocol == 2 && !s.payload.empty() && s.payload[0] == 0x16 ? 1 : 0;
    return n;
  };

  EFI_IPv4_ADDRESS group = Addr(Ip(239, 1, 1, 1));
  ASSERT_EQ(member->Groups(member, TRUE, &group), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return Mdb().find("239.1.1.1") != std::string::npos; }, 5000ms)) << Mdb();

  // Well past the bridge's two seconds: it keeps the group only because we answer.
  size_t answered = reports();
  Pump([] { return false; }, 6000ms);
  answered += reports();
  EXPECT_NE(Mdb().find("239.1.1.1"), std::string::npos) << "the group was forgotten";
  EXPECT_GE(answered, 4u) << "the join's two reports and answers to queries";

  ASSERT_EQ(member->Groups(member, FALSE, &group), EFI_SUCCESS);
  size_t leaves = 0;
  for (const Seen &s : Sent()) leaves += s.protocol == 2 && !s.payload.empty() && s.payload[0] == 0x17 ? 1 : 0;
  EXPECT_EQ(leaves, 1u);
  EXPECT_TRUE(Pump([&] { return Mdb().find("239.1.1.1") == std::string::npos; }, 6000ms)) << Mdb();
}

INSTANTIATE_TEST_SUITE_P(, Ip4LinuxChildTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
