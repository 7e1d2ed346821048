// Protocol services: installing (and the duplicates the firmware refuses), protocol notify
// with LocateHandle by registration, OpenProtocol's attributes and the records
// OpenProtocolInformation reports.
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/DevicePathNodes.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

// Installs small test protocols on handles of its own, opens, locates and removes them in ways
// that include refused ones, and prints the statuses. The functions share the same few GUIDs and
// interface variables, so each one removes what it installed before the next starts; a leftover
// would show up in later lookups. OpenAttributes builds up open records step by step, and
// PrintOpenRecords prints them between the steps, so its calls depend on the ones before them.
constexpr const CHAR16 *kArea = u"protocol";

// A device path of its own: one vendor hardware node and the end node.
struct PROBE_PATH {
  DEVICE_NODE_VENDOR Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Node lengths are two bytes, low byte first, so the high byte is 0 for these short nodes. Static
// storage keeps the path valid while it is installed.
const PROBE_PATH kProbePath = {
    {{HARDWARE_DEVICE_PATH, HW_SUBTYPE_VENDOR, {sizeof(DEVICE_NODE_VENDOR), 0}}, gProbeAlphaGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

// Only the addresses matter: they are installed as interfaces and compared to see which one a
// lookup returned. The values are never read here.
UINT32 gAlpha = 1, gBeta = 2, gGamma = 3, gAgent = 4;

// Names the handles of one step in the records it prints.
struct NAMED {
  EFI_HANDLE Handle;
  const CHAR16 *Name;
};

// Null is answered before the table is searched, because an open record may have no controller. A
// handle outside the table, such as one of the firmware's own, becomes "other".
const CHAR16 *NameOf(EFI_HANDLE Handle, const NAMED *Names, UINTN Count) {
  if (Handle == nullptr) return u"null";
  for (UINTN i = 0; i < Count; ++i)
    if (Names[i].Handle == Handle) return Names[i].Name;
  return u"other";
}

VOID PrintOpenRecords(const CHAR16 *What, EFI_HANDLE Handle, const EFI_GUID *Protocol, const NAMED *Names,
                      UINTN Count) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN entryCount = 0;
  EFI_STATUS status = gBS->OpenProtocolInformation(Handle, Protocol, &entries, &entryCount);
  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  // The status is part of the loop condition, so entries is not touched after a failure.
  for (UINTN i = 0; !EFI_ERROR(status) && i < entryCount; ++i) {
    CHAR16 word[64];
    // Gives agent/controller/attributes/count, for example image/controller/0x10/1 for one
    // BY_DRIVER open. The size passed is in bytes, 128 for the 64 characters.
    PrintUtf16(word, sizeof(word), u"%s/%s/0x%x/%u", NameOf(entries[i].AgentHandle, Names, Count),
               NameOf(entries[i].ControllerHandle, Names, Count), entries[i].Attributes, entries[i].OpenCount);
    ProbeTraceAdd(&trace, word);
  }
  ProbeLine(kArea, u"%s: OpenProtocolInformation %r, %lu records: %s", What, status, UINT64(entryCount),
            ProbeTraceText(&trace));
  // The firmware allocates the list from pool and leaves freeing it to the caller.
  if (!EFI_ERROR(status) && entries != nullptr) gBS->FreePool(entries);
}

VOID InstallOnNull() {
  // A null handle asks the firmware to make a new one and store it here.
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = gBS->InstallProtocolInterface(&handle, &gProbeAlphaGuid, EFI_NATIVE_INTERFACE, &gAlpha);
  ProbeLine(kArea, u"InstallProtocolInterface on a null handle: %r, handle made: %s", status,
            handle != nullptr ? u"yes" : u"no");
  EFI_STATUS again = gBS->InstallProtocolInterface(&handle, &gProbeAlphaGuid, EFI_NATIVE_INTERFACE, &gAlpha);
  ProbeLine(kArea, u"the same protocol installed again on that handle: %r", again);

  // Uninstalling needs the GUID and the interface address to match. The mismatch is tried first,
  // while the protocol is still there to be found.
  EFI_STATUS wrongInterface = gBS->UninstallProtocolInterface(handle, &gProbeAlphaGuid, &gBeta);
  EFI_STATUS removed = gBS->UninstallProtocolInterface(handle, &gProbeAlphaGuid, &gAlpha);
  VOID *interface = nullptr;
  // Removing the last protocol destroys the handle, so both lookups use a value that no longer
  // names anything and show how the firmware answers that.
  EFI_STATUS stale = gBS->HandleProtocol(handle, &gProbeAlphaGuid, &interface);
  EFI_STATUS staleOpen = gBS->OpenProtocol(handle, &gProbeAlphaGuid, &interface, gImageHandle, nullptr,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ProbeLine(kArea,
            u"UninstallProtocolInterface with another interface: %r; with its own: %r; the emptied handle then "
            u"answers HandleProtocol %r, OpenProtocol %r",
            wrongInterface, removed, stale, staleOpen);
}

VOID InstallMultipleDuplicates() {
  EFI_HANDLE handle = nullptr;
  // The list holds pairs of GUID and interface and ends with a null. The second pair clashes with
  // the first, so a firmware that refuses it has to take the first one out again.
  EFI_STATUS twice = gBS->InstallMultipleProtocolInterfaces(&handle, &gProbeGammaGuid, &gGamma, &gProbeGammaGuid,
                                                            &gGamma, nullptr);
  UINTN count = 0;
  EFI_HANDLE *buffer = nullptr;
  // Searches all handles, so a leftover is found even when handle was not filled in.
  EFI_STATUS left = gBS->LocateHandleBuffer(ByProtocol, &gProbeGammaGuid, nullptr, &count, &buffer);
  if (!EFI_ERROR(left)) gBS->FreePool(buffer);
  VOID *interface = nullptr;
  // Without a handle there is nothing to ask, and EFI_NOT_FOUND is printed without a call.
  EFI_STATUS handleThen = handle == nullptr ? EFI_NOT_FOUND : gBS->HandleProtocol(handle, &gProbeGammaGuid, &interface);
  ProbeLine(kArea,
            u"InstallMultipleProtocolInterfaces with one GUID twice: %r, handle %s (HandleProtocol on it %r); "
            u"LocateHandleBuffer then %r",
            twice, handle != nullptr ? u"set" : u"null", handleThen, left);
  if (!EFI_ERROR(twice)) gBS->UninstallMultipleProtocolInterfaces(handle, &gProbeGammaGuid, &gGamma, nullptr);

  EFI_HANDLE owner = ProbeNewHandle(&gProbeAlphaGuid, &gAlpha);
  // A copy goes into the call, so owner still names the handle whatever is written back.
  EFI_HANDLE target = owner;
  // The new protocol comes before the clashing one, so it is already installed when the clash is
  // met and the check below can tell whether it was rolled back.
  EFI_STATUS clash = gBS->InstallMultipleProtocolInterfaces(&target, &gProbeGammaGuid, &gGamma, &gProbeAlphaGuid,
                                                            &gAlpha, nullptr);
  EFI_STATUS rolledBack = gBS->HandleProtocol(owner, &gProbeGammaGuid, &interface);
  ProbeLine(kArea, u"InstallMultipleProtocolInterfaces of a new and an installed protocol: %r; the new one then %r",
            clash, rolledBack);
  // Succeeds above only when the rollback did not happen, and then the protocol has to be removed
  // by hand.
  if (!EFI_ERROR(rolledBack)) gBS->UninstallProtocolInterface(owner, &gProbeGammaGuid, &gGamma);

  EFI_HANDLE first = nullptr, second = nullptr;
  EFI_STATUS path = gBS->InstallMultipleProtocolInterfaces(&first, &gEfiDevicePathProtocolGuid, &kProbePath,
                                                           &gProbeBetaGuid, &gBeta, nullptr);
  // Equal bytes at another address, so the firmware can only notice the duplicate by comparing the
  // contents of the paths.
  PROBE_PATH copy = kProbePath;
  EFI_STATUS samePath = gBS->InstallMultipleProtocolInterfaces(&second, &gEfiDevicePathProtocolGuid, &copy, nullptr);
  ProbeLine(kArea, u"InstallMultipleProtocolInterfaces of a device path: %r; of an equal one on a new handle: %r", path,
            samePath);
  // If the firmware accepted it, the path must come off before this function returns, because copy
  // lives on its stack.
  if (!EFI_ERROR(samePath)) gBS->UninstallMultipleProtocolInterfaces(second, &gEfiDevicePathProtocolGuid, &copy, nullptr);
  EFI_STATUS removeBoth = gBS->UninstallMultipleProtocolInterfaces(first, &gEfiDevicePathProtocolGuid, &kProbePath,
                                                                   &gProbeBetaGuid, &gBeta, nullptr);
  // owner has the first protocol and lacks the second, so the call fails partway and should put
  // the first one back. The HandleProtocol below checks that.
  EFI_STATUS removeMissing = gBS->UninstallMultipleProtocolInterfaces(owner, &gProbeAlphaGuid, &gAlpha,
                                                                      &gProbeBetaGuid, &gBeta, nullptr);
  rolledBack = gBS->HandleProtocol(owner, &gProbeAlphaGuid, &interface);
  ProbeLine(kArea,
            u"UninstallMultipleProtocolInterfaces of both: %r; of an installed and a missing one: %r, the installed "
            u"one then %r",
            removeBoth, removeMissing, rolledBack);
  ProbeRemove(owner, &gProbeAlphaGuid, &gAlpha);
}

// Follows one registration through installs, lookups and the closing of its event. The firmware
// signals the event at each install of the protocol, and the registration value serves as the
// search key for handles not yet reported.
VOID Notify() {
  UINTN runs = 0;
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeCountNotify, &runs, &event))) return;
  VOID *registration = nullptr;
  EFI_STATUS status = gBS->RegisterProtocolNotify(&gProbeBetaGuid, event, &registration);
  EFI_HANDLE found[4] = {};
  // In bytes, going in as the room available and coming out as the amount used, so it is set again
  // before each call.
  UINTN size = sizeof(found);
  EFI_STATUS before = gBS->LocateHandle(ByRegisterNotify, nullptr, registration, &size, found);
  ProbeLine(kArea, u"RegisterProtocolNotify: %r, %lu notifications; LocateHandle by registration before any install: %r",
            status, UINT64(runs), before);

  EFI_HANDLE first = ProbeNewHandle(&gProbeBetaGuid, &gBeta);
  // Kept apart because runs goes on counting during the second install.
  UINTN afterFirst = runs;
  EFI_HANDLE second = ProbeNewHandle(&gProbeBetaGuid, &gBeta);
  ProbeLine(kArea, u"two installs: %lu notifications after the first, %lu after the second", UINT64(afterFirst),
            UINT64(runs));

  PROBE_TRACE trace;
  ProbeTraceReset(&trace);
  // A lookup by registration hands out one new handle at a time, so two installs should take two
  // rounds and the third should find nothing.
  for (int i = 0; i < 3; ++i) {
    size = sizeof(found);
    // Cleared so that a handle from the previous round cannot be taken for this one's answer.
    found[0] = nullptr;
    EFI_STATUS located = gBS->LocateHandle(ByRegisterNotify, nullptr, registration, &size, found);
    CHAR16 word[64];
    PrintUtf16(word, sizeof(word), u"%r/%lu/%s", located, UINT64(size / sizeof(EFI_HANDLE)),
               EFI_ERROR(located) ? u"-" : found[0] == first ? u"first" : found[0] == second ? u"second" : u"other");
    ProbeTraceAdd(&trace, word);
  }
  ProbeLine(kArea, u"LocateHandle by registration three times (status/handles/which): %s", ProbeTraceText(&trace));

  // The interface differs from that of the first two, which lets the returned pointer tell this
  // install from the older ones.
  EFI_HANDLE third = ProbeNewHandle(&gProbeBetaGuid, &gGamma);
  VOID *interface = nullptr;
  EFI_STATUS located = gBS->LocateProtocol(&gProbeBetaGuid, registration, &interface);
  // Worked out before the next call, which may overwrite interface.
  const CHAR16 *which = interface == &gGamma ? u"the new one" : interface == &gBeta ? u"an older one" : u"none";
  EFI_STATUS again = gBS->LocateProtocol(&gProbeBetaGuid, registration, &interface);
  ProbeLine(kArea, u"a third install, LocateProtocol by registration: %r (%s), then %r", located, which, again);

  gBS->CloseEvent(event);
  // Starts a new count, so any notification printed below came after the event was closed.
  runs = 0;
  // Removed and installed anew, because only an install could trigger the notification.
  ProbeRemove(third, &gProbeBetaGuid, &gGamma);
  third = ProbeNewHandle(&gProbeBetaGuid, &gGamma);
  ProbeLine(kArea, u"an install after the notify event was closed: %lu notifications", UINT64(runs));
  ProbeRemove(first, &gProbeBetaGuid, &gBeta);
  ProbeRemove(second, &gProbeBetaGuid, &gBeta);
  ProbeRemove(third, &gProbeBetaGuid, &gGamma);
}

// Takes one protocol on controller through the open attributes, with the image and agent as
// competing openers. The order is fixed: the opens that conflict need the BY_DRIVER record from
// before, and the uninstall at the end needs all records closed.
VOID OpenAttributes(EFI_HANDLE ImageHandle) {
  EFI_HANDLE controller = ProbeNewHandle(&gProbeAlphaGuid, &gAlpha);
  // agent and child carry a protocol only so that they exist as valid handles.
  EFI_HANDLE agent = ProbeNewHandle(&gProbeAgentGuid, &gAgent);
  EFI_HANDLE child = ProbeNewHandle(&gProbeAgentGuid, &gAgent);
  const NAMED names[] = {{ImageHandle, u"image"}, {agent, u"agent"}, {child, u"child"}, {controller, u"controller"}};
  VOID *interface = nullptr;

  // TEST_PROTOCOL returns no interface, so a null pointer is allowed for it.
  EFI_STATUS test = gBS->OpenProtocol(controller, &gProbeAlphaGuid, nullptr, ImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  EFI_STATUS testMissing = gBS->OpenProtocol(controller, &gProbeBetaGuid, nullptr, ImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  // 0 is not one of the defined attribute values, so this should be refused although the protocol
  // is present.
  EFI_STATUS badAttributes = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, controller, 0);
  EFI_STATUS getMissing = gBS->OpenProtocol(controller, &gProbeBetaGuid, &interface, ImageHandle, nullptr,
                                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ProbeLine(kArea, u"OpenProtocol TEST_PROTOCOL: %r, of a missing protocol %r; attributes 0: %r; GET of a missing: %r",
            test, testMissing, badAttributes, getMissing);

  gBS->HandleProtocol(controller, &gProbeAlphaGuid, &interface);
  PrintOpenRecords(u"after HandleProtocol", controller, &gProbeAlphaGuid, names, 4);
  EFI_STATUS get1 = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // Same agent, controller and attributes as before; the printed records show whether that raises
  // the open count or adds a record.
  EFI_STATUS get2 = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  ProbeLine(kArea, u"OpenProtocol GET_PROTOCOL twice by one agent: %r %r", get1, get2);
  PrintOpenRecords(u"after GET_PROTOCOL twice", controller, &gProbeAlphaGuid, names, 4);

  EFI_STATUS byDriver = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Preset to an address this protocol never returns, so the three outcomes can be told apart: the
  // real interface, null, or left untouched.
  interface = &gBeta;
  EFI_STATUS byDriverAgain = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, controller,
                                               EFI_OPEN_PROTOCOL_BY_DRIVER);
  const CHAR16 *handedBack = interface == &gAlpha   ? u"the interface"
                             : interface == nullptr ? u"Interface set to null"
                                                    : u"Interface left as it was";
  EFI_STATUS otherDriver = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, agent, controller,
                                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Together with BY_DRIVER, EXCLUSIVE makes the firmware try to disconnect the driver that holds
  // the protocol before it decides.
  EFI_STATUS exclusive = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, agent, controller,
                                           EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  ProbeLine(kArea,
            u"OpenProtocol BY_DRIVER: %r; again by the same agent: %r with %s; by another agent: %r; BY_DRIVER|EXCLUSIVE "
            u"by another (the holder has no driver binding): %r",
            byDriver, byDriverAgain, handedBack, otherDriver, exclusive);

  EFI_STATUS byChild = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, child,
                                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // A controller cannot be its own child, so the specification calls for a refusal here.
  EFI_STATUS byChildSelf = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, controller,
                                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  ProbeLine(kArea, u"OpenProtocol BY_CHILD_CONTROLLER for a child: %r; with the handle itself as the child: %r", byChild,
            byChildSelf);
  PrintOpenRecords(u"after BY_DRIVER and BY_CHILD_CONTROLLER", controller, &gProbeAlphaGuid, names, 4);

  // The BY_DRIVER record is still open. The records printed afterwards show whether the attempt
  // disturbed any of them.
  EFI_STATUS removeHeld = gBS->UninstallProtocolInterface(controller, &gProbeAlphaGuid, &gAlpha);
  ProbeLine(kArea, u"UninstallProtocolInterface while held BY_DRIVER by an agent without a driver binding: %r",
            removeHeld);
  PrintOpenRecords(u"after the refused uninstall", controller, &gProbeAlphaGuid, names, 4);

  // A record is closed by its agent and controller together: image with child, image with
  // controller, and image with null for the GET opens. The third call repeats the second, whose
  // record should be gone by then.
  EFI_STATUS closeChild = gBS->CloseProtocol(controller, &gProbeAlphaGuid, ImageHandle, child);
  EFI_STATUS closeDriver = gBS->CloseProtocol(controller, &gProbeAlphaGuid, ImageHandle, controller);
  EFI_STATUS closeAgain = gBS->CloseProtocol(controller, &gProbeAlphaGuid, ImageHandle, controller);
  EFI_STATUS closeGet = gBS->CloseProtocol(controller, &gProbeAlphaGuid, ImageHandle, nullptr);
  ProbeLine(kArea, u"CloseProtocol of the child record: %r, the driver record: %r, again: %r, the GET record: %r",
            closeChild, closeDriver, closeAgain, closeGet);
  PrintOpenRecords(u"after closing", controller, &gProbeAlphaGuid, names, 4);

  // Possible only after the BY_DRIVER record was closed. It then stands in the way of the
  // BY_DRIVER open that follows.
  EFI_STATUS exclusiveAlone = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, agent, nullptr,
                                                EFI_OPEN_PROTOCOL_EXCLUSIVE);
  EFI_STATUS driverAfter = gBS->OpenProtocol(controller, &gProbeAlphaGuid, &interface, ImageHandle, controller,
                                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  ProbeLine(kArea, u"OpenProtocol EXCLUSIVE: %r; then BY_DRIVER by another agent: %r", exclusiveAlone, driverAfter);
  gBS->CloseProtocol(controller, &gProbeAlphaGuid, agent, nullptr);
  // Closed only if it was opened; a record left here would block the uninstall below.
  if (!EFI_ERROR(driverAfter)) gBS->CloseProtocol(controller, &gProbeAlphaGuid, ImageHandle, controller);

  EFI_STATUS removeFree = gBS->UninstallProtocolInterface(controller, &gProbeAlphaGuid, &gAlpha);
  ProbeLine(kArea, u"UninstallProtocolInterface once every record is closed: %r", removeFree);
  if (EFI_ERROR(removeFree)) ProbeRemove(controller, &gProbeAlphaGuid, &gAlpha);
  // These go last, since agent was an opener and child a controller in the records above.
  ProbeRemove(agent, &gProbeAgentGuid, &gAgent);
  ProbeRemove(child, &gProbeAgentGuid, &gAgent);
}

}  // namespace

VOID ProbeProtocols(EFI_HANDLE ImageHandle) {
  InstallOnNull();
  InstallMultipleDuplicates();
  Notify();
  OpenAttributes(ImageHandle);
}
