// A scripted station on the virtual segment, driven by the test: it observes the frames
// addressed to it (its MAC, broadcast, any multicast; everything when promiscuous) as raw
// bytes, in a bounded queue or through a handler, and injects frames of any length and
// content, including malformed and oversize ones, to every other port or to one.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/host/net/SegmentPort.h"

namespace host {

struct PeerOptions {
  bool promiscuous = false;
  // Frames kept for Take; past that new ones are dropped and counted.
  size_t queueLimit = 1024;
};

class ScriptedPeer : public SegmentPort {
 public:
  // Called with each frame the peer accepts, instead of queueing it. It may Inject (a
  // reply); that frame goes out after the current delivery.
  using Handler = std::function<void(ScriptedPeer &peer, const Frame &frame)>;

  ScriptedPeer(EthernetSegment &segment, const MacAddress &mac, const PeerOptions &options)
      : SegmentPort(segment), mac_(mac), options_(options) {}

  const MacAddress &Mac() const { return mac_; }
  void SetPromiscuous(bool on) { options_.promiscuous = on; }
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // ---- Observing
  size_t Pending() const { return queue_.size(); }
  std::optional<Frame> Take();
  std::vector<Frame> TakeAll();
  size_t Dropped() const { return dropped_; }

  // ---- Injecting: to every other port, or to one port of the same segment.
  void Inject(Frame frame);
  void InjectTo(SegmentPort &port, Frame frame);

 private:
  void Arrive(const Frame &frame) override;

  MacAddress mac_;
  PeerOptions options_;
  Handler handler_;
  std::deque<Frame> queue_;
  size_t dropped_ = 0;
};

}  // namespace host
