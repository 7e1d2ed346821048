/*
 * Matches driver bindings to a controller and takes them off again. Connect builds one ordered
 * candidate list, offers the controller to each binding through Supported and Start, and may then
 * go down into the controller's children. Disconnect asks the handle database which drivers hold
 * the controller and stops children before the driver itself. Both call driver code that can
 * change the database, so handles and interfaces are looked up again after such calls instead of
 * being relied on.
 */
#include "platform/host/DriverConnect.h"

#include <algorithm>
#include <vector>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/Firmware.h"

namespace host {

namespace {

// Keeps the handle beside the binding so that the connect loop can check that the handle still
// carries a binding before it calls through the pointer.
struct Candidate {
  EFI_HANDLE handle;
  EFI_DRIVER_BINDING_PROTOCOL *binding;
};

}  // namespace

EFI_STATUS DriverConnect::Connect(EFI_HANDLE controller, EFI_HANDLE *driverImages, EFI_DEVICE_PATH_PROTOCOL *remaining,
                                  bool recursive) {
  return ConnectAt(controller, driverImages, remaining, recursive, 0);
}

EFI_STATUS DriverConnect::ConnectAt(EFI_HANDLE controller, EFI_HANDLE *driverImages,
                                    EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive, int depth) {
  HandleDatabase &handles = firmware_.Handles();
  if (!handles.IsHandle(controller)) return EFI_INVALID_PARAMETER;

  // The explicit list first, in its order, then every other binding by Version.
  std::vector<Candidate> explicitList, others;
  // A named handle without a driver binding is passed over, not reported as an error.
  for (EFI_HANDLE *image = driverImages; image != nullptr && *image != nullptr; ++image) {
    auto *record = handles.FindInterface(*image, gEfiDriverBindingProtocolGuid);
    if (record != nullptr && record->interface != nullptr)
      explicitList.push_back(Candidate{*image, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(record->interface)});
  }
  for (EFI_HANDLE handle : handles.AllHandles()) {
    auto *record = handles.FindInterface(handle, gEfiDriverBindingProtocolGuid);
    if (record == nullptr || record->interface == nullptr) continue;
    // A driver named in the explicit list must not appear a second time among the others.
    if (std::any_of(explicitList.begin(), explicitList.end(), [handle](const Candidate &c) { return c.handle == handle; }))
      continue;
    others.push_back(Candidate{handle, static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(record->interface)});
  }
  // Stable, so bindings of equal Version keep the order of AllHandles: versions 16, 32, 16 become
  // 32, first 16, second 16.
  std::stable_sort(others.begin(), others.end(),
                   [](const Candidate &a, const Candidate &b) { return a.binding->Version > b.binding->Version; });
  std::vector<Candidate> candidates = explicitList;
  candidates.insert(candidates.end(), others.begin(), others.end());

  // A Start may install what another driver wants: after each one, look again from the
  // top, skipping the drivers already tried.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> tried;
  bool started = false;
  for (bool again = true; again;) {
    again = false;
    for (const Candidate &candidate : candidates) {
      if (std::find(tried.begin(), tried.end(), candidate.binding) != tried.end()) continue;
      if (!handles.IsHandle(candidate.handle) ||
          handles.FindInterface(candidate.handle, gEfiDriverBindingProtocolGuid) == nullptr)
        continue;  // unloaded by an earlier Start or Stop
      if (!handles.IsHandle(controller)) return EFI_INVALID_PARAMETER;
      // A binding that refuses is not added to tried, so it is asked again after another driver's
      // Start, which may have installed what it needs.
      if (candidate.binding->Supported(candidate.binding, controller, remaining) != EFI_SUCCESS) continue;
      // Recorded before Start, so a failed Start is not repeated either. Every new pass adds one
      // binding here, which is what makes the outer loop end.
      tried.push_back(candidate.binding);
      if (candidate.binding->Start(candidate.binding, controller, remaining) == EFI_SUCCESS) started = true;
      again = true;
      break;
    }
  }

  // Runs even when no driver started here. Children get no explicit list and no remaining path,
  // and their results are dropped. The first call has depth 0, so the deepest one has depth 32 and
  // goes no further.
  if (recursive && depth < kMaxDepth && handles.IsHandle(controller)) {
    for (EFI_HANDLE child : handles.ChildrenOf(controller))
      if (handles.IsHandle(child)) ConnectAt(child, nullptr, nullptr, true, depth + 1);
  }
  // An end node asks for no child: success even when no driver started.
  if (!started && remaining != nullptr && IsEndNode(remaining)) return EFI_SUCCESS;
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS DriverConnect::Disconnect(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  HandleDatabase &handles = firmware_.Handles();
  if (!handles.IsHandle(controller)) return EFI_INVALID_PARAMETER;
  if (driverImage != nullptr && !handles.IsHandle(driverImage)) return EFI_INVALID_PARAMETER;
  if (child != nullptr && !handles.IsHandle(child)) return EFI_INVALID_PARAMETER;

  std::vector<EFI_HANDLE> drivers = handles.DriversOf(controller);
  if (driverImage != nullptr) {
    bool holds = std::find(drivers.begin(), drivers.end(), driverImage) != drivers.end();
    // Leaves one entry or none. A named driver that does not hold the controller gives an empty
    // list, and the call returns EFI_SUCCESS with nothing stopped.
    drivers.assign(holds ? 1 : 0, driverImage);
  }
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE driver : drivers) {
    // An earlier Stop may have removed the controller; the result so far is then returned.
    if (!handles.IsHandle(controller)) break;
    auto *record = handles.FindInterface(driver, gEfiDriverBindingProtocolGuid);
    if (record == nullptr || record->interface == nullptr) continue;
    auto *binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(record->interface);

    std::vector<EFI_HANDLE> children = handles.ChildrenOf(controller, driver);
    bool childIsOurs = child != nullptr && std::find(children.begin(), children.end(), child) != children.end();
    // A child that belongs to another driver leaves this list empty and stopAll false, so this
    // driver is left alone.
    std::vector<EFI_HANDLE> toStop = child == nullptr ? children : std::vector<EFI_HANDLE>(childIsOurs ? 1 : 0, child);
    if (!toStop.empty()) {
      EFI_STATUS status = binding->Stop(binding, controller, toStop.size(), toStop.data());
      if (EFI_ERROR(status)) result = status;
    }
    // The driver itself stops once it has no children left, or when all were asked for.
    bool stopAll = child == nullptr || (childIsOurs && children.size() == 1);
    if (!stopAll || !handles.IsHandle(controller)) continue;
    // Asked afresh, because the list taken before Stop no longer tells what is still open.
    if (!handles.ChildrenOf(controller, driver).empty()) {
      result = EFI_DEVICE_ERROR;  // a child the Stop refused to let go of
      continue;
    }
    EFI_STATUS status = binding->Stop(binding, controller, 0, nullptr);
    // Later successes do not clear an error; the last failure is the one returned.
    if (EFI_ERROR(status)) result = status;
  }
  return result;
}

}  // namespace host
