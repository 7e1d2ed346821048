// tessaline-run: Tessaline on a Linux TAP device, for trying the driver on one's own machine.
//
// The host firmware runs our deferred-call, MNP and ARP drivers and Tessaline over one
// virtual NIC whose segment has the TAP device as its other port. The virtual clock follows
// real time, in 10 ms steps, so the drivers' timers run as on a board. One child with the
// static address of the command line keeps a receive token posted (every protocol,
// broadcasts, ICMP errors) and gives each datagram back; the service answers pings and IGMP
// queries itself. Every few seconds, and at exit, one line sums up frames in and out and the
// drops of MNP, ARP and IPv4 by reason.
//
// At exit everything is taken down again and the firmware checked: anything left allocated
// or open, or a firmware fault, makes the exit status 1.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Ip4.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "platform/host/Firmware.h"
#include "platform/host/net/EthernetSegment.h"
#include "platform/host/runner/RunnerOptions.h"

namespace runner {

class Runner {
 public:
  static constexpr std::chrono::seconds kSummaryPeriod{5};

  explicit Runner(RunnerOptions options);
  ~Runner();
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  // Loads the drivers, binds them to the NIC on the TAP device and configures the child;
  // false with *error saying which step failed.
  bool Start(std::string *error);
  // Serves until Stop is set, then takes everything down; the exit status.
  int Serve(const volatile std::sig_atomic_t &Stop);

 private:
  // Moves the virtual clock up to the real time passed, and waits for the device until the
  // next 10 ms step is due.
  void Step();
  std::string Summary() const;
  EFI_STATUS PostReceive();
  // Takes everything down; the leaks and faults the firmware is left with, one per line.
  std::string TearDown();
  static VOID EFIAPI Received(EFI_EVENT Event, VOID *Context);

  RunnerOptions options_;
  host::Firmware fw_;
  std::unique_ptr<host::EthernetSegment> segment_;
  host::VirtualNic *nic_ = nullptr;
  host::TapPort *tap_ = nullptr;
  EFI_HANDLE images_[4] = {};  // deferred calls, MNP, ARP, Tessaline, in load order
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
