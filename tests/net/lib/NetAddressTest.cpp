// IPv4 address arithmetic and the random seed.
#include "lib/base/Globals.h"
#include "net/lib/NetAddress.h"
#include "tests/support/FirmwareTest.h"

namespace {

// Builds host-order values with the first octet on top, so Ip(255, 0, 255, 0) is 0xFF00FF00.
constexpr UINT32 Ip(UINT32 a, UINT32 b, UINT32 c, UINT32 d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(MaskToPrefix, ContiguousMasksGiveTheirLengthOthers33) {
  for (UINTN n = 0; n <= 32; ++n) EXPECT_EQ(MaskToPrefix(gIp4MaskTable[n]), n);
  EXPECT_EQ(gIp4MaskTable[0], 0u);
  EXPECT_EQ(gIp4MaskTable[24], Ip(255, 255, 255, 0));
  EXPECT_EQ(gIp4MaskTable[32], 0xFFFFFFFFu);
  EXPECT_EQ(MaskToPrefix(Ip(255, 0, 255, 0)), 33u);
  EXPECT_EQ(MaskToPrefix(Ip(0, 0, 0, 255)), 33u);
  EXPECT_EQ(MaskToPrefix(Ip(255, 255, 255, 254) | 1), 32u);
}

// The first octets are the lowest and the highest of each class, 0 and 127 for A up to 240 and 255
// for E, so a limit shifted by one shows up.
TEST(AddressClass, FirstOctetBoundaries) {
  struct Case {
    UINT32 address;
    UINTN cls;
  } cases[] = {
      {Ip(0, 0, 0, 0), IP4_ADDR_CLASSA},       {Ip(127, 255, 255, 255), IP4_ADDR_CLASSA},
      {Ip(128, 0, 0, 0), IP4_ADDR_CLASSB},     {Ip(191, 255, 0, 1), IP4_ADDR_CLASSB},
      {Ip(192, 0, 2, 1), IP4_ADDR_CLASSC},     {Ip(223, 1, 1, 1), IP4_ADDR_CLASSC},
      {Ip(224, 0, 0, 1), IP4_ADDR_CLASSD},     {Ip(239, 255, 255, 255), IP4_ADDR_CLASSD},
      {Ip(240, 0, 0, 0), IP4_ADDR_CLASSE},     {Ip(255, 255, 255, 255), IP4_ADDR_CLASSE},
  };
  for (const Case &c : cases) EXPECT_EQ(AddressClass(c.address), c.cls) << std::hex << c.address;
}

TEST(IsUnicastAddress, Table) {
  struct Case {
    UINT32 address;
    UINT32 mask;
    bool unicast;
  } cases[] = {
      {Ip(10, 0, 0, 0), 0, false},                       // host part zero under the class A mask
      {Ip(10, 255, 255, 255), Ip(255, 0, 0, 0), false},  // all ones
      {Ip(10, 1, 2, 3), Ip(255, 255, 255, 0), true},
      {Ip(10, 1, 2, 255), Ip(255, 255, 255, 0), false},
      {Ip(10, 1, 2, 255), 0, true},                      // class A mask: the host part is 1.2.255
      {Ip(192, 0, 2, 0), 0, false},                      // class C network address
      {Ip(198, 51, 100, 7), 0, true},
      {Ip(172, 16, 255, 255), 0, false},                 // class B broadcast
      {0, Ip(255, 255, 255, 0), false},
      {Ip(224, 0, 0, 1), 0, false},
      {Ip(239, 1, 2, 3), Ip(255, 255, 255, 0), false},
      {Ip(240, 0, 0, 1), 0, false},
      {Ip(192, 0, 2, 5), 0xFFFFFFFF, false},             // a /32 leaves no host part
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsUnicastAddress(c.address, c.mask), c.unicast) << std::hex << c.address << "/" << c.mask;
}

class RandomSeedTest : public FirmwareTest {};

TEST_F(RandomSeedTest, MixesTheTimeOfDayAndTheMonotonicCount) {
  EFI_TIME t = host::Firmware::kBootTime;
  // Rebuilds the expected seed from the boot time, so it holds only while the firmware's clock
  // still shows that time.
  UINT32 base = ((~UINT32(t.Hour)) << 24) | (UINT32(t.Day) << 16) | (UINT32(t.Minute) << 8) | t.Second;
  base ^= t.Nanosecond;
  base ^= UINT32(t.Year) << 7;
  UINT64 next = 0;
  // Draws one count, so RandomSeed gets the following one, hence next + 1 below. Another draw in
  // between would break the comparison.
  gBS->GetNextMonotonicCount(&next);
  EXPECT_EQ(RandomSeed(), base + UINT32(next + 1));
  // Even at the same time of day the seeds differ, because each call draws a new count.
  EXPECT_NE(RandomSeed(), RandomSeed());
}

}  // namespace
