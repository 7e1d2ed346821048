/*
 * Makes a network namespace by running ip commands, and deletes it again on destruction. Failures
 * are not thrown: Run keeps the text of the latest one in error_, and ok_ records whether the
 * namespace was made. AdoptLink needs ok_ and sets up the link, after which Exec and Spawn run
 * programs inside through the prefix that Inside adds.
 */
#include "platform/host/net/NetNamespace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// The pid separates concurrent processes and the atomic counter separates objects within one,
// giving names such as tsl-1234-0 and tsl-1234-1.
std::string UniqueName() {
  static std::atomic<unsigned> next{0};
  return "tsl-" + std::to_string(getpid()) + "-" + std::to_string(next++);
}

std::string Probe() {
  if (geteuid() != 0) return "network namespace tests need root (CAP_NET_ADMIN); skipped";
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/net/tun is unavailable (") + std::strerror(errno) + "); skipped";
  close(fd);
  // The cheap checks come first; this one makes a real namespace, which goes away when probe
  // leaves scope.
  NetNamespace probe;
  if (!probe.Ok()) return "`ip netns` cannot make a namespace here (" + probe.Error() + "); skipped";
  return "";
}

}  // namespace

std::string NetNamespace::Unavailable() {
  static const std::string reason = Probe();
  return reason;
}

bool NetNamespace::AllowedAddress(const std::string &cidr) {
  unsigned a, b, c, d, len;
  char tail;
  if (std::sscanf(cidr.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &len, &tail) != 5) return false;
  // A prefix shorter than 24 would give the link a route reaching beyond the documentation
  // network.
  if (d > 255 || len < 24 || len > 32) return false;
  return (a == 192 && b == 0 && c == 2) || (a == 198 && b == 51 && c == 100);
}

NetNamespace::NetNamespace() : name_(UniqueName()) {
  // A namespace of this name can only be left over from a dead process with our pid.
  RunCommand({"ip", "netns", "delete", name_});
  ok_ = Run({"ip", "netns", "add", name_});
}

NetNamespace::~NetNamespace() {
  // Deleting the namespace destroys the virtual links inside it.
  if (ok_) RunCommand({"ip", "netns", "delete", name_});
}

bool NetNamespace::Run(const std::vector<std::string> &argv) {
  CommandResult r = RunCommand(argv);
  if (r.exitCode == 0) return true;
  error_ = "'" + CommandText(argv) + "' " + (r.timedOut ? "timed out" : "failed (" + std::to_string(r.exitCode) + ")") +
           ": " + r.output;
  return false;
}

bool NetNamespace::AdoptLink(const std::string &link, const std::string &cidr) {
  if (!ok_) return false;
  if (!AllowedAddress(cidr)) {
    error_ = "address " + cidr + " is outside 192.0.2.0/24 and 198.51.100.0/24";
    return false;
  }
  // The link has to move first, because the later commands look it up inside the namespace. The
  // chain stops at the first failure and does not undo the steps already done.
  return Run({"ip", "link", "set", link, "netns", name_}) && Run({"ip", "-n", name_, "link", "set", "lo", "up"}) &&
         Run({"ip", "-n", name_, "addr", "add", cidr, "dev", link}) &&
         Run({"ip", "-n", name_, "link", "set", link, "up"});
}

std::vector<std::string> NetNamespace::Inside(const std::vector<std::string> &argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// A failure shows only in the returned result; error_ is left alone.
CommandResult NetNamespace::Exec(const std::vector<std::string> &argv, std::chrono::milliseconds timeout) {
  return RunCommand(Inside(argv), timeout);
}

std::unique_ptr<ChildProcess> NetNamespace::Spawn(const std::vector<std::string> &argv) {
  return std::make_unique<ChildProcess>(Inside(argv));
}

}  // namespace host
