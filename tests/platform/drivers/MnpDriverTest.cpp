// The managed network driver on the virtual segment: binding, transmit and receive on the
// wire, filters, groups, cancellation, polling, teardown and allocation failures.
#include <cstring>
#include <span>

#include "lib/base/Globals.h"
#include "platform/drivers/mnp/MnpDriver.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

// Drives children of the managed network driver through their protocol calls while a simulated
// peer puts raw frames on the segment and collects what the NIC sends. A test usually configures a
// child, posts an MnpToken, injects a frame and checks the token's counters: notified for its
// event, deferred for the work queued behind that event. A delivered frame is on loan until its
// RecycleEvent is signalled, and a pending token must be completed or cancelled before it leaves
// scope. MnpDriverTest starts with the driver bound to the NIC, while MnpFaultTest binds it inside
// the test so that allocations can be made to fail on the way.
constexpr uint16_t kIpv4 = ETHER_TYPE_IPV4;
constexpr uint16_t kOtherType = 0x88B5;  // local experimental
const host::MacAddress kGroupMac = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
const host::MacAddress kOtherGroupMac = {0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01};

EFI_MAC_ADDRESS Efi(const host::MacAddress &m) { return host::ToEfiMac(m); }

// Every test runs over the host's NIC and over U-Boot's.
class MnpDriverTest : public NetDriverOverFirmwareTest {
 protected:
  // Set in the constructor so that it already holds when the base SetUp runs.
  MnpDriverTest() { withArp = false; }
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
  }
  // Creates a child and configures it in one step. The config is taken by value so that a
  // temporary from MnpConfig can be passed. Failures are recorded with EXPECT and do not stop the
  // caller, so the result can be null or an unconfigured child. Pass child when the test needs the
  // handle for DestroyChild.
  EFI_MANAGED_NETWORK_PROTOCOL *Configured(EFI_MANAGED_NETWORK_CONFIG_DATA config, EFI_HANDLE *child = nullptr) {
    EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild(child);
    EXPECT_NE(mnp, nullptr);
    if (mnp != nullptr) EXPECT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
    return mnp;
  }
  // Sends a frame from kPeerMac to dst. The poll flag only decides whether the fixture then runs
  // for a while; it does not call the protocol's Poll, so a child with background polling off
  // still sees nothing afterwards.
  void Inject(const host::MacAddress &dst, uint16_t type, std::vector<uint8_t> payload, bool poll = true) {
    peer->Inject(host::BuildFrame(dst, kPeerMac, type, payload));
    if (poll) Run(100000);
  }
  // Gives a delivered frame back to the driver; RxData must not be read after this. It works only
  // on a token that completed with a frame, since RxData is followed without a check.
  static void Recycle(MnpToken &t) { gBS->SignalEvent(t.token.Packet.RxData->RecycleEvent); }
};

TEST_P(MnpDriverTest, BindsToTheNicAndBringsItsSnpUp) {
  VOID *sb = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_SUCCESS);
  EXPECT_EQ(nic->Mode().State, EfiSimpleNetworkInitialized);
  // TEST_PROTOCOL only asks whether the handle carries the protocol, so no interface pointer is
  // needed and there is no open to close again.
  EXPECT_EQ(gBS->OpenProtocol(Nic(), &gEfiSimpleNetworkProtocolGuid, nullptr, mnpImage, Nic(),
                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mnpImage, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_SUCCESS);
  // The driver has to recognise its own earlier binding in both calls: Start is called directly
  // here, without relying on Supported to have turned the NIC away first.
  EXPECT_EQ(binding->Supported(binding, Nic(), nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(binding->Start(binding, Nic(), nullptr), EFI_ALREADY_STARTED);
}

TEST_P(MnpDriverTest, ModeDataOfAnUnconfiguredChildStillDescribesTheNic) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
  ASSERT_NE(mnp, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA config;
  // The fill makes the later check of ProtocolTypeFilter meaningful: it can read 0 only if
  // GetModeData wrote the config, which it must do even while returning EFI_NOT_STARTED.
  std::memset(&config, 0xAA, sizeof(config));
  EFI_SIMPLE_NETWORK_MODE mode{};
  EXPECT_EQ(mnp->GetModeData(mnp, &config, &mode), EFI_NOT_STARTED);
  EXPECT_EQ(host::FromEfiMac(mode.CurrentAddress), kNicMac);
  EXPECT_EQ(mode.HwAddressSize, 6u);
  EXPECT_EQ(mode.MaxPacketSize, 1500u);
  EXPECT_EQ(config.ProtocolTypeFilter, 0);

  EFI_MANAGED_NETWORK_CONFIG_DATA wanted = MnpConfig(kIpv4);
  ASSERT_EQ(mnp->Configure(mnp, &wanted), EFI_SUCCESS);
  EXPECT_EQ(mnp->GetModeData(mnp, &config, nullptr), EFI_SUCCESS);
  // Comparing the whole structure catches a field that was lost or altered between Configure and
  // GetModeData without listing the fields here.
  EXPECT_EQ(std::memcmp(&config, &wanted, sizeof(config)), 0);
}

TEST_P(MnpDriverTest, TransmitPutsTheFrameOnTheWireAndCompletesTheToken) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  EFI_MAC_ADDRESS dst = Efi(kPeerMac);
  UINT8 head[3] = {0x45, 0x00, 0x01};
  UINT8 tail[2] = {0xBE, 0xEF};
  // The transmit data ends in a fragment table declared with one entry. The member placed right
  // behind it provides the storage for FragmentTable[1], so the two must stay adjacent and in this
  // order.
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA tx;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA more;
  } data{};
  data.tx.DestinationAddress = &dst;
  data.tx.ProtocolType = kIpv4;
  // With no header length given, this must equal the sum of the fragments, here 3 + 2.
  data.tx.DataLength = 5;
  data.tx.FragmentCount = 2;
  data.tx.FragmentTable[0] = {3, head};
  data.tx.FragmentTable[1] = {2, tail};
  MnpToken t;
  t.token.Packet.TxData = &data.tx;
  ASSERT_EQ(mnp->Transmit(mnp, &t.token), EFI_SUCCESS);
  // Nothing has been run since Transmit, so the token was completed, and its deferred work done,
  // before the call returned.
  EXPECT_EQ(t.token.Status, EFI_SUCCESS);
  EXPECT_EQ(t.done.notified, 1);
  EXPECT_EQ(t.done.deferred, 1);

  std::vector<host::Frame> frames = PeerFrames(kIpv4);
  ASSERT_EQ(frames.size(), 1u);
  // HeaderLength is 0, so the driver writes the 14-byte header itself: destination and type from
  // the request and, as SourceAddress is null, the NIC's own address as source. The two fragments
  // follow it joined in table order.
  EXPECT_EQ(frames[0], host::BuildFrame(kPeerMac, kNicMac, kIpv4, std::vector<uint8_t>{0x45, 0x00, 0x01, 0xBE, 0xEF}));

  // A source address of the caller's, then a header of the caller's own.
  EFI_MAC_ADDRESS src = Efi(kOtherMac);
  data.tx.SourceAddress = &src;
  MnpToken t2;
  t2.token.Packet.TxData = &data.tx;
  ASSERT_EQ(mnp->Transmit(mnp, &t2.token), EFI_SUCCESS);
  host::Frame own = host::BuildFrame(kPeerMac, kOtherMac, kOtherType, std::vector<uint8_t>{1, 2, 3});
  EFI_MANAGED_NETWORK_TRANSMIT_DATA raw{};
  // A header length of 14 says the fragments already begin with the Ethernet header. DataLength
  // still counts the payload alone, so the fragment holds 14 + 3 = 17 bytes. The destination and
  // type fields can stay empty because the buffer carries both.
  raw.HeaderLength = 14;
  raw.DataLength = 3;
  raw.FragmentCount = 1;
  raw.FragmentTable[0] = {UINT32(own.size()), own.data()};
  MnpToken t3;
  t3.token.Packet.TxData = &raw;
  ASSERT_EQ(mnp->Transmit(mnp, &t3.token), EFI_SUCCESS);
  // TakeAll is used because the second frame is not IPv4. The frame from the first transmit was
  // already taken by PeerFrames, which leaves two.
  std::vector<host::Frame> all = peer->TakeAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], host::BuildFrame(kPeerMac, kOtherMac, kIpv4, std::vector<uint8_t>{0x45, 0x00, 0x01, 0xBE, 0xEF}));
  EXPECT_EQ(all[1], own);
}

TEST_P(MnpDriverTest, TransmitRefusesBadRequestsWithoutSending) {
  EFI_MANAGED_NETWORK_PROTOCOL *idle = MnpChild();
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  EFI_MAC_ADDRESS dst = Efi(kPeerMac);
  // Larger than the 1501 bytes that the oversized case claims, so that even a driver that read the
  // fragment would stay inside the array.
  static UINT8 payload[1600] = {};
  // Each edit is applied to a fresh, valid 8-byte request, so a refusal comes from that edit and
  // not from one left over from an earlier case.
  struct Case {
    const char *name;
    void (*edit)(EFI_MANAGED_NETWORK_TRANSMIT_DATA &tx, EFI_MANAGED_NETWORK_COMPLETION_TOKEN &token);
    EFI_STATUS status;
  } cases[] = {
      {"no event", [](auto &, auto &k) { k.Event = nullptr; }, EFI_INVALID_PARAMETER},
      {"no transmit data", [](auto &, auto &k) { k.Packet.TxData = nullptr; }, EFI_INVALID_PARAMETER},
      {"no fragments", [](auto &tx, auto &) { tx.FragmentCount = 0; }, EFI_INVALID_PARAMETER},
      {"empty fragment", [](auto &tx, auto &) { tx.FragmentTable[0].FragmentLength = 0; }, EFI_INVALID_PARAMETER},
      {"null fragment", [](auto &tx, auto &) { tx.FragmentTable[0].FragmentBuffer = nullptr; }, EFI_INVALID_PARAMETER},
      {"lengths disagree", [](auto &tx, auto &) { tx.DataLength = 9; }, EFI_INVALID_PARAMETER},
      {"no destination", [](auto &tx, auto &) { tx.DestinationAddress = nullptr; }, EFI_INVALID_PARAMETER},
      {"odd header length", [](auto &tx, auto &) { tx.HeaderLength = 13; }, EFI_INVALID_PARAMETER},
      {"above the MTU",
       [](auto &tx, auto &) {
         // Both lengths are raised together so that they still agree and only the 1500-byte limit
         // is left to refuse the frame.
         tx.DataLength = 1501;
         tx.FragmentTable[0].FragmentLength = 1501;
       },
       EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
    tx.DestinationAddress = &dst;
    tx.ProtocolType = kIpv4;
    tx.DataLength = 8;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {8, payload};
    MnpToken t;
    t.token.Packet.TxData = &tx;
    c.edit(tx, t.token);
    EXPECT_EQ(mnp->Transmit(mnp, &t.token), c.status) << c.name;
    // A refused token must not be signalled: the caller learns of the error from the return value
    // alone and still owns the token.
    EXPECT_EQ(t.done.notified, 0) << c.name;
  }
  EXPECT_EQ(mnp->Transmit(mnp, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mnp->Transmit(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
  tx.DestinationAddress = &dst;
  tx.DataLength = 8;
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {8, payload};
  MnpToken t;
  t.token.Packet.TxData = &tx;
  // The request itself is well formed, so the error comes from the child never having been
  // configured.
  EXPECT_EQ(idle->Transmit(idle, &t.token), EFI_NOT_STARTED);
  // Covers all the requests above at once: not one of them may have reached the wire.
  EXPECT_TRUE(peer->TakeAll().empty());
}

TEST_P(MnpDriverTest, ReceiveFiltersDecideWhichChildGetsWhichFrame) {
  struct Case {
    const char *name;
    void (*edit)(EFI_MANAGED_NETWORK_CONFIG_DATA &);
    host::MacAddress dst;
    uint16_t type;
    bool joinGroup;
    bool delivered;
    // Rows that expect no delivery leave these out; they are then FALSE and are not compared.
    BOOLEAN broadcast, multicast, promiscuous;
  } cases[] = {
      {"unicast to us", [](auto &) {}, kNicMac, kIpv4, false, true, FALSE, FALSE, FALSE},
      {"unicast refused", [](auto &c) { c.EnableUnicastReceive = FALSE; }, kNicMac, kIpv4, false, false},
      {"other type", [](auto &) {}, kNicMac, kOtherType, false, false},
      {"every type", [](auto &c) { c.ProtocolTypeFilter = 0; }, kNicMac, kOtherType, false, true, FALSE, FALSE, FALSE},
      {"broadcast", [](auto &) {}, host::kBroadcastMac, kIpv4, false, true, TRUE, FALSE, FALSE},
      {"broadcast refused", [](auto &c) { c.EnableBroadcastReceive = FALSE; }, host::kBroadcastMac, kIpv4, false, false},
      {"joined group", [](auto &) {}, kGroupMac, kIpv4, true, true, FALSE, TRUE, FALSE},
      {"group not joined", [](auto &) {}, kGroupMac, kIpv4, false, false},
      {"multicast refused", [](auto &c) { c.EnableMulticastReceive = FALSE; }, kGroupMac, kIpv4, true, false},
      {"another station", [](auto &) {}, kOtherMac, kIpv4, false, false},
      {"another station, promiscuous", [](auto &c) { c.EnablePromiscuousReceive = TRUE; }, kOtherMac, kIpv4, false,
       true, FALSE, FALSE, TRUE},
      {"unjoined group, promiscuous", [](auto &c) { c.EnablePromiscuousReceive = TRUE; }, kOtherGroupMac, kIpv4, false,
       true, FALSE, TRUE, TRUE},
  };
  for (const Case &c : cases) {
    EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
    c.edit(config);
    EFI_HANDLE child = nullptr;
    EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild(&child);
    ASSERT_NE(mnp, nullptr) << c.name;
    // Configure is called directly, not through Configured, because a promiscuous request may
    // rightly be refused and the status is needed to decide.
    const EFI_STATUS configured = mnp->Configure(mnp, &config);
    // A NIC without filters has no promiscuous one to give.
    if (config.EnablePromiscuousReceive && !NicHasFilters()) {
      EXPECT_EQ(configured, EFI_UNSUPPORTED) << c.name;
      EXPECT_EQ(DestroyChild(gEfiManagedNetworkServiceBindingProtocolGuid, child), EFI_SUCCESS) << c.name;
      continue;
    }
    ASSERT_EQ(configured, EFI_SUCCESS) << c.name;
    if (c.joinGroup) {
      // The group joined is the frame's own destination. In the row with multicast refused the
      // join still succeeds, and it is the receive setting that keeps the frame out.
      EFI_MAC_ADDRESS group = Efi(c.dst);
      ASSERT_EQ(mnp->Groups(mnp, TRUE, &group), EFI_SUCCESS) << c.name;
    }
    MnpToken t;
    ASSERT_EQ(mnp->Receive(mnp, &t.token), EFI_SUCCESS) << c.name;
    Inject(c.dst, c.type, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(t.done.notified, c.delivered ? 1 : 0) << c.name;
    // The second condition keeps a missed delivery a plain test failure: without a completion
    // RxData may not be followed.
    if (c.delivered && t.done.notified == 1) {
      EXPECT_EQ(t.token.Status, EFI_SUCCESS) << c.name;
      const EFI_MANAGED_NETWORK_RECEIVE_DATA *rx = t.token.Packet.RxData;
      ASSERT_NE(rx, nullptr) << c.name;
      // 14 bytes of header and 6 of payload make 20. PacketData points past the header, so its
      // first byte is the payload's 1.
      EXPECT_EQ(rx->PacketLength, 20u) << c.name;
      EXPECT_EQ(rx->HeaderLength, 14u) << c.name;
      EXPECT_EQ(rx->DataLength, 6u) << c.name;
      EXPECT_EQ(rx->AddressLength, 6u) << c.name;
      EXPECT_EQ(rx->ProtocolType, c.type) << c.name;
      EXPECT_EQ(std::memcmp(rx->DestinationAddress, c.dst.data(), 6), 0) << c.name;
      EXPECT_EQ(std::memcmp(rx->SourceAddress, kPeerMac.data(), 6), 0) << c.name;
      EXPECT_EQ(static_cast<UINT8 *>(rx->PacketData)[0], 1) << c.name;
      EXPECT_EQ(rx->BroadcastFlag, c.broadcast) << c.name;
      EXPECT_EQ(rx->MulticastFlag, c.multicast) << c.name;
      // Set only where the frame was accepted because of promiscuous mode: a unicast frame to this
      // NIC leaves it clear, while an unjoined group sets it together with the multicast flag.
      EXPECT_EQ(rx->PromiscuousFlag, c.promiscuous) << c.name;
      Recycle(t);
    }
    // Removed in each round so that one case's filters cannot affect the next. Where nothing was
    // delivered the token is still pending at this point, so the child must go before t leaves
    // scope.
    EXPECT_EQ(DestroyChild(gEfiManagedNetworkServiceBindingProtocolGuid, child), EFI_SUCCESS) << c.name;
  }
}

TEST_P(MnpDriverTest, EveryMatchingChildGetsItsOwnCopyAndTheBufferReturnsAfterBothRecycle) {
  EFI_MANAGED_NETWORK_PROTOCOL *a = Configured(MnpConfig(kIpv4));
  // A type filter of 0 accepts every type, so the IPv4 frame matches this child as well as the
  // first.
  EFI_MANAGED_NETWORK_PROTOCOL *b = Configured(MnpConfig(0));
  MnpToken ta, tb;
  ASSERT_EQ(a->Receive(a, &ta.token), EFI_SUCCESS);
  ASSERT_EQ(b->Receive(b, &tb.token), EFI_SUCCESS);
  size_t before = fw.OutstandingAllocations().size();
  Inject(kNicMac, kIpv4, {9, 8, 7});
  ASSERT_EQ(ta.done.deferred, 1);
  ASSERT_EQ(tb.done.deferred, 1);
  // Each child needs its own record and recycle event, or one child's recycle would end the
  // other's use of the frame.
  EXPECT_NE(ta.token.Packet.RxData, tb.token.Packet.RxData);
  EXPECT_NE(ta.token.Packet.RxData->RecycleEvent, tb.token.Packet.RxData->RecycleEvent);
  EXPECT_EQ(static_cast<UINT8 *>(tb.token.Packet.RxData->PacketData)[2], 7);
  Recycle(ta);
  // The other child's frame is still good after the first recycle.
  EXPECT_EQ(static_cast<UINT8 *>(tb.token.Packet.RxData->PacketData)[0], 9);
  Recycle(tb);
  // A second delivery reuses the buffers and records of the first: nothing more is held.
  size_t settled = fw.OutstandingAllocations().size();
  EXPECT_GT(settled, before);  // receive buffers are kept for reuse
  ASSERT_EQ(a->Receive(a, &ta.token), EFI_SUCCESS);
  ASSERT_EQ(b->Receive(b, &tb.token), EFI_SUCCESS);
  Inject(kNicMac, kIpv4, {9, 8, 7});
  Recycle(ta);
  Recycle(tb);
  // Any growth here would mean that a delivery leaves something behind, which would add up with
  // every frame received.
  EXPECT_EQ(fw.OutstandingAllocations().size(), settled);
}

TEST_P(MnpDriverTest, AFrameWithoutATokenWaitsForTheNextReceive) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  Inject(kNicMac, kIpv4, {1});
  Inject(kNicMac, kIpv4, {2});
  MnpToken t1, t2;
  // Two frames are queued by now, and they must come out in order of arrival: 1 first, then 2.
  ASSERT_EQ(mnp->Receive(mnp, &t1.token), EFI_SUCCESS);
  ASSERT_EQ(t1.done.notified, 1);  // completed inside Receive
  EXPECT_EQ(static_cast<UINT8 *>(t1.token.Packet.RxData->PacketData)[0], 1);
  // This overwrites RxData, so the test loses its pointer to the first frame, which stays on loan
  // until teardown. The Recycle below returns only the second.
  EXPECT_EQ(mnp->Receive(mnp, &t1.token), EFI_SUCCESS);  // a completed token may be posted again
  EXPECT_EQ(static_cast<UINT8 *>(t1.token.Packet.RxData->PacketData)[0], 2);
  ASSERT_EQ(mnp->Receive(mnp, &t2.token), EFI_SUCCESS);
  EXPECT_EQ(mnp->Receive(mnp, &t2.token), EFI_ACCESS_DENIED);  // already pending
  EXPECT_EQ(t2.done.notified, 0);
  Recycle(t1);
  // A null token cancels everything pending. It is needed here because t2 is still posted and
  // lives on this function's stack.
  EXPECT_EQ(mnp->Cancel(mnp, nullptr), EFI_SUCCESS);
}

TEST_P(MnpDriverTest, FramesWaitingLongerThanTheReceiveTimeoutAreDropped) {
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
  config.ReceivedQueueTimeoutValue = 50000;  // 50 ms
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(config);
  Inject(kNicMac, kIpv4, {1});
  // Ten times as long as Inject runs, to take the queued frame well past its timeout before a
  // token is posted.
  Run(1000000);
  MnpToken t;
  ASSERT_EQ(mnp->Receive(mnp, &t.token), EFI_SUCCESS);
  EXPECT_EQ(t.done.notified, 0);
  // The drop must be counted under its own reason, and the total on the next line shows that no
  // other reason was charged for it.
  EXPECT_EQ(NetDropCount(MnpServiceDrops(Nic()), NET_DROP_REASON::QueueTimeout), 1u);
  EXPECT_EQ(NetDropTotal(MnpServiceDrops(Nic())), 1u);
  // Success here also confirms that the token was still pending, since Cancel answers
  // EFI_NOT_FOUND for one that is not.
  EXPECT_EQ(mnp->Cancel(mnp, &t.token), EFI_SUCCESS);
}

TEST_P(MnpDriverTest, CancelCompletesTokensWithAbortedBeforeItReturns) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  MnpToken t1, t2, t3, stranger;
  for (MnpToken *t : {&t1, &t2, &t3}) ASSERT_EQ(mnp->Receive(mnp, &t->token), EFI_SUCCESS);

  // Called from TPL_CALLBACK, as the IPv4 layer does: the deferred work has run on return.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  // The middle token of three is cancelled, which must leave its neighbours posted.
  EXPECT_EQ(mnp->Cancel(mnp, &t2.token), EFI_SUCCESS);
  EXPECT_EQ(t2.token.Status, EFI_ABORTED);
  EXPECT_EQ(t2.done.notified, 1);
  // Work queued at TPL_CALLBACK does not run by itself while the level is TPL_CALLBACK, so Cancel
  // has to dispatch it before returning. A caller may release the token straight after Cancel and
  // depends on this.
  EXPECT_EQ(t2.done.deferred, 1);
  EXPECT_EQ(t1.done.notified, 0);
  EXPECT_EQ(mnp->Cancel(mnp, &t2.token), EFI_NOT_FOUND);
  EXPECT_EQ(mnp->Cancel(mnp, &stranger.token), EFI_NOT_FOUND);
  // Two tokens are left, and both must be aborted and have their deferred work done before the
  // level is restored.
  EXPECT_EQ(mnp->Cancel(mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t1.done.deferred, 1);
  EXPECT_EQ(t3.done.deferred, 1);
  EXPECT_EQ(t1.token.Status, EFI_ABORTED);
  gBS->RestoreTPL(old);

  // Nothing pending any more: a frame now waits in the queue for the next token.
  Inject(kNicMac, kIpv4, {1});
  // Still the one notification from the abort: a cancelled token must not be completed again by a
  // later frame.
  EXPECT_EQ(t1.done.notified, 1);
  ASSERT_EQ(mnp->Receive(mnp, &t1.token), EFI_SUCCESS);
  EXPECT_EQ(t1.done.notified, 2);
  EXPECT_EQ(t1.token.Status, EFI_SUCCESS);
  Recycle(t1);
}

TEST_P(MnpDriverTest, ConfigureNullAbortsTokensAndLeavesGroups) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  EFI_MAC_ADDRESS group = Efi(kGroupMac);
  ASSERT_EQ(mnp->Groups(mnp, TRUE, &group), EFI_SUCCESS);
  EXPECT_EQ(nic->Mode().MCastFilterCount, NicHasFilters() ? 1u : 0u);
  MnpToken t;
  ASSERT_EQ(mnp->Receive(mnp, &t.token), EFI_SUCCESS);
  // A null config resets the child. It aborts its tokens, leaves its groups and then answers like
  // one never configured, as the four calls at the end check.
  EXPECT_EQ(mnp->Configure(mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.token.Status, EFI_ABORTED);
  EXPECT_EQ(t.done.deferred, 1);
  EXPECT_EQ(nic->Mode().MCastFilterCount, 0u);
  EXPECT_EQ(mnp->Receive(mnp, &t.token), EFI_NOT_STARTED);
  EXPECT_EQ(mnp->Groups(mnp, TRUE, &group), EFI_NOT_STARTED);
  EXPECT_EQ(mnp->Cancel(mnp, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(mnp->Poll(mnp), EFI_NOT_STARTED);
}

TEST_P(MnpDriverTest, McastIpToMacMapsGroupsAndRefusesOtherAddresses) {
  EFI_MANAGED_NETWORK_PROTOCOL *idle = MnpChild();
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(MnpConfig(kIpv4));
  struct Case {
    BOOLEAN v6;
    std::vector<uint8_t> ip;
    EFI_STATUS status;
    host::MacAddress mac;
  } cases[] = {
      {FALSE, {224, 0, 0, 1}, EFI_SUCCESS, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}},
      {FALSE, {239, 255, 1, 2}, EFI_SUCCESS, {0x01, 0x00, 0x5e, 0x7f, 0x01, 0x02}},
      {FALSE, {239, 128, 1, 2}, EFI_SUCCESS, {0x01, 0x00, 0x5e, 0x00, 0x01, 0x02}},  // 23 bits only
      {FALSE, {192, 0, 2, 1}, EFI_INVALID_PARAMETER, {}},
      {FALSE, {240, 0, 0, 1}, EFI_INVALID_PARAMETER, {}},
      {TRUE, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0x12, 0x34, 0x56}, EFI_SUCCESS,
       {0x33, 0x33, 0xff, 0x12, 0x34, 0x56}},
      {TRUE, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &c : cases) {
    EFI_IP_ADDRESS ip{};
    // The address is a union, so a 4-byte IPv4 address copied to the start of the v6 member is
    // also what v4 reads.
    std::memcpy(ip.v6.Addr, c.ip.data(), c.ip.size());
    EFI_MAC_ADDRESS mac;
    // Filling the output first lets the check of byte 31 show that the whole 32-byte address was
    // written, with zeros behind the 6 bytes in use.
    std::memset(&mac, 0xEE, sizeof(mac));
    EXPECT_EQ(mnp->McastIpToMac(mnp, c.v6, &ip, &mac), c.status) << int(c.ip[0]);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(host::FromEfiMac(mac), c.mac) << int(c.ip[0]);
      EXPECT_EQ(mac.Addr[31], 0) << int(c.ip[0]);
    }
  }
  EFI_IP_ADDRESS ip{};
  EFI_MAC_ADDRESS mac;
  EXPECT_EQ(mnp->McastIpToMac(mnp, FALSE, nullptr, &mac), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mnp->McastIpToMac(mnp, FALSE, &ip, nullptr), EFI_INVALID_PARAMETER);
  // A valid group is used so that the refusal can come only from the unconfigured child.
  ip.v4 = {{224, 0, 0, 1}};
  EXPECT_EQ(idle->McastIpToMac(idle, FALSE, &ip, &mac), EFI_NOT_STARTED);
}

// Where the NIC has filters, MNP programs its multicast list; where it has none (U-Boot's),
// it programs nothing and the groups still decide what each child receives.
TEST_P(MnpDriverTest, GroupsProgramTheNicsMulticastList) {
  EFI_MANAGED_NETWORK_PROTOCOL *a = Configured(MnpConfig(kIpv4));
  EFI_MANAGED_NETWORK_PROTOCOL *b = Configured(MnpConfig(kIpv4));
  EFI_MAC_ADDRESS g1 = Efi(kGroupMac), g2 = Efi(kOtherGroupMac), unicast = Efi(kPeerMac);
  // Only the first 6 bytes of the 32-byte address structure are compared, the length of an
  // Ethernet address.
  const auto listed = [&](const EFI_MAC_ADDRESS &m) {
    for (UINT32 i = 0; i < nic->Mode().MCastFilterCount; ++i)
      if (std::memcmp(nic->Mode().MCastFilter[i].Addr, m.Addr, 6) == 0) return true;
    return false;
  };
  ASSERT_EQ(a->Groups(a, TRUE, &g1), EFI_SUCCESS);
  EXPECT_EQ(a->Groups(a, TRUE, &g1), EFI_ALREADY_STARTED);
  ASSERT_EQ(b->Groups(b, TRUE, &g1), EFI_SUCCESS);
  ASSERT_EQ(b->Groups(b, TRUE, &g2), EFI_SUCCESS);
  // Three joins give two entries, because the group that both children joined is listed once.
  EXPECT_EQ(nic->Mode().MCastFilterCount, NicHasFilters() ? 2u : 0u);
  EXPECT_EQ(nic->Mode().ReceiveFilterSetting & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST,
            NicHasFilters() ? EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST : 0u);

  // Membership belongs to the child: b is in this group, but a is not and so cannot leave it.
  EXPECT_EQ(a->Groups(a, FALSE, &g2), EFI_NOT_FOUND);
  EXPECT_EQ(a->Groups(a, TRUE, &unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->Groups(a, TRUE, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(a->Groups(a, FALSE, &g1), EFI_SUCCESS);
  EXPECT_EQ(listed(g1), NicHasFilters());  // b still wants it
  // Leaving with a null address drops all of b's groups. As a has already left its only one, the
  // NIC's list must end up empty and multicast reception switched off.
  ASSERT_EQ(b->Groups(b, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(nic->Mode().MCastFilterCount, 0u);
  EXPECT_EQ(nic->Mode().ReceiveFilterSetting & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0u);
  EXPECT_EQ(b->Groups(b, FALSE, nullptr), EFI_SUCCESS);  // leaving all of none

  // More groups than the NIC's list holds: every multicast frame, sorted by MNP.
  EFI_MAC_ADDRESS many[17];
  for (int i = 0; i < 17; ++i) {
    // The last byte runs from 0 to 16, which gives 17 different groups.
    many[i] = Efi({0x01, 0x00, 0x5e, 0x00, 0x01, uint8_t(i)});
    ASSERT_EQ(a->Groups(a, TRUE, &many[i]), EFI_SUCCESS);
  }
  // When the groups no longer fit, the NIC is told to pass all multicast frames instead of a list,
  // so no joined group is missed.
  EXPECT_EQ(nic->Mode().ReceiveFilterSetting & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST,
            NicHasFilters() ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST : 0u);
  MnpToken t;
  ASSERT_EQ(b->Receive(b, &t.token), EFI_SUCCESS);
  // This is the last group that a joined. The NIC lets the frame through, and the driver must
  // still keep it from b, whose type filter would accept it.
  Inject({0x01, 0x00, 0x5e, 0x00, 0x01, 16}, kIpv4, {1});
  EXPECT_EQ(t.done.notified, 0);  // b joined none of them
  EXPECT_EQ(b->Cancel(b, nullptr), EFI_SUCCESS);
}

TEST_P(MnpDriverTest, WithoutBackgroundPollingFramesComeOnlyThroughPoll) {
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
  config.DisableBackgroundPolling = TRUE;
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = Configured(config);
  MnpToken t;
  ASSERT_EQ(mnp->Receive(mnp, &t.token), EFI_SUCCESS);
  // Polling with nothing on the wire reports EFI_NOT_READY and leaves the token pending.
  EXPECT_EQ(mnp->Poll(mnp), EFI_NOT_READY);
  // The fixture runs after the injection, yet the token must stay untouched until Poll is called.
  Inject(kNicMac, kIpv4, {1}, true);
  EXPECT_EQ(t.done.notified, 0);
  EXPECT_EQ(mnp->Poll(mnp), EFI_SUCCESS);
  EXPECT_EQ(t.done.deferred, 1);  // Poll ran the deferred work too
  gBS->SignalEvent(t.token.Packet.RxData->RecycleEvent);
}

TEST_P(MnpDriverTest, DisconnectTearsDownChildrenTokensAndLentFrames) {
  EFI_MANAGED_NETWORK_PROTOCOL *a = Configured(MnpConfig(kIpv4));
  // This child's token therefore stays pending until the disconnect, while the frames go to the
  // other child.
  EFI_MANAGED_NETWORK_PROTOCOL *b = Configured(MnpConfig(0x1234));  // takes none of these frames
  EFI_MAC_ADDRESS g = Efi(kGroupMac);
  ASSERT_EQ(a->Groups(a, TRUE, &g), EFI_SUCCESS);
  MnpToken lent, pending;
  ASSERT_EQ(a->Receive(a, &lent.token), EFI_SUCCESS);
  Inject(kNicMac, kIpv4, {1});
  ASSERT_EQ(lent.done.notified, 1);  // never recycled
  ASSERT_EQ(b->Receive(b, &pending.token), EFI_SUCCESS);
  Inject(kNicMac, kIpv4, {2});  // waits in a's queue

  // At this moment one frame is on loan, one is queued, one token is pending and one group is
  // joined; the stop has to deal with all of them.
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pending.token.Status, EFI_ABORTED);
  EXPECT_EQ(pending.done.deferred, 1);
  VOID *sb = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_UNSUPPORTED);
  EXPECT_EQ(nic->Mode().State, EfiSimpleNetworkStopped);
  // Even the frame still on loan has been freed, so its RxData and recycle event must not be used
  // from here on.
  EXPECT_TRUE(fw.OutstandingAllocations().empty());
  // Connected again, it works again.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_MANAGED_NETWORK_PROTOCOL *c = Configured(MnpConfig(kIpv4));
  MnpToken t;
  ASSERT_EQ(c->Receive(c, &t.token), EFI_SUCCESS);
  Inject(kNicMac, kIpv4, {1});
  EXPECT_EQ(t.done.notified, 1);
  gBS->SignalEvent(t.token.Packet.RxData->RecycleEvent);
}

TEST_P(MnpDriverTest, StopWhereItsServiceIsGoneSucceedsAndTouchesNothing) {
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mnpImage, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_SUCCESS);
  // This handle never had the service. Stop must find nothing to do and report success, and must
  // not assume that its data is there.
  EXPECT_EQ(binding->Stop(binding, imageHandle, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(binding->Stop(binding, Nic(), 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(nic->Mode().State, EfiSimpleNetworkStopped);
}

TEST_P(MnpDriverTest, DestroyChildRefusesForeignHandles) {
  EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&sb)),
            EFI_SUCCESS);
  EXPECT_EQ(sb->DestroyChild(sb, nullptr), EFI_INVALID_PARAMETER);
  // A handle that exists but is not a child of this service gives a different error from a null
  // one.
  EXPECT_EQ(sb->DestroyChild(sb, imageHandle), EFI_UNSUPPORTED);
  EXPECT_EQ(sb->CreateChild(sb, nullptr), EFI_INVALID_PARAMETER);
}

// The tests in this class run only through this instantiation, once for each firmware; a new
// TEST_P is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(, MnpDriverTest, NET_FIRMWARES, NetFirmwareName);

// Has no SetUp of its own that connects, unlike MnpDriverTest: the driver's start is part of what
// is tested, so it must not have happened before the first failure is set.
class MnpFaultTest : public NetDriverOverFirmwareTest {
 protected:
  MnpFaultTest() { withArp = false; }
};

TEST_P(MnpFaultTest, EveryFailedAllocationInStartAndCreateChildLeavesNothingBehind) {
  // Each round fails one later allocation than the last. If starting took 10 allocations and the
  // child 5, rounds 1 to 10 would fail in the start, 11 to 15 in the child, and round 16 would
  // meet no failure and end the loop. The limit only keeps the loop finite.
  for (uint64_t n = 1; n < 200; ++n) {
    fw.Allocations().FailNth(n);
    EFI_STATUS connected = Connect();
    EFI_HANDLE child = nullptr;
    // A child is asked for only when the start succeeded. MnpChild may return null, in which case
    // Configure is skipped.
    EFI_MANAGED_NETWORK_PROTOCOL *mnp = EFI_ERROR(connected) ? nullptr : MnpChild(&child);
    EFI_STATUS configured = EFI_NOT_STARTED;
    if (mnp != nullptr) {
      EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
      configured = mnp->Configure(mnp, &config);
    }
    // Read before the failures are cleared, so that it tells whether this round's failure was
    // reached. Clearing them then lets the cleanup run without an injected failure.
    bool injected = fw.Allocations().InjectedFailures() != 0;
    fw.Allocations().ClearFailures();
    // The child can exist even though Configure failed, so the handle decides whether there is
    // something to destroy.
    if (child != nullptr) EXPECT_EQ(DestroyChild(gEfiManagedNetworkServiceBindingProtocolGuid, child), EFI_SUCCESS);
    // The status is ignored because there may be nothing to disconnect when the start itself
    // failed.
    gBS->DisconnectController(Nic(), nullptr, nullptr);
    EXPECT_TRUE(fw.OutstandingAllocations().empty()) << "failure at allocation " << n;
    // No allocation was refused in this round, so the whole sequence must have worked and later
    // rounds would only repeat it.
    if (!injected) {
      EXPECT_EQ(configured, EFI_SUCCESS);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, MnpFaultTest, NET_FIRMWARES, NetFirmwareName);

}  // namespace
}  // namespace nettest
