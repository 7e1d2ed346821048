// EFI_IP4_CONFIG2_PROTOCOL on a started controller: the items through GetData and SetData,
// watchers, what reaches the interface and routes, what is stored, interface numbers, and the
// configuration across restarts of the firmware.
#include <cstring>

#include "net/ip4/Ip4Route.h"
#include "tests/net/ip4/Ip4ChildFixture.h"
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

namespace ip4test {
namespace {

// The exact bytes the store must hold after a first start, after a return to DHCP and after a
// damaged record was replaced. The comparisons are byte for byte, so a change to the stored layout
// or to the defaults fails here.
const Bytes kDefaultRecord = {0xe8, 0xff, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00,
                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
// What SetStatic with the two worked constants below must store. One test compares the written
// record with it, another stores it by hand and restarts, so writer and reader are held to the
// same bytes.
const Bytes kStaticRecord = {0xca, 0x9f, 0x03, 0x00, 0x34, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                             0x28, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xc0, 0xa8,
                             0x0a, 0x01, 0xc0, 0xa8, 0x0a, 0x0c, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};
// Host-order values that belong to kStaticRecord: changing either one means changing the record
// and its checksum too.
constexpr uint32_t kWorkedAddress = Ip(192, 168, 10, 12);
constexpr uint32_t kWorkedGateway = Ip(192, 168, 10, 1);

using Ip4Config2ItemTest = Ip4Config2Test;

// An item that was never set answers EFI_NOT_FOUND rather than success with no bytes, so a caller
// can tell unset from empty. The policy is different: it has a value from the first start on.
TEST_F(Ip4Config2ItemTest, AFreshRecordReadsDhcpAndNothingElse) {
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp));
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  UINTN size = 0;
  // A size of 0 with no buffer is the permitted way to ask for the length; the next test shows
  // that a null buffer with a nonzero size is an error instead.
  EXPECT_EQ(config->GetData(config, Ip4Config2DataTypePolicy, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  for (auto type : {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    EFI_STATUS status;
    Get(type, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND) << "type " << type;
  }
  EXPECT_EQ(Stored(), kDefaultRecord) << "the first start stores the defaults";
}

// The calls run while the table is being built, from top to bottom, and the results are compared
// afterwards. The rows therefore share state: the row "a policy of 2" assigns value, and the later
// rows pass that 2 along. The 3-byte policy row thus has a wrong size and a wrong value at once,
// and its EFI_BAD_BUFFER_SIZE shows that the size is looked at first. Keep this in mind when
// moving rows.
TEST_F(Ip4Config2ItemTest, ArgumentsAreCheckedInTheirOrder) {
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  UINT32 value = 0;
  UINTN size = 4;
  Watcher watcher;
  const struct {
    const char *name;
    EFI_STATUS got, expected;
  } cases[] = {
      {"GetData without This", config->GetData(nullptr, Ip4Config2DataTypePolicy, &size, &value),
       EFI_INVALID_PARAMETER},
      {"GetData without a size", config->GetData(config, Ip4Config2DataTypePolicy, nullptr, &value),
       EFI_INVALID_PARAMETER},
      {"GetData with a size and no data", config->GetData(config, Ip4Config2DataTypePolicy, &size, nullptr),
       EFI_INVALID_PARAMETER},
      {"GetData of type 5", config->GetData(config, Ip4Config2DataTypeMaximum, &size, &value), EFI_NOT_FOUND},
      {"SetData without This", config->SetData(nullptr, Ip4Config2DataTypePolicy, 4, &value), EFI_INVALID_PARAMETER},
      {"SetData without data", config->SetData(config, Ip4Config2DataTypePolicy, 4, nullptr), EFI_INVALID_PARAMETER},
      {"SetData of type 5", config->SetData(config, Ip4Config2DataTypeMaximum, 4, &value), EFI_UNSUPPORTED},
      {"SetData of the interface info", config->SetData(config, Ip4Config2DataTypeInterfaceInfo, 4, &value),
       EFI_WRITE_PROTECTED},
      {"a policy of 2", config->SetData(config, Ip4Config2DataTypePolicy, 4, &(value = 2)), EFI_INVALID_PARAMETER},
      {"a policy of 3 bytes", config->SetData(config, Ip4Config2DataTypePolicy, 3, &value), EFI_BAD_BUFFER_SIZE},
      // Under DHCP: the DNS hook looks at the policy first, the gateway hook at the size.
      {"3 bytes of DNS under DHCP", config->SetData(config, Ip4Config2DataTypeDnsServer, 3, &value),
       EFI_WRITE_PROTECTED},
      {"3 bytes of gateway under DHCP", config->SetData(config, Ip4Config2DataTypeGateway, 3, &value),
       EFI_BAD_BUFFER_SIZE},
      {"a gateway under DHCP", config->SetData(config, Ip4Config2DataTypeGateway, 4, &value), EFI_WRITE_PROTECTED},
      {"a manual address under DHCP", config->SetData(config, Ip4Config2DataTypeManualAddress, 8, &value),
       EFI_WRITE_PROTECTED},
      {"register without This", config->RegisterDataNotify(nullptr, Ip4Config2DataTypePolicy, watcher.Event()),
       EFI_INVALID_PARAMETER},
      {"register without an event", config->RegisterDataNotify(config, Ip4Config2DataTypePolicy, nullptr),
       EFI_INVALID_PARAMETER},
      {"register for type 5", config->RegisterDataNotify(config, Ip4Config2DataTypeMaximum, watcher.Event()),
       EFI_UNSUPPORTED},
      {"unregister for type 5", config->UnregisterDataNotify(config, Ip4Config2DataTypeMaximum, watcher.Event()),
       EFI_NOT_FOUND},
      {"unregister what never was", config->UnregisterDataNotify(config, Ip4Config2DataTypePolicy, watcher.Event()),
       EFI_NOT_FOUND},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // Checked after all the rows, since one SetData accepted by mistake would also alter what the
  // rows after it meet.
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp)) << "refusals change nothing";
}

// Registration is per event and item: the same event again is refused, while another event for the
// same item is taken. After the first is unregistered, the second change raises only the second
// counter, giving 1 and 2.
TEST_F(Ip4Config2ItemTest, WatchersAreSignalledOnceEachAndRegisteredOnce) {
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  Watcher first, second;
  ASSERT_EQ(config->RegisterDataNotify(config, Ip4Config2DataTypePolicy, first.Event()), EFI_SUCCESS);
  EXPECT_EQ(config->RegisterDataNotify(config, Ip4Config2DataTypePolicy, first.Event()), EFI_ACCESS_DENIED);
  ASSERT_EQ(config->RegisterDataNotify(config, Ip4Config2DataTypePolicy, second.Event()), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(first.notified, 1);
  EXPECT_EQ(second.notified, 1);
  ASSERT_EQ(config->UnregisterDataNotify(config, Ip4Config2DataTypePolicy, first.Event()), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(first.notified, 1);
  EXPECT_EQ(second.notified, 2);
  // A refused value signals nobody.
  EXPECT_EQ(SetPolicy(Ip4Config2PolicyMax), EFI_INVALID_PARAMETER);
  // Still 2 from the two accepted changes, so the signal comes only once a value has been
  // accepted.
  EXPECT_EQ(second.notified, 2);
}

// Setting an unchanged value has two separate effects to pin down: watchers hear of it, the store
// does not.
TEST_F(Ip4Config2ItemTest, TheSamePolicyAgainSignalsButIsNotStoredAgain) {
  Watcher watcher;
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  ASSERT_EQ(config->RegisterDataNotify(config, Ip4Config2DataTypePolicy, watcher.Event()), EFI_SUCCESS);
  // Removing the variable first makes a write visible. With the old record in place, rewriting the
  // same bytes could not be told from writing nothing.
  Unstore();
  EXPECT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(watcher.notified, 1);
  EXPECT_TRUE(Stored().empty()) << "nothing written";
}

TEST_F(Ip4Config2ItemTest, AStaticAddressReachesTheInterfaceAndTheStore) {
  // Taken before the address is set, only to compare the pointers later. It must not be
  // dereferenced after SetStatic, because the interface it points to has been replaced by then.
  const IP4_LINK_IF *before = Service()->PrimaryInterface;
  SetStatic(kWorkedAddress, Ip(255, 255, 255, 0), kWorkedGateway);
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service->PrimaryInterface, nullptr);
  EXPECT_NE(service->PrimaryInterface, before) << "the primary interface is made anew";
  EXPECT_TRUE(service->PrimaryInterface->Configured);
  EXPECT_EQ(service->PrimaryInterface->LocalAddress, kWorkedAddress);
  // An interface with an address needs ARP to find its neighbours, so the ARP child has to come
  // with the configuration.
  EXPECT_NE(service->PrimaryInterface->ArpChild, nullptr);
  EXPECT_EQ(service->ServiceState, ServiceReady);
  EXPECT_EQ(service->PrimaryRoutes->RouteCount, 2u) << "the subnet and the default route";
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress), ManualAddress(kWorkedAddress, Ip(255, 255, 255, 0)));
  // The whole path in one comparison: policy, address and gateway, set one after the other, must
  // end in the worked record.
  EXPECT_EQ(Stored(), kStaticRecord);
}

// The item keeps the full list for GetData and for the store, although the interface takes one
// address. Reading the item back therefore does not tell which address is in use.
TEST_F(Ip4Config2ItemTest, SeveralManualAddressesAreKeptWholeAndTheFirstApplied) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  Bytes two = ManualAddress(kStation, kMask);
  const Bytes second = ManualAddress(Ip(198, 51, 100, 1), kMask);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, two), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress), two);
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kStation);
  // Policy and address: the address's 16 bytes right before the policy's 4 at the end.
  const Bytes stored = Stored();
  // 4 bytes of head, 12 for each of the two items, 16 for two address and mask pairs and 4 for the
  // policy make 48. The pairs therefore fill bytes 28 to 43, which is the range cut out below.
  ASSERT_EQ(stored.size(), 4u + 24 + 16 + 4);
  EXPECT_EQ(stored[2], 2);
  EXPECT_EQ(Bytes(stored.end() - 20, stored.end() - 4), two);
}

// Each refusal must leave the item unset, not holding the bad value. The loop reads it back after
// every case, so a leftover is reported under the name of the case that caused it.
TEST_F(Ip4Config2ItemTest, AManualAddressTheLinkCannotTakeIsRefused) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  const struct {
    const char *name;
    uint32_t address, mask;
  } cases[] = {
      {"class D", Ip(224, 0, 0, 1), kMask},
      {"class E", Ip(240, 0, 0, 1), kMask},
      {"limited broadcast", Ip(255, 255, 255, 255), kMask},
      {"a mask with a hole", kStation, Ip(255, 0, 255, 0)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(c.address, c.mask)), EFI_INVALID_PARAMETER)
        << c.name;
    EFI_STATUS status;
    Get(Ip4Config2DataTypeManualAddress, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND) << c.name << ": nothing is left half applied";
  }
  // A pair of address and mask takes 8 bytes, so 12 is one and a half pairs. The size is refused
  // before the zero address in it could matter.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, Bytes(12, 0)), EFI_BAD_BUFFER_SIZE);
  // A good address is still accepted after all the refusals, so none of them leaves the item or
  // the interface stuck.
  EXPECT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(kStation, kMask)), EFI_SUCCESS);
}

TEST_F(Ip4Config2ItemTest, GatewaysMustBeUnicastAndDistinct) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  const struct {
    const char *name;
    Bytes list;
  } cases[] = {
      {"twice the same", AddressList({kPeer, kPeer})},
      {"0.0.0.0", AddressList({0})},
      {"class D", AddressList({Ip(224, 0, 0, 1)})},
      {"the class C broadcast", AddressList({Ip(192, 168, 1, 255)})},
      {"a class A network", AddressList({Ip(10, 0, 0, 0)})},
  };
  for (const auto &c : cases) EXPECT_EQ(Set(Ip4Config2DataTypeGateway, c.list), EFI_INVALID_PARAMETER) << c.name;
  EFI_STATUS status;
  // Read once after the loop: had any of the lists been kept, the item would now be found.
  Get(Ip4Config2DataTypeGateway, &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

// A set replaces the list, it does not add to it: the routes of gateways no longer listed must go
// along with the item's old value.
TEST_F(Ip4Config2ItemTest, NewGatewaysReplaceTheOldDefaultRoutes) {
  SetStatic(kStation, kMask, kPeer);
  const uint32_t other = Ip(192, 0, 2, 10), third = Ip(192, 0, 2, 11);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({other, third})), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({other, third}));
  IP4_ROUTE_SET *routes = Service()->PrimaryRoutes;
  EXPECT_EQ(Ip4RouteRemove(routes, 0, 0, kPeer), EFI_NOT_FOUND) << "the old gateway's route went";
  // Inserting doubles as a lookup. A route that is already there gives EFI_ACCESS_DENIED and
  // leaves the set as it was; a missing one would be added with success and fail the expectation.
  EXPECT_EQ(Ip4RouteInsert(routes, 0, 0, other), EFI_ACCESS_DENIED) << "the new one is there";
  EXPECT_EQ(Ip4RouteInsert(routes, 0, 0, third), EFI_ACCESS_DENIED);
}

// The interface a new manual address is given to comes with a route set of its own: the
// gateways set before go into it, whichever of the two was set first.
TEST_F(Ip4Config2ItemTest, GatewaysKeepTheirRoutesAcrossANewManualAddress) {
  // The second address lies in another subnet than kStation, so the old subnet route has to go
  // while the gateways stay.
  const uint32_t moved = Ip(198, 51, 100, 1), movedGateway = Ip(198, 51, 100, 9);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  // The gateway is accepted before there is any address, and so before any subnet it could lie in.
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({kPeer})), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(kStation, kMask)), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteInsert(Service()->PrimaryRoutes, 0, 0, kPeer), EFI_ACCESS_DENIED) << "gateway set first";

  // One gateway lies in the old subnet and one in the new. Both are accepted now and both are
  // expected after the move: default routes are not filtered by whether the gateway is on the
  // current subnet.
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({kPeer, movedGateway})), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(moved, kMask)), EFI_SUCCESS);
  // Fetched again after the address has changed, because a route set pointer from before would
  // belong to the replaced interface.
  IP4_ROUTE_SET *routes = Service()->PrimaryRoutes;
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, moved);
  // One subnet route plus two default routes. A count of 4 would mean that the subnet route of
  // kStation was carried over.
  EXPECT_EQ(routes->RouteCount, 3u) << "the new subnet and both default routes";
  EXPECT_EQ(Ip4RouteInsert(routes, 0, 0, kPeer), EFI_ACCESS_DENIED);
  EXPECT_EQ(Ip4RouteInsert(routes, 0, 0, movedGateway), EFI_ACCESS_DENIED);

  // What the restart replays comes out the same.
  Reboot();
  EXPECT_EQ(Service()->PrimaryRoutes->RouteCount, 3u);
}

// Two lists are equal when they hold the same servers, whatever the order. An equal list is
// reported to the watchers but neither written nor taken over.
TEST_F(Ip4Config2ItemTest, TheSameDnsServersInAnyOrderAreNotStoredAgain) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  const uint32_t a = Ip(192, 0, 2, 53), b = Ip(198, 51, 100, 53);
  Watcher watcher;
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  ASSERT_EQ(config->RegisterDataNotify(config, Ip4Config2DataTypeDnsServer, watcher.Event()), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({a, b})), EFI_SUCCESS);
  const Bytes stored = Stored();
  // Emptied after the first write, so anything found in the store below comes from the sets that
  // follow.
  Unstore();
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({a, b})), EFI_SUCCESS);
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({b, a})), EFI_SUCCESS);
  EXPECT_TRUE(Stored().empty()) << "unchanged lists are not written";
  // One for the first list, one for the same list again and one for the reversed list.
  EXPECT_EQ(watcher.notified, 3) << "but every set is told";
  // The order from the first set remains: the reversed list counted as unchanged, so it did not
  // replace the item.
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({a, b}));
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({a})), EFI_SUCCESS);
  EXPECT_FALSE(Stored().empty());
  // One bad entry, here a multicast address, refuses the whole list, although the first server is
  // good. The duplicate below is treated the same way, and the item still holds the list from
  // before.
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({a, Ip(224, 0, 0, 251)})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({a, a})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({a}));
  EXPECT_NE(stored, Stored());
}

// Static items must not outlive the static policy: they leave the item data, the store, the
// interface and the routes in one step, and the watchers of each cleared item are told.
TEST_F(Ip4Config2ItemTest, TurningToDhcpClearsTheStaticItemsAndStoresThePolicyAlone) {
  SetStatic(kStation, kMask, kPeer);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({kPeer})), EFI_SUCCESS);
  // Registered only after the static items were set, so each count of 1 comes from the change of
  // policy alone.
  Watcher manual, gateway, dns;
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  config->RegisterDataNotify(config, Ip4Config2DataTypeManualAddress, manual.Event());
  config->RegisterDataNotify(config, Ip4Config2DataTypeGateway, gateway.Event());
  config->RegisterDataNotify(config, Ip4Config2DataTypeDnsServer, dns.Event());
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  EXPECT_EQ(manual.notified, 1);
  EXPECT_EQ(gateway.notified, 1);
  EXPECT_EQ(dns.notified, 1);
  for (auto type : {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway, Ip4Config2DataTypeDnsServer}) {
    EFI_STATUS status;
    Get(type, &status);
    EXPECT_EQ(status, EFI_NOT_FOUND);
  }
  // The same bytes as after a first start: the record holds no trace of the items that were
  // cleared.
  EXPECT_EQ(Stored(), kDefaultRecord);
  IP4_SERVICE_DATA *service = Service();
  EXPECT_FALSE(service->PrimaryInterface->Configured) << "the interface is made anew, without an address";
  EXPECT_EQ(service->PrimaryRoutes->RouteCount, 0u);
}

// The answer has a variable length: a fixed structure followed by the route table in the same
// buffer. It is read once without routes, where the structure is all there is, and once with two
// routes.
TEST_F(Ip4Config2ItemTest, TheInterfaceInfoWithItsRoutes) {
  EFI_STATUS status;
  Bytes bytes = Get(Ip4Config2DataTypeInterfaceInfo, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  ASSERT_EQ(bytes.size(), sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  EFI_IP4_CONFIG2_INTERFACE_INFO info;
  std::memcpy(&info, bytes.data(), sizeof(info));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(info.Name)), u"eth0");
  EXPECT_EQ(info.IfType, 1);
  EXPECT_EQ(info.HwAddressSize, 6u);
  EXPECT_EQ(std::memcmp(info.HwAddress.Addr, nettest::kNicMac.data(), 6), 0);
  EXPECT_EQ(info.RouteTableSize, 0u);

  SetAddress();  // the subnet route and a default route
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2();
  std::vector<uint8_t> buffer(200);
  // 128 bytes hold the structure but not the two routes of 12 bytes each. The call must ask for
  // 128 + 24 = 152 instead of returning a shortened table.
  UINTN size = 128;
  EXPECT_EQ(config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 152u);
  // Any alignment of the caller's buffer will do.
  size = 199;
  ASSERT_EQ(config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, buffer.data() + 1), EFI_SUCCESS);
  EXPECT_EQ(size, 199u) << "the size is left alone on success";
  // Copied out rather than read through a cast pointer, because at an odd offset the structure is
  // not aligned.
  std::memcpy(&info, buffer.data() + 1, sizeof(info));
  EXPECT_EQ(HostOrder(info.StationAddress), kStation);
  EXPECT_EQ(HostOrder(info.SubnetMask), kMask);
  ASSERT_EQ(info.RouteTableSize, 2u);
  // The pointer leads into the caller's buffer, right behind the structure. The copy in info still
  // points there, so the table is usable only as long as that buffer lives.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(info.RouteTable), buffer.data() + 1 + 128);
  EFI_IP4_ROUTE_TABLE routes[2];
  std::memcpy(routes, buffer.data() + 1 + 128, sizeof(routes));
  // The more specific route comes before the default route, whose subnet is 0.
  EXPECT_EQ(HostOrder(routes[0].SubnetAddress), Ip(192, 0, 2, 0)) << "/24 first";
  EXPECT_EQ(HostOrder(routes[0].SubnetMask), kMask);
  // A gateway of 0 marks a directly attached subnet: there is no router in between.
  EXPECT_EQ(HostOrder(routes[0].GatewayAddress), 0u);
  EXPECT_EQ(HostOrder(routes[1].SubnetAddress), 0u);
  EXPECT_EQ(HostOrder(routes[1].GatewayAddress), kPeer);
}

// Numbers belong to running instances, not to cards. With eth0 and eth1 taken, stopping the first
// card frees 0, the third card gets it, and the first one comes back as eth2.
TEST_F(Ip4Config2ItemTest, InterfaceNumbersAreTheSmallestFree) {
  auto nameOf = [this](EFI_HANDLE controller) {
    const Bytes bytes = Get(Ip4Config2DataTypeInterfaceInfo, nullptr, controller);
    // Four UTF-16 characters take 8 bytes. A shorter answer, such as the empty one of a failed
    // Get, gives an empty name, so the comparison fails instead of reading past the end. Only
    // names with a one-digit number fit.
    if (bytes.size() < 8) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t *>(bytes.data()), 4);
  };
  host::VirtualNic &second = segment->AddNic(nettest::kOtherMac);
  ASSERT_EQ(gBS->ConnectController(second.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(nameOf(Nic()), u"eth0");
  EXPECT_EQ(nameOf(second.Handle()), u"eth1");
  ASSERT_EQ(gBS->DisconnectController(Nic(), nullptr, nullptr), EFI_SUCCESS);
  host::VirtualNic &third = segment->AddNic({0x02, 0x00, 0x5e, 0x10, 0x00, 0x44});
  ASSERT_EQ(gBS->ConnectController(third.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(nameOf(third.Handle()), u"eth0");
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(nameOf(Nic()), u"eth2");
}

TEST_F(Ip4Config2ItemTest, EachControllerStoresUnderItsOwnAddress) {
  host::VirtualNic &second = segment->AddNic(nettest::kOtherMac);
  ASSERT_EQ(gBS->ConnectController(second.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The policy written out as its four bytes. It differs from the default, so the second
  // controller really writes and a shared variable would show up in the first one's record.
  ASSERT_EQ(Set(Ip4Config2DataTypePolicy, {0, 0, 0, 0}, second.Handle()), EFI_SUCCESS);
  EXPECT_EQ(Stored(), kDefaultRecord) << "the first controller's is untouched";
  UINTN size = 0;
  // The variable is named after the second card's hardware address in upper-case hex digits. With
  // no buffer and a size of 0, the call only reports whether it exists and how long it is.
  EXPECT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"02005E100033"), &gEfiIp4Config2ProtocolGuid, nullptr, &size,
                             nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 20u);
}

// ---- Restarts

using Ip4Config2RestartTest = Ip4Config2Test;

// The items are read back and the running state is checked as well, since a start could load the
// record and still fail to apply it.
TEST_F(Ip4Config2RestartTest, AStaticConfigurationSurvivesARestart) {
  SetStatic(kWorkedAddress, Ip(255, 255, 255, 0), kWorkedGateway);
  ASSERT_EQ(Set(Ip4Config2DataTypeDnsServer, AddressList({Ip(192, 168, 10, 8)})), EFI_SUCCESS);
  Reboot();
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyStatic));
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress), ManualAddress(kWorkedAddress, Ip(255, 255, 255, 0)));
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({kWorkedGateway}));
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer), AddressList({Ip(192, 168, 10, 8)}));
  IP4_SERVICE_DATA *service = Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->ServiceState, ServiceReady) << "the stored address is applied at start";
  EXPECT_EQ(service->PrimaryInterface->LocalAddress, kWorkedAddress);
  EXPECT_EQ(Ip4RouteInsert(service->PrimaryRoutes, 0, 0, kWorkedGateway), EFI_ACCESS_DENIED)
      << "the stored gateway's route is there";
}

// The reading side alone: the record is put in the store without any SetData, so a mistake that
// writer and reader share cannot cancel itself out.
TEST_F(Ip4Config2RestartTest, TheWorkedStaticRecordIsAppliedAtStart) {
  Store(kStaticRecord);
  Reboot();
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kWorkedAddress);
  EXPECT_EQ(Stored(), kStaticRecord) << "a sound record is kept as it is";
}

TEST_F(Ip4Config2RestartTest, AFlippedBitBringsTheDefaultsBack) {
  SetStatic(kWorkedAddress, Ip(255, 255, 255, 0), kWorkedGateway);
  Bytes record = Stored();
  ASSERT_EQ(record, kStaticRecord);
  record[47] ^= 0x04;
  Store(record);
  Reboot();
  // The bad record is also replaced in the store, not merely ignored, so the next start finds a
  // sound one.
  EXPECT_EQ(Stored(), kDefaultRecord);
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyDhcp));
  EXPECT_FALSE(Service()->PrimaryInterface->Configured);
}

TEST_F(Ip4Config2RestartTest, StoredValuesTheHooksRefuseStayUnapplied) {
  // A sound record (the checksum fits) whose address and gateway are no good.
  SetStatic(kStation, kMask, 0);
  ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({kPeer})), EFI_SUCCESS);
  Bytes record = Stored();
  // The head of 4 bytes, three items of 12 each, then gateway, address with mask, and policy: 56
  // in all. The data begins at byte 40, which puts the gateway at 40 to 43 and the address at 44
  // to 47.
  ASSERT_EQ(record.size(), 4u + 36 + 4 + 8 + 4);
  // The gateway's 4 bytes lead the data; the address follows.
  auto seal = [](Bytes &record) {
    // The checksum field must be zero while the sum is taken, otherwise the old checksum would
    // count towards the new one.
    record[0] = record[1] = 0;
    uint32_t sum = 0;
    // Adds up 16-bit words, low byte first, and reads two bytes per step, so the record's length
    // has to be even; 56 is. The loop after it folds the carries back in: 0x23456 becomes 0x3456 +
    // 2 = 0x3458.
    for (size_t i = 0; i < record.size(); i += 2) sum += record[i] | record[i + 1] << 8;
    while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
    // The complement is stored, low byte first, so that summing the finished record gives 0xffff.
    record[0] = uint8_t(~sum);
    record[1] = uint8_t(~sum >> 8);
  };
  // Only the first octets change: the gateway becomes a class D address and the station address a
  // class E one. SetData would refuse both, so editing the record is the way to get them into the
  // store.
  record[40] = 224;
  record[44] = 240;
  seal(record);
  Store(record);
  Reboot();
  EXPECT_EQ(Policy(), uint32_t(Ip4Config2PolicyStatic));
  // Loading fills the items without the checks of SetData, so after a restart GetData can return a
  // value that SetData would have refused. Being in the item does not mean being in use.
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway), AddressList({Ip(224, 0, 2, 9)})) << "kept in its item";
  EXPECT_FALSE(Service()->PrimaryInterface->Configured) << "but not applied";
  EXPECT_EQ(Service()->PrimaryRoutes->RouteCount, 0u);

  // A good address with that gateway: the address only, and no route through the gateway.
  record[44] = 192;
  // Every edit of the record needs a new checksum; without it the start would fall back to the
  // defaults and never reach the values under test.
  seal(record);
  Store(record);
  Reboot();
  EXPECT_EQ(Service()->PrimaryInterface->LocalAddress, kStation);
  // The address and the gateway are judged separately: a bad gateway does not keep a good address
  // from being applied.
  EXPECT_EQ(Service()->PrimaryRoutes->RouteCount, 1u) << "the subnet's route alone";
}

}  // namespace
}  // namespace ip4test
