// IGMP through children's Groups and a querier played by the peer: reports on join and ten
// ticks later, one managed-network registration per MAC, leaves from the last member that
// reported, delayed reports on queries, suppression by another host's report, the version
// 1 fall-back, and malformed messages dropped with their reasons.
#include "net/ip4/Ip4Igmp.h"
#include "tests/net/ip4/Ip4ChildFixture.h"

namespace ip4test {
namespace {

constexpr uint32_t kGroup = Ip(239, 1, 1, 1);
constexpr uint32_t kTwin = Ip(239, 129, 1, 1);  // the same multicast MAC as kGroup
constexpr uint32_t kOther = Ip(239, 2, 2, 2);
constexpr host::MacAddress kGroupMac = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01};
// One second in the firmware's 100 ns units, the step in which the memberships' DelayTime counts
// down.
constexpr uint64_t kTick = 10000000;

// The group and the destination are kept apart because they differ in a leave, which names the
// group but goes to all routers.
struct IgmpSeen {
  uint8_t type;
  uint32_t group;
  uint32_t dst;
};

// maxResponse is in tenths of a second: 25 means 2.5 s. In a query, 0 is the mark of a version 1
// querier.
Bytes Igmp(uint8_t type, uint8_t maxResponse, uint32_t group) {
  Bytes m = {type, maxResponse, 0, 0, uint8_t(group >> 24), uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
  FillChecksum(m);
  return m;
}

class Ip4IgmpTest : public nettest::OverNetFirmware<Ip4ChildTest> {
 protected:
  void SetUp() override {
    Ip4ChildTest::SetUp();
    SetAddress();
    // Two children of one service, so that tests can tell a child's join from the service's
    // membership, which they share.
    a = Member();
    b = Member();
  }
  EFI_IP4_PROTOCOL *Member() {
    EFI_IP4_PROTOCOL *ip4 = NewChild();
    EFI_IP4_CONFIG_DATA config = ConfigFor(17);
    EXPECT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
    return ip4;
  }
  static EFI_STATUS Join(EFI_IP4_PROTOCOL *ip4, uint32_t group, BOOLEAN join = TRUE) {
    EFI_IPv4_ADDRESS address = Addr(group);
    return ip4->Groups(ip4, join, &address);
  }
  // The IGMP messages sent since the last call, each checked for what every one carries.
  std::vector<IgmpSeen> Messages() {
    std::vector<IgmpSeen> out;
    for (const Seen &s : Sent()) {
      if (s.protocol != 2) continue;
      EXPECT_EQ(s.ttl, 1);
      EXPECT_EQ(s.options, (Bytes{0x94, 0x04, 0x00, 0x00})) << "the router alert";
      EXPECT_EQ(s.srcIp, kStation);
      EXPECT_TRUE(s.checksumOk);
      EXPECT_EQ(s.payload.size(), 8u);
      // The expectation above does not end the loop, and the group is read from bytes 4 to 7, so a
      // message of another size has to be passed over.
      if (s.payload.size() != 8) continue;
      // Summed over the whole message, its own checksum field included, a correct checksum gives
      // 0.
      EXPECT_EQ(Checksum(s.payload.data(), 8), 0) << "the message's checksum";
      EXPECT_EQ(s.payload[1], 0) << "no response time in a report";
      const uint32_t group = (uint32_t(s.payload[4]) << 24) | (uint32_t(s.payload[5]) << 16) |
                             (uint32_t(s.payload[6]) << 8) | s.payload[7];
      out.push_back({s.payload[0], group, s.dstIp});
    }
    return out;
  }
  // Whether the NIC's multicast filter list holds mac. A NIC without filters (U-Boot's) holds
  // none: it hands up every frame, and MNP sorts them for its children.
  bool NicReceives(const host::MacAddress &mac) {
    const EFI_SIMPLE_NETWORK_MODE &mode = nic->Mode();
    for (UINT32 i = 0; i < mode.MCastFilterCount; ++i)
      if (std::equal(mac.begin(), mac.end(), mode.MCastFilter[i].Addr)) return true;
    return false;
  }
  void FromPeer(uint32_t dst, const Bytes &message) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = dst;
    d.protocol = 2;
    d.ttl = 1;
    d.options = {0x94, 0x04, 0x00, 0x00};
    d.payload = message;
    d.dst = {0x01, 0x00, 0x5e, uint8_t((dst >> 16) & 0x7F), uint8_t(dst >> 8), uint8_t(dst)};
    Inject(d);
  }
  // Null once the service has left the group. Tests also write DelayTime through it, to put a
  // membership in a known state without waiting.
  IP4_MCAST_MEMBERSHIP *Membership(uint32_t group) { return Ip4IgmpFind(Service(), group); }

  EFI_IP4_PROTOCOL *a = nullptr;
  EFI_IP4_PROTOCOL *b = nullptr;
};

TEST_P(Ip4IgmpTest, TwoMembersOfOneGroupReportOnceAndTheLastLeaves) {
  // Drops whatever was sent during the set-up, so that the counts below start from nothing.
  Messages();
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  std::vector<IgmpSeen> sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x16);
  EXPECT_EQ(sent[0].group, kGroup);
  EXPECT_EQ(sent[0].dst, kGroup);
  // On a NIC without filters the list stays empty, so the expected answer is false there and true
  // elsewhere.
  EXPECT_EQ(NicReceives(kGroupMac), NicHasFilters());
  ASSERT_EQ(Join(b, kGroup), EFI_SUCCESS);
  EXPECT_TRUE(Messages().empty()) << "the service is a member already";
  EXPECT_EQ(Membership(kGroup)->RefCnt, 2);

  // The repeat is due on the tenth tick after the first join: nine pass in silence and the next
  // one sends it. The twenty after that show that it is repeated only once.
  Run(9 * kTick);
  EXPECT_TRUE(Messages().empty());
  Run(kTick);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u) << "the repeat of the unsolicited report";
  EXPECT_EQ(sent[0].type, 0x16);
  Run(20 * kTick);
  EXPECT_TRUE(Messages().empty());

  // The first leave only lowers the count; b is still a member, so nothing is sent and the MAC
  // stays registered.
  ASSERT_EQ(Join(a, kGroup, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(NicReceives(kGroupMac), NicHasFilters());
  ASSERT_EQ(Join(b, kGroup, FALSE), EFI_SUCCESS);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x17);
  EXPECT_EQ(sent[0].group, kGroup);
  EXPECT_EQ(sent[0].dst, IP4_ALL_ROUTERS);
  EXPECT_FALSE(NicReceives(kGroupMac));
  EXPECT_EQ(Membership(kGroup), nullptr);
}

TEST_P(Ip4IgmpTest, GroupsSharingAMacKeepItUntilTheLastGoes) {
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  ASSERT_EQ(Join(a, kTwin), EFI_SUCCESS);
  // Counts the groups that use the MAC, not the children: both memberships here belong to a.
  EXPECT_EQ(Ip4IgmpMacUsers(Service(), &Membership(kGroup)->GroupMac), 2u);
  ASSERT_EQ(Join(a, kGroup, FALSE), EFI_SUCCESS);
  EXPECT_EQ(NicReceives(kGroupMac), NicHasFilters()) << "239.129.1.1 still needs it";
  ASSERT_EQ(Join(a, kTwin, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(NicReceives(kGroupMac));
}

TEST_P(Ip4IgmpTest, AQueryIsAnsweredAfterItsResponseTimeInWholeTicks) {
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  ASSERT_EQ(Join(a, kOther), EFI_SUCCESS);
  ASSERT_EQ(Join(b, kTwin), EFI_SUCCESS);
  // Each join left a repeat pending. The delays are overwritten to give the query three states to
  // deal with: none pending, one later than its limit and one sooner.
  Membership(kGroup)->DelayTime = 0;  // idle
  Membership(kOther)->DelayTime = 5;  // later than the query asks
  Membership(kTwin)->DelayTime = 1;   // sooner
  Messages();

  FromPeer(IP4_ALL_SYSTEMS, Igmp(0x11, 25, 0));  // general, 2.5 s
  // 25 tenths of a second are cut to two whole ticks. The idle report is scheduled at 2 and the
  // one at 5 is brought forward to 2.
  EXPECT_EQ(Membership(kGroup)->DelayTime, 2);
  EXPECT_EQ(Membership(kOther)->DelayTime, 2);
  EXPECT_EQ(Membership(kTwin)->DelayTime, 1) << "a sooner report stays";
  EXPECT_EQ(Membership(IP4_ALL_SYSTEMS)->DelayTime, 0) << "the all-systems group is never reported";
  Run(kTick);
  std::vector<IgmpSeen> sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].group, kTwin);
  Run(kTick);
  sent = Messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Membership(kGroup)->ReportedByUs);

  // A group-specific query with no response time to speak of: one tick.
  FromPeer(kOther, Igmp(0x11, 5, kOther));
  // Half a second would come to zero ticks, which means that no report is pending, so the delay is
  // raised to one.
  EXPECT_EQ(Membership(kOther)->DelayTime, 1);
  // A query for one group leaves the others as they were.
  EXPECT_EQ(Membership(kGroup)->DelayTime, 0);
  Run(kTick);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].group, kOther);
}

TEST_P(Ip4IgmpTest, QueriesNeverMakeAReportForAllSystems) {
  Messages();
  // Both forms are tried, the group named outright and the general query. Ten tenths are one tick,
  // so a report would have gone out well within the five below.
  FromPeer(IP4_ALL_SYSTEMS, Igmp(0x11, 10, IP4_ALL_SYSTEMS));
  FromPeer(IP4_ALL_SYSTEMS, Igmp(0x11, 10, 0));
  Run(5 * kTick);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4IgmpTest, AnotherHostsReportSilencesOursAndItsLeave) {
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  Messages();
  // Arrives while our own repeat is still pending: it clears the delay and also the mark that we
  // reported last, on which the leave depends.
  FromPeer(kGroup, Igmp(0x16, 0, kGroup));
  EXPECT_EQ(Membership(kGroup)->DelayTime, 0);
  EXPECT_FALSE(Membership(kGroup)->ReportedByUs);
  // Long enough to pass the tenth tick, when the repeat would have been sent.
  Run(15 * kTick);
  EXPECT_TRUE(Messages().empty()) << "the repeat is cancelled";
  ASSERT_EQ(Join(a, kGroup, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Messages().empty()) << "the other host reported last: it leaves";
}

TEST_P(Ip4IgmpTest, AVersion1QuerierGetsVersion1ReportsAndNoLeaves) {
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  // Clears the repeat left by the join, which is also due in ten ticks; otherwise the 10 below
  // could not be put down to the query.
  Membership(kGroup)->DelayTime = 0;
  Messages();
  FromPeer(IP4_ALL_SYSTEMS, Igmp(0x11, 0, 0));
  EXPECT_EQ(Service()->IgmpState.V1QuerierTicks, IP4_IGMP_V1_QUERIER_TICKS);
  EXPECT_EQ(Membership(kGroup)->DelayTime, 10) << "a version 1 query means ten seconds";
  Run(10 * kTick);
  std::vector<IgmpSeen> sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  // 0x12 is the version 1 report. A join made while the querier is remembered uses it as well, as
  // the next one shows.
  EXPECT_EQ(sent[0].type, 0x12);
  ASSERT_EQ(Join(b, kOther), EFI_SUCCESS);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x12);
  ASSERT_EQ(Join(a, kGroup, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Messages().empty()) << "no leave while a version 1 querier is about";

  // The querier's 400 ticks run out (all but two of them skipped here).
  Service()->IgmpState.V1QuerierTicks = 2;
  Run(2 * kTick);
  Messages();
  EXPECT_EQ(Service()->IgmpState.V1QuerierTicks, 0);
  // With the counter at zero the service is back to version 2: the same join now reports with 0x16
  // and the leave is sent again.
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x16);
  ASSERT_EQ(Join(a, kGroup, FALSE), EFI_SUCCESS);
  sent = Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 0x17);
}

TEST_P(Ip4IgmpTest, MalformedMessagesAreDroppedWithTheirReason) {
  ASSERT_EQ(Join(a, kGroup), EFI_SUCCESS);
  Bytes badSum = Igmp(0x11, 10, 0);
  // The response time is changed after the checksum was made, so the message keeps its length and
  // type and fails on the sum alone.
  badSum[1] = 50;
  Bytes shortQuery = Igmp(0x11, 10, 0);
  // The byte removed is a zero of the group address, so the checksum still holds and the length is
  // the only fault.
  shortQuery.pop_back();
  struct Case {
    const char *name;
    Bytes message;
    NET_DROP_REASON reason;
  } cases[] = {
      {"seven bytes", shortQuery, NET_DROP_REASON::Truncated},
      {"a bad checksum", badSum, NET_DROP_REASON::BadChecksum},
      {"a version 3 report", Igmp(0x22, 0, 0), NET_DROP_REASON::UnknownType},
  };
  // The join's repeat is pending at ten ticks. The spoiled queries ask for one and five seconds,
  // so either of them, if taken, would have brought it forward.
  const INTN delay = Membership(kGroup)->DelayTime;
  for (const Case &c : cases) {
    const UINT32 before = Dropped(c.reason);
    FromPeer(IP4_ALL_SYSTEMS, c.message);
    EXPECT_EQ(Dropped(c.reason), before + 1) << c.name;
  }
  EXPECT_EQ(Membership(kGroup)->DelayTime, delay) << "no query was taken";
}

INSTANTIATE_TEST_SUITE_P(, Ip4IgmpTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
