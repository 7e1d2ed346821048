/*
 * Receives frames from the segment for a test, either handing them to a handler or queueing them
 * for Take and TakeAll, and sends frames back through the segment.
 */
#include "platform/host/net/ScriptedPeer.h"

#include <utility>

#include "platform/host/net/EthernetSegment.h"

namespace host {

std::optional<Frame> ScriptedPeer::Take() {
  if (queue_.empty()) return std::nullopt;
  Frame frame = std::move(queue_.front());
  queue_.pop_front();
  return frame;
}

std::vector<Frame> ScriptedPeer::TakeAll() {
  std::vector<Frame> frames(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  // The moved-from frames are still elements of the queue until this clears them.
  queue_.clear();
  return frames;
}

void ScriptedPeer::Inject(Frame frame) { segment_.Send(*this, std::move(frame)); }

void ScriptedPeer::InjectTo(SegmentPort &port, Frame frame) { segment_.Send(*this, std::move(frame), &port); }

void ScriptedPeer::Arrive(const Frame &frame) {
  // Group addresses pass as well as the peer's own.
  if (!options_.promiscuous) {
    MacAddress dst;
    if (!FrameDestination(frame, &dst)) return;
    if (dst != mac_ && !IsGroupMac(dst)) return;
  }
  if (handler_) {
    handler_(*this, frame);
    return;
  }
  // When the queue is full the new frame is dropped and counted; older ones stay.
  if (queue_.size() >= options_.queueLimit) {
    ++dropped_;
    return;
  }
  queue_.push_back(frame);
}

}  // namespace host
