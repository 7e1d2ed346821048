// The TFTP source against scripted DHCP4 and MTFTP4 services: the exchange with each, the
// buffer it sizes from the announced size, the retries of a file larger than announced, the
// bound, the messages and the progress bar exactly as the console shows them, and the
// clean-up of both children on every path.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "loader/BdsTftp.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/ScriptedDhcp4.h"
#include "platform/host/boot/ScriptedMtftp4.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

const std::u16string kNic = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/MAC(525252525252,0x1)";
const std::u16string kByDhcp = kNic + u"/IPv4(192.0.2.1,UDP,DHCP,0.0.0.0)/Image";
const std::u16string kStatic =
    kNic + u"/IPv4(192.0.2.1,UDP,Static,192.0.2.77,192.0.2.254,255.255.255.0)/Image";

const std::string kDownloading = "Downloading the file <Image> from the TFTP server\r\n";
const std::string kLarger = "Downloading failed, file larger than expected.\r\n";
std::string Failed(const char *status) { return std::string("Failed to download the file - Error=") + status + "\r\n"; }

// The bar as TftpProgressCheck draws it, without the backspaces before it.
std::string Bar(int marks, uint64_t received) {
  std::string bar = "[" + std::string(40, ' ') + "]";
  for (int i = 1; i < marks; ++i) bar[i] = '=';
  if (marks > 0) bar[marks] = '>';
  char count[16];
  snprintf(count, sizeof(count), " %7llu Kb", static_cast<unsigned long long>(received / 1024));
  return bar + count;
}
const std::string kBackBar(53, '\b');

class TftpTestBase : public ImageLoadTest {
 protected:
  TftpTestBase() = default;
  explicit TftpTestBase(const host::FirmwareConfig &config) : ImageLoadTest(config) {}
  void SetUp() override {
    ImageLoadTest::SetUp();
    nic.emplace(PathBytes(kNic));
    dhcp.emplace(nic->Handle());
    tftp.emplace(nic->Handle());
    dhcp->script.lease = {{192, 0, 2, 100}, {255, 255, 255, 0}, {192, 0, 2, 1}, {192, 0, 2, 1}};
    tftp->script.file = Pattern(3000, 4);
  }
  void TearDown() override {
    // Whatever the load did, both children are gone.
    EXPECT_EQ(dhcp->LiveChildren(), 0u);
    EXPECT_EQ(tftp->LiveChildren(), 0u);
    tftp.reset();
    dhcp.reset();
    nic.reset();
    ImageLoadTest::TearDown();
  }

  Loaded Download(const std::u16string &path = kByDhcp, EFI_ALLOCATE_TYPE type = AllocateAnyPages,
                  EFI_PHYSICAL_ADDRESS address = 0x1234000) {
    fw.ConOut().ClearTranscript();
    return Load(PathBytes(path), type, address);
  }

  std::optional<host::DeviceHandle> nic;
  std::optional<host::ScriptedDhcp4> dhcp;
  std::optional<host::ScriptedMtftp4> tftp;
};

class TftpSourceTest : public TftpTestBase {};

TEST_F(TftpSourceTest, AfterDhcpTheFileArrivesInABufferOfTheAnnouncedSize) {
  Loaded loaded = Download();
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, tftp->script.file);

  // DHCP: firmware defaults, one option asking for the mask and the router, run to the end.
  EXPECT_EQ(dhcp->calls.configure, 1);
  EXPECT_TRUE(dhcp->calls.defaults);
  EXPECT_EQ(dhcp->calls.options, (std::vector<std::vector<uint8_t>>{{55, 2, 1, 3}}));
  EXPECT_EQ(dhcp->calls.start, 1);
  EXPECT_FALSE(dhcp->calls.startWithEvent);
  EXPECT_EQ(dhcp->calls.stop, 1);

  // MTFTP4: the lease's addresses, the node's server, the loader's tries and timeout.
  ASSERT_EQ(tftp->calls.configs.size(), 1u);
  const EFI_MTFTP4_CONFIG_DATA &c = tftp->calls.configs[0];
  EXPECT_FALSE(c.UseDefaultSetting);
  EXPECT_EQ(std::memcmp(&c.StationIp, "\xc0\x00\x02\x64", 4), 0);
  EXPECT_EQ(std::memcmp(&c.SubnetMask, "\xff\xff\xff\x00", 4), 0);
  EXPECT_EQ(std::memcmp(&c.GatewayIp, "\xc0\x00\x02\x01", 4), 0);
  EXPECT_EQ(std::memcmp(&c.ServerIp, "\xc0\x00\x02\x01", 4), 0);
  EXPECT_EQ(c.LocalPort, 0);
  EXPECT_EQ(c.InitialServerPort, 0);
  EXPECT_EQ(c.TryCount, 6);
  EXPECT_EQ(c.TimeoutValue, 4);

  EXPECT_EQ(tftp->calls.getInfo, (std::vector<std::string>{"Image tsize=0"}));
  EXPECT_EQ(tftp->calls.readBuffers, (std::vector<uint64_t>{3000}));
  // 3000 bytes in blocks of 512: the bar moves at every block, to 40 marks at the last.
  std::string expected = kDownloading + Bar(0, 0);
  const uint64_t received[] = {512, 1024, 1536, 2048, 2560, 3000};
  for (uint64_t r : received) expected += kBackBar + Bar(int(r * 40 / 3000), r);
  expected += "\r\n";
  EXPECT_EQ(Console(), expected);
}

TEST_F(TftpSourceTest, AStaticPathNeverTouchesDhcp) {
  Loaded loaded = Download(kStatic);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, tftp->script.file);
  EXPECT_EQ(dhcp->ChildrenCreated(), 0u);
  ASSERT_EQ(tftp->calls.configs.size(), 1u);
  const EFI_MTFTP4_CONFIG_DATA &c = tftp->calls.configs[0];
  EXPECT_EQ(std::memcmp(&c.StationIp, "\xc0\x00\x02\x4d", 4), 0);
  EXPECT_EQ(std::memcmp(&c.GatewayIp, "\xc0\x00\x02\xfe", 4), 0);
  EXPECT_EQ(std::memcmp(&c.SubnetMask, "\xff\xff\xff\x00", 4), 0);
  EXPECT_EQ(std::memcmp(&c.ServerIp, "\xc0\x00\x02\x01", 4), 0);
}

// A server without option support answers the size query with data: the buffer is 16 MiB
// and the count advances every 50 KiB.
TEST_F(TftpSourceTest, WithoutOptionsTheBufferIs16MiBAndTheCountMovesEvery50KiB) {
  tftp->script.server = host::ScriptedMtftp4::Server::NoOptions;
  tftp->script.file = Pattern(160 * 1024 + 100, 6);
  Loaded loaded = Download();
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, tftp->script.file);
  EXPECT_EQ(tftp->calls.readBuffers, (std::vector<uint64_t>{16u << 20}));
  // The blocks that reach each 50 KiB step: at 51200, 102400 and 153600 bytes.
  const std::string back(10, '\b');
  EXPECT_EQ(Console(), kDownloading + "    0 Kb" + back + "     50 Kb" + back + "    100 Kb" + back + "    150 Kb" +
                           "\r\n");
}

TEST_F(TftpSourceTest, DhcpAnswersDecideTheLoad) {
  struct Case {
    const char *what;
    EFI_STATUS configure, start;
    EFI_DHCP4_STATE state;
    EFI_STATUS status;
    std::string console;
    int stops;
  };
  const std::string failed = "DHCP configuration failed\r\n";
  const Case cases[] = {
      {"another child holds the configuration", EFI_ACCESS_DENIED, EFI_SUCCESS, Dhcp4Bound, EFI_SUCCESS, "", 1},
      {"already started elsewhere", EFI_SUCCESS, EFI_ALREADY_STARTED, Dhcp4Bound, EFI_SUCCESS, "", 0},
      {"configuration refused", EFI_DEVICE_ERROR, EFI_SUCCESS, Dhcp4Bound, EFI_DEVICE_ERROR,
       "Error while configuring the DHCP4 protocol\r\n" + Failed("Device Error"), 1},
      {"start fails", EFI_SUCCESS, EFI_NO_RESPONSE, Dhcp4Bound, EFI_NO_RESPONSE,
       failed + Failed("No Response"), 1},
      {"never bound", EFI_SUCCESS, EFI_SUCCESS, Dhcp4Selecting, EFI_TIMEOUT, failed + Failed("Time out"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dhcp->calls = {};
    dhcp->script.configure = c.configure;
    dhcp->script.start = c.start;
    dhcp->script.finalState = c.state;
    Loaded loaded = Download();
    ASSERT_EQ(loaded.status, c.status);
    EXPECT_EQ(dhcp->calls.stop, c.stops);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(loaded.bytes, tftp->script.file);
    } else {
      EXPECT_EQ(loaded.address, 0u);
      EXPECT_EQ(Console(), c.console);
    }
    EXPECT_TRUE(FirmwareClean());
  }
}

TEST_F(TftpSourceTest, ChildrenThatCannotBeHadEndTheLoad) {
  dhcp->FailCreateChild(EFI_OUT_OF_RESOURCES);
  Loaded loaded = Download();
  EXPECT_EQ(loaded.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(), "Unable to open DHCP4 protocol\r\n" + Failed("Out of Resources"));

  tftp->FailCreateChild(EFI_DEVICE_ERROR);
  loaded = Download();
  EXPECT_EQ(loaded.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), "Unable to open MTFTP4 protocol\r\n" + Failed("Device Error"));
  EXPECT_EQ(dhcp->calls.configure, 0);

  // A controller without DHCP4 is no use to a path that wants DHCP.
  dhcp.reset();
  loaded = Download();
  EXPECT_EQ(loaded.status, EFI_UNSUPPORTED);
  EXPECT_EQ(Console(), "Unable to open DHCP4 protocol\r\n" + Failed("Unsupported"));
  dhcp.emplace(nic->Handle());

  tftp->script.configure = EFI_INVALID_PARAMETER;
  loaded = Download();
  EXPECT_EQ(loaded.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console(), "Error while configuring the MTFTP4 protocol\r\n" + Failed("Invalid Parameter"));
}

// The announced size was wrong: each round that runs out of room grows the buffer to the next
// multiple of 16 MiB, and the bar never goes past its 40 marks.
TEST_F(TftpSourceTest, AFileLargerThanAnnouncedIsFetchedAgainInALargerBuffer) {
  tftp->script.file = Pattern((20u << 20) + 5, 8);
  tftp->script.announcedSize = "2048";
  tftp->script.blockSize = 8192;
  Loaded loaded = Download();
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, tftp->script.file);
  EXPECT_EQ(tftp->calls.readBuffers, (std::vector<uint64_t>{2048, 16u << 20, 32u << 20}));
  const std::string console = Console();
  // Two failed rounds before the good one.
  size_t larger = 0;
  for (size_t at = console.find(kLarger); at != std::string::npos; at = console.find(kLarger, at + 1)) ++larger;
  EXPECT_EQ(larger, 2u);
  EXPECT_EQ(console.find("[" + std::string(40, '=')), std::string::npos);
  EXPECT_NE(console.find("[" + std::string(39, '=') + ">]"), std::string::npos);
}

TEST_F(TftpSourceTest, AServerThatNeverAnswersOrSendsAnErrorFailsTheLoad) {
  tftp->script.server = host::ScriptedMtftp4::Server::NeverAnswers;
  Loaded loaded = Download();
  EXPECT_EQ(loaded.status, EFI_TIMEOUT);
  EXPECT_EQ(loaded.address, 0u);
  // The size query timed out too: the default buffer.
  EXPECT_EQ(tftp->calls.readBuffers, (std::vector<uint64_t>{16u << 20}));
  EXPECT_EQ(Console(), kDownloading + "\r\n" + Failed("Time out"));

  tftp->script.server = host::ScriptedMtftp4::Server::ErrorPacket;
  loaded = Download();
  EXPECT_EQ(loaded.status, EFI_TFTP_ERROR);
  // The error packet went through the check, which drew nothing for it.
  EXPECT_EQ(Console(), kDownloading + "\r\n" + Failed("TFTP Error"));
  EXPECT_TRUE(FirmwareClean());
}

TEST_F(TftpSourceTest, ASizeBeyondTheBoundGetsNoDownload) {
  tftp->script.announcedSize = std::to_string(TFTP_DOWNLOAD_BOUND + 1);
  Loaded loaded = Download();
  EXPECT_EQ(loaded.status, EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(tftp->calls.reads.empty());
  EXPECT_EQ(Console(), Failed("Bad Buffer Size"));

  // A value past 64 bits saturates, and is beyond the bound as well.
  tftp->script.announcedSize = "99999999999999999999999";
  EXPECT_EQ(Download().status, EFI_BAD_BUFFER_SIZE);

  // A size of 0 tells nothing: the default buffer.
  tftp->script.announcedSize = "0";
  loaded = Download();
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(tftp->calls.readBuffers.back(), 16u << 20);
}

TEST_F(TftpSourceTest, ThePagesKeepTheCallersPlacementAndAFailureZeroesTheAddress) {
  const EFI_PHYSICAL_ADDRESS wanted = fw.Pages().Base() + 0x2000000;
  Loaded loaded = Download(kByDhcp, AllocateAddress, wanted);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.address, wanted);

  ScriptAllocatePages({EFI_OUT_OF_RESOURCES});
  loaded = Download(kByDhcp, AllocateAddress, wanted);
  EXPECT_EQ(loaded.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(loaded.address, 0u);
  EXPECT_EQ(pageRequests.size(), 1u);  // no fallback
  EXPECT_EQ(Console(), "Failed to allocate space for image\r\n" + Failed("Out of Resources"));
}

// An empty file is no image; nothing of its buffer stays allocated.
TEST_F(TftpSourceTest, AnEmptyFileFailsTheLoad) {
  tftp->script.file.clear();
  Loaded loaded = Download();
  EXPECT_EQ(loaded.status, EFI_END_OF_FILE);
  EXPECT_EQ(loaded.address, 0u);
  EXPECT_TRUE(fw.Pages().Outstanding().empty());
}

// A name the path gives in characters beyond 8 bits cannot go into a TFTP request.
TEST_F(TftpSourceTest, AFileNameBeyondEightBitsIsRefused) {
  Loaded loaded = Download(kNic + u"/IPv4(192.0.2.1,UDP,DHCP,0.0.0.0)/Ima\u0100ge");
  EXPECT_EQ(loaded.status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(tftp->calls.getInfo.empty());
  // Latin-1 goes through as it is.
  tftp->script.name = "Ima\xe9ge";
  loaded = Download(kNic + u"/IPv4(192.0.2.1,UDP,DHCP,0.0.0.0)/Ima\u00e9ge");
  EXPECT_EQ(loaded.status, EFI_SUCCESS);
}

TEST_F(TftpSourceTest, EveryFailedAllocationIsUnwound) {
  const std::vector<uint8_t> path = PathBytes(kByDhcp);
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    fw.Allocations().FailNth(nth);
    Loaded loaded = Load(path);
    fw.Allocations().ClearFailures();
    ASSERT_TRUE(FirmwareClean());
    EXPECT_EQ(dhcp->LiveChildren(), 0u);
    EXPECT_EQ(tftp->LiveChildren(), 0u);
    if (!EFI_ERROR(loaded.status)) break;
    ASSERT_LT(nth, 50u);
  }
}

// ---- The bound, in a firmware with memory for it ----------------------------------------------

class TftpBoundTest : public TftpTestBase {
 protected:
  TftpBoundTest() : TftpTestBase(host::FirmwareConfig{.memoryBase = 0x10000000, .memoryBytes = 0x48000000}) {}
};

// A download that keeps outgrowing its buffer ends once the buffer would pass the bound,
// with the last answer and no image.
TEST_F(TftpBoundTest, RoundsThatReachTheBoundFailTheLoad) {
  tftp->script.announcedSize = std::to_string(TFTP_DOWNLOAD_BOUND - TFTP_BUFFER_GROWTH);
  tftp->script.readAnswer = EFI_BUFFER_TOO_SMALL;
  Loaded loaded = Download();
  EXPECT_EQ(loaded.status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(loaded.address, 0u);
  EXPECT_EQ(tftp->calls.readBuffers, (std::vector<uint64_t>{TFTP_DOWNLOAD_BOUND - TFTP_BUFFER_GROWTH, TFTP_DOWNLOAD_BOUND}));
  EXPECT_EQ(Console(), kDownloading + "\r\n" + kLarger + kDownloading + "\r\n" + kLarger + Failed("Buffer Too Small"));
  EXPECT_TRUE(fw.Pages().Outstanding().empty());
}

// ---- TftpProgressCheck on its own ------------------------------------------------------------

class TftpProgressTest : public ImageLoadTest {
 protected:
  std::string Feed(TFTP_PROGRESS *progress, std::vector<std::vector<uint8_t>> packets) {
    fw.ConOut().ClearTranscript();
    EFI_MTFTP4_TOKEN token = {};
    token.Context = progress;
    for (auto &packet : packets)
      EXPECT_EQ(TftpProgressCheck(nullptr, &token, UINT16(packet.size()),
                                  reinterpret_cast<EFI_MTFTP4_PACKET *>(packet.data())),
                EFI_SUCCESS);
    return Console();
  }
  static std::vector<uint8_t> Packet(uint16_t opcode, size_t data) {
    std::vector<uint8_t> p(4 + data, 0);
    p[0] = uint8_t(opcode >> 8);
    p[1] = uint8_t(opcode);
    return p;
  }
};

TEST_F(TftpProgressTest, OnlyTheDataOfDataPacketsCounts) {
  TFTP_PROGRESS progress = {1000, 0, 0};
  std::vector<std::vector<uint8_t>> packets = {Packet(EFI_MTFTP4_OPCODE_OACK, 50), Packet(EFI_MTFTP4_OPCODE_ERROR, 9),
                                               Packet(EFI_MTFTP4_OPCODE_DATA, 0), Packet(EFI_MTFTP4_OPCODE_DATA8, 99)};
  // Shorter than a data packet's header: nothing to count (and no wrap of the count).
  packets.push_back({0, 3, 0});
  std::string console = Feed(&progress, packets);
  EXPECT_EQ(progress.Received, 0u);
  // The empty data packet still opens the bar.
  EXPECT_EQ(console, "[" + std::string(40, ' ') + "]       0 Kb");
}

TEST_F(TftpProgressTest, TheBarRedrawsOnlyWhenAMarkIsAddedAndStopsAtForty) {
  TFTP_PROGRESS progress = {4000, 0, 0};
  // 50 bytes: no mark yet; 100: the first; 150: still one; 4000: all; more than announced:
  // nothing new.
  std::string console = Feed(&progress, {Packet(3, 50), Packet(3, 50), Packet(3, 50), Packet(3, 3850),
                                         Packet(3, 5000)});
  EXPECT_EQ(console, "[" + std::string(40, ' ') + "]       0 Kb" + kBackBar + Bar(1, 100) + kBackBar + Bar(40, 4000));
  EXPECT_EQ(progress.Received, 9000u);
  EXPECT_EQ(progress.LastShown, 4000u);
}

}  // namespace
