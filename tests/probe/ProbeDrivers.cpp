// The driver model with a driver binding of the probe's own: which calls ConnectController
// and DisconnectController make, and whether uninstalling a protocol a driver holds stops
// that driver.
//
// The driver manages controllers carrying gProbeControllerGuid: Start opens it BY_DRIVER
// and makes one child handle (gProbeChildGuid) that opens it BY_CHILD_CONTROLLER; Stop with
// children destroys them, Stop without closes the controller (unless told to refuse).
#include <uefi/protocol/DriverBinding.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"driver";

// Binding has to stay the first member, because DriverOf casts a pointer to it into a pointer to
// the whole record.
struct PROBE_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  PROBE_TRACE Trace;
  EFI_HANDLE Child;
  BOOLEAN RefuseStop;
};

PROBE_DRIVER gDriver;
// Their addresses serve as the interface pointers of the two probe protocols, so an uninstall must
// pass the same address as the install.
UINT32 gController = 1, gChild = 2;

PROBE_DRIVER *DriverOf(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<PROBE_DRIVER *>(This); }

VOID Note(PROBE_DRIVER *Driver, const CHAR16 *Format, EFI_STATUS Status) {
  CHAR16 word[48];
  // The size is given in bytes: 96 for 48 characters.
  PrintUtf16(word, sizeof(word), Format, Status);
  ProbeTraceAdd(&Driver->Trace, word);
}

EFI_STATUS EFIAPI ProbeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  PROBE_DRIVER *driver = DriverOf(This);
  VOID *interface = nullptr;
  // A trial open. If this driver already manages the controller, the firmware answers
  // EFI_ALREADY_STARTED, which is noted and returned.
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gProbeControllerGuid, &interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status == EFI_UNSUPPORTED) return status;  // not ours: leave no trace of other controllers
  // The trial open has to be undone, or the same open in ProbeStart would find the controller
  // taken. It is closed only on success: after EFI_ALREADY_STARTED the record belongs to the
  // running driver, and closing it would drop that driver's hold.
  if (!EFI_ERROR(status)) gBS->CloseProtocol(Controller, &gProbeControllerGuid, This->DriverBindingHandle, Controller);
  Note(driver, u"Supported:%r", status);
  return status;
}

EFI_STATUS EFIAPI ProbeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  PROBE_DRIVER *driver = DriverOf(This);
  VOID *interface = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gProbeControllerGuid, &interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(status)) {
    driver->Child = ProbeNewHandle(&gProbeChildGuid, &gChild);
    // This record ties the child to the controller; from it the firmware learns which children to
    // hand to Stop.
    status = gBS->OpenProtocol(Controller, &gProbeControllerGuid, &interface, This->DriverBindingHandle,
                               driver->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  Note(driver, u"Start:%r", status);
  return status;
}

// To disconnect a controller with a child the firmware calls this twice, first with the children
// and then with none, which leaves Stop(1) and Stop(0) in the trace.
EFI_STATUS EFIAPI ProbeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                            EFI_HANDLE *ChildHandleBuffer) {
  PROBE_DRIVER *driver = DriverOf(This);
  CHAR16 word[48];
  // The cast gives %lu the 64-bit argument it reads, whatever the width of UINTN.
  PrintUtf16(word, sizeof(word), u"Stop(%lu)", UINT64(NumberOfChildren));
  ProbeTraceAdd(&driver->Trace, word);
  for (UINTN i = 0; i < NumberOfChildren; ++i) {
    if (ChildHandleBuffer[i] != driver->Child) continue;
    // The child's open is closed before its handle goes, so that the controller keeps no record
    // naming a removed handle.
    gBS->CloseProtocol(Controller, &gProbeControllerGuid, This->DriverBindingHandle, driver->Child);
    ProbeRemove(driver->Child, &gProbeChildGuid, &gChild);
    driver->Child = nullptr;
  }
  // RefuseStop is looked at only after this return, so a refusing driver still gives up its child
  // and refuses just the call without children.
  if (NumberOfChildren != 0) return EFI_SUCCESS;
  if (driver->RefuseStop) return EFI_DEVICE_ERROR;
  return gBS->CloseProtocol(Controller, &gProbeControllerGuid, This->DriverBindingHandle, Controller);
}

// Undoes whatever a step left: the child, the driver's record, the controller.
VOID Release(EFI_HANDLE Controller) {
  EFI_HANDLE bindingHandle = gDriver.Binding.DriverBindingHandle;
  if (gDriver.Child != nullptr) {
    gBS->CloseProtocol(Controller, &gProbeControllerGuid, bindingHandle, gDriver.Child);
    ProbeRemove(gDriver.Child, &gProbeChildGuid, &gChild);
    gDriver.Child = nullptr;
  }
  // The driver's open goes before the protocol is removed, since an uninstall with the open in
  // place would make the firmware call Stop. If the driver holds nothing, the close merely fails
  // and its status is ignored.
  gBS->CloseProtocol(Controller, &gProbeControllerGuid, bindingHandle, Controller);
  ProbeRemove(Controller, &gProbeControllerGuid, &gController);
}

// The steps share one controller and depend on their order: each starts from the state the one
// before left. The trace is reset before each, so a line shows the calls of its own step.
VOID ConnectAndDisconnect() {
  EFI_HANDLE controller = ProbeNewHandle(&gProbeControllerGuid, &gController);
  ProbeTraceReset(&gDriver.Trace);
  EFI_STATUS connect = gBS->ConnectController(controller, nullptr, nullptr, FALSE);
  ProbeLine(kArea, u"ConnectController: %r, calls %s", connect, ProbeTraceText(&gDriver.Trace));

  ProbeTraceReset(&gDriver.Trace);
  connect = gBS->ConnectController(controller, nullptr, nullptr, FALSE);
  ProbeLine(kArea, u"ConnectController again: %r, calls %s", connect, ProbeTraceText(&gDriver.Trace));

  ProbeTraceReset(&gDriver.Trace);
  EFI_STATUS disconnect = gBS->DisconnectController(controller, nullptr, nullptr);
  ProbeLine(kArea, u"DisconnectController: %r, calls %s", disconnect, ProbeTraceText(&gDriver.Trace));

  ProbeTraceReset(&gDriver.Trace);
  disconnect = gBS->DisconnectController(controller, nullptr, nullptr);
  ProbeLine(kArea, u"DisconnectController again: %r, calls %s", disconnect, ProbeTraceText(&gDriver.Trace));

  ProbeTraceReset(&gDriver.Trace);
  // ConnectController takes a list of driver handles that ends with a null entry.
  EFI_HANDLE named[] = {gDriver.Binding.DriverBindingHandle, nullptr};
  connect = gBS->ConnectController(controller, named, nullptr, FALSE);
  // Read after the connect, because ProbeStart is what sets it. Were it null, the disconnect below
  // would mean all children instead of one.
  EFI_HANDLE child = gDriver.Child;
  // Drops the calls of the connect, so that the line shows those of the disconnect alone.
  ProbeTraceReset(&gDriver.Trace);
  disconnect = gBS->DisconnectController(controller, nullptr, child);
  ProbeLine(kArea, u"ConnectController naming the driver: %r; DisconnectController of its one child: %r, calls %s",
            connect, disconnect, ProbeTraceText(&gDriver.Trace));
  // Stopping the only child may or may not have stopped the driver as well; Release copes with
  // both.
  Release(controller);

  // This handle lacks gProbeControllerGuid, so ProbeSupported returns before noting anything, and
  // the line below prints no calls.
  EFI_HANDLE stranger = ProbeNewHandle(&gProbeAgentGuid, &gController);
  ProbeTraceReset(&gDriver.Trace);
  connect = gBS->ConnectController(stranger, nullptr, nullptr, FALSE);
  disconnect = gBS->DisconnectController(stranger, nullptr, nullptr);
  ProbeLine(kArea, u"a controller no driver supports: ConnectController %r, DisconnectController %r", connect,
            disconnect);
  ProbeRemove(stranger, &gProbeAgentGuid, &gController);
}

VOID UninstallWhileHeld() {
  const BOOLEAN choices[] = {FALSE, TRUE};
  for (BOOLEAN refuse : choices) {
    EFI_HANDLE controller = ProbeNewHandle(&gProbeControllerGuid, &gController);
    gBS->ConnectController(controller, nullptr, nullptr, FALSE);
    // Set after the connect and before the uninstall, so that it affects only the Stop calls the
    // uninstall causes.
    gDriver.RefuseStop = refuse;
    ProbeTraceReset(&gDriver.Trace);
    EFI_STATUS status = gBS->UninstallProtocolInterface(controller, &gProbeControllerGuid, &gController);
    ProbeLine(kArea, u"UninstallProtocolInterface while the driver holds it (%s): %r, calls %s",
              refuse ? u"its Stop refuses" : u"its Stop lets go", status, ProbeTraceText(&gDriver.Trace));
    gDriver.RefuseStop = FALSE;
    // After a success the controller's protocol is gone, and its handle may be too, so Release may
    // touch it only when the uninstall failed.
    if (EFI_ERROR(status)) Release(controller);
  }
}

}  // namespace

VOID ProbeDrivers(EFI_HANDLE ImageHandle) {
  // Starts from an empty record, so no child or refusal from an earlier run carries over.
  gDriver = PROBE_DRIVER{};
  gDriver.Binding.Supported = ProbeSupported;
  gDriver.Binding.Start = ProbeStart;
  gDriver.Binding.Stop = ProbeStop;
  gDriver.Binding.Version = 0x10;
  gDriver.Binding.ImageHandle = ImageHandle;
  ProbeTraceReset(&gDriver.Trace);
  EFI_HANDLE bindingHandle = nullptr;
  EFI_STATUS status = gBS->InstallProtocolInterface(&bindingHandle, &gEfiDriverBindingProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &gDriver.Binding);
  if (EFI_ERROR(status)) {
    ProbeLine(kArea, u"installing the driver binding failed: %r", status);
    return;
  }
  // The handle is known only once the protocol is installed. It must be filled in before the first
  // connect, because every open and close in this driver names it as the agent.
  gDriver.Binding.DriverBindingHandle = bindingHandle;
  ConnectAndDisconnect();
  UninstallWhileHeld();
  // Both steps have released their controllers by now; after this the firmware can no longer call
  // into gDriver.
  gBS->UninstallProtocolInterface(bindingHandle, &gEfiDriverBindingProtocolGuid, &gDriver.Binding);
}
