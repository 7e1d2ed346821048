// The configuration protocol of an IPv4 service. INCOMPLETE: see Ip4Config2Impl.h.
#include "net/ip4/config/Ip4Config2Impl.h"

#include "lib/base/Memory.h"

namespace {

EFI_STATUS EFIAPI Ip4Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                    UINTN DataSize, VOID *Data) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Ip4Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                    UINTN *DataSize, VOID *Data) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Ip4Config2RegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                           EFI_EVENT Event) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Ip4Config2UnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                             EFI_EVENT Event) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS Ip4CfgInitData(IP4_CONFIG2_DATA *Config2) {
  Config2->Signature = IP4_CONFIG2_SIGNATURE;
  Config2->ConfigProtocol = {Ip4Config2SetData, Ip4Config2GetData, Ip4Config2RegisterNotify,
                             Ip4Config2UnregisterNotify};
  Config2->InitDone = TRUE;
  return EFI_SUCCESS;
}

VOID Ip4CfgCleanData(IP4_CONFIG2_DATA *Config2) {
  if (!Config2->InitDone) return;
  Config2->InitDone = FALSE;
}

EFI_STATUS Ip4CfgStartDhcp(IP4_CONFIG2_DATA *Config2) { return EFI_SUCCESS; }

EFI_STATUS Ip4CfgStopDhcp(IP4_CONFIG2_DATA *Config2) { return EFI_SUCCESS; }
