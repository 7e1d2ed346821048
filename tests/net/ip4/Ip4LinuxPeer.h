// Linux as a station on a test's virtual segment: a TAP port of the segment moved into a
// network namespace of the test's own, where it is 192.0.2.1/24 (documentation addresses
// only). Linux runs in real time, the firmware on its virtual clock: Pump moves the clock in
// small steps and gives Linux real time between them, bounded in time.
//
//   if (std::string why = LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ASSERT_TRUE(linux.Start(*segment));
//   ... linux.Pump([&] { Run(100000); }, [&] { return done; }, 5s) ...
//   segment.reset(); linux.Stop();   // the TAP goes with the segment, then the namespace
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/EthernetSegment.h"
#include "platform/host/net/NetNamespace.h"

namespace ip4test {

class LinuxPeer {
 public:
  static constexpr const char *kCidr = "192.0.2.1/24";

  static std::string Unavailable() { return host::NetNamespace::Unavailable(); }

  ::testing::AssertionResult Start(host::EthernetSegment &segment);
  void Stop() { ns.reset(); }

  host::CommandResult Exec(const std::vector<std::string> &argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return ns->Exec(argv, timeout);
  }
  std::unique_ptr<host::ChildProcess> Spawn(const std::vector<std::string> &argv) { return ns->Spawn(argv); }

  // Calls step (which moves the firmware's clock) and waits up to 2 ms of real time for
  // Linux, over and over, until done() or limit of real time has passed; returns done().
  bool Pump(const std::function<void()> &step, const std::function<bool()> &done, std::chrono::milliseconds limit);
  // Pumps until the process has exited; its result (killed at the limit).
  host::CommandResult PumpUntilExit(const std::function<void()> &step, host::ChildProcess &process,
                                    std::chrono::milliseconds limit);

  host::TapPort *tap = nullptr;
  std::unique_ptr<host::NetNamespace> ns;
};

// dnsmasq as the DHCP server on a peer's port: leases of 192.0.2.100 to .150 for ten minutes,
// the peer as router, 192.0.2.53 and .54 as DNS servers. Stop (also on destruction, before the
// peer stops) ends it and removes its files.
class LinuxDhcpServer {
 public:
  ~LinuxDhcpServer() { Stop(); }
  ::testing::AssertionResult Start(LinuxPeer &peer);
  void Stop();

 private:
  std::unique_ptr<host::ChildProcess> dnsmasq_;
  std::string leaseFile_, pidFile_;
};

}  // namespace ip4test
