// The drop counters MNP and ARP publish: one statistics protocol per service, on a handle of
// its own, naming its layer and the NIC, reading the service's live counters, and gone with
// the service.
#include <uefi/protocol/NetDropStatistics.h>

#include <map>
#include <string>

#include "net/wire/ArpWire.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "tests/platform/drivers/NetDriverFixture.h"

namespace nettest {
namespace {

// Starts MNP and ARP on the NIC before each test, then finds their counters as an outside tool
// would, by locating the published protocol. Published gives the protocols by layer, and Counted
// turns one of them into a map that compares directly with the expected drops.
class NetDropStatisticsTest : public NetDriverOverFirmwareTest {
 protected:
  void SetUp() override {
    NetDriverOverFirmwareTest::SetUp();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
  }

  // Every published protocol, by layer; a second one for a layer fails the test.
  std::map<std::string, NET_DROP_STATISTICS_PROTOCOL *> Published() {
    std::map<std::string, NET_DROP_STATISTICS_PROTOCOL *> out;
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    // A failed lookup, which is also how finding no handle is reported, gives an empty map; the
    // test of stopped services relies on that.
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gNetDropStatisticsProtocolGuid, nullptr, &count, &handles)))
      return out;
    for (UINTN i = 0; i < count; ++i) {
      NET_DROP_STATISTICS_PROTOCOL *statistics = nullptr;
      EXPECT_EQ(gBS->HandleProtocol(handles[i], &gNetDropStatisticsProtocolGuid,
                                    reinterpret_cast<VOID **>(&statistics)),
                EFI_SUCCESS);
      // emplace leaves an existing entry alone and returns false in second, which is how a
      // duplicate layer shows up.
      EXPECT_TRUE(out.emplace(statistics->Layer, statistics).second) << statistics->Layer;
    }
    // LocateHandleBuffer allocates the array from pool and leaves it to the caller to free; the
    // protocols themselves stay with their services.
    gBS->FreePool(handles);
    return out;
  }

  // The reasons with a count, by name.
  static std::map<std::string, UINT32> Counted(NET_DROP_STATISTICS_PROTOCOL *statistics) {
    std::map<std::string, UINT32> out;
    const CHAR8 *reason = nullptr;
    UINT32 count = 0;
    // The indexes run without gaps from 0, so the first status other than success ends the walk.
    for (UINT32 i = 0; statistics->GetDrops(statistics, i, &reason, &count) == EFI_SUCCESS; ++i) {
      EXPECT_LT(i, NET_DROP_REASON_COUNT);
      // Zero counts are left out, so a service that has dropped nothing gives an empty map.
      if (count != 0) out[reason] = count;
    }
    return out;
  }
};

TEST_P(NetDropStatisticsTest, EachServicePublishesItsLiveCountersForItsNic) {
  auto published = Published();
  ASSERT_EQ(published.size(), 2u);
  for (const char *layer : {"MNP", "ARP"}) {
    ASSERT_EQ(published.count(layer), 1u) << layer;
    EXPECT_EQ(published[layer]->Revision, NET_DROP_STATISTICS_REVISION) << layer;
    EXPECT_EQ(published[layer]->Controller, Nic()) << layer;
    EXPECT_TRUE(Counted(published[layer]).empty()) << layer;
  }

  // What the services drop shows at once, under the reason's name.
  std::vector<uint8_t> badOperation =
      ArpPacket(ARP_OPERATION_REQUEST, kPeerMac, kPeerIp, host::MacAddress{}, kStationIp);
  // Only the operation is changed, to neither request nor reply; the packet is otherwise well
  // formed, so no other reason can be counted for it.
  reinterpret_cast<ARP_HEADER *>(badOperation.data())->Operation.Set(9);
  for (int i = 0; i < 2; ++i) peer->Inject(host::BuildFrame(kNicMac, kPeerMac, ETHER_TYPE_ARP, badOperation));
  // ARP is the only consumer of MNP here and does not take this type, so MNP itself drops the
  // frame.
  peer->Inject(host::BuildFrame(kNicMac, kPeerMac, 0x88B5, std::vector<uint8_t>(46)));
  Run(200000);
  // The pointers were fetched before the frames were injected, so the new counts prove they read
  // live counters and not a snapshot.
  EXPECT_EQ(Counted(published["ARP"]), (std::map<std::string, UINT32>{{"bad operation", 2}}));
  EXPECT_EQ(Counted(published["MNP"]), (std::map<std::string, UINT32>{{"no receiver", 1}}));
  EXPECT_EQ(NetDropCount(ArpServiceDrops(Nic()), NET_DROP_REASON::BadOperation), 2u);
}

TEST_P(NetDropStatisticsTest, GetDropsRefusesNullArgumentsAndStopsPastTheLastReason) {
  // operator[] adds a null entry when the layer is missing, which the next assertion catches.
  NET_DROP_STATISTICS_PROTOCOL *statistics = Published()["ARP"];
  ASSERT_NE(statistics, nullptr);
  const CHAR8 *reason = nullptr;
  UINT32 count = 7;
  EXPECT_EQ(statistics->GetDrops(nullptr, 0, &reason, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(statistics->GetDrops(statistics, 0, nullptr, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(statistics->GetDrops(statistics, 0, &reason, nullptr), EFI_INVALID_PARAMETER);
  // Every reason but "none", which is never counted, once.
  ASSERT_EQ(statistics->GetDrops(statistics, 0, &reason, &count), EFI_SUCCESS);
  EXPECT_STREQ(reason, NetDropReasonText(NET_DROP_REASON::Truncated));
  // Index i stands for reason i + 1. Were the count 5, reasons 1 to 4 would have indexes 0 to 3,
  // and last would be 5 - 2 = 3.
  const UINT32 last = UINT32(NET_DROP_REASON_COUNT) - 2;
  ASSERT_EQ(statistics->GetDrops(statistics, last, &reason, &count), EFI_SUCCESS);
  EXPECT_STREQ(reason, NetDropReasonText(NET_DROP_REASON(NET_DROP_REASON_COUNT - 1)));
  EXPECT_EQ(statistics->GetDrops(statistics, last + 1, &reason, &count), EFI_NOT_FOUND);
  // Adding 1 to this index in 32 bits wraps to 0, the "none" reason, so a range check made after
  // the addition would let it through.
  EXPECT_EQ(statistics->GetDrops(statistics, 0xFFFFFFFF, &reason, &count), EFI_NOT_FOUND);
}

TEST_P(NetDropStatisticsTest, TheProtocolsGoWithTheirServicesAndComeBackWithNewOnes) {
  // Leaves a drop on MNP's counter, so that the empty counts after reconnecting show new counters
  // and not merely unused ones.
  peer->Inject(host::BuildFrame(kNicMac, kPeerMac, 0x88B5, std::vector<uint8_t>(46)));
  Run(100000);
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Published().empty());

  // New services count afresh.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // The lookup is repeated because the earlier protocols went with the services that published
  // them.
  auto published = Published();
  EXPECT_EQ(published.size(), 2u);
  for (auto &[layer, statistics] : published) EXPECT_TRUE(Counted(statistics).empty()) << layer;

  // Unloading ARP stops its service alone, so MNP's protocol must remain.
  ASSERT_EQ(fw.Images().Unload(arpImage), EFI_SUCCESS);
  // Keeps TearDown from unloading the same image twice.
  arpImage = nullptr;
  published = Published();
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(published.count("MNP"), 1u);
}

INSTANTIATE_TEST_SUITE_P(, NetDropStatisticsTest, NET_FIRMWARES, NetFirmwareName);

}  // namespace
}  // namespace nettest
