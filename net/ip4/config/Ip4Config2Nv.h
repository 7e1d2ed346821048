// The setup form's variable store, IP4_CONFIG2_IFR_NVDATA, and what the form does with it
// short of the configuration itself: the text conversions between addresses and the record's
// fields, the checks the form makes on each field, and the record's configuration strings.
//
// The record comes from the browser, so its text fields are read only up to their end: a
// field filled to the last character carries no terminator.
//
// The configuration access protocol and the record's fill and apply, which need a service's
// configuration, are in Ip4Config2FormAccess.h, built on these.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiIfr.h>

// Characters of the longest dotted-decimal address, "255.255.255.255".
inline constexpr UINTN IP4_CFG_ADDRESS_TEXT_LENGTH = 15;
// Characters of the DNS servers' text, which has no room for a terminator when full.
inline constexpr UINTN IP4_CFG_DNS_TEXT_LENGTH = 255;

struct IP4_CONFIG2_IFR_NVDATA {
  UINT8 ConfiguredBox;  // 1 when the interface has an address
  UINT8 DhcpBox;        // 1 for the DHCP policy
  CHAR16 LocalAddressText[IP4_CFG_ADDRESS_TEXT_LENGTH + 1];
  CHAR16 LocalMaskText[IP4_CFG_ADDRESS_TEXT_LENGTH + 1];
  CHAR16 LocalGatewayText[IP4_CFG_ADDRESS_TEXT_LENGTH + 1];
  CHAR16 LocalDnsText[IP4_CFG_DNS_TEXT_LENGTH];  // addresses separated by spaces
};
static_assert(sizeof(IP4_CONFIG2_IFR_NVDATA) == 608);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, DhcpBox) == 1);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, LocalAddressText) == 2);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, LocalMaskText) == 34);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, LocalGatewayText) == 66);
static_assert(offsetof(IP4_CONFIG2_IFR_NVDATA, LocalDnsText) == 98);

// The form's questions.
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_CONFIGURED = 256;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_DHCP = 257;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_LOCAL_ADDRESS = 258;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_LOCAL_MASK = 259;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_LOCAL_GATEWAY = 260;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_LOCAL_DNS = 261;
inline constexpr EFI_QUESTION_ID IP4_CFG_QUESTION_SAVE = 262;

// The name of the form's variable store, as the IFR and configuration strings carry it.
inline constexpr CHAR16 IP4_CFG_NVDATA_NAME[] = u"IP4_CONFIG2_IFR_NVDATA";

// What the form tells the user when it refuses a field.
inline constexpr CHAR16 IP4_CFG_BAD_ADDRESS[] = u"Invalid IP address!";
inline constexpr CHAR16 IP4_CFG_BAD_MASK[] = u"Invalid Subnet Mask!";
inline constexpr CHAR16 IP4_CFG_BAD_GATEWAY[] = u"Invalid Gateway!";
inline constexpr CHAR16 IP4_CFG_BAD_DNS[] = u"Invalid Dns Server!";
// The pop-up's colours: light grey on blue.
inline constexpr UINTN IP4_CFG_POPUP_ATTRIBUTE = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;

// ---- Text conversions (addresses in network order)

// Dotted decimal: up to four decimal fields, each at most 255 (an empty field is 0) and
// followed by NUL or one '.'. A fifth field, or the end before the fourth, is
// EFI_INVALID_PARAMETER. So "1.2.3.4." and "1..2.3" (1.0.2.3) are addresses, "1.2.3" and
// "1.2.3.4.5" are not.
EFI_STATUS Ip4CfgTextToAddress(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address);
// The same for at most Length characters of Text (a record's field).
EFI_STATUS Ip4CfgTextToAddressN(const CHAR16 *Text, UINTN Length, EFI_IPv4_ADDRESS *Address);

// Addresses separated by one or more spaces (U+0020 only) into a pool list of *Count. A null
// or blank text is no list (null, 0) and EFI_SUCCESS. A bad address is EFI_INVALID_PARAMETER,
// no memory EFI_OUT_OF_RESOURCES; both leave no list and a count of 0.
EFI_STATUS Ip4CfgTextToAddressList(const CHAR16 *Text, EFI_IPv4_ADDRESS **List, UINTN *Count);
// The same for at most Length characters of Text.
EFI_STATUS Ip4CfgTextToAddressListN(const CHAR16 *Text, UINTN Length, EFI_IPv4_ADDRESS **List, UINTN *Count);

// "a.b.c.d" into Text, which holds IP4_CFG_ADDRESS_TEXT_LENGTH + 1 characters.
VOID Ip4CfgAddressToText(const EFI_IPv4_ADDRESS *Address, CHAR16 *Text);

// The addresses into Text of TextLength characters, separated by spaces and ended by NUL when
// there is room for it. Only whole addresses are written: those that do not fit, and every
// one after them, are left out. Returns how many were written; nothing is written when that
// is none (a count of 0, or a first address that does not fit).
UINTN Ip4CfgAddressListToText(const EFI_IPv4_ADDRESS *List, UINTN Count, CHAR16 *Text, UINTN TextLength);

// The number of leading one bits of a contiguous mask (1 to 32); 0 for a mask of 0 or one
// with a zero bit above a one bit.
UINTN Ip4CfgMaskPrefixLength(const EFI_IPv4_ADDRESS *Mask);

// ---- The form's checks of the record's fields
// Each reads its field up to its end and gives the address or list when the field is good.

// A station address: an address that is unicast under its class's mask.
EFI_STATUS Ip4CfgCheckLocalAddress(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Address);
// A subnet mask: 0.0.0.0 or contiguous.
EFI_STATUS Ip4CfgCheckLocalMask(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Mask);
// A gateway: 0.0.0.0 or unicast under its class's mask.
EFI_STATUS Ip4CfgCheckLocalGateway(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS *Gateway);
// The DNS servers' text as a pool list (Ip4CfgTextToAddressList's results).
EFI_STATUS Ip4CfgReadLocalDns(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_IPv4_ADDRESS **List, UINTN *Count);
// EFI_SUCCESS when every address of the list is unicast under its class's mask.
EFI_STATUS Ip4CfgCheckDnsList(const EFI_IPv4_ADDRESS *List, UINTN Count);

// The check made when question QuestionId changes: the field of a text question (258 to
// 261) as above, every DNS server unicast too; other questions pass. On refusal the status
// is EFI_INVALID_PARAMETER (for a DNS text that is not a list, the list parser's) and
// *Refusal the text to show; otherwise *Refusal is null.
EFI_STATUS Ip4CfgCheckQuestion(const IP4_CONFIG2_IFR_NVDATA *Nv, EFI_QUESTION_ID QuestionId, const CHAR16 **Refusal);

// Shows Refusal in the form's pop-up and waits for a key.
VOID Ip4CfgShowRefusal(const CHAR16 *Refusal);

// ---- The record's configuration strings

// The record as ExtractConfig answers Request. A null Request, or one that names no block
// ("OFFSET"), asks for the whole record, under the header of FormChildHandle's device path.
// *Progress is null for a null Request, the end of a Request without blocks, else where the
// routing service's BlockToConfig left it. *Results is pool memory.
EFI_STATUS Ip4CfgNvBlockToConfig(const CHAR16 *Request, EFI_HANDLE FormChildHandle, const IP4_CONFIG2_IFR_NVDATA *Nv,
                                 const CHAR16 **Progress, EFI_STRING *Results);

// The blocks of Configuration into Nv as RouteConfig takes them: the size they need is asked
// first and the second conversion writes only when they lie inside the 608 bytes. A
// configuration naming bytes past the record is EFI_INVALID_PARAMETER with *Progress at its
// start, and nothing is written. A configuration with no blocks is EFI_SUCCESS.
EFI_STATUS Ip4CfgNvConfigToBlock(const CHAR16 *Configuration, IP4_CONFIG2_IFR_NVDATA *Nv, const CHAR16 **Progress);
