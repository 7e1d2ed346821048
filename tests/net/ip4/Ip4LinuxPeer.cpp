#include "tests/net/ip4/Ip4LinuxPeer.h"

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
  return done();
}

host::CommandResult LinuxPeer::PumpUntilExit(const std::function<void()> &step, host::ChildProcess &process,
                                             std::chrono::milliseconds limit) {
  Pump(step, [&] { return !process.Running(); }, limit);
  return process.Wait(100ms);
}

}  // namespace ip4test
