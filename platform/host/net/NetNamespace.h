// A Linux network namespace for one test, made and removed with iproute2:
//
//   if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   host::NetNamespace ns;                      // "tsl-<pid>-<n>", removed by the destructor
//   ASSERT_TRUE(ns.Ok()) << ns.Error();
//   ASSERT_TRUE(ns.AdoptLink(tap->Name(), "192.0.2.1/24")) << ns.Error();
//   host::CommandResult r = ns.Exec({"ping", "-c", "1", "-W", "2", "192.0.2.2"});
//
// Addresses are confined to the documentation networks 192.0.2.0/24 and 198.51.100.0/24:
// AdoptLink refuses any other, so a test cannot reach a real network by mistake. Every
// command is bounded in time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/ChildProcess.h"

namespace host {

class NetNamespace {
 public:
  // Why namespace tests cannot run here, or "" when they can: not root, no /dev/net/tun, or
  // `ip netns` cannot make a namespace (probed once per process).
  static std::string Unavailable();
  // True for a.b.c.d/len inside 192.0.2.0/24 or 198.51.100.0/24.
  static bool AllowedAddress(const std::string &cidr);

  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace &) = delete;
  NetNamespace &operator=(const NetNamespace &) = delete;

  bool Ok() const { return ok_; }
  const std::string &Error() const { return error_; }
  const std::string &Name() const { return name_; }

  // Moves link into the namespace, gives it cidr, and brings it and the loopback up.
  bool AdoptLink(const std::string &link, const std::string &cidr);
  // Runs argv inside the namespace, to completion or timeout.
  CommandResult Exec(const std::vector<std::string> &argv,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Starts argv inside the namespace and returns at once (a ping that the firmware answers).
  std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string> &argv);

 private:
  bool Run(const std::vector<std::string> &argv);
  std::vector<std::string> Inside(const std::vector<std::string> &argv) const;

  std::string name_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace host
