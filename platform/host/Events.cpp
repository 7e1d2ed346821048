/*
 * Runs the firmware's priority levels, events and timers on a virtual clock. Signalling marks an
 * event and puts its notification in the queue of its level; DispatchAbove then runs whatever lies
 * above the current level, and the rest waits until Restore lowers it. Advance feeds due timers
 * into the same path. Wait ties these together: it checks its events, gives idle hooks a turn, and
 * moves the clock to the next deadline only when neither got anywhere. Notifications can close
 * events, so code that runs them looks events up again by handle.
 */
#include "platform/host/Events.h"

#include <algorithm>
#include <cstdio>
#include <string>


namespace host {

namespace {

// Event types a caller may create, with or without EVT_RUNTIME.
bool IsValidType(UINT32 type) {
  // Compared as whole values before EVT_RUNTIME is masked off, since the virtual address change
  // type contains that bit itself.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) return true;
  UINT32 plain = type & ~EVT_RUNTIME;
  switch (plain) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
      return true;
    default:
      return false;
  }
}

std::string Level(EFI_TPL tpl) { return std::to_string(static_cast<unsigned long long>(tpl)); }

}  // namespace

EventManager::~EventManager() = default;

// ---- Task priority --------------------------------------------------------------------------

EFI_TPL EventManager::Raise(EFI_TPL level) {
  // The old level is returned even when the raise is refused, so a caller that later restores it
  // does no harm to the level.
  EFI_TPL old = current_;
  if (level > TPL_HIGH_LEVEL) {
    firmware_.Fault("RaiseTPL to " + Level(level) + ", above TPL_HIGH_LEVEL");
    return old;
  }
  if (level < current_) {
    firmware_.Fault("RaiseTPL to " + Level(level) + " while at " + Level(current_) + ": a raise may not lower the level");
    return old;
  }
  current_ = level;
  return old;
}

void EventManager::Restore(EFI_TPL level) {
  if (level > current_) {
    firmware_.Fault("RestoreTPL to " + Level(level) + " while at " + Level(current_) +
                    ": a restore may not raise the level");
    return;
  }
  // The level is not set here: DispatchAbove first runs the notifications that the lower level
  // lets through, then settles on it.
  DispatchAbove(level);
}

void EventManager::DispatchAbove(EFI_TPL level) {
  for (;;) {
    // Scans from the top on every turn, because the last notification may have queued something at
    // a higher level. With level 4 and events waiting at 8 and 16, 16 runs first, then 8, and the
    // level ends at 4.
    EFI_TPL top = TPL_HIGH_LEVEL;
    while (top > level && pending_[top].empty()) --top;
    if (top <= level) break;
    Event *event = pending_[top].front();
    pending_[top].pop_front();
    // Both flags are cleared before the call so that a notification can signal its own event again
    // and be queued anew. A wait-type event keeps its signalled state, which Check still has to
    // read.
    event->queued = false;
    if (event->type & EVT_NOTIFY_SIGNAL) event->signalled = false;
    // The notification may close its own event: take what the call needs first.
    EFI_EVENT_NOTIFY notify = event->notify;
    VOID *context = event->context;
    current_ = top;
    notify(event, context);
    // Later turns and the fault text depend on the level, so a notification that returns at
    // another one is reported and the level put back.
    if (current_ != top) {
      firmware_.Fault("a notification at " + Level(top) + " returned at " + Level(current_));
      current_ = top;
    }
  }
  current_ = level;
}

// ---- Events ---------------------------------------------------------------------------------

EventManager::Event *EventManager::Find(EFI_EVENT event) const {
  // The handle is only used as a key and not dereferenced, so a closed or unknown one simply gives
  // null.
  auto it = events_.find(event);
  return it == events_.end() ? nullptr : it->second.get();
}

EFI_STATUS EventManager::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID *context,
                                const EFI_GUID *group, EFI_EVENT *event) {
  if (event == nullptr || !IsValidType(type)) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    // Both bounds are excluded. The level later indexes pending_, and only events with a notify
    // type get queued, so other types need no check.
    if (notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  // The two special types name their group themselves.
  const EFI_GUID *implied = nullptr;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) implied = &gEfiEventGroupExitBootServicesGuid;
  if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) implied = &gEfiEventGroupVirtualAddressChangeGuid;
  if (implied != nullptr && group != nullptr) return EFI_INVALID_PARAMETER;
  if (implied != nullptr) group = implied;

  auto record = std::make_unique<Event>();
  record->type = type;
  record->tpl = notifyTpl;
  record->notify = notify;
  record->context = const_cast<VOID *>(context);
  record->inGroup = group != nullptr;
  record->group = group != nullptr ? *group : EFI_GUID{};
  // The record's address serves as the handle. It is taken before the move and stays valid while
  // the map grows, since the map owns the record through a pointer.
  Event *raw = record.get();
  events_.emplace(raw, std::move(record));
  order_.push_back(raw);
  *event = raw;
  return EFI_SUCCESS;
}

void EventManager::Queue(Event *event) {
  if (event->queued) return;
  event->queued = true;
  pending_[event->tpl].push_back(event);
}

void EventManager::Unqueue(Event *event) {
  if (!event->queued) return;
  auto &queue = pending_[event->tpl];
  queue.erase(std::remove(queue.begin(), queue.end(), event), queue.end());
  event->queued = false;
}

void EventManager::SignalOne(Event *event) {
  // A second signal before the first is consumed has no effect, so two signals in a row give one
  // notification.
  if (event->signalled) return;
  event->signalled = true;
  if (event->type & EVT_NOTIFY_SIGNAL) Queue(event);
  if ((event->type & EVT_NOTIFY_WAIT) && firmware_.Quirks().signalRunsWaitNotification) Queue(event);
}

EFI_STATUS EventManager::Signal(EFI_EVENT handle) {
  Event *event = Find(handle);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if (event->inGroup) {
    // The group walk reaches this event too, as it is a member, so it needs no SignalOne of its
    // own.
    if (!(event->signalled && firmware_.Quirks().signalledMemberSignalsNoGroup)) SignalGroup(event->group);
    return EFI_SUCCESS;
  }
  SignalOne(event);
  DispatchAbove(current_);
  return EFI_SUCCESS;
}

void EventManager::SignalGroup(const EFI_GUID &group) {
  // A notification may close events of the group: walk a copy and look each one up again.
  std::vector<Event *> members;
  for (Event *event : order_)
    if (event->inGroup && event->group == group) members.push_back(event);
  for (Event *event : members) {
    if (!IsEvent(event)) continue;
    SignalOne(event);
    // With this quirk a member's notification can run before the next member is signalled.
    // Otherwise all are signalled first and their notifications run by level.
    if (firmware_.Quirks().groupNotifiesOneByOne) DispatchAbove(current_);
  }
  DispatchAbove(current_);
}

EFI_STATUS EventManager::Close(EFI_EVENT handle) {
  Event *event = Find(handle);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // The observer runs while the event still exists. The queue, clock and order_ hold plain
  // pointers to the record, so they must let go of it before the map frees it.
  if (closeObserver_) closeObserver_(handle);
  Unqueue(event);
  clock_.Disarm(event);
  order_.erase(std::remove(order_.begin(), order_.end(), event), order_.end());
  events_.erase(handle);
  return EFI_SUCCESS;
}

EFI_STATUS EventManager::Check(EFI_EVENT handle) {
  // A timer due at once fires at the firmware's next look at its timers.
  if (firmware_.Quirks().zeroTimerDueAtOnce) Advance(0);
  Event *event = Find(handle);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if (event->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  if (!event->signalled && (event->type & EVT_NOTIFY_WAIT)) {
    // The wait notification decides whether the event is signalled (a key queued, say).
    Queue(event);
    // Runs the notification only if its level is above the current one; if not, it stays queued
    // and the event reads as not ready.
    DispatchAbove(current_);
    event = Find(handle);
    if (event == nullptr) return EFI_INVALID_PARAMETER;  // its notification closed it
  }
  if (!event->signalled) return EFI_NOT_READY;
  // A successful check consumes the signal, so the next one needs a new signal.
  event->signalled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EventManager::SetTimer(EFI_EVENT handle, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event *event = Find(handle);
  if (event == nullptr || !(event->type & EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
  if (type == TimerCancel) {
    clock_.Disarm(event);
    return EFI_SUCCESS;
  }
  uint64_t delay = triggerTime == 0 ? kTick : triggerTime;
  // Capped so that the sum can't wrap. At clock 5000000, a trigger time of 0 gives deadline
  // 5100000, and a periodic timer then repeats every 100000.
  uint64_t deadline = clock_.Now() + std::min<uint64_t>(delay, UINT64_MAX - clock_.Now());
  if (triggerTime == 0 && type == TimerRelative && firmware_.Quirks().zeroTimerDueAtOnce) deadline = clock_.Now();
  clock_.Arm(event, deadline, type == TimerPeriodic ? delay : 0);
  return EFI_SUCCESS;
}

void EventManager::Advance(uint64_t delta) {
  uint64_t target = clock_.Now() + std::min<uint64_t>(delta, UINT64_MAX - clock_.Now());
  // Once boot services have ended there are no timer events any more.
  if (firmware_.BootServicesEnded()) {
    clock_.SetNow(target);
    return;
  }
  VirtualClock::Due due;
  while (clock_.PopDue(target, &due)) {
    // An entry already past due must not move the clock backwards.
    if (due.deadline > clock_.Now()) clock_.SetNow(due.deadline);
    if (due.timer != nullptr) {
      Event *event = const_cast<Event *>(static_cast<const Event *>(due.timer));
      SignalOne(event);
      DispatchAbove(current_);
    } else {
      due.action();
    }
  }
  clock_.SetNow(target);
}

int EventManager::AddIdleHook(std::function<bool()> hook) {
  int id = nextHookId_++;
  idleHooks_.emplace_back(id, std::move(hook));
  return id;
}

void EventManager::RemoveIdleHook(int id) {
  idleHooks_.erase(std::remove_if(idleHooks_.begin(), idleHooks_.end(), [id](const auto &h) { return h.first == id; }),
                   idleHooks_.end());
}

bool EventManager::RunIdleHooks() {
  bool progressed = false;
  // A hook may remove itself or add another: run a snapshot.
  auto hooks = idleHooks_;
  // The hook is called before the || is evaluated, so one that made progress does not keep later
  // hooks from running.
  for (auto &entry : hooks) progressed = entry.second() || progressed;
  return progressed;
}

EFI_STATUS EventManager::Wait(UINTN count, EFI_EVENT *events, UINTN *index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (current_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  uint64_t start = clock_.Now();
  const FirmwareQuirks &quirks = firmware_.Quirks();
  for (uint64_t round = 0; round < kWaitRounds; ++round) {
    for (UINTN i = 0; i < count; ++i) {
      Event *event = Find(events[i]);
      EFI_STATUS status = event != nullptr && event->type == 0 && quirks.waitRefusesPlainEvents
                              ? EFI_INVALID_PARAMETER
                              : Check(events[i]);
      // Anything but EFI_NOT_READY ends the wait, errors included. When several events are
      // signalled, the earliest in the array wins and the others keep their signals.
      if (status == EFI_NOT_READY) continue;
      if (status != EFI_INVALID_PARAMETER || !quirks.waitLeavesIndexOnError) *index = i;
      return status;
    }
    // After a hook made progress the events are checked again before any time passes; kWaitRounds
    // bounds hooks that keep reporting progress.
    if (RunIdleHooks()) continue;
    uint64_t next = 0;
    if (!clock_.NextDeadline(&next)) {
      firmware_.Fault("WaitForEvent would block forever: nothing is signalled and no timer or scripted input is pending");
      return EFI_ABORTED;
    }
    // Measured from the start of this wait, so many short timers can't add up past the limit.
    if (next > start && next - start > waitLimit_) break;
    Advance(next > clock_.Now() ? next - clock_.Now() : 0);
  }
  firmware_.Fault("WaitForEvent gave up: the virtual clock advanced past its limit (or too many rounds) with nothing signalled");
  return EFI_ABORTED;
}

}  // namespace host
