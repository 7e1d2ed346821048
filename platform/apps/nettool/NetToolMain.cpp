// NetTool's entry: the command line, then the NICs, the policy, the ping and the stay, in that
// order; the first failure decides the exit status.
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "platform/apps/nettool/NetTool.h"

namespace {

// The NIC that a policy or a ping applies to.
NET_TOOL_NIC *ChosenNic(NET_TOOL_NIC *Nics, UINTN Count, const NET_TOOL_ARGS *Args) {
  const UINTN index = Args->Nic == NET_TOOL_ANY_NIC ? 0 : Args->Nic;
  return index < Count ? &Nics[index] : nullptr;
}

// A Done condition for NetToolWait that needs no Context. Reading the key also removes it from the
// console's input; without a console input it is never true.
bool KeyPressed(VOID *Context) {
  EFI_INPUT_KEY key = {};
  return gST->ConIn != nullptr && gST->ConIn->ReadKeyStroke(gST->ConIn, &key) == EFI_SUCCESS;
}

EFI_STATUS Run(const NET_TOOL_ARGS *Args) {
  NET_TOOL_NIC *nics = nullptr;
  UINTN count = 0;
  EFI_STATUS status = NetToolNicsFind(&nics, &count);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"NetTool: no network interface\n");
    return status;
  }
  NET_TOOL_NIC *nic = ChosenNic(nics, count, Args);
  // The list is not empty after a successful find, so only a named N can be out of range, and the
  // message never prints the NET_TOOL_ANY_NIC value.
  if (nic == nullptr) {
    ConsolePrint(u"NetTool: no eth%u (%u network interface%s)\n", unsigned(Args->Nic), unsigned(count),
                 count == 1 ? u"" : u"s");
    NetToolNicsRelease(nics, count);
    return EFI_NOT_FOUND;
  }

  if (Args->Policy != NET_TOOL_POLICY::Keep) status = NetToolNicConfigure(nic, Args);
  if (!EFI_ERROR(status)) {
    // Listing comes after the policy so that it shows the resulting address. With no NIC named it
    // covers all of them, though the policy went to the first only.
    for (UINTN i = 0; i < count; ++i) {
      if (Args->Nic == NET_TOOL_ANY_NIC || &nics[i] == nic) NetToolNicShow(&nics[i]);
    }
  }
  if (!EFI_ERROR(status) && Args->Ping) status = NetToolPing(nic, Args);
  if (!EFI_ERROR(status) && Args->StaySeconds != 0) {
    ConsolePrint(u"NetTool: polling the network for %u s; a key stops it\n", unsigned(Args->StaySeconds));
    // The product is taken in 64 bits: the longest stay, 86400 s, is 86,400,000,000 microseconds,
    // more than 32 bits hold.
    const bool stopped = NetToolWait(nics, count, UINT64(Args->StaySeconds) * 1000000, KeyPressed, nullptr);
    ConsolePrint(stopped ? u"NetTool: stopped by a key\n" : u"NetTool: done\n");
  }
  // Status is not tested here, so the drops are also printed after a failed policy or ping.
  for (UINTN i = 0; Args->Drops && i < count; ++i) {
    if (Args->Nic == NET_TOOL_ANY_NIC || &nics[i] == nic) NetToolNicShowDrops(&nics[i]);
  }
  NetToolNicsRelease(nics, count);
  return status;
}

}  // namespace

bool NetToolWait(NET_TOOL_NIC *Nics, UINTN Count, UINT64 Microseconds, bool (*Done)(VOID *Context), VOID *Context) {
  EFI_EVENT timer = nullptr;
  // Without a timer there is no way to wait, so the condition is tested once and decides.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer))) return Done != nullptr && Done(Context);
  bool done = false;
  // Done is tested before the limit, so a condition met during the last step still counts, and a
  // wait of 0 tests it once. Time is counted in steps, not measured: 10 s is 10,000 steps, and
  // slow polls make it longer.
  for (UINT64 waited = 0;; waited += NET_TOOL_STEP_US) {
    done = Done != nullptr && Done(Context);
    if (done || waited >= Microseconds) break;
    // Polling takes what the NIC holds at once; waiting on a timer lets the firmware run its
    // own timers, the network drivers' among them.
    for (UINTN i = 0; i < Count; ++i) {
      if (Nics[i].Ip4 != nullptr && Nics[i].ChildConfigured) Nics[i].Ip4->Poll(Nics[i].Ip4);
    }
    UINTN index = 0;
    // SetTimer counts in units of 100 ns, so 1000 us becomes 10,000. A relative timer fires once
    // and is set again at each step.
    gBS->SetTimer(timer, TimerRelative, NET_TOOL_STEP_US * 10);
    gBS->WaitForEvent(1, &timer, &index);
  }
  gBS->CloseEvent(timer);
  return done;
}

EFI_STATUS EFIAPI NetToolMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiGlobalsInit(ImageHandle, SystemTable);
  CHAR16 *text = nullptr;
  const CHAR16 *tokens[NET_TOOL_TOKENS_MAX] = {};
  UINTN count = 0;
  EFI_STATUS status = NetToolReadTokens(ImageHandle, &text, tokens, &count);
  NET_TOOL_ARGS args = {};
  if (!EFI_ERROR(status)) status = NetToolParseArgs(count, tokens, &args);
  // Tested before Run, so that an EFI_INVALID_PARAMETER from the network stack does not print the
  // usage.
  if (status == EFI_INVALID_PARAMETER || (!EFI_ERROR(status) && args.Help)) NetToolPrintUsage();
  if (!EFI_ERROR(status) && !args.Help) status = Run(&args);
  // The tokens may point into text, so it is freed only after they have been parsed.
  PoolFree(text);
  return status;
}
