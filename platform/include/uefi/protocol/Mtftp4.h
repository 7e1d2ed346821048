// MTFTPv4: TFTP (RFC 1350) reads and writes with the option extension (RFC 2347: blksize
// 2348, timeout and tsize 2349, windowsize 7440) and multicast TFTP, for a child of the
// controller's MTFTP4 service binding.
#pragma once

#include <uefi/SystemTable.h>
#include <uefi/protocol/DriverBinding.h>

inline constexpr EFI_GUID gEfiMtftp4ServiceBindingProtocolGuid = {
    0x2fe800be, 0x8f01, 0x4aa6, {0x94, 0x6b, 0xd7, 0x13, 0x88, 0xe1, 0x83, 0x3f}};
inline constexpr EFI_GUID gEfiMtftp4ProtocolGuid = {
    0x78247c57, 0x63db, 0x4708, {0x99, 0xc2, 0xa8, 0xb4, 0xa9, 0xa6, 0x1f, 0x6b}};

// Opcodes (network byte order on the wire).
inline constexpr UINT16 EFI_MTFTP4_OPCODE_RRQ = 1;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_WRQ = 2;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_DATA = 3;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_ACK = 4;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_ERROR = 5;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_OACK = 6;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_DIR = 7;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_DATA8 = 8;
inline constexpr UINT16 EFI_MTFTP4_OPCODE_ACK8 = 9;

// Error codes of an error packet.
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_NOT_DEFINED = 0;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND = 1;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION = 2;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_DISK_FULL = 3;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION = 4;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID = 5;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_FILE_ALREADY_EXISTS = 6;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_NO_SUCH_USER = 7;
inline constexpr UINT16 EFI_MTFTP4_ERRORCODE_REQUEST_DENIED = 8;

// The packets as they are on the wire; every multi-byte field is big-endian.
struct __attribute__((packed)) EFI_MTFTP4_REQ_HEADER {
  UINT16 OpCode;
  UINT8 Filename[1];  // then the mode and the options, each NUL-terminated
};
struct __attribute__((packed)) EFI_MTFTP4_OACK_HEADER {
  UINT16 OpCode;
  UINT8 Data[1];  // option, value, option, value..., each NUL-terminated
};
struct __attribute__((packed)) EFI_MTFTP4_DATA_HEADER {
  UINT16 OpCode;
  UINT16 Block;
  UINT8 Data[1];
};
struct __attribute__((packed)) EFI_MTFTP4_ACK_HEADER {
  UINT16 OpCode;
  UINT16 Block[1];
};
struct __attribute__((packed)) EFI_MTFTP4_DATA8_HEADER {
  UINT16 OpCode;
  UINT64 Block;
  UINT8 Data[1];
};
struct __attribute__((packed)) EFI_MTFTP4_ACK8_HEADER {
  UINT16 OpCode;
  UINT64 Block[1];
};
struct __attribute__((packed)) EFI_MTFTP4_ERROR_HEADER {
  UINT16 OpCode;
  UINT16 ErrorCode;
  UINT8 ErrorMessage[1];
};

union __attribute__((packed)) EFI_MTFTP4_PACKET {
  UINT16 OpCode;
  EFI_MTFTP4_REQ_HEADER Rrq;
  EFI_MTFTP4_REQ_HEADER Wrq;
  EFI_MTFTP4_OACK_HEADER Oack;
  EFI_MTFTP4_DATA_HEADER Data;
  EFI_MTFTP4_ACK_HEADER Ack;
  EFI_MTFTP4_DATA8_HEADER Data8;
  EFI_MTFTP4_ACK8_HEADER Ack8;
  EFI_MTFTP4_ERROR_HEADER Error;
};
static_assert(sizeof(EFI_MTFTP4_PACKET) == 11);
static_assert(offsetof(EFI_MTFTP4_DATA_HEADER, Data) == 4);
static_assert(offsetof(EFI_MTFTP4_ERROR_HEADER, ErrorMessage) == 4);

// Addresses in network byte order; ports in host order.
struct EFI_MTFTP4_CONFIG_DATA {
  BOOLEAN UseDefaultSetting;  // take the station address from the IPv4 layer's default
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;  // 0: any
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 InitialServerPort;  // 0: 69
  UINT16 TryCount;
  UINT16 TimeoutValue;  // seconds
};
static_assert(sizeof(EFI_MTFTP4_CONFIG_DATA) == 26);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, SubnetMask) == 5);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, LocalPort) == 10);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, GatewayIp) == 12);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, ServerIp) == 16);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, TryCount) == 22);
static_assert(offsetof(EFI_MTFTP4_CONFIG_DATA, TimeoutValue) == 24);

struct EFI_MTFTP4_MODE_DATA {
  EFI_MTFTP4_CONFIG_DATA ConfigData;
  UINT8 SupportedOptionCount;
  UINT8 **SupportedOptoins;  // the UEFI standard's own spelling
  UINT8 UnsupportedOptionCount;
  UINT8 **UnsupportedOptoins;
};
static_assert(sizeof(EFI_MTFTP4_MODE_DATA) == 56);
static_assert(offsetof(EFI_MTFTP4_MODE_DATA, SupportedOptionCount) == 26);
static_assert(offsetof(EFI_MTFTP4_MODE_DATA, SupportedOptoins) == 32);
static_assert(offsetof(EFI_MTFTP4_MODE_DATA, UnsupportedOptoins) == 48);

// Per-operation overrides of the configuration.
struct EFI_MTFTP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 ServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
};
static_assert(sizeof(EFI_MTFTP4_OVERRIDE_DATA) == 14);

// One option: name and value, each a NUL-terminated ASCII string.
struct EFI_MTFTP4_OPTION {
  UINT8 *OptionStr;
  UINT8 *ValueStr;
};
static_assert(sizeof(EFI_MTFTP4_OPTION) == 16);

struct EFI_MTFTP4_PROTOCOL;
struct EFI_MTFTP4_TOKEN;

// Called for each packet received during an operation; an error aborts the operation with it.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CHECK_PACKET)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                    UINT16 PacketLen, EFI_MTFTP4_PACKET *Paket);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_TIMEOUT_CALLBACK)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
// A write asks its data piece by piece: *Length 0 ends the file.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PACKET_NEEDED)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                     UINT16 *Length, VOID **Buffer);

// Without an event, ReadFile returns once the transfer has ended. BufferSize in: the room at
// Buffer; out: the bytes received (or, on EFI_BUFFER_TOO_SMALL, the size known so far).
struct EFI_MTFTP4_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT Event;
  EFI_MTFTP4_OVERRIDE_DATA *OverrideData;
  UINT8 *Filename;
  UINT8 *ModeStr;  // null: "octet"
  UINT32 OptionCount;
  EFI_MTFTP4_OPTION *OptionList;
  UINT64 BufferSize;
  VOID *Buffer;
  VOID *Context;
  EFI_MTFTP4_CHECK_PACKET CheckPacket;
  EFI_MTFTP4_TIMEOUT_CALLBACK TimeoutCallback;
  EFI_MTFTP4_PACKET_NEEDED PacketNeeded;
};
static_assert(sizeof(EFI_MTFTP4_TOKEN) == 104);
static_assert(offsetof(EFI_MTFTP4_TOKEN, OptionCount) == 40);
static_assert(offsetof(EFI_MTFTP4_TOKEN, BufferSize) == 56);
static_assert(offsetof(EFI_MTFTP4_TOKEN, Context) == 72);
static_assert(offsetof(EFI_MTFTP4_TOKEN, CheckPacket) == 80);
static_assert(offsetof(EFI_MTFTP4_TOKEN, PacketNeeded) == 96);

typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_MODE_DATA)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CONFIGURE)(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_CONFIG_DATA *MtftpConfigData);
// Sends a read request with OptionList and returns the server's first answer (an OACK, or the
// first data packet) as a pool copy in *Packet, *PacketLength bytes, without going on.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_INFO)(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                                const UINT8 *Filename, const UINT8 *ModeStr, UINT8 OptionCount,
                                                const EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                                EFI_MTFTP4_PACKET **Packet);
// The options of an OACK as a pool array (*OptionList, released by the caller) whose strings
// point into Packet.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PARSE)(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen, EFI_MTFTP4_PACKET *Packet,
                                             UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_WRITE_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_DIRECTORY)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_POLL)(EFI_MTFTP4_PROTOCOL *This);

struct EFI_MTFTP4_PROTOCOL {
  EFI_MTFTP4_GET_MODE_DATA GetModeData;
  EFI_MTFTP4_CONFIGURE Configure;
  EFI_MTFTP4_GET_INFO GetInfo;
  EFI_MTFTP4_PARSE ParseOptions;
  EFI_MTFTP4_READ_FILE ReadFile;
  EFI_MTFTP4_WRITE_FILE WriteFile;
  EFI_MTFTP4_READ_DIRECTORY ReadDirectory;
  EFI_MTFTP4_POLL Poll;
};
static_assert(sizeof(EFI_MTFTP4_PROTOCOL) == 64);
static_assert(offsetof(EFI_MTFTP4_PROTOCOL, ReadFile) == 32);
