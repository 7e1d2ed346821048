// Quarrow's TFTP source against Linux's servers, through our whole stack (MTFTP4, DHCP4,
// UDP4, Tessaline, ARP, MNP) and the TAP port, in a network namespace of the test's own on
// 192.0.2.0/24: a kernel-sized file from dnsmasq after a lease from dnsmasq, and with a
// static address; from atftpd, which grants the window our driver proposes. Each file
// arrives intact, and the console shows the progress bar as the loader draws it. Skipped with
// the reason when this machine cannot make namespaces or lacks a server.
#include <chrono>
#include <cstring>

#include <uefi/protocol/DevicePathNodes.h>

#include "loader/BdsFilePath.h"
#include "loader/BdsTftp.h"
#include "platform/drivers/dhcp4/Dhcp4Driver.h"
#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/host/net/LinuxTftp.h"
#include "tests/net/ip4/Ip4LinuxPeer.h"
#include "tests/platform/drivers/Mtftp4TestSupport.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace mtftptest {
namespace {

// 30 MiB and a little: the size of an arm64 kernel Image, and not a whole number of blocks.
constexpr size_t kKernelSize = (30u << 20) + 777;

uint64_t Fnv1a(const uint8_t *data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

class TftpLinuxTest : public udptest::Udp4Test {
 protected:
  virtual bool NeedsAtftpd() const { return false; }
  void SetUp() override {
    if (std::string why = host::LinuxTftp::Unavailable(NeedsAtftpd()); !why.empty()) GTEST_SKIP() << why;
    Udp4Test::SetUp();
    dhcpImage = LoadDriver(Dhcp4DriverEntry);
    mtftpImage = LoadDriver(Mtftp4DriverEntry);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    ASSERT_TRUE(linux.Start(*segment));
    servers = std::make_unique<host::LinuxTftp>(*linux.ns, linux.tap->Name());
    kernel = Pattern(kKernelSize, 42);
    servers->Put("Image", kernel);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    servers.reset();
    for (EFI_HANDLE *image : {&mtftpImage, &dhcpImage})
      if (*image != nullptr) EXPECT_EQ(fw.Images().Unload(*image), EFI_SUCCESS);
    Udp4Test::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }

  // The NIC's path, then IPv4(192.0.2.1,UDP,...) and the file's name.
  std::vector<uint8_t> PathTo(const std::string &name, bool staticAddress) {
    const auto *nicPath = reinterpret_cast<const uint8_t *>(nic->DevicePath());
    std::vector<uint8_t> path(nicPath, nicPath + nic->DevicePathSize() - 4);
    DEVICE_NODE_IPV4 ipv4{};
    ipv4.Header = {MESSAGING_DEVICE_PATH, MSG_SUBTYPE_IPV4, {sizeof(ipv4), 0}};
    std::memcpy(ipv4.RemoteIpAddress.Addr, "\xc0\x00\x02\x01", 4);
    ipv4.RemotePort = 69;
    ipv4.Protocol = 17;
    ipv4.StaticIpAddress = staticAddress;
    if (staticAddress) {
      std::memcpy(ipv4.LocalIpAddress.Addr, "\xc0\x00\x02\x4d", 4);  // 192.0.2.77
      std::memcpy(ipv4.SubnetMask.Addr, "\xff\xff\xff\x00", 4);
    }
    const auto *node = reinterpret_cast<const uint8_t *>(&ipv4);
    path.insert(path.end(), node, node + sizeof(ipv4));
    const size_t fileNode = 4 + (name.size() + 1) * 2;
    path.insert(path.end(), {MEDIA_DEVICE_PATH, MEDIA_SUBTYPE_FILE_PATH, uint8_t(fileNode), uint8_t(fileNode >> 8)});
    for (char c : name) path.insert(path.end(), {uint8_t(c), 0});
    path.insert(path.end(), {0, 0, 0x7f, 0xff, 0x04, 0x00});
    return path;
  }

  // The loader's whole load of the path; the pages' bytes compared with the file's and freed.
  void LoadAndCheck(const std::vector<uint8_t> &path) {
    fw.ConOut().ClearTranscript();
    EFI_PHYSICAL_ADDRESS address = 0;
    UINTN size = 0;
    const auto start = std::chrono::steady_clock::now();
    const EFI_STATUS status =
        ImageLoadFromDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()), AllocateAnyPages,
                                &address, &size);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(status, EFI_SUCCESS) << fw.ConOut().TranscriptUtf8() << "\ndnsmasq:\n"
                                   << servers->Log("dnsmasq") << "\natftpd:\n" << servers->Log("atftpd");
    ASSERT_EQ(size, kernel.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(UINTN(address));
    EXPECT_EQ(Fnv1a(bytes, size), Fnv1a(kernel.data(), kernel.size())) << "the file arrived intact";
    EXPECT_EQ(std::memcmp(bytes, kernel.data(), size), 0);
    EXPECT_EQ(gBS->FreePages(address, EFI_SIZE_TO_PAGES(size)), EFI_SUCCESS);
    // The bar, redrawn as it fills: its first and its last state, and the download's end.
    const std::string console = fw.ConOut().TranscriptUtf8();
    const std::string full = "[" + std::string(39, '=') + ">]   " + std::to_string(kernel.size() / 1024) + " Kb";
    EXPECT_NE(console.find("Downloading the file <Image> from the TFTP server\r\n[" + std::string(40, ' ') +
                           "]       0 Kb"),
              std::string::npos)
        << console.substr(0, 300);
    EXPECT_NE(console.find(std::string(53, '\b') + full + "\r\n"), std::string::npos)
        << console.substr(console.size() > 300 ? console.size() - 300 : 0);
    EXPECT_EQ(console.find("Failed"), std::string::npos);
    RecordProperty("MiBPerSecond", std::to_string(kernel.size() / seconds / (1 << 20)));
  }

  EFI_HANDLE dhcpImage = nullptr;
  EFI_HANDLE mtftpImage = nullptr;
  ip4test::LinuxPeer linux;
  std::unique_ptr<host::LinuxTftp> servers;
  std::vector<uint8_t> kernel;
  double seconds = 0;
};

TEST_F(TftpLinuxTest, AKernelFromDnsmasqAfterALeaseFromDnsmasq) {
  std::string error;
  ASSERT_TRUE(servers->StartDnsmasq(true, true, &error)) << error;
  LoadAndCheck(PathTo("Image", false));
  // dnsmasq grants the block size and the size, and no window: every block acknowledged.
  EXPECT_NE(servers->Log("dnsmasq").find("DHCPACK"), std::string::npos);
  EXPECT_GE(linux.tap->Counts().toLinux, kKernelSize / 1468) << "an acknowledgement for each block";
}

TEST_F(TftpLinuxTest, AKernelFromDnsmasqToAStaticAddress) {
  std::string error;
  ASSERT_TRUE(servers->StartDnsmasq(false, true, &error)) << error;
  LoadAndCheck(PathTo("Image", true));
  EXPECT_EQ(servers->Log("dnsmasq").find("DHCPDISCOVER"), std::string::npos) << "no DHCP with a static path:\n"
                                                                       << servers->Log("dnsmasq");
}

class TftpAtftpdTest : public TftpLinuxTest {
 protected:
  bool NeedsAtftpd() const override { return true; }
};

TEST_F(TftpAtftpdTest, AKernelFromAtftpdInWindows) {
  std::string error;
  ASSERT_TRUE(servers->StartAtftpd(&error)) << error;
  LoadAndCheck(PathTo("Image", true));
  // One acknowledgement per window of MTFTP4_DEFAULT_WINDOW_SIZE blocks, give or take.
  const uint64_t blocks = kKernelSize / 1468 + 1;
  EXPECT_LT(linux.tap->Counts().toLinux, blocks / 8) << "the window was granted";
}

}  // namespace
}  // namespace mtftptest
