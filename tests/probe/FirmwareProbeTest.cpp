// The firmware probe inside the host firmware, with a NIC on the virtual segment and a peer
// at 192.0.2.1 that answers as Linux does. The transcript is held against the host side of
// reference.txt; with every U-Boot switch on (boot services and NIC), against U-Boot's side,
// which the U-Boot runner (tests/efi/probe) holds U-Boot itself against.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/base/Memory.h"
#include "net/wire/ArpWire.h"
#include "net/wire/EthernetWire.h"
#include "net/wire/IcmpWire.h"
#include "net/wire/Ip4Wire.h"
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
    ETHER_FRAME_VIEW ether;
    if (!EtherWireParse(frame.data(), UINT32(frame.size()), ETHER_ADDRESS_SIZE, &ether).Passed()) return;
    host::MacAddress from;
    std::copy(ether.Source, ether.Source + ETHER_ADDRESS_SIZE, from.begin());
    ARP_IPV4_VIEW arp;
    if (ether.Type == ETHER_TYPE_ARP &&
        ArpWireParse(ether.Payload, ether.PayloadLength, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &arp).Passed()) {
      if (arp.Operation != ARP_OPERATION_REQUEST || !std::equal(kPeerIp, kPeerIp + 4, arp.TargetIp)) return;
      std::copy(arp.SenderIp, arp.SenderIp + 4, asker_);
      ARP_IPV4_VIEW reply = {ARP_OPERATION_REPLY, kPeerMac.data(), kPeerIp, arp.SenderHw, arp.SenderIp};
      Send(from, ETHER_TYPE_ARP, [&](uint8_t *at, uint32_t room) {
        return ArpWireEmit(at, room, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, reply);
      });
      return;
    }
    IP4_WIRE_VIEW ip;
    if (ether.Type != ETHER_TYPE_IPV4 || !Ip4WireParse(ether.Payload, ether.PayloadLength, &ip).Passed() ||
        ip.Header->Protocol != IP4_PROTOCOL_ICMP || ip.PayloadLength < ICMP_MESSAGE_HEADER_SIZE ||
        ip.Payload[0] != ICMP_ECHO_REQUEST || Ip4WireDestination(*ip.Header) != ReadBigEndian32(kPeerIp))
      return;
    uint8_t source[4];
    WriteBigEndian32(source, Ip4WireSource(*ip.Header));
    if (std::equal(source, source + 4, kElsewhereIp)) {
      const auto *echo = WireHeaderAt<ICMP_ECHO_HEADER>(ip.Payload);
      const uint8_t *data = ip.Payload + ICMP_MESSAGE_HEADER_SIZE;
      uint32_t dataLength = ip.PayloadLength - ICMP_MESSAGE_HEADER_SIZE;
      Send(kElsewhereMac, ETHER_TYPE_IPV4, [&](uint8_t *at, uint32_t room) {
        uint32_t icmp = IcmpWireEmitEcho(at + IP4_HEADER_MIN, room - IP4_HEADER_MIN, ICMP_ECHO_REPLY, 0,
                                         echo->Identifier.Get(), echo->Sequence.Get(), data, dataLength);
        IP4_HEADER header = {};
        header.TotalLength = UINT16(IP4_HEADER_MIN + icmp);
        header.TimeToLive = 64;
        header.Protocol = IP4_PROTOCOL_ICMP;
        header.SourceAddress = ReadBigEndian32(kPeerIp);
        header.DestinationAddress = ReadBigEndian32(kElsewhereIp);
        return Ip4WireEmit(at, room, header, nullptr, 0) + icmp;
      });
    } else if (!std::equal(source, source + 4, asker_)) {
      ARP_IPV4_VIEW request = {ARP_OPERATION_REQUEST, kPeerMac.data(), kPeerIp, nullptr, source};
      Send(host::kBroadcastMac, ETHER_TYPE_ARP, [&](uint8_t *at, uint32_t room) {
        return ArpWireEmit(at, room, ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, request);
      });
    }
  }

  // A frame to `to` whose payload Emit writes (and sizes), padded as a NIC pads it.
  template <typename Emit>
  void Send(const host::MacAddress &to, uint16_t type, Emit emit) {
    std::vector<uint8_t> payload(ETHER_MTU, 0);
    uint32_t length = emit(payload.data(), uint32_t(payload.size()));
    payload.resize(std::max<uint32_t>(length, ETHER_MIN_PAYLOAD));
    peer_.Inject(host::BuildFrame(to, kPeerMac, type, payload));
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
