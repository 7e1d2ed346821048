// The MTFTP4 driver over the whole stack of ours (UDP4, Tessaline, ARP, MNP) on the virtual
// segment, the scripted TFTP server a station there (192.0.2.1): the binding as a platform
// connects it, reads as servers answer them with every frame through the stack, the loss the
// wire causes, strangers on the segment, and the driver going with the layer below it. The
// same reads run on the host firmware and NIC with U-Boot's switches on.
#include <cstring>

#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"
#include "platform/host/net/TftpPeer.h"
#include "tests/platform/drivers/Mtftp4TestSupport.h"
#include "tests/platform/drivers/Udp4Fixture.h"

namespace mtftptest {
namespace {

constexpr host::MacAddress kServerMac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x69};

class Mtftp4StackTest : public udptest::Udp4Test {
 protected:
  explicit Mtftp4StackTest(bool uboot) : Udp4Test(uboot) {}
  void SetUp() override {
    Udp4Test::SetUp();
    tftp = std::make_unique<host::TftpPeer>(*segment, kServerMac, kServer);
    mtftpImage = LoadDriver(Mtftp4DriverEntry);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    mtftp = CreateChild<EFI_MTFTP4_PROTOCOL>(gEfiMtftp4ServiceBindingProtocolGuid, gEfiMtftp4ProtocolGuid, &child);
    ASSERT_NE(mtftp, nullptr);
    EFI_MTFTP4_CONFIG_DATA config = StationConfig();
    ASSERT_EQ(mtftp->Configure(mtftp, &config), EFI_SUCCESS);
  }
  void TearDown() override {
    if (mtftpImage != nullptr) EXPECT_EQ(fw.Images().Unload(mtftpImage), EFI_SUCCESS);
    Udp4Test::TearDown();
  }
  UINT32 Dropped(NET_DROP_REASON reason) const { return NetDropCount(Mtftp4ServiceDrops(Nic()), reason); }
  UINT64 DroppedTotal() const { return NetDropTotal(Mtftp4ServiceDrops(Nic())); }

  std::unique_ptr<host::TftpPeer> tftp;
  EFI_HANDLE mtftpImage = nullptr;
  EFI_HANDLE child = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp = nullptr;
};

// The reads that both firmwares run.
class Mtftp4OnBothTest : public Mtftp4StackTest, public ::testing::WithParamInterface<bool> {
 protected:
  Mtftp4OnBothTest() : Mtftp4StackTest(GetParam()) {}
};

class Mtftp4OnHostTest : public Mtftp4StackTest {
 protected:
  Mtftp4OnHostTest() : Mtftp4StackTest(false) {}
};

INSTANTIATE_TEST_SUITE_P(Firmwares, Mtftp4OnBothTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Host"; });

TEST_P(Mtftp4OnBothTest, AFileThroughTheStack) {
  const std::vector<uint8_t> file = Pattern(300000, 1);
  tftp->server.script.files["Image"] = file;
  tftp->server.script.maxWindowSize = 8;  // less than the proposal
  ReadResult r = Read(mtftp, "Image", file.size());
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
  EXPECT_EQ(tftp->server.stats.requests,
            (std::vector<std::string>{"Image octet blksize=1468 windowsize=16 tsize=0"}))
      << "the block fills the IPv4 payload Tessaline reports for the link";
  EXPECT_EQ(tftp->server.stats.retransmitted, 0u);
  EXPECT_EQ(tftp->server.stats.finished, 1u);
  EXPECT_EQ(DroppedTotal(), 0u);
  EXPECT_EQ(tftp->BadFrames(), 0u) << "every datagram of ours had its checksum";
}

TEST_P(Mtftp4OnBothTest, ReadsAsServersAnswer) {
  using Options = host::ScriptedTftpServer::Options;
  struct Case {
    const char *what;
    std::function<void(host::ScriptedTftpServer::Script &)> script;
    size_t size;
    EFI_STATUS status;
    NET_DROP_REASON drop;
  };
  const Case cases[] = {
      {"an OACK granting less", [](auto &s) { s.maxBlockSize = 1000, s.maxWindowSize = 4; }, 60000, EFI_SUCCESS,
       NET_DROP_REASON::None},
      {"no option support", [](auto &s) { s.options = Options::Ignore; }, 60000, EFI_SUCCESS, NET_DROP_REASON::None},
      {"a block lost inside a window", [](auto &s) { s.maxWindowSize = 8, s.dropOnce = {20}; }, 60000, EFI_SUCCESS,
       NET_DROP_REASON::BlockOutOfOrder},
      {"a duplicate", [](auto &s) { s.maxWindowSize = 8, s.duplicate = {7}; }, 60000, EFI_SUCCESS,
       NET_DROP_REASON::BlockDuplicate},
      {"blocks past the link's MTU, in fragments", [](auto &s) { s.maxBlockSize = 8192; }, 60000, EFI_SUCCESS,
       NET_DROP_REASON::None},
      {"an error packet", [](auto &s) { s.error = {{EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION, "No"}}; }, 100,
       EFI_TFTP_ERROR, NET_DROP_REASON::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tftp->server.script = {};
    tftp->server.stats = {};
    c.script(tftp->server.script);
    const std::vector<uint8_t> file = Pattern(c.size, 2);
    tftp->server.script.files["Image"] = file;
    const UINT64 before = DroppedTotal();
    // The caller's block size where the case wants fragments: ours fits the link.
    std::vector<std::pair<std::string, std::string>> options;
    if (tftp->server.script.maxBlockSize == 8192) options = {{"blksize", "8192"}};
    ReadResult r = Read(mtftp, "Image", 1 << 20, options);
    EXPECT_EQ(r.status, c.status);
    if (c.status == EFI_SUCCESS) EXPECT_EQ(r.bytes, file);
    EXPECT_EQ(tftp->server.stats.retransmitted, 0u);
    if (c.drop != NET_DROP_REASON::None) EXPECT_GT(Dropped(c.drop), 0u) << NetDropReasonText(c.drop);
    if (c.drop == NET_DROP_REASON::None) EXPECT_EQ(DroppedTotal(), before);
  }
}

TEST_P(Mtftp4OnBothTest, TheWireLosesDatagrams) {
  const std::vector<uint8_t> file = Pattern(200000, 3);
  tftp->server.script.files["Image"] = file;
  tftp->server.script.maxWindowSize = 8;
  tftp->server.script.retransmitAfter = 5000000;  // 0.5 s
  // Every 37th datagram either way is lost: data, acknowledgements, the OACK's ACK.
  int n = 0;
  tftp->SetLoss([&](const host::UdpDatagram &, bool) { return ++n % 37 == 0; });
  ReadResult r = Read(mtftp, "Image", file.size());
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
  EXPECT_EQ(r.seen.dataBytes, file.size()) << "each block shown to CheckPacket once";
  EXPECT_GT(Dropped(NET_DROP_REASON::BlockOutOfOrder), 0u) << "blocks lost inside windows were seen as gaps";
}

// 65600 blocks of 8 bytes: the roll-over with every block a frame through the stack (the
// firmware's switches change nothing of it).
TEST_F(Mtftp4OnHostTest, BlockNumbersRollOver) {
  const std::vector<uint8_t> file = Pattern(65600 * 8 + 3, 6);
  tftp->server.script.files["Image"] = file;
  ReadResult r = Read(mtftp, "Image", file.size(), {{"blksize", "8"}, {"windowsize", "64"}});
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_TRUE(r.bytes == file);
  EXPECT_EQ(r.seen.data, 65601);
  EXPECT_EQ(DroppedTotal(), 0u);
}

TEST_P(Mtftp4OnBothTest, StrangersOnTheSegment) {
  const std::vector<uint8_t> file = Pattern(40000, 4);
  tftp->server.script.files["Image"] = file;
  tftp->server.script.maxWindowSize = 4;
  uint16_t client = 0;
  ReadResult r = Read(mtftp, "Image", file.size(), {}, [&](uint16_t block) {
    if (block == 3) {
      // Our port, from the server's requests; another port of the server, and a host that
      // is not the server (the server's MAC stands in for it).
      client = tftp->server.LastTransferPort();
      for (const auto &[port, from] : std::vector<std::pair<uint16_t, host::Ip4Address>>{
               {uint16_t(client + 1), kServer}, {client, kStranger}})
        tftp->SendFrom({from, port, kStation, tftp->server.LastClientPort(), {0, EFI_MTFTP4_OPCODE_DATA, 0, 4, 'x'}});
    }
    return EFI_SUCCESS;
  });
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
  EXPECT_EQ(Dropped(NET_DROP_REASON::UnknownTransferId), 1u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::NotFromServer), 1u);
  EXPECT_EQ(tftp->server.stats.errorsReceived, (std::vector<uint16_t>{}))
      << "the error 5 went to the stranger's port, which is no transfer of the server's";
}

// The boot services one data block costs in the middle of a read, through every layer from
// MNP to MTFTP4, held to what they are: real firmware pays for every allocation and every
// event made, and for every live event on each level change. Counted between two blocks of
// the same place in their windows, so each acknowledgement falls inside the span as often as
// the window says. No frame either way makes an event: the requests, wraps and tokens of both
// directions are kept with their events. A received frame takes one pool block, its packet
// record with the vector; what remains besides is the acknowledgement's packet record, with
// the vector and the head room for its headers.
TEST_P(Mtftp4OnBothTest, ASteadyReadCostsBoundedServiceCallsPerBlock) {
  struct Case {
    const char *what;
    uint32_t window;  // what the server grants; 0: it ignores windowsize, as dnsmasq does
    // Per block, at most: pool allocations (each freed in the span too), events made (each
    // closed), signals, level raises (each restored).
    double allocations, events, signals, levels;
  };
  // Per window of the driver's own proposal: one acknowledgement.
  constexpr double kWindow = MTFTP4_DEFAULT_WINDOW_SIZE;
  const Case cases[] = {
      {"the driver's own window", 65535, 1 + 1 / kWindow, 0, 8.05 + 4 / kWindow, 11 + 11 / kWindow},
      {"lockstep, an acknowledgement per block", 0, 2, 0, 12, 21},
  };
  constexpr uint16_t kFrom = 64, kSpan = 256;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tftp->server.script.maxWindowSize = c.window;
    const std::vector<uint8_t> file = Pattern(1468 * 400, 7);
    tftp->server.script.files["Image"] = file;
    host::ServiceCalls from, to;
    ReadResult r = Read(mtftp, "Image", file.size(), {}, [&](uint16_t block) {
      if (block == kFrom) from = fw.Calls();
      if (block == kFrom + kSpan) to = fw.Calls();
      return EFI_SUCCESS;
    });
    ASSERT_EQ(r.status, EFI_SUCCESS);
    ASSERT_EQ(r.bytes, file);
    ASSERT_EQ(tftp->server.stats.retransmitted, 0u) << "a steady read loses nothing";
    const host::ServiceCalls per = to - from;
    auto perBlock = [&](uint64_t n) { return double(n) / kSpan; };
    EXPECT_LE(perBlock(per.allocatePool), c.allocations);
    EXPECT_EQ(per.freePool, per.allocatePool);
    EXPECT_LE(perBlock(per.createEvent), c.events);
    EXPECT_EQ(per.closeEvent, per.createEvent);
    EXPECT_LE(perBlock(per.signalEvent), c.signals);
    EXPECT_LE(perBlock(per.raiseTpl), c.levels);
    EXPECT_EQ(per.restoreTpl, per.raiseTpl);
  }
}

TEST_P(Mtftp4OnBothTest, TheDriverGoesWithTheLayerBelow) {
  tftp->server.script.files["Image"] = Pattern(1000, 5);
  ASSERT_EQ(Read(mtftp, "Image", 1000).status, EFI_SUCCESS);
  // UDP4 unloaded: its Stop takes our service, and our child, with it.
  ASSERT_EQ(fw.Images().Unload(udpImage), EFI_SUCCESS);
  udpImage = nullptr;
  VOID *binding = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Nic(), &gEfiMtftp4ServiceBindingProtocolGuid, &binding), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(child, &gEfiMtftp4ProtocolGuid, &binding), EFI_INVALID_PARAMETER);
  child = nullptr;
}

}  // namespace
}  // namespace mtftptest
