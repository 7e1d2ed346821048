// The setup form's record as configuration strings: what ExtractConfig answers for each kind
// of request, and what RouteConfig takes in, never writing past the 608-byte record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "net/ip4/config/Ip4Config2Nv.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/platform/host/hii/FormTestDriver.h"
#include "tests/support/FirmwareTest.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// A record with guard bytes after it.
struct GuardedNv {
  // Record and guard get the same fill, so a write to either can be seen.
  GuardedNv() : bytes(sizeof(IP4_CONFIG2_IFR_NVDATA) + kGuard, kGuardByte) {}
  IP4_CONFIG2_IFR_NVDATA *Nv() { return reinterpret_cast<IP4_CONFIG2_IFR_NVDATA *>(bytes.data()); }
  // Covers record and guard together; the refused cases carry values such as 01, which differ from
  // the fill, so a stray write would show.
  bool Untouched() const { return bytes == std::vector<uint8_t>(bytes.size(), kGuardByte); }
  bool GuardIntact() const {
    return std::all_of(bytes.end() - kGuard, bytes.end(), [](uint8_t b) { return b == kGuardByte; });
  }
  std::vector<uint8_t> bytes;
};

class Ip4Config2NvBlockTest : public FirmwareTest {
 protected:
  void SetUp() override {
    HiiServicesLocate();
    // Neighbouring bytes differ, so a swapped or shifted byte shows: byte 0 is 0x05, byte 1 is
    // 0x12, byte 98 is 0xff.
    for (size_t i = 0; i < sizeof(nv); ++i) reinterpret_cast<uint8_t *>(&nv)[i] = uint8_t(i * 13 + 5);
  }
  // The built header comes from the pool; it is copied and freed here so the caller has nothing to
  // release.
  std::u16string Header() {
    CHAR16 *header = HiiConfigHeaderBuild(&Ip4SetupFormSetGuid, IP4_CFG_NVDATA_NAME, child.Handle());
    std::u16string out(header);
    PoolFree(header);
    return out;
  }
  // Takes ownership of the pool string: the pointer passed in must not be used afterwards.
  static std::u16string Take(EFI_STRING text) {
    std::u16string out(text);
    PoolFree(text);
    return out;
  }

  host::HiiServices hii{fw};
  FormTestDriver child{fw, hii, {}, 3};  // a handle with a device path, as the form's child has
  IP4_CONFIG2_IFR_NVDATA nv{};
};

TEST_F(Ip4Config2NvBlockTest, ExtractAnswersTheWholeRecordUnlessBlocksAreNamed) {
  // Width 0x260 is the whole 608-byte record.
  const std::u16string whole = Header() + u"&OFFSET=0&WIDTH=0000000000000260&VALUE=";
  const std::u16string headerOnly = Header();
  struct Case {
    const char *what;
    const CHAR16 *request;
    std::u16string prefix;
    const CHAR16 *progress;
  };
  const Case cases[] = {
      {"no request", nullptr, whole, nullptr},
      {"a header alone", headerOnly.c_str(), whole, headerOnly.c_str() + headerOnly.size()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A starting value that is neither expected result proves that the call sets progress, to null
    // for a null request.
    const CHAR16 *progress = u"unset";
    EFI_STRING results = nullptr;
    ASSERT_EQ(Ip4CfgNvBlockToConfig(c.request, child.Handle(), &nv, &progress, &results), EFI_SUCCESS);
    EXPECT_EQ(progress, c.progress);
    const std::u16string text = Take(results);
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
    // Two hex digits for each byte, 1216 in all.
    EXPECT_EQ(text.size(), c.prefix.size() + 2 * sizeof(nv));

    // What came out goes back in as the same record.
    GuardedNv back;
    ASSERT_EQ(Ip4CfgNvConfigToBlock(text.c_str(), back.Nv(), &progress), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(back.Nv(), &nv, sizeof(nv)), 0);
    EXPECT_TRUE(back.GuardIntact());
  }

  // Named blocks are answered as named, with the routing service's progress.
  const std::u16string some = Header() + u"&OFFSET=0&WIDTH=2&OFFSET=0062&WIDTH=0004";
  const CHAR16 *progress = nullptr;
  EFI_STRING results = nullptr;
  ASSERT_EQ(Ip4CfgNvBlockToConfig(some.c_str(), child.Handle(), &nv, &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(progress, some.c_str() + some.size());
  const auto *b = reinterpret_cast<const uint8_t *>(&nv);
  char expected[128];
  // Values are written as numbers, highest byte first, so each block's bytes run backwards: bytes
  // 0 and 1 give 1205, and bytes 98 to 101 give 26190cff. Offsets and widths keep the digits of
  // the request.
  std::snprintf(expected, sizeof(expected), "&OFFSET=0&WIDTH=2&VALUE=%02x%02x&OFFSET=0062&WIDTH=0004&VALUE=%02x%02x%02x%02x",
                b[1], b[0], b[101], b[100], b[99], b[98]);
  EXPECT_EQ(Take(results), Header() + std::u16string(expected, expected + std::strlen(expected)));
}

TEST_F(Ip4Config2NvBlockTest, ExtractRefusals) {
  // The second block ends at 0x25f + 2 = 0x261, one byte past the record.
  const std::u16string past = Header() + u"&OFFSET=0&WIDTH=1&OFFSET=025f&WIDTH=2";
  const CHAR16 *progress = nullptr;
  EFI_STRING results = nullptr;
  EXPECT_EQ(Ip4CfgNvBlockToConfig(past.c_str(), child.Handle(), &nv, &progress, &results), EFI_DEVICE_ERROR);
  // The first block, "&OFFSET=0&WIDTH=1", is 17 characters long, so progress points at the
  // ampersand of the block that failed.
  EXPECT_EQ(progress - past.c_str(), ptrdiff_t(Header().size() + 17));
  EXPECT_EQ(results, nullptr);

  // The whole record's header names the form's handle by its device path: a handle with none
  // cannot be named.
  EFI_HANDLE bare = nullptr;
  // The tag protocol only serves to create a handle that has no device path; uninstalling it
  // removes the handle again.
  static const EFI_GUID kTag = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(gBS->InstallProtocolInterface(&bare, &kTag, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ip4CfgNvBlockToConfig(nullptr, bare, &nv, &progress, &results), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(gBS->UninstallProtocolInterface(bare, &kTag, nullptr), EFI_SUCCESS);

  // Fails the first, second and third allocation in turn; each time the call must report it and
  // leave nothing behind.
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    fw.Allocations().FailNth(nth);
    EXPECT_EQ(Ip4CfgNvBlockToConfig(nullptr, child.Handle(), &nv, &progress, &results), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(FirmwareClean());
  }
}

// No case here may change a byte. In the first, a valid block precedes the bad one, and even that
// must not be written.
TEST_F(Ip4Config2NvBlockTest, RouteWritesOnlyInsideTheRecord) {
  struct Case {
    const char *what;
    std::u16string configuration;
    EFI_STATUS status;
  };
  const std::u16string header = Header();
  const Case cases[] = {
      // The blocks need 0x261 bytes: refused before the record is touched.
      {"past the record", header + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=025f&WIDTH=2&VALUE=0101", EFI_INVALID_PARAMETER},
      {"far past the record", header + u"&OFFSET=ffffffff&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER},
      {"a bad digit", header + u"&OFFSET=0&WIDTH=1&VALUE=0x", EFI_INVALID_PARAMETER},
      {"no header", u"OFFSET=0&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER},
      {"a path of odd length", header.substr(0, header.size() - 1) + u"&OFFSET=0&WIDTH=1&VALUE=01", EFI_INVALID_PARAMETER},
      {"no blocks", header, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GuardedNv record;
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(Ip4CfgNvConfigToBlock(c.configuration.c_str(), record.Nv(), &progress), c.status);
    EXPECT_TRUE(record.Untouched());
    EXPECT_GE(progress, c.configuration.c_str());
    // Progress may point at the terminator but not beyond it.
    EXPECT_LE(progress, c.configuration.c_str() + c.configuration.size());
  }
  const std::u16string past = header + u"&OFFSET=025f&WIDTH=2&VALUE=0101";
  GuardedNv record;
  const CHAR16 *progress = nullptr;
  EXPECT_EQ(Ip4CfgNvConfigToBlock(past.c_str(), record.Nv(), &progress), EFI_INVALID_PARAMETER);
  // When the blocks do not fit the record, progress goes back to the start of the string.
  EXPECT_EQ(progress, past.c_str());

  // The record's last byte is inside it.
  const std::u16string last = header + u"&OFFSET=025f&WIDTH=1&VALUE=7e";
  ASSERT_EQ(Ip4CfgNvConfigToBlock(last.c_str(), record.Nv(), &progress), EFI_SUCCESS);
  EXPECT_EQ(record.bytes[0x25f], 0x7e);
  EXPECT_TRUE(record.GuardIntact());
}

}  // namespace
