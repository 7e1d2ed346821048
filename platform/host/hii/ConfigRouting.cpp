// The configuration-routing protocol of the host HII services: conversions only.
#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiServices.h"

namespace host {

EFI_STATUS EFIAPI HiiServices::ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                             const CHAR16 **Progress, EFI_STRING *Results) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                           const CHAR16 *Configuration, const CHAR16 **Progress) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                             const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                             EFI_STRING *Config, const CHAR16 **Progress) {
  if (Progress != nullptr) *Progress = ConfigRequest;
  if (This == nullptr || ConfigRequest == nullptr || Block == nullptr || Config == nullptr || Progress == nullptr)
    return EFI_INVALID_PARAMETER;
  const CHAR16 *blocks = ConfigHeaderSkip(ConfigRequest);
  if (blocks == nullptr) return EFI_INVALID_PARAMETER;

  std::u16string out = ConfigValuesLowered(ConfigRequest, blocks);
  const ConfigBlockResult result = ConfigBlocksAnswer(blocks, Block, BlockSize, &out);
  *Progress = result.progress;
  if (EFI_ERROR(result.status)) return result.status;
  *Config = From(This).PoolString(out);
  return *Config != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI HiiServices::ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                             UINT8 *Block, UINTN *BlockSize, const CHAR16 **Progress) {
  if (Progress != nullptr) *Progress = ConfigResp;
  if (This == nullptr || ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr)
    return EFI_INVALID_PARAMETER;
  const CHAR16 *blocks = ConfigHeaderSkip(ConfigResp);
  if (blocks == nullptr) return EFI_INVALID_PARAMETER;

  const ConfigBlockResult result = ConfigBlocksApply(blocks, Block, *BlockSize);
  if (result.status == EFI_BUFFER_TOO_SMALL) {
    *BlockSize = UINTN(result.extent);
    return result.status;
  }
  *Progress = result.progress;
  if (EFI_ERROR(result.status)) return result.status;
  // On success the size becomes the index of the last byte written.
  *BlockSize = result.extent != 0 ? UINTN(result.extent - 1) : 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                            const EFI_GUID *Guid, const CHAR16 *Name,
                                            const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *AltCfgId,
                                            EFI_STRING *AltCfgResp) {
  return EFI_UNSUPPORTED;
}

}  // namespace host
