/*
 * Checks the tables the firmware hands to an image: their headers and checksums, the global
 * pointers set from them, and the configuration table list. SealedCrc recomputes a header's
 * checksum independently of the firmware, and both the header test and the configuration table
 * test rely on it. The second use shows that the checksum is renewed after the system table
 * changes.
 */
#include <cstring>

#include "platform/host/Crc32.h"
#include "tests/support/FirmwareTest.h"

namespace {

class FirmwareTableTest : public FirmwareTest {};

// Computes the checksum over HeaderSize bytes, which cover the whole table and not just its
// header. The CRC32 field counts as zero while it is computed, so this works on a copy and leaves
// the live table untouched.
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
  // The length 9 leaves out the terminating null; 0xCBF43926 is the well-known CRC-32 result for
  // these nine digits.
  ASSERT_EQ(gBS->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(gBS->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
}

}  // namespace

namespace {

class ConfigTableTest : public FirmwareTest {};

TEST_F(ConfigTableTest, InstallReplaceAndDelete) {
  static constexpr EFI_GUID kFdt = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
  static constexpr EFI_GUID kOther = {0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int first = 0, second = 0, other = 0;
  ASSERT_EQ(gBS->InstallConfigurationTable(&kFdt, &first), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallConfigurationTable(&kOther, &other), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallConfigurationTable(&kFdt, &second), EFI_SUCCESS);
  // Installing kFdt a second time replaced its pointer in place, so three installs leave two
  // entries.
  EXPECT_EQ(systemTable->NumberOfTableEntries, 2u);
  VOID *found = nullptr;
  ASSERT_EQ(ConfigTableLookup(&kFdt, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &second);
  // The entry count lies inside the checksummed table, so every change to it needs a new checksum.
  EXPECT_EQ(systemTable->Hdr.CRC32, SealedCrc(&systemTable->Hdr));

  // A null table pointer means delete. Repeating it for a GUID that is no longer listed reports
  // EFI_NOT_FOUND.
  ASSERT_EQ(gBS->InstallConfigurationTable(&kFdt, nullptr), EFI_SUCCESS);
  EXPECT_EQ(systemTable->NumberOfTableEntries, 1u);
  EXPECT_EQ(ConfigTableLookup(&kFdt, &found), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->InstallConfigurationTable(&kFdt, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);
}

}  // namespace
