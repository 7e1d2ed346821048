// Questions about a network controller handle (the NIC handle, or a service handle whose
// device path leads to one), and the default unload routine of the network drivers.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/SimpleNetwork.h>

// The controller recorded by the first agent that opened ProtocolGuid on Controller BY_DRIVER;
// null when the protocol is absent or no such opener exists.
EFI_HANDLE NicFromChild(EFI_HANDLE Controller, const EFI_GUID *ProtocolGuid);

// ServiceHandle when it carries the simple network protocol, else the handle found for that
// protocol along ServiceHandle's device path, else null. Stores the protocol through Snp when
// Snp is not null (null when no handle is found).
EFI_HANDLE SnpHandleOf(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);

// The identifier of the first VLAN node of ServiceHandle's device path; 0 without one.
UINT16 VlanIdOf(EFI_HANDLE ServiceHandle);

// The controller's current hardware address and its size. Without a simple network handle it
// asks a temporary managed-network child of ServiceHandle.
EFI_STATUS MacAddressOf(EFI_HANDLE ServiceHandle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);

// A pool string (caller frees) of the address as uppercase hexadecimal digit pairs, followed
// by "\" and four hexadecimal digits of the VLAN identifier when that is not 0:
// 000C29ABCDEF\0064. Image is the agent of the temporary child MacAddressOf may create.
EFI_STATUS MacTextOf(EFI_HANDLE ServiceHandle, EFI_HANDLE Image, CHAR16 **MacText);

// For every driver binding that ImageHandle installed: disconnects every handle from it,
// then removes the binding and the component-name protocols from its handle.
EFI_STATUS EFIAPI DefaultUnload(EFI_HANDLE ImageHandle);
