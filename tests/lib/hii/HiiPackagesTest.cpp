// HiiPackagesRegister / HiiPackagesUnregister against the host database.
#include <gtest/gtest.h>

#include <vector>

#include "lib/hii/HiiStringPackage.h"
#include "tests/lib/hii/HiiTestSupport.h"

namespace {

constexpr auto kStrings = HiiStringPackageBuild("en-US", 1, u"English", u"Hello");
// A forms package as an opaque body: the database keeps it byte for byte.
constexpr UINT8 kForms[] = {0x0c, 0, 0, 0, 0x08, 0, 0, 0x02, 0x0e, 0xa7, 0x01, 0x02};
constexpr UINT8 kEmpty[] = {0x04, 0, 0, 0};

class HiiPackagesTest : public HiiTest {};

TEST_F(HiiPackagesTest, ListHoldsEveryArrayInOrderAndTheEndPackage) {
  EFI_HII_HANDLE handle = HiiPackagesRegister(&kPackageListGuid, imageHandle, kStrings.Bytes, kEmpty, kForms, nullptr);
  ASSERT_NE(handle, nullptr);
  host::HiiPackageList *list = hii.Find(handle);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->guid == kPackageListGuid);
  EXPECT_EQ(list->driverHandle, imageHandle);
  ASSERT_EQ(list->packages.size(), 2u);
  EXPECT_EQ(list->packages[0].type, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(list->packages[0].bytes, std::vector<uint8_t>(kStrings.Bytes + 4, kStrings.Bytes + kStrings.Size));
  EXPECT_EQ(list->packages[1].bytes, std::vector<uint8_t>(kForms + 4, kForms + sizeof(kForms)));

  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(HiiDatabaseApi->GetPackageListHandle(HiiDatabaseApi, handle, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, imageHandle);

  HiiPackagesUnregister(handle);
  EXPECT_EQ(hii.PackageListCount(), 0u);
  EXPECT_EQ(hii.Find(handle), nullptr);
}

TEST_F(HiiPackagesTest, NothingToRegisterGivesNull) {
  EXPECT_EQ(HiiPackagesRegister(&kPackageListGuid, nullptr, kEmpty, kEmpty, nullptr), nullptr);
  EXPECT_EQ(HiiPackagesRegister(&kPackageListGuid, nullptr, nullptr), nullptr);
  // An array shorter than its own length word cannot be taken apart.
  constexpr UINT8 kShort[] = {0x02, 0, 0, 0};
  EXPECT_EQ(HiiPackagesRegister(&kPackageListGuid, nullptr, kStrings.Bytes, kShort, nullptr), nullptr);
  EXPECT_EQ(hii.PackageListCount(), 0u);
}

TEST_F(HiiPackagesTest, RefusedListGivesNullAndFreesIt) {
  // A package whose length runs past the array: the database refuses the list.
  constexpr UINT8 kBroken[] = {0x0c, 0, 0, 0, 0x40, 0, 0, 0x02, 0, 0, 0, 0};
  EXPECT_EQ(HiiPackagesRegister(&kPackageListGuid, nullptr, kBroken, nullptr), nullptr);
  EXPECT_EQ(hii.PackageListCount(), 0u);
}

TEST_F(HiiPackagesTest, NoMemoryGivesNull) {
  fw.Allocations().FailNth(1);
  EXPECT_EQ(HiiPackagesRegister(&kPackageListGuid, nullptr, kStrings.Bytes, nullptr), nullptr);
  EXPECT_EQ(hii.PackageListCount(), 0u);
}

}  // namespace
