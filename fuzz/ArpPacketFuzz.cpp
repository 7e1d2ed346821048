// ARP packets from the wire: the input's first byte sets up the tables (see kSetup below),
// the rest is one ARP packet. It reaches the ARP driver either straight, as ArpProcessPacket
// over a heap block of exactly its size at TPL_CALLBACK (so a read past it is an
// AddressSanitizer report), or as a broadcast frame from the peer through SNP, MNP and ARP's
// receive. Checked: a waiting caller learns exactly the sender's hardware address and only
// from a packet whose sender is the address it waits for, nothing past the hardware
// address is written into its buffer, and what goes on the wire is at most one well-formed
// reply to a request for one of our addresses; a malformed packet is counted as one drop for
// the reason the wire layer names. Every input ends with the tables emptied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "fuzz/NetWorld.h"
#include "lib/base/Base.h"
#include "net/wire/ArpWire.h"

namespace {

// The setup byte.
enum : uint8_t {
  kPending = 0x01,      // the first child waits for the peer's address
  kSecondCaller = 0x02, // the second child waits for it too
  kCached = 0x04,       // the cache maps the peer's address (before any request)
  kStatic = 0x08,       // ... with a static entry
  kDeny = 0x10,         // a deny entry: the peer's protocol address,
  kDenyHw = 0x20,       // ... or its hardware address
  kCacheFull = 0x40,    // the cache is full of other dynamic entries
  kWire = 0x80,         // the packet comes through the wire instead of straight
};

constexpr size_t kHw = 6;
constexpr UINT8 kGuardByte = 0xA5;
constexpr UINT8 kCachedMac[kHw] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x42};

void Require(bool condition) {
  if (!condition) std::abort();
}

// A caller waiting for a resolution: its event, and a hardware-address buffer of the full
// 32 bytes the protocol allows, of which only the first 6 may be written.
struct Caller {
  EFI_EVENT event = nullptr;
  int signalled = 0;
  UINT8 hw[32];
  static VOID EFIAPI Notify(EFI_EVENT, VOID *context) { ++static_cast<Caller *>(context)->signalled; }
  void Reset() {
    signalled = 0;
    std::memset(hw, kGuardByte, sizeof(hw));
  }
};

struct World {
  EFI_ARP_PROTOCOL *first;
  EFI_ARP_PROTOCOL *second;
  Caller callers[2];
};

World &TheWorld() {
  static World *world = [] {
    fuzz::Net();
    auto *w = new World{};
    w->first = fuzz::NetArpChild(fuzz::kStationIp);
    w->second = fuzz::NetArpChild(fuzz::kSecondStationIp);
    for (Caller &c : w->callers)
      if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Caller::Notify, &c, &c.event))) std::abort();
    return w;
  }();
  return *world;
}

void SetUp(World &world, uint8_t setup) {
  EFI_ARP_PROTOCOL *arp = world.first;
  UINT8 peerIp[4];
  std::memcpy(peerIp, fuzz::kPeerIp, 4);
  UINT8 peerMac[kHw];
  std::memcpy(peerMac, fuzz::kPeerMac.data(), kHw);
  if (setup & kCacheFull) {
    // 198.51.100.0/24, one hardware address each: exactly the cache's limit. Straight into
    // the table, as learning adds them: Add's clash search would make this quadratic.
    static_assert(ARP_RESOLVED_LIMIT == 256);
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    for (UINTN i = 0; i < ARP_RESOLVED_LIMIT; ++i) {
      const UINT8 ip[4] = {198, 51, 100, UINT8(i)};
      const UINT8 mac[kHw] = {0x02, 0x00, 0x5e, 0x20, 0x00, UINT8(i)};
      Require(ArpCacheAddResolved(&fuzz::Net().arp->Cache, ip, mac, 3000000000u) != nullptr);
    }
    gBS->RestoreTPL(old);
  }
  if (setup & kDeny) {
    Require(arp->Add(arp, TRUE, (setup & kDenyHw) ? nullptr : peerIp, (setup & kDenyHw) ? peerMac : nullptr, 0,
                     TRUE) == EFI_SUCCESS);
  }
  if (setup & kCached) {
    UINT8 mac[kHw];
    std::memcpy(mac, kCachedMac, kHw);
    arp->Add(arp, FALSE, peerIp, mac, (setup & kStatic) ? 0 : 3000000000u, TRUE);
  }
  for (Caller &c : world.callers) c.Reset();
  if (setup & kPending) world.first->Request(world.first, peerIp, world.callers[0].event, world.callers[0].hw);
  if (setup & kSecondCaller) world.second->Request(world.second, peerIp, world.callers[1].event, world.callers[1].hw);
  // The requests those sent are not the packet's doing.
  fuzz::Net().peer->TakeAll();
}

void Deliver(const uint8_t *packet, size_t length, bool wire) {
  if (wire) {
    const std::vector<uint8_t> payload(packet, packet + length);
    fuzz::Net().peer->Inject(host::BuildFrame(host::kBroadcastMac, fuzz::kPeerMac, ETHER_TYPE_ARP, payload));
    fuzz::NetRun(2 * MNP_POLL_PERIOD);
    return;
  }
  std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
  if (length != 0) std::memcpy(exact.get(), packet, length);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  ArpProcessPacket(fuzz::Net().arp, length == 0 ? nullptr : exact.get(), UINT32(length));
  gBS->RestoreTPL(old);
}

bool OneOfOurs(const uint8_t *ip) {
  return std::memcmp(ip, fuzz::kStationIp, 4) == 0 || std::memcmp(ip, fuzz::kSecondStationIp, 4) == 0;
}

// The packet's fields as an IPv4-over-Ethernet ARP packet, when it is one. The operation is
// any the header holds: the driver's own check of it is what the target tests.
struct Parsed {
  bool wellFormed = false;
  uint16_t op = 0;
  const uint8_t *sha = nullptr;
  const uint8_t *spa = nullptr;
  const uint8_t *tpa = nullptr;
};
Parsed Parse(const uint8_t *p, size_t length) {
  Parsed parsed;
  ARP_IPV4_VIEW view{};
  const NET_CHECK check = ArpWireParse(p, UINT32(length), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &view);
  if (!check.Passed() && check.Reason != NET_DROP_REASON::BadOperation) return parsed;
  parsed.wellFormed = true;
  parsed.op = WireHeaderAt<ARP_HEADER>(p)->Operation.Get();
  // A packet refused only for its operation still has its addresses where the header says.
  parsed.sha = p + ARP_HEADER_SIZE;
  parsed.spa = parsed.sha + ETHER_ADDRESS_SIZE;
  parsed.tpa = parsed.spa + ARP_IPV4_ADDRESS_SIZE + ETHER_ADDRESS_SIZE;
  return parsed;
}

void CheckCallers(const World &world, uint8_t setup, const Parsed &packet) {
  for (const Caller &c : world.callers) {
    for (size_t i = kHw; i < sizeof(c.hw); ++i) Require(c.hw[i] == kGuardByte);
    if (c.signalled == 0) continue;
    Require(c.signalled == 1);
    Require(packet.wellFormed && std::memcmp(packet.spa, fuzz::kPeerIp, 4) == 0);
    Require(std::memcmp(c.hw, packet.sha, kHw) == 0);
    // A denied hardware address answers nobody.
    if ((setup & (kDeny | kDenyHw)) == (kDeny | kDenyHw))
      Require(std::memcmp(packet.sha, fuzz::kPeerMac.data(), kHw) != 0);
  }
}

void CheckWire(const Parsed &packet) {
  std::vector<host::Frame> sent = fuzz::Net().peer->TakeAll();
  Require(sent.size() <= 1);
  if (sent.empty()) return;
  const host::Frame &f = sent[0];
  Require(packet.wellFormed && packet.op == ARP_OPERATION_REQUEST && OneOfOurs(packet.tpa));
  ETHER_FRAME_VIEW media{};
  Require(EtherWireParse(f.data(), UINT32(f.size()), ETHER_ADDRESS_SIZE, &media).Passed());
  Require(media.PayloadLength == ArpIpv4PacketSize(ETHER_ADDRESS_SIZE) && media.Type == ETHER_TYPE_ARP);
  Require(std::memcmp(media.Destination, packet.sha, kHw) == 0);
  Require(std::memcmp(media.Source, fuzz::kNicMac.data(), kHw) == 0);
  ARP_IPV4_VIEW reply{};
  Require(ArpWireParse(media.Payload, media.PayloadLength, ARP_HARDWARE_ETHERNET, kHw, &reply).Passed());
  Require(reply.Operation == ARP_OPERATION_REPLY);
  Require(std::memcmp(reply.SenderHw, fuzz::kNicMac.data(), kHw) == 0);
  Require(std::memcmp(reply.SenderIp, packet.tpa, 4) == 0);
  Require(std::memcmp(reply.TargetHw, packet.sha, kHw) == 0 && std::memcmp(reply.TargetIp, packet.spa, 4) == 0);
}

// Back to empty tables: every waiting caller cancelled, every entry deleted.
void TearDown(World &world) {
  world.first->Cancel(world.first, nullptr, nullptr);
  world.second->Cancel(world.second, nullptr, nullptr);
  world.first->Delete(world.first, TRUE, nullptr);
  fuzz::Net().peer->TakeAll();
  Require(fuzz::Net().arp->Cache.ResolvedCount == 0 && IsListEmpty(&fuzz::Net().arp->Cache.Deny));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  World &world = TheWorld();
  const uint8_t setup = data[0];
  const uint8_t *packet = data + 1;
  const size_t length = size - 1;

  fuzz::InputScope scope(fuzz::NetCachedAllocations, fuzz::NetCachedEvents);
  SetUp(world, setup);
  const bool wire = (setup & kWire) != 0;
  ARP_IPV4_VIEW view{};
  const NET_CHECK check = ArpWireParse(packet, UINT32(length), ARP_HARDWARE_ETHERNET, ETHER_ADDRESS_SIZE, &view);
  const NET_DROP_COUNTERS &drops = fuzz::Net().arp->Drops;
  const UINT64 total = NetDropTotal(&drops);
  const UINT32 counted = NetDropCount(&drops, check.Reason);
  Deliver(packet, length, wire);
  // A malformed packet is one drop, for the reason the wire layer gives (the NIC takes no
  // frame longer than its MTU, so such a packet never reaches ARP).
  if (!check.Passed() && (!wire || length <= ETHER_MTU))
    Require(NetDropTotal(&drops) == total + 1 && NetDropCount(&drops, check.Reason) == counted + 1);
  const Parsed parsed = Parse(packet, length);
  CheckCallers(world, setup, parsed);
  CheckWire(parsed);
  TearDown(world);
  fuzz::NetCheckBaseline();
  return 0;
}
