// The HII configuration routing protocol: configuration strings to and from byte blocks, and
// routing them to the drivers that own the storage.
//
// A configuration string is "GUID=<32 hex>&NAME=<4 hex per UTF-16 unit>&PATH=<2 hex per
// device-path byte>" (the header, bytes in memory order) followed by blocks
// "&OFFSET=<hex>&WIDTH=<hex>" (a request) or "&OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>" (a
// response). OFFSET, WIDTH and VALUE are numbers written most significant digit first; a
// VALUE is the Width bytes of storage read as a little-endian number, so its last two digits
// are the byte at Offset.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/HiiPackage.h>

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Every result string is pool memory that the caller frees. Progress points into the input
// string: at its terminator on success, at the part that failed otherwise.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                           const CHAR16 *Request, const CHAR16 **Progress,
                                                           EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                          EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                         const CHAR16 *Configuration, const CHAR16 **Progress);
// BlockSize is the size of Block. Fails with EFI_DEVICE_ERROR when a request names bytes
// past it.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigRequest, const UINT8 *Block,
                                                    UINTN BlockSize, EFI_STRING *Config, const CHAR16 **Progress);
// *BlockSize is the size of Block on input. When a block of the response reaches past it,
// nothing is written, *BlockSize becomes the size needed and the result is
// EFI_BUFFER_TOO_SMALL; on success it is the largest index written.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                    const CHAR16 **Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
                                                const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *AltCfgId,
                                                EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_ROUTING_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ROUTING_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTING_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 24);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32);
