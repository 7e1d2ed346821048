// The driver's and its children's names, for the component-name protocols.
//
// Whether those protocols are installed is a build-time choice; the default installs neither
// (IP4_INSTALL_COMPONENT_NAME, IP4_INSTALL_COMPONENT_NAME2).
#pragma once

#include <uefi/protocol/DriverBinding.h>
#include <uefi/protocol/Ip4.h>

inline constexpr bool IP4_INSTALL_COMPONENT_NAME = false;
inline constexpr bool IP4_INSTALL_COMPONENT_NAME2 = false;

// ISO 639-2 ("eng") and RFC 4646 ("en").
extern EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2;

// Rebuilds the child names from the child's state: "IPv4 (SrcIP=a.b.c.d)" once it is
// configured with an address, else "IPv4 (Not started)".
EFI_STATUS Ip4RefreshChildName(EFI_IP4_PROTOCOL *Ip4);
// Frees the child names (the last service going).
VOID Ip4FreeChildNames();
