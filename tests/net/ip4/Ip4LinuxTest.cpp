// Linux as the peer, through a TAP port in a network namespace of the test's own on
// 192.0.2.0/24: Linux (192.0.2.1) reassembles a fragmented echo request that Tessaline
// (192.0.2.2) built, answers it, and Tessaline reassembles Linux's fragmented answer. Skipped
// with the reason when this machine cannot make namespaces.
#include <chrono>
#include <functional>

#include "tests/net/ip4/Ip4LinuxPeer.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLinux = Ip(192, 0, 2, 1);
constexpr uint32_t kTessaline = Ip(192, 0, 2, 2);

class Ip4LinuxTest : public nettest::OverNetFirmware<Ip4DriverTest> {
 protected:
  void SetUp() override {
    if (std::string why = LinuxPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Ip4DriverTest::SetUp();
    ASSERT_TRUE(linux.Start(*segment));
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress(kTessaline, kMask, 0);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    Ip4DriverTest::TearDown();  // the segment, and its TAP device, go first
    linux.Stop();
  }
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    return linux.Pump([this] { Run(100000); }, done, limit);
  }

  LinuxPeer linux;
};

TEST_P(Ip4LinuxTest, FragmentedEchoBothWays) {
  IP4_INSTANCE_DATA *icmp = BoundChild(ConfigFor(1));
  ASSERT_NE(icmp, nullptr);
  // 4000 bytes of data: three fragments each way over the 1500-byte MTU.
  const Bytes data = Pattern(4000, 7);
  ASSERT_EQ(SendFromService(kLinux, 1, IcmpEcho(8, 0x5151, 1, data)), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return !Queued(icmp).empty(); }, 5000ms))
      << "no answer; Linux got " << linux.tap->Counts().toLinux << " frames, sent " << linux.tap->Counts().fromLinux;
  EXPECT_EQ(sendStatus, EFI_SUCCESS);
  EXPECT_GE(linux.tap->Counts().fromLinux, 3u) << "the answer came in fragments";

  const std::vector<Bytes> queued = Queued(icmp);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], IcmpEcho(0, 0x5151, 1, data)) << "an echo reply with our identifier, sequence and data";
  for (NET_DROP_REASON reason : {NET_DROP_REASON::BadChecksum, NET_DROP_REASON::FragmentConflict,
                                 NET_DROP_REASON::FragmentDuplicate, NET_DROP_REASON::FragmentPastEnd,
                                 NET_DROP_REASON::BadFragment})
    EXPECT_EQ(Dropped(reason), 0u) << NetDropReasonText(reason);
}

INSTANTIATE_TEST_SUITE_P(, Ip4LinuxTest, NET_FIRMWARES, nettest::NetFirmwareName);

}  // namespace
}  // namespace ip4test
