// HiiBrowserExchange and HiiBrowserDataFetch over the host browser's copy of a store.
#include <gtest/gtest.h>

#include <vector>

#include "tests/lib/hii/HiiTestSupport.h"

namespace {

// Runs HiiBrowserDataFetch and HiiBrowserExchange against a 608-byte store that SetUp opens in the
// host browser under one GUID and name. Fetches are compared with the fixture's own bytes, while
// changes are read back from the browser's store. The last two tests replace or remove the browser
// itself, which relies on HiiTest::SetUp having cleared the cached FormBrowserApi pointer.
constexpr UINTN kStoreSize = 608;

class HiiBrowserTest : public HiiTest {
 protected:
  void SetUp() override {
    HiiTest::SetUp();
    // Neighbouring bytes differ (1, 8, 15, 22), so data read or written one byte off shows up.
    for (UINTN i = 0; i < kStoreSize; ++i) store[i] = uint8_t(i * 7 + 1);
    hii.BrowserStoreOpen(kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", store);
  }
  std::vector<uint8_t> store = std::vector<uint8_t>(kStoreSize);
};

TEST_F(HiiBrowserTest, DataFetchReadsTheBrowsersCopy) {
  // The eight extra bytes keep their 0xEE unless the fetch writes beyond the size it was given.
  std::vector<UINT8> block(kStoreSize + 8, 0xEE);
  ASSERT_TRUE(HiiBrowserDataFetch(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", kStoreSize, block.data()));
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + kStoreSize), store);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + kStoreSize, block.end()), std::vector<uint8_t>(8, 0xEE));
}

TEST_F(HiiBrowserTest, DataFetchIntoASmallerBlockFailsAndWritesNothing) {
  std::vector<UINT8> block(kStoreSize, 0xEE);
  EXPECT_FALSE(HiiBrowserDataFetch(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", 100, block.data()));
  EXPECT_EQ(block, std::vector<UINT8>(kStoreSize, 0xEE));
}

TEST_F(HiiBrowserTest, DataFetchOfAnUnknownStoreFails) {
  std::vector<UINT8> block(kStoreSize);
  EXPECT_FALSE(HiiBrowserDataFetch(&kFormSetGuid, u"OTHER", kStoreSize, block.data()));
}

TEST_F(HiiBrowserTest, ExchangeFetchesThenHandsBack) {
  std::u16string fetched = Take(HiiBrowserExchange(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", nullptr));
  // The width is hexadecimal: 0x0260 is 608, the whole store.
  ASSERT_EQ(fetched.substr(0, 25), u"OFFSET=0000&WIDTH=0260&VA");

  std::u16string change = u"OFFSET=0001&WIDTH=0002&VALUE=abcd";
  // Handing back returns the caller's own pointer, not a pool string, so it must not go through
  // Take, which would free it.
  EXPECT_EQ(HiiBrowserExchange(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", change.data()), change.data());
  const std::vector<uint8_t> &now = *hii.BrowserStore(kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA");
  EXPECT_EQ(now[0], store[0]);
  // VALUE is read as one number with its low byte stored first: abcd puts cd at offset 1 and ab at
  // offset 2.
  EXPECT_EQ(now[1], 0xcd);
  EXPECT_EQ(now[2], 0xab);
  EXPECT_EQ(now[3], store[3]);

  // Offset 0x0260 is 608, one past the last byte at 607, so even a single byte is refused.
  std::u16string outside = u"OFFSET=0260&WIDTH=0001&VALUE=00";
  EXPECT_EQ(HiiBrowserExchange(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", outside.data()), nullptr);
}

// A browser that has nothing to give: success for the size question, with size 0.
EFI_STATUS EFIAPI NothingToGive(const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize, EFI_STRING, BOOLEAN,
                                const EFI_GUID *, const CHAR16 *) {
  *ResultsDataSize = 0;
  return EFI_SUCCESS;
}

TEST_F(HiiBrowserTest, ABrowserWithNothingToGiveYieldsANewEmptyString) {
  EFI_FORM_BROWSER2_PROTOCOL empty{nullptr, NothingToGive};
  FormBrowserApi = &empty;
  CHAR16 *fetched = HiiBrowserExchange(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", nullptr);
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(fetched[0], u'\0');
  PoolFree(fetched);  // a pool string of the caller's, like any other answer
  // The pointer refers to a local object, so it is cleared before that object goes away.
  FormBrowserApi = nullptr;
}

TEST_F(HiiBrowserTest, NoBrowserGivesNull) {
  ASSERT_EQ(gBS->UninstallProtocolInterface(hii.Handle(), &gEfiFormBrowser2ProtocolGuid, hii.Browser()), EFI_SUCCESS);
  std::vector<UINT8> block(kStoreSize);
  EXPECT_EQ(HiiBrowserExchange(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", nullptr), nullptr);
  EXPECT_FALSE(HiiBrowserDataFetch(&kFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA", kStoreSize, block.data()));
  EFI_HANDLE handle = hii.Handle();
  // Puts the browser back on the same handle; the call takes the handle by address, hence the
  // local copy.
  ASSERT_EQ(gBS->InstallProtocolInterface(&handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE, hii.Browser()),
            EFI_SUCCESS);
}

}  // namespace
