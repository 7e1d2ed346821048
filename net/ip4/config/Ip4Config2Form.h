// The setup form "IPv4 Network Configuration": its GUIDs, its strings and its IFR, as the
// two package arrays registered under Ip4SetupFormSetGuid for the form's child handle.
//
// One form over the store IP4_CONFIG2_IFR_NVDATA (Ip4Config2Nv.h): "Configured", then
// "Enable DHCP" unless the interface has no address, then the four address fields unless
// DHCP is on or there is no address, then the action that saves and leaves. Every question
// calls back.
//
// Ip4Config2FormAccess.h installs it for a service and answers the browser.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/HiiIfr.h>

#include "lib/hii/HiiFormPackage.h"
#include "lib/hii/HiiStringPackage.h"
#include "net/ip4/config/Ip4Config2Nv.h"

inline constexpr EFI_GUID Ip4SetupFormSetGuid = {
    0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3b}};
// The vendor node appended to the controller's device path for the form's child handle.
inline constexpr EFI_GUID Ip4SetupVendorPathGuid = {
    0x9fb1a1f3, 0x3b71, 0x4324, {0xb3, 0x9a, 0x74, 0x5c, 0xbb, 0x01, 0x5f, 0xff}};
// Vendor records in a form set that give its class and subclass, for browsers that sort
// form sets by them.
inline constexpr EFI_GUID IfrClassExtensionGuid = {
    0x0f0b1735, 0x87a0, 0x4193, {0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce}};
inline constexpr UINT8 IFR_EXTEND_OP_CLASS = 3;
inline constexpr UINT8 IFR_EXTEND_OP_SUBCLASS = 4;
inline constexpr UINT16 IFR_CLASS_NETWORK_DEVICE = 0x0004;
inline constexpr UINT16 IFR_SUBCLASS_SINGLE_USE = 0x0003;

inline constexpr EFI_VARSTORE_ID IP4_CFG_VARSTORE_ID = 1;
inline constexpr EFI_FORM_ID IP4_CFG_FORM_ID = 1;

// The strings, by identifier.
inline constexpr EFI_STRING_ID IP4_CFG_STR_LANGUAGE_NAME = 1;
inline constexpr EFI_STRING_ID IP4_CFG_STR_FORM_SET_TITLE = 2;
inline constexpr EFI_STRING_ID IP4_CFG_STR_FORM_SET_HELP = 3;  // the hardware address is added at install
inline constexpr EFI_STRING_ID IP4_CFG_STR_FORM_TITLE = 4;
inline constexpr EFI_STRING_ID IP4_CFG_STR_MAC = 5;  // "MAC:..." at install
inline constexpr EFI_STRING_ID IP4_CFG_STR_CONFIGURED = 6;
inline constexpr EFI_STRING_ID IP4_CFG_STR_DHCP = 7;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_ADDRESS = 8;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_ADDRESS_HELP = 9;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_MASK = 10;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_MASK_HELP = 11;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_GATEWAY = 12;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_GATEWAY_HELP = 13;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_DNS = 14;
inline constexpr EFI_STRING_ID IP4_CFG_STR_LOCAL_DNS_HELP = 15;
inline constexpr EFI_STRING_ID IP4_CFG_STR_SAVE = 16;
inline constexpr EFI_STRING_ID IP4_CFG_STR_SPACER = 17;

// The string package, in that order.
inline constexpr auto Ip4SetupStrings = HiiStringPackageBuild(
    "en-US", IP4_CFG_STR_LANGUAGE_NAME, u"English", u"IPv4 Network Configuration", u"Configure network parameters.",
    u"", u"", u"Configured", u"Enable DHCP", u"Local IP Address",
    u"Enter IP address in dotted-decimal notation. Example: 192.168.10.12\r\n", u"Local NetMask",
    u"Enter NetMask in dotted-decimal notation. Example: 255.255.255.0\r\n", u"Local Gateway",
    u"Enter Gateway in dotted-decimal notation. Example: 192.168.10.1\r\n", u"Local DNS Servers",
    u"Enter DNS Servers in dotted-decimal notation. Example: 192.168.10.8 192.168.10.9\r\n",
    u"Save Changes and Exit", u"");

namespace ip4_config_form {

// A question of the form's store at Offset; prompt and help as given.
constexpr EFI_IFR_QUESTION_HEADER StoreQuestion(EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_QUESTION_ID Id,
                                               UINTN Offset) {
  return EFI_IFR_QUESTION_HEADER{{Prompt, Help}, Id, IP4_CFG_VARSTORE_ID, UINT16(Offset), EFI_IFR_FLAG_CALLBACK};
}

constexpr void Build(HII_IFR_WRITER &Ifr) {
  using NV = IP4_CONFIG2_IFR_NVDATA;
  constexpr UINT8 kAddressMin = 7;  // "0.0.0.0"
  Ifr.FormSet(Ip4SetupFormSetGuid, IP4_CFG_STR_FORM_SET_TITLE, IP4_CFG_STR_FORM_SET_HELP,
              EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  Ifr.GuidExtension(IfrClassExtensionGuid, IFR_EXTEND_OP_CLASS, IFR_CLASS_NETWORK_DEVICE);
  Ifr.GuidExtension(IfrClassExtensionGuid, IFR_EXTEND_OP_SUBCLASS, IFR_SUBCLASS_SINGLE_USE);
  Ifr.DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD);
  Ifr.DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING);
  Ifr.Varstore(Ip4SetupFormSetGuid, IP4_CFG_VARSTORE_ID, sizeof(NV), "IP4_CONFIG2_IFR_NVDATA");
  Ifr.Form(IP4_CFG_FORM_ID, IP4_CFG_STR_FORM_TITLE);

  Ifr.Checkbox(StoreQuestion(IP4_CFG_STR_CONFIGURED, IP4_CFG_STR_CONFIGURED, IP4_CFG_QUESTION_CONFIGURED,
                             offsetof(NV, ConfiguredBox)),
               0);

  // "Enable DHCP" only for an interface with an address.
  Ifr.SuppressIf();
  Ifr.EqIdVal(IP4_CFG_QUESTION_CONFIGURED, 0);
  Ifr.Checkbox(StoreQuestion(IP4_CFG_STR_DHCP, IP4_CFG_STR_DHCP, IP4_CFG_QUESTION_DHCP, offsetof(NV, DhcpBox)), 0);
  Ifr.End();

  // The static settings, hidden under DHCP or without an address.
  Ifr.SuppressIf();
  Ifr.EqIdVal(IP4_CFG_QUESTION_DHCP, 1, true);
  Ifr.EqIdVal(IP4_CFG_QUESTION_CONFIGURED, 0);
  Ifr.Or();
  Ifr.End();
  Ifr.String(StoreQuestion(IP4_CFG_STR_LOCAL_ADDRESS, IP4_CFG_STR_LOCAL_ADDRESS_HELP, IP4_CFG_QUESTION_LOCAL_ADDRESS,
                           offsetof(NV, LocalAddressText)),
             kAddressMin, IP4_CFG_ADDRESS_TEXT_LENGTH, 0);
  Ifr.String(StoreQuestion(IP4_CFG_STR_LOCAL_MASK, IP4_CFG_STR_LOCAL_MASK_HELP, IP4_CFG_QUESTION_LOCAL_MASK,
                           offsetof(NV, LocalMaskText)),
             kAddressMin, IP4_CFG_ADDRESS_TEXT_LENGTH, 0);
  Ifr.String(StoreQuestion(IP4_CFG_STR_LOCAL_GATEWAY, IP4_CFG_STR_LOCAL_GATEWAY_HELP, IP4_CFG_QUESTION_LOCAL_GATEWAY,
                           offsetof(NV, LocalGatewayText)),
             kAddressMin, IP4_CFG_ADDRESS_TEXT_LENGTH, 0);
  Ifr.String(StoreQuestion(IP4_CFG_STR_LOCAL_DNS, IP4_CFG_STR_LOCAL_DNS_HELP, IP4_CFG_QUESTION_LOCAL_DNS,
                           offsetof(NV, LocalDnsText)),
             kAddressMin, IP4_CFG_DNS_TEXT_LENGTH, 0);
  Ifr.End();

  Ifr.Subtitle(IP4_CFG_STR_SPACER, 0, 0);
  Ifr.Action(EFI_IFR_QUESTION_HEADER{{IP4_CFG_STR_SAVE, IP4_CFG_STR_SAVE},
                                     IP4_CFG_QUESTION_SAVE,
                                     0,
                                     EFI_IFR_NO_STORAGE_OFFSET,
                                     EFI_IFR_FLAG_CALLBACK},
             0);
  Ifr.End();  // form
  Ifr.End();  // form set
}

}  // namespace ip4_config_form

// The forms package.
inline constexpr auto Ip4SetupForms = HiiFormPackageBuild<ip4_config_form::Build>();
