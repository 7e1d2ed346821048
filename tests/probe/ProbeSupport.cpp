/*
 * Formats each observation into one console line and gives the probe's areas small wrappers around
 * the boot services for events, handles and stalls. Notifications report through their context:
 * ProbeMarkNotify appends words to a PROBE_TRACE, which the area resets beforehand and prints
 * afterwards, while ProbeCountNotify increments a plain counter. The contexts belong to the caller
 * and must outlive the events that point at them.
 */
#include "tests/probe/ProbeSupport.h"

#include <stdarg.h>

#include "lib/base/Base.h"
#include "lib/print/Print.h"

// The seven GUIDs differ only in their last byte, 0x01 to 0x07, which must stay unique.
const EFI_GUID gProbeAlphaGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x01}};
const EFI_GUID gProbeBetaGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x02}};
const EFI_GUID gProbeGammaGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x03}};
const EFI_GUID gProbeControllerGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x04}};
const EFI_GUID gProbeChildGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x05}};
const EFI_GUID gProbeAgentGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x06}};
const EFI_GUID gProbeGroupGuid = {0x6a1f0c3e, 0x52d4, 0x4b8e, {0x9e, 0x21, 0x0d, 0x7a, 0x44, 0xc1, 0x3b, 0x07}};

namespace {

// Longest observation, in characters; ConsolePrint prints at most 320 with its prefix.
constexpr UINTN kLineMax = 280;

}  // namespace

VOID ProbeLine(const CHAR16 *Area, const CHAR16 *Format, ...) {
  CHAR16 text[kLineMax + 1];
  va_list args;
  va_start(args, Format);
  PrintUtf16List(text, sizeof(text), Format, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, so a percent sign in it is not
  // interpreted again.
  ConsolePrint(u"PROBE: %s: %s\n", Area, text);
}

EFI_TPL ProbeCurrentTpl() {
  // RaiseTPL returns the level it replaces. The highest level is never below the current one, so
  // the raise is valid from any caller.
  EFI_TPL current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(current);
  return current;
}

const CHAR16 *ProbeTplName(EFI_TPL Tpl) {
  switch (Tpl) {
    case TPL_APPLICATION:
      return u"APPLICATION";
    case TPL_CALLBACK:
      return u"CALLBACK";
    case TPL_NOTIFY:
      return u"NOTIFY";
    case TPL_HIGH_LEVEL:
      return u"HIGH_LEVEL";
    default:
      return u"other";
  }
}

VOID ProbeTraceReset(PROBE_TRACE *Trace) {
  Trace->Text[0] = 0;
  Trace->Length = 0;
  Trace->Count = 0;
}

VOID ProbeTraceAdd(PROBE_TRACE *Trace, const CHAR16 *Word) {
  if (Trace->Length != 0) StrCatBounded(Trace->Text, PROBE_TRACE::kCapacity, u" ");
  StrCatBounded(Trace->Text, PROBE_TRACE::kCapacity, Word);
  // Measured from the text itself because the append is bounded; Count keeps rising even when the
  // text is full.
  Trace->Length = StrLenBounded(Trace->Text, PROBE_TRACE::kCapacity);
  Trace->Count++;
}

const CHAR16 *ProbeTraceText(const PROBE_TRACE *Trace) { return Trace->Length == 0 ? u"none" : Trace->Text; }

VOID EFIAPI ProbeMarkNotify(EFI_EVENT Event, VOID *Context) {
  auto *mark = static_cast<PROBE_MARK *>(Context);
  // Signalled before the own word is added: a notification at a higher level runs inside this
  // call, so its word comes first in the trace.
  if (mark->Signal != nullptr) gBS->SignalEvent(mark->Signal);
  CHAR16 word[48];
  PrintUtf16(word, sizeof(word), u"%s@%s", mark->Name, ProbeTplName(ProbeCurrentTpl()));
  ProbeTraceAdd(mark->Trace, word);
  if (mark->CloseSelf) {
    // Event is invalid after this, but mark is the caller's memory and can still be used.
    EFI_STATUS status = gBS->CloseEvent(Event);
    PrintUtf16(word, sizeof(word), u"close:%r", status);
    ProbeTraceAdd(mark->Trace, word);
  }
}

VOID EFIAPI ProbeCountNotify(EFI_EVENT Event, VOID *Context) { ++*static_cast<UINTN *>(Context); }

EFI_EVENT ProbeMarkEvent(const CHAR16 *Area, UINT32 Type, EFI_TPL Tpl, PROBE_MARK *Mark) {
  EFI_EVENT event = nullptr;
  EFI_STATUS status = gBS->CreateEvent(Type, Tpl, Mark != nullptr ? ProbeMarkNotify : nullptr, Mark, &event);
  if (EFI_ERROR(status)) {
    ProbeLine(Area, u"CreateEvent(0x%x, %s) failed: %r", Type, ProbeTplName(Tpl), status);
    return nullptr;
  }
  return event;
}

VOID ProbeClose(EFI_EVENT Event) {
  if (Event != nullptr) gBS->CloseEvent(Event);
}

// Stall takes microseconds, so 80 ms becomes 80000.
VOID ProbeStallMs(UINTN Milliseconds) { gBS->Stall(Milliseconds * 1000); }

EFI_HANDLE ProbeNewHandle(const EFI_GUID *Protocol, VOID *Interface) {
  EFI_HANDLE handle = nullptr;
  // A null handle on input makes the firmware create a new one.
  if (EFI_ERROR(gBS->InstallProtocolInterface(&handle, Protocol, EFI_NATIVE_INTERFACE, Interface))) return nullptr;
  return handle;
}

VOID ProbeRemove(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Handle != nullptr) gBS->UninstallProtocolInterface(Handle, Protocol, Interface);
}
