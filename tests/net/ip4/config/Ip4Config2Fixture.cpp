/*
 * Puts the tests on a connected NIC and moves configuration in and out two ways: through the
 * EFI_IP4_CONFIG2_PROTOCOL found on the controller, and straight through the firmware variable
 * that holds the stored record. Set, SetPolicy and SetStatic write through the protocol, and Get
 * and Policy read back through it, looking it up afresh on each call. Reboot tears down and
 * rebuilds the stack, so it leaves only what the variable store kept. Address bytes are in network
 * order.
 */
#include "tests/net/ip4/config/Ip4Config2Fixture.h"

#include "lib/base/Globals.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/drivers/udp4/Udp4Driver.h"

namespace ip4test {

Watcher::Watcher() { EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, this, &event_), EFI_SUCCESS); }

Watcher::~Watcher() {
  // A watcher may be destroyed when there are no boot services left to close its event with.
  if (event_ != nullptr && gBS != nullptr) gBS->CloseEvent(event_);
}

VOID EFIAPI Watcher::Notify(EFI_EVENT, VOID *Context) { ++static_cast<Watcher *>(Context)->notified; }

Bytes ManualAddress(uint32_t address, uint32_t mask) {
  Bytes out = AddressList({address, mask});
  return out;
}

// Each address goes out high byte first: 0xC0000201 becomes C0 00 02 01.
Bytes AddressList(std::initializer_list<uint32_t> addresses) {
  Bytes out;
  for (uint32_t a : addresses)
    out.insert(out.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
  return out;
}

void Ip4Config2Test::SetUp() {
  Ip4DriverTest::SetUp();
  // The flag is read here, so a test sets it in its constructor; the drivers must be loaded before
  // Connect runs.
  if (withDhcp) LoadDhcpDrivers();
  ASSERT_EQ(Connect(), EFI_SUCCESS);
}

void Ip4Config2Test::TearDown() {
  UnloadDhcpDrivers();
  Ip4DriverTest::TearDown();
}

void Ip4Config2Test::LoadDhcpDrivers() {
  udpImage = LoadDriver(Udp4DriverEntry);
  dhcpImage = LoadDriver(Dhcp4DriverEntry);
}

void Ip4Config2Test::UnloadDhcpDrivers() {
  // DHCP goes first, the reverse of loading; clearing each handle makes a second call harmless.
  for (EFI_HANDLE *image : {&dhcpImage, &udpImage}) {
    if (*image != nullptr) EXPECT_EQ(fw.Images().Unload(*image), EFI_SUCCESS);
    *image = nullptr;
  }
}

EFI_IP4_CONFIG2_PROTOCOL *Ip4Config2Test::Config2(EFI_HANDLE controller) const {
  EFI_IP4_CONFIG2_PROTOCOL *config = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(controller != nullptr ? controller : Nic(), &gEfiIp4Config2ProtocolGuid,
                                    reinterpret_cast<VOID **>(&config))))
    return nullptr;
  return config;
}

EFI_STATUS Ip4Config2Test::Set(EFI_IP4_CONFIG2_DATA_TYPE type, const Bytes &data, EFI_HANDLE controller) {
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2(controller);
  if (config == nullptr) return EFI_NOT_STARTED;
  Bytes copy = data;
  // An empty vector may have a null data pointer, so a non-null address is passed with size 0.
  return config->SetData(config, type, copy.size(), copy.empty() ? &copy : static_cast<VOID *>(copy.data()));
}

void Ip4Config2Test::SetStatic(uint32_t address, uint32_t mask, uint32_t gateway) {
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  ASSERT_EQ(Set(Ip4Config2DataTypeManualAddress, ManualAddress(address, mask)), EFI_SUCCESS);
  if (gateway != 0) ASSERT_EQ(Set(Ip4Config2DataTypeGateway, AddressList({gateway})), EFI_SUCCESS);
}

Bytes Ip4Config2Test::Get(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_STATUS *status, EFI_HANDLE controller) const {
  EFI_STATUS ignored;
  if (status == nullptr) status = &ignored;
  EFI_IP4_CONFIG2_PROTOCOL *config = Config2(controller);
  if (config == nullptr) {
    *status = EFI_NOT_STARTED;
    return {};
  }
  UINTN size = 0;
  *status = config->GetData(config, type, &size, nullptr);
  // The sizing call is expected to fail as too small; any other status means there is no value to
  // fetch.
  if (*status != EFI_BUFFER_TOO_SMALL) return {};
  Bytes out(size);
  *status = config->GetData(config, type, &size, out.data());
  if (EFI_ERROR(*status)) return {};
  out.resize(size);
  return out;
}

uint32_t Ip4Config2Test::Policy() const {
  const Bytes policy = Get(Ip4Config2DataTypePolicy);
  // The policy is four bytes, low byte first: 01 00 00 00 reads as 1. Any other length gives ~0u,
  // which matches no policy.
  return policy.size() == 4 ? uint32_t(policy[0] | policy[1] << 8 | policy[2] << 16 | policy[3] << 24) : ~0u;
}

Bytes Ip4Config2Test::Stored() const {
  UINTN size = 0;
  auto *name = const_cast<CHAR16 *>(kRecordName);
  if (gRT->GetVariable(name, &gEfiIp4Config2ProtocolGuid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  Bytes out(size);
  EXPECT_EQ(gRT->GetVariable(name, &gEfiIp4Config2ProtocolGuid, nullptr, &size, out.data()), EFI_SUCCESS);
  return out;
}

void Ip4Config2Test::Store(const Bytes &record) {
  Bytes copy = record;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(kRecordName), &gEfiIp4Config2ProtocolGuid, 3, copy.size(),
                             copy.data()),
            EFI_SUCCESS);
}

void Ip4Config2Test::Unstore() {
  // Size 0 deletes the variable; the status is ignored, so there need not be a record.
  gRT->SetVariable(const_cast<CHAR16 *>(kRecordName), &gEfiIp4Config2ProtocolGuid, 3, 0, nullptr);
}

void Ip4Config2Test::Reboot() {
  // The images must be unloaded while the firmware that loaded them still runs.
  UnloadDhcpDrivers();
  Ip4DriverTest::TearDown();
  RestartFirmware();
  Ip4DriverTest::SetUp();
  if (withDhcp) LoadDhcpDrivers();
  ASSERT_EQ(Connect(), EFI_SUCCESS);
}

}  // namespace ip4test
