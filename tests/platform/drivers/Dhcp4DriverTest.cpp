// The DHCP driver against the scripted server on the virtual segment: the lease as the
// IPv4 configuration reads it, the exchange with and without an event, leases of every
// shape, servers that never answer or refuse, renewal and expiry on the virtual clock, the
// members' refusals, Build and Parse, and hostile replies dropped for their reason.
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/drivers/dhcp4/Dhcp4Impl.h"
#include "platform/host/net/ScriptedDhcpServer.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace dhcptest {
namespace {

using ip4test::Ip;
using ip4test::kPeer;
constexpr uint32_t kOffered = 0xC0000264;  // 192.0.2.100

uint32_t Host(const EFI_IPv4_ADDRESS &a) { return ip4test::HostOrder(a); }

// Each test gets a fresh firmware, the DHCP driver connected on top of the UDP fixture, and a
// server at kPeer. The driver's children are driven through protocol calls, the server through its
// script, and time moves only when a test runs the clock or a call waits by itself.
class Dhcp4Test : public udptest::Udp4Test {
 protected:
  Dhcp4Test() = default;
  explicit Dhcp4Test(bool uboot) : Udp4Test(uboot) {}
  // The order matters: the base fixture brings up the layers below and the peer, the driver is
  // loaded and connected on them, and the server is built on *peer last.
  void SetUp() override {
    Udp4Test::SetUp();
    dhcpImage = LoadDriver(Dhcp4DriverEntry);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    server = std::make_unique<host::ScriptedDhcpServer>(*peer, kPeer);
  }
  // Runs in the reverse order of SetUp. The driver is unloaded while the layers it uses are still
  // there, and the server is dropped before the base fixture takes down the peer it was built on.
  // The null check covers a SetUp that ended before the image was loaded.
  void TearDown() override {
    if (dhcpImage != nullptr) EXPECT_EQ(fw.Images().Unload(dhcpImage), EFI_SUCCESS);
    server.reset();
    Udp4Test::TearDown();
  }
  // Pass a handle only when the test destroys the child itself; otherwise the child stays until
  // the driver goes.
  EFI_DHCP4_PROTOCOL *NewDhcp(EFI_HANDLE *handle = nullptr) {
    return CreateChild<EFI_DHCP4_PROTOCOL>(gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, handle);
  }
  // What the IPv4 configuration does: the mode data's configuration with its one option,
  // the parameter request list 1, 3, 6.
  EFI_DHCP4_PROTOCOL *ConfiguredDhcp(EFI_DHCP4_CALLBACK callback = nullptr, VOID *context = nullptr) {
    EFI_DHCP4_PROTOCOL *dhcp = NewDhcp();
    // EXPECT with an early return, because gtest's ASSERT macros only work in functions that
    // return void. Callers that get nullptr have a failed test already.
    EXPECT_NE(dhcp, nullptr);
    if (dhcp == nullptr) return nullptr;
    EFI_DHCP4_MODE_DATA mode;
    EXPECT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
    EXPECT_EQ(mode.State, Dhcp4Stopped);
    // Starts from the values the driver reports, so only the fields set below differ from its
    // defaults.
    EFI_DHCP4_CONFIG_DATA config = mode.ConfigData;
    config.OptionCount = 1;
    // OptionList is an array of pointers, here with one entry. It points at a fixture member and
    // not at a local, so it is still valid after this function returns.
    config.OptionList = &parameterList;
    config.Dhcp4Callback = callback;
    config.CallbackContext = context;
    EXPECT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
    return dhcp;
  }
  EFI_DHCP4_MODE_DATA Mode(EFI_DHCP4_PROTOCOL *dhcp) {
    // Zeroed first, so a failed GetModeData gives the caller zeros to compare and not stack
    // contents.
    EFI_DHCP4_MODE_DATA mode{};
    EXPECT_EQ(dhcp->GetModeData(dhcp, &mode), EFI_SUCCESS);
    return mode;
  }
  // The options of a packet as Parse gives them, asked for as the IPv4 configuration asks.
  std::vector<EFI_DHCP4_PACKET_OPTION *> Options(EFI_DHCP4_PROTOCOL *dhcp, EFI_DHCP4_PACKET *packet) {
    // Two calls: the first, with no list, must fail with EFI_BUFFER_TOO_SMALL and set count; the
    // second fills a list of that size. A packet with no options at all would fail the first
    // check, so use this only on packets that have some.
    UINT32 count = 0;
    EXPECT_EQ(dhcp->Parse(dhcp, packet, &count, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<EFI_DHCP4_PACKET_OPTION *> list(count);
    EXPECT_EQ(dhcp->Parse(dhcp, packet, &count, list.data()), EFI_SUCCESS);
    return list;
  }
  // Gives the first option with this code, or nullptr when there is none. If a packet held the
  // same code twice, the later one would not be seen.
  static const EFI_DHCP4_PACKET_OPTION *Find(const std::vector<EFI_DHCP4_PACKET_OPTION *> &list, uint8_t code) {
    for (EFI_DHCP4_PACKET_OPTION *o : list)
      if (o->OpCode == code) return o;
    return nullptr;
  }
  // The counter belongs to the NIC's service and adds up over the test, so compare it with a value
  // read before the packet was sent.
  UINT32 DhcpDropped(NET_DROP_REASON reason) const { return NetDropCount(Dhcp4ServiceDrops(Nic()), reason); }
  // Moves the clock in steps of 100 ms until done() or limit seconds.
  bool RunUntil(const std::function<bool()> &done, double limit) {
    // Run takes units of 100 ns, so 1000000 is 100 ms. The condition is tested before each step,
    // so nothing runs if it already holds, and once more on return, so a change in the last step
    // still counts.
    for (double t = 0; t < limit && !done(); t += 0.1) Run(1000000);
    return done();
  }

  EFI_HANDLE dhcpImage = nullptr;
  std::unique_ptr<host::ScriptedDhcpServer> server;
  // One option in wire form: code 55, length 3, then the three requested codes 1, 3 and 6.
  UINT8 parameterBytes[5] = {55, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION *parameterList = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(parameterBytes);
};

// The lease, with the server answering unicast or broadcast, on a firmware and NIC that
// behave as the UEFI standard says and as U-Boot's do.
struct LeaseCase {
  bool uboot;
  host::DhcpDelivery delivery;
};
class Dhcp4LeaseTest : public Dhcp4Test, public testing::WithParamInterface<LeaseCase> {
 protected:
  // GetParam is static and gtest sets the parameter before it builds the fixture, so it can be
  // read here although the WithParamInterface base is constructed after Dhcp4Test.
  Dhcp4LeaseTest() : Dhcp4Test(GetParam().uboot) {}
};

TEST_P(Dhcp4LeaseTest, StartWithoutAnEventReturnsWithTheLease) {
  server->script.delivery = GetParam().delivery;
  server->script.dns = std::vector<uint8_t>{192, 0, 2, 53, 192, 0, 2, 54};
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_NE(dhcp, nullptr);
  // With no event Start does not return until the exchange is over, so the mode can be read at
  // once without moving the clock.
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  const EFI_DHCP4_MODE_DATA mode = Mode(dhcp);
  EXPECT_EQ(mode.State, Dhcp4Bound);
  EXPECT_EQ(Host(mode.ClientAddress), kOffered);
  // Mask, router and lease time are not set by this test; the expected values are what the
  // server's script holds by default.
  EXPECT_EQ(Host(mode.SubnetMask), 0xFFFFFF00u);
  EXPECT_EQ(Host(mode.RouterAddress), Ip(192, 0, 2, 1));
  EXPECT_EQ(Host(mode.ServerAddress), kPeer);
  EXPECT_EQ(mode.LeaseTime, 3600u);
  ASSERT_NE(mode.ReplyPacket, nullptr);
  const auto options = Options(dhcp, mode.ReplyPacket);
  const EFI_DHCP4_PACKET_OPTION *dns = Find(options, DHCP_OPTION_DNS);
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->Length, 8);
  EXPECT_EQ(std::vector<uint8_t>(dns->Data, dns->Data + 8), (std::vector<uint8_t>{192, 0, 2, 53, 192, 0, 2, 54}));

  // On the wire: a DISCOVER and a REQUEST, broadcast from 0.0.0.0 with the broadcast flag
  // clear, one transaction, the caller's parameters, the REQUEST naming offer and server.
  ASSERT_EQ(server->heard.size(), 2u);
  const host::DhcpHeard &discover = server->heard[0], &request = server->heard[1];
  EXPECT_EQ(discover.type, DHCP_DISCOVER);
  EXPECT_EQ(request.type, DHCP_REQUEST);
  for (const host::DhcpHeard *h : {&discover, &request}) {
    EXPECT_EQ(h->srcIp, 0u);
    EXPECT_EQ(h->dstIp, IP4_LIMITED_BROADCAST);
    EXPECT_FALSE(h->broadcastFlag);
    EXPECT_EQ(h->chaddr, nettest::kNicMac);
    EXPECT_EQ(h->parameters, (std::vector<uint8_t>{1, 3, 6}));
  }
  // The same xid ties the REQUEST to the offer that answered the DISCOVER.
  EXPECT_EQ(request.xid, discover.xid);
  EXPECT_EQ(request.requested, std::optional<uint32_t>(kOffered));
  EXPECT_EQ(request.serverId, std::optional<uint32_t>(kPeer));

  // The IPv4 configuration stops and resets the child when it has read the lease.
  EXPECT_EQ(dhcp->Stop(dhcp), EFI_SUCCESS);
  EXPECT_EQ(dhcp->Configure(dhcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Stopped);
  // The reset drops the stored reply too, so a pointer taken from the mode data before must not be
  // used after it.
  EXPECT_EQ(Mode(dhcp).ReplyPacket, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Firmware, Dhcp4LeaseTest,
                         testing::Values(LeaseCase{false, host::DhcpDelivery::Unicast},
                                         LeaseCase{false, host::DhcpDelivery::Broadcast},
                                         LeaseCase{true, host::DhcpDelivery::Unicast},
                                         LeaseCase{true, host::DhcpDelivery::Broadcast}),
                         [](const testing::TestParamInfo<LeaseCase> &info) {
                           // Gives names such as UefiUnicast. gtest needs them unique and made of
                           // letters, digits and underscores.
                           return std::string(info.param.uboot ? "Uboot" : "Uefi") +
                                  (info.param.delivery == host::DhcpDelivery::Unicast ? "Unicast" : "Broadcast");
                         });

// Every test over the host firmware and over one with U-Boot's switches on (its NIC included).
class Dhcp4DriverTest : public Dhcp4Test, public testing::WithParamInterface<bool> {
 protected:
  // The parameter goes straight to the uboot switch of the base fixture.
  Dhcp4DriverTest() : Dhcp4Test(GetParam()) {}
};

// The option bytes of each lease come back as the server sent them; the IPv4
// configuration decides what a DNS option of 6 bytes or a router of 0.0.0.0 means.
TEST_P(Dhcp4DriverTest, LeasesOfEveryShapeWithACompletionEvent) {
  struct Case {
    const char *name;
    std::optional<std::vector<uint8_t>> dns;
    std::optional<uint32_t> router;
  } cases[] = {
      {"no DNS option", std::nullopt, Ip(192, 0, 2, 1)},
      {"DNS of 6 bytes", std::vector<uint8_t>{192, 0, 2, 53, 192, 0}, Ip(192, 0, 2, 1)},
      {"DNS of 8 bytes", std::vector<uint8_t>{192, 0, 2, 53, 192, 0, 2, 54}, Ip(192, 0, 2, 1)},
      {"router 0.0.0.0", std::nullopt, 0u},
      {"no router", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    // The script is changed before Start, so the same server gives a different lease on each turn.
    server->script.dns = c.dns;
    server->script.router = c.router;
    EFI_HANDLE handle = nullptr;
    EFI_DHCP4_PROTOCOL *dhcp = NewDhcp(&handle);
    // All zero: no option list, no callback and no schedule of its own, which the driver accepts
    // and fills with its defaults.
    EFI_DHCP4_CONFIG_DATA config = {};
    ASSERT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS) << c.name;
    nettest::Completion done;
    ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS) << c.name;
    EXPECT_EQ(done.notified, 0) << c.name << ": the exchange runs in the background";
    ASSERT_TRUE(RunUntil([&] { return done.notified != 0; }, 5)) << c.name;
    const EFI_DHCP4_MODE_DATA mode = Mode(dhcp);
    EXPECT_EQ(mode.State, Dhcp4Bound) << c.name;
    EXPECT_EQ(Host(mode.RouterAddress), c.router.value_or(0)) << c.name;
    const auto options = Options(dhcp, mode.ReplyPacket);
    const EFI_DHCP4_PACKET_OPTION *dns = Find(options, DHCP_OPTION_DNS);
    EXPECT_EQ(dns != nullptr, c.dns.has_value()) << c.name;
    // The 6-byte option must come through with length 6, neither dropped nor cut to a whole
    // address.
    if (dns != nullptr) EXPECT_EQ(dns->Length, c.dns->size()) << c.name;
    // The handle is needed for this. The NIC takes one configured child at a time, so the next
    // turn's Configure would be refused if this child stayed.
    ASSERT_EQ(DestroyChild(gEfiDhcp4ServiceBindingProtocolGuid, handle), EFI_SUCCESS) << c.name;
    server->heard.clear();
  }
}

TEST_P(Dhcp4DriverTest, AServerThatNeverAnswersIsGivenUpOn) {
  server->script.onDiscover = host::DhcpAnswer::Silent;
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  nettest::Completion done;
  ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS);
  // The default schedule: DISCOVERs at 0, 4, 12 and 28 s, given up at 60 s.
  const uint64_t marks[] = {39, 119, 279, 598};  // tenths of a second
  for (size_t i = 0; i < 4; ++i) {
    // Runs only the time since the previous mark. For i = 1 that is 119 - 39 = 80 tenths, from 3.9
    // s to 11.9 s: the DISCOVER at 4 s falls inside, the one at 12 s does not, so two have been
    // heard.
    Run((marks[i] - (i == 0 ? 0 : marks[i - 1])) * 1000000);
    EXPECT_EQ(server->heard.size(), i + 1) << "by " << marks[i] << " tenths";
  }
  EXPECT_EQ(done.notified, 0);
  // The clock stands at 59.8 s, so one more second passes the 60 s mark.
  ASSERT_TRUE(RunUntil([&] { return done.notified != 0; }, 1));
  // Init and not Stopped: the child is still configured, so it can be configured anew and started
  // again below.
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Init);
  EXPECT_EQ(server->heard.size(), 4u);
  // The caller's own schedule, without an event: one try of 2 s.
  UINT32 timeout = 2;
  EFI_DHCP4_CONFIG_DATA config = Mode(dhcp).ConfigData;
  config.DiscoverTryCount = 1;
  // DiscoverTimeout points to an array with one entry per try, so a single UINT32 is enough for a
  // count of 1. It is a local, which lives past the blocking Start.
  config.DiscoverTimeout = &timeout;
  ASSERT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
  // Without an event the failure comes back as the result of Start itself.
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_TIMEOUT);
  // The four DISCOVERs from before and the single new one.
  EXPECT_EQ(server->heard.size(), 5u);
}

TEST_P(Dhcp4DriverTest, AServerThatRefusesEveryRequest) {
  server->script.onRequest = host::DhcpAnswer::Nak;
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_NO_RESPONSE);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Init);
  size_t discovers = 0;
  // heard also holds the REQUESTs that were refused, so only the DISCOVERs are counted.
  for (const host::DhcpHeard &h : server->heard) discovers += h.type == DHCP_DISCOVER ? 1 : 0;
  EXPECT_EQ(discovers, DHCP4_NAK_LIMIT) << "each NAK starts the discovery again";
}

// T1 and T2 of a 100-second lease on the virtual clock: the renewal goes unicast from the
// leased address and is answered; then the server falls silent and the lease runs out.
TEST_P(Dhcp4DriverTest, TheLeaseIsRenewedThenLost) {
  server->script.lease = 100;
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  // Drops the DISCOVER and REQUEST of the first exchange, so heard[0] below is the renewal.
  server->heard.clear();
  // By DHCP's usual rule T1 is half the lease, 50 s here, and T2 seven eighths of it, 87.5 s. The
  // limit of 51 s leaves a little room after T1.
  ASSERT_TRUE(RunUntil([&] { return !server->heard.empty(); }, 51));
  const host::DhcpHeard renew = server->heard[0];
  EXPECT_EQ(renew.type, DHCP_REQUEST);
  EXPECT_EQ(renew.ciaddr, kOffered);
  EXPECT_EQ(renew.srcIp, kOffered);
  EXPECT_EQ(renew.dstIp, kPeer);
  // A renewing REQUEST gives its address in ciaddr and leaves out the server identifier, unlike
  // the REQUEST that picks an offer.
  EXPECT_FALSE(renew.serverId.has_value());
  // 100 ms for the ACK to arrive. The state is back to Bound and the times count anew from this
  // renewal.
  Run(1000000);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound);
  server->script.onRequest = host::DhcpAnswer::Silent;
  server->heard.clear();
  ASSERT_TRUE(RunUntil([&] { return Mode(dhcp).State == Dhcp4Renewing; }, 51));
  // The limits follow the timers: from T1 to T2 is 87.5 - 50 = 37.5 s, inside 40, and from T2 to
  // the end of the lease 12.5 s, inside the 20 allowed below.
  ASSERT_TRUE(RunUntil([&] { return Mode(dhcp).State == Dhcp4Rebinding; }, 40));
  // The last message is checked, since unanswered unicast renewals may stand before it in heard.
  EXPECT_EQ(server->heard.back().dstIp, IP4_LIMITED_BROADCAST) << "rebinding asks any server";
  ASSERT_TRUE(RunUntil([&] { return Mode(dhcp).State == Dhcp4Init; }, 20));
  EXPECT_EQ(Mode(dhcp).ReplyPacket, nullptr);
}

TEST_P(Dhcp4DriverTest, MembersRefuseWhatTheStateDoesNotAllow) {
  EFI_DHCP4_PROTOCOL *dhcp = NewDhcp();
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(dhcp->RenewRebind(dhcp, FALSE, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(dhcp->Release(dhcp), EFI_ACCESS_DENIED);
  EFI_DHCP4_CONFIG_DATA bad = {};
  bad.DiscoverTryCount = 3;
  EXPECT_EQ(dhcp->Configure(dhcp, &bad), EFI_INVALID_PARAMETER) << "tries without timeouts";
  // Cleared before each case so that it holds one fault only and the refusal can have no other
  // cause.
  bad = {};
  bad.OptionCount = 1;
  EXPECT_EQ(dhcp->Configure(dhcp, &bad), EFI_INVALID_PARAMETER) << "options without a list";
  bad = {};
  bad.ClientAddress = ip4test::Addr(Ip(224, 0, 0, 1));
  EXPECT_EQ(dhcp->Configure(dhcp, &bad), EFI_INVALID_PARAMETER) << "a multicast address to ask for";
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN token = {};
  EXPECT_EQ(dhcp->TransmitReceive(dhcp, &token), EFI_UNSUPPORTED);

  // A silent server holds the child in Selecting, so the refusals of that state can be checked for
  // as long as needed.
  server->script.onDiscover = host::DhcpAnswer::Silent;
  EFI_DHCP4_CONFIG_DATA config = {};
  ASSERT_EQ(dhcp->Configure(dhcp, &config), EFI_SUCCESS);
  EFI_DHCP4_PROTOCOL *other = NewDhcp();
  EXPECT_EQ(other->Configure(other, &config), EFI_ACCESS_DENIED) << "one configured child per NIC";
  // The refused Configure has left the second child unconfigured, so Start treats it like a new
  // one.
  EXPECT_EQ(other->Start(other, nullptr), EFI_NOT_STARTED);
  nettest::Completion done;
  ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS);
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(dhcp->Configure(dhcp, nullptr), EFI_ACCESS_DENIED) << "not while selecting";
  EXPECT_EQ(dhcp->RenewRebind(dhcp, TRUE, nullptr), EFI_ACCESS_DENIED) << "no lease to renew";
  // Stop ends the exchange: the caller's event says so.
  EXPECT_EQ(dhcp->Stop(dhcp), EFI_SUCCESS);
  // The event is signalled from within Stop; the clock has not moved since the call.
  EXPECT_EQ(done.notified, 1);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Stopped);
  // Stop also ends the configuration's use: a stopped child must be configured again before it can
  // start.
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(dhcp->Configure(dhcp, nullptr), EFI_SUCCESS);
  // The same call that was refused above now succeeds, because resetting the first child has given
  // up its hold on the NIC.
  EXPECT_EQ(other->Configure(other, &config), EFI_SUCCESS);
}

TEST_P(Dhcp4DriverTest, RenewRebindAndRelease) {
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  server->heard.clear();
  // FALSE renews by unicast to the server that gave the lease, TRUE rebinds by broadcast. With no
  // event both wait for the answer, so the heard counts are final when they return.
  EXPECT_EQ(dhcp->RenewRebind(dhcp, FALSE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(server->heard.size(), 1u);
  EXPECT_EQ(server->heard[0].dstIp, kPeer);
  EXPECT_EQ(dhcp->RenewRebind(dhcp, TRUE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(server->heard.size(), 2u);
  EXPECT_EQ(server->heard[1].dstIp, IP4_LIMITED_BROADCAST);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound);
  server->script.onRequest = host::DhcpAnswer::Silent;
  // Asking early and getting no answer costs nothing: the child goes back to Bound with the lease
  // it had.
  EXPECT_EQ(dhcp->RenewRebind(dhcp, FALSE, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound) << "the lease is still good";

  server->heard.clear();
  ASSERT_EQ(dhcp->Release(dhcp), EFI_SUCCESS);
  // A RELEASE has no answer to wait for, so the clock is moved to let it reach the server.
  Run(1000000);
  ASSERT_EQ(server->heard.size(), 1u);
  EXPECT_EQ(server->heard[0].type, DHCP_RELEASE);
  EXPECT_EQ(server->heard[0].ciaddr, kOffered);
  EXPECT_EQ(server->heard[0].dstIp, kPeer);
  EXPECT_EQ(server->heard[0].serverId, std::optional<uint32_t>(kPeer));
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Init);
}

// The caller sees each step, can keep collecting offers (the first one kept is requested
// when the collecting time ends), and can abort.
struct Recorder {
  std::vector<EFI_DHCP4_EVENT> events;
  // The answer given to each received offer. EFI_NOT_READY tells the driver to go on collecting,
  // EFI_SUCCESS lets it take its course.
  EFI_STATUS onOffer = EFI_SUCCESS;
  // The UEFI events count from 1, so 0 matches none and the recorder never aborts by default.
  EFI_DHCP4_EVENT abortAt = EFI_DHCP4_EVENT(0);
  // Static, because the protocol takes a plain function pointer; the recorder comes back through
  // the context.
  static EFI_STATUS EFIAPI Callback(EFI_DHCP4_PROTOCOL *, VOID *context, EFI_DHCP4_STATE, EFI_DHCP4_EVENT event,
                                    EFI_DHCP4_PACKET *, EFI_DHCP4_PACKET **) {
    auto *self = static_cast<Recorder *>(context);
    // Recorded before the abort is decided, so the refused event is the last one in the list. A
    // test below relies on that.
    self->events.push_back(event);
    if (event == self->abortAt) return EFI_ABORTED;
    return event == Dhcp4RcvdOffer ? self->onOffer : EFI_SUCCESS;
  }
};

TEST_P(Dhcp4DriverTest, TheCallbackSeesEachStep) {
  Recorder recorder;
  recorder.onOffer = EFI_NOT_READY;
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp(Recorder::Callback, &recorder);
  nettest::Completion done;
  ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS);
  // 3 s, short of the 4 s that the first DISCOVER waits. The offer is in by now but not yet
  // requested; the next 2 s cover the end of the wait.
  Run(30000000);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Selecting) << "still collecting offers";
  ASSERT_TRUE(RunUntil([&] { return done.notified != 0; }, 2));
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound);
  // One SendDiscover only: when the collecting time ends with an offer in hand, the driver selects
  // it and does not ask again.
  const std::vector<EFI_DHCP4_EVENT> expected = {Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                                 Dhcp4SendRequest,  Dhcp4RcvdAck,   Dhcp4BoundCompleted};
  EXPECT_EQ(recorder.events, expected);
  // A bound child can be reset without Stop first. It has to be, as the next child could not be
  // configured beside it.
  ASSERT_EQ(dhcp->Configure(dhcp, nullptr), EFI_SUCCESS);

  Recorder aborting;
  // Start sees the callback's EFI_ABORTED as its own result, and the child falls back to Init.
  aborting.abortAt = Dhcp4SendRequest;
  dhcp = ConfiguredDhcp(Recorder::Callback, &aborting);
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_ABORTED);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Init);
}

// A refusal at any step ends the exchange with nothing kept (the teardown finds no ACK left
// over from a refused one), and the next Start gets the lease.
TEST_P(Dhcp4DriverTest, ARefusalEndsTheExchangeAndKeepsNothing) {
  // Each turn stops the exchange at a later point, from nothing sent to an ACK already received,
  // and uses a new child and recorder.
  for (EFI_DHCP4_EVENT refused : {Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SendRequest, Dhcp4RcvdAck}) {
    Recorder recorder;
    recorder.abortAt = refused;
    EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp(Recorder::Callback, &recorder);
    EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_ABORTED) << refused;
    EXPECT_EQ(recorder.events.back(), refused);
    EXPECT_EQ(Mode(dhcp).State, Dhcp4Init) << refused;
    EXPECT_EQ(Mode(dhcp).ReplyPacket, nullptr) << refused;
    ASSERT_EQ(dhcp->Stop(dhcp), EFI_SUCCESS);
    // Frees the NIC for the next turn's child and ends the driver's use of this turn's recorder
    // before it goes out of scope.
    ASSERT_EQ(dhcp->Configure(dhcp, nullptr), EFI_SUCCESS);
  }
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  EXPECT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound);
}

TEST_P(Dhcp4DriverTest, BuildReplacesAndDeletesOptions) {
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  // This packet belongs to the driver and is not freed here, while the one Build returns is the
  // caller's to free with FreePool.
  EFI_DHCP4_PACKET *reply = Mode(dhcp).ReplyPacket;
  UINT8 deleted = DHCP_OPTION_ROUTER;
  UINT8 hostName[] = {DHCP_OPTION_HOST_NAME, 3, 'q', 'r', 'w'};
  // The lease time is four bytes in network order, so 60 stands in the last one. The seed's 3600
  // is 0x00000E10 with 0x10, that is 16, in that place, so Data[3] tells which of the two is
  // found.
  UINT8 lease[] = {DHCP_OPTION_LEASE_TIME, 4, 0, 0, 0, 60};
  EFI_DHCP4_PACKET_OPTION *append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(hostName),
                                       reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(lease)};
  EFI_DHCP4_PACKET *built = nullptr;
  // The delete count and list come first, then the append count and list. Options named in
  // neither, such as the subnet mask, are carried over.
  ASSERT_EQ(dhcp->Build(dhcp, reply, 1, &deleted, 2, append, &built), EFI_SUCCESS);
  const auto options = Options(dhcp, built);
  EXPECT_EQ(Find(options, DHCP_OPTION_ROUTER), nullptr);
  ASSERT_NE(Find(options, DHCP_OPTION_HOST_NAME), nullptr);
  EXPECT_EQ(Find(options, DHCP_OPTION_LEASE_TIME)->Data[3], 60) << "the appended one replaces the seed's";
  EXPECT_NE(Find(options, DHCP_OPTION_SUBNET_MASK), nullptr);
  EXPECT_EQ(std::memcmp(&built->Dhcp4.Header, &reply->Dhcp4.Header, sizeof(EFI_DHCP4_HEADER)), 0);
  gBS->FreePool(built);
  // A count of 1 with no list behind it is refused, as in Configure.
  EXPECT_EQ(dhcp->Build(dhcp, reply, 1, nullptr, 0, nullptr, &built), EFI_INVALID_PARAMETER);
  EFI_DHCP4_PACKET junk = {};
  // The sizes are made valid so that the refusal comes from the missing cookie and not from a
  // short packet.
  junk.Size = junk.Length = sizeof(junk.Dhcp4);
  UINT32 count = 0;
  EXPECT_EQ(dhcp->Parse(dhcp, &junk, &count, nullptr), EFI_INVALID_PARAMETER) << "no magic cookie";
}

// A seed whose file field holds options (option 52) has room made for them: they move into
// the options field of the new packet, the overload option goes.
TEST_P(Dhcp4DriverTest, BuildMovesOverloadedOptionsIntoTheOptionsField) {
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  // The ACK from the server has no overload, so the seed is made in two steps: Build adds the
  // option, then the file field is written by hand.
  UINT8 overload[] = {DHCP_OPTION_OVERLOAD, 1, DHCP_OVERLOAD_FILE};
  EFI_DHCP4_PACKET_OPTION *append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(overload)};
  EFI_DHCP4_PACKET *seed = nullptr;
  ASSERT_EQ(dhcp->Build(dhcp, Mode(dhcp).ReplyPacket, 0, nullptr, 1, append, &seed), EFI_SUCCESS);
  UINT8 *file = reinterpret_cast<UINT8 *>(&seed->Dhcp4) + offsetof(DHCP_HEADER, BootFile);
  file[0] = DHCP_OPTION_HOST_NAME;
  // Code and length take 2 bytes and the data 120, so the end mark goes to index 122. That fits
  // the 128 bytes of the file field.
  file[1] = 120;
  std::memset(file + 2, 'q', 120);
  file[122] = DHCP_OPTION_END;
  // Makes sure that Parse already finds the option in the file field; otherwise the checks on the
  // rebuilt packet would prove nothing.
  ASSERT_NE(Find(Options(dhcp, seed), DHCP_OPTION_HOST_NAME), nullptr);

  EFI_DHCP4_PACKET *built = nullptr;
  ASSERT_EQ(dhcp->Build(dhcp, seed, 0, nullptr, 0, nullptr, &built), EFI_SUCCESS);
  const auto options = Options(dhcp, built);
  const EFI_DHCP4_PACKET_OPTION *name = Find(options, DHCP_OPTION_HOST_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Length, 120);
  EXPECT_EQ(Find(options, DHCP_OPTION_OVERLOAD), nullptr);
  EXPECT_NE(Find(options, DHCP_OPTION_SUBNET_MASK), nullptr);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(&built->Dhcp4)[offsetof(DHCP_HEADER, BootFile)], 0) << "the file field cleared";
  gBS->FreePool(built);
  gBS->FreePool(seed);
}

// Replies that are not for this exchange, or not replies at all, are dropped for their
// reason; the exchange then goes on with the real offer.
TEST_P(Dhcp4DriverTest, HostileRepliesAreDroppedForTheirReason) {
  server->script.onDiscover = host::DhcpAnswer::Silent;
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  nettest::Completion done;
  ASSERT_EQ(dhcp->Start(dhcp, done.Event()), EFI_SUCCESS);
  // The first DISCOVER is sent within Start, before the clock moves.
  ASSERT_EQ(server->heard.size(), 1u);
  // A copy, since heard may grow while the cases run.
  const host::DhcpHeard discover = server->heard[0];
  // A good offer made for this very DISCOVER. Every case spoils one thing in a copy of it, so only
  // that thing can be the reason for the drop.
  const std::vector<uint8_t> offer = server->Reply(discover, DHCP_OFFER);
  auto spoiled = [&](auto change) {
    std::vector<uint8_t> m = offer;
    change(m);
    return m;
  };
  const size_t options = DHCP_OPTIONS_OFFSET;
  // Offsets are from the start of the DHCP message: the op at 0, the xid at 4 to 7, the hardware
  // address from 28, so m[33] is its sixth byte, the file field from 108 and the cookie from 236.
  struct Case {
    const char *name;
    std::vector<uint8_t> message;
    bool badChecksum;
    // Set only where the UDP length itself is spoiled: one byte more than the 8-byte header and
    // the message, or 4, which is less than the header alone.
    std::optional<uint16_t> udpLength;
    NET_DROP_REASON reason;
    bool udp;  // dropped by UDP, not DHCP
  } cases[] = {
      {"wrong xid", spoiled([](auto &m) { m[7] ^= 1; }), false, {}, NET_DROP_REASON::WrongTransaction, false},
      {"wrong chaddr", spoiled([](auto &m) { m[33] ^= 1; }), false, {}, NET_DROP_REASON::WrongClient, false},
      {"a request, not a reply", spoiled([](auto &m) { m[0] = DHCP_OP_REQUEST; }), false, {}, NET_DROP_REASON::NotReply,
       false},
      {"option past the end",
       spoiled([&](auto &m) {
         // Leaves 6 bytes after the first three: a code, a length and 4 bytes of data. The length
         // of 40 claims 36 more than there are.
         m.resize(options + 3 + 6);
         m[options + 3] = DHCP_OPTION_SERVER_ID;
         m[options + 4] = 40;
       }),
       false, {}, NET_DROP_REASON::BadOption, false},
      {"overload of 7", spoiled([&](auto &m) {
         m.resize(options + 3);
         // Only 1, 2 and 3 are defined for overload: file, server name, or both.
         m.insert(m.end(), {DHCP_OPTION_OVERLOAD, 1, 7, DHCP_OPTION_END});
       }),
       false, {}, NET_DROP_REASON::BadOption, false},
      {"overloaded file running past it", spoiled([&](auto &m) {
         m[108] = DHCP_OPTION_HOST_NAME;
         // The option would need 2 + 200 bytes, but the file field has 128. Overload 1 below is
         // what makes the parser look there.
         m[109] = 200;
         m.resize(options + 3);
         m.insert(m.end(), {DHCP_OPTION_OVERLOAD, 1, 1, DHCP_OPTION_END});
       }),
       false, {}, NET_DROP_REASON::BadOption, false},
      {"pad only", spoiled([&](auto &m) { std::fill(m.begin() + options, m.end(), 0); }), false, {},
       NET_DROP_REASON::NoMessageType, false},
      {"no magic cookie", spoiled([](auto &m) { m[236] = 0; }), false, {}, NET_DROP_REASON::BadMagic, false},
      {"shorter than a header", spoiled([](auto &m) { m.resize(200); }), false, {}, NET_DROP_REASON::Truncated, false},
      {"bad UDP checksum", offer, true, {}, NET_DROP_REASON::BadChecksum, true},
      {"UDP length past the datagram", offer, false, uint16_t(offer.size() + 8 + 1), NET_DROP_REASON::BadLength, true},
      {"UDP length under its header", offer, false, uint16_t(4), NET_DROP_REASON::BadLength, true},
  };
  for (const Case &c : cases) {
    // UDP and DHCP count their drops apart, so the case says whose counter must move.
    const UINT32 before = c.udp ? UdpDropped(c.reason) : DhcpDropped(c.reason);
    server->Send(server->Wrap(discover, c.message, kOffered, c.badChecksum, c.udpLength));
    // 20 ms for each of the 12 cases is 240 ms in all, well before the second DISCOVER is due at 4
    // s.
    Run(200000);
    EXPECT_EQ(c.udp ? UdpDropped(c.reason) : DhcpDropped(c.reason), before + 1) << c.name;
    EXPECT_EQ(Mode(dhcp).State, Dhcp4Selecting) << c.name;
  }
  // The unspoiled offer takes the same way in and is accepted, which shows that the drops above
  // came from the changes. The server still answers the REQUEST.
  server->Send(server->Wrap(discover, offer, kOffered));
  ASSERT_TRUE(RunUntil([&] { return done.notified != 0; }, 2));
  EXPECT_EQ(Mode(dhcp).State, Dhcp4Bound);
}

// The IPv4 layer going takes UDP and DHCP with it, a configured child and its lease included.
TEST_P(Dhcp4DriverTest, TheServiceGoesWithTheLayersBelow) {
  EFI_DHCP4_PROTOCOL *dhcp = ConfiguredDhcp();
  ASSERT_EQ(dhcp->Start(dhcp, nullptr), EFI_SUCCESS);
  ASSERT_EQ(fw.Images().Unload(ip4Image), EFI_SUCCESS);
  // The image is gone, so the handle is cleared to keep the teardown from unloading it again.
  // dhcpImage stays set: the DHCP image is still loaded, only its service on the NIC has gone.
  ip4Image = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  // EFI_UNSUPPORTED is how HandleProtocol says that the handle no longer carries the protocol.
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiDhcp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_UNSUPPORTED);
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Firmware, Dhcp4DriverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Uefi"; });

}  // namespace dhcptest
