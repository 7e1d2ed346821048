// Receive filters: which frames a NIC takes, as a table, and how the filter calls change
// the mode record.
#include <string>

#include "tests/platform/host/net/SegmentTest.h"

namespace {

// Single bits that the cases combine with OR; together they make up the mask 0x1f.
constexpr UINT32 kUni = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
constexpr UINT32 kMulti = EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
constexpr UINT32 kBcast = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
constexpr UINT32 kPromisc = EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
constexpr UINT32 kPromiscMulti = EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

// The low bit of the first byte, 0x01, marks a group address. The two groups differ only in the
// last byte, so a NIC must compare the whole address to tell them apart.
constexpr host::MacAddress kGroupJoined = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
constexpr host::MacAddress kGroupOther = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02};

using SnpFilterTest = SegmentTest;

TEST_F(SnpFilterTest, WhichFramesEachFilterTakes) {
  struct Case {
    const char *name;
    UINT32 filters;
    host::MacAddress dst;
    bool taken;
  } cases[] = {
      {"unicast to me", kUni, kMacB, true},
      {"unicast to me without the unicast filter", kBcast | kMulti, kMacB, false},
      {"unicast to another station", kUni | kBcast | kMulti, kMacOther, false},
      {"unicast to another station, promiscuous", kPromisc, kMacOther, true},
      {"broadcast", kBcast, host::kBroadcastMac, true},
      {"broadcast without the broadcast filter", kUni | kMulti, host::kBroadcastMac, false},
      {"broadcast with promiscuous multicast only", kPromiscMulti, host::kBroadcastMac, false},
      {"joined group", kMulti, kGroupJoined, true},
      {"group not joined", kMulti | kUni | kBcast, kGroupOther, false},
      {"group not joined, promiscuous multicast", kPromiscMulti, kGroupOther, true},
      {"joined group, multicast filter off", kUni | kBcast, kGroupJoined, false},
      {"nothing enabled", 0, kMacB, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A segment and NIC of its own for each case, so that no filter bit, group list or queued
    // frame carries over from the case before.
    host::EthernetSegment s(fw);
    host::VirtualNic &nic = s.AddNic(kMacB);
    host::ScriptedPeer &peer = s.AddPeer(kMacPeer);
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
    ASSERT_EQ(snp->Start(snp), EFI_SUCCESS);
    ASSERT_EQ(snp->Initialize(snp, 0, 0), EFI_SUCCESS);
    EFI_MAC_ADDRESS list = host::ToEfiMac(kGroupJoined);
    // Load the list with multicast on, then set exactly the case's filters (enabling
    // multicast needs the list in the same call).
    ASSERT_EQ(snp->ReceiveFilters(snp, kMulti, 0, FALSE, 1, &list), EFI_SUCCESS);
    // A call that enables multicast has to bring the list again. The other cases pass none and
    // keep the one loaded above, so "multicast filter off" really tests a joined group whose
    // filter bit is clear.
    UINTN count = (c.filters & kMulti) ? 1 : 0;
    // Enabling only adds bits, so the rest of the mask is disabled in the same call to drop the
    // kMulti set just before. For kUni | kBcast, 0x05, the disable argument is 0x1f & ~0x05 =
    // 0x1a, which includes multicast, 0x02.
    ASSERT_EQ(snp->ReceiveFilters(snp, c.filters, host::VirtualNic::kReceiveFilterMask & ~c.filters, FALSE, count,
                                  count ? &list : nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(nic.Mode().ReceiveFilterSetting, c.filters);

    peer.Inject(MakeFrame(c.dst, kMacPeer));
    EXPECT_EQ(nic.ReceiveQueued(), c.taken ? 1u : 0u);
  }
}

TEST_F(SnpFilterTest, FrameFromOneNicReachesTheOthersButNotItself) {
  host::VirtualNic &a = segment.AddNic(kMacA);
  host::VirtualNic &b = segment.AddNic(kMacB);
  host::VirtualNic &c = segment.AddNic(kMacOther);
  BringUp(a);
  BringUp(b);
  BringUp(c);
  host::Frame broadcast = MakeFrame(host::kBroadcastMac, kMacA);
  ASSERT_EQ(a.Snp()->Transmit(a.Snp(), 0, broadcast.size(), broadcast.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);
  host::Frame unicast = MakeFrame(kMacB, kMacA);
  ASSERT_EQ(a.Snp()->Transmit(a.Snp(), 0, unicast.size(), unicast.data(), nullptr, nullptr, nullptr), EFI_SUCCESS);

  // The broadcast filter of a is on, so its empty queue shows that a sender is left out of its own
  // delivery, not that a filter refused the frame.
  EXPECT_EQ(Drain(a).size(), 0u);
  EXPECT_EQ(Drain(b), (std::vector<host::Frame>{broadcast, unicast}));
  EXPECT_EQ(Drain(c), (std::vector<host::Frame>{broadcast}));
}

TEST_F(SnpFilterTest, FilterCallsUpdateTheModeRecord) {
  host::VirtualNic &nic = segment.AddNic(kMacA);
  BringUp(nic, kUni);
  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nic.Snp();
  // A reference to the live record: the checks below see each call's effect without fetching it
  // again.
  const EFI_SIMPLE_NETWORK_MODE &mode = nic.Mode();

  EFI_MAC_ADDRESS groups[2] = {host::ToEfiMac(kGroupJoined), host::ToEfiMac(kGroupOther)};
  // The disable argument is 0, so the kUni set by BringUp stays and the new bits join it.
  ASSERT_EQ(snp->ReceiveFilters(snp, kMulti | kBcast, 0, FALSE, 2, groups), EFI_SUCCESS);
  EXPECT_EQ(mode.ReceiveFilterSetting, kUni | kMulti | kBcast);
  ASSERT_EQ(mode.MCastFilterCount, 2u);
  EXPECT_EQ(host::FromEfiMac(mode.MCastFilter[1]), kGroupOther);

  // A refused call changes nothing.
  EFI_MAC_ADDRESS bad = host::ToEfiMac(kMacB);
  // A unicast address in the list fails the whole call, so kPromisc must not be set either.
  ASSERT_EQ(snp->ReceiveFilters(snp, kPromisc, 0, FALSE, 1, &bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mode.ReceiveFilterSetting, kUni | kMulti | kBcast);
  EXPECT_EQ(mode.MCastFilterCount, 2u);

  // Disable wins for its bits; the list stays until it is replaced or reset.
  ASSERT_EQ(snp->ReceiveFilters(snp, 0, kUni, FALSE, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(mode.ReceiveFilterSetting, kMulti | kBcast);
  EXPECT_EQ(mode.MCastFilterCount, 2u);

  // No filter bit is named, yet the list is replaced: one entry in place of two. The second group
  // moves to slot 0, and slot 1 must be zeroed rather than keep its old value.
  ASSERT_EQ(snp->ReceiveFilters(snp, 0, 0, FALSE, 1, groups + 1), EFI_SUCCESS);
  ASSERT_EQ(mode.MCastFilterCount, 1u);
  EXPECT_EQ(host::FromEfiMac(mode.MCastFilter[0]), kGroupOther);
  EXPECT_EQ(host::FromEfiMac(mode.MCastFilter[1]), (host::MacAddress{}));

  // Resetting the list also turns the multicast filter off, although the disable argument is 0:
  // kMulti | kBcast becomes kBcast.
  ASSERT_EQ(snp->ReceiveFilters(snp, 0, 0, TRUE, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(mode.MCastFilterCount, 0u);
  EXPECT_EQ(mode.ReceiveFilterSetting, kBcast);
}

}  // namespace
