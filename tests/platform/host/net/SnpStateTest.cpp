// The simple network protocol's state machine and its parameter checks.
#include <cstring>
#include <functional>
#include <string>

#include "tests/platform/host/net/SegmentTest.h"

namespace {

using Snp = EFI_SIMPLE_NETWORK_PROTOCOL;

// Fixture with one NIC that stays stopped, since there is no SetUp here; a test moves it on with
// EnterState or BringUp. The member nic must stay declared before snp, because members are
// initialised in declaration order and snp is read from nic.
class SnpStateTest : public SegmentTest {
 protected:
  host::VirtualNic &nic = segment.AddNic(kMacA);
  Snp *snp = nic.Snp();

  // Climbs from stopped by real protocol calls: started takes Start, initialized takes Start and
  // then Initialize. Call it only once on a stopped NIC, as a second Start returns
  // EFI_ALREADY_STARTED and fails the assertion.
  void EnterState(UINT32 state) {
    if (state >= EfiSimpleNetworkStarted) ASSERT_EQ(snp->Start(snp), EFI_SUCCESS);
    if (state >= EfiSimpleNetworkInitialized) ASSERT_EQ(snp->Initialize(snp, 0, 0), EFI_SUCCESS);
  }
};

// One protocol member with its expected behaviour. The call gets the table apart from This, so
// that a null This can be passed while the function pointer still comes from a valid table. Both
// arrays are indexed by the state value: 0 stopped, 1 started, 2 initialized.
struct MemberCase {
  const char *name;
  std::function<EFI_STATUS(Snp *table, Snp *self)> call;  // self is This
  EFI_STATUS status[3];  // when stopped, started, initialized
  UINT32 after[3];       // the state it leaves
};

constexpr UINT32 kStopped = EfiSimpleNetworkStopped;
constexpr UINT32 kStarted = EfiSimpleNetworkStarted;
constexpr UINT32 kInit = EfiSimpleNetworkInitialized;

// Shared by the NvData, Transmit and Receive rows, whose lambdas capture nothing. Its 64 bytes
// exceed the 14-byte header, so Transmit does not fail for length.
uint8_t gFrame[64];

// Start, Stop, Initialize and Shutdown are the rows that move the state, one step at a time. An
// initialized NIC must go through Shutdown before Stop, which otherwise returns EFI_DEVICE_ERROR
// and leaves it initialized. When stopped, every row but Start gives EFI_NOT_STARTED.
const MemberCase kMembers[] = {
    {"Start", [](Snp *t, Snp *s) { return t->Start(s); }, {EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_ALREADY_STARTED},
     {kStarted, kStarted, kInit}},
    {"Stop", [](Snp *t, Snp *s) { return t->Stop(s); }, {EFI_NOT_STARTED, EFI_SUCCESS, EFI_DEVICE_ERROR},
     {kStopped, kStopped, kInit}},
    {"Initialize", [](Snp *t, Snp *s) { return t->Initialize(s, 4096, 4096); },
     {EFI_NOT_STARTED, EFI_SUCCESS, EFI_DEVICE_ERROR}, {kStopped, kInit, kInit}},
    {"Reset", [](Snp *t, Snp *s) { return t->Reset(s, TRUE); }, {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS},
     {kStopped, kStarted, kInit}},
    {"Shutdown", [](Snp *t, Snp *s) { return t->Shutdown(s); }, {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS},
     {kStopped, kStarted, kStarted}},
    {"ReceiveFilters", [](Snp *t, Snp *s) { return t->ReceiveFilters(s, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, FALSE, 0, nullptr); },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"StationAddress", [](Snp *t, Snp *s) { return t->StationAddress(s, TRUE, nullptr); },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"Statistics", [](Snp *t, Snp *s) { return t->Statistics(s, TRUE, nullptr, nullptr); },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"MCastIpToMac",
     [](Snp *t, Snp *s) {
       EFI_IP_ADDRESS ip{};
       // A real multicast address is needed for the EFI_SUCCESS in the initialized state; a
       // unicast one is refused with EFI_INVALID_PARAMETER.
       ip.v4 = {{224, 0, 0, 1}};
       EFI_MAC_ADDRESS mac;
       return t->MCastIpToMac(s, FALSE, &ip, &mac);
     },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"NvData", [](Snp *t, Snp *s) { return t->NvData(s, TRUE, 0, sizeof(gFrame), gFrame); },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_UNSUPPORTED}, {kStopped, kStarted, kInit}},
    {"GetStatus",
     [](Snp *t, Snp *s) {
       // One output pointer has to be given, since GetStatus refuses a call with both null.
       UINT32 bits;
       return t->GetStatus(s, &bits, nullptr);
     },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"Transmit", [](Snp *t, Snp *s) { return t->Transmit(s, 0, sizeof(gFrame), gFrame, nullptr, nullptr, nullptr); },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}, {kStopped, kStarted, kInit}},
    {"Receive",
     [](Snp *t, Snp *s) {
       // Size and buffer are valid, so on an initialized NIC the empty queue is what gives
       // EFI_NOT_READY.
       UINTN size = sizeof(gFrame);
       return t->Receive(s, nullptr, &size, gFrame, nullptr, nullptr, nullptr);
     },
     {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_NOT_READY}, {kStopped, kStarted, kInit}},
};

TEST_F(SnpStateTest, EveryMemberInEveryState) {
  for (const MemberCase &member : kMembers) {
    for (UINT32 state = kStopped; state <= kInit; ++state) {
      SCOPED_TRACE(std::string(member.name) + " in state " + std::to_string(state));
      // A call may change the state, so each pair of member and state starts from a new, stopped
      // NIC. EnterState does not serve here because it drives the fixture's own NIC.
      host::EthernetSegment fresh(fw);
      host::VirtualNic &n = fresh.AddNic(kMacB);
      Snp *s = n.Snp();
      if (state >= kStarted) ASSERT_EQ(s->Start(s), EFI_SUCCESS);
      if (state >= kInit) ASSERT_EQ(s->Initialize(s, 0, 0), EFI_SUCCESS);
      EXPECT_EQ(member.call(s, s), member.status[state]);
      // Checked after refused calls too: an error must leave the state as it was.
      EXPECT_EQ(n.Mode().State, member.after[state]);
    }
  }
}

TEST_F(SnpStateTest, ModeDescribesAnEthernetAdapter) {
  const EFI_SIMPLE_NETWORK_MODE &mode = *snp->Mode;
  EXPECT_EQ(snp->Revision, EFI_SIMPLE_NETWORK_PROTOCOL_REVISION);
  EXPECT_EQ(mode.State, kStopped);
  EXPECT_EQ(mode.HwAddressSize, 6u);
  EXPECT_EQ(mode.MediaHeaderSize, 14u);
  // The payload alone: with the 14-byte header the largest frame is 1514 bytes, the limit that
  // ParameterChecksWhenInitialized tests for Transmit.
  EXPECT_EQ(mode.MaxPacketSize, 1500u);
  EXPECT_EQ(mode.IfType, NET_IFTYPE_ETHERNET);
  EXPECT_EQ(mode.ReceiveFilterMask, 0x1fu);
  EXPECT_EQ(mode.MaxMCastFilterCount, MAX_MCAST_FILTER_CNT);
  EXPECT_TRUE(mode.MediaPresentSupported);
  EXPECT_TRUE(mode.MediaPresent);
  EXPECT_EQ(host::FromEfiMac(mode.CurrentAddress), kMacA);
  EXPECT_EQ(host::FromEfiMac(mode.PermanentAddress), kMacA);
  EXPECT_EQ(host::FromEfiMac(mode.BroadcastAddress), host::kBroadcastMac);
  // No NVRAM goes with the EFI_UNSUPPORTED that NvData returns once initialized.
  EXPECT_EQ(mode.NvRamSize, 0u);
  EXPECT_NE(snp->WaitForPacket, nullptr);
}

TEST_F(SnpStateTest, NullThisIsRefusedByEveryMember) {
  for (const MemberCase &member : kMembers) {
    SCOPED_TRACE(member.name);
    // The NIC behind snp is stopped, where the other members would give EFI_NOT_STARTED and Start
    // would succeed. The answer here shows that This is checked before the state.
    EXPECT_EQ(member.call(snp, nullptr), EFI_INVALID_PARAMETER);
  }
}

TEST_F(SnpStateTest, ParameterChecksWhenInitialized) {
  EnterState(kInit);
  EFI_MAC_ADDRESS unicast = host::ToEfiMac(kMacB);
  EFI_MAC_ADDRESS group = host::ToEfiMac({0x01, 0x00, 0x5e, 0x00, 0x00, 0x01});
  // One more than the 16 entries a list may have. All are the same group, and the "sixteen groups"
  // case shows that repeated entries are accepted.
  EFI_MAC_ADDRESS seventeen[17];
  for (auto &m : seventeen) m = group;
  // Longer than the 1515 bytes of the oversize case, so even that call names a length that lies
  // within the array.
  uint8_t frame[1600] = {};
  EFI_MAC_ADDRESS dst = host::ToEfiMac(kMacB);
  UINT16 protocol = ETHER_TYPE_IPV4;
  EFI_IP_ADDRESS notGroup{};
  notGroup.v4 = {{192, 0, 2, 1}};
  EFI_MAC_ADDRESS mac;
  // The lambdas capture by reference, so the "statistics size query" case writes the needed size
  // here, and it is checked after the loop.
  UINTN size = 0;
  // All cases run in order on the same NIC, so an accepted call leaves its filters or sent frames
  // behind for the later ones. Each refused case should have one thing wrong, or its status could
  // come from another check.
  struct Case {
    const char *name;
    std::function<EFI_STATUS()> call;
    EFI_STATUS expected;
  } cases[] = {
      {"filter bit outside the mask", [&] { return snp->ReceiveFilters(snp, 0x20, 0, FALSE, 0, nullptr); },
       EFI_INVALID_PARAMETER},
      {"disable bit outside the mask", [&] { return snp->ReceiveFilters(snp, 0, 0x40, FALSE, 0, nullptr); },
       EFI_INVALID_PARAMETER},
      {"multicast enabled without a list",
       [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 0, nullptr); },
       EFI_INVALID_PARAMETER},
      {"multicast list longer than 16",
       [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 17, seventeen); },
       EFI_INVALID_PARAMETER},
      {"multicast count without a list",
       [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, nullptr); },
       EFI_INVALID_PARAMETER},
      {"unicast address in the multicast list",
       [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &unicast); },
       EFI_INVALID_PARAMETER},
      {"multicast enabled with reset list",
       [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, TRUE, 0, nullptr); },
       EFI_SUCCESS},
      {"sixteen groups", [&] { return snp->ReceiveFilters(snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 16, seventeen); },
       EFI_SUCCESS},
      {"station address without one", [&] { return snp->StationAddress(snp, FALSE, nullptr); }, EFI_INVALID_PARAMETER},
      {"statistics neither reset nor read", [&] { return snp->Statistics(snp, FALSE, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"statistics table without size",
       [&] {
         EFI_NETWORK_STATISTICS table;
         return snp->Statistics(snp, FALSE, nullptr, &table);
       },
       EFI_INVALID_PARAMETER},
      {"statistics size query", [&] { return snp->Statistics(snp, FALSE, &size, nullptr); }, EFI_BUFFER_TOO_SMALL},
      {"group address of a unicast IP", [&] { return snp->MCastIpToMac(snp, FALSE, &notGroup, &mac); },
       EFI_INVALID_PARAMETER},
      {"group address of no IP", [&] { return snp->MCastIpToMac(snp, FALSE, nullptr, &mac); }, EFI_INVALID_PARAMETER},
      {"group address into nothing", [&] { return snp->MCastIpToMac(snp, FALSE, &notGroup, nullptr); },
       EFI_INVALID_PARAMETER},
      {"status into nothing", [&] { return snp->GetStatus(snp, nullptr, nullptr); }, EFI_INVALID_PARAMETER},
      {"transmit no buffer", [&] { return snp->Transmit(snp, 0, 60, nullptr, nullptr, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"transmit shorter than a header", [&] { return snp->Transmit(snp, 0, 13, frame, nullptr, nullptr, nullptr); },
       EFI_BUFFER_TOO_SMALL},
      {"header fill, shorter than a header",
       [&] { return snp->Transmit(snp, 14, 13, frame, nullptr, &dst, &protocol); }, EFI_BUFFER_TOO_SMALL},
      {"header fill of the wrong size", [&] { return snp->Transmit(snp, 12, 60, frame, nullptr, &dst, &protocol); },
       EFI_INVALID_PARAMETER},
      {"header fill without destination",
       [&] { return snp->Transmit(snp, 14, 60, frame, nullptr, nullptr, &protocol); }, EFI_INVALID_PARAMETER},
      {"header fill without protocol", [&] { return snp->Transmit(snp, 14, 60, frame, nullptr, &dst, nullptr); },
       EFI_INVALID_PARAMETER},
      {"transmit one byte past the largest frame",
       [&] { return snp->Transmit(snp, 0, 1515, frame, nullptr, nullptr, nullptr); }, EFI_INVALID_PARAMETER},
      {"transmit the largest frame", [&] { return snp->Transmit(snp, 0, 1514, frame, nullptr, nullptr, nullptr); },
       EFI_SUCCESS},
      {"transmit the smallest frame", [&] { return snp->Transmit(snp, 0, 14, frame, nullptr, nullptr, nullptr); },
       EFI_SUCCESS},
      {"receive without size", [&] { return snp->Receive(snp, nullptr, nullptr, frame, nullptr, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"receive without buffer",
       [&] {
         // The size is large enough, which leaves the null buffer as the only reason to refuse.
         UINTN n = sizeof(frame);
         return snp->Receive(snp, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
       },
       EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
  EXPECT_EQ(size, sizeof(EFI_NETWORK_STATISTICS));
  EXPECT_EQ(nic.Mode().State, kInit);
}

TEST_F(SnpStateTest, MulticastIpToMac) {
  EnterState(kInit);
  struct Case {
    bool ipv6;
    std::vector<uint8_t> ip;
    host::MacAddress mac;
  } cases[] = {
      {false, {224, 0, 0, 1}, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
      {false, {239, 255, 255, 250}, {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}},
      // Only the low 23 bits of the group reach the address.
      {false, {232, 128, 1, 2}, {0x01, 0x00, 0x5e, 0x00, 0x01, 0x02}},
      {true, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0x00, 0x12, 0x34}, {0x33, 0x33, 0xff, 0x00, 0x12, 0x34}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host::MacText(c.mac));
    EFI_IP_ADDRESS ip{};
    // EFI_IP_ADDRESS is a union, so copying from the first byte of v6 puts a four-byte IPv4
    // address where v4 is read.
    std::copy(c.ip.begin(), c.ip.end(), ip.v6.Addr);
    EFI_MAC_ADDRESS mac;
    // A non-zero fill, so that any byte the call leaves unwritten shows up in the memcmp of the
    // whole record.
    std::fill(std::begin(mac.Addr), std::end(mac.Addr), 0xcc);
    ASSERT_EQ(snp->MCastIpToMac(snp, c.ipv6, &ip, &mac), EFI_SUCCESS);
    EFI_MAC_ADDRESS expected = host::ToEfiMac(c.mac);
    EXPECT_EQ(0, std::memcmp(&mac, &expected, sizeof(mac)));  // the rest of the record zeroed
  }
}

TEST_F(SnpStateTest, StationAddressChangesWhatUnicastAcceptsAndResets) {
  BringUp(nic);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  EFI_MAC_ADDRESS changed = host::ToEfiMac(kMacOther);
  ASSERT_EQ(snp->StationAddress(snp, FALSE, &changed), EFI_SUCCESS);
  EXPECT_EQ(nic.CurrentMac(), kMacOther);
  EXPECT_EQ(nic.PermanentMac(), kMacA);
  // Sent to the old address first: the NIC must now refuse it, although it is still the permanent
  // one, so only the second frame is queued.
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  peer.Inject(MakeFrame(kMacOther, kMacPeer));
  std::vector<host::Frame> got = Drain(nic);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], MakeFrame(kMacOther, kMacPeer));

  // With reset TRUE no new address is needed, and the permanent one becomes current again.
  ASSERT_EQ(snp->StationAddress(snp, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(nic.CurrentMac(), kMacA);
}

TEST_F(SnpStateTest, StatisticsCountAndReset) {
  BringUp(nic);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  peer.Inject(MakeFrame(kMacA, kMacPeer, 100));
  peer.Inject(MakeFrame(host::kBroadcastMac, kMacPeer, 60));
  peer.Inject(MakeFrame(kMacA, kMacPeer, 1515));  // oversize
  peer.Inject(MakeFrame(kMacA, kMacPeer, 10));    // undersize
  uint8_t out[60] = {};
  // Only the destination is filled in. The first byte of kMacPeer, 0x02, has the group bit clear,
  // so the frame counts as unicast.
  std::copy(kMacPeer.begin(), kMacPeer.end(), out);
  ASSERT_EQ(snp->Transmit(snp, 0, sizeof(out), out, nullptr, nullptr, nullptr), EFI_SUCCESS);

  EFI_NETWORK_STATISTICS table;
  UINTN size = sizeof(table) + 8;  // a larger buffer is fine; the size comes back exact
  // Reads and resets in one call: the table gets the counts from before the reset, and the next
  // read finds zeros.
  ASSERT_EQ(snp->Statistics(snp, TRUE, &size, &table), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(table));
  // Total is 2 good + 1 oversize + 1 undersize = 4. The refused frames add nothing to the unicast
  // count or the bytes, which are 100 + 60 = 160.
  EXPECT_EQ(table.RxTotalFrames, 4u);
  EXPECT_EQ(table.RxGoodFrames, 2u);
  EXPECT_EQ(table.RxUnicastFrames, 1u);
  EXPECT_EQ(table.RxBroadcastFrames, 1u);
  EXPECT_EQ(table.RxOversizeFrames, 1u);
  EXPECT_EQ(table.RxUndersizeFrames, 1u);
  EXPECT_EQ(table.RxTotalBytes, 160u);
  EXPECT_EQ(table.TxTotalFrames, 1u);
  EXPECT_EQ(table.TxUnicastFrames, 1u);
  EXPECT_EQ(table.TxTotalBytes, 60u);
  EXPECT_EQ(table.Collisions, ~UINT64(0));  // not kept

  ASSERT_EQ(snp->Statistics(snp, FALSE, &size, &table), EFI_SUCCESS);
  EXPECT_EQ(table.RxTotalFrames, 0u);
  EXPECT_EQ(table.TxTotalFrames, 0u);
}

TEST_F(SnpStateTest, ShutdownForgetsFiltersAndQueuesResetKeepsFilters) {
  BringUp(nic);
  host::ScriptedPeer &peer = segment.AddPeer(kMacPeer);
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  uint8_t out[60] = {};
  ASSERT_EQ(snp->Transmit(snp, 0, sizeof(out), out, nullptr, nullptr, nullptr), EFI_SUCCESS);
  // Makes sure there is a frame to lose; otherwise the zero after Reset would prove nothing.
  ASSERT_EQ(nic.ReceiveQueued(), 1u);

  ASSERT_EQ(snp->Reset(snp, FALSE), EFI_SUCCESS);
  EXPECT_EQ(nic.ReceiveQueued(), 0u);
  EXPECT_EQ(nic.TransmitAwaitingRecycle(), 0u);
  EXPECT_NE(nic.Mode().ReceiveFilterSetting, 0u);

  // Reset emptied the queue, so a new frame is needed to show that nothing received before
  // Shutdown survives until after Initialize.
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  ASSERT_EQ(snp->Shutdown(snp), EFI_SUCCESS);
  EXPECT_EQ(nic.Mode().ReceiveFilterSetting, 0u);
  ASSERT_EQ(snp->Initialize(snp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(nic.ReceiveQueued(), 0u);
  // The address still matches, so an empty queue can only come from the filters that Shutdown
  // cleared and Initialize did not bring back.
  peer.Inject(MakeFrame(kMacA, kMacPeer));
  EXPECT_EQ(nic.ReceiveQueued(), 0u);  // no filter enabled yet
}

}  // namespace
