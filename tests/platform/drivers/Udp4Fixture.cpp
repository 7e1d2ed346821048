/*
 * Builds UDP tokens and datagrams for the driver tests and decodes what the driver put on the
 * wire. The fixture layers the UDP driver over the IPv4 fixture: SetUp loads it and connects, and
 * TearDown unloads it before the layers below go. UdpTx and UdpRx each own an event and a token
 * that points into the object, so they must outlive the driver's use of that token. DecodeUdp
 * works from raw bytes, which keeps its verdict independent of the driver's own parsing.
 */
#include "tests/platform/drivers/Udp4Fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/drivers/udp4/Udp4Driver.h"

namespace udptest {

namespace {

host::FirmwareConfig FirmwareFor(bool uboot) {
  host::FirmwareConfig config;
  if (uboot) config.quirks = host::FirmwareQuirks::Uboot();
  return config;
}

uint16_t Read16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace

EFI_UDP4_CONFIG_DATA StaticConfig(uint32_t station, uint16_t port, uint32_t mask) {
  EFI_UDP4_CONFIG_DATA config = {};
  config.TimeToLive = 64;
  config.StationAddress = ip4test::Addr(station);
  config.SubnetMask = ip4test::Addr(mask);
  config.StationPort = port;
  return config;
}

UdpTx::UdpTx(const Bytes &data, size_t pieces) : data_(data) {
  // At least one piece, so an empty payload still gets a fragment entry.
  pieces = std::max<size_t>(pieces, 1);
  storage_ = ip4test::TransmitStorage<EFI_UDP4_TRANSMIT_DATA, EFI_UDP4_FRAGMENT_DATA>(pieces);
  EFI_UDP4_TRANSMIT_DATA &tx = Tx();
  tx.DataLength = UINT32(data_.size());
  tx.FragmentCount = UINT32(pieces);
  ip4test::SpreadOver(tx.FragmentTable, pieces, data_);
  token.Event = done.Event();
  token.Status = EFI_NOT_READY;
  token.Packet.TxData = &tx;
}

void UdpTx::To(uint32_t address, uint16_t port, uint16_t sourcePort) {
  session.DestinationAddress = ip4test::Addr(address);
  session.DestinationPort = port;
  session.SourcePort = sourcePort;
  Tx().UdpSessionData = &session;
}

UdpRx::UdpRx() {
  token.Event = done.Event();
  token.Status = EFI_NOT_READY;
}

Bytes UdpRx::Data() const {
  return Rx() == nullptr ? Bytes() : ip4test::Gathered(Rx()->FragmentTable, Rx()->FragmentCount);
}

void UdpRx::Recycle() {
  // Signal before clearing: the event is reached through RxData. With the pointer cleared, a
  // second Recycle does nothing and Data() returns empty.
  if (Rx() != nullptr) gBS->SignalEvent(Rx()->RecycleSignal);
  token.Packet.RxData = nullptr;
}

std::optional<SeenUdp> DecodeUdp(const ip4test::Seen &seen) {
  if (seen.protocol != 17 || seen.payload.size() < 8) return std::nullopt;
  const uint8_t *p = seen.payload.data();
  const uint16_t length = Read16(p + 4);
  // Under 8 the data range below would run backwards; past the payload it would read out of
  // bounds.
  if (length < 8 || length > seen.payload.size()) return std::nullopt;
  SeenUdp udp;
  udp.srcIp = seen.srcIp;
  udp.dstIp = seen.dstIp;
  udp.srcPort = Read16(p);
  udp.dstPort = Read16(p + 2);
  udp.checksum = Read16(p + 6);
  const uint32_t pseudo = (seen.srcIp >> 16) + (seen.srcIp & 0xFFFF) + (seen.dstIp >> 16) + (seen.dstIp & 0xFFFF) + 17 + length;
  // Summing over the stored checksum gives 0 when it is right. A field of 0 means none was sent
  // and passes, so tests that require one check the field too.
  udp.checksumOk = udp.checksum == 0 || ip4test::Checksum(p, length, pseudo) == 0;
  udp.data.assign(p + 8, p + length);
  return udp;
}

Udp4Test::Udp4Test(bool uboot) : Ip4DriverTest(FirmwareFor(uboot)) {
  if (uboot) nicOptions.quirks = host::SnpQuirks::Uboot();
}

void Udp4Test::SetUp() {
  Ip4DriverTest::SetUp();
  // Loaded before Connect, so that the connect can bind it.
  udpImage = LoadDriver(Udp4DriverEntry);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
}

void Udp4Test::TearDown() {
  // Its Stop destroys the children the test left.
  if (udpImage != nullptr) EXPECT_EQ(fw.Images().Unload(udpImage), EFI_SUCCESS);
  Ip4DriverTest::TearDown();
}

EFI_UDP4_PROTOCOL *Udp4Test::ConfiguredChild(const EFI_UDP4_CONFIG_DATA &config) {
  EFI_UDP4_PROTOCOL *udp = NewChild();
  EXPECT_NE(udp, nullptr);
  if (udp == nullptr) return nullptr;
  // Configure takes a non-const pointer. If it fails, the test is marked failed but the child is
  // still returned.
  EFI_UDP4_CONFIG_DATA copy = config;
  EXPECT_EQ(udp->Configure(udp, &copy), EFI_SUCCESS);
  return udp;
}

void Udp4Test::PeerSends(uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const Bytes &data, uint32_t srcIp) {
  ip4test::Datagram d;
  d.srcIp = srcIp;
  d.dstIp = dstIp;
  d.payload = ip4test::Udp(srcIp, dstIp, srcPort, dstPort, data);
  Inject(d);
}

std::vector<SeenUdp> Udp4Test::PeerReceived() {
  std::vector<SeenUdp> out;
  for (const ip4test::Seen &seen : Sent()) {
    // Frames are decoded singly, so a fragmented datagram fails here: its UDP length exceeds the
    // first fragment's payload. Reassemble such datagrams first.
    std::optional<SeenUdp> udp = DecodeUdp(seen);
    EXPECT_TRUE(udp.has_value()) << "not a UDP datagram";
    if (udp) out.push_back(*udp);
  }
  return out;
}

// A running count; compare it with a reading taken before the injection.
UINT32 Udp4Test::UdpDropped(NET_DROP_REASON reason) const { return NetDropCount(Udp4ServiceDrops(Nic()), reason); }

}  // namespace udptest
