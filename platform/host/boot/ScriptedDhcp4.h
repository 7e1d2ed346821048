// A DHCP4 service on a controller whose answers a test scripts: the status of Configure and
// Start, the state Start leaves behind, and the lease the mode data reports.
//
//   host::ScriptedDhcp4 dhcp(nic);
//   dhcp.script.lease = {.client = {192, 0, 2, 100}, .mask = {255, 255, 255, 0}, .router = {192, 0, 2, 1}};
//   dhcp.script.finalState = Dhcp4Selecting;   // a server that never acknowledges
#pragma once

#include <uefi/protocol/Dhcp4.h>

#include <vector>

#include "platform/host/boot/ScriptedService.h"

namespace host {

class ScriptedDhcp4 : public ScriptedService<EFI_DHCP4_PROTOCOL> {
 public:
  struct Lease {
    EFI_IPv4_ADDRESS client{};
    EFI_IPv4_ADDRESS mask{};
    EFI_IPv4_ADDRESS router{};
    EFI_IPv4_ADDRESS server{};
  };
  struct Script {
    EFI_STATUS configure = EFI_SUCCESS;
    EFI_STATUS start = EFI_SUCCESS;
    EFI_STATUS getModeData = EFI_SUCCESS;
    EFI_DHCP4_STATE finalState = Dhcp4Bound;
    Lease lease;
  };
  struct Calls {
    int configure = 0;
    int start = 0;
    int stop = 0;
    // The options the last Configure asked to send, each as code, length, data.
    std::vector<std::vector<uint8_t>> options;
    bool defaults = false;  // the last configuration left every count and timeout to the driver
    bool startWithEvent = false;
  };

  explicit ScriptedDhcp4(EFI_HANDLE controller, Firmware &firmware = Firmware::Current());

  Script script;
  Calls calls;

 private:
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
  static EFI_STATUS EFIAPI Stop(EFI_DHCP4_PROTOCOL *This);

  EFI_DHCP4_STATE state_ = Dhcp4Stopped;
};

}  // namespace host
