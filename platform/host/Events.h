// Task priority levels, events, notifications and timers.
//
// Invariants: the current level only moves up through Raise and down through Restore; a
// signalled EVT_NOTIFY_SIGNAL event is queued once at its level until its notification
// runs; notifications run whenever the level drops below theirs, highest level first and in
// signal order within a level, each with the current level set to its own.
#pragma once

#include <uefi/SystemTable.h>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/host/FirmwareContext.h"
#include "platform/host/VirtualClock.h"

namespace host {

inline constexpr EFI_GUID gEfiEventGroupExitBootServicesGuid = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
inline constexpr EFI_GUID gEfiEventGroupVirtualAddressChangeGuid = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};

class EventManager {
 public:
  // A timer armed with a period or delay of 0 fires at the next tick of this length.
  static constexpr uint64_t kTick = 100000;  // 10 ms
  // How far one WaitForEvent may advance the virtual clock before it gives up.
  static constexpr uint64_t kDefaultWaitLimit = 36000ull * 10000000ull;  // ten virtual hours
  // How many rounds of checking, idle hooks and clock advances one WaitForEvent may take.
  static constexpr uint64_t kWaitRounds = 1000000;

  explicit EventManager(FirmwareContext &firmware) : firmware_(firmware) {}
  ~EventManager();
  EventManager(const EventManager &) = delete;
  EventManager &operator=(const EventManager &) = delete;

  // ---- Task priority
  EFI_TPL Raise(EFI_TPL level);
  void Restore(EFI_TPL level);
  EFI_TPL Current() const { return current_; }
  // Raises to level unless the current level is already higher; returns the level to restore.
  EFI_TPL RaiseToAtLeast(EFI_TPL level) { return level > current_ ? Raise(level) : current_; }

  // ---- Boot services
  EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID *context,
                    const EFI_GUID *group, EFI_EVENT *event);
  EFI_STATUS Signal(EFI_EVENT event);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  EFI_STATUS Wait(UINTN count, EFI_EVENT *events, UINTN *index);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);

  // ---- Host side
  bool IsEvent(EFI_EVENT event) const { return events_.count(event) != 0; }
  size_t Count() const { return events_.size(); }
  // Signals every event of the group (exit-boot-services and the like).
  void SignalGroup(const EFI_GUID &group);

  uint64_t Now() const { return clock_.Now(); }
  // Moves the clock forward, firing due timers and scheduled actions in deadline order; each
  // timer's notification runs at its level as far as the current level allows.
  void Advance(uint64_t delta);
  // Runs action when the clock reaches deadline (at once on the next advance if it is past).
  void At(uint64_t deadline, VirtualClock::Action action) { clock_.At(deadline, std::move(action)); }

  // Run by WaitForEvent while nothing it waits for is signalled, before the clock moves on;
  // a hook returns true when it did something (delivered a frame, say) that may signal.
  int AddIdleHook(std::function<bool()> hook);
  void RemoveIdleHook(int id);
  void SetWaitLimit(uint64_t limit) { waitLimit_ = limit; }

  // Called with every event being closed, before it goes (protocol notify registrations).
  void SetCloseObserver(std::function<void(EFI_EVENT)> observer) { closeObserver_ = std::move(observer); }

 private:
  struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    VOID *context;
    bool inGroup;
    EFI_GUID group;
    bool signalled = false;
    bool queued = false;
  };

  Event *Find(EFI_EVENT event) const;
  void SignalOne(Event *event);
  void Queue(Event *event);
  void Unqueue(Event *event);
  // Runs every queued notification above level; leaves the current level at level.
  void DispatchAbove(EFI_TPL level);
  bool RunIdleHooks();

  FirmwareContext &firmware_;
  EFI_TPL current_ = TPL_APPLICATION;
  std::unordered_map<EFI_EVENT, std::unique_ptr<Event>> events_;
  std::vector<Event *> order_;  // creation order, for groups
  std::deque<Event *> pending_[TPL_HIGH_LEVEL + 1];
  VirtualClock clock_;
  std::vector<std::pair<int, std::function<bool()>>> idleHooks_;
  int nextHookId_ = 1;
  uint64_t waitLimit_ = kDefaultWaitLimit;
  std::function<void(EFI_EVENT)> closeObserver_;
};

}  // namespace host
