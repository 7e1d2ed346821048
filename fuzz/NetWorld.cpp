/*
 * Sets up the simulated network that fuzz targets share: DPC, MNP and ARP drivers in the fuzz
 * firmware, and one NIC and one scripted peer on an Ethernet segment. The first call of Net()
 * builds it, and children, counts and checks all go through that call. The cached counts say what
 * MNP keeps between inputs, while NetCheckBaseline aborts if an input left something lent, pending
 * or past its limit. A setup step that fails aborts as well.
 */
#include "fuzz/NetWorld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "net/lib/NetTokenMap.h"
#include "platform/drivers/arp/ArpDriver.h"
#include "platform/drivers/dpc/DpcDriver.h"
#include "platform/drivers/mnp/MnpDriver.h"

namespace fuzz {

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz: net: %s\n", what);
  std::abort();
}

// The entry point is called directly, so the image handle it needs is created and marked started
// by hand first.
void LoadDriver(EFI_IMAGE_ENTRY_POINT entry) {
  host::Firmware &firmware = Firmware();
  EFI_HANDLE image = firmware.CreateImageHandle();
  firmware.Images().MarkStarted(image);
  if (EFI_ERROR(entry(image, firmware.SystemTable()))) Fail("a driver did not load");
}

size_t Length(const LIST_LINK *head) {
  size_t count = 0;
  for (const LIST_LINK *link = head->ForwardLink; link != head; link = link->ForwardLink) ++count;
  return count;
}

NetWorld *Build() {
  Firmware();
  // Lower layers come first: MNP and ARP defer work through DPC, and ARP sends its frames through
  // MNP.
  LoadDriver(DpcDriverEntry);
  LoadDriver(MnpDriverEntry);
  LoadDriver(ArpDriverEntry);
  // Lives for the whole process, like the firmware it is in.
  auto *world = new NetWorld{};
  world->segment = new host::EthernetSegment(Firmware());
  world->nic = &world->segment->AddNic(kNicMac);
  world->peer = &world->segment->AddPeer(kPeerMac, host::PeerOptions{true, 1024});
  // Needs the drivers loaded and the NIC on its segment. The connection is recursive, and both
  // service bindings looked up below are then found on the NIC's handle.
  if (EFI_ERROR(gBS->ConnectController(world->nic->Handle(), nullptr, nullptr, TRUE))) Fail("connect failed");

  EFI_SERVICE_BINDING_PROTOCOL *binding = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(world->nic->Handle(), &gEfiManagedNetworkServiceBindingProtocolGuid,
                                    reinterpret_cast<VOID **>(&binding))))
    Fail("no MNP service");
  // Converted before the ARP lookup reuses binding. The result is the driver's private service
  // data, whose counters and lists the checks below read.
  world->mnp = MnpServiceFromBinding(binding);
  if (EFI_ERROR(gBS->HandleProtocol(world->nic->Handle(), &gEfiArpServiceBindingProtocolGuid,
                                    reinterpret_cast<VOID **>(&binding))))
    Fail("no ARP service");
  world->arp = ArpServiceFromBinding(binding);
  return world;
}

}  // namespace

// Build must not call Net(), directly or through a helper such as NetChild: entering a static's
// initialisation again is undefined.
NetWorld &Net() {
  static NetWorld *world = Build();
  return *world;
}

// The child's handle is not handed out and nothing here destroys the child, so a target should
// create its children once per process and not per input. The caller casts the result to the type
// that belongs to the protocol GUID.
void *NetChild(const EFI_GUID &binding, const EFI_GUID &protocol) {
  EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Net().nic->Handle(), &binding, reinterpret_cast<VOID **>(&sb))))
    Fail("no service binding");
  EFI_HANDLE child = nullptr;
  if (EFI_ERROR(sb->CreateChild(sb, &child))) Fail("no child");
  VOID *p = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(child, &protocol, &p))) Fail("child without its protocol");
  return p;
}

EFI_ARP_PROTOCOL *NetArpChild(const UINT8 *station) {
  auto *arp = static_cast<EFI_ARP_PROTOCOL *>(NetChild(gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid));
  UINT8 address[4];
  std::memcpy(address, station, sizeof(address));
  // The configuration takes a non-const pointer, hence the local copy of the station address. The
  // three zeros leave the entry time-out, retry count and retry time-out to the driver's defaults.
  EFI_ARP_CONFIG_DATA config{ARP_PROTOCOL_IPV4, ARP_IPV4_ADDRESS_SIZE, address, 0, 0, 0};
  if (EFI_ERROR(arp->Configure(arp, &config))) Fail("ARP child not configured");
  return arp;
}

// Moves in whole poll periods, so that the poll timer gets its turn in each. A duration is rounded
// up: two and a half periods run as three, and zero runs none.
void NetRun(uint64_t duration) {
  constexpr uint64_t kStep = MNP_POLL_PERIOD;
  for (uint64_t done = 0; done < duration; done += kStep) Firmware().AdvanceTime(kStep);
}

// Items of one child's receive-token map: allocated a batch at a time and kept for reuse.
size_t TokenItems(const MNP_INSTANCE_DATA *instance) {
  return Length(&instance->RxTokens.Used) + Length(&instance->RxTokens.Recycled);
}

template <typename Visit>
void ForEachMnpChild(Visit visit) {
  for (const MNP_INSTANCE_DATA *instance : MnpChildren(Net().mnp)) visit(instance);
}

size_t NetCachedAllocations() {
  const MNP_SERVICE_DATA *mnp = Net().mnp;
  size_t cached = mnp->RxBufferCount + mnp->TxBufferCount + mnp->SpareWrapCount;
  ForEachMnpChild([&](const MNP_INSTANCE_DATA *instance) { cached += TokenItems(instance); });
  return cached;
}

// A spare wrap counts once here, for its event, and once among the allocations.
size_t NetCachedEvents() { return Net().mnp->SpareWrapCount; }

// To be called when the input's consumers have given back their frames and the clock has run long
// enough for ARP to finish.
void NetCheckBaseline() {
  const NetWorld &net = Net();
  const MNP_SERVICE_DATA *mnp = net.mnp;
  if (mnp->RxBufferCount > MNP_RX_BUFFER_LIMIT || mnp->TxBufferCount > MNP_TX_BUFFER_LIMIT)
    Fail("MNP buffers past their limits");
  // Every receive buffer must be back on the free list: with five allocated and four free, one is
  // still in use.
  if (Length(&mnp->FreeRxBuffers) != mnp->RxBufferCount) Fail("an MNP receive buffer is still referenced");
  if (!IsListEmpty(&mnp->Delivered)) Fail("a frame is still lent to a consumer");
  // The counter is compared with the real list length as well as the limit, so a miscount shows
  // even while it is small.
  if (mnp->SpareWrapCount > MNP_RX_WRAP_SPARES || Length(&mnp->SpareWraps) != mnp->SpareWrapCount)
    Fail("MNP spare wraps miscounted or past their limit");
  // No input has more than a few tokens out at once: one batch of items serves them all.
  ForEachMnpChild([](const MNP_INSTANCE_DATA *instance) {
    if (TokenItems(instance) > NET_TOKEN_MAP_BATCH) Fail("a token map grew past one batch");
  });
  const ARP_SERVICE_DATA *arp = net.arp;
  // ARP hears frames only through a receive it has posted with MNP, so one must be outstanding
  // between inputs.
  if (!arp->RxPosted) Fail("ARP has no receive posted");
  const ARP_CACHE &cache = arp->Cache;
  if (cache.ResolvedCount > ARP_RESOLVED_LIMIT || cache.ResolvedCount != Length(&cache.Resolved))
    Fail("ARP cache count wrong or past its limit");
  // Counter and list are tested separately, so a disagreement between them fails too. A target
  // that makes ARP ask for an unanswered address has to let it give up first.
  if (cache.PendingCount != 0 || !IsListEmpty(&cache.Pending)) Fail("ARP resolution still pending");
  if (!IsListEmpty(&arp->SentFrames)) Fail("ARP frame not completed");
}

}  // namespace fuzz
