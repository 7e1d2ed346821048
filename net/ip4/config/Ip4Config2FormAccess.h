// The setup form of one service: its child handle, package list and configuration access
// protocol, and the conversion between the form's record and the service's configuration.
//
// The form lives on a child handle of the controller with the controller's device path and a
// vendor node (Ip4SetupVendorPathGuid). The browser reaches the configuration only through
// EFI_HII_CONFIG_ACCESS_PROTOCOL there; every change it makes goes through SetData, so it is
// checked, stored and told to watchers as any other.
//
// Firmware without the HII string, database or routing service (U-Boot has no routing) gets
// no form: no browser could reach it, and the service works without it.
#pragma once

#include "net/ip4/config/Ip4Config2Impl.h"
#include "net/ip4/config/Ip4Config2Nv.h"

// Installs the form: EFI_SUCCESS without one when the firmware has no HII; otherwise a
// failure undoes what was done (Ip4CfgFormRemove) and is returned.
EFI_STATUS Ip4CfgFormInstall(IP4_CONFIG2_DATA *Config);
// Takes the form away and frees the copies of what it last applied.
VOID Ip4CfgFormRemove(IP4_CONFIG2_DATA *Config);

// EFI_HII_CONFIG_ACCESS_PROTOCOL.
EFI_STATUS EFIAPI Ip4CfgExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                      const CHAR16 **Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI Ip4CfgRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                    const CHAR16 **Progress);
EFI_STATUS EFIAPI Ip4CfgFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The record as the configuration stands: "Configured" when the primary interface has an
// address; "Enable DHCP" for the DHCP policy; otherwise the address and mask in use, the
// first gateway (0.0.0.0 for none) and the DNS servers that fit the field.
EFI_STATUS Ip4CfgFillNvFromConfig(IP4_CONFIG2_DATA *Config, IP4_CONFIG2_IFR_NVDATA *Nv);

// Applies a record through SetData. Nothing when "Configured" is unchecked; the DHCP policy;
// or, after the form's checks (each refusal shown in its pop-up, nothing applied), the static
// policy, the address and mask, the gateway and the DNS servers, stopping at the first
// refusal of SetData. A gateway of 0.0.0.0, and a gateway or DNS field left as the fill
// wrote it, leave their item as it is: the field may show less than the item holds.
EFI_STATUS Ip4CfgApplyNvToConfig(const IP4_CONFIG2_IFR_NVDATA *Nv, IP4_CONFIG2_DATA *Config);
