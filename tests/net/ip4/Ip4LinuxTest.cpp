// Linux as the peer, through a TAP port in a network namespace of the test's own on
// 192.0.2.0/24: Linux (192.0.2.1) reassembles a fragmented echo request that Tessaline
// (192.0.2.2) built, answers it, and Tessaline reassembles Linux's fragmented answer. Skipped
// with the reason when this machine cannot make namespaces.
#include <chrono>
#include <functional>

#include "platform/host/net/NetNamespace.h"
#include "tests/net/ip4/Ip4DriverFixture.h"

namespace ip4test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLinux = Ip(192, 0, 2, 1);
constexpr uint32_t kTessaline = Ip(192, 0, 2, 2);

class Ip4LinuxTest : public Ip4DriverTest {
 protected:
  void SetUp() override {
    if (std::string why = host::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    Ip4DriverTest::SetUp();
    std::string error;
    tap = segment->AttachTap({}, &error);
    ASSERT_NE(tap, nullptr) << error;
    ns = std::make_unique<host::NetNamespace>();
    ASSERT_TRUE(ns->Ok()) << ns->Error();
    ASSERT_TRUE(ns->AdoptLink(tap->Name(), "192.0.2.1/24")) << ns->Error();
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    SetAddress(kTessaline, kMask, 0);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    Ip4DriverTest::TearDown();  // the segment, and its TAP device, go first
    ns.reset();
  }

  // Moves the virtual clock in 10 ms steps and gives Linux real time to answer, until done
  // or the limit of real time has passed.
  bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Run(100000);
      if (done()) return true;
      tap->WaitReadable(2ms);
    }
    return done();
  }

  host::TapPort *tap = nullptr;
  std::unique_ptr<host::NetNamespace> ns;
};

TEST_F(Ip4LinuxTest, FragmentedEchoBothWays) {
  IP4_INSTANCE_DATA *icmp = BoundChild(ConfigFor(1));
  ASSERT_NE(icmp, nullptr);
  // 4000 bytes of data: three fragments each way over the 1500-byte MTU.
  const Bytes data = Pattern(4000, 7);
  ASSERT_EQ(SendFromService(kLinux, 1, IcmpEcho(8, 0x5151, 1, data)), EFI_SUCCESS);
  ASSERT_TRUE(Pump([&] { return !Queued(icmp).empty(); }, 5000ms))
      << "no answer; Linux got " << tap->Counts().toLinux << " frames, sent " << tap->Counts().fromLinux;
  EXPECT_EQ(sendStatus, EFI_SUCCESS);
  EXPECT_GE(tap->Counts().fromLinux, 3u) << "the answer came in fragments";

  const std::vector<Bytes> queued = Queued(icmp);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], IcmpEcho(0, 0x5151, 1, data)) << "an echo reply with our identifier, sequence and data";
  for (NET_DROP_REASON reason : {NET_DROP_REASON::BadChecksum, NET_DROP_REASON::FragmentConflict,
                                 NET_DROP_REASON::FragmentDuplicate, NET_DROP_REASON::FragmentPastEnd,
                                 NET_DROP_REASON::BadFragment})
    EXPECT_EQ(Dropped(reason), 0u) << NetDropReasonText(reason);
}

}  // namespace
}  // namespace ip4test
