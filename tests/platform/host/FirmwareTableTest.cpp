#include <cstring>

#include "platform/host/Crc32.h"
#include "tests/support/FirmwareTest.h"

namespace {

class FirmwareTableTest : public FirmwareTest {};

uint32_t SealedCrc(const EFI_TABLE_HEADER *header) {
  std::vector<uint8_t> copy(reinterpret_cast<const uint8_t *>(header),
                            reinterpret_cast<const uint8_t *>(header) + header->HeaderSize);
  std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return host::Crc32(copy.data(), copy.size());
}

TEST_F(FirmwareTableTest, HeadersCarrySignatureSizeAndCrc) {
  struct Case {
    const char *name;
    const EFI_TABLE_HEADER *header;
    uint64_t signature;
    uint32_t size;
  } cases[] = {
      {"system", &systemTable->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE)},
      {"boot", &systemTable->BootServices->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES)},
      {"runtime", &systemTable->RuntimeServices->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.header->Signature, c.signature);
    EXPECT_EQ(c.header->HeaderSize, c.size);
    EXPECT_EQ(c.header->Revision, EFI_SPECIFICATION_REVISION);
    EXPECT_EQ(c.header->CRC32, SealedCrc(c.header));
  }
  EXPECT_EQ(std::u16string(systemTable->FirmwareVendor), u"Tessaline Host Firmware");
}

TEST_F(FirmwareTableTest, GlobalsPointAtTheFirmwareAndTheImage) {
  EXPECT_EQ(gST, systemTable);
  EXPECT_EQ(gBS, systemTable->BootServices);
  EXPECT_EQ(gRT, systemTable->RuntimeServices);
  EXPECT_EQ(gImageHandle, imageHandle);
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(imageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded)),
            EFI_SUCCESS);
  EXPECT_EQ(loaded->SystemTable, systemTable);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
}

TEST_F(FirmwareTableTest, CalculateCrc32MatchesTheStandardCheckValue) {
  const char text[] = "123456789";
  UINT32 crc = 0;
  ASSERT_EQ(gBS->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(gBS->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
}

}  // namespace
