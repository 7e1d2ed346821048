// The IPsec hook with a stand-in IPsec protocol installed after the driver loaded: a
// disabled one changes nothing; an enabled one takes its room off the payload, sees every
// datagram in network order, may refuse it (output fails, input drops it) or rewrite it
// (a new fragment table, whose recycle signal comes once the rewritten packet is freed).
#include <uefi/protocol/Ipsec2.h>

#include <cstring>

#include "net/ip4/Ip4Input.h"
#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

enum class Mode { Pass, Refuse, Rewrite };

// One buffer and one table serve every call, so a second rewrite overwrites what the first one
// handed out. A test has to see a rewritten packet let go of, counted in recycled, before it
// causes the next.
struct StandIn {
  EFI_IPSEC2_PROTOCOL protocol{};
  Mode mode = Mode::Pass;
  int calls = 0;
  bool headerInNetworkOrder = true;
  Bytes rewritten;
  EFI_IPSEC_FRAGMENT_DATA table{};
  nettest::Completion recycled;
};
// ProcessExt is a plain function that ignores its protocol argument and finds its state here.
// SetUp points it at the fixture's StandIn, and TearDown clears it before that object is freed.
StandIn *gStandIn = nullptr;

const Bytes kTrailer = {'I', 'P', 'S', 'C'};

EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL *, EFI_HANDLE, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead, VOID **,
                             UINT32 *, EFI_IPSEC_FRAGMENT_DATA **FragmentTable, UINT32 *FragmentCount,
                             EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT *RecycleSignal) {
  StandIn &s = *gStandIn;
  s.calls++;
  const auto *head = static_cast<const uint8_t *>(IpHead);
  // The flag starts true and one bad call clears it for good: the version must be 4 both as
  // argument and in the header's first nibble, and LastHead must point at the header's protocol
  // field, byte 9.
  if (IpVer != 4 || (head[0] >> 4) != 4 || LastHead != head + 9) s.headerInNetworkOrder = false;
  if (s.mode == Mode::Refuse) return EFI_ACCESS_DENIED;
  if (s.mode == Mode::Pass) return EFI_SUCCESS;
  // Rewrite: outbound gains a trailer, inbound loses it.
  Bytes data;
  // The answer is a table of one entry, so the caller's fragments are first joined into one run of
  // bytes.
  for (UINT32 i = 0; i < *FragmentCount; ++i) {
    const auto *bytes = static_cast<const uint8_t *>((*FragmentTable)[i].FragmentBuffer);
    data.insert(data.end(), bytes, bytes + (*FragmentTable)[i].FragmentLength);
  }
  if (Direction == EfiIPsecOutBound) {
    data.insert(data.end(), kTrailer.begin(), kTrailer.end());
  } else if (data.size() >= kTrailer.size()) {
    // Only the length is cut; the bytes taken off are not compared with kTrailer. Input shorter
    // than the trailer goes back at its full length.
    data.resize(data.size() - kTrailer.size());
  }
  s.rewritten = data;
  // Filled after the assignment above, which may move the vector's storage. Table and bytes live
  // in the StandIn because the caller reads them after this function has returned.
  s.table = {UINT32(s.rewritten.size()), s.rewritten.data()};
  *FragmentTable = &s.table;
  *FragmentCount = 1;
  *RecycleSignal = s.recycled.Event();
  return EFI_SUCCESS;
}

class Ip4IpsecTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  // The driver is connected and addressed before any IPsec protocol exists; each test then calls
  // Install, so the driver has to notice one that arrives late.
  void SetUp() override {
    Ip4DriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress();
    standIn = std::make_unique<StandIn>();
    gStandIn = standIn.get();
    standIn->protocol.ProcessExt = ProcessExt;
  }
  // The flag is set before the protocol becomes visible. The handle starts null, so the firmware
  // makes a new one and stores it, which also tells TearDown that there is something to uninstall.
  void Install(bool disabled) {
    standIn->protocol.DisabledFlag = disabled;
    ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &gEfiIpSec2ProtocolGuid, EFI_NATIVE_INTERFACE, &standIn->protocol),
              EFI_SUCCESS);
  }
  void TearDown() override {
    if (handle != nullptr) gBS->UninstallProtocolInterface(handle, &gEfiIpSec2ProtocolGuid, &standIn->protocol);
    // Nothing is sent or received from here on: the stand-in's event goes before the check.
    gStandIn = nullptr;
    standIn.reset();
    Ip4DriverTest::TearDown();
  }
  // A datagram from the peer to the station, port 7 to port 9. The inner call needs its namespace
  // because this method hides the function of the same name.
  Datagram Udp(const Bytes &data) {
    Datagram d;
    d.srcIp = kPeer;
    d.dstIp = kStation;
    d.payload = ip4test::Udp(kPeer, kStation, 7, 9, data);
    return d;
  }

  std::unique_ptr<StandIn> standIn;
  EFI_HANDLE handle = nullptr;
};

TEST_P(Ip4IpsecTest, ADisabledProtocolChangesNothing) {
  Install(true);
  ASSERT_EQ(SendFromService(kPeer, 17, Pattern(1440)), EFI_SUCCESS);
  // 1500 bytes of MTU less a 20-byte header; the 1440 bytes sent fit in one frame.
  EXPECT_EQ(Service()->PayloadMax, 1480u);
  EXPECT_EQ(standIn->calls, 0);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_P(Ip4IpsecTest, AnEnabledProtocolSeesEveryDatagramAndTakesItsRoom) {
  Install(false);
  ASSERT_EQ(SendFromService(kPeer, 17, Pattern(1440)), EFI_SUCCESS);
  // That leaves 1426. Fragment offsets count in units of 8 bytes, so a fragment that is not the
  // last carries at most 1424 of the 1440 bytes.
  EXPECT_EQ(Service()->PayloadMax, 1480u - 54);
  EXPECT_EQ(Sent().size(), 2u) << "1440 bytes no longer fit one frame";
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  Inject(Udp(Pattern(16)));
  EXPECT_EQ(Queued(udp).size(), 1u);
  // One call for the send, although it left as two frames, and one for the injected datagram: the
  // hook works on whole datagrams, not on fragments.
  EXPECT_EQ(standIn->calls, 2);
  EXPECT_TRUE(standIn->headerInNetworkOrder);
}

TEST_P(Ip4IpsecTest, ARefusalFailsOutputAndDropsInput) {
  Install(false);
  standIn->mode = Mode::Refuse;
  EXPECT_EQ(SendFromService(kPeer, 17, Pattern(100)), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Sent().empty());
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17));
  Inject(Udp(Pattern(16)));
  EXPECT_TRUE(Queued(udp).empty());
  EXPECT_EQ(Dropped(NET_DROP_REASON::IpsecRefused), 1u);
  // Dropping the datagram must not end reception: another receive has to be posted afterwards.
  EXPECT_NE(Service()->PrimaryInterface->PendingReceive, nullptr);
}

TEST_P(Ip4IpsecTest, RewrittenDatagramsGoOutAndComeIn) {
  Install(false);
  standIn->mode = Mode::Rewrite;
  const Bytes payload = Pattern(100);
  ASSERT_EQ(SendFromService(kPeer, 17, payload), EFI_SUCCESS);
  const std::vector<Seen> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = payload;
  expected.insert(expected.end(), kTrailer.begin(), kTrailer.end());
  EXPECT_EQ(sent[0].payload, expected);
  EXPECT_EQ(sent[0].totalLength, 20 + expected.size());
  EXPECT_TRUE(sent[0].checksumOk);
  EXPECT_EQ(standIn->recycled.notified, 1) << "the rewritten packet went with its frame";

  EFI_HANDLE child = nullptr;
  IP4_INSTANCE_DATA *udp = BoundChild(ConfigFor(17), &child);
  // The UDP length and checksum are made before the trailer is added, so they are right again only
  // once the hook has cut it: 32 bytes, 36 on the wire, 32 queued.
  Datagram in = Udp(Pattern(24));
  Bytes withTrailer = in.payload;
  withTrailer.insert(withTrailer.end(), kTrailer.begin(), kTrailer.end());
  Datagram carried = in;
  carried.payload = withTrailer;
  Inject(carried);
  const std::vector<Bytes> queued = Queued(udp);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], in.payload) << "the trailer is gone";
  EXPECT_EQ(standIn->recycled.notified, 1) << "held until the datagram goes";
  ASSERT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, child), EFI_SUCCESS);
  // The count runs on from the send above: one for the outbound packet, and the second only when
  // destroying the child frees its queued datagram.
  EXPECT_EQ(standIn->recycled.notified, 2);
}

// A child's datagram that IPsec rewrote: its token is signalled once the rewritten packet, and
// with it the caller's storage, is let go of; cancelling one that waits for ARP aborts the
// rewritten packet's frames, fragments too.
TEST_P(Ip4IpsecTest, AChildsRewrittenTransmitCompletesAndCancels) {
  Install(false);
  standIn->mode = Mode::Rewrite;
  IP4_INSTANCE_DATA *child = BoundChild(ConfigFor(17));
  ASSERT_NE(child, nullptr);
  EFI_IP4_PROTOCOL *ip4 = &child->ProtocolTable;
  TxToken sent(kPeer, Pattern(100));
  ASSERT_EQ(ip4->Transmit(ip4, sent.Token()), EFI_SUCCESS);
  Run(20 * 100000);
  EXPECT_EQ(sent.done.notified, 1);
  EXPECT_EQ(sent.token.Status, EFI_SUCCESS);
  EXPECT_EQ(standIn->recycled.notified, 1);
  const std::vector<Seen> frames = Sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Bytes(frames[0].payload.end() - 4, frames[0].payload.end()), kTrailer);

  // With the trailer this is 3004 bytes, more than two fragments of at most 1424 can hold, so the
  // single Cancel has to abort several waiting frames.
  TxToken stuck(Ip(192, 0, 2, 77), Pattern(3000), 2);
  ASSERT_EQ(ip4->Transmit(ip4, stuck.Token()), EFI_SUCCESS);
  EXPECT_EQ(ip4->Cancel(ip4, stuck.Token()), EFI_SUCCESS);
  EXPECT_EQ(stuck.done.notified, 1);
  EXPECT_EQ(stuck.token.Status, EFI_ABORTED);
  EXPECT_TRUE(IsListEmpty(&child->BoundInterface->ArpQues));
  // One more signal for the whole datagram, not one for each fragment.
  EXPECT_EQ(standIn->recycled.notified, 2);
  EXPECT_TRUE(TokenMapIsEmpty(&child->PendingSends));
}

INSTANTIATE_TEST_SUITE_P(, Ip4IpsecTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
