// Ip4Config2Test: Tessaline connected to the NIC of Ip4DriverTest, driven through the
// EFI_IP4_CONFIG2_PROTOCOL on the controller, with the stored record read from the variable
// store and a reboot of the host firmware over the same store. With withDhcp set before
// SetUp, our UDP4 and DHCP4 drivers run on the NIC too.
#pragma once

#include <uefi/protocol/Ip4Config2.h>

#include <initializer_list>
#include <vector>

#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {

// The record's variable for nettest::kNicMac.
inline constexpr const CHAR16 *kRecordName = u"02005E100001";

// An event at TPL_CALLBACK that counts its notifications.
class Watcher {
 public:
  Watcher();
  ~Watcher();
  Watcher(const Watcher &) = delete;
  Watcher &operator=(const Watcher &) = delete;
  EFI_EVENT Event() const { return event_; }
  int notified = 0;

 private:
  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context);
  EFI_EVENT event_ = nullptr;
};

// A manual address entry (host order in, network order out).
Bytes ManualAddress(uint32_t address, uint32_t mask);
// Addresses as a list of network-order entries.
Bytes AddressList(std::initializer_list<uint32_t> addresses);

class Ip4Config2Test : public Ip4DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  EFI_IP4_CONFIG2_PROTOCOL *Config2(EFI_HANDLE controller = nullptr) const;
  EFI_STATUS Set(EFI_IP4_CONFIG2_DATA_TYPE type, const Bytes &data, EFI_HANDLE controller = nullptr);
  EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_POLICY policy) { return Set(Ip4Config2DataTypePolicy, Bytes{uint8_t(policy), 0, 0, 0}); }
  // The static policy with a manual address and, unless it is 0, a gateway.
  void SetStatic(uint32_t address, uint32_t mask, uint32_t gateway);
  // The item's value; empty with *status on an error.
  Bytes Get(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_STATUS *status = nullptr, EFI_HANDLE controller = nullptr) const;
  uint32_t Policy() const;

  // The record in the variable store; empty when there is none.
  Bytes Stored() const;
  void Store(const Bytes &record);
  void Unstore();

  // A clean shutdown, the firmware restarted over the same variable store, and the stack
  // loaded and connected again.
  void Reboot();

  // The DHCP drivers (withDhcp), loaded now and connected when Connect runs.
  void LoadDhcpDrivers();

  bool withDhcp = false;
  EFI_HANDLE udpImage = nullptr;
  EFI_HANDLE dhcpImage = nullptr;

 private:
  void UnloadDhcpDrivers();
};

}  // namespace ip4test
