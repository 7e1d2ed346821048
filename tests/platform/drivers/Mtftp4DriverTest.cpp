// The MTFTP4 driver in the host firmware, and in one with U-Boot's switches on, over a
// scripted UDP4 service and a scripted TFTP server: the binding and its children, Configure
// and its refusals, GetInfo and ParseOptions as the loader calls them, reads as servers answer
// them (options granted, less, ignored or refused; windows with a lost or repeated block;
// errors, silence and strangers), the buffer bound, and reads that end early. Each drop is
// asserted by its reason.
#include <cstring>
#include <memory>
#include <optional>

#include "platform/drivers/mtftp4/Mtftp4Driver.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/net/ScriptedUdp4.h"
#include "tests/platform/drivers/Mtftp4TestSupport.h"
#include "tests/support/FirmwareTest.h"

namespace mtftptest {
namespace {

// VenHw(E7223039-5836-41E1-B542-D7EC736C5E59): the NIC's path, as good as any for a handle.
std::vector<uint8_t> NicPath() {
  return {0x01, 0x04, 0x14, 0x00, 0x39, 0x30, 0x22, 0xe7, 0x36, 0x58, 0xe1, 0x41, 0xb5,
          0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59, 0x7f, 0xff, 0x04, 0x00};
}

host::FirmwareConfig FirmwareFor(bool uboot) {
  host::FirmwareConfig config;
  if (uboot) config.quirks = host::FirmwareQuirks::Uboot();
  return config;
}

// Every test over the host firmware and over one with U-Boot's switches on (the UDP4 service
// below the driver is scripted: there is no NIC to give U-Boot's switches).
class Mtftp4DriverTest : public testing::WithParamInterface<bool>, public FirmwareTest {
 protected:
  Mtftp4DriverTest() : FirmwareTest(FirmwareFor(GetParam())) {}

  void SetUp() override {
    nic.emplace(NicPath(), fw);
    udp = std::make_unique<host::ScriptedUdp4>(nic->Handle(), fw);
    server = std::make_unique<host::ScriptedTftpServer>(fw, kServer, [this](host::UdpDatagram d) {
      toClient.push_back(d);
      udp->Deliver(std::move(d));
    });
    udp->onSend = [this](const host::UdpDatagram &d) {
      fromClient.push_back(d);
      if (d.destination == kServer) server->Receive(d);
    };
    image = fw.CreateImageHandle();
    fw.Images().MarkStarted(image);
    ASSERT_EQ(Mtftp4DriverEntry(image, systemTable), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(nic->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    mtftp = CreateChild(&child);
    ASSERT_NE(mtftp, nullptr);
  }
  void TearDown() override {
    if (child != nullptr) EXPECT_EQ(DestroyChild(child), EFI_SUCCESS);
    EXPECT_EQ(fw.Images().Unload(image), EFI_SUCCESS);
    EXPECT_EQ(udp->Lent(), 0u) << "every datagram lent to the driver came back";
    EXPECT_EQ(udp->LiveChildren(), 0u) << "every UDP4 child went with the driver";
    server.reset();
    udp.reset();
    nic.reset();
    FirmwareTest::TearDown();
  }

  EFI_SERVICE_BINDING_PROTOCOL *Binding() {
    EFI_SERVICE_BINDING_PROTOCOL *sb = nullptr;
    gBS->HandleProtocol(nic->Handle(), &gEfiMtftp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&sb));
    return sb;
  }
  EFI_MTFTP4_PROTOCOL *CreateChild(EFI_HANDLE *handle) {
    EFI_SERVICE_BINDING_PROTOCOL *sb = Binding();
    *handle = nullptr;
    if (sb == nullptr || EFI_ERROR(sb->CreateChild(sb, handle))) return nullptr;
    EFI_MTFTP4_PROTOCOL *p = nullptr;
    gBS->HandleProtocol(*handle, &gEfiMtftp4ProtocolGuid, reinterpret_cast<VOID **>(&p));
    return p;
  }
  EFI_STATUS DestroyChild(EFI_HANDLE handle) {
    EFI_SERVICE_BINDING_PROTOCOL *sb = Binding();
    return sb == nullptr ? EFI_NOT_FOUND : sb->DestroyChild(sb, handle);
  }
  void Configure(const EFI_MTFTP4_CONFIG_DATA &config = StationConfig()) {
    ASSERT_EQ(mtftp->Configure(mtftp, &config), EFI_SUCCESS);
  }
  UINT32 Dropped(NET_DROP_REASON reason) const {
    return NetDropCount(Mtftp4ServiceDrops(nic->Handle()), reason);
  }
  UINT64 DroppedTotal() const { return NetDropTotal(Mtftp4ServiceDrops(nic->Handle())); }
  // The data packets the server sent, and their payload sizes.
  std::vector<size_t> DataSizes() const {
    std::vector<size_t> sizes;
    for (const host::UdpDatagram &d : toClient)
      if (d.payload.size() >= 4 && d.payload[1] == EFI_MTFTP4_OPCODE_DATA) sizes.push_back(d.payload.size() - 4);
    return sizes;
  }
  // A datagram to the client from address:port, carrying packet.
  void Inject(const host::Ip4Address &address, uint16_t port, std::vector<uint8_t> packet) {
    udp->Deliver({address, port, kStation, udp->LastPort(), std::move(packet)});
  }

  std::optional<host::DeviceHandle> nic;
  std::unique_ptr<host::ScriptedUdp4> udp;
  std::unique_ptr<host::ScriptedTftpServer> server;
  std::vector<host::UdpDatagram> toClient, fromClient;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE child = nullptr;
  EFI_MTFTP4_PROTOCOL *mtftp = nullptr;
};

std::string RequestText(const std::string &options) { return "Image octet" + options; }

TEST_P(Mtftp4DriverTest, AReadWithoutOptionsProposesBlockWindowAndSize) {
  Configure();
  const std::vector<uint8_t> file = Pattern(100000, 1);
  server->script.files["Image"] = file;
  server->script.maxWindowSize = 8;
  ReadResult r = Read(mtftp, "Image", file.size());
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
  EXPECT_EQ(r.size, file.size());
  // The link's 1480-byte IPv4 payload less the UDP and TFTP headers; our window; the size.
  EXPECT_EQ(server->stats.requests, (std::vector<std::string>{RequestText(" blksize=1468 windowsize=16 tsize=0")}));
  // CheckPacket: the OACK, then each block once.
  EXPECT_EQ(r.seen.oacks, 1);
  EXPECT_EQ(r.seen.data, int(file.size() / 1468 + 1));
  EXPECT_EQ(r.seen.dataBytes, file.size());
  // One acknowledgement per window of 8 (and the OACK's and the last block's), no repeats.
  EXPECT_EQ(server->stats.acks, 1 + (file.size() / 1468 + 1 + 7) / 8);
  EXPECT_EQ(server->stats.duplicateAcks, 0u);
  EXPECT_EQ(server->stats.finished, 1u);
  EXPECT_EQ(DroppedTotal(), 0u);
  // The UDP4 child: the configured station, a port of its own, any remote end.
  ASSERT_EQ(udp->calls.configs.size(), 1u);
  const EFI_UDP4_CONFIG_DATA &c = udp->calls.configs[0];
  EXPECT_FALSE(c.UseDefaultAddress);
  EXPECT_EQ(std::memcmp(c.StationAddress.Addr, kStation.data(), 4), 0);
  EXPECT_EQ(c.StationPort, 0);
  EXPECT_EQ(c.RemotePort, 0);
  EXPECT_TRUE(udp->calls.routes.empty()) << "no gateway, no route";
}

TEST_P(Mtftp4DriverTest, TheSizeQueryOfTheLoader) {
  Configure();
  server->script.files["Image"] = Pattern(3000, 2);
  UINT8 name[] = "Image", tsize[] = "tsize", zero[] = "0";
  EFI_MTFTP4_OPTION option = {tsize, zero};
  UINT32 length = 0;
  EFI_MTFTP4_PACKET *packet = nullptr;
  ASSERT_EQ(mtftp->GetInfo(mtftp, nullptr, name, nullptr, 1, &option, &length, &packet), EFI_SUCCESS);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(server->stats.requests, (std::vector<std::string>{RequestText(" tsize=0")}))
      << "a query carries the caller's options only";
  // The server is told that no data is wanted.
  EXPECT_EQ(server->stats.errorsReceived, (std::vector<uint16_t>{EFI_MTFTP4_ERRORCODE_REQUEST_DENIED}));
  EXPECT_EQ(server->stats.dataSent, 0u);

  UINT32 count = 0;
  EFI_MTFTP4_OPTION *options = nullptr;
  ASSERT_EQ(mtftp->ParseOptions(mtftp, length, packet, &count, &options), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(reinterpret_cast<const char *>(options[0].OptionStr), "tsize");
  EXPECT_STREQ(reinterpret_cast<const char *>(options[0].ValueStr), "3000");
  EXPECT_GT(reinterpret_cast<UINT8 *>(options[0].OptionStr), reinterpret_cast<UINT8 *>(packet))
      << "the strings point into the packet";
  gBS->FreePool(options);
  gBS->FreePool(packet);

  // A server without options answers with data, handed back the same way; an error packet
  // too, with its status.
  server->script.options = host::ScriptedTftpServer::Options::Ignore;
  ASSERT_EQ(mtftp->GetInfo(mtftp, nullptr, name, nullptr, 1, &option, &length, &packet), EFI_SUCCESS);
  EXPECT_EQ(length, 4u + 512u);
  EXPECT_EQ(mtftp->ParseOptions(mtftp, length, packet, &count, nullptr), EFI_INVALID_PARAMETER);
  gBS->FreePool(packet);
  server->script.error = {{EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION, "No"}};
  EXPECT_EQ(mtftp->GetInfo(mtftp, nullptr, name, nullptr, 1, &option, &length, &packet), EFI_TFTP_ERROR);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(length, 7u);
  gBS->FreePool(packet);
}

TEST_P(Mtftp4DriverTest, ParseOptionsReadsOnlyWholeOacks) {
  auto parse = [&](std::vector<uint8_t> bytes, UINT32 *count) {
    return mtftp->ParseOptions(mtftp, UINT32(bytes.size()), reinterpret_cast<EFI_MTFTP4_PACKET *>(bytes.data()),
                               count, nullptr);
  };
  UINT32 count = 0;
  EXPECT_EQ(parse({0, 6, 'a', 0, '1', 0, 'b', 0, '2', 0}, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(parse({0, 6}, &count), EFI_NOT_FOUND);
  EXPECT_EQ(parse({0, 6, 'a', 0, '1'}, &count), EFI_PROTOCOL_ERROR);
  EXPECT_EQ(parse({0, 3, 0, 1}, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(parse({0}, &count), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> oack = {0, 6, 'a', 0, '1', 0};
  EXPECT_EQ(mtftp->ParseOptions(mtftp, UINT32(oack.size()), reinterpret_cast<EFI_MTFTP4_PACKET *>(oack.data()),
                                nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

// What servers do, and what each does to the read.
TEST_P(Mtftp4DriverTest, ReadsAsServersAnswer) {
  using Options = host::ScriptedTftpServer::Options;
  struct Case {
    const char *what;
    std::function<void(host::ScriptedTftpServer::Script &)> script;
    size_t size;
    std::vector<std::string> requests;
    size_t blockSize;  // of the data packets the server sent
    std::vector<std::pair<NET_DROP_REASON, UINT32>> drops;
  };
  const std::string own = " blksize=1468 windowsize=16 tsize=0";
  const Case cases[] = {
      {"options granted", [](auto &s) {}, 50000, {RequestText(own)}, 1468, {}},
      {"an OACK granting less", [](auto &s) { s.maxBlockSize = 1024, s.maxWindowSize = 4; }, 50000,
       {RequestText(own)}, 1024, {}},
      {"no window (dnsmasq)", [](auto &s) { s.maxWindowSize = 0; }, 20000, {RequestText(own)}, 1468, {}},
      {"no option support", [](auto &s) { s.options = Options::Ignore; }, 20000, {RequestText(own)}, 512, {}},
      {"options refused", [](auto &s) { s.options = Options::Refuse; }, 20000,
       {RequestText(own), RequestText("")}, 512, {}},
      {"a block lost inside a window", [](auto &s) { s.maxWindowSize = 8, s.dropOnce = {11}; }, 50000,
       {RequestText(own)}, 1468,
       // 12 to 16 come past the gap; 12 is answered at once and the server goes back to 11.
       {{NET_DROP_REASON::BlockOutOfOrder, 5}}},
      // 1 to 7 came; the client acknowledges 7 after the stall and the server goes on from 8.
      {"the end of a window lost", [](auto &s) { s.maxWindowSize = 8, s.dropOnce = {8}; }, 50000, {RequestText(own)},
       1468, {}},
      {"a duplicate", [](auto &s) { s.maxWindowSize = 8, s.duplicate = {3}; }, 50000, {RequestText(own)}, 1468,
       {{NET_DROP_REASON::BlockDuplicate, 1}}},
      {"a lost acknowledgement of the OACK", [](auto &s) { s.dropFirstOackAck = true; }, 5000, {RequestText(own)},
       1468, {{NET_DROP_REASON::BlockDuplicate, 1}}},
      {"an empty file", [](auto &s) {}, 0, {RequestText(own)}, 0, {}},
      {"whole blocks only", [](auto &s) { s.maxWindowSize = 4; }, 1468 * 8, {RequestText(own)}, 1468, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server->script = {};
    server->stats = {};
    c.script(server->script);
    toClient.clear();
    const std::vector<uint8_t> file = Pattern(c.size, 3);
    server->script.files["Image"] = file;
    Configure();
    const NET_DROP_COUNTERS before = *Mtftp4ServiceDrops(nic->Handle());
    ReadResult r = Read(mtftp, "Image", 1 << 20);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.bytes, file);
    EXPECT_EQ(r.seen.dataBytes, file.size()) << "each block shown once";
    EXPECT_EQ(server->stats.requests, c.requests);
    EXPECT_EQ(server->stats.retransmitted, 0u) << "nothing waited for the server's time-out";
    const std::vector<size_t> sizes = DataSizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], std::min(c.blockSize, c.size));
    const NET_DROP_COUNTERS *after = Mtftp4ServiceDrops(nic->Handle());
    UINT64 expected = 0;
    for (const auto &[reason, count] : c.drops) {
      EXPECT_EQ(NetDropCount(after, reason) - NetDropCount(&before, reason), count) << NetDropReasonText(reason);
      expected += count;
    }
    EXPECT_EQ(NetDropTotal(after) - NetDropTotal(&before), expected);
    ASSERT_EQ(mtftp->Configure(mtftp, nullptr), EFI_SUCCESS);
  }
}

TEST_P(Mtftp4DriverTest, TheBufferBoundsTheFile) {
  Configure();
  // Larger than announced: the data outgrows the buffer sized by the announcement.
  server->script.files["Image"] = Pattern(5000, 5);
  server->script.announcedSize = 4000;
  ReadResult r = Read(mtftp, "Image", 4000);
  EXPECT_EQ(r.status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.size, 1468u * 3) << "the size known so far: what came";
  EXPECT_EQ(server->stats.errorsReceived, (std::vector<uint16_t>{EFI_MTFTP4_ERRORCODE_DISK_FULL}));

  // Announced larger than the buffer: refused at the OACK, before any data.
  server->stats = {};
  server->script.announcedSize.reset();
  r = Read(mtftp, "Image", 4999);
  EXPECT_EQ(r.status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.size, 5000u) << "the announced size";
  EXPECT_EQ(r.seen.data, 0);
  EXPECT_EQ(server->stats.dataSent, 0u);

  // Without a buffer the data only passes through CheckPacket.
  r = Read(mtftp, "Image", 0);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 5000u);
  EXPECT_EQ(r.seen.dataBytes, 5000u);
}

TEST_P(Mtftp4DriverTest, ReadsThatFail) {
  server->script.files["Image"] = Pattern(3000, 6);
  Configure(StationConfig(3, 2));

  // Silence: the request three times, two seconds apart, then the time-out.
  server->script.neverAnswer = true;
  const uint64_t start = fw.Events().Now();
  EXPECT_EQ(Read(mtftp, "Image", 4096).status, EFI_TIMEOUT);
  EXPECT_EQ(server->stats.requests.size(), 3u);
  EXPECT_GE(fw.Events().Now() - start, 3 * 2 * 10000000ull);
  EXPECT_LT(fw.Events().Now() - start, 3 * 2 * 10000000ull + 10000000ull);

  // An error packet ends it; CheckPacket sees it.
  server->script.neverAnswer = false;
  server->script.error = {{EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND, "No such file"}};
  ReadResult r = Read(mtftp, "Image", 4096);
  EXPECT_EQ(r.status, EFI_TFTP_ERROR);
  EXPECT_EQ(r.seen.errors, 1);
  EXPECT_EQ(r.seen.errorMessage, "No such file");
  server->script.error.reset();

  // CheckPacket refusing a block aborts the read, and the server is told.
  server->stats = {};
  r = Read(mtftp, "Image", 4096, {}, [](uint16_t block) { return block == 2 ? EFI_ABORTED : EFI_SUCCESS; });
  EXPECT_EQ(r.status, EFI_ABORTED);
  EXPECT_EQ(server->stats.errorsReceived, (std::vector<uint16_t>{EFI_MTFTP4_ERRORCODE_NOT_DEFINED}));

  // An ICMP error (port unreachable) ends the read at once, not after the tries.
  server->script.neverAnswer = true;
  udp->onSend = [this](const host::UdpDatagram &d) {
    fromClient.push_back(d);
    fw.Events().At(fw.Events().Now() + 10000, [this] { udp->DeliverIcmpError(udp->LastPort()); });
  };
  const uint64_t icmpStart = fw.Events().Now();
  EXPECT_EQ(Read(mtftp, "Image", 4096).status, EFI_ICMP_ERROR);
  EXPECT_LT(fw.Events().Now() - icmpStart, 10000000u);
}

TEST_P(Mtftp4DriverTest, StrangersChangeNothing) {
  Configure();
  const std::vector<uint8_t> file = Pattern(30000, 7);
  server->script.files["Image"] = file;
  server->script.maxWindowSize = 4;
  // Mid-way, a packet from another port of the server and one from another host arrive.
  ReadResult r = Read(mtftp, "Image", file.size(), {}, [&](uint16_t block) {
    if (block == 5) {
      Inject(kServer, 7777, {0, EFI_MTFTP4_OPCODE_DATA, 0, 6, 'x'});
      Inject(kStranger, server->LastTransferPort(), {0, EFI_MTFTP4_OPCODE_DATA, 0, 6, 'y'});
    }
    return EFI_SUCCESS;
  });
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
  EXPECT_EQ(Dropped(NET_DROP_REASON::UnknownTransferId), 1u);
  EXPECT_EQ(Dropped(NET_DROP_REASON::NotFromServer), 1u);
  EXPECT_EQ(DroppedTotal(), 2u);
  // RFC 1350: the other port of the server is told (error 5); the other host is not answered.
  std::vector<host::UdpDatagram> toStrangers;
  for (const host::UdpDatagram &d : fromClient)
    if (d.destinationPort == 7777 || d.destination == kStranger) toStrangers.push_back(d);
  ASSERT_EQ(toStrangers.size(), 1u);
  EXPECT_EQ(toStrangers[0].destination, kServer);
  EXPECT_EQ(toStrangers[0].destinationPort, 7777);
  EXPECT_EQ(toStrangers[0].payload[1], EFI_MTFTP4_OPCODE_ERROR);
  EXPECT_EQ(toStrangers[0].payload[3], EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID);
}

TEST_P(Mtftp4DriverTest, ConfigureChecksWhatItIsGiven) {
  struct Case {
    const char *what;
    std::function<void(EFI_MTFTP4_CONFIG_DATA &)> change;
    EFI_STATUS status;
  };
  auto ip = [](EFI_IPv4_ADDRESS &a, host::Ip4Address v) { std::memcpy(a.Addr, v.data(), 4); };
  const Case cases[] = {
      {"as the loader configures", [](auto &) {}, EFI_SUCCESS},
      {"a gateway in the subnet", [&](auto &c) { ip(c.GatewayIp, {192, 0, 2, 254}); }, EFI_SUCCESS},
      {"the default address", [&](auto &c) { c.UseDefaultSetting = TRUE, ip(c.StationIp, {0, 0, 0, 0}); }, EFI_SUCCESS},
      {"no server", [&](auto &c) { ip(c.ServerIp, {0, 0, 0, 0}); }, EFI_INVALID_PARAMETER},
      {"a broadcast server", [&](auto &c) { ip(c.ServerIp, {255, 255, 255, 255}); }, EFI_INVALID_PARAMETER},
      {"a multicast server", [&](auto &c) { ip(c.ServerIp, {224, 0, 0, 1}); }, EFI_INVALID_PARAMETER},
      {"a mask with a hole", [&](auto &c) { ip(c.SubnetMask, {255, 0, 255, 0}); }, EFI_INVALID_PARAMETER},
      {"the subnet's broadcast as station", [&](auto &c) { ip(c.StationIp, {192, 0, 2, 255}); },
       EFI_INVALID_PARAMETER},
      {"a gateway off the subnet", [&](auto &c) { ip(c.GatewayIp, {198, 51, 100, 1}); }, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EFI_MTFTP4_CONFIG_DATA config = StationConfig();
    c.change(config);
    EXPECT_EQ(mtftp->Configure(mtftp, &config), c.status) << c.what;
  }
  EXPECT_EQ(mtftp->Configure(nullptr, nullptr), EFI_INVALID_PARAMETER);

  // Zeros ask for the defaults, which the mode data tells.
  EFI_MTFTP4_CONFIG_DATA config = StationConfig(0, 0);
  ASSERT_EQ(mtftp->Configure(mtftp, &config), EFI_SUCCESS);
  EFI_MTFTP4_MODE_DATA mode{};
  ASSERT_EQ(mtftp->GetModeData(mtftp, &mode), EFI_SUCCESS);
  EXPECT_EQ(mode.ConfigData.TryCount, 5);
  EXPECT_EQ(mode.ConfigData.TimeoutValue, 3);
  ASSERT_EQ(mode.SupportedOptionCount, 4);
  EXPECT_STREQ(reinterpret_cast<const char *>(mode.SupportedOptoins[3]), "windowsize");
  ASSERT_EQ(mode.UnsupportedOptionCount, 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(mode.UnsupportedOptoins[0]), "multicast");
}

TEST_P(Mtftp4DriverTest, ReadFileChecksItsToken) {
  server->script.files["Image"] = Pattern(100, 8);
  UINT8 name[] = "Image";
  EFI_MTFTP4_TOKEN token{};
  token.Filename = name;
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_NOT_STARTED);
  Configure();
  EXPECT_EQ(mtftp->ReadFile(mtftp, nullptr), EFI_INVALID_PARAMETER);
  token.BufferSize = 10;
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_INVALID_PARAMETER) << "a size without a buffer";
  token.BufferSize = 0;
  token.OptionCount = 1;
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_INVALID_PARAMETER) << "a count without a list";

  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> options;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"blksize below 8", {{"blksize", "7"}}, EFI_INVALID_PARAMETER},
      {"blksize not a number", {{"blksize", "1k"}}, EFI_INVALID_PARAMETER},
      {"windowsize 0", {{"windowsize", "0"}}, EFI_INVALID_PARAMETER},
      {"timeout 256", {{"timeout", "256"}}, EFI_INVALID_PARAMETER},
      {"blksize twice", {{"blksize", "512"}, {"BLKSIZE", "1024"}}, EFI_INVALID_PARAMETER},
      {"multicast", {{"multicast", ""}}, EFI_UNSUPPORTED},
      {"an option the server may not know", {{"rollover", "0"}}, EFI_SUCCESS},
      {"the caller's own", {{"blksize", "1000"}, {"windowsize", "2"}}, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    server->stats = {};
    ReadResult r = Read(mtftp, "Image", 100, c.options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(server->stats.requests.size(), c.status == EFI_SUCCESS ? 1u : 0u) << c.what << ": nothing sent";
  }
  EXPECT_EQ(server->stats.requests[0], "Image octet blksize=1000 windowsize=2") << "as the caller gave them";
  // A name past what a request holds (RFC 2347: 512 bytes).
  EXPECT_EQ(Read(mtftp, std::string(600, 'a'), 100).status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Read(mtftp, "", 100).status, EFI_INVALID_PARAMETER);
}

TEST_P(Mtftp4DriverTest, AReadWithAnEventRunsOnPolls) {
  Configure();
  const std::vector<uint8_t> file = Pattern(20000, 9);
  server->script.files["Image"] = file;
  std::vector<uint8_t> buffer(file.size());
  UINT8 name[] = "Image";
  EFI_EVENT done = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &done), EFI_SUCCESS);
  EFI_MTFTP4_TOKEN token{};
  token.Event = done;
  token.Filename = name;
  token.BufferSize = buffer.size();
  token.Buffer = buffer.data();
  udp->options.latency = 10000;  // 1 ms each way: the read takes time
  ASSERT_EQ(mtftp->ReadFile(mtftp, &token), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_NOT_READY);
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_ALREADY_STARTED);
  EFI_MTFTP4_TOKEN other = token;
  EXPECT_EQ(mtftp->ReadFile(mtftp, &other), EFI_ACCESS_DENIED);
  EFI_MTFTP4_CONFIG_DATA config = StationConfig();
  EXPECT_EQ(mtftp->Configure(mtftp, &config), EFI_ACCESS_DENIED) << "not while a read is under way";
  // The caller polls and time passes; the read ends on its own.
  for (int i = 0; i < 1000 && token.Status == EFI_NOT_READY; ++i) {
    EXPECT_EQ(mtftp->Poll(mtftp), EFI_SUCCESS);
    fw.AdvanceTime(10000);
  }
  EXPECT_EQ(gBS->CheckEvent(done), EFI_SUCCESS);
  EXPECT_EQ(token.Status, EFI_SUCCESS);
  EXPECT_EQ(token.BufferSize, file.size());
  EXPECT_EQ(buffer, file);
  gBS->CloseEvent(done);
}

TEST_P(Mtftp4DriverTest, AChildGoneMidReadEndsItsRead) {
  Configure();
  server->script.files["Image"] = Pattern(20000, 10);
  server->script.neverAnswer = true;
  std::vector<uint8_t> buffer(20000);
  UINT8 name[] = "Image";
  EFI_EVENT done = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &done), EFI_SUCCESS);
  EFI_MTFTP4_TOKEN token{};
  token.Event = done;
  token.Filename = name;
  token.BufferSize = buffer.size();
  token.Buffer = buffer.data();
  ASSERT_EQ(mtftp->ReadFile(mtftp, &token), EFI_SUCCESS);
  ASSERT_EQ(DestroyChild(child), EFI_SUCCESS);
  child = nullptr;
  EXPECT_EQ(token.Status, EFI_ABORTED);
  EXPECT_EQ(gBS->CheckEvent(done), EFI_SUCCESS);
  EXPECT_EQ(udp->LiveChildren(), 1u) << "the service's own UDP4 child is left";
  gBS->CloseEvent(done);
}

TEST_P(Mtftp4DriverTest, WhereTheReadGoes) {
  server->script.files["Image"] = Pattern(4000, 11);
  // The default address, a gateway: the UDP4 child is told both.
  EFI_MTFTP4_CONFIG_DATA config = StationConfig();
  config.UseDefaultSetting = TRUE;
  std::memcpy(config.GatewayIp.Addr, "\xc0\x00\x02\xfe", 4);
  Configure(config);
  ASSERT_EQ(Read(mtftp, "Image", 4000).status, EFI_SUCCESS);
  ASSERT_EQ(udp->calls.configs.size(), 1u);
  EXPECT_TRUE(udp->calls.configs[0].UseDefaultAddress);
  EXPECT_EQ(udp->calls.routes, (std::vector<host::Ip4Address>{{192, 0, 2, 254}}));

  // An override sends the request to another port; each read takes a port of its own.
  UINT8 name[] = "Image";
  std::vector<uint8_t> buffer(4000);
  EFI_MTFTP4_OVERRIDE_DATA override{};
  override.ServerPort = 6969;
  EFI_MTFTP4_TOKEN token{};
  token.OverrideData = &override;
  token.Filename = name;
  token.BufferSize = buffer.size();
  token.Buffer = buffer.data();
  fromClient.clear();
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_TFTP_ERROR) << "no transfer of the server's there: error 5";
  ASSERT_FALSE(fromClient.empty());
  EXPECT_EQ(fromClient[0].destinationPort, 6969);
  ASSERT_EQ(udp->calls.configs.size(), 2u);
  std::memcpy(override.ServerIp.Addr, "\xe0\x00\x00\x01", 4);
  EXPECT_EQ(mtftp->ReadFile(mtftp, &token), EFI_INVALID_PARAMETER) << "a multicast server";
}

TEST_P(Mtftp4DriverTest, DatagramsInPiecesArePutTogether) {
  Configure();
  const std::vector<uint8_t> file = Pattern(30000, 12);
  server->script.files["Image"] = file;
  udp->options.pieceSize = 100;
  ReadResult r = Read(mtftp, "Image", file.size());
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.bytes, file);
}

// Every allocation of a child's life can fail; each failure unwinds to nothing.
TEST_P(Mtftp4DriverTest, FailedAllocationsLeaveNothing) {
  server->script.files["Image"] = Pattern(3000, 13);
  udp->options.pieceSize = 300;  // the driver puts each datagram together in an area of its own
  ASSERT_EQ(DestroyChild(child), EFI_SUCCESS);
  child = nullptr;
  bool completed = false;
  int n = 1;
  for (; n < 300 && !completed; ++n) {
    const uint64_t failedBefore = fw.Allocations().InjectedFailures();
    fw.Allocations().FailNth(n);
    EFI_HANDLE handle = nullptr;
    EFI_MTFTP4_PROTOCOL *p = CreateChild(&handle);
    EFI_STATUS status = p == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    if (p != nullptr) {
      EFI_MTFTP4_CONFIG_DATA config = StationConfig();
      status = p->Configure(p, &config);
      UINT8 name[] = "Image", tsize[] = "tsize", zero[] = "0";
      EFI_MTFTP4_OPTION option = {tsize, zero};
      UINT32 length = 0;
      EFI_MTFTP4_PACKET *packet = nullptr;
      if (status == EFI_SUCCESS) status = p->GetInfo(p, nullptr, name, nullptr, 1, &option, &length, &packet);
      if (packet != nullptr) gBS->FreePool(packet);
      if (status == EFI_SUCCESS) status = Read(p, "Image", 3000, {{"blksize", "1024"}}).status;
    }
    // The whole life ran without the failure: every allocation in it has been failed once.
    completed = fw.Allocations().InjectedFailures() == failedBefore;
    if (completed) EXPECT_EQ(status, EFI_SUCCESS);
    fw.Allocations().ClearFailures();
    if (handle != nullptr) EXPECT_EQ(DestroyChild(handle), EFI_SUCCESS) << n;
    EXPECT_EQ(udp->LiveChildren(), 1u) << n;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(n, 4) << "the child, the query's answer, the caller's options and the assembly area";
}

INSTANTIATE_TEST_SUITE_P(Firmware, Mtftp4DriverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Uboot" : "Uefi"; });

}  // namespace
}  // namespace mtftptest
