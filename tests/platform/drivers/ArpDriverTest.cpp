// The ARP driver over MNP on the virtual segment: requests on the wire, replies, retries that
// give up, synchronous cancel, answering for the station address, the cache, configuration,
// teardown and allocation failures.
#include <cstring>

#include "lib/base/Globals.h"
#include "net/wire/ArpWire.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

// Runs the ARP driver on top of MNP against a scripted peer on a virtual segment. A test calls a
// child's protocol members, injects frames from the peer, and lets time pass with Run so that
// packets arrive, retries go out and entries age. PeerFrames hands over the frames seen since it
// was last called, so a bare call to it discards them. The notified and deferred counts of a
// Completion show whether a waiting caller has been told. ArpFaultTest walks the same path with
// one allocation failing per round.
constexpr uint16_t kArp = ETHER_TYPE_ARP;
// A second address that nobody answers for, so that two resolutions can be pending at once.
constexpr UINT8 kSilentIp2[4] = {192, 0, 2, 78};
constexpr UINT8 kZeroIp[4] = {0, 0, 0, 0};
const host::MacAddress kZeroMac = {};
constexpr uint64_t kSecond = 10000000;

// Every test runs over the host's NIC and over U-Boot's.
class ArpDriverTest : public NetDriverOverFirmwareTest {
 protected:
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an unconnected
    // NIC.
    ASSERT_EQ(Connect(), EFI_SUCCESS);
  }
  // An ARP packet from the peer, to the NIC (or broadcast).
  void PeerSends(const host::MacAddress &dst, const std::vector<uint8_t> &packet) {
    peer->Inject(host::BuildFrame(dst, kPeerMac, kArp, packet));
    // 200000 units are 20 ms, time for the driver to receive the frame and act on it, so callers
    // can check the outcome right away.
    Run(200000);
  }
  void PeerReplies(const host::MacAddress &sha = kPeerMac, const UINT8 *spa = kPeerIp) {
    PeerSends(kNicMac, ArpPacket(ARP_OPERATION_REPLY, sha, spa, kNicMac, kStationIp));
  }
  static std::vector<uint8_t> Payload(const host::Frame &f) {
    std::span<const uint8_t> payload = host::FramePayload(f);
    return {payload.begin(), payload.end()};
  }
  // Takes 6 bytes of the 32 that the tests give Request: a UEFI MAC address field is 32 bytes
  // long, and an Ethernet address fills the first six.
  static host::MacAddress Mac(const UINT8 *bytes) {
    host::MacAddress m;
    std::memcpy(m.data(), bytes, 6);
    return m;
  }
};

TEST_P(ArpDriverTest, RequestGoesOutAsABroadcastAndTheReplyResolvesIt) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  ASSERT_NE(arp, nullptr);
  Completion resolved;
  UINT8 mac[32] = {};
  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  // EFI_NOT_READY is the normal start of a resolution, not a failure. The driver writes to mac
  // later, so the buffer must live until the event is signalled or the request has ended.
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);

  std::vector<host::Frame> sent = PeerFrames(kArp);
  ASSERT_EQ(sent.size(), 1u);
  host::MacAddress dst;
  ASSERT_TRUE(host::FrameDestination(sent[0], &dst));
  EXPECT_EQ(dst, host::kBroadcastMac);
  // The target hardware address is what is being asked for, so it goes out as zeros.
  EXPECT_EQ(Payload(sent[0]), ArpPacket(ARP_OPERATION_REQUEST, kNicMac, kStationIp, kZeroMac, kPeerIp));
  EXPECT_EQ(resolved.notified, 0);

  PeerReplies();
  EXPECT_EQ(resolved.notified, 1);
  EXPECT_EQ(resolved.deferred, 1);
  EXPECT_EQ(Mac(mac), kPeerMac);

  // Now a cache hit: answered at once, nothing on the wire, no event needed.
  UINT8 again[32] = {};
  EXPECT_EQ(arp->Request(arp, target, nullptr, again), EFI_SUCCESS);
  EXPECT_EQ(Mac(again), kPeerMac);
  Run(kSecond);
  EXPECT_TRUE(PeerFrames(kArp).empty());
}

TEST_P(ArpDriverTest, ASecondRequestForAPendingTargetJoinsItWithoutANewPacket) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  UINT8 first[32] = {}, second[32] = {};
  Completion resolved;
  // A null event still starts the resolution and puts the request on the wire, but it registers no
  // one to be told.
  ASSERT_EQ(arp->Request(arp, target, nullptr, first), EFI_NOT_READY);
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), second), EFI_NOT_READY);
  EXPECT_EQ(PeerFrames(kArp).size(), 1u);
  PeerReplies();
  EXPECT_EQ(resolved.deferred, 1);
  EXPECT_EQ(Mac(second), kPeerMac);
  EXPECT_EQ(Mac(first), kZeroMac);  // nobody waited on this one
}

TEST_P(ArpDriverTest, ASilentTargetIsAskedFourTimesThenTheCallerLearnsOfTheFailure) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 target[4];
  std::memcpy(target, kSilentIp, 4);
  UINT8 mac[32];
  // The filler tells a buffer zeroed on failure from one that was not written at all.
  std::memset(mac, 0xEE, sizeof(mac));
  Completion resolved;
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);
  // Packets leave at 0, 1, 2 and 3 s, so four are out by 3.5 s. The last one gets its second to be
  // answered as well, which puts the failure at 4 s, inside the next Run.
  Run(3 * kSecond + kSecond / 2);
  EXPECT_EQ(PeerFrames(kArp).size(), 4u);  // the request and three retries, a second apart
  EXPECT_EQ(resolved.notified, 0);
  Run(kSecond);
  EXPECT_EQ(resolved.notified, 1);
  EXPECT_EQ(resolved.deferred, 1);
  // The event is signalled on success and on failure alike; the all-zero address is what tells the
  // caller that nobody answered.
  EXPECT_EQ(Mac(mac), kZeroMac);
  Run(2 * kSecond);
  EXPECT_TRUE(PeerFrames(kArp).empty());
  // A failure is not remembered: the next request asks again.
  EXPECT_EQ(arp->Request(arp, target, nullptr, mac), EFI_NOT_READY);
  EXPECT_EQ(PeerFrames(kArp).size(), 1u);
}

TEST_P(ArpDriverTest, CancelSignalsTheCancelledResolutionsBeforeItReturns) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 t1[4], t2[4];
  std::memcpy(t1, kSilentIp, 4);
  std::memcpy(t2, kSilentIp2, 4);
  UINT8 m1[32] = {}, m2[32] = {};
  Completion c1, c2;
  ASSERT_EQ(arp->Request(arp, t1, c1.Event(), m1), EFI_NOT_READY);
  ASSERT_EQ(arp->Request(arp, t2, c2.Event(), m2), EFI_NOT_READY);
  // Drops the two requests, so that the check at the end sees just what was sent after the
  // cancels.
  PeerFrames(kArp);

  // Notifications at TPL_CALLBACK and below wait for RestoreTPL, and no time passes in between.
  // What the counts show before that point was therefore done inside Cancel itself.
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);  // as the IPv4 link does
  EXPECT_EQ(arp->Cancel(arp, t1, c1.Event()), EFI_SUCCESS);
  EXPECT_EQ(c1.notified, 1);
  EXPECT_EQ(c1.deferred, 1);
  EXPECT_EQ(c2.notified, 0);
  EXPECT_EQ(arp->Cancel(arp, t1, c1.Event()), EFI_NOT_FOUND);
  EXPECT_EQ(arp->Cancel(arp, t2, c1.Event()), EFI_NOT_FOUND);  // not this event's
  // Null for both address and event cancels whatever is left, here the one request for t2; with
  // nothing left the same call reports EFI_NOT_FOUND.
  EXPECT_EQ(arp->Cancel(arp, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(c2.deferred, 1);
  EXPECT_EQ(arp->Cancel(arp, nullptr, nullptr), EFI_NOT_FOUND);
  gBS->RestoreTPL(old);

  // Gone for good: no more retries, no second signal.
  Run(5 * kSecond);
  EXPECT_TRUE(PeerFrames(kArp).empty());
  EXPECT_EQ(c1.notified, 1);
  EXPECT_EQ(c2.notified, 1);
}

TEST_P(ArpDriverTest, AnswersRequestsForItsAddressAndLearnsTheRequester) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kPeerIp, kZeroMac, kStationIp));
  std::vector<host::Frame> replies = PeerFrames(kArp);
  ASSERT_EQ(replies.size(), 1u);
  // The whole frame is compared: the reply goes to the asker alone, not to broadcast, with the
  // sender and target pairs swapped.
  EXPECT_EQ(replies[0], host::BuildFrame(kPeerMac, kNicMac, kArp,
                                         ArpPacket(ARP_OPERATION_REPLY, kNicMac, kStationIp, kPeerMac, kPeerIp)));

  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  UINT8 mac[32] = {};
  // Success without an event means a cache hit: the peer's mapping was taken from its own request.
  EXPECT_EQ(arp->Request(arp, target, nullptr, mac), EFI_SUCCESS);
  EXPECT_EQ(Mac(mac), kPeerMac);

  // A request for someone else is neither answered nor learnt from.
  const UINT8 asker[4] = {192, 0, 2, 50};
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kOtherMac, asker, kZeroMac, kSilentIp));
  EXPECT_TRUE(PeerFrames(kArp).empty());
  std::memcpy(target, asker, 4);
  // EFI_NOT_READY shows that the asker is not in the cache, since a known address would be
  // answered at once.
  EXPECT_EQ(arp->Request(arp, target, nullptr, mac), EFI_NOT_READY);
}

TEST_P(ArpDriverTest, OddButWellFormedPacketsAreHandledSanely) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 peerIp[4];
  std::memcpy(peerIp, kPeerIp, 4);
  UINT8 mac[32] = {};

  // Gratuitous announcement of an address we do not know: not learnt.
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kPeerIp, kZeroMac, kPeerIp));
  // Shows that nothing was learnt, but also leaves a resolution pending and a request on the wire;
  // the next line discards that frame.
  EXPECT_EQ(arp->Request(arp, peerIp, nullptr, mac), EFI_NOT_READY);
  PeerFrames(kArp);
  ASSERT_EQ(arp->Cancel(arp, nullptr, nullptr), EFI_NOT_FOUND);  // that request had no event

  // For an address we know, it updates the entry.
  ASSERT_EQ(arp->Add(arp, FALSE, peerIp, const_cast<uint8_t *>(kPeerMac.data()), 100 * kSecond, TRUE), EFI_SUCCESS);
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kOtherMac, kPeerIp, kZeroMac, kPeerIp));
  EXPECT_EQ(arp->Request(arp, peerIp, nullptr, mac), EFI_SUCCESS);
  EXPECT_EQ(Mac(mac), kOtherMac);

  // Someone claiming our own address is not believed; nothing answers it.
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REPLY, kOtherMac, kStationIp, kNicMac, kStationIp));
  UINT8 station[4];
  std::memcpy(station, kStationIp, 4);
  UINT32 count = 0, length = 0;
  EXPECT_EQ(arp->Find(arp, TRUE, station, &length, &count, nullptr, FALSE), EFI_NOT_FOUND);

  // A probe (sender 0.0.0.0) for our address is answered, and 0.0.0.0 is not learnt.
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kZeroIp, kZeroMac, kStationIp));
  std::vector<host::Frame> replies = PeerFrames(kArp);
  // No frames have been collected since before the false claim to our address, so a count of one
  // also proves that the claim drew no answer.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Payload(replies[0]), ArpPacket(ARP_OPERATION_REPLY, kNicMac, kStationIp, kPeerMac, kZeroIp));
  UINT8 zero[4] = {};
  EXPECT_EQ(arp->Find(arp, TRUE, zero, &length, &count, nullptr, FALSE), EFI_NOT_FOUND);

  // A sender with a group hardware address is ignored.
  const host::MacAddress group = {0x01, 0x00, 0x5e, 0, 0, 1};
  // The low bit of the first byte, 0x01, marks a group address, which cannot belong to a single
  // sender. The request asks for our own address and still gets no reply.
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, group, kSilentIp, kZeroMac, kStationIp));
  EXPECT_TRUE(PeerFrames(kArp).empty());
}

TEST_P(ArpDriverTest, CacheAddFindDeleteFlushAndAgeing) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 ipA[4] = {192, 0, 2, 10}, ipB[4] = {192, 0, 2, 11}, ipC[4] = {192, 0, 2, 12};
  host::MacAddress macA = {2, 0, 0, 0, 0, 0xA}, macB = {2, 0, 0, 0, 0, 0xB};
  ASSERT_EQ(arp->Add(arp, FALSE, ipA, macA.data(), 0, FALSE), EFI_SUCCESS);  // static
  ASSERT_EQ(arp->Add(arp, FALSE, ipB, macB.data(), kSecond, FALSE), EFI_SUCCESS);
  // The last argument permits overwriting. Without it a second mapping for the same address is
  // refused, and the lookups below still find macB.
  EXPECT_EQ(arp->Add(arp, FALSE, ipB, macA.data(), kSecond, FALSE), EFI_ACCESS_DENIED);

  UINT32 length = 0, count = 0;
  EFI_ARP_FIND_DATA *entries = nullptr;
  // A null address matches the whole cache. The entries come back in one pool block that the
  // caller has to free.
  ASSERT_EQ(arp->Find(arp, TRUE, nullptr, &length, &count, &entries, FALSE), EFI_SUCCESS);
  EXPECT_EQ(length, 24u);  // 12 + 4 + 6, rounded up to keep every entry aligned
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].Size, length);
  EXPECT_TRUE(entries[0].StaticFlag);
  EXPECT_EQ(entries[0].SwAddressType, ARP_PROTOCOL_IPV4);
  EXPECT_EQ(entries[0].HwAddressLength, 6);
  // The addresses follow each 12-byte header inside the block, so entries lie length bytes apart,
  // not sizeof apart, and entries[1] would point into the first one. For the second entry the
  // protocol address starts at 24 + 12 = 36 and the hardware address at 40.
  const auto *second = reinterpret_cast<const UINT8 *>(entries) + length;
  EXPECT_EQ(std::memcmp(second + sizeof(EFI_ARP_FIND_DATA), ipB, 4), 0);
  EXPECT_EQ(std::memcmp(second + sizeof(EFI_ARP_FIND_DATA) + 4, macB.data(), 6), 0);
  gBS->FreePool(entries);
  // FALSE searches by hardware address, and the null in place of the entries asks for the count
  // and length alone.
  EXPECT_EQ(arp->Find(arp, FALSE, macB.data(), &length, &count, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);

  // The dynamic entry ages out; the static one stays.
  Run(kSecond + kSecond / 2);
  EXPECT_EQ(arp->Find(arp, TRUE, ipB, &length, &count, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(arp->Find(arp, TRUE, ipA, &length, &count, nullptr, FALSE), EFI_SUCCESS);

  ASSERT_EQ(arp->Add(arp, FALSE, ipB, macB.data(), 100 * kSecond, FALSE), EFI_SUCCESS);
  EXPECT_EQ(arp->Flush(arp), EFI_SUCCESS);  // the dynamic one only
  EXPECT_EQ(arp->Find(arp, TRUE, ipB, &length, &count, nullptr, FALSE), EFI_NOT_FOUND);
  // ipA is still there, but it is static; a flush that finds no dynamic entry reports
  // EFI_NOT_FOUND. Delete, below, does remove a static one.
  EXPECT_EQ(arp->Flush(arp), EFI_NOT_FOUND);
  EXPECT_EQ(arp->Delete(arp, TRUE, ipA), EFI_SUCCESS);
  EXPECT_EQ(arp->Delete(arp, TRUE, ipA), EFI_NOT_FOUND);

  // A deny entry refuses resolution of its address; an added mapping ends a pending one.
  ASSERT_EQ(arp->Add(arp, TRUE, ipC, nullptr, 0, FALSE), EFI_SUCCESS);
  UINT8 mac[32] = {};
  EXPECT_EQ(arp->Request(arp, ipC, nullptr, mac), EFI_ACCESS_DENIED);
  Completion resolved;
  ASSERT_EQ(arp->Request(arp, ipB, resolved.Event(), mac), EFI_NOT_READY);
  // No reply ever arrives: Add itself completes the waiting request, writing the new address to
  // mac and signalling the event, so the checks need no Run before them.
  ASSERT_EQ(arp->Add(arp, FALSE, ipB, macB.data(), 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(resolved.deferred, 1);
  EXPECT_EQ(Mac(mac), macB);

  // Parameters the members refuse.
  EXPECT_EQ(arp->Add(arp, FALSE, ipA, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  // A deny entry names exactly one of the two addresses, so both together are refused here and
  // neither on the next line, while an ordinary mapping needs both.
  EXPECT_EQ(arp->Add(arp, TRUE, ipA, macA.data(), 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(arp->Add(arp, TRUE, nullptr, nullptr, 0, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(arp->Find(arp, TRUE, nullptr, nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(arp->Request(arp, ipA, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(arp->Request(arp, nullptr, nullptr, mac), EFI_INVALID_PARAMETER);
}

TEST_P(ArpDriverTest, BroadcastAndMulticastTargetsNeedNoResolution) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 all[4] = {255, 255, 255, 255}, group[4] = {224, 0, 0, 251};
  UINT8 mac[32] = {};
  EXPECT_EQ(arp->Request(arp, all, nullptr, mac), EFI_SUCCESS);
  EXPECT_EQ(Mac(mac), host::kBroadcastMac);
  EXPECT_EQ(arp->Request(arp, group, nullptr, mac), EFI_SUCCESS);
  EXPECT_EQ(Mac(mac), (host::MacAddress{0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}));
  EXPECT_TRUE(PeerFrames(kArp).empty());
}

TEST_P(ArpDriverTest, ConfigurationChecksAndUnconfiguringCancelsPendingRequests) {
  // Created directly and not through ArpChild, because the test needs a child that has not been
  // configured yet.
  EFI_ARP_PROTOCOL *arp = CreateChild<EFI_ARP_PROTOCOL>(gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid);
  ASSERT_NE(arp, nullptr);
  UINT8 station[4];
  std::memcpy(station, kStationIp, 4);
  UINT8 other[4] = {192, 0, 2, 2};
  UINT8 mac[32];
  // Length and station address must come together, which rules out the first two; the third names
  // another protocol, and the last gives IPv4 an address of the wrong length.
  struct Case {
    EFI_ARP_CONFIG_DATA config;
    EFI_STATUS status;
  } cases[] = {
      {{ARP_PROTOCOL_IPV4, 0, station, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {{ARP_PROTOCOL_IPV4, 4, nullptr, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {{ETHER_TYPE_IPV6, 16, station, 0, 0, 0}, EFI_UNSUPPORTED},
      {{ARP_PROTOCOL_IPV4, 6, station, 0, 0, 0}, EFI_UNSUPPORTED},
  };
  for (Case &c : cases) EXPECT_EQ(arp->Configure(arp, &c.config), c.status);
  // The refused configurations left the child unconfigured, so its members still report
  // EFI_NOT_STARTED.
  EXPECT_EQ(arp->Request(arp, station, nullptr, mac), EFI_NOT_STARTED);
  EXPECT_EQ(arp->Cancel(arp, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(arp->Flush(arp), EFI_NOT_STARTED);
  EXPECT_EQ(arp->Configure(arp, nullptr), EFI_SUCCESS);

  EFI_ARP_CONFIG_DATA good{ARP_PROTOCOL_IPV4, 4, station, 0, 0, 0};
  ASSERT_EQ(arp->Configure(arp, &good), EFI_SUCCESS);
  EXPECT_EQ(arp->Configure(arp, &good), EFI_SUCCESS);  // the same again
  EFI_ARP_CONFIG_DATA moved{ARP_PROTOCOL_IPV4, 4, other, 0, 0, 0};
  // A configured child cannot move to another address directly; it has to be reset with a null
  // configuration first, as the end of the test does.
  EXPECT_EQ(arp->Configure(arp, &moved), EFI_ACCESS_DENIED);

  UINT8 target[4];
  std::memcpy(target, kSilentIp, 4);
  std::memset(mac, 0xEE, sizeof(mac));
  Completion resolved;
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);
  // The reset ends the pending request the way a failed resolution does, with the event signalled
  // and the address zeroed.
  EXPECT_EQ(arp->Configure(arp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(resolved.deferred, 1);
  EXPECT_EQ(Mac(mac), kZeroMac);
  ASSERT_EQ(arp->Configure(arp, &moved), EFI_SUCCESS);  // free to take another address now
}

TEST_P(ArpDriverTest, DisconnectTellsWaitingCallersAndLeavesNothingBehind) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 target[4];
  std::memcpy(target, kSilentIp, 4);
  UINT8 mac[32];
  std::memset(mac, 0xEE, sizeof(mac));
  Completion resolved;
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);
  // One entry learnt.
  PeerSends(host::kBroadcastMac, ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kPeerIp, kZeroMac, kStationIp));

  // Null for driver and child stops every driver on the NIC, so the MNP service goes along with
  // the ARP one. The arp pointer belongs to the stopped driver and must not be used after this.
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(resolved.deferred, 1);
  EXPECT_EQ(Mac(mac), kZeroMac);
  VOID *sb = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiArpServiceBindingProtocolGuid, &sb), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.OutstandingAllocations().empty());

  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *again = ArpChild();
  ASSERT_NE(again, nullptr);
  PeerFrames(kArp);
  // A new child on the reconnected NIC asks afresh: nothing of the earlier resolution has
  // survived.
  EXPECT_EQ(again->Request(again, target, nullptr, mac), EFI_NOT_READY);
  EXPECT_EQ(PeerFrames(kArp).size(), 1u);
}

TEST_P(ArpDriverTest, UnloadingTheDriverStopsItButLeavesTheManagedNetwork) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  UINT8 target[4];
  std::memcpy(target, kSilentIp, 4);
  UINT8 mac[32] = {};
  Completion resolved;
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);
  ASSERT_EQ(fw.Images().Unload(arpImage), EFI_SUCCESS);
  // The handle is no longer valid after the unload, so the member is cleared.
  arpImage = nullptr;
  EXPECT_EQ(resolved.deferred, 1);
  VOID *sb = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiArpServiceBindingProtocolGuid, &sb), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_SUCCESS);
  ASSERT_EQ(fw.Images().Unload(mnpImage), EFI_SUCCESS);
  mnpImage = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_UNSUPPORTED);
  // With ARP gone, unloading MNP as well takes the NIC back to the stopped state.
  EXPECT_EQ(nic->Mode().State, EfiSimpleNetworkStopped);
  EXPECT_TRUE(fw.OutstandingAllocations().empty());
}

TEST_P(ArpDriverTest, StopWhereItsServiceIsGoneSucceedsAndTouchesNothing) {
  EFI_DRIVER_BINDING_PROTOCOL *binding = nullptr;
  // Fetches the driver's own binding so that Stop can be called directly, on handles where the
  // boot services would have nothing to stop.
  ASSERT_EQ(gBS->HandleProtocol(arpImage, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&binding)),
            EFI_SUCCESS);
  EXPECT_EQ(binding->Stop(binding, imageHandle, 0, nullptr), EFI_SUCCESS);
  // Naming arpImage limits the disconnect to the ARP driver; MNP has to stay, which the last check
  // confirms.
  ASSERT_EQ(gBS->DisconnectController(Nic(), arpImage, nullptr), EFI_SUCCESS);
  EXPECT_EQ(binding->Stop(binding, Nic(), 0, nullptr), EFI_SUCCESS);
  VOID *sb = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiManagedNetworkServiceBindingProtocolGuid, &sb), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(, ArpDriverTest, NET_FIRMWARES, NetFirmwareName);

// Separate from ArpDriverTest because that fixture connects in SetUp and insists on success,
// whereas here the connection itself must run with a failure armed.
class ArpFaultTest : public NetDriverOverFirmwareTest {};

TEST_P(ArpFaultTest, EveryFailedAllocationOnTheWayToARequestLeavesNothingBehind) {
  // Round n makes the nth allocation fail. If the path took 50 allocations, rounds 1 to 50 would
  // each lose one and round 51 would run undisturbed and leave the loop; 400 is merely an upper
  // bound.
  for (uint64_t n = 1; n < 400; ++n) {
    fw.Allocations().FailNth(n);
    EFI_STATUS status = Connect();
    EFI_HANDLE child = nullptr;
    EFI_ARP_PROTOCOL *arp = nullptr;
    if (!EFI_ERROR(status))
      arp = CreateChild<EFI_ARP_PROTOCOL>(gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid, &child);
    Completion resolved;
    UINT8 station[4], target[4], mac[32] = {};
    std::memcpy(station, kStationIp, 4);
    std::memcpy(target, kPeerIp, 4);
    // Stays in place when no child could be made or configured, so no reply is injected for a
    // request that was not sent.
    EFI_STATUS requested = EFI_NOT_STARTED;
    if (arp != nullptr) {
      EFI_ARP_CONFIG_DATA config{ARP_PROTOCOL_IPV4, 4, station, 0, 0, 0};
      if (!EFI_ERROR(arp->Configure(arp, &config))) requested = arp->Request(arp, target, resolved.Event(), mac);
    }
    // Read before the failures are cleared. Clearing them here confines the failure to the way up
    // to Request, so the reply and the teardown run with normal allocations.
    bool injected = fw.Allocations().InjectedFailures() != 0;
    fw.Allocations().ClearFailures();
    if (requested == EFI_NOT_READY) {
      peer->Inject(host::BuildFrame(kNicMac, kPeerMac, kArp,
                                    ArpPacket(ARP_OPERATION_REPLY, kPeerMac, kPeerIp, kNicMac, kStationIp)));
      Run(200000);
    }
    if (child != nullptr) DestroyChild(gEfiArpServiceBindingProtocolGuid, child);
    // The status is ignored because a round whose Connect failed may have nothing to disconnect;
    // the check for outstanding allocations is what counts.
    gBS->DisconnectController(Nic(), nullptr, nullptr);
    EXPECT_TRUE(fw.OutstandingAllocations().empty()) << "failure at allocation " << n;
    if (!injected) {
      // The undisturbed round has to succeed completely, otherwise the loop could end without
      // having reached a request at all.
      EXPECT_EQ(requested, EFI_NOT_READY);
      EXPECT_EQ(resolved.deferred, 1);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, ArpFaultTest, NET_FIRMWARES, NetFirmwareName);

}  // namespace
}  // namespace nettest
