/*
 * Ties a virtual Ethernet segment to a Linux network namespace, runs firmware and Linux side by
 * side, and starts dnsmasq there as a DHCP server. LinuxPeer::Start comes first: it sets the TAP
 * port and the namespace that pumping and the DHCP server then use. On failure it returns the
 * reason as an assertion result.
 */
#include "tests/net/ip4/Ip4LinuxPeer.h"

#include <unistd.h>

#include <csignal>

namespace ip4test {

using namespace std::chrono_literals;

::testing::AssertionResult LinuxPeer::Start(host::EthernetSegment &segment) {
  std::string error;
  tap = segment.AttachTap({}, &error);
  if (tap == nullptr) return ::testing::AssertionFailure() << error;
  ns = std::make_unique<host::NetNamespace>();
  if (!ns->Ok()) return ::testing::AssertionFailure() << ns->Error();
  if (!ns->AdoptLink(tap->Name(), kCidr)) return ::testing::AssertionFailure() << ns->Error();
  return ::testing::AssertionSuccess();
}

bool LinuxPeer::Pump(const std::function<void()> &step, const std::function<bool()> &done,
                     std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    step();
    if (done()) return true;
    tap->WaitReadable(2ms);
  }
  // Asked once more, so that a condition met during the last wait still counts.
  return done();
}

host::CommandResult LinuxPeer::PumpUntilExit(const std::function<void()> &step, host::ChildProcess &process,
                                             std::chrono::milliseconds limit) {
  // The result is not needed: Wait below covers a process that has exited and one that has not.
  Pump(step, [&] { return !process.Running(); }, limit);
  return process.Wait(100ms);
}

::testing::AssertionResult LinuxDhcpServer::Start(LinuxPeer &peer) {
  // Named after the namespace, so servers in differently named namespaces keep separate files.
  const std::string files = "/tmp/" + peer.ns->Name();
  leaseFile_ = files + ".leases";
  pidFile_ = files + ".pid";
  // Port 0 turns dnsmasq's DNS service off and leaves DHCP.
  dnsmasq_ = peer.Spawn({"dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--port=0",
                         "--interface=" + peer.tap->Name(), "--bind-interfaces", "--except-interface=lo",
                         "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m",
                         "--dhcp-option=option:router,192.0.2.1", "--dhcp-option=option:dns-server,192.0.2.53,192.0.2.54",
                         "--no-ping", "--pid-file=" + pidFile_, "--dhcp-leasefile=" + leaseFile_});
  if (!dnsmasq_->Running()) return ::testing::AssertionFailure() << "dnsmasq did not start";
  return ::testing::AssertionSuccess();
}

// May run twice, as the destructor calls it too: the pointer and both paths are emptied, so a
// second call does nothing. The files go last, after the wait for dnsmasq.
void LinuxDhcpServer::Stop() {
  if (dnsmasq_) {
    dnsmasq_->Signal(SIGTERM);
    dnsmasq_->Wait(5000ms);
    dnsmasq_.reset();
  }
  if (!leaseFile_.empty()) unlink(leaseFile_.c_str());
  if (!pidFile_.empty()) unlink(pidFile_.c_str());
  leaseFile_.clear();
  pidFile_.clear();
}

}  // namespace ip4test
