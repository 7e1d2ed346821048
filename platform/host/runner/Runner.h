// tessaline-run: Tessaline on a Linux TAP device, for trying the driver on one's own machine.
//
// The host firmware runs our deferred-call, MNP, ARP, UDP4 and DHCP4 drivers and Tessaline
// over one virtual NIC whose segment has the TAP device as its other port. The virtual clock
// follows real time, in 10 ms steps, so the drivers' timers run as on a board. The station
// address is the service's, set through EFI_IP4_CONFIG2_PROTOCOL: the static policy with the
// command line's address and gateway, the DHCP policy, or what the variable store holds.
// One child on the default address keeps a receive token posted (every protocol, broadcasts,
// ICMP errors) and gives each datagram back; the service answers pings and IGMP queries
// itself. Under DHCP the runner says which lease it applied once the address is there. Every
// few seconds, and at exit, one line sums up frames in and out and the drops of each layer by
// reason.
//
// With --setup the host firmware has HII services too, and the service's setup form is shown
// on the terminal first (TerminalForm.h); serving goes on when the user leaves it.
//
// With a store file, the firmware's variables (Tessaline's stored configuration, and the
// NIC's MAC, so that the next run is the same controller) are read from it at start and
// written back once configured and at exit.
//
// At exit everything is taken down again and the firmware checked: anything left allocated
// or open, or a firmware fault, makes the exit status 1.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Ip4.h>
#include <uefi/protocol/Ip4Config2.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/Firmware.h"
#include "platform/host/VariableStore.h"
#include "platform/host/hii/HiiServices.h"
#include "platform/host/net/EthernetSegment.h"
#include "platform/host/runner/LeaseWatch.h"
#include "platform/host/runner/RunnerOptions.h"

namespace runner {

class Runner {
 public:
  static constexpr std::chrono::seconds kSummaryPeriod{5};

  explicit Runner(RunnerOptions options);
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Loads the drivers, binds them to the NIC on the TAP device, configures the service and
  // the child; false with *error saying which step failed.
  bool Start(std::string *error);
  // Serves until Stop is set, then takes everything down; the exit status.
  int Serve(const volatile std::sig_atomic_t &Stop);

 private:
  // Moves the virtual clock up to the real time passed, and waits for the device until the
  // next 10 ms step is due.
  void Step();
  std::string Summary() const;
  EFI_STATUS PostReceive();
  // The MAC the store remembers, else one made from the address or the TAP device's name.
  host::MacAddress NicMac();
  bool ConfigureService(std::string *error);
  // Once the child has its address: the lease, the groups, the receive and the ready line.
  void AnnounceWhenReady();
  std::string SaveStore() const;
  // The setup form on the terminal, until the user leaves it or Stop is set.
  void ShowSetup(const volatile std::sig_atomic_t &Stop);
  // Takes everything down; the leaks and faults the firmware is left with, one per line.
  std::string TearDown();
  static VOID EFIAPI Received(EFI_EVENT Event, VOID *Context);

  RunnerOptions options_;
  std::string storeError_;
  std::shared_ptr<host::VariableStore> store_;
  host::Firmware fw_;
  std::unique_ptr<host::HiiServices> hii_;  // with --setup
  std::unique_ptr<host::EthernetSegment> segment_;
  host::VirtualNic *nic_ = nullptr;
  host::MacAddress mac_{};
  host::TapPort *tap_ = nullptr;
  EFI_HANDLE images_[6] = {};  // deferred calls, MNP, ARP, Tessaline, UDP4, DHCP4, in load order
  EFI_IP4_CONFIG2_PROTOCOL *config2_ = nullptr;
  std::optional<LeaseSeen> lease_;
  bool ready_ = false;
  EFI_SERVICE_BINDING_PROTOCOL *binding_ = nullptr;
  EFI_HANDLE child_ = nullptr;
  EFI_IP4_PROTOCOL *ip4_ = nullptr;
  EFI_EVENT received_ = nullptr;
  EFI_IP4_COMPLETION_TOKEN token_{};
  bool stopping_ = false;
  uint64_t datagrams_ = 0;
  std::chrono::steady_clock::time_point clock_;
};

}  // namespace runner
