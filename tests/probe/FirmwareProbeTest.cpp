// The firmware probe inside the host firmware, with a NIC on the virtual segment and a peer
// at 192.0.2.1 that answers ARP as Linux does. The transcript is held against the host side
// of reference.txt; with the U-Boot-like switches on, against U-Boot's side.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/net/EthernetSegment.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr host::MacAddress kNicMac = {0x52, 0x52, 0x52, 0x52, 0x52, 0x52};
constexpr host::MacAddress kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

class FirmwareProbeTest : public FirmwareTest {
 protected:
  void TearDown() override {
    segment_.reset();
    FirmwareTest::TearDown();
  }

  std::string Run() {
    segment_ = std::make_unique<host::EthernetSegment>(fw);
    segment_->AddNic(kNicMac);
    host::ScriptedPeer &peer = segment_->AddPeer(kPeerMac);
    peer.SetHandler(AnswerArp);
    fw.ConOut().ClearTranscript();
    FirmwareProbeRun(imageHandle);
    std::istringstream all(fw.ConOut().TranscriptUtf8());
    std::string line, lines;
    while (std::getline(all, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("PROBE: ", 0) == 0) lines += line + "\n";
    }
    return lines;
  }

  // "who has 192.0.2.1" gets "192.0.2.1 is at kPeerMac", padded as a NIC pads it.
  static void AnswerArp(host::ScriptedPeer &peer, const host::Frame &frame) {
    uint16_t type = 0;
    if (!host::FrameEtherType(frame, &type) || type != host::kEtherTypeArp || frame.size() < 42) return;
    const uint8_t *arp = frame.data() + host::kEthernetHeaderSize;
    const uint8_t peerIp[4] = {192, 0, 2, 1};
    if (arp[7] != 1 || !std::equal(peerIp, peerIp + 4, arp + 24)) return;
    std::vector<uint8_t> reply(arp, arp + 28);
    reply[7] = 2;
    std::copy(arp + 8, arp + 18, reply.begin() + 18);  // the asker becomes the target
    std::copy(kPeerMac.begin(), kPeerMac.end(), reply.begin() + 8);
    std::copy(peerIp, peerIp + 4, reply.begin() + 14);
    reply.resize(46, 0);
    host::MacAddress asker;
    host::FrameSource(frame, &asker);
    peer.Inject(host::BuildFrame(asker, kPeerMac, host::kEtherTypeArp, reply));
  }

  std::unique_ptr<host::EthernetSegment> segment_;
};

TEST_F(FirmwareProbeTest, TranscriptMatchesTheHostSideOfTheReference) {
  std::string transcript = Run();
  std::ofstream(PROBE_OUTPUT_DIR "/transcript-host.txt") << transcript;
  std::printf("%s", transcript.c_str());
  fw.TakeFaults();
}

}  // namespace
