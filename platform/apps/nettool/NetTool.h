// NetTool: a small network application for firmware without a shell of its own (U-Boot).
// It connects every NIC's handle recursively, so that the network drivers loaded before it
// bind, lists each NIC's IPv4 configuration, sets a static address or the DHCP policy and
// waits for the address, pings a peer, and with -t stays a while polling the stack: on
// firmware whose timers fire only while code calls into boot services, nothing answers a
// peer unless someone does.
//
//   NetTool [ethN] [dhcp | static ADDRESS/PREFIX [GATEWAY]] [-w SECONDS]
//           [-p ADDRESS [-c COUNT] [-s BYTES]] [-t SECONDS] [-d]
//
// -d ends with what each layer of our stack dropped on the NIC, and why (the drop counters
// our drivers publish).
//
// Its exit status says what happened: EFI_SUCCESS, EFI_INVALID_PARAMETER (the command line,
// with the usage printed), EFI_NOT_FOUND (no such NIC, or no IPv4 stack on it), EFI_TIMEOUT
// (no address in time, or a ping that no reply answered), or what the stack refused with.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/Ip4.h>
#include <uefi/protocol/Ip4Config2.h>

// Bounds of the numbers on the command line.
inline constexpr UINTN NET_TOOL_WAIT_MAX = 3600;     // -w, seconds
inline constexpr UINTN NET_TOOL_STAY_MAX = 86400;    // -t, seconds
inline constexpr UINTN NET_TOOL_COUNT_MAX = 1000;    // -c
inline constexpr UINTN NET_TOOL_SIZE_MAX = 65507;    // -s: an echo message in the largest datagram
inline constexpr UINTN NET_TOOL_NIC_INDEX_MAX = 99;  // ethN
inline constexpr UINTN NET_TOOL_TOKENS_MAX = 32;

inline constexpr UINTN NET_TOOL_WAIT_DEFAULT = 10;
inline constexpr UINTN NET_TOOL_COUNT_DEFAULT = 3;
inline constexpr UINTN NET_TOOL_SIZE_DEFAULT = 56;
// How long one echo request waits for its reply, microseconds.
inline constexpr UINT64 NET_TOOL_REPLY_WAIT_US = 1000000;
// One step of every wait: the stack is polled and the firmware's timers run once per step.
inline constexpr UINT64 NET_TOOL_STEP_US = 1000;
// No NIC named: every NIC (listing) or the first one (setting, pinging).
inline constexpr UINTN NET_TOOL_ANY_NIC = ~UINTN(0);

enum class NET_TOOL_POLICY { Keep, Dhcp, Static };

struct NET_TOOL_ARGS {
  UINTN Nic;  // N of ethN, or NET_TOOL_ANY_NIC
  NET_TOOL_POLICY Policy;
  EFI_IPv4_ADDRESS Address;  // static: the station address, its mask and the gateway (0: none)
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Gateway;
  UINTN WaitSeconds;
  bool Ping;
  EFI_IPv4_ADDRESS Peer;
  UINTN PingCount;
  UINTN PingSize;
  UINTN StaySeconds;  // 0: leave when done
  bool Drops;
  bool Help;
};

// Reads Count tokens into Args. EFI_INVALID_PARAMETER, with a message naming the token, for a
// command line that means nothing.
EFI_STATUS NetToolParseArgs(UINTN Count, const CHAR16 *const *Tokens, NET_TOOL_ARGS *Args);
VOID NetToolPrintUsage();

// The tokens the image was started with: the shell's arguments after the command's name, or
// the load options cut at spaces (a boot option, or U-Boot's bootargs). *Text holds them and
// is the caller's to free (also after a failure); at most NET_TOOL_TOKENS_MAX, more is
// EFI_INVALID_PARAMETER with no token.
EFI_STATUS NetToolReadTokens(EFI_HANDLE Image, CHAR16 **Text, const CHAR16 **Tokens, UINTN *Count);

// One NIC: a handle with the simple network protocol, in the order the firmware lists them.
struct NET_TOOL_NIC {
  EFI_HANDLE Controller;
  UINTN Index;  // the N of its name, ethN
  EFI_MAC_ADDRESS Mac;
  UINT32 MacSize;
  bool HasIp4;                        // an IPv4 service binding on the controller
  EFI_IP4_CONFIG2_PROTOCOL *Config2;  // null without it
  // The tool's own IPv4 child on the default address, for echo messages and polling.
  EFI_HANDLE Child;
  EFI_IP4_PROTOCOL *Ip4;
  bool ChildConfigured;
};

// Connects every NIC's handle recursively and collects them. *Nics is the caller's to
// release with NetToolNicsRelease.
EFI_STATUS NetToolNicsFind(NET_TOOL_NIC **Nics, UINTN *Count);
VOID NetToolNicsRelease(NET_TOOL_NIC *Nics, UINTN Count);

// One line per NIC: its name, hardware address and IPv4 configuration.
VOID NetToolNicShow(NET_TOOL_NIC *Nic);
// Applies the policy of Args through the configuration protocol and waits for the address,
// Args->WaitSeconds at most (EFI_TIMEOUT past that).
EFI_STATUS NetToolNicConfigure(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args);
// The tool's child on the NIC, configured on the default address (which may not be known yet).
EFI_STATUS NetToolNicChild(NET_TOOL_NIC *Nic);
// The station address and mask the NIC's IPv4 layer holds; EFI_NO_MAPPING without one.
EFI_STATUS NetToolNicAddress(NET_TOOL_NIC *Nic, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *SubnetMask);

// One line per layer and reason that dropped anything on the NIC.
VOID NetToolNicShowDrops(NET_TOOL_NIC *Nic);
VOID NetToolPrintAddress(const EFI_IPv4_ADDRESS &Address);

// Echo requests to Args->Peer; EFI_TIMEOUT when one went unanswered.
EFI_STATUS NetToolPing(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args);

// Lets the firmware run for Microseconds, polling every child the NICs hold, or less when
// Done (with Context) holds first; returns whether it did.
bool NetToolWait(NET_TOOL_NIC *Nics, UINTN Count, UINT64 Microseconds, bool (*Done)(VOID *Context), VOID *Context);

EFI_STATUS EFIAPI NetToolMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
