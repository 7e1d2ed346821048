// Linux's TFTP servers inside a network namespace of the test's own, serving the files of a
// directory that goes with them: dnsmasq (DHCP for 192.0.2.100 to .150 with the router
// 192.0.2.1, and TFTP with tsize and blksize but no windowsize) and Debian's atftpd (RFC 7440
// windows). Each server logs to a file in that directory and runs until Stop or the
// destructor, its process held here.
//
//   host::LinuxTftp servers(ns, tap->Name());
//   servers.Put("Image", bytes);
//   ASSERT_TRUE(servers.StartDnsmasq(true, true, &error)) << error;
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/ChildProcess.h"
#include "platform/host/net/NetNamespace.h"

namespace host {

class LinuxTftp {
 public:
  static constexpr const char *kAddress = "192.0.2.1";  // where the servers listen

  LinuxTftp(NetNamespace &ns, std::string interface);
  ~LinuxTftp();
  LinuxTftp(const LinuxTftp &) = delete;
  LinuxTftp &operator=(const LinuxTftp &) = delete;

  // Why these tests cannot run here ("" when they can): namespaces, dnsmasq, atftpd.
  static std::string Unavailable(bool atftpd);

  const std::filesystem::path &Root() const { return root_; }
  void Put(const std::string &name, const std::vector<uint8_t> &bytes);

  // dnsmasq with DHCP, TFTP or both on kAddress; true once it listens.
  bool StartDnsmasq(bool dhcp, bool tftp, std::string *error);
  // atftpd on kAddress port 69 (dnsmasq must not serve TFTP then); true once it listens.
  bool StartAtftpd(std::string *error);
  void Stop();
  std::string Log(const std::string &server) const;  // "dnsmasq" or "atftpd"

 private:
  bool WaitListening(uint16_t port, ChildProcess &process, std::string *error);

  NetNamespace &ns_;
  std::string interface_;
  std::filesystem::path root_;
  std::unique_ptr<ChildProcess> dnsmasq_;
  std::unique_ptr<ChildProcess> atftpd_;
};

}  // namespace host
