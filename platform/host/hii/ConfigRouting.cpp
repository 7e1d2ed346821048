// The configuration-routing protocol of the host HII services: routing configuration
// strings to drivers' configuration access protocols, and the block conversions.
#include <string>
#include <string_view>
#include <vector>

#include <uefi/protocol/DevicePath.h>

#include "platform/host/DevicePathWalk.h"
#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiServices.h"

namespace host {

namespace {

// One <ConfigRequest> or <ConfigResp> of a multiple-configuration string: from its "GUID="
// to the '&' before the next "GUID=", or to the end.
struct ConfigSection {
  const char16_t *start;
  const char16_t *end;
};

// Whether Bytes hold exactly one device path: nodes inside the bytes, the last one the end
// of the whole path.
bool IsWholeDevicePath(const std::vector<uint8_t> &bytes) {
  size_t at = 0;
  while (bytes.size() - at >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const size_t length = size_t(bytes[at + 2]) | size_t(bytes[at + 3]) << 8;
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > bytes.size() - at) return false;
    if (bytes[at] == END_DEVICE_PATH_TYPE && bytes[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return at + length == bytes.size();
    at += length;
  }
  return false;
}

const char16_t *NextSection(const char16_t *from) {
  const std::u16string_view rest(from);
  const size_t next = rest.find(u"&GUID=");
  return next == std::u16string_view::npos ? from + rest.size() : from + next;
}

// The sections of Text, each checked: a well-formed header naming a device path, then blocks
// that parse (with a VALUE each when WithValues). On a malformed section, *Failed is where.
bool SplitSections(const char16_t *text, bool withValues, std::vector<ConfigSection> *sections,
                   const char16_t **failed) {
  for (const char16_t *at = text;;) {
    const char16_t *end = NextSection(at);
    ConfigHeader header;
    const char16_t *blocks = ConfigHeaderParse(at, &header);
    if (blocks == nullptr || blocks > end || !IsWholeDevicePath(header.path)) {
      *failed = at;
      return false;
    }
    const std::u16string blockText(blocks, end);
    const ConfigBlockResult syntax = ConfigBlocksCheck(blockText.c_str(), withValues);
    if (syntax.status == EFI_INVALID_PARAMETER) {
      *failed = blocks + (syntax.progress - blockText.c_str());
      return false;
    }
    sections->push_back({at, end});
    if (*end == u'\0') return true;
    at = end + 1;
  }
}

}  // namespace

EFI_HII_CONFIG_ACCESS_PROTOCOL *HiiServices::AccessFor(const std::vector<uint8_t> &path) {
  HandleDatabase &handles = firmware_.Handles();
  for (EFI_HANDLE handle : handles.AllHandles()) {
    const HandleDatabase::Interface *devicePath = handles.FindInterface(handle, gEfiDevicePathProtocolGuid);
    if (devicePath == nullptr) continue;
    if (CopyDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(devicePath->interface)) != path) continue;
    const HandleDatabase::Interface *access = handles.FindInterface(handle, gEfiHiiConfigAccessProtocolGuid);
    return access != nullptr ? static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(access->interface) : nullptr;
  }
  return nullptr;
}

// Both directions route each section to the configuration access protocol on the handle
// whose device path its PATH names, handing it the section alone; a driver's progress is
// mapped back into the caller's text. Nothing is handed on until every section is well formed
// and has its driver.
EFI_STATUS HiiServices::Route(const CHAR16 *text, bool extract, const CHAR16 **progress, std::u16string *results) {
  std::vector<ConfigSection> sections;
  if (!SplitSections(text, !extract, &sections, progress)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_CONFIG_ACCESS_PROTOCOL *> drivers;
  for (const ConfigSection &section : sections) {
    ConfigHeader header;
    ConfigHeaderParse(section.start, &header);
    drivers.push_back(AccessFor(header.path));
    if (drivers.back() == nullptr) {
      *progress = section.start;
      return EFI_NOT_FOUND;
    }
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const ConfigSection &section = sections[i];
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = drivers[i];
    *progress = section.start;
    const std::u16string alone(section.start, section.end);
    const CHAR16 *driverProgress = alone.c_str();
    EFI_STRING driverResults = nullptr;
    const EFI_STATUS status = extract ? access->ExtractConfig(access, alone.c_str(), &driverProgress, &driverResults)
                                      : access->RouteConfig(access, alone.c_str(), &driverProgress);
    if (driverResults != nullptr) {
      if (!EFI_ERROR(status)) {
        if (!results->empty()) results->push_back(u'&');
        *results += driverResults;
      }
      firmware_.BootServices()->FreePool(driverResults);
    }
    if (EFI_ERROR(status)) {
      // A progress outside the section it was given stands for the section's start.
      if (driverProgress >= alone.c_str() && driverProgress <= alone.c_str() + alone.size())
        *progress = section.start + (driverProgress - alone.c_str());
      return status;
    }
  }
  *progress = text + std::char_traits<char16_t>::length(text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HiiServices::ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                             const CHAR16 **Progress, EFI_STRING *Results) {
  if (Progress != nullptr) *Progress = Request;
  if (This == nullptr || Request == nullptr || Progress == nullptr || Results == nullptr)
    return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  HiiServices &self = From(This);
  std::u16string results;
  const EFI_STATUS status = self.Route(Request, true, Progress, &results);
  if (EFI_ERROR(status)) return status;
  *Results = self.PoolString(results);
  return *Results != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI HiiServices::ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HiiServices::RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                           const CHAR16 *Configuration, const CHAR16 **Progress) {
  if (Progress != nullptr) *Progress = Configuration;
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string unused;
  return From(This).Route(Configuration, false, Progress, &unused);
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
