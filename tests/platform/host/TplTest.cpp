#include "tests/support/FirmwareTest.h"

namespace {

class TplTest : public FirmwareTest {};

TEST_F(TplTest, RaiseReturnsThePreviousLevelAndRestoreGoesBack) {
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(old, TPL_APPLICATION);
  EXPECT_EQ(gBS->RaiseTPL(TPL_NOTIFY), TPL_CALLBACK);
  gBS->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(fw.Events().Current(), TPL_CALLBACK);
  gBS->RestoreTPL(old);
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
}

TEST_F(TplTest, LoweringRaiseAndRaisingRestoreAreFaults) {
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(fw.Events().Current(), TPL_NOTIFY);
  gBS->RestoreTPL(old);
  gBS->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(fw.Events().Current(), TPL_APPLICATION);
  std::vector<std::string> faults = fw.TakeFaults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("RaiseTPL"), std::string::npos);
  EXPECT_NE(faults[1].find("RestoreTPL"), std::string::npos);
}

}  // namespace
