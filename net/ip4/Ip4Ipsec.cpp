// The IPsec hook.
//
// The watch stays registered for the life of the driver: its notification runs once at once
// and again whenever an IPsec protocol is installed, and remembers the protocol then. A
// datagram therefore costs no protocol lookup when there is none, and an IPsec protocol that
// comes later is still used.
#include "net/ip4/Ip4Ipsec.h"

#include <uefi/protocol/Ipsec2.h>

#include "net/ip4/Ip4Output.h"
#include "net/ip4/Ip4Transmit.h"

BOOLEAN Ip4IpsecPresent = FALSE;

namespace {

// The watch and what it found.
EFI_EVENT gWatch = nullptr;
VOID *gRegistration = nullptr;
EFI_IPSEC2_PROTOCOL *gIpsec = nullptr;

// The room IPsec's own headers take in a frame.
constexpr UINT32 kIpsecRoom = 54;

// What a packet rebuilt over IPsec's fragments holds on to until it is freed.
struct IP4_IPSEC_WRAP {
  EFI_EVENT RecycleSignal;
  NET_BUFFER *Original;
};
static_assert(sizeof(IP4_IPSEC_WRAP) == 16);

VOID EFIAPI IpsecArrived(EFI_EVENT Event, VOID *Context) {
  Ip4IpsecPresent = TRUE;
  if (gIpsec != nullptr) return;
  VOID *found = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiIpSec2ProtocolGuid, gRegistration, &found)) &&
      EFI_ERROR(gBS->LocateProtocol(&gEfiIpSec2ProtocolGuid, nullptr, &found)))
    return;
  gIpsec = static_cast<EFI_IPSEC2_PROTOCOL *>(found);
}

// The release callback of a packet rebuilt over IPsec's fragments.
VOID EFIAPI IpsecPacketFree(VOID *Context) {
  auto *wrap = static_cast<IP4_IPSEC_WRAP *>(Context);
  if (wrap->RecycleSignal != nullptr) gBS->SignalEvent(wrap->RecycleSignal);
  PktBufRelease(wrap->Original);
  PoolFree(wrap);
}

bool AllZero(const UINT8 *Bytes, UINTN Length) {
  for (UINTN i = 0; i < Length; ++i)
    if (Bytes[i] != 0) return false;
  return true;
}

}  // namespace

EFI_STATUS Ip4IpsecWatchStart() {
  EFI_STATUS status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IpsecArrived, nullptr, &gWatch);
  if (EFI_ERROR(status)) return status;
  status = gBS->RegisterProtocolNotify(&gEfiIpSec2ProtocolGuid, gWatch, &gRegistration);
  if (EFI_ERROR(status)) {
    gBS->CloseEvent(gWatch);
    gWatch = nullptr;
    return status;
  }
  // Runs as soon as the level drops: an IPsec protocol that is there already is found too.
  gBS->SignalEvent(gWatch);
  return EFI_SUCCESS;
}

VOID Ip4IpsecWatchStop() {
  if (gWatch != nullptr) gBS->CloseEvent(gWatch);
  gWatch = nullptr;
  gRegistration = nullptr;
  gIpsec = nullptr;
  Ip4IpsecPresent = FALSE;
}

EFI_STATUS Ip4RunIpsec(IP4_SERVICE_DATA *IpSb, IP4_HEADER **Head, NET_BUFFER **Packet, UINT8 **Options,
                       UINT32 *OptionsLength, IP4_IPSEC_DIRECTION Direction, VOID *TransmitWrap) {
  if (!Ip4IpsecPresent || gIpsec == nullptr) return EFI_SUCCESS;
  if (gIpsec->DisabledFlag) {
    IpSb->PayloadMax = IpSb->PayloadMaxBase;
    return EFI_SUCCESS;
  }
  IpSb->PayloadMax = IpSb->PayloadMaxBase > kIpsecRoom ? IpSb->PayloadMaxBase - kIpsecRoom : 0;

  NET_BUFFER *packet = *Packet;
  UINT32 count = packet->BlockOpNum;
  auto *original = static_cast<EFI_IPSEC_FRAGMENT_DATA *>(PoolAlloc(UINTN(count) * sizeof(EFI_IPSEC_FRAGMENT_DATA)));
  if (original == nullptr) return EFI_OUT_OF_RESOURCES;
  static_assert(sizeof(NET_FRAG_DESC) == sizeof(EFI_IPSEC_FRAGMENT_DATA));
  PktBufExportFragments(packet, reinterpret_cast<NET_FRAG_DESC *>(original), &count);
  const UINT32 originalCount = count;
  EFI_IPSEC_FRAGMENT_DATA *table = original;
  EFI_EVENT recycle = nullptr;

  IP4_HEADER *head = *Head;
  Ip4HeaderSwapOrder(head);
  EFI_STATUS status = gIpsec->ProcessExt(gIpsec, IpSb->NicController, IP_VERSION_4, head, &head->Protocol,
                                         reinterpret_cast<VOID **>(Options), OptionsLength, &table, &count,
                                         Direction == Ip4IpsecInbound ? EfiIPsecInBound : EfiIPsecOutBound, &recycle);
  Ip4HeaderSwapOrder(head);
  PoolFree(original);
  if (EFI_ERROR(status)) return status;
  if (table == original && count == originalCount) return EFI_SUCCESS;

  auto *wrap = PoolNewZero<IP4_IPSEC_WRAP>();
  NET_BUFFER *rebuilt = nullptr;
  if (wrap != nullptr) {
    wrap->RecycleSignal = recycle;
    // The rebuilt packet holds one reference of its own: the caller's stays the caller's.
    wrap->Original = packet;
    packet->RefCnt++;
    static_assert(sizeof(NET_FRAG_DESC) == sizeof(EFI_IPSEC_FRAGMENT_DATA));
    rebuilt = PktBufWrapFragments(reinterpret_cast<const NET_FRAG_DESC *>(table), count, IP4_MAX_HEADROOM, 0,
                                  IpsecPacketFree, wrap);
  }
  if (rebuilt == nullptr) {
    if (recycle != nullptr) gBS->SignalEvent(recycle);
    if (wrap != nullptr) packet->RefCnt--;
    PoolFree(wrap);
    return EFI_OUT_OF_RESOURCES;
  }

  if (Direction == Ip4IpsecInbound) {
    // Put the header IPsec left back in front, once, so that the rebuilt datagram carries it
    // as input keeps it: in host order, trimmed off the data.
    if (!AllZero(reinterpret_cast<const UINT8 *>(head), IP4_HEADER_MIN)) {
      if (EFI_ERROR(Ip4BuildHeader(rebuilt, head, *Options, *OptionsLength))) {
        PktBufRelease(rebuilt);
        return EFI_OUT_OF_RESOURCES;
      }
      Ip4HeaderSwapOrder(rebuilt->Ip.Ip4);
      PktBufShrink(rebuilt, Ip4WireHeaderBytes(*rebuilt->Ip.Ip4), NET_BUF_HEAD);
      *Head = rebuilt->Ip.Ip4;
    }
    *Ip4RxInfoOf(rebuilt) = *Ip4RxInfoOf(packet);
  }
  // The link carries the rebuilt packet: cancelling the transmit cancels its frames.
  if (TransmitWrap != nullptr) Ip4TxWrapCarries(static_cast<IP4_TX_WRAP *>(TransmitWrap), rebuilt);
  *Packet = rebuilt;
  return EFI_SUCCESS;
}
