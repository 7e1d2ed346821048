// Hostile frames on the segment: malformed headers and options, the classic fragment attacks
// and a flood that never completes. Each is dropped for the reason named, without a reply
// and without a leak (the fixture's teardown checks the pool), the receive stays posted, and
// a valid datagram right after still arrives.
#include <algorithm>

#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

class Ip4BadInputTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  void SetUp() override {
    Ip4DriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress();
    udp = BoundChild(ConfigFor(17));
    ASSERT_NE(udp, nullptr);
  }

  static Datagram Valid(uint16_t id = 1, size_t size = 64) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.id = id;
    d.payload = Udp(kPeer, kStation, 7, 9, Pattern(size));
    return d;
  }
  static Datagram Fragment(uint16_t id, uint16_t offset, size_t length, bool more, uint8_t seed = 0) {
    Datagram d = Valid(id);
    d.offset = offset;
    d.mf = more;
    d.payload = Pattern(length, seed);
    return d;
  }

  // The service still works: the receive is posted, a valid datagram arrives, no reply went.
  void ExpectStillWorking(const char *why) {
    EXPECT_NE(Service()->PrimaryInterface->PendingReceive, nullptr) << why;
    const size_t before = Queued(udp).size();
    Inject(Valid(999));
    EXPECT_EQ(Queued(udp).size(), before + 1) << why;
    EXPECT_TRUE(Sent().empty()) << why << ": nothing is answered";
  }

  IP4_INSTANCE_DATA *udp = nullptr;
};

TEST_P(Ip4BadInputTest, MalformedHeadersAndOptions) {
  struct Case {
    const char *why;
    Datagram datagram;
    NET_DROP_REASON reason;
  };
  std::vector<Case> cases;
  auto with = [](auto change) {
    Datagram d = Valid();
    change(d);
    return d;
  };
  cases.push_back({"version 6", with([](Datagram &d) { d.version = 6; }), NET_DROP_REASON::BadVersion});
  cases.push_back({"header length 4", with([](Datagram &d) { d.ihl = 4; }), NET_DROP_REASON::BadHeaderLength});
  cases.push_back({"header length above the total length", with([](Datagram &d) {
                     d.ihl = 15;
                     d.totalLength = 40;
                   }),
                   NET_DROP_REASON::BadHeaderLength});
  cases.push_back({"total length below 20", with([](Datagram &d) { d.totalLength = 12; }),
                   NET_DROP_REASON::BadHeaderLength});
  cases.push_back({"total length above the frame", with([](Datagram &d) { d.totalLength = 600; }),
                   NET_DROP_REASON::BadTotalLength});
  cases.push_back({"checksum wrong", with([](Datagram &d) { d.checksum = 0x1234; }), NET_DROP_REASON::BadChecksum});
  cases.push_back({"option of length 0", with([](Datagram &d) { d.options = {0x94, 0, 0, 0}; }),
                   NET_DROP_REASON::BadOption});
  cases.push_back({"option of length 1", with([](Datagram &d) { d.options = {0x94, 1, 0, 0}; }),
                   NET_DROP_REASON::BadOption});
  cases.push_back({"option running past the header", with([](Datagram &d) { d.options = {1, 1, 0x44, 9}; }),
                   NET_DROP_REASON::BadOption});
  cases.push_back({"unfinished source route", with([](Datagram &d) { d.options = {0x83, 7, 4, 1, 2, 3, 4, 0}; }),
                   NET_DROP_REASON::BadOption});
  cases.push_back({"for another host", with([](Datagram &d) { d.dstIp = Ip(192, 0, 2, 50); }),
                   NET_DROP_REASON::NotForUs});
  cases.push_back({"a fragment with don't-fragment", with([](Datagram &d) {
                     d.mf = true;
                     d.df = true;
                     d.payload.resize(64);
                   }),
                   NET_DROP_REASON::BadFragment});
  cases.push_back({"a first fragment of 1001 bytes", Fragment(3, 0, 1001, true), NET_DROP_REASON::BadFragment});
  cases.push_back({"ping of death: offset 8189 x 8 with 24 bytes", Fragment(4, 8189 * 8, 24, false),
                   NET_DROP_REASON::DatagramTooLong});
  for (Case &c : cases) {
    const UINT32 before = Dropped(c.reason);
    const UINT64 total = DroppedTotal();
    const size_t queued = Queued(udp).size();
    Inject(c.datagram);
    EXPECT_EQ(Dropped(c.reason), before + 1) << c.why;
    EXPECT_EQ(DroppedTotal(), total + 1) << c.why << ": for that reason only";
    EXPECT_EQ(Queued(udp).size(), queued) << c.why;
    ExpectStillWorking(c.why);
  }
}

TEST_P(Ip4BadInputTest, AFrameShorterThanAHeader) {
  Bytes tiny = {0x45, 0, 0, 10, 0, 0, 0, 0, 64, 17};
  peer->InjectTo(*nic, host::BuildFrame(nettest::kNicMac, nettest::kPeerMac, kEtherTypeIpv4, tiny));
  Run(200000);
  EXPECT_EQ(Dropped(NET_DROP_REASON::Truncated), 1u);
  ExpectStillWorking("truncated");
}

TEST_P(Ip4BadInputTest, Teardrop) {
  // The second piece lies inside the first, with other bytes.
  Inject(Fragment(10, 0, 40, true));
  Inject(Fragment(10, 16, 8, false, 0x77));
  EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentConflict), 1u);
  EXPECT_EQ(Service()->Reassembly.EntryCount, 0u);
  ExpectStillWorking("teardrop");
}

TEST_P(Ip4BadInputTest, TinyOverlappingFirstFragmentsCannotRewriteTheTransportHeader) {
  // An 8-byte first fragment with a UDP header, then one at offset 0 again with other ports:
  // the datagram goes, in either order.
  const Bytes udpHeader = Udp(kPeer, kStation, 7, 9, Pattern(8));
  const Bytes header(udpHeader.begin(), udpHeader.begin() + 8);
  Datagram honest = Fragment(20, 0, 8, true);
  honest.payload = header;
  Datagram rewrite = Fragment(20, 0, 16, true, 0x55);
  Inject(honest);
  Inject(rewrite);
  EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentConflict), 1u);
  rewrite.id = honest.id = 21;
  Inject(rewrite);
  Inject(honest);
  EXPECT_EQ(Dropped(NET_DROP_REASON::FragmentConflict), 2u);
  Inject(Fragment(21, 16, 8, false));
  EXPECT_TRUE(Queued(udp).empty()) << "nothing of them is delivered";
  ExpectStillWorking("overlap");
}

TEST_P(Ip4BadInputTest, AWholeDatagramWithTheKeyOfAnOpenEntryIsItsOwn) {
  Inject(Fragment(30, 8, 8, false));
  ASSERT_EQ(Service()->Reassembly.EntryCount, 1u);
  // Offset 0 and no more fragments: not a fragment at all, whatever the entry holds.
  Datagram whole = Valid(30);
  Inject(whole);
  const std::vector<Bytes> queued = Queued(udp);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], whole.payload);
  EXPECT_EQ(Service()->Reassembly.EntryCount, 1u) << "the entry is left as it was";
}

TEST_P(Ip4BadInputTest, AFloodOfFragmentsThatNeverCompleteIsBounded) {
  // The NIC holds 64 frames and MNP takes 32 per poll: inject in bursts a poll can take.
  const UINT32 floodSize = 1000;
  for (UINT32 n = 0; n < floodSize; ++n) {
    Put(Fragment(uint16_t(1000 + n), 0, 1480, true));
    if (n % 16 == 15) Run(100000);
  }
  Run(200000);
  IP4_SERVICE_DATA *service = Service();
  EXPECT_LE(service->Reassembly.EntryCount, IP4_REASM_MAX_ENTRIES);
  EXPECT_LE(service->Reassembly.BytesHeld, IP4_REASM_MAX_BYTES);
  EXPECT_EQ(Dropped(NET_DROP_REASON::ReassemblyEvicted), floodSize - IP4_REASM_MAX_ENTRIES);
  // The MNP's receive buffers are not held by the waiting fragments.
  EXPECT_NE(service->PrimaryInterface->PendingReceive, nullptr);
  const Datagram whole = Valid(5, 2000);
  for (uint16_t offset = 0; offset < whole.payload.size(); offset += 1480) {
    Datagram f = whole;
    f.offset = offset;
    f.mf = offset + 1480u < whole.payload.size();
    f.payload.assign(whole.payload.begin() + offset,
                     whole.payload.begin() + std::min<size_t>(offset + 1480u, whole.payload.size()));
    Inject(f);
  }
  const std::vector<Bytes> queued = Queued(udp);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], whole.payload);
  // Its first piece pushed out one more flood datagram; the rest go in time.
  Run((IP4_REASM_LIFE + 1) * 10000000ull);
  EXPECT_EQ(service->Reassembly.EntryCount, 0u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::ReassemblyTimeout), IP4_REASM_MAX_ENTRIES - 1);
}

INSTANTIATE_TEST_SUITE_P(, Ip4BadInputTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
