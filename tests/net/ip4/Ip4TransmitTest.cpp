// The data half of a child through its EFI_IP4_PROTOCOL: the checks of a transmit token,
// datagrams from the caller's fragments (override data, options, fragmentation, raw
// headers), the transmit time-out, receive tokens, cancel and poll, and failed allocations
// of Transmit.
#include <cstring>

#include "net/ip4/Ip4Instance.h"
#include "tests/net/ip4/Ip4ChildFixture.h"

namespace ip4test {
namespace {

// Each test starts with one child, configured for protocol 17 at kStation, and runs once for each
// firmware in NET_FIRMWARES. Tests that need another configuration change this child, and those
// that need an unconfigured one create their own.
class Ip4TransmitTest : public nettest::OverNetFirmware<Ip4ChildTest> {
 protected:
  void SetUp() override {
    Ip4ChildTest::SetUp();
    ip4 = NewChild();
    ASSERT_NE(ip4, nullptr);
    EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
    ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  }
  // The payload holds the UDP header as well as the data, which is what a child receives, so tests
  // compare against the payload of a second, identical call.
  Datagram UdpTo(const Bytes &data) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.payload = Udp(kPeer, kStation, 7, 9, data);
    return d;
  }
  EFI_IP4_PROTOCOL *ip4 = nullptr;
};

TEST_P(Ip4TransmitTest, TokensTransmitRefuses) {
  // Each case starts from a good token and breaks one thing. The sizes sit just past a limit: 20
  // bytes of header, 40 of options and 65476 of data make 65536, one more than the total length
  // field can hold, and 1481 bytes with a 20-byte header make 1501, one more than the Ethernet
  // MTU. The option list {7, 12, 4, 0} claims 12 bytes where there are 4.
  struct Case {
    const char *name;
    EFI_STATUS expected;
    std::function<void(TxToken &)> spoil;
    size_t size = 100;
  } cases[] = {
      {"no event", EFI_INVALID_PARAMETER, [](TxToken &t) { t.token.Event = nullptr; }},
      {"no transmit data", EFI_INVALID_PARAMETER, [](TxToken &t) { t.token.Packet.TxData = nullptr; }},
      {"no data", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Tx().TotalDataLength = 0; }},
      {"no fragments", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Tx().FragmentCount = 0; }},
      {"65536 bytes", EFI_BAD_BUFFER_SIZE, [](TxToken &) {}, 65536},
      {"a fragment without a buffer", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Tx().FragmentTable[0].FragmentBuffer = nullptr; }},
      {"an empty fragment", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Tx().FragmentTable[0].FragmentLength = 0; }},
      {"fragments one byte short", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Tx().FragmentTable[0].FragmentLength--; }},
      {"44 bytes of options", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Options(Bytes(44, 1)); }},
      {"options without a buffer", EFI_INVALID_PARAMETER,
       [](TxToken &t) {
         // The length stays at 4, so only the missing buffer can be the reason for the refusal.
         t.Options({1, 1, 1, 1});
         t.Tx().OptionsBuffer = nullptr;
       }},
      {"an option running past the list", EFI_INVALID_PARAMETER, [](TxToken &t) { t.Options({7, 12, 4, 0}); }},
      {"40 bytes of options and 65476 of data", EFI_BAD_BUFFER_SIZE, [](TxToken &t) { t.Options(Bytes(40, 1)); },
       65476},
      {"override source 255.255.255.255", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Override({Addr(IP4_LIMITED_BROADCAST), Addr(0), 17, 0, 64, FALSE}); }},
      {"override source the subnet broadcast", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Override({Addr(Ip(192, 0, 2, 255)), Addr(0), 17, 0, 64, FALSE}); }},
      {"override source of class D", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Override({Addr(Ip(224, 0, 0, 5)), Addr(0), 17, 0, 64, FALSE}); }},
      {"override gateway on another subnet", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Override({Addr(kStation), Addr(Ip(198, 51, 100, 1)), 17, 0, 64, FALSE}); }},
      {"override gateway the subnet broadcast", EFI_INVALID_PARAMETER,
       [](TxToken &t) { t.Override({Addr(kStation), Addr(Ip(192, 0, 2, 255)), 17, 0, 64, FALSE}); }},
      {"don't fragment past the MTU", EFI_BAD_BUFFER_SIZE,
       [](TxToken &t) { t.Override({Addr(kStation), Addr(0), 17, 0, 64, TRUE}); }, 1481},
  };
  for (Case &c : cases) {
    TxToken t(kPeer, Pattern(c.size), 2);
    c.spoil(t);
    EXPECT_EQ(ip4->Transmit(ip4, t.Token()), c.expected) << c.name;
    // A refused token reports through the return value alone; its event must stay unsignalled, or
    // a caller would handle the same failure twice.
    EXPECT_EQ(t.done.notified, 0) << c.name;
  }
  EXPECT_EQ(ip4->Transmit(ip4, nullptr), EFI_INVALID_PARAMETER);
  // There is no child to call through here, so the call goes through the protocol template.
  EXPECT_EQ(gIp4InstanceProtocol.Transmit(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Gives any frame queued by mistake 200 ms to reach the wire before the check that nothing was
  // sent.
  Run(20 * 100000);
  EXPECT_TRUE(Sent().empty());

  // A token already pending, or another with its event.
  TxToken waiting(Ip(192, 0, 2, 77), Pattern(8));
  // No station answers ARP for this address, so the token stays pending while the next calls try
  // to reuse it.
  ASSERT_EQ(ip4->Transmit(ip4, waiting.Token()), EFI_SUCCESS);
  EXPECT_EQ(ip4->Transmit(ip4, waiting.Token()), EFI_ACCESS_DENIED);
  TxToken twin(kPeer, Pattern(8));
  // A different token with the same event is refused too: one event could not tell its owner which
  // of the two sends had finished.
  twin.token.Event = waiting.token.Event;
  EXPECT_EQ(ip4->Transmit(ip4, twin.Token()), EFI_ACCESS_DENIED);
  // The token is a local of this test, so it has to leave the pending map before it goes out of
  // scope.
  EXPECT_EQ(ip4->Cancel(ip4, waiting.Token()), EFI_SUCCESS);

  // Unconfigured.
  EFI_IP4_PROTOCOL *idle = NewChild();
  TxToken early(kPeer, Pattern(8));
  EXPECT_EQ(idle->Transmit(idle, early.Token()), EFI_NOT_STARTED);
}

TEST_P(Ip4TransmitTest, ADatagramFromFragmentsIsSignalledOnceItsFramesAreGone) {
  // Larger than the MTU: three frames from four caller fragments.
  TxToken t(kPeer, Udp(kStation, kPeer, 5, 6, Pattern(3500)), 4);
  // The UDP header and data make 3508 bytes, which leave as payloads of 1480, 1480 and 548.
  ASSERT_EQ(ip4->Transmit(ip4, t.Token()), EFI_SUCCESS);
  // The clock has not run since Transmit, so the send is accepted but not finished.
  EXPECT_EQ(t.token.Status, EFI_NOT_READY);
  Run(20 * 100000);
  EXPECT_EQ(t.done.notified, 1);
  EXPECT_EQ(t.token.Status, EFI_SUCCESS);
  EXPECT_TRUE(TokenMapIsEmpty(&InstanceOf(ip4)->PendingSends));
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const Seen &frame : sent) {
    EXPECT_EQ(frame.protocol, 17);
    EXPECT_EQ(frame.ttl, 64);
    EXPECT_EQ(frame.srcIp, kStation);
    EXPECT_TRUE(frame.checksumOk);
  }
  // Comparing the joined payload also proves that the frames share one identification and that
  // their offsets leave no hole or overlap.
  EXPECT_EQ(Reassemble(sent), t.Data());
}

TEST_P(Ip4TransmitTest, OverrideDataAndOptionsShapeTheHeader) {
  TxToken t(kRemote, Pattern(64), 3);
  // Record route (copied into the first fragment only) and a no-operation.
  t.Options({7, 7, 4, 0, 0, 0, 0, 1});
  // Protocol 99, type of service 0x10 and time to live 9 all differ from what the child sends by
  // default, so a value taken from the configuration instead of the override would be noticed. The
  // gateway is needed because kRemote is off the subnet and no route has been added.
  t.Override({Addr(kStation), Addr(kPeer), 99, 0x10, 9, TRUE});
  ASSERT_EQ(ip4->Transmit(ip4, t.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  ASSERT_EQ(t.token.Status, EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, nettest::kPeerMac) << "through the override's gateway, with no route";
  EXPECT_EQ(sent[0].dstIp, kRemote);
  EXPECT_EQ(sent[0].protocol, 99);
  EXPECT_EQ(sent[0].tos, 0x10);
  EXPECT_EQ(sent[0].ttl, 9);
  EXPECT_TRUE(sent[0].df);
  // Seven bytes of record route and one no-operation make 8, already a multiple of 4, so the
  // options must arrive without added padding.
  EXPECT_EQ(sent[0].options, (Bytes{7, 7, 4, 0, 0, 0, 0, 1}));
  EXPECT_EQ(sent[0].payload, t.Data());
}

TEST_P(Ip4TransmitTest, ARawChildSendsTheHeaderItWasGiven) {
  EFI_IP4_CONFIG_DATA raw = StaticConfig(0, kStation);
  raw.RawData = TRUE;
  // SetUp left the child configured for protocol 17, so it is reset before it becomes a raw one.
  ASSERT_EQ(ip4->Configure(ip4, nullptr), EFI_SUCCESS);
  ASSERT_EQ(ip4->Configure(ip4, &raw), EFI_SUCCESS);

  Datagram d;
  d.srcIp = kStation;
  d.dstIp = kPeer;
  // The protocol, identification and time to live are unusual on purpose: finding them on the wire
  // shows that the caller's header was sent and not one built by the driver.
  d.protocol = 254;
  d.id = 0x1234;
  d.ttl = 3;
  d.df = true;
  d.options = {1, 1, 1, 0};  // two no-operations, end of list
  d.payload = Pattern(50);
  const host::Frame frame = Build(d);
  // Skips the 14-byte Ethernet header, then takes 20 bytes of fixed header and 4 of options. With
  // the 50 bytes of payload the datagram has 74.
  const Bytes header(frame.begin() + 14, frame.begin() + 14 + 24);
  const Bytes datagram(frame.begin() + 14, frame.end());

  // The header alone in the first fragment, and with data behind it.
  for (size_t firstLength : {header.size(), size_t(40)}) {
    TxToken t(kPeer, datagram, 2);
    EFI_IP4_FRAGMENT_DATA &first = t.Tx().FragmentTable[0];
    EFI_IP4_FRAGMENT_DATA &second = t.Tx().FragmentTable[1];
    // Replaces the token's own split. The first fragment gets 24 bytes and the second 50, or 40
    // and 34, so in the second round 16 payload bytes share a fragment with the header.
    first.FragmentLength = UINT32(firstLength);
    second.FragmentBuffer = t.Data().data() + firstLength;
    second.FragmentLength = UINT32(datagram.size() - firstLength);
    // The caller owns the fragment table, so Transmit must hand it back as it was, even if it
    // steps over the header while working. The copy is compared before the clock runs.
    const EFI_IP4_FRAGMENT_DATA before = first;
    ASSERT_EQ(ip4->Transmit(ip4, t.Token()), EFI_SUCCESS) << firstLength;
    EXPECT_EQ(first.FragmentBuffer, before.FragmentBuffer);
    EXPECT_EQ(first.FragmentLength, before.FragmentLength);
    Run(20 * 100000);
    EXPECT_EQ(t.token.Status, EFI_SUCCESS);
    const std::vector<Seen> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].protocol, 254);
    EXPECT_EQ(sent[0].id, 0x1234) << "no identification of ours";
    EXPECT_EQ(sent[0].ttl, 3);
    EXPECT_EQ(sent[0].options, (Bytes{1, 1, 1, 0}));
    EXPECT_TRUE(sent[0].checksumOk);
    EXPECT_EQ(sent[0].payload, d.payload);
  }

  // The edits act on single header bytes. Masking byte 6 with 0xBF clears the don't-fragment bit,
  // 0x44 declares 4 words or 16 bytes of header, and 0x4F declares 15 words or 60 bytes, more than
  // the 24 in the first fragment.
  struct Case {
    const char *name;
    std::function<void(Bytes &)> spoil;
  } refused[] = {
      {"don't fragment clear", [](Bytes &b) { b[6] &= 0xBF; }},
      {"a header length under 5", [](Bytes &b) { b[0] = 0x44; }},
      {"a header longer than the first fragment", [](Bytes &b) { b[0] = 0x4F; }},
  };
  for (const Case &c : refused) {
    Bytes spoilt = datagram;
    c.spoil(spoilt);
    TxToken t(kPeer, spoilt, 2);
    t.Tx().FragmentTable[0].FragmentLength = 24;
    t.Tx().FragmentTable[1].FragmentBuffer = t.Data().data() + 24;
    t.Tx().FragmentTable[1].FragmentLength = UINT32(spoilt.size() - 24);
    EXPECT_EQ(ip4->Transmit(ip4, t.Token()), EFI_INVALID_PARAMETER) << c.name;
    // The fragment table must be intact on the failure paths as well.
    EXPECT_EQ(t.Tx().FragmentTable[0].FragmentLength, 24u) << c.name;
  }
  // A header with no data behind it is refused, though the header itself is good.
  TxToken headerOnly(kPeer, header);
  EXPECT_EQ(ip4->Transmit(ip4, headerOnly.Token()), EFI_INVALID_PARAMETER);
  TxToken tooLong(kPeer, Pattern(1481));
  // A good header over the start of the pattern lets the header checks pass, so that the size is
  // what gets refused.
  std::copy(header.begin(), header.end(), tooLong.Data().begin());
  EXPECT_EQ(ip4->Transmit(ip4, tooLong.Token()), EFI_BAD_BUFFER_SIZE) << "raw datagrams are never fragmented";
}

TEST_P(Ip4TransmitTest, TheTimeOutAbortsASendStillWaitingForArp) {
  EFI_IP4_CONFIG_DATA config = StaticConfig(17, kStation);
  // This field counts microseconds, while Run counts 100 ns units: 1.5 s here against 1 s for each
  // Run(10000000) below. Rounded up to whole one-second ticks it gives two, so the token must
  // outlive the first Run and end in the second.
  config.TransmitTimeout = 1500000;  // two ticks
  ASSERT_EQ(ip4->Configure(ip4, &config), EFI_SUCCESS);
  TxToken t(Ip(192, 0, 2, 77), Pattern(2000), 2);  // fragmented: two frames wait
  ASSERT_EQ(ip4->Transmit(ip4, t.Token()), EFI_SUCCESS);
  // The map counts tokens, not frames: the two fragments of 1480 and 520 bytes belong to one
  // entry.
  ASSERT_EQ(InstanceOf(ip4)->PendingSends.Count, 1u);
  Run(10000000);
  EXPECT_EQ(t.done.notified, 0) << "one tick left";
  Run(10000000);
  EXPECT_EQ(t.done.notified, 1);
  EXPECT_EQ(t.token.Status, EFI_ABORTED);
  EXPECT_TRUE(TokenMapIsEmpty(&InstanceOf(ip4)->PendingSends));
  EXPECT_TRUE(IsListEmpty(&InstanceOf(ip4)->BoundInterface->ArpQues)) << "ARP was told to give up";
  // Five more seconds would bring out a second signal, or a frame still held for ARP.
  Run(50000000);
  EXPECT_EQ(t.done.notified, 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_P(Ip4TransmitTest, ReceiveTokensMeetDatagramsOldestFirst) {
  RxToken first, second, twin;
  ASSERT_EQ(ip4->Receive(ip4, first.Token()), EFI_SUCCESS);
  ASSERT_EQ(ip4->Receive(ip4, second.Token()), EFI_SUCCESS);
  EXPECT_EQ(ip4->Receive(ip4, first.Token()), EFI_ACCESS_DENIED);
  // The same token was refused just above; here the token is new and only its event is already in
  // use.
  twin.token.Event = first.token.Event;
  EXPECT_EQ(ip4->Receive(ip4, twin.Token()), EFI_ACCESS_DENIED) << "an event already pending";
  twin.token.Event = nullptr;
  EXPECT_EQ(ip4->Receive(ip4, twin.Token()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ip4->Receive(ip4, nullptr), EFI_INVALID_PARAMETER);

  // The seeds differ, so the payloads tell which datagram met which token.
  Inject(UdpTo(Pattern(10, 1)));
  Inject(UdpTo(Pattern(10, 2)));
  ASSERT_EQ(first.done.notified, 1);
  ASSERT_EQ(second.done.notified, 1);
  EXPECT_EQ(first.Data(), UdpTo(Pattern(10, 1)).payload);
  EXPECT_EQ(second.Data(), UdpTo(Pattern(10, 2)).payload);
  EXPECT_EQ(first.Rx()->HeaderLength, 20u);
  EXPECT_EQ(HostOrder(first.Rx()->Header->SourceAddress), kPeer);
  // Received data is lent to the caller, who has to give it back through the recycle signal once
  // done with it.
  first.Recycle();
  second.Recycle();

  // A datagram that came first waits for the next token.
  Inject(UdpTo(Pattern(10, 3)));
  RxToken late;
  ASSERT_EQ(ip4->Receive(ip4, late.Token()), EFI_SUCCESS);
  // Nothing runs the clock after Receive, so the waiting datagram must complete the token within
  // the call itself.
  ASSERT_EQ(late.done.notified, 1);
  EXPECT_EQ(late.Data(), UdpTo(Pattern(10, 3)).payload);
  late.Recycle();

  EFI_IP4_PROTOCOL *idle = NewChild();
  RxToken early;
  EXPECT_EQ(idle->Receive(idle, early.Token()), EFI_NOT_STARTED);
}

TEST_P(Ip4TransmitTest, CancelOneTokenOrAll) {
  RxToken a, b;
  ASSERT_EQ(ip4->Receive(ip4, a.Token()), EFI_SUCCESS);
  ASSERT_EQ(ip4->Receive(ip4, b.Token()), EFI_SUCCESS);
  // With no ARP answer for this address the send cannot finish by itself, so only Cancel can
  // signal it.
  TxToken stuck(Ip(192, 0, 2, 77), Pattern(30));
  ASSERT_EQ(ip4->Transmit(ip4, stuck.Token()), EFI_SUCCESS);

  EXPECT_EQ(ip4->Cancel(ip4, stuck.Token()), EFI_SUCCESS);
  EXPECT_EQ(stuck.done.notified, 1);
  EXPECT_EQ(stuck.token.Status, EFI_ABORTED);
  // A named token that is not pending is an error, whereas cancelling everything succeeds even
  // when there is nothing to cancel, as checked further down.
  EXPECT_EQ(ip4->Cancel(ip4, stuck.Token()), EFI_NOT_FOUND) << "no longer pending";
  EXPECT_EQ(ip4->Cancel(ip4, a.Token()), EFI_SUCCESS);
  EXPECT_EQ(a.done.notified, 1);
  EXPECT_EQ(a.token.Status, EFI_ABORTED);
  // An aborted receive must carry no data, or the caller would try to read and recycle it.
  EXPECT_EQ(a.Rx(), nullptr);

  // Only receive tokens left: all of them go.
  EXPECT_EQ(ip4->Cancel(ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(b.done.notified, 1);
  EXPECT_EQ(b.token.Status, EFI_ABORTED);
  EXPECT_EQ(ip4->Cancel(ip4, nullptr), EFI_SUCCESS) << "nothing pending";
  // Both tokens were cancelled by name before the calls with a null token, which must not signal
  // them again.
  EXPECT_EQ(a.done.notified, 1) << "signalled once";
  EXPECT_EQ(stuck.done.notified, 1);

  EXPECT_EQ(gIp4InstanceProtocol.Cancel(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_IP4_PROTOCOL *idle = NewChild();
  EXPECT_EQ(idle->Cancel(idle, nullptr), EFI_NOT_STARTED);
}

TEST_P(Ip4TransmitTest, PollDrivesTheManagedNetwork) {
  EFI_IP4_PROTOCOL *idle = NewChild();
  EXPECT_EQ(idle->Poll(idle), EFI_NOT_STARTED);
  EXPECT_EQ(gIp4InstanceProtocol.Poll(nullptr), EFI_INVALID_PARAMETER);
  // Also shows that no frame is left over, so the success below can only come from the one put on
  // the wire there.
  EXPECT_EQ(ip4->Poll(ip4), EFI_NOT_READY) << "nothing came";

  // Without the clock moving, Poll alone brings a frame to the token.
  RxToken rx;
  ASSERT_EQ(ip4->Receive(ip4, rx.Token()), EFI_SUCCESS);
  Put(UdpTo(Pattern(12)));
  EXPECT_EQ(ip4->Poll(ip4), EFI_SUCCESS);
  ASSERT_EQ(rx.done.notified, 1);
  EXPECT_EQ(rx.Data(), UdpTo(Pattern(12)).payload);
  rx.Recycle();
}

TEST_P(Ip4TransmitTest, EveryFailedAllocationOfTransmitSignalsNothingAndLeavesNothing) {
  int failed = 0;
  // Fails the first allocation, then the second, and so on, with a fresh token each time, until
  // Transmit has fewer allocations than nth and succeeds. The bound of 100 only keeps a Transmit
  // that never succeeds from looping for ever.
  for (int nth = 1; nth < 100; ++nth) {
    TxToken t(kPeer, Pattern(2000), 3);
    Run(20 * 100000);  // the managed network's receive buffers come and go with time
    const size_t before = fw.OutstandingAllocations().size();
    fw.Allocations().FailNth(nth);
    const EFI_STATUS status = ip4->Transmit(ip4, t.Token());
    // The injected failure must not reach the allocations made while the clock runs below.
    fw.Allocations().ClearFailures();
    if (!EFI_ERROR(status)) {
      Run(20 * 100000);
      // The pass that succeeds shows that the earlier failures left the child able to send.
      EXPECT_EQ(t.done.notified, 1);
      break;
    }
    ++failed;
    EXPECT_EQ(t.done.notified, 0) << "failure " << nth;
    EXPECT_TRUE(TokenMapIsEmpty(&InstanceOf(ip4)->PendingSends)) << "failure " << nth;
    // Lets the same 200 ms pass as before the first count, so that the two counts are taken in a
    // settled state.
    Run(20 * 100000);
    EXPECT_EQ(fw.OutstandingAllocations().size(), before) << "failure " << nth;
  }
  // Guards the sweep itself: had the injection not worked, the first pass would succeed and the
  // loop would end without testing a failure. At least three allocations must have failed.
  EXPECT_GT(failed, 2);
}

// With an empty prefix the test names begin directly with the suite's name.
INSTANTIATE_TEST_SUITE_P(, Ip4TransmitTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
