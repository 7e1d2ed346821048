/*
 * Drives LoadImage, StartImage, Exit and UnloadImage against the simulated firmware. A test
 * registers an entry function under device-path bytes or source bytes, loads it to get a handle,
 * starts it and checks the status that comes back. The entry functions run inside StartImage and
 * report through the shared counter gRuns. How an image ends decides the fate of its handle: the
 * two applications are gone after StartImage, while the driver that returns success stays until
 * UnloadImage accepts it.
 */
#include <cstring>
#include <vector>

#include "tests/support/FirmwareTest.h"

namespace {

// The header is type, subtype and a little-endian length of 8: four header bytes plus two 16-bit
// characters. With the four-byte end node the result is 12 bytes. The cast keeps the low byte of
// letter, so characters above 0xFF would collide.
std::vector<uint8_t> FilePathNode(char16_t letter) {
  // A media file-path node holding one character and its NUL, then the end node.
  std::vector<uint8_t> out = {MEDIA_DEVICE_PATH, 4, 8, 0, uint8_t(letter), 0, 0, 0};
  uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  out.insert(out.end(), end, end + 4);
  return out;
}

int gRuns = 0;

EFI_STATUS EFIAPI ReturnsWarning(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ++gRuns;
  // A warning is neither success nor an error, so seeing it come out of StartImage proves the
  // entry's own status was passed through.
  return EFI_WARN_STALE_DATA;
}

EFI_STATUS EFIAPI ExitsEarly(EFI_HANDLE image, EFI_SYSTEM_TABLE *st) {
  ++gRuns;
  CHAR16 *data = nullptr;
  st->BootServices->AllocatePool(EfiBootServicesData, 6, reinterpret_cast<VOID **>(&data));
  // Six bytes are 'n', 'o' and the NUL at two bytes apiece. The buffer must come from the pool
  // because StartImage's caller releases it with FreePool.
  std::memcpy(data, u"no", 6);
  st->BootServices->Exit(image, EFI_ABORTED, 6, data);
  ADD_FAILURE() << "Exit returned";
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StaysResident(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI AgreeToUnload(EFI_HANDLE) {
  ++gRuns;
  return EFI_SUCCESS;
}

class ImageTest : public FirmwareTest {
 protected:
  // The counter is a global that outlives a test, while the fixture is built anew for every test.
  ImageTest() { gRuns = 0; }
  EFI_HANDLE Load(std::vector<uint8_t> path) {
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(gBS->LoadImage(FALSE, imageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0,
                             &image),
              EFI_SUCCESS);
    return image;
  }
};

TEST_F(ImageTest, LoadImageFindsARegisteredImageAndDescribesIt) {
  host::ImageInfo info;
  info.entry = ReturnsWarning;
  info.loadOptions = {'a', 0, 'b', 0};
  fw.Images().Register(FilePathNode(u'k'), info);
  std::vector<uint8_t> path = FilePathNode(u'k');
  EFI_HANDLE image = Load(path);
  ASSERT_NE(image, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded)), EFI_SUCCESS);
  EXPECT_EQ(loaded->ParentHandle, imageHandle);
  EXPECT_EQ(loaded->SystemTable, systemTable);
  EXPECT_EQ(loaded->LoadOptionsSize, 4u);
  // The options contain zero bytes, so a string comparison would stop after 'a'; memcmp checks the
  // four bytes.
  EXPECT_EQ(std::memcmp(loaded->LoadOptions, "a\0b\0", 4), 0);
  ASSERT_NE(loaded->FilePath, nullptr);
  EXPECT_EQ(std::memcmp(loaded->FilePath, path.data(), path.size()), 0);
  VOID *devicePath = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(image, &gEfiLoadedImageDevicePathProtocolGuid, &devicePath), EFI_SUCCESS);

  std::vector<uint8_t> unknown = FilePathNode(u'z');
  EFI_HANDLE none = nullptr;
  EXPECT_EQ(gBS->LoadImage(FALSE, imageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(unknown.data()), nullptr,
                           0, &none),
            EFI_NOT_FOUND);

  // An application is gone once its entry returns.
  EXPECT_EQ(gBS->StartImage(image, nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(gRuns, 1);
  EXPECT_FALSE(fw.Images().IsImage(image));
}

TEST_F(ImageTest, ExitReturnsFromStartImageWithItsData) {
  host::ImageInfo info;
  info.entry = ExitsEarly;
  static const uint8_t kSource[] = {'M', 'Z', 1, 2};
  fw.Images().RegisterSource({std::begin(kSource), std::end(kSource)}, info);
  EFI_HANDLE image = nullptr;
  // With no device path, the source bytes themselves have to lead to the registered entry.
  ASSERT_EQ(gBS->LoadImage(FALSE, imageHandle, nullptr, const_cast<uint8_t *>(kSource), sizeof kSource, &image),
            EFI_SUCCESS);
  UINTN size = 0;
  CHAR16 *data = nullptr;
  EXPECT_EQ(gBS->StartImage(image, &size, &data), EFI_ABORTED);
  EXPECT_EQ(gRuns, 1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(data), u"no");
  gBS->FreePool(data);
  EXPECT_EQ(gBS->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER) << "unloaded after failing";
}

TEST_F(ImageTest, DriverStaysUntilUnloadedThroughItsUnloadFunction) {
  host::ImageInfo info;
  info.entry = StaysResident;
  info.driver = true;
  fw.Images().Register(FilePathNode(u'd'), info);
  EFI_HANDLE image = Load(FilePathNode(u'd'));
  ASSERT_EQ(gBS->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(fw.Images().IsImage(image));
  EXPECT_EQ(gBS->UnloadImage(image), EFI_UNSUPPORTED) << "no Unload function";

  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  gBS->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded));
  loaded->Unload = AgreeToUnload;
  EXPECT_EQ(gBS->UnloadImage(image), EFI_SUCCESS);
  // StaysResident does not count its run, so the single count comes from AgreeToUnload.
  EXPECT_EQ(gRuns, 1);
  EXPECT_FALSE(fw.Images().IsImage(image));
}

}  // namespace
