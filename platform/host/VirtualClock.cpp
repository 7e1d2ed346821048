/*
 * Keeps timers and one-off actions in one queue sorted by deadline, then by a rising counter that
 * settles ties. timers_ maps each owner to its queue key, so the two maps must change together.
 */
#include "platform/host/VirtualClock.h"

namespace host {

void VirtualClock::Arm(const void *owner, uint64_t deadline, uint64_t period) {
  Disarm(owner);
  Key key{deadline, order_++};
  queue_.emplace(key, Entry{owner, period, nullptr});
  timers_[owner] = key;
}

void VirtualClock::Disarm(const void *owner) {
  auto it = timers_.find(owner);
  if (it == timers_.end()) return;
  queue_.erase(it->second);
  timers_.erase(it);
}

void VirtualClock::At(uint64_t deadline, Action action) {
  queue_.emplace(Key{deadline, order_++}, Entry{nullptr, 0, std::move(action)});
}

bool VirtualClock::NextDeadline(uint64_t *deadline) const {
  if (queue_.empty()) return false;
  *deadline = queue_.begin()->first.first;
  return true;
}

bool VirtualClock::PopDue(uint64_t limit, Due *due) {
  if (queue_.empty() || queue_.begin()->first.first > limit) return false;
  auto it = queue_.begin();
  Key key = it->first;
  Entry entry = std::move(it->second);
  queue_.erase(it);
  due->deadline = key.first;
  due->timer = entry.timer;
  due->action = std::move(entry.action);
  if (entry.timer != nullptr) {
    timers_.erase(entry.timer);
    // Counts from the old deadline, not from limit, so no period is skipped: with deadline 100,
    // period 50 and limit 220, successive calls yield 100, 150 and 200.
    if (entry.period != 0) Arm(entry.timer, key.first + entry.period, entry.period);
  }
  return true;
}

}  // namespace host
