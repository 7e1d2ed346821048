// Frames from the peer to the service's instances: the receive filters, delivery to tokens in
// place or as a copy, the recycle signal, link padding, unchecked checksums, reassembly
// through the segment, ICMP errors, queue ageing and the queue bound.
#include <cstring>

#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Instance.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

// Puts frames on the wire with Inject and checks what each bound instance makes of them. Most
// tests build a datagram with Udp, inject it, look at the instance's waiting list through Queued,
// then hand over a token with Post and compare the bytes DataOf gathers with the payload sent. A
// delivered datagram stays on loan until its RecycleSignal is signalled, so tests that take one
// signal it before they end. Tests that fix the order of arrival inject before they post, because
// a waiting token would take the datagram at once.
class Ip4InputTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  // The base fixture comes first because Connect works on what it sets up. A fatal failure here
  // keeps the test body from running, so the tests can rely on a connected service that has its
  // address.
  void SetUp() override {
    Ip4DriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress();
  }

  // The member hides the free function of the same name, hence the qualified call. The destination
  // goes both into the datagram and into the UDP builder, so the two agree when a test aims at a
  // broadcast address.
  Datagram Udp(const Bytes &data, uint32_t dst = kStation) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = dst;
    d.payload = ip4test::Udp(kPeer, dst, 7, 9, data);
    return d;
  }

  // A receive token posted as the instance's Receive would, and delivery run.
  struct Token {
    nettest::Completion done;
    EFI_IP4_COMPLETION_TOKEN token{};
  };
  // The token goes straight into the instance's map, without the checks of the protocol's Receive.
  // Status starts as EFI_NOT_READY because a zeroed token would read as EFI_SUCCESS even if
  // nothing was delivered. The raised level covers both the insertion and the delivery and drops
  // on return, so the completion event can run before the caller looks at it. The map holds the
  // token's address, so a Token must not move while it is pending.
  void Post(IP4_INSTANCE_DATA *instance, Token &t) {
    t.token.Event = t.done.Event();
    t.token.Status = EFI_NOT_READY;
    TplScope level(TPL_CALLBACK);
    ASSERT_EQ(TokenMapInsertTail(&instance->PendingReceives, &t.token, nullptr), EFI_SUCCESS);
    Ip4DeliverToInstance(instance);
  }
  // Joins the pieces in table order, so a test can compare the data without caring how many
  // buffers it lies in; FragmentCount is checked separately where the layout matters.
  static Bytes DataOf(const EFI_IP4_RECEIVE_DATA *rx) {
    Bytes out;
    for (UINT32 i = 0; i < rx->FragmentCount; ++i) {
      const auto *bytes = static_cast<const uint8_t *>(rx->FragmentTable[i].FragmentBuffer);
      out.insert(out.end(), bytes, bytes + rx->FragmentTable[i].FragmentLength);
    }
    return out;
  }
};

TEST_P(Ip4InputTest, ADatagramReachesItsInstanceAndIsGivenBack) {
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  IP4_INSTANCE_DATA *tcp = BoundChild(ConfigFor(6));
  const Datagram d = Udp(Pattern(200));
  Inject(d);
  // No token is waiting yet, so the datagram stays in the instance's queue. Queued only looks: the
  // same datagram is still there for the token posted below.
  EXPECT_EQ(Queued(udp).size(), 1u);
  EXPECT_TRUE(Queued(tcp).empty()) << "another protocol";
  EXPECT_NE(Service()->PrimaryInterface->PendingReceive, nullptr) << "the receive is posted again";

  Token t;
  Post(udp, t);
  EXPECT_EQ(t.done.notified, 1);
  ASSERT_EQ(t.token.Status, EFI_SUCCESS);
  EFI_IP4_RECEIVE_DATA *rx = t.token.Packet.RxData;
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->HeaderLength, 20u);
  EXPECT_EQ(rx->OptionsLength, 0u);
  EXPECT_EQ(rx->Options, nullptr);
  // The header as the wire had it, network order.
  const auto *header = reinterpret_cast<const uint8_t *>(rx->Header);
  EXPECT_EQ(header[0], 0x45);
  // The total length field covers header and payload: 20 + 8 of UDP header + 200 of data = 228,
  // stored high byte first.
  EXPECT_EQ((header[2] << 8) | header[3], int(20 + d.payload.size()));
  EXPECT_EQ(std::memcmp(header + 12, "\xC0\x00\x02\x09", 4), 0);
  EXPECT_EQ(rx->DataLength, d.payload.size());
  EXPECT_EQ(DataOf(rx), d.payload);
  EXPECT_EQ(rx->FragmentCount, 1u) << "delivered in place";
  EXPECT_TRUE(Queued(udp).empty());
  // The consumer gives it back.
  ASSERT_EQ(gBS->SignalEvent(rx->RecycleSignal), EFI_SUCCESS);
  // The list is read right after the signal, so the recycle work has to be done by the time
  // SignalEvent returns.
  EXPECT_TRUE(IsListEmpty(&udp->DeliveredList));
}

TEST_P(Ip4InputTest, ADatagramForTwoInstancesIsCopiedForOne) {
  IP4_INSTANCE_DATA *a = BoundChild(ConfigFor(17));
  IP4_INSTANCE_DATA *b = BoundChild(ConfigFor(17));
  const Datagram d = Udp(Pattern(64));
  Inject(d);
  Token ta, tb;
  Post(a, ta);
  Post(b, tb);
  ASSERT_EQ(ta.token.Status, EFI_SUCCESS);
  ASSERT_EQ(tb.token.Status, EFI_SUCCESS);
  EXPECT_EQ(DataOf(ta.token.Packet.RxData), d.payload);
  EXPECT_EQ(DataOf(tb.token.Packet.RxData), d.payload);
  EXPECT_NE(ta.token.Packet.RxData->FragmentTable[0].FragmentBuffer,
            tb.token.Packet.RxData->FragmentTable[0].FragmentBuffer)
      << "the shared frame was copied for the first, the second holds it alone";
  gBS->SignalEvent(ta.token.Packet.RxData->RecycleSignal);
  gBS->SignalEvent(tb.token.Packet.RxData->RecycleSignal);
}

// The record a datagram comes up in is queued on the first instance that takes it; only the
// others cost a record each, a clone over the same storage. One nobody takes is freed.
TEST_P(Ip4InputTest, TheFirstInstanceToTakeADatagramKeepsItsRecord) {
  IP4_INSTANCE_DATA *a = BoundChild(ConfigFor(17));
  IP4_INSTANCE_DATA *b = BoundChild(ConfigFor(17));
  IP4_INSTANCE_DATA *tcp = BoundChild(ConfigFor(6));
  // Calls the dispatch directly instead of injecting a frame, because the test needs the address
  // of the very NET_BUFFER that goes in. The cast and status that the receive path would have
  // worked out are filled in by hand. When the result is EFI_NOT_FOUND the returned record is
  // already freed, so only the status may be used.
  auto dispatch = [&](UINT8 protocol) {
    NET_BUFFER *packet = PktBufCreate(64);
    EXPECT_NE(PktBufGrow(packet, 64, NET_BUF_TAIL), nullptr);
    IP4_HEADER header{};
    header.HeaderLength = 5;
    header.Version = 4;
    header.Protocol = protocol;
    header.SourceAddress = kPeer;
    header.DestinationAddress = kStation;
    packet->Ip.Ip4 = &header;
    Ip4RxInfoOf(packet)->Cast = Ip4CastLocalHost;
    Ip4RxInfoOf(packet)->Status = EFI_SUCCESS;
    TplScope level(TPL_CALLBACK);
    const EFI_STATUS status = Ip4DispatchToInstances(Service(), &header, packet, nullptr, 0);
    return std::make_pair(packet, status);
  };
  // Reads the head of the queue without removing it. On an empty list the link points back at the
  // list head, which is no NET_BUFFER, so the counts are asserted before this is called.
  auto first = [](IP4_INSTANCE_DATA *instance) {
    return RECORD_FROM(instance->ReceivedQueue.ForwardLink, NET_BUFFER, ListLink, NET_BUF_SIGNATURE);
  };

  const auto [udp, taken] = dispatch(17);
  ASSERT_EQ(taken, EFI_SUCCESS);
  ASSERT_EQ(a->ReceivedCount, 1u);
  ASSERT_EQ(b->ReceivedCount, 1u);
  EXPECT_EQ(first(a), udp) << "the first taker holds the record it came in";
  EXPECT_NE(first(b), udp) << "the second holds a clone";
  EXPECT_EQ(first(b)->Vector, udp->Vector);
  // One reference for each of the two records, the original on the first instance and the clone on
  // the second.
  EXPECT_EQ(udp->Vector->RefCnt, 2);
  EXPECT_EQ(udp->RefCnt, 1) << "no reference is left with the dispatch";
  EXPECT_EQ(tcp->ReceivedCount, 0u);

  const uint64_t frees = fw.Calls().freePool;
  EXPECT_EQ(dispatch(1).second, EFI_NOT_FOUND) << "a protocol nobody reads";
  EXPECT_EQ(fw.Calls().freePool - frees, 1u) << "its record, vector and storage, one block, are freed at once";
}

// A record given back carries the next datagram: every field is that datagram's, and one with
// more pieces than the record has room for gets a record of its own.
TEST_P(Ip4InputTest, AGivenBackRecordCarriesOnlyTheNextDatagram) {
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  // The two datagrams differ in all that a stale record could show: 4 bytes of options against
  // none, and 108 bytes of payload against 308.
  Datagram first = Udp(Pattern(100));
  first.options = {0x94, 4, 0, 0};  // router alert
  Inject(first);
  Token t1;
  Post(udp, t1);
  ASSERT_EQ(t1.token.Status, EFI_SUCCESS);
  EFI_IP4_RECEIVE_DATA *rx = t1.token.Packet.RxData;
  ASSERT_EQ(rx->OptionsLength, 4u);
  // Kept aside before the signal, since the record belongs to the driver again afterwards and must
  // not be read through rx. Later only the pointer itself is compared.
  const EFI_EVENT recycle = rx->RecycleSignal;
  ASSERT_EQ(gBS->SignalEvent(recycle), EFI_SUCCESS);

  const Datagram second = Udp(Pattern(300));
  Inject(second);
  Token t2;
  Post(udp, t2);
  ASSERT_EQ(t2.token.Status, EFI_SUCCESS);
  EFI_IP4_RECEIVE_DATA *again = t2.token.Packet.RxData;
  EXPECT_EQ(again, rx) << "the record given back is used again";
  EXPECT_EQ(again->RecycleSignal, recycle) << "with its event";
  EXPECT_EQ(again->HeaderLength, 20u);
  EXPECT_EQ(again->OptionsLength, 0u);
  EXPECT_EQ(again->Options, nullptr);
  EXPECT_EQ(again->DataLength, second.payload.size());
  EXPECT_EQ(again->FragmentCount, 1u);
  EXPECT_EQ(DataOf(again), second.payload);
  ASSERT_EQ(gBS->SignalEvent(again->RecycleSignal), EFI_SUCCESS);

  const Datagram whole = Udp(Pattern(2000));
  // The 2008 bytes (8 of UDP header and 2000 of data) go out as 528 bytes at offset 1480 and then
  // 1480 bytes at offset 0, so the end arrives first. Only the piece at offset 0 has more
  // fragments set.
  for (uint16_t offset : {uint16_t(1480), uint16_t(0)}) {
    Datagram f = whole;
    f.id = 78;
    f.offset = offset;
    f.mf = offset == 0;
    f.payload.assign(whole.payload.begin() + offset,
                     whole.payload.begin() + std::min<size_t>(offset + 1480u, whole.payload.size()));
    Inject(f);
  }
  Token t3;
  Post(udp, t3);
  ASSERT_EQ(t3.token.Status, EFI_SUCCESS);
  EXPECT_EQ(t3.token.Packet.RxData->FragmentCount, 2u);
  EXPECT_EQ(DataOf(t3.token.Packet.RxData), whole.payload);
  EXPECT_EQ(t3.token.Packet.RxData->DataLength, whole.payload.size());
  ASSERT_EQ(gBS->SignalEvent(t3.token.Packet.RxData->RecycleSignal), EFI_SUCCESS);
  // Destroying the child frees the record it keeps: the fixture finds no allocation left.
}

TEST_P(Ip4InputTest, PaddingIsTrimmedAndAZeroChecksumIsNotChecked) {
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  Datagram padded = Udp(Pattern(4));
  // 14 of Ethernet header, 20 of IP, 8 of UDP and 4 of data make 46, and 14 more make 60. The
  // padding must not show up in the payload, so the length has to come from the IP header and not
  // from the frame.
  padded.padding = 14;  // to Ethernet's minimum frame
  Inject(padded);
  Datagram unchecked = Udp(Pattern(9));
  unchecked.checksum = 0;
  Inject(unchecked);
  const std::vector<Bytes> queued = Queued(udp);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], padded.payload);
  EXPECT_EQ(queued[1], unchecked.payload);
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Ip4InputTest, ReceiveFilters) {
  EFI_IP4_CONFIG_DATA broadcasts = ConfigFor(17);
  broadcasts.AcceptBroadcast = TRUE;
  EFI_IP4_CONFIG_DATA off = ConfigFor(17);
  off.ReceiveTimeout = 0xFFFFFFFF;
  // Protocol 99 does not match the UDP sent below, so only AcceptAnyProtocol can let a datagram
  // through to this instance.
  EFI_IP4_CONFIG_DATA any = ConfigFor(99);
  any.AcceptAnyProtocol = TRUE;
  IP4_INSTANCE_DATA *plain = BoundChild(ConfigFor(17));
  IP4_INSTANCE_DATA *wide = BoundChild(broadcasts);
  IP4_INSTANCE_DATA *deaf = BoundChild(off);
  IP4_INSTANCE_DATA *all = BoundChild(any);

  Inject(Udp(Pattern(8), IP4_LIMITED_BROADCAST));
  Inject(Udp(Pattern(8), Ip(192, 0, 2, 255)));
  Inject(Udp(Pattern(8)));
  EXPECT_EQ(Queued(plain).size(), 1u) << "unicast only";
  EXPECT_EQ(Queued(wide).size(), 3u) << "both broadcasts and unicast";
  EXPECT_EQ(Queued(deaf).size(), 0u) << "reception off";
  EXPECT_EQ(Queued(all).size(), 1u) << "any protocol, but no broadcasts";
}

TEST_P(Ip4InputTest, AFragmentedDatagramIsReassembledFromTheSegment) {
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  const Datagram whole = Udp(Pattern(3000));
  std::vector<Datagram> fragments;
  // 3008 bytes give offsets 0, 1480 and 2960 with lengths 1480, 1480 and 48. More fragments is set
  // while offset + 1480 is below 3008, so on the first two only. 1480 is a multiple of 8, as the
  // offset field requires of every piece but the last.
  for (uint16_t offset = 0; offset < whole.payload.size(); offset += 1480) {
    Datagram f = whole;
    f.id = 77;
    f.offset = offset;
    f.mf = offset + 1480u < whole.payload.size();
    f.payload.assign(whole.payload.begin() + offset,
                     whole.payload.begin() + std::min<size_t>(offset + 1480u, whole.payload.size()));
    fragments.insert(fragments.begin(), f);  // reverse order
  }
  for (const Datagram &f : fragments) Inject(f);
  const std::vector<Bytes> queued = Queued(udp);
  // Exactly one entry: the pieces are not queued one by one, only the finished datagram is.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], whole.payload);
  Token t;
  Post(udp, t);
  ASSERT_EQ(t.token.Status, EFI_SUCCESS);
  EXPECT_EQ(DataOf(t.token.Packet.RxData), whole.payload);
  EXPECT_EQ(t.token.Packet.RxData->FragmentCount, 3u) << "over the pieces, not copied again";
  gBS->SignalEvent(t.token.Packet.RxData->RecycleSignal);
}

TEST_P(Ip4InputTest, IcmpErrorsReachTheProtocolTheyQuote) {
  EFI_IP4_CONFIG_DATA errors = ConfigFor(17);
  errors.AcceptIcmpErrors = TRUE;
  IP4_INSTANCE_DATA *wants = BoundChild(errors);
  IP4_INSTANCE_DATA *refuses = BoundChild(ConfigFor(17));
  // Destination unreachable (3), quoting the header of a UDP datagram we sent and 8 bytes.
  Datagram sent = Udp(Pattern(4), kPeer);
  // The quoted datagram went from the station to the peer, so the source is turned round from what
  // Udp fills in.
  sent.srcIp = kStation;
  const host::Frame quoted = Build(sent);
  Bytes message = {3, 3, 0, 0, 0, 0, 0, 0};
  // Skips the 14 bytes of Ethernet header and takes 28: the 20-byte IP header and the first 8
  // bytes behind it.
  message.insert(message.end(), quoted.begin() + 14, quoted.begin() + 14 + 28);
  // The sum is taken while its own field is still zero, then stored high byte first.
  const uint16_t sum = Checksum(message.data(), message.size());
  message[2] = uint8_t(sum >> 8);
  message[3] = uint8_t(sum);
  Datagram icmp;
  icmp.srcIp = kPeer;
  icmp.dstIp = kStation;
  // The carrier is ICMP, yet both instances are set to 17. The match is made on the protocol in
  // the quoted header, and AcceptIcmpErrors then decides between them.
  icmp.protocol = 1;
  icmp.payload = message;
  Inject(icmp);
  ASSERT_EQ(Queued(wants).size(), 1u);
  EXPECT_TRUE(Queued(refuses).empty());
  Token t;
  Post(wants, t);
  // The token completes with an error status and still carries data, which has to be given back
  // like any other.
  EXPECT_EQ(t.token.Status, EFI_ICMP_ERROR);
  ASSERT_NE(t.token.Packet.RxData, nullptr);
  gBS->SignalEvent(t.token.Packet.RxData->RecycleSignal);
}

TEST_P(Ip4InputTest, QueuedDatagramsExpireUnlessTheTimeoutIsZero) {
  EFI_IP4_CONFIG_DATA brief = ConfigFor(17);
  brief.ReceiveTimeout = 2000000;  // 2 s
  IP4_INSTANCE_DATA *expiring = BoundChild(brief);
  IP4_INSTANCE_DATA *keeping = BoundChild(ConfigFor(17));
  Inject(Udp(Pattern(8)));
  // Run counts in units of 100 ns, so this is 2.5 s, past the 2 s limit. The time-out itself is in
  // microseconds.
  Run(25000000);
  EXPECT_TRUE(Queued(expiring).empty());
  EXPECT_EQ(Queued(keeping).size(), 1u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::QueueTimeout), 1u);
}

// The longest time-out a child can give (one below "never receive") lasts its 4,295 seconds: the
// rounding up to whole ticks must not wrap it to no limit at all.
TEST_P(Ip4InputTest, TheLongestReceiveTimeoutExpiresAfterItsOwnTime) {
  EFI_IP4_CONFIG_DATA longest = ConfigFor(17);
  longest.ReceiveTimeout = 0xFFFFFFFE;
  IP4_INSTANCE_DATA *child = BoundChild(longest);
  Inject(Udp(Pattern(8)));
  // 0xFFFFFFFE microseconds is about 4294.97 s. At 4290 s the datagram must still be there, and 10
  // s later, at 4300 s, it must be gone. The product does not fit 32 bits, hence the suffix.
  Run(4290ull * 10000000);
  EXPECT_EQ(Queued(child).size(), 1u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::QueueTimeout), 0u);
  Run(10ull * 10000000);
  EXPECT_TRUE(Queued(child).empty());
  EXPECT_EQ(Dropped(NET_DROP_REASON::QueueTimeout), 1u);
}

TEST_P(Ip4InputTest, AnInstanceThatReadsNothingKeepsTheNewestDatagrams) {
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  // Each datagram has its own id and its own pattern, so the one at the front can be told apart.
  // With three more than the limit, numbers 0, 1 and 2 are pushed out and number 3 is the oldest
  // left.
  for (UINTN i = 0; i < IP4_INSTANCE_RX_QUEUE_LIMIT + 3; ++i) {
    Datagram d = Udp(Pattern(8, uint8_t(i)));
    d.id = uint16_t(i);
    Inject(d);
  }
  const std::vector<Bytes> queued = Queued(udp);
  ASSERT_EQ(queued.size(), IP4_INSTANCE_RX_QUEUE_LIMIT);
  EXPECT_EQ(queued.front(), Udp(Pattern(8, 3)).payload);
  EXPECT_EQ(Dropped(NET_DROP_REASON::QueueFull), 3u);
}

INSTANTIATE_TEST_SUITE_P(, Ip4InputTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
