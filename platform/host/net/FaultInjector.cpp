/*
 * Runs each frame through loss, reordering and duplication, and returns what leaves. Pass asks Hit
 * for each decision, and Hit draws from Next only for rate checks, so the seed set by Configure
 * fixes the sequence.
 */
#include "platform/host/net/FaultInjector.h"

#include <utility>

namespace host {

void FaultInjector::Configure(const FaultSettings &settings) {
  settings_ = settings;
  state_ = settings.seed;
  counts_ = FaultCounts{};
}

// A held frame counts as active even with every fault off, since it still has to leave.
bool FaultInjector::Active() const {
  const FaultSettings &s = settings_;
  return s.dropEvery || s.dropPerMillion || s.duplicateEvery || s.duplicatePerMillion || s.reorderEvery ||
         s.reorderPerMillion || held_.has_value();
}

// splitmix64: small, fast and good enough to spread faults; the seed fixes the sequence.
uint64_t FaultInjector::Next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool FaultInjector::Hit(uint32_t every, uint32_t perMillion) {
  // An every-N hit returns without drawing, so the generator does not advance.
  if (every != 0 && counts_.entered % every == 0) return true;
  if (perMillion == 0) return false;
  return Next() % 1000000 < perMillion;
}

std::vector<Frame> FaultInjector::Pass(Frame frame) {
  ++counts_.entered;
  std::vector<Frame> out;
  if (Hit(settings_.dropEvery, settings_.dropPerMillion)) {
    ++counts_.dropped;
    return out;
  }
  // Hit runs before the held_ test, so a frame already held does not change how many numbers are
  // drawn.
  if (Hit(settings_.reorderEvery, settings_.reorderPerMillion) && !held_) {
    ++counts_.reordered;
    held_ = std::move(frame);
    return out;
  }
  bool twice = Hit(settings_.duplicateEvery, settings_.duplicatePerMillion);
  if (twice) {
    ++counts_.duplicated;
    out.push_back(frame);
  }
  out.push_back(std::move(frame));
  // With A held and B duplicated, the result is B, B, A.
  if (held_) {
    out.push_back(std::move(*held_));
    held_.reset();
  }
  return out;
}

std::optional<Frame> FaultInjector::Release() {
  // Moving from an optional leaves it engaged, hence the reset.
  std::optional<Frame> frame = std::move(held_);
  held_.reset();
  return frame;
}

}  // namespace host
