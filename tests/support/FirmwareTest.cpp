#include "tests/support/FirmwareTest.h"

#include "lib/base/Globals.h"

FirmwareTest::FirmwareTest(const host::FirmwareConfig &config) : fw(config) {
  systemTable = fw.SystemTable();
  imageHandle = fw.CreateImageHandle();
  fw.Images().MarkStarted(imageHandle);
  UefiGlobalsInit(imageHandle, systemTable);
}

void FirmwareTest::RestartFirmware() {
  fw.Restart();
  systemTable = fw.SystemTable();
  imageHandle = fw.CreateImageHandle();
  fw.Images().MarkStarted(imageHandle);
  UefiGlobalsInit(imageHandle, systemTable);
}

FirmwareTest::~FirmwareTest() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

::testing::AssertionResult FirmwareTest::FirmwareClean() const {
  std::string problems;
  for (const std::string &fault : fw.Faults()) problems += "\n  firmware fault: " + fault;
  if (!fw.BootServicesEnded())
    for (const host::Allocation &allocation : fw.OutstandingAllocations())
      problems += "\n  leaked: " + host::Describe(allocation);
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the firmware is not clean:" << problems;
}

void FirmwareTest::TearDown() {
  EXPECT_TRUE(FirmwareClean());
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}
