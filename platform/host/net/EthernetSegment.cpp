/*
 * Carries frames between NICs, scripted peers and taps as on a shared wire. A sent frame passes
 * the sender's transmit faults, is fanned out to the other ports, passes each receiver's faults
 * and lands in one pending queue, at once or through a timed event. The outermost Drain empties
 * that queue, so replies are handled in a loop rather than by recursion. Tap input enters through
 * Poll, driven by the firmware's idle hook or by PumpUntil.
 */
#include "platform/host/net/EthernetSegment.h"

#include <algorithm>
#include <thread>

#include "platform/host/Firmware.h"

namespace host {

EthernetSegment::EthernetSegment(Firmware &firmware) : firmware_(firmware) {}

EthernetSegment::~EthernetSegment() {
  *alive_ = false;
  // The hook captures this and walks the taps, so it goes before they do.
  if (idleHook_ != 0) firmware_.Events().RemoveIdleHook(idleHook_);
  // NICs first: uninstalling one may run a driver's Stop, which may still transmit.
  while (!nics_.empty()) nics_.pop_back();
  taps_.clear();
  peers_.clear();
}

VirtualNic &EthernetSegment::AddNic(const MacAddress &mac, const NicOptions &options) {
  auto index = static_cast<UINT32>(nics_.size());
  // Ports are held by pointer, so references handed out earlier stay valid when the vector grows.
  nics_.push_back(std::make_unique<VirtualNic>(*this, firmware_, index, mac, options));
  return *nics_.back();
}

ScriptedPeer &EthernetSegment::AddPeer(const MacAddress &mac, const PeerOptions &options) {
  peers_.push_back(std::make_unique<ScriptedPeer>(*this, mac, options));
  return *peers_.back();
}

TapPort *EthernetSegment::AttachTap(const TapOptions &options, std::string *error) {
  std::unique_ptr<TapPort> tap = TapPort::Open(*this, options, error);
  if (!tap) return nullptr;
  taps_.push_back(std::move(tap));
  // One hook serves all taps: it walks the list on each call, so taps attached later are covered
  // too.
  if (idleHook_ == 0) {
    idleHook_ = firmware_.Events().AddIdleHook([this] {
      if (Poll()) return true;
      // Give Linux a moment of real time before the virtual clock jumps ahead.
      for (auto &t : taps_)
        if (t->WaitReadable(t->Options().idleWait)) break;
      return Poll();
    });
  }
  return taps_.back().get();
}

// This order, NICs then peers then taps, is also the order in which a fanned-out frame reaches its
// receivers.
std::vector<SegmentPort *> EthernetSegment::Ports() const {
  std::vector<SegmentPort *> ports;
  for (auto &n : nics_) ports.push_back(n.get());
  for (auto &p : peers_) ports.push_back(p.get());
  for (auto &t : taps_) ports.push_back(t.get());
  return ports;
}

bool EthernetSegment::IsPort(const SegmentPort *port) const {
  auto ports = Ports();
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

void EthernetSegment::Send(SegmentPort &from, Frame frame, SegmentPort *only) {
  if (only != nullptr && (only == &from || !IsPort(only))) {
    firmware_.Fault("segment: a frame was sent to a port that is not another port of this segment");
    return;
  }
  // All frames from this send are fanned out before Drain runs, so with zero latency every
  // receiver's copy is queued ahead of any reply.
  for (Frame &out : from.transmitFaults_.Pass(std::move(frame))) Fan(from, std::move(out), only);
  Drain();
}

// No address is compared here: without a chosen port, each port except the sender is offered the
// frame, whatever its destination.
void EthernetSegment::Fan(SegmentPort &from, Frame frame, SegmentPort *only) {
  for (SegmentPort *to : Ports()) {
    if (to == &from || (only != nullptr && to != only)) continue;
    for (Frame &out : to->receiveFaults_.Pass(frame)) Deliver(to, std::move(out));
  }
}

void EthernetSegment::Deliver(SegmentPort *to, Frame frame) {
  // With no latency the frame is only queued, and the caller must Drain. Otherwise the event
  // queues and drains by itself: sent at time 100 with latency 5, it arrives at 105.
  if (latency_ == 0) {
    pending_.push_back(Delivery{to, std::move(frame)});
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  firmware_.Events().At(firmware_.Now() + latency_, [this, alive, to, frame = std::move(frame)]() mutable {
    // The event can outlive the segment; this check comes before any use of this.
    if (alive.expired()) return;
    pending_.push_back(Delivery{to, std::move(frame)});
    Drain();
  });
}

void EthernetSegment::Drain() {
  if (draining_) return;  // the outer Drain delivers what this call queued
  draining_ = true;
  size_t delivered = 0;
  // A port's Arrive may send (a peer answering): that frame is queued behind this one.
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (++delivered > kDeliveryBurstLimit) {
      firmware_.Fault("segment: more than " + std::to_string(kDeliveryBurstLimit) +
                      " deliveries in one burst; ports answering each other forever?");
      break;
    }
    // Moved out first, because Arrive may append to the queue and relocate its elements.
    Delivery delivery = std::move(pending_[i]);
    delivery.to->Arrive(delivery.frame);
  }
  // Clearing waits until the loop ends so that indices stay valid; after a burst fault it also
  // drops the undelivered rest.
  pending_.clear();
  draining_ = false;
}

void EthernetSegment::ReleaseHeld() {
  for (SegmentPort *port : Ports()) {
    // A released transmit frame still has to pass the other ports' receive faults, whereas a
    // released receive frame goes straight to delivery.
    if (std::optional<Frame> frame = port->transmitFaults_.Release()) Fan(*port, std::move(*frame), nullptr);
    if (std::optional<Frame> frame = port->receiveFaults_.Release()) Deliver(port, std::move(*frame));
  }
  Drain();
}

bool EthernetSegment::Poll() {
  if (polling_ || taps_.empty()) return false;
  polling_ = true;
  bool got = false;
  // The call stands left of the ||, so every tap is polled even after one has returned true.
  for (auto &tap : taps_) got = tap->Poll() || got;
  polling_ = false;
  return got;
}

bool EthernetSegment::PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(5);
  const auto deadline = Clock::now() + limit;
  // Bounded in rounds as well as in time: each round waits at most one slice.
  const auto rounds = static_cast<size_t>(limit / std::chrono::milliseconds(1)) + 16;
  // A limit of 100 ms allows at most 116 rounds.
  for (size_t round = 0; round < rounds; ++round) {
    Poll();
    if (done()) return true;
    auto now = Clock::now();
    if (now >= deadline) break;
    auto wait = std::min<Clock::duration>(kSlice, deadline - now);
    if (taps_.empty()) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    // Waiting on the first device is enough to sleep; the next Poll reads them all.
    taps_.front()->WaitReadable(std::chrono::duration_cast<std::chrono::microseconds>(wait));
  }
  // Asked once more, since the condition may have come true during the last wait.
  return done();
}

}  // namespace host
