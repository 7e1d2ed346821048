// MNP and ARP on a firmware that behaves as U-Boot does (docs/firmware-differences.md): its
// boot services, and a NIC without receive filters (it hands up every frame and refuses
// ReceiveFilters), with zero broadcast and permanent addresses, no media detection and a
// MaxPacketSize of 1522.
#include <cstring>

#include "net/wire/ArpWire.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

constexpr uint16_t kIpv4 = ETHER_TYPE_IPV4;
const host::MacAddress kGroupMac = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};

class UbootNicTest : public NetDriverTest {
 protected:
  UbootNicTest() : NetDriverTest(NetFirmwareConfig(NetFirmware::Uboot)) {
    nicOptions.quirks = NetFirmwareNic(NetFirmware::Uboot);
  }
  void SetUp() override {
    NetDriverTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
  }
  // Where the ARP frames the peer saw since the last look went.
  std::vector<host::MacAddress> ArpDestinations() {
    std::vector<host::MacAddress> out;
    for (const host::Frame &frame : PeerFrames(ETHER_TYPE_ARP)) {
      host::MacAddress dst{};
      host::FrameDestination(frame, &dst);
      out.push_back(dst);
    }
    return out;
  }
};

// Configuring a child needs no filter of the NIC's; MNP itself hands each child only what its
// configuration asks for, though every frame on the wire reaches the NIC.
TEST_F(UbootNicTest, MnpConfiguresWithoutReceiveFiltersAndSortsFramesItself) {
  struct Case {
    const char *name;
    host::MacAddress dst;
    bool joinGroup;
    bool delivered;
    BOOLEAN broadcast, multicast;
  } cases[] = {
      {"unicast to us", kNicMac, false, true, FALSE, FALSE},
      {"broadcast", host::kBroadcastMac, false, true, TRUE, FALSE},
      {"another station", kOtherMac, false, false},
      {"joined group", kGroupMac, true, true, FALSE, TRUE},
      {"group not joined", kGroupMac, false, false},
  };
  for (const Case &c : cases) {
    EFI_HANDLE child = nullptr;
    EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild(&child);
    ASSERT_NE(mnp, nullptr) << c.name;
    EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
    ASSERT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS) << c.name;
    if (c.joinGroup) {
      EFI_MAC_ADDRESS group = host::ToEfiMac(c.dst);
      ASSERT_EQ(mnp->Groups(mnp, TRUE, &group), EFI_SUCCESS) << c.name;
    }
    MnpToken t;
    ASSERT_EQ(mnp->Receive(mnp, &t.token), EFI_SUCCESS) << c.name;
    peer->Inject(host::BuildFrame(c.dst, kPeerMac, kIpv4, std::vector<uint8_t>(46, 7)));
    Run(100000);
    EXPECT_EQ(t.done.notified, c.delivered ? 1 : 0) << c.name;
    if (c.delivered && t.done.notified == 1) {
      EXPECT_EQ(t.token.Packet.RxData->BroadcastFlag, c.broadcast) << c.name;
      EXPECT_EQ(t.token.Packet.RxData->MulticastFlag, c.multicast) << c.name;
      gBS->SignalEvent(t.token.Packet.RxData->RecycleEvent);
    }
    EXPECT_EQ(DestroyChild(gEfiManagedNetworkServiceBindingProtocolGuid, child), EFI_SUCCESS) << c.name;
  }

  // No promiscuous filter to give: a child that asks for one is refused, as on any such NIC.
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
  config.EnablePromiscuousReceive = TRUE;
  EXPECT_EQ(mnp->Configure(mnp, &config), EFI_UNSUPPORTED);
}

// Children see an Ethernet NIC: the all-ones broadcast address and a 1500-byte payload,
// whatever U-Boot's mode says; MNP sends no larger payload.
TEST_F(UbootNicTest, ChildrenSeeTheEthernetBroadcastAddressAndPayloadSize) {
  EFI_MANAGED_NETWORK_PROTOCOL *mnp = MnpChild();
  ASSERT_NE(mnp, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA config = MnpConfig(kIpv4);
  ASSERT_EQ(mnp->Configure(mnp, &config), EFI_SUCCESS);
  EFI_SIMPLE_NETWORK_MODE mode{};
  ASSERT_EQ(mnp->GetModeData(mnp, nullptr, &mode), EFI_SUCCESS);
  EXPECT_EQ(host::FromEfiMac(mode.BroadcastAddress), host::kBroadcastMac);
  EXPECT_EQ(mode.MaxPacketSize, ETHER_MTU);
  EXPECT_EQ(host::FromEfiMac(mode.CurrentAddress), kNicMac);

  for (UINT32 length : {ETHER_MTU, ETHER_MTU + 1}) {
    std::vector<uint8_t> payload(length, 0x42);
    EFI_MAC_ADDRESS to = host::ToEfiMac(kPeerMac);
    EFI_MANAGED_NETWORK_TRANSMIT_DATA tx{};
    tx.DestinationAddress = &to;
    tx.ProtocolType = kIpv4;
    tx.DataLength = length;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {length, payload.data()};
    MnpToken t;
    t.token.Packet.TxData = &tx;
    EXPECT_EQ(mnp->Transmit(mnp, &t.token), length == ETHER_MTU ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << length;
    Run(100000);
  }
  std::vector<host::Frame> sent = PeerFrames(kIpv4);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), ETHER_MAX_FRAME);
}

// ARP asks through the broadcast address, and takes a broadcast request for its address as
// one to answer.
TEST_F(UbootNicTest, ArpRequestsAndAnswersThroughTheBroadcastAddress) {
  EFI_ARP_PROTOCOL *arp = ArpChild();
  ASSERT_NE(arp, nullptr);
  Completion resolved;
  UINT8 mac[32] = {};
  UINT8 target[4];
  std::memcpy(target, kPeerIp, 4);
  ASSERT_EQ(arp->Request(arp, target, resolved.Event(), mac), EFI_NOT_READY);
  EXPECT_EQ(ArpDestinations(), std::vector<host::MacAddress>{host::kBroadcastMac});

  const UINT8 asker[4] = {192, 0, 2, 42};
  peer->Inject(host::BuildFrame(host::kBroadcastMac, kPeerMac, ETHER_TYPE_ARP,
                                ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, asker, {}, kStationIp)));
  Run(200000);
  EXPECT_EQ(ArpDestinations(), std::vector<host::MacAddress>{kPeerMac});
  EXPECT_EQ(arp->Cancel(arp, target, resolved.Event()), EFI_SUCCESS);
}

}  // namespace
}  // namespace nettest
