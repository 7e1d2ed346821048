/*
 * Stands up one IPv4 service on the host firmware, over protocol functions that answer at once, so
 * that no real driver's work enters the measured time. The protocol functions get no context of
 * their own and reach the single World through a file-level pointer: transmit adds to its
 * counters, receive parks its token there and cancel takes the token back. A benchmark sets the
 * payload bounds, takes a Snapshot, runs its loop and passes that snapshot to Report, which
 * divides the differences by the iterations.
 */
#include "bench/net/Ip4BenchWorld.h"

#include <cstring>

#include "lib/base/Base.h"
#include "net/ip4/Ip4Input.h"
#include "net/ip4/Ip4Link.h"
#include "net/lib/NetDpc.h"
#include "platform/drivers/dpc/DpcDriver.h"

namespace ip4bench {

namespace {

World *gWorld = nullptr;

EFI_STATUS EFIAPI StandInModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                  EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (Mode == nullptr) return EFI_SUCCESS;
  ZeroMem(Mode, sizeof(*Mode));
  Mode->HwAddressSize = 6;
  Mode->MediaHeaderSize = 14;
  Mode->MaxPacketSize = 1500;
  Mode->IfType = 1;
  Mode->MediaPresentSupported = TRUE;
  Mode->MediaPresent = TRUE;
  CopyMem(Mode->CurrentAddress.Addr, kStationMac, 6);
  SetMem(Mode->BroadcastAddress.Addr, 6, 0xFF);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInSucceed(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInMcast(EFI_MANAGED_NETWORK_PROTOCOL *, BOOLEAN, EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  const UINT8 mac[6] = {0x01, 0x00, 0x5E, UINT8(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  CopyMem(Mac->Addr, mac, 6);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInGroups(EFI_MANAGED_NETWORK_PROTOCOL *, BOOLEAN, EFI_MAC_ADDRESS *) { return EFI_SUCCESS; }
// Records the frame, then completes it at once, as our MNP does once it has the frame.
EFI_STATUS EFIAPI StandInTransmit(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  World &w = *gWorld;
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA *tx = Token->Packet.TxData;
  w.frames++;
  for (UINT16 i = 0; i < tx->FragmentCount; ++i) {
    const auto *bytes = static_cast<const UINT8 *>(tx->FragmentTable[i].FragmentBuffer);
    // A fragment counts whole by where it starts. Headers and copied payload start outside the
    // bounds and add nothing, nor does anything while both bounds are null.
    if (bytes >= w.payloadLo && bytes < w.payloadHi) w.inPlace += tx->FragmentTable[i].FragmentLength;
  }
  Token->Status = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInReceive(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  // Input frames bypass this token, so it stays parked until a cancel signals it.
  gWorld->posted = Token;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInCancel(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (Token == nullptr || Token != gWorld->posted) return EFI_NOT_FOUND;
  // Cleared before the signal, so that a token posted again by the notification is not lost.
  gWorld->posted = nullptr;
  Token->Status = EFI_ABORTED;
  gBS->SignalEvent(Token->Event);
  DpcDispatch();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInPoll(EFI_MANAGED_NETWORK_PROTOCOL *) { return EFI_NOT_READY; }

EFI_STATUS EFIAPI StandInArpRequest(EFI_ARP_PROTOCOL *, VOID *, EFI_EVENT, VOID *Mac) {
  // The address is filled in before returning success, so the event is never signalled and no
  // request is left to cancel.
  CopyMem(Mac, kPeerMac, 6);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInArpCancel(EFI_ARP_PROTOCOL *, VOID *, EFI_EVENT) { return EFI_NOT_FOUND; }

}  // namespace

World::World() {
  // Must precede Ip4LinkStartReceive below: the receive function dereferences this pointer
  // unchecked.
  gWorld = this;
  image = fw.CreateImageHandle();
  fw.Images().MarkStarted(image);
  UefiGlobalsInit(image, fw.SystemTable());
  EFI_HANDLE dpc = fw.CreateImageHandle();
  fw.Images().MarkStarted(dpc);
  DpcDriverEntry(dpc, fw.SystemTable());
  DpcLibInit();
  controller = fw.CreateImageHandle();
  mnp = {StandInModeData, StandInSucceed, StandInMcast, StandInGroups, StandInTransmit, StandInReceive, StandInCancel,
         StandInPoll};
  arp.Request = StandInArpRequest;
  arp.Cancel = StandInArpCancel;

  // The service as Ip4ServiceCreate makes it, over the stand-ins, with the station address
  // the configuration would set.
  service = PoolNewZero<IP4_SERVICE_DATA>();
  service->Signature = IP4_SERVICE_SIGNATURE;
  ListInitHead(&service->ChildList);
  ListInitHead(&service->InterfaceList);
  Ip4ReasmTableInit(&service->Reassembly);
  ListInitHead(&service->IgmpState.Memberships);
  service->DriverImage = image;
  service->NicController = controller;
  service->MnpProtocol = &mnp;
  service->PrimaryRoutes = Ip4RouteSetCreate();
  service->PrimaryInterface = Ip4LinkCreate(&mnp, controller, image);
  ListInsertHead(&service->InterfaceList, &service->PrimaryInterface->ServiceLink);
  IP4_LINK_IF *link = service->PrimaryInterface;
  link->LocalAddress = kStation;
  link->Netmask = 0xFFFFFF00;
  link->SubnetBroadcast = kStation | 0xFF;
  link->ClassBroadcast = kStation | 0xFF;
  link->Configured = TRUE;
  link->ArpProtocol = &arp;
  Ip4RouteInsert(service->PrimaryRoutes, kStation & 0xFFFFFF00, 0xFFFFFF00, 0);
  // The 1500-byte packet limit less a 20-byte header; 65000 bytes thus need 43 full fragments and
  // one of 1360.
  service->PayloadMax = service->PayloadMaxBase = 1480;
  TplScope level(TPL_CALLBACK);
  Ip4LinkStartReceive(link, nullptr, Ip4OnFrameReceived, service);
}


// Built on first use and shared by every later caller, so its counters keep growing and only
// differences between snapshots mean anything.
World &TheWorld() {
  static World world;
  return world;
}

VOID EFIAPI NoRelease(VOID *) {}
VOID ReleaseSent(IP4_INSTANCE_DATA *, NET_BUFFER *Packet, EFI_STATUS, INTN, VOID *) { PktBufRelease(Packet); }

std::vector<UINT8> Datagram(UINT8 Protocol, UINT16 Id, UINT32 Offset, bool More, const UINT8 *Payload, UINT32 Length) {
  std::vector<UINT8> bytes(IP4_HEADER_MIN + Length);
  IP4_HEADER head = {};
  head.TotalLength = UINT16(IP4_HEADER_MIN + Length);
  head.Identification = Id;
  // The field holds the offset in 8-byte units, so Offset must be a multiple of 8: 1480 is stored
  // as 185.
  head.Fragmentation = UINT16(Offset / 8 | (More ? IP4_FLAG_MORE_FRAGMENTS : 0));
  head.TimeToLive = 64;
  head.Protocol = Protocol;
  head.SourceAddress = kPeer;
  head.DestinationAddress = kStation;
  Ip4WireEmit(bytes.data(), IP4_HEADER_MIN, head, nullptr, 0);
  std::memcpy(bytes.data() + IP4_HEADER_MIN, Payload, Length);
  return bytes;
}

std::vector<UINT8> Pattern(size_t size) {
  std::vector<UINT8> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = UINT8(i * 7 + 3);
  return b;
}

Counts Snapshot(World &w) { return {w.fw.Allocations().Attempts(), w.frames, w.inPlace}; }

void Report(benchmark::State &state, World &w, const Counts &before, UINT64 payload) {
  const double n = double(state.iterations());
  const Counts after = Snapshot(w);
  state.counters["allocs"] = double(after.allocations - before.allocations) / n;
  state.counters["frames"] = double(after.frames - before.frames) / n;
  // With 1472 bytes sent and all of them in place the result is 0; with none in place it is 1472.
  state.counters["copied"] = payload == 0 ? 0 : double(payload) - double(after.inPlace - before.inPlace) / n;
}

}  // namespace ip4bench
