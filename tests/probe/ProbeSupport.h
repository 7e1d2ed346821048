// What every area of the probe shares: the line printer, a trace of notifications in the
// order they ran, and small event helpers.
#pragma once

#include <uefi/Uefi.h>

// One observation: "PROBE: <Area>: <formatted text>" on the console (lib/print format).
VOID ProbeLine(const CHAR16 *Area, const CHAR16 *Format, ...);

// The current task priority level, read the only way a caller can: raise and restore.
EFI_TPL ProbeCurrentTpl();
// "APPLICATION", "CALLBACK", "NOTIFY", "HIGH_LEVEL" or the number.
const CHAR16 *ProbeTplName(EFI_TPL Tpl);

// Notifications appended in the order they ran, each as "name@LEVEL"; "none" when empty.
struct PROBE_TRACE {
  static constexpr UINTN kCapacity = 256;
  CHAR16 Text[kCapacity];
  UINTN Length;
  UINTN Count;
};
VOID ProbeTraceReset(PROBE_TRACE *Trace);
VOID ProbeTraceAdd(PROBE_TRACE *Trace, const CHAR16 *Word);
const CHAR16 *ProbeTraceText(const PROBE_TRACE *Trace);

// The context of ProbeMarkNotify: it adds "Name@<level it ran at>" to Trace. With Signal
// set, it first signals that event (to see where a nested notification runs); with
// CloseSelf, it closes its own event after marking.
struct PROBE_MARK {
  PROBE_TRACE *Trace;
  const CHAR16 *Name;
  EFI_EVENT Signal;
  BOOLEAN CloseSelf;
};
VOID EFIAPI ProbeMarkNotify(EFI_EVENT Event, VOID *Context);

// Counts its runs in the UINTN its context points at.
VOID EFIAPI ProbeCountNotify(EFI_EVENT Event, VOID *Context);

// An event of Type at Tpl whose notification is ProbeMarkNotify(Mark) (or none when Mark is
// null); null, with a line saying why, when CreateEvent fails.
EFI_EVENT ProbeMarkEvent(const CHAR16 *Area, UINT32 Type, EFI_TPL Tpl, PROBE_MARK *Mark);
// Closes Event unless it is null.
VOID ProbeClose(EFI_EVENT Event);

// Time in the firmware's 100 ns units.
inline constexpr UINT64 PROBE_MS = 10000;
// Stall for Milliseconds.
VOID ProbeStallMs(UINTN Milliseconds);

// The probe's own protocols: GUIDs no firmware knows.
extern const EFI_GUID gProbeAlphaGuid;
extern const EFI_GUID gProbeBetaGuid;
extern const EFI_GUID gProbeGammaGuid;
extern const EFI_GUID gProbeControllerGuid;
extern const EFI_GUID gProbeChildGuid;
extern const EFI_GUID gProbeAgentGuid;
extern const EFI_GUID gProbeGroupGuid;

// A fresh handle carrying gProbeAgentGuid, to act as a second agent; null on failure.
EFI_HANDLE ProbeNewHandle(const EFI_GUID *Protocol, VOID *Interface);
// Uninstalls Protocol/Interface from Handle, which is then gone if it was the last.
VOID ProbeRemove(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
