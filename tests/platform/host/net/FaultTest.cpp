// Injected loss, duplication and reordering: exact sequences for the every-Nth forms,
// same-seed determinism for the random forms, and where each injector sits.
#include "tests/platform/host/net/SegmentTest.h"

namespace {

class FaultTest : public SegmentTest {
 protected:
  void SetUp() override {
    BringUp(a);
    BringUp(b);
  }

  // Sends frames numbered 1..count from the peer to every NIC; returns the numbers a gets.
  std::vector<int> Run(int count) {
    for (int i = 1; i <= count; ++i) peer.Inject(MakeFrame(host::kBroadcastMac, kMacPeer, 60, static_cast<uint8_t>(i)));
    return Numbers(Drain(a));
  }
  static std::vector<int> Numbers(const std::vector<host::Frame> &frames) {
    std::vector<int> numbers;
    for (const host::Frame &f : frames) numbers.push_back(host::FramePayload(f)[6]);
    return numbers;
  }

  host::VirtualNic &a = segment.AddNic(kMacA);
  host::VirtualNic &b = segment.AddNic(kMacB);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
};

TEST_F(FaultTest, EveryNthFaultsGiveExactSequences) {
  struct Case {
    const char *name;
    host::FaultSettings settings;
    std::vector<int> received;
  } cases[] = {
      {"none", {}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"lose every third", {.dropEvery = 3}, {1, 2, 4, 5, 7, 8}},
      {"duplicate every fourth", {.duplicateEvery = 4}, {1, 2, 3, 4, 4, 5, 6, 7, 8, 8}},
      // The held frame leaves right after the next one.
      {"reorder every third", {.reorderEvery = 3}, {1, 2, 4, 3, 5, 7, 6, 8}},
      // 2, 4, 6 and 8 are lost; 3 waits for 5; 6 would be held but is lost first.
      {"lose every second, reorder every third", {.dropEvery = 2, .reorderEvery = 3}, {1, 5, 3, 7}},
      {"reorder every second, duplicate every third", {.duplicateEvery = 3, .reorderEvery = 2}, {1, 3, 3, 2, 5, 4, 7, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    a.ReceiveFaults().Configure(c.settings);
    EXPECT_EQ(Run(8), c.received);
    segment.ReleaseHeld();
    Drain(a);
    Drain(b);
  }
}

TEST_F(FaultTest, ReleaseHeldSendsTheFrameStillWaiting) {
  a.ReceiveFaults().Configure({.reorderEvery = 3});
  EXPECT_EQ(Run(3), (std::vector<int>{1, 2}));
  segment.ReleaseHeld();
  EXPECT_EQ(Numbers(Drain(a)), std::vector<int>{3});
  EXPECT_EQ(a.ReceiveFaults().Counts().reordered, 1u);
  Drain(b);
}

TEST_F(FaultTest, InjectorsActWhereTheySit) {
  // Receive faults of a touch a alone; transmit faults of the peer touch every receiver.
  a.ReceiveFaults().Configure({.dropEvery = 2});
  EXPECT_EQ(Run(4), (std::vector<int>{1, 3}));
  EXPECT_EQ(Numbers(Drain(b)), (std::vector<int>{1, 2, 3, 4}));
  a.ReceiveFaults().Clear();

  peer.TransmitFaults().Configure({.dropEvery = 2});
  EXPECT_EQ(Run(4), (std::vector<int>{1, 3}));
  EXPECT_EQ(Numbers(Drain(b)), (std::vector<int>{1, 3}));
  EXPECT_EQ(peer.TransmitFaults().Counts().dropped, 2u);
  peer.TransmitFaults().Clear();

  // A NIC's transmit faults act on what it sends, not on what it receives.
  b.TransmitFaults().Configure({.duplicateEvery = 1});
  host::ScriptedPeer &watch = segment.AddPeer(kMacOther);
  host::Frame f = MakeFrame(kMacOther, kMacB);
  ASSERT_EQ(b.Snp()->Transmit(b.Snp(), 0, f.size(), f.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(watch.TakeAll(), (std::vector<host::Frame>{f, f}));
  EXPECT_EQ(Run(2), (std::vector<int>{1, 2}));
  EXPECT_EQ(Numbers(Drain(b)), (std::vector<int>{1, 2}));
}

TEST_F(FaultTest, RandomFaultsRepeatWithTheSeedAndChangeWithAnother) {
  auto sequence = [&](uint64_t seed) {
    a.ReceiveFaults().Configure(
        {.dropPerMillion = 200000, .duplicatePerMillion = 100000, .reorderPerMillion = 100000, .seed = seed});
    std::vector<int> got = Run(200);
    segment.ReleaseHeld();
    Drain(a);
    Drain(b);
    return got;
  };
  std::vector<int> first = sequence(7);
  EXPECT_EQ(sequence(7), first);
  EXPECT_NE(sequence(8), first);
  // About a fifth lost (numbers wrap at 256, so count frames, not values).
  const host::FaultCounts &counts = a.ReceiveFaults().Counts();
  EXPECT_EQ(counts.entered, 200u);
  EXPECT_GT(counts.dropped, 20u);
  EXPECT_LT(counts.dropped, 80u);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
}

}  // namespace
