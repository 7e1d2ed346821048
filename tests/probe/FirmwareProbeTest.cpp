// The firmware probe inside the host firmware, with a NIC on the virtual segment and a peer
// at 192.0.2.1 that answers as Linux does. The transcript is held against the host side of
// reference.txt; with every U-Boot switch on (boot services and NIC), against U-Boot's side,
// which the U-Boot runner (tests/efi/probe) holds U-Boot itself against.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/net/EthernetSegment.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr host::MacAddress kNicMac = {0x52, 0x52, 0x52, 0x52, 0x52, 0x52};  // U-Boot's over virtio-net-pci
constexpr host::MacAddress kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kPeerIp[4] = {192, 0, 2, 1};
// The neighbour the runner's Linux knows without asking (ip neigh ... nud permanent).
constexpr uint8_t kElsewhereIp[4] = {192, 0, 2, 9};
constexpr host::MacAddress kElsewhereMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

host::FirmwareConfig Config(bool uboot) {
  host::FirmwareConfig config;
  if (uboot) config.quirks = host::FirmwareQuirks::Uboot();
  return config;
}

// What Linux on the runner's TAP does with the probe's frames: answers ARP requests for its
// address, and echo requests, resolving the asker first (a broadcast ARP request) unless it
// is the neighbour it knows or the station that asked it for its own address.
class LinuxLikePeer {
 public:
  explicit LinuxLikePeer(host::ScriptedPeer &peer) : peer_(peer) {
    peer.SetHandler([this](host::ScriptedPeer &, const host::Frame &frame) { Answer(frame); });
  }

 private:
  void Answer(const host::Frame &frame) {
    uint16_t type = 0;
    host::MacAddress from;
    if (!host::FrameEtherType(frame, &type) || !host::FrameSource(frame, &from)) return;
    const uint8_t *body = frame.data() + host::kEthernetHeaderSize;
    size_t length = frame.size() - host::kEthernetHeaderSize;
    if (type == host::kEtherTypeArp && length >= 28 && body[7] == 1 && std::equal(kPeerIp, kPeerIp + 4, body + 24)) {
      std::copy(body + 14, body + 18, asker_);
      std::vector<uint8_t> reply(body, body + 28);
      reply[7] = 2;
      std::copy(body + 8, body + 18, reply.begin() + 18);
      std::copy(kPeerMac.begin(), kPeerMac.end(), reply.begin() + 8);
      std::copy(kPeerIp, kPeerIp + 4, reply.begin() + 14);
      peer_.Inject(host::BuildFrame(from, kPeerMac, host::kEtherTypeArp, reply));
      return;
    }
    // An IPv4 echo request (20-byte header, protocol 1, type 8) to us.
    if (type != host::kEtherTypeIpv4 || length < 28 || body[0] != 0x45 || body[9] != 1 || body[20] != 8 ||
        !std::equal(kPeerIp, kPeerIp + 4, body + 16))
      return;
    const uint8_t *source = body + 12;
    if (std::equal(source, source + 4, kElsewhereIp)) {
      std::vector<uint8_t> reply(body, body + length);
      std::copy(kPeerIp, kPeerIp + 4, reply.begin() + 12);
      std::copy(kElsewhereIp, kElsewhereIp + 4, reply.begin() + 16);
      reply[20] = 0;  // echo reply; the checksums are not what the probe looks at
      peer_.Inject(host::BuildFrame(kElsewhereMac, kPeerMac, host::kEtherTypeIpv4, reply));
    } else if (!std::equal(source, source + 4, asker_)) {
      std::vector<uint8_t> request = {0, 1, 8, 0, 6, 4, 0, 1};
      request.insert(request.end(), kPeerMac.begin(), kPeerMac.end());
      request.insert(request.end(), kPeerIp, kPeerIp + 4);
      request.insert(request.end(), 6, 0);
      request.insert(request.end(), source, source + 4);
      peer_.Inject(host::BuildFrame(host::kBroadcastMac, kPeerMac, host::kEtherTypeArp, request));
    }
  }

  host::ScriptedPeer &peer_;
  uint8_t asker_[4] = {};
};

class FirmwareProbeTest : public FirmwareTest {
 protected:
  explicit FirmwareProbeTest(bool uboot = false) : FirmwareTest(Config(uboot)), uboot_(uboot) {}

  void TearDown() override {
    linux_.reset();
    segment_.reset();
    FirmwareTest::TearDown();
  }

  // Runs the probe and holds its transcript against the reference's side for `firmware`.
  void RunAndCompare(const std::string &firmware) {
    segment_ = std::make_unique<host::EthernetSegment>(fw);
    host::NicOptions nic;
    if (uboot_) nic.quirks = host::SnpQuirks::Uboot();
    segment_->AddNic(kNicMac, nic);
    linux_ = std::make_unique<LinuxLikePeer>(segment_->AddPeer(kPeerMac));

    fw.ConOut().ClearTranscript();
    FirmwareProbeRun(imageHandle);
    std::string path = std::string(PROBE_OUTPUT_DIR) + "/transcript-" + firmware + ".txt";
    {
      std::ofstream out(path);
      std::istringstream all(fw.ConOut().TranscriptUtf8());
      for (std::string line; std::getline(all, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << line << "\n";
      }
    }
    std::string command = std::string(PROBE_COMPARE) + " --firmware " + firmware +
                          " --differences " PROBE_DIFFERENCES " " PROBE_REFERENCE " " + path + " 2>&1";
    std::string report;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << report;

    // The probe frees one pool block twice, on purpose; the host records that as a fault.
    std::vector<std::string> faults = fw.TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("FreePool of"), std::string::npos) << faults[0];
  }

 private:
  bool uboot_;
  std::unique_ptr<host::EthernetSegment> segment_;
  std::unique_ptr<LinuxLikePeer> linux_;
};

class UbootLikeProbeTest : public FirmwareProbeTest {
 protected:
  UbootLikeProbeTest() : FirmwareProbeTest(true) {}
};

TEST_F(FirmwareProbeTest, TranscriptIsTheHostSideOfTheReference) { RunAndCompare("host"); }

TEST_F(UbootLikeProbeTest, WithEveryUbootSwitchTheTranscriptIsUbootsSide) { RunAndCompare("uboot-like"); }

}  // namespace
