/*
 * Builds a simulated firmware for each test, points the global service pointers at it and checks
 * afterwards that the test left nothing behind. Construction and restart follow the same path:
 * image handle, globals, then a count of open events as the baseline. The final check compares
 * against that baseline and also gathers recorded faults and outstanding allocations into one
 * failure message.
 */
#include "tests/support/FirmwareTest.h"

#include "lib/base/Globals.h"

FirmwareTest::FirmwareTest(const host::FirmwareConfig &config) : fw(config) {
  systemTable = fw.SystemTable();
  imageHandle = fw.CreateImageHandle();
  fw.Images().MarkStarted(imageHandle);
  UefiGlobalsInit(imageHandle, systemTable);
  // Counted last, so events opened by the setup itself are not leaks: 3 now and 5 at the end
  // reports 2.
  eventsAtStart_ = fw.Events().Count();
}

void FirmwareTest::RestartFirmware() {
  fw.Restart();
  systemTable = fw.SystemTable();
  imageHandle = fw.CreateImageHandle();
  fw.Images().MarkStarted(imageHandle);
  UefiGlobalsInit(imageHandle, systemTable);
  eventsAtStart_ = fw.Events().Count();
}

// The body runs before the fw member is destroyed, so the globals never point at a dead firmware.
FirmwareTest::~FirmwareTest() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

::testing::AssertionResult FirmwareTest::FirmwareClean() const {
  std::string problems;
  for (size_t i = 0; i < fw.Faults().size(); ++i) {
    const std::string &fault = fw.Faults()[i];
    // forgivenFrom_ starts at SIZE_MAX, which skips nothing. Set to 2, faults 0 and 1 still count.
    if (i >= forgivenFrom_ && fault.find("after ExitBootServices") != std::string::npos) continue;
    problems += "\n  firmware fault: " + fault;
  }
  if (!fw.BootServicesEnded())
    for (const host::Allocation &allocation : fw.OutstandingAllocations())
      problems += "\n  leaked: " + host::Describe(allocation);
  // Events are firmware resources too: a driver that stops, or code that returns, must close
  // what it created.
  if (!fw.BootServicesEnded() && fw.Events().Count() > eventsAtStart_)
    problems += "\n  leaked: " + std::to_string(fw.Events().Count() - eventsAtStart_) + " event(s) still open";
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the firmware is not clean:" << problems;
}

void FirmwareTest::TearDown() {
  // EXPECT_TRUE, unlike ASSERT_TRUE, carries on after a failure, so the globals are still cleared.
  EXPECT_TRUE(FirmwareClean());
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}
