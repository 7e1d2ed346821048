// Virtual time in 100 ns units, and what is due at which time: event timers and host-side
// actions that tests schedule (a key that arrives later, a frame a peer sends).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace host {

class VirtualClock {
 public:
  using Action = std::function<void()>;
  struct Due {
    uint64_t deadline;
    const void *timer;  // the owner of a timer, or null for an action
    Action action;
  };

  uint64_t Now() const { return now_; }
  void SetNow(uint64_t now) { now_ = now; }

  // Arms (or re-arms) the timer of owner; a period of 0 makes it one-shot.
  void Arm(const void *owner, uint64_t deadline, uint64_t period);
  void Disarm(const void *owner);
  bool Armed(const void *owner) const { return timers_.count(owner) != 0; }
  void At(uint64_t deadline, Action action);

  // The earliest deadline of anything armed or scheduled; false when nothing is.
  bool NextDeadline(uint64_t *deadline) const;
  // Takes the earliest entry due at or before limit, re-arming a periodic timer one period
  // later. Ties go in the order they were armed or scheduled.
  bool PopDue(uint64_t limit, Due *due);

 private:
  struct Entry {
    const void *timer;
    uint64_t period;
    Action action;
  };
  using Key = std::pair<uint64_t, uint64_t>;  // deadline, order of arming

  std::map<Key, Entry> queue_;
  std::unordered_map<const void *, Key> timers_;
  uint64_t now_ = 0;
  uint64_t order_ = 0;
};

}  // namespace host
