// The IPsec hook.
#include "net/ip4/Ip4Ipsec.h"

BOOLEAN Ip4IpsecPresent = FALSE;

EFI_STATUS Ip4IpsecWatchStart() { return EFI_SUCCESS; }

VOID Ip4IpsecWatchStop() {}

EFI_STATUS Ip4RunIpsec(IP4_SERVICE_DATA *IpSb, IP4_HEADER **Head, NET_BUFFER **Packet, UINT8 **Options,
                       UINT32 *OptionsLength, IP4_IPSEC_DIRECTION Direction, VOID *TransmitWrap) {
  return EFI_SUCCESS;
}
