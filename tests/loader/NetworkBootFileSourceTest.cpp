// The network-boot-file source: the path names a network controller; its load file hands out
// the boot file, after its base code has been stopped when another user holds it.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/PxeDevice.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

const std::u16string kNic = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/MAC(525252525252,0x1)";

class NetworkBootFileSourceTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    nic = std::make_unique<host::DeviceHandle>(PathBytes(kNic));
    pxe = std::make_unique<host::PxeDevice>(nic->Handle());
    bootFile = Pattern(3 * EFI_PAGE_SIZE + 9, 2);
    pxe->SetBootFile(bootFile);
  }
  void TearDown() override {
    pxe.reset();
    nic.reset();
    ImageLoadTest::TearDown();
  }
  // The load-file calls as text: "?" a size query without a buffer, "B" a read into one.
  std::string Calls() const {
    std::string out;
    for (const auto &call : pxe->LoadFileCalls()) {
      EXPECT_TRUE(call.bootPolicy);
      EXPECT_TRUE(call.filePathIsEnd);
      out += call.buffer ? "B" : "?";
    }
    return out;
  }

  std::unique_ptr<host::DeviceHandle> nic;
  std::unique_ptr<host::PxeDevice> pxe;
  std::vector<uint8_t> bootFile;
};

TEST_F(NetworkBootFileSourceTest, TheBootFileIsAskedItsSizeThenRead) {
  Loaded loaded = Load(PathBytes(kNic));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, bootFile);
  EXPECT_EQ(Calls(), "?B");
  EXPECT_EQ(pxe->StopCalls(), 0);
}

TEST_F(NetworkBootFileSourceTest, ABaseCodeHeldElsewhereIsStoppedAndTheLoadRepeated) {
  pxe->SetStarted(true);
  Loaded loaded = Load(PathBytes(kNic));
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.bytes, bootFile);
  EXPECT_EQ(Calls(), "??B");
  EXPECT_EQ(pxe->StopCalls(), 1);
}

// Without a bound this would loop for ever.
TEST_F(NetworkBootFileSourceTest, ABaseCodeThatWillNotStopEndsTheLoad) {
  pxe->SetStarted(true);
  pxe->SetStopWorks(false);
  EXPECT_EQ(Load(PathBytes(kNic)).status, EFI_ALREADY_STARTED);
  EXPECT_EQ(Calls(), "????");
  EXPECT_EQ(pxe->StopCalls(), 3);
}

TEST_F(NetworkBootFileSourceTest, TheLoadFilesAnswersAreReturned) {
  struct Case {
    const char *what;
    std::vector<EFI_STATUS> answers;
    EFI_STATUS status;
    const char *calls;
  };
  const Case cases[] = {
      {"no medium", {EFI_NO_MEDIA}, EFI_NO_MEDIA, "?"},
      {"read fails after the size", {EFI_BUFFER_TOO_SMALL, EFI_TIMEOUT}, EFI_TIMEOUT, "?B"},
      // A size query cannot succeed: there was nowhere to put the file.
      {"success without a buffer", {EFI_SUCCESS}, EFI_DEVICE_ERROR, "?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pxe.reset();
    pxe = std::make_unique<host::PxeDevice>(nic->Handle());
    pxe->SetBootFile(bootFile);
    pxe->ScriptLoadFile(c.answers);
    EXPECT_EQ(Load(PathBytes(kNic)).status, c.status);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_TRUE(FirmwareClean());
  }
}

TEST_F(NetworkBootFileSourceTest, ThePagesKeepTheCallersPlacementWithoutFallback) {
  const EFI_PHYSICAL_ADDRESS wanted = fw.Pages().Base() + 0x1000000;
  ScriptAllocatePages({EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(Load(PathBytes(kNic), AllocateAddress, wanted).status, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(pageRequests.size(), 1u);
  EXPECT_EQ(pageRequests[0].type, AllocateAddress);
  EXPECT_EQ(pageRequests[0].memoryType, EfiBootServicesCode);
  EXPECT_EQ(pageRequests[0].pages, EFI_SIZE_TO_PAGES(bootFile.size()));

  Loaded loaded = Load(PathBytes(kNic), AllocateAddress, wanted);
  ASSERT_EQ(loaded.status, EFI_SUCCESS);
  EXPECT_EQ(loaded.address, wanted);
}

TEST_F(NetworkBootFileSourceTest, AControllerWithoutLoadFileOrPxeIsNotThisSource) {
  pxe.reset();
  pxe = std::make_unique<host::PxeDevice>(nic->Handle(), false);
  // The base code is there, the load file is not: the source is chosen and cannot load.
  EXPECT_EQ(Load(PathBytes(kNic)).status, EFI_UNSUPPORTED);
  pxe.reset();
  EXPECT_EQ(Load(PathBytes(kNic)).status, EFI_UNSUPPORTED);
}

}  // namespace
