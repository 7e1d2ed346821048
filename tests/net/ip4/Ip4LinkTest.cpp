// The link interface over our MNP and ARP: one receive posted at a time, re-addressing
// replaces the ARP child, the broadcast addresses, and which frames a release aborts.
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Link.h"
#include "net/lib/NetDpc.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

class Ip4LinkTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  void SetUp() override {
    Ip4DriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress();
    link = Service()->PrimaryInterface;
  }

  static VOID Done(IP4_INSTANCE_DATA *, NET_BUFFER *Packet, EFI_STATUS Status, INTN, VOID *Context) {
    static_cast<std::vector<EFI_STATUS> *>(Context)->push_back(Status);
    PktBufRelease(Packet);
  }
  // A frame to a neighbour nobody answers for, so it waits for ARP.
  EFI_STATUS Waiting(IP4_INSTANCE_DATA *owner, std::vector<EFI_STATUS> *done) {
    NET_BUFFER *packet = PktBufCreate(IP4_MAX_HEADROOM + 20);
    PktBufReserveHead(packet, IP4_MAX_HEADROOM);
    PktBufGrow(packet, 20, NET_BUF_TAIL);
    TplScope level(TPL_CALLBACK);
    EFI_STATUS status = Ip4LinkSendFrame(link, owner, packet, Ip(192, 0, 2, 77), Done, done);
    if (EFI_ERROR(status)) PktBufRelease(packet);
    return status;
  }

  IP4_LINK_IF *link = nullptr;
};

TEST_P(Ip4LinkTest, OneReceiveAtATime) {
  IP4_LINK_RX_REQ *posted = link->PendingReceive;
  ASSERT_NE(posted, nullptr);
  TplScope level(TPL_CALLBACK);
  EXPECT_EQ(Ip4LinkStartReceive(link, nullptr, Ip4OnFrameReceived, Service()), EFI_ALREADY_STARTED);
  EXPECT_EQ(link->PendingReceive, posted) << "the posted one stays";
}

TEST_P(Ip4LinkTest, AStoppedReceiveWhoseCompletionCannotBeQueuedEndsAtOnce) {
  ASSERT_NE(link->PendingReceive, nullptr);
  // The cancel's completion finds no memory for its deferred call: the deferred-call
  // driver's own entries are all queued already.
  TplScope level(TPL_CALLBACK);
  int ran = 0;
  for (UINTN i = 0; i < DPC_PREPARED_ENTRIES; ++i)
    ASSERT_EQ(DpcQueue(TPL_CALLBACK, [](VOID *Count) { ++*static_cast<int *>(Count); }, &ran), EFI_SUCCESS);
  fw.Allocations().FailNth(1, true);
  Ip4LinkStopReceive(link);
  fw.Allocations().ClearFailures();
  EXPECT_GT(fw.Allocations().InjectedFailures(), 0u);
  EXPECT_EQ(link->PendingReceive, nullptr);
  EXPECT_EQ(ran, int(DPC_PREPARED_ENTRIES)) << "the calls queued before ran, as the cancel dispatched";
  // Nothing of it is left for the teardown's leak check to find.
}

TEST_P(Ip4LinkTest, ReaddressingReplacesTheArpChildAndTheBroadcasts) {
  EFI_HANDLE old = link->ArpChild;
  ASSERT_NE(old, nullptr);
  {
    TplScope level(TPL_CALLBACK);
    ASSERT_EQ(Ip4LinkSetAddress(link, Ip(10, 1, 2, 3), Ip(255, 255, 255, 0)), EFI_SUCCESS);
  }
  EXPECT_NE(link->ArpChild, nullptr);
  EFI_ARP_PROTOCOL *arp = nullptr;
  EXPECT_NE(gBS->HandleProtocol(old, &gEfiArpProtocolGuid, reinterpret_cast<VOID **>(&arp)), EFI_SUCCESS)
      << "the old child is gone";
  EXPECT_EQ(link->SubnetBroadcast, Ip(10, 1, 2, 255));
  EXPECT_EQ(link->ClassBroadcast, Ip(10, 255, 255, 255));
  {
    TplScope level(TPL_CALLBACK);
    ASSERT_EQ(Ip4LinkSetAddress(link, Ip(192, 168, 1, 5), Ip(255, 255, 0, 0)), EFI_SUCCESS);
  }
  EXPECT_EQ(link->ClassBroadcast, Ip(192, 168, 255, 255)) << "the prefix is shorter than the class";
}

TEST_P(Ip4LinkTest, AReleaseAbortsOnlyItsOwnersFrames) {
  EFI_HANDLE handle = nullptr;
  IP4_INSTANCE_DATA *child = BoundChild(ConfigFor(17), &handle);
  ASSERT_NE(child, nullptr);
  std::vector<EFI_STATUS> childFrames, serviceFrames;
  ASSERT_EQ(Waiting(child, &childFrames), EFI_SUCCESS);
  ASSERT_EQ(Waiting(nullptr, &serviceFrames), EFI_SUCCESS);
  // The child's going releases its reference to the interface.
  ASSERT_EQ(DestroyChild(gEfiIp4ServiceBindingProtocolGuid, handle), EFI_SUCCESS);
  EXPECT_EQ(childFrames, std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_TRUE(serviceFrames.empty()) << "the service's own frame waits on";
  // The last reference goes with the service, and the service's own frame with it.
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(serviceFrames, std::vector<EFI_STATUS>{EFI_ABORTED});
}

INSTANTIATE_TEST_SUITE_P(, Ip4LinkTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
