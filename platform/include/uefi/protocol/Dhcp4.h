// DHCPv4 (RFC 2131): a child of the controller's DHCP4 service binding acquires, renews and
// releases a station address, and exchanges DHCP packets for its caller.
#pragma once

#include <uefi/SystemTable.h>
#include <uefi/protocol/DriverBinding.h>

inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = {
    0x9d9a39d8, 0xbd42, 0x4a73, {0xa4, 0xd5, 0x8e, 0xe9, 0x4b, 0xe1, 0x13, 0x80}};
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = {
    0x8a219718, 0x4ef5, 0x4761, {0x91, 0xc8, 0xc0, 0xf0, 0x4b, 0xda, 0x9e, 0x56}};

enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
};

enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0a,
  Dhcp4AddressLost = 0x0b,
  Dhcp4Fail = 0x0c
};

// One option as it appears in a packet: code, length, data.
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};
static_assert(sizeof(EFI_DHCP4_PACKET_OPTION) == 3);

// The fixed part of a DHCP message, network byte order throughout.
struct __attribute__((packed)) EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);
static_assert(offsetof(EFI_DHCP4_HEADER, ClientAddr) == 12);
static_assert(offsetof(EFI_DHCP4_HEADER, ClientHwAddr) == 28);
static_assert(offsetof(EFI_DHCP4_HEADER, BootFileName) == 108);

// Size is what the buffer holds, Length what the packet uses.
struct __attribute__((packed)) EFI_DHCP4_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct __attribute__((packed)) {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;  // 99.130.83.99
    UINT8 Option[1];
  } Dhcp4;
};
static_assert(offsetof(EFI_DHCP4_PACKET, Dhcp4) == 8);
static_assert(sizeof(EFI_DHCP4_PACKET) == 8 + 236 + 4 + 1);

struct EFI_DHCP4_PROTOCOL;

// Called at each step of the exchange; an error aborts it, and *NewPacket (when not null) may
// replace the packet about to be sent.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                               EFI_DHCP4_STATE CurrentState, EFI_DHCP4_EVENT Dhcp4Event,
                                               EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket);

// Try counts of 0 and null timeouts leave the driver's defaults.
struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  UINT32 *DiscoverTimeout;  // seconds, one per try
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;  // to ask for again (INIT-REBOOT), or zero
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION **OptionList;  // options added to every packet sent
};
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, Dhcp4Callback) == 40);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, OptionCount) == 56);
static_assert(offsetof(EFI_DHCP4_CONFIG_DATA, OptionList) == 64);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;  // seconds
  EFI_DHCP4_PACKET *ReplyPacket;
};
static_assert(sizeof(EFI_DHCP4_MODE_DATA) == 144);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ClientAddress) == 80);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ServerAddress) == 116);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, SubnetMask) == 124);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, LeaseTime) == 128);
static_assert(offsetof(EFI_DHCP4_MODE_DATA, ReplyPacket) == 136);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};
static_assert(sizeof(EFI_DHCP4_LISTEN_POINT) == 10);

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;  // seconds
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
};
static_assert(sizeof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN) == 72);
static_assert(offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, RemotePort) == 20);
static_assert(offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, GatewayAddress) == 22);
static_assert(offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ListenPointCount) == 28);
static_assert(offsetof(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ResponseList) == 64);

typedef EFI_STATUS(EFIAPI *EFI_DHCP4_GET_MODE_DATA)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
// Null configuration data resets the child to Dhcp4Stopped. EFI_ACCESS_DENIED while another
// child of the same controller holds the configuration, or while this one is running.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CONFIGURE)(EFI_DHCP4_PROTOCOL *This, const EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// Without a completion event the call returns once the exchange has ended (Dhcp4Bound, or a
// failure such as EFI_TIMEOUT); EFI_ALREADY_STARTED when it already runs or is bound.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_START)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RENEW_REBIND)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                   EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RELEASE)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_STOP)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_BUILD)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                            UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
                                            EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE)(EFI_DHCP4_PROTOCOL *This,
                                                       EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// *OptionCount in: the list's room; out: the options found (EFI_BUFFER_TOO_SMALL when more
// than fit). The list's entries point into Packet.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_PARSE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                                            EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 72);
static_assert(offsetof(EFI_DHCP4_PROTOCOL, Stop) == 40);
static_assert(offsetof(EFI_DHCP4_PROTOCOL, Parse) == 64);
