/*
 * Plays the DHCP4 driver for a test: each protocol member finds its service from the table it was
 * called through, then answers from the script. Configure moves the state to Dhcp4Init, Start to
 * the scripted final state, and Stop back to Dhcp4Stopped; these three also count their calls.
 * GetModeData reports the current state and adds the lease once it is Dhcp4Bound. State, script
 * and records belong to the service, so its children share them.
 */
#include "platform/host/boot/ScriptedDhcp4.h"

#include "platform/host/Unoffered.h"

namespace host {

ScriptedDhcp4::ScriptedDhcp4(EFI_HANDLE controller, Firmware &firmware)
    : ScriptedService(controller, gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid, [] {
        // The lambda runs before the base class is constructed, so it may use static members
        // alone; the base keeps a copy of the table for its children.
        EFI_DHCP4_PROTOCOL table{};
        Unoffer(table.RenewRebind);
        Unoffer(table.Release);
        Unoffer(table.Build);
        Unoffer(table.TransmitReceive);
        Unoffer(table.Parse);
        table.GetModeData = GetModeData;
        table.Configure = Configure;
        table.Start = Start;
        table.Stop = Stop;
        return table;
      }(), firmware) {}

EFI_STATUS EFIAPI ScriptedDhcp4::GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData) {
  Child *child = nullptr;
  auto *dhcp = Owner<ScriptedDhcp4>(This, &child, "GetModeData");
  if (dhcp == nullptr || Dhcp4ModeData == nullptr) return EFI_INVALID_PARAMETER;
  // A scripted failure returns before the caller's structure is touched.
  if (dhcp->script.getModeData != EFI_SUCCESS) return dhcp->script.getModeData;
  *Dhcp4ModeData = {};
  Dhcp4ModeData->State = dhcp->state_;
  if (dhcp->state_ == Dhcp4Bound) {
    Dhcp4ModeData->ClientAddress = dhcp->script.lease.client;
    Dhcp4ModeData->SubnetMask = dhcp->script.lease.mask;
    Dhcp4ModeData->RouterAddress = dhcp->script.lease.router;
    Dhcp4ModeData->ServerAddress = dhcp->script.lease.server;
    Dhcp4ModeData->LeaseTime = 600;
  }
  return EFI_SUCCESS;
}

// The call is recorded before the scripted status is applied, so a refused configuration still
// shows up in calls. A null configuration resets the state to Dhcp4Stopped and leaves the options
// recorded earlier in place.
EFI_STATUS EFIAPI ScriptedDhcp4::Configure(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData) {
  Child *child = nullptr;
  auto *dhcp = Owner<ScriptedDhcp4>(This, &child, "Configure");
  if (dhcp == nullptr) return EFI_INVALID_PARAMETER;
  ++dhcp->calls.configure;
  if (Dhcp4CfgData != nullptr) {
    dhcp->calls.options.clear();
    for (UINT32 i = 0; i < Dhcp4CfgData->OptionCount; ++i) {
      const EFI_DHCP4_PACKET_OPTION *option = Dhcp4CfgData->OptionList[i];
      const auto *bytes = reinterpret_cast<const uint8_t *>(option);
      // Length covers the data alone, so 2 is added for the code and length bytes: an option of
      // Length 3 is recorded as 5 bytes.
      dhcp->calls.options.emplace_back(bytes, bytes + 2 + option->Length);
    }
    dhcp->calls.defaults = Dhcp4CfgData->DiscoverTryCount == 0 && Dhcp4CfgData->DiscoverTimeout == nullptr &&
                           Dhcp4CfgData->RequestTryCount == 0 && Dhcp4CfgData->RequestTimeout == nullptr &&
                           Dhcp4CfgData->Dhcp4Callback == nullptr;
  }
  if (dhcp->script.configure != EFI_SUCCESS) return dhcp->script.configure;
  dhcp->state_ = Dhcp4CfgData == nullptr ? Dhcp4Stopped : Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedDhcp4::Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  Child *child = nullptr;
  auto *dhcp = Owner<ScriptedDhcp4>(This, &child, "Start");
  if (dhcp == nullptr) return EFI_INVALID_PARAMETER;
  ++dhcp->calls.start;
  dhcp->calls.startWithEvent = CompletionEvent != nullptr;
  // This answer moves the state too, so a caller told that DHCP already runs can go on to read the
  // final state from GetModeData. Other failures leave the state as it was.
  if (dhcp->script.start == EFI_ALREADY_STARTED) {
    dhcp->state_ = dhcp->script.finalState;
    return EFI_ALREADY_STARTED;
  }
  if (dhcp->script.start != EFI_SUCCESS) return dhcp->script.start;
  dhcp->state_ = dhcp->script.finalState;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedDhcp4::Stop(EFI_DHCP4_PROTOCOL *This) {
  Child *child = nullptr;
  auto *dhcp = Owner<ScriptedDhcp4>(This, &child, "Stop");
  if (dhcp == nullptr) return EFI_INVALID_PARAMETER;
  ++dhcp->calls.stop;
  dhcp->state_ = Dhcp4Stopped;
  return EFI_SUCCESS;
}

}  // namespace host
