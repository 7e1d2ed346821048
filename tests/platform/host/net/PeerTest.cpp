// Scripted peers: what they observe, what they inject (malformed and oversize frames too),
// answering from a handler, and the bound on peers that answer each other forever.
#include "tests/platform/host/net/SegmentTest.h"

namespace {

// Fixture with two NICs and two peers on one segment. The member initialisers attach all four
// stations; SetUp then brings up the NICs with the unicast and broadcast filters, a step the peers
// do not need. Tests put frames on the wire through Send, Inject or InjectTo, and read them back
// with Drain for a NIC and TakeAll for a peer.
class PeerTest : public SegmentTest {
 protected:
  void SetUp() override {
    BringUp(a);
    BringUp(b);
  }
  // Header size 0 tells Transmit that the frame already carries its Ethernet header. The frame
  // comes by value because Transmit wants a pointer to writable bytes. A failed ASSERT_EQ leaves
  // only this helper, so the calling test runs on.
  void Send(host::VirtualNic &nic, host::Frame frame) {
    ASSERT_EQ(nic.Snp()->Transmit(nic.Snp(), 0, frame.size(), frame.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  }

  host::VirtualNic &a = segment.AddNic(kMacA);
  host::VirtualNic &b = segment.AddNic(kMacB);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  host::ScriptedPeer &sniffer = segment.AddPeer(kMacOther, host::PeerOptions{.promiscuous = true});
};

TEST_F(PeerTest, PeersSeeTheirUnicastBroadcastAndMulticastSnifferSeesAll) {
  host::Frame toPeer = MakeFrame(kMacPeer, kMacA, 60, 1);
  host::Frame toB = MakeFrame(kMacB, kMacA, 60, 2);
  host::Frame toAll = MakeFrame(host::kBroadcastMac, kMacA, 60, 3);
  host::Frame toGroup = MakeFrame({0x01, 0x00, 0x5e, 0, 0, 0x16}, kMacA, 60, 4);
  for (const host::Frame &f : {toPeer, toB, toAll, toGroup}) Send(a, f);
  // The peer joined no group and still gets toGroup; toB alone is missing, being unicast to
  // another station.
  EXPECT_EQ(peer.TakeAll(), (std::vector<host::Frame>{toPeer, toAll, toGroup}));
  EXPECT_EQ(sniffer.TakeAll(), (std::vector<host::Frame>{toPeer, toB, toAll, toGroup}));
}

TEST_F(PeerTest, InjectReachesEveryNicOrJustTheOneNamed) {
  peer.Inject(MakeFrame(host::kBroadcastMac, kMacPeer, 60, 1));
  peer.InjectTo(b, MakeFrame(host::kBroadcastMac, kMacPeer, 60, 2));
  EXPECT_EQ(Drain(a), (std::vector<host::Frame>{MakeFrame(host::kBroadcastMac, kMacPeer, 60, 1)}));
  EXPECT_EQ(Drain(b), (std::vector<host::Frame>{MakeFrame(host::kBroadcastMac, kMacPeer, 60, 1),
                                                 MakeFrame(host::kBroadcastMac, kMacPeer, 60, 2)}));
  EXPECT_EQ(sniffer.TakeAll().size(), 1u);  // the named frame went to b alone
  EXPECT_EQ(peer.Pending(), 0u);            // a peer does not hear itself
}

TEST_F(PeerTest, MalformedAndOversizeFramesReachPeersButNicsDropAndCountThem) {
  struct Case {
    const char *name;
    host::Frame frame;
    bool nicTakes;
  } cases[] = {
      {"empty", {}, false},
      {"three bytes", {0xff, 0xff, 0xff}, false},
      {"destination only", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false},
      {"thirteen bytes", host::Frame(13, 0xff), false},
      {"bare header", MakeFrame(host::kBroadcastMac, kMacPeer, 14), true},
      {"largest", MakeFrame(host::kBroadcastMac, kMacPeer, 1514), true},
      {"one past the largest", MakeFrame(host::kBroadcastMac, kMacPeer, 1515), false},
      {"jumbo", MakeFrame(host::kBroadcastMac, kMacPeer, 9018), false},
  };
  uint64_t undersize = 0, oversize = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    peer.Inject(c.frame);
    EXPECT_EQ(sniffer.TakeAll(), std::vector<host::Frame>{c.frame});  // raw bytes, any length
    EXPECT_EQ(Drain(a), c.nicTakes ? std::vector<host::Frame>{c.frame} : std::vector<host::Frame>{});
    // The comparison adds 0 or 1. Lengths 0, 3, 6 and 13 bring undersize to 4, and 1515 and 9018
    // bring oversize to 2; 14 and 1514 sit on the limits and count as neither.
    undersize += c.frame.size() < 14;
    oversize += c.frame.size() > 1514;
  }
  EXPECT_EQ(a.Statistics().RxUndersizeFrames, undersize);
  EXPECT_EQ(a.Statistics().RxOversizeFrames, oversize);
}

TEST_F(PeerTest, HandlerAnswersBeforeTransmitReturns) {
  // An echo station: swaps the addresses and sends the frame back.
  peer.SetHandler([](host::ScriptedPeer &self, const host::Frame &frame) {
    host::MacAddress from;
    uint16_t type = 0;
    ASSERT_TRUE(host::FrameSource(frame, &from) && host::FrameEtherType(frame, &type));
    self.Inject(host::BuildFrame(from, self.Mac(), type, host::FramePayload(frame)));
  });
  // The request has 80 - 14 = 66 payload bytes of value 7. The handler keeps payload and type, so
  // the reply equals a MakeFrame with the addresses swapped, and it is already queued on a when
  // Send returns.
  Send(a, MakeFrame(kMacPeer, kMacA, 80, 7));
  EXPECT_EQ(Drain(a), std::vector<host::Frame>{MakeFrame(kMacA, kMacPeer, 80, 7)});
  EXPECT_EQ(peer.Pending(), 0u);  // the handler took it
  // The sniffer saw the request, then the reply.
  EXPECT_EQ(sniffer.TakeAll(), (std::vector<host::Frame>{MakeFrame(kMacPeer, kMacA, 80, 7), MakeFrame(kMacA, kMacPeer, 80, 7)}));
}

TEST_F(PeerTest, PeersAnsweringEachOtherForeverAreCutOffWithAFault) {
  // Each peer injects the same broadcast again, the other hears it and does likewise, so without a
  // bound on deliveries the first Inject would never return.
  auto bounce = [](host::ScriptedPeer &self, const host::Frame &frame) { self.Inject(frame); };
  peer.SetHandler(bounce);
  sniffer.SetHandler(bounce);
  peer.Inject(MakeFrame(host::kBroadcastMac, kMacPeer));
  std::vector<std::string> faults = fw.TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("deliveries in one burst"), std::string::npos);
  Drain(a);
  Drain(b);
}

TEST_F(PeerTest, FullPeerQueueDropsAndCounts) {
  host::ScriptedPeer &small = segment.AddPeer({0x02, 0, 0, 0, 0, 0x55}, host::PeerOptions{.queueLimit = 2});
  for (uint8_t i = 0; i < 5; ++i) peer.Inject(MakeFrame(host::kBroadcastMac, kMacPeer, 60, i));
  // Five broadcasts meet a queue limit of 2, so two are kept and 5 - 2 = 3 are counted as dropped.
  EXPECT_EQ(small.TakeAll().size(), 2u);
  EXPECT_EQ(small.Dropped(), 3u);
  Drain(a);
  Drain(b);
}

}  // namespace
