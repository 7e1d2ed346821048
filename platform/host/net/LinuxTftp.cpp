/*
 * Runs dnsmasq and atftpd as child processes in a network namespace, serving a temporary
 * directory. The constructor makes the directory, Put fills it, and each Start method spawns a
 * server and polls until its UDP port is bound. Stop ends the servers, and the destructor calls it
 * before removing the directory they log to.
 */
#include "platform/host/net/LinuxTftp.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace host {

using namespace std::chrono_literals;

LinuxTftp::LinuxTftp(NetNamespace &ns, std::string interface) : ns_(ns), interface_(std::move(interface)) {
  root_ = std::filesystem::temp_directory_path() / ("tftp-" + ns_.Name());
  // The directory name comes from the namespace name, so leftovers under the same name are cleared
  // first.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_ / "files");
  // dnsmasq serves files as an unprivileged user.
  std::filesystem::permissions(root_, std::filesystem::perms(0755));
  std::filesystem::permissions(root_ / "files", std::filesystem::perms(0755));
}

LinuxTftp::~LinuxTftp() {
  Stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Returns the first reason found; atftpd is looked for only when the caller needs it.
std::string LinuxTftp::Unavailable(bool atftpd) {
  if (std::string why = NetNamespace::Unavailable(); !why.empty()) return why;
  if (RunCommand({"dnsmasq", "--version"}).exitCode != 0) return "dnsmasq is not installed (scripts/setup.sh)";
  if (atftpd && access("/usr/sbin/atftpd", X_OK) != 0) return "atftpd is not installed (scripts/setup.sh)";
  return "";
}

void LinuxTftp::Put(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::filesystem::path path = root_ / "files" / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  // Closing flushes the bytes, so the file is complete when Put returns.
  out.close();
  std::filesystem::permissions(path, std::filesystem::perms(0644));
}

bool LinuxTftp::StartDnsmasq(bool dhcp, bool tftp, std::string *error) {
  // The empty configuration keeps the host's own settings out, and port 0 turns DNS off. Staying
  // in the foreground keeps the server in the process that dnsmasq_ holds, so Stop can signal it.
  std::vector<std::string> argv = {"dnsmasq", "--conf-file=/dev/null", "--keep-in-foreground", "--port=0",
                                   "--listen-address=" + std::string(kAddress), "--bind-interfaces",
                                   "--except-interface=lo", "--no-ping",
                                   "--log-facility=" + (root_ / "dnsmasq.log").string(),
                                   "--pid-file=" + (root_ / "dnsmasq.pid").string(),
                                   "--dhcp-leasefile=" + (root_ / "dnsmasq.leases").string()};
  if (dhcp) {
    argv.push_back("--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m");
    argv.push_back("--dhcp-option=option:router," + std::string(kAddress));
  }
  if (tftp) {
    argv.push_back("--enable-tftp");
    argv.push_back("--tftp-root=" + (root_ / "files").string());
  }
  dnsmasq_ = ns_.Spawn(argv);
  // With both services on, only the TFTP port is waited for.
  return WaitListening(tftp ? 69 : 67, *dnsmasq_, error);
}

bool LinuxTftp::StartAtftpd(std::string *error) {
  const std::filesystem::path log = root_ / "atftpd.log";
  std::ofstream(log).close();  // atftpd does not make it
  atftpd_ = ns_.Spawn({"atftpd", "--daemon", "--no-fork", "--user", "root", "--group", "root", "--bind-address",
                       kAddress, "--port", "69", "--no-multicast", "--logfile", log.string(), "--verbose=5",
                       (root_ / "files").string()});
  return WaitListening(69, *atftpd_, error);
}

bool LinuxTftp::WaitListening(uint16_t port, ChildProcess &process, std::string *error) {
  // DHCP listens on every address (it must hear broadcasts from hosts without one).
  const std::string source = (port == 67 ? std::string("0.0.0.0") : std::string(kAddress)) + ":" + std::to_string(port);
  // 100 rounds of 20 ms make 2 s of sleeping; the time ss takes comes on top.
  for (int tries = 0; tries < 100; ++tries) {
    // Checked first in each round, so a server that dies at startup is reported with its output
    // instead of as a timeout.
    if (!process.Running()) {
      *error = "the server exited: " + process.Wait(0ms).output;
      return false;
    }
    CommandResult ss = ns_.Exec({"ss", "-Hlnu", "sport", "=", ":" + std::to_string(port)}, 2s);
    if (ss.exitCode == 0 && ss.output.find(source) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  *error = "nothing listens on " + source + " after 2 s";
  return false;
}

void LinuxTftp::Stop() {
  // Goes through pointers to the members so that reset empties the members themselves; a second
  // Stop then finds null and skips them.
  for (std::unique_ptr<ChildProcess> *server : {&dnsmasq_, &atftpd_}) {
    if (*server == nullptr) continue;
    (*server)->Signal(SIGTERM);
    (*server)->Wait(5s);
    server->reset();
  }
}

// A log that does not exist reads as an empty string.
std::string LinuxTftp::Log(const std::string &server) const {
  std::ifstream in(root_ / (server + ".log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace host
