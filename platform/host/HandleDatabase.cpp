/*
 * Keeps the handles, the protocol interfaces installed on them and the records of who has an
 * interface open, and answers the UEFI protocol services from these. Opens leave the records that
 * later decide whether an interface may be removed. Removal, reinstall and an exclusive open first
 * have the drivers holding the interface disconnected; that can run driver code which changes this
 * database, so these paths look the interface up again afterwards. An install also queues an entry
 * under the notify registrations for its protocol, and the locate calls hand those entries out one
 * at a time.
 */
#include "platform/host/HandleDatabase.h"

#include <uefi/protocol/DevicePathNodes.h>

#include <algorithm>
#include <cstring>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/Firmware.h"

namespace host {

namespace {

// Open compares the attributes with these as whole values, not bit by bit. BY_DRIVER with
// EXCLUSIVE is the one combination let through; GET_PROTOCOL with TEST_PROTOCOL, for example, is
// refused.
constexpr UINT32 kKnownAttributes[] = {
    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL,
    EFI_OPEN_PROTOCOL_GET_PROTOCOL,
    EFI_OPEN_PROTOCOL_TEST_PROTOCOL,
    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER,
    EFI_OPEN_PROTOCOL_BY_DRIVER,
    EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE,
    EFI_OPEN_PROTOCOL_EXCLUSIVE,
};

// The firmware's own handle's device path: a vendor node of its own, so that no search for
// another device ends on it.
struct FirmwarePath {
  // A device path is walked by adding a node's length to its address, so the end node has to
  // follow this one directly.
  DEVICE_NODE_VENDOR vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
// A node's length is stored as two bytes, low byte first, so writing {sizeof, 0} holds only while
// the node is shorter than 256 bytes.
constexpr FirmwarePath kFirmwarePath = {
    {{HARDWARE_DEVICE_PATH, HW_SUBTYPE_VENDOR, {sizeof(DEVICE_NODE_VENDOR), 0}},
     {0x7c915e2b, 0x3d04, 0x6a4f, {0x8e, 0x17, 0xc9, 0x52, 0x3a, 0x60, 0xd8, 0x41}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// Tests the bit, so BY_DRIVER with EXCLUSIVE counts as a driver's open too.
bool ByDriver(UINT32 attributes) { return (attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0; }
bool Exclusive(UINT32 attributes) { return (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0; }

}  // namespace

// Gives the firmware a handle of its own, which HandleProtocol names as the agent of its opens.
// The const_cast is there because interfaces are kept as plain VOID pointers; the path itself is
// constant and must not be written through.
HandleDatabase::HandleDatabase(Firmware &firmware) : firmware_(firmware) {
  Install(&firmwareHandle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
          const_cast<FirmwarePath *>(&kFirmwarePath));
}

HandleDatabase::~HandleDatabase() = default;

// The handle serves only as a map key and is not dereferenced, so an unknown value gives null.
HandleDatabase::Handle *HandleDatabase::Find(EFI_HANDLE handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

// Null means either an unknown handle or a handle without the protocol. The pointer survives
// installs of other interfaces, as the records are held by unique_ptr, but not the removal of this
// one.
HandleDatabase::Interface *HandleDatabase::FindInterface(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  Handle *record = Find(handle);
  if (record == nullptr) return nullptr;
  for (auto &interface : record->interfaces)
    if (interface->protocol == protocol) return interface.get();
  return nullptr;
}

// Oldest handle first, by creation number, because the map's own order says nothing about age. The
// searches rely on this to prefer the oldest match. The result is a copy, so the database may
// change while a caller walks it.
std::vector<EFI_HANDLE> HandleDatabase::AllHandles() const {
  std::vector<std::pair<uint64_t, EFI_HANDLE>> ordered;
  for (const auto &[handle, record] : handles_) ordered.emplace_back(record->order, handle);
  std::sort(ordered.begin(), ordered.end());
  std::vector<EFI_HANDLE> out;
  for (const auto &entry : ordered) out.push_back(entry.second);
  return out;
}

// The handle's value is the address of its record. The new handle has no interfaces yet, so the
// caller must install one, or the handle stays behind empty.
EFI_HANDLE HandleDatabase::NewHandle() {
  auto record = std::make_unique<Handle>();
  record->order = nextOrder_++;
  // Read before the move below, which leaves record null.
  EFI_HANDLE handle = record.get();
  handles_.emplace(handle, std::move(record));
  return handle;
}

// A handle exists only as long as it carries an interface; this is called after removals to keep
// that rule. An unknown handle is ignored.
void HandleDatabase::DeleteHandleIfEmpty(EFI_HANDLE handle) {
  Handle *record = Find(handle);
  if (record != nullptr && record->interfaces.empty()) handles_.erase(handle);
}

// Collects the controllers named in BY_CHILD_CONTROLLER records on any of the controller's
// interfaces. A null agent matches the records of all agents, and a child that opened several
// interfaces is listed once.
std::vector<EFI_HANDLE> HandleDatabase::ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const {
  std::vector<EFI_HANDLE> out;
  Handle *record = Find(controller);
  if (record == nullptr) return out;
  for (const auto &interface : record->interfaces)
    for (const OpenRecord &open : interface->opens)
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (agent == nullptr || open.agent == agent) &&
          std::find(out.begin(), out.end(), open.controller) == out.end())
        out.push_back(open.controller);
  return out;
}

// The agents with a BY_DRIVER record on any interface of the controller, each listed once even if
// it holds several.
std::vector<EFI_HANDLE> HandleDatabase::DriversOf(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> out;
  Handle *record = Find(controller);
  if (record == nullptr) return out;
  for (const auto &interface : record->interfaces)
    for (const OpenRecord &open : interface->opens)
      if (ByDriver(open.attributes) && std::find(out.begin(), out.end(), open.agent) == out.end())
        out.push_back(open.agent);
  return out;
}

// Queues the install under the registrations for this protocol, then signals their events. All
// entries are queued before the first signal, so a notification that calls LocateProtocol with its
// key already finds the install.
void HandleDatabase::Notify(EFI_HANDLE handle, const Interface &interface) {
  // Signalling may run notifications that register or close: collect the events first.
  std::vector<EFI_EVENT> events;
  for (auto &registration : registrations_) {
    if (!(registration->protocol == interface.protocol)) continue;
    registration->fresh.emplace_back(handle, interface.interface);
    events.push_back(registration->event);
  }
  // Works on the copied list only, since a notification may change registrations_ meanwhile.
  for (EFI_EVENT event : events) firmware_.Events().Signal(event);
}

// Drops the agent's open records on all handles, whatever their attributes or open count. Records
// that name it only as controller stay.
void HandleDatabase::CloseAllByAgent(EFI_HANDLE agent) {
  for (auto &[handle, record] : handles_)
    for (auto &interface : record->interfaces) {
      auto &opens = interface->opens;
      opens.erase(std::remove_if(opens.begin(), opens.end(), [agent](const OpenRecord &o) { return o.agent == agent; }),
                  opens.end());
    }
}

// Registrations for the event go together with the installs they have not reported, and their keys
// are unknown from then on. The other keys stay valid: erasing moves the unique_ptrs, not the
// registrations they point to.
void HandleDatabase::ForgetEvent(EFI_EVENT event) {
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [event](const auto &r) { return r->event == event; }),
                       registrations_.end());
}

// ---- Install and uninstall ------------------------------------------------------------------

EFI_STATUS HandleDatabase::Install(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                   VOID *interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr && !IsHandle(*handle)) return EFI_INVALID_PARAMETER;
  // A handle carries at most one interface per protocol; FindInterface, which stops at the first
  // match, depends on it.
  if (*handle != nullptr && FindInterface(*handle, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  // A new handle is made only after the checks have passed, so a refused install leaves no empty
  // handle behind.
  EFI_HANDLE target = *handle != nullptr ? *handle : NewHandle();
  auto record = std::make_unique<Interface>();
  record->protocol = *protocol;
  record->interface = interface;
  Interface *raw = record.get();
  Find(target)->interfaces.push_back(std::move(record));
  *handle = target;
  // Comes last because a notification may use the database at once: by now the interface is in
  // place and the caller's handle is set.
  Notify(target, *raw);
  return EFI_SUCCESS;
}

// Has the drivers with a BY_DRIVER record on the interface disconnected from the handle, and
// returns false if such a record is still there afterwards. Holders of other records, such as a
// plain EXCLUSIVE open or a child controller, are not asked to let go.
bool HandleDatabase::DisconnectOpeners(EFI_HANDLE handle, Interface *interface) {
  // Gathered before the first Disconnect, because disconnecting a driver can change the list of
  // opens being walked.
  std::vector<EFI_HANDLE> agents;
  for (const OpenRecord &open : interface->opens)
    if (ByDriver(open.attributes) && std::find(agents.begin(), agents.end(), open.agent) == agents.end())
      agents.push_back(open.agent);
  for (EFI_HANDLE agent : agents) firmware_.Drivers().Disconnect(handle, agent, nullptr);
  // A Stop may have uninstalled the interface itself.
  for (const OpenRecord &open : interface->opens)
    if (ByDriver(open.attributes)) return false;
  return true;
}

// The common path of Uninstall, UninstallMultiple and the undo in InstallMultiple. The interface
// pointer must match the installed one, then drivers are disconnected, plain lookups dropped, and
// any record still left refuses the removal.
EFI_STATUS HandleDatabase::RemoveInterface(EFI_HANDLE handle, const EFI_GUID &protocol, VOID *interface,
                                           bool keepHandle) {
  Interface *record = FindInterface(handle, protocol);
  if (record == nullptr || record->interface != interface) return EFI_NOT_FOUND;
  bool released = DisconnectOpeners(handle, record);
  // A driver's Stop can change this handle, so the record is looked up and compared again before
  // it is used.
  record = FindInterface(handle, protocol);
  if (record == nullptr || record->interface != interface) return EFI_NOT_FOUND;
  const FirmwareQuirks &quirks = firmware_.Quirks();
  if (released || quirks.refusedUninstallDropsLookups) {
    // Plain lookups need no consent: their records simply go.
    auto &opens = record->opens;
    opens.erase(std::remove_if(opens.begin(), opens.end(),
                               [](const OpenRecord &o) {
                                 return (o.attributes & (EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                                         EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                                         EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) != 0;
                               }),
                opens.end());
  }
  // Example: an interface with one GET_PROTOCOL and one BY_CHILD_CONTROLLER record and no driver.
  // The first record was dropped above, the second remains, and the caller gets EFI_ACCESS_DENIED.
  if (!released || !record->opens.empty()) {
    // The interface stays, so drivers that did let go get the chance to take it again.
    if (!quirks.refusedUninstallReconnectsNothing) firmware_.Drivers().Connect(handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  // Forget installs not yet reported through notify keys.
  for (auto &registration : registrations_) {
    auto &fresh = registration->fresh;
    // Otherwise LocateProtocol with a key could still hand out this pointer after its owner has
    // released what it points to.
    fresh.erase(std::remove(fresh.begin(), fresh.end(), std::make_pair(handle, interface)), fresh.end());
  }
  auto &interfaces = Find(handle)->interfaces;
  // Destroys the interface record along with its list entry; record must not be used after this.
  interfaces.erase(std::find_if(interfaces.begin(), interfaces.end(), [&](const auto &i) { return i.get() == record; }));
  // UninstallMultiple keeps the handle even when its last interface goes, so that it can put the
  // interfaces back on the same handle if a later removal fails.
  if (!keepHandle) DeleteHandleIfEmpty(handle);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *interface) {
  if (protocol == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  return RemoveInterface(handle, *protocol, interface, false);
}

// Swaps the pointer inside the existing record, so its place on the handle and the opens that are
// not a driver's stay as they are. Only a driver that does not let go refuses the swap; unlike in
// RemoveInterface, other records do not.
EFI_STATUS HandleDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldInterface,
                                     VOID *newInterface) {
  if (protocol == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  Interface *record = FindInterface(handle, *protocol);
  if (record == nullptr || record->interface != oldInterface) return EFI_NOT_FOUND;
  if (!DisconnectOpeners(handle, record)) {
    firmware_.Drivers().Connect(handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  record = FindInterface(handle, *protocol);
  if (record == nullptr || record->interface != oldInterface) return EFI_NOT_FOUND;
  record->interface = newInterface;
  // Unreported installs must not hand out the old pointer. With (handle, old) queued under a key,
  // this makes it (handle, new) and Notify appends another (handle, new), so the key reports the
  // new interface twice.
  for (auto &registration : registrations_)
    for (auto &entry : registration->fresh)
      if (entry.first == handle && entry.second == oldInterface) entry.second = newInterface;
  Notify(handle, *record);
  // Drivers that let go of the old interface get the chance to take the new one.
  firmware_.Drivers().Connect(handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

// Installs all the pairs or none. The arguments are GUID and interface pairs ended by a null GUID;
// they are read into a list first so that the undo can go back over them.
EFI_STATUS HandleDatabase::InstallMultiple(EFI_HANDLE *handle, va_list pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<const EFI_GUID *, VOID *>> list;
  for (;;) {
    const EFI_GUID *protocol = va_arg(pairs, const EFI_GUID *);
    if (protocol == nullptr) break;
    list.emplace_back(protocol, va_arg(pairs, VOID *));
  }
  // No pairs count as success, with *handle left untouched.
  if (list.empty()) return EFI_SUCCESS;
  EFI_HANDLE original = *handle;

  EventManager &events = firmware_.Events();
  // Notifications at TPL_NOTIFY or below wait until Restore, when the set is either complete or
  // undone. That is why failures in the loop break out instead of returning: the level has to be
  // restored.
  EFI_TPL saved = events.RaiseToAtLeast(TPL_NOTIFY);
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  // On a break, installed is the index of the pair that failed and also the number already in
  // place. If the third of three fails it is 2, and the undo removes pairs 1 and 0.
  for (; installed < list.size(); ++installed) {
    auto [protocol, interface] = list[installed];
    // One device path identifies one handle.
    if (*protocol == gEfiDevicePathProtocolGuid && interface != nullptr) {
      auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(interface);
      // A copy, because LocateDevicePath moves the pointer past the part it matched. If it stops
      // at the end node, a handle already has this very path. With only a parent's path installed,
      // the child's own node remains and the install goes ahead.
      EFI_DEVICE_PATH_PROTOCOL *remaining = path;
      EFI_HANDLE existing = nullptr;
      if (LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &existing) == EFI_SUCCESS &&
          IsEndNode(remaining)) {
        status = EFI_ALREADY_STARTED;
        break;
      }
    }
    status = Install(handle, protocol, EFI_NATIVE_INTERFACE, interface);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    while (installed > 0) {
      --installed;
      // If the handle was created by this call, removing its last interface deletes it as well,
      // hence the reset of *handle below.
      RemoveInterface(*handle, *list[installed].first, list[installed].second, false);
    }
    if (!firmware_.Quirks().failedInstallKeepsHandle) *handle = original;
  }
  events.Restore(saved);
  return status;
}

// Removes all the pairs or puts back those already removed. Unlike Uninstall, it reports any
// failed removal as EFI_INVALID_PARAMETER, even one refused because the interface is in use.
EFI_STATUS HandleDatabase::UninstallMultiple(EFI_HANDLE handle, va_list pairs) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> list;
  for (;;) {
    const EFI_GUID *protocol = va_arg(pairs, const EFI_GUID *);
    if (protocol == nullptr) break;
    list.emplace_back(protocol, va_arg(pairs, VOID *));
  }
  if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
  size_t removed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; removed < list.size(); ++removed) {
    status = RemoveInterface(handle, *list[removed].first, list[removed].second, true);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Putting an interface back is a fresh install: it is signalled to the notify registrations
    // again, and open records dropped by the removal do not return.
    while (removed > 0) {
      --removed;
      // Install takes a pointer to the handle; a non-null value makes it use that handle rather
      // than create one.
      EFI_HANDLE target = handle;
      Install(&target, list[removed].first, EFI_NATIVE_INTERFACE, list[removed].second);
    }
    return EFI_INVALID_PARAMETER;
  }
  // Put off until all removals have succeeded, as no undo needs the handle any more.
  DeleteHandleIfEmpty(handle);
  return EFI_SUCCESS;
}

// ---- Lookups --------------------------------------------------------------------------------

EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface) {
  // Recorded with the firmware as agent and no controller, so repeated calls for one interface
  // raise the count of a single record. Such a record does not stop an uninstall.
  return Open(handle, protocol, interface, firmwareHandle_, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// The key given out is the registration's address. Its queue starts empty, so interfaces installed
// earlier are not reported through it.
EFI_STATUS HandleDatabase::RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  if (protocol == nullptr || registration == nullptr || !firmware_.Events().IsEvent(event))
    return EFI_INVALID_PARAMETER;
  auto record = std::make_unique<Registration>();
  record->protocol = *protocol;
  record->event = event;
  *registration = record.get();
  registrations_.push_back(std::move(record));
  return EFI_SUCCESS;
}

// Finds the handles for LocateHandle and LocateHandleBuffer. For a notify key it only looks at the
// front of the queue; the callers remove the entry once they have delivered the handle, so a call
// that fails for lack of room loses nothing.
std::vector<EFI_HANDLE> HandleDatabase::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                               EFI_STATUS *status) {
  std::vector<EFI_HANDLE> out;
  *status = EFI_SUCCESS;
  switch (type) {
    // The :: picks the UEFI enumerator; inside the class the bare name means the member function.
    case ::AllHandles:
      out = AllHandles();
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        return out;
      }
      for (EFI_HANDLE handle : AllHandles())
        if (FindInterface(handle, *protocol) != nullptr) out.push_back(handle);
      break;
    case ByRegisterNotify: {
      // The key is compared with known addresses and not dereferenced, so a made-up or forgotten
      // key ends in EFI_INVALID_PARAMETER.
      auto it = std::find_if(registrations_.begin(), registrations_.end(), [key](const auto &r) { return r.get() == key; });
      if (key == nullptr || it == registrations_.end()) {
        *status = EFI_INVALID_PARAMETER;
        return out;
      }
      // One handle per call: the oldest install this key has not reported yet.
      if (!(*it)->fresh.empty()) out.push_back((*it)->fresh.front().first);
      break;
    }
    default:
      *status = EFI_INVALID_PARAMETER;
      return out;
  }
  if (out.empty()) *status = EFI_NOT_FOUND;
  return out;
}

EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                        UINTN *bufferSize, EFI_HANDLE *buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, key, &status);
  if (EFI_ERROR(status)) return status;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // With three handles of 8 bytes each, a size of 16 gives EFI_BUFFER_TOO_SMALL and sets
  // *bufferSize to 24.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked only after the size, so that a first call with size 0 and a null buffer learns the
  // needed size instead of failing here.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *bufferSize = needed;
  if (type == ByRegisterNotify) {
    // Needs no check for end(): Search succeeded, so the key is known and its queue has an entry.
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [key](const auto &r) { return r.get() == key; });
    (*it)->fresh.erase((*it)->fresh.begin());
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                              UINTN *count, EFI_HANDLE **buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  EFI_STATUS status;
  std::vector<EFI_HANDLE> found = Search(type, protocol, key, &status);
  if (EFI_ERROR(status)) return status;
  // Pool memory that the caller has to free. If there is none, the notify entry is still queued
  // and a later call can report it.
  auto *out = static_cast<EFI_HANDLE *>(firmware_.Pool().AllocateForCaller(found.size() * sizeof(EFI_HANDLE)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, found.data(), found.size() * sizeof(EFI_HANDLE));
  if (type == ByRegisterNotify) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [key](const auto &r) { return r.get() == key; });
    (*it)->fresh.erase((*it)->fresh.begin());
  }
  *count = found.size();
  *buffer = out;
  return EFI_SUCCESS;
}

// With a registration, it takes the oldest unreported install from that key's queue, and protocol
// is only checked for null. Without one, it takes the interface on the oldest handle that has the
// protocol.
EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [registration](const auto &r) { return r.get() == registration; });
    // An unknown key and one with nothing new give the same answer here, while LocateHandle tells
    // them apart.
    if (it == registrations_.end() || (*it)->fresh.empty()) return EFI_NOT_FOUND;
    *interface = (*it)->fresh.front().second;
    (*it)->fresh.erase((*it)->fresh.begin());
    return EFI_SUCCESS;
  }
  for (EFI_HANDLE handle : AllHandles()) {
    // Success rests on the record, not the pointer: an interface installed as null is found and
    // returned as null.
    if (Interface *record = FindInterface(handle, *protocol)) {
      *interface = record->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                            EFI_HANDLE *device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  if (DevicePathSize(*path) == 0) return EFI_INVALID_PARAMETER;
  EFI_HANDLE best = nullptr;
  // Counts the bytes of the matched nodes without the end node. If one handle matches 20 bytes of
  // the path and another 26, the second wins and *path moves on by 26.
  size_t bestBytes = 0;
  for (EFI_HANDLE handle : AllHandles()) {
    if (FindInterface(handle, *protocol) == nullptr) continue;
    Interface *pathRecord = FindInterface(handle, gEfiDevicePathProtocolGuid);
    if (pathRecord == nullptr || pathRecord->interface == nullptr) continue;
    auto *candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(pathRecord->interface);
    size_t bytes = DevicePathPrefixBytes(candidate);
    if (bytes == SIZE_MAX || !IsNodePrefix(candidate, *path)) continue;
    // The longest prefix wins; among equals, the oldest handle.
    if (best == nullptr || bytes > bestBytes) {
      best = handle;
      bestBytes = bytes;
    }
  }
  // *path and *device are written only on success, so a caller's path is unchanged when nothing
  // matches.
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + bestBytes);
  return EFI_SUCCESS;
}

// ---- Open-protocol records ------------------------------------------------------------------

EFI_STATUS HandleDatabase::Open(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface, EFI_HANDLE agent,
                                EFI_HANDLE controller, UINT32 attributes) {
  // Parameter checks, in the order that decides which status a caller sees.
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // TEST_PROTOCOL only asks whether the protocol is there, so it alone may come without a place
  // for the interface.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface == nullptr) return EFI_INVALID_PARAMETER;
  // Cleared ahead of the remaining checks, so the failures that follow leave null rather than a
  // stale pointer.
  if (interface != nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = nullptr;
  if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
  if (std::find(std::begin(kKnownAttributes), std::end(kKnownAttributes), attributes) == std::end(kKnownAttributes))
    return EFI_INVALID_PARAMETER;
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(agent) || !IsHandle(controller) || handle == controller) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent) || !IsHandle(controller)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // A plain EXCLUSIVE open needs a valid agent only; its controller is recorded unchecked, as
      // are agent and controller of the plain lookups.
      if (!IsHandle(agent)) return EFI_INVALID_PARAMETER;
      break;
    default:
      break;
  }
  Interface *record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_UNSUPPORTED;
  const FirmwareQuirks &quirks = firmware_.Quirks();
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL && !quirks.testOpensLeaveRecords) return EFI_SUCCESS;

  // Conflicts with the records already there.
  if (ByDriver(attributes) || Exclusive(attributes)) {
    // The whole list is read before deciding, so the answer does not depend on the order of the
    // records.
    bool exclusiveHeld = false, sameAgent = false, otherDriver = false;
    for (const OpenRecord &open : record->opens) {
      if (Exclusive(open.attributes)) exclusiveHeld = true;
      if (ByDriver(open.attributes)) {
        if (open.agent == agent) sameAgent = true;
        else otherDriver = true;
      }
    }
    // Tested before exclusiveHeld: an agent that already holds the interface BY_DRIVER and
    // EXCLUSIVE and asks again gets EFI_ALREADY_STARTED, not EFI_ACCESS_DENIED.
    if (sameAgent) {
      *interface = quirks.alreadyStartedWithoutInterface ? nullptr : record->interface;
      return EFI_ALREADY_STARTED;
    }
    if (exclusiveHeld) return EFI_ACCESS_DENIED;
    if (otherDriver) {
      // Only an exclusive request may push another driver out; a plain BY_DRIVER request gives way
      // to it.
      if (!Exclusive(attributes)) return EFI_ACCESS_DENIED;
      // An exclusive open takes the interface from the drivers holding it.
      if (!DisconnectOpeners(handle, record)) return EFI_ACCESS_DENIED;
      // Disconnecting may have changed the handle, and with it the record found above.
      record = FindInterface(handle, *protocol);
      if (record == nullptr) return EFI_UNSUPPORTED;
    }
  }

  // A TEST_PROTOCOL open gets this far only with testOpensLeaveRecords, and its interface may be
  // null.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = record->interface;
  for (OpenRecord &open : record->opens) {
    // A repeated open with the same agent, controller and attributes is counted, not listed again.
    // Two HandleProtocol calls leave one record with openCount 2.
    if (open.agent == agent && open.controller == controller && open.attributes == attributes) {
      ++open.openCount;
      return EFI_SUCCESS;
    }
  }
  record->opens.push_back(OpenRecord{agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// Ends all opens of this agent for this controller at once, whatever their attributes; a record
// with openCount 2 goes with a single Close.
EFI_STATUS HandleDatabase::Close(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
  if (protocol == nullptr || !IsHandle(handle) || !IsHandle(agent)) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && !IsHandle(controller)) return EFI_INVALID_PARAMETER;
  Interface *record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_NOT_FOUND;
  auto &opens = record->opens;
  auto end = std::remove_if(opens.begin(), opens.end(),
                            [&](const OpenRecord &o) { return o.agent == agent && o.controller == controller; });
  // Nothing matched, so remove_if has moved nothing and the list is as it was.
  if (end == opens.end()) return EFI_NOT_FOUND;
  opens.erase(end, opens.end());
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::OpenInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                           EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  *entries = nullptr;
  *count = 0;
  Interface *record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_NOT_FOUND;
  // Always a buffer, even for no records, so a caller can free what it got on success.
  size_t n = record->opens.size();
  auto *out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      firmware_.Pool().AllocateForCaller(std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < n; ++i) {
    const OpenRecord &open = record->opens[i];
    // A copy of the record, so later opens and closes do not show in the caller's buffer.
    out[i] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{open.agent, open.controller, open.attributes, open.openCount};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

// The array is pool memory for the caller to free, but the GUIDs it points to lie in the interface
// records. An entry is good only while that interface stays installed.
EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  if (protocols == nullptr || count == nullptr || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  Handle *record = Find(handle);
  size_t n = record->interfaces.size();
  auto *out = static_cast<EFI_GUID **>(firmware_.Pool().AllocateForCaller(std::max<size_t>(n, 1) * sizeof(EFI_GUID *)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < n; ++i) out[i] = &record->interfaces[i]->protocol;
  *protocols = out;
  *count = n;
  return EFI_SUCCESS;
}

}  // namespace host
