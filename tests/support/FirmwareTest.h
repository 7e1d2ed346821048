// FirmwareTest: the GoogleTest fixture for code that runs inside the host firmware.
//
//   class MyTest : public FirmwareTest {};
//   TEST_F(MyTest, Works) {
//     VOID *p = PoolAlloc(16);        // lib/base reaches the firmware through gBS
//     ...
//     PoolFree(p);
//   }
//
// Each test gets a fresh host::Firmware (`fw`), an image handle carrying the loaded-image
// protocol (`imageHandle`), and the lib/base globals (gImageHandle, gST, gBS, gRT) set to
// them, all before SetUp runs. TearDown fails the test if the firmware recorded a fault the
// test did not take (fw.TakeFaults()) or if any pool block or page allocation is still
// outstanding (each listed with its sequence number, kind, size, type and address) or any
// event created during the test is still open, then
// clears the lib/base globals. Once the test has ended boot services, what it left
// allocated belongs to the OS and is not reported. A fixture that overrides TearDown must
// call FirmwareTest::TearDown().
//
// RestartFirmware() reboots the firmware in place over the same variable store: only
// non-volatile variables survive, and imageHandle is replaced.
//
// Use FirmwareClean() to check the same things mid-test, and fw.Allocations().FailNth(n)
// to make the nth allocation from now fail with EFI_OUT_OF_RESOURCES.
#pragma once

#include <gtest/gtest.h>

#include "lib/base/Globals.h"
#include "platform/host/Firmware.h"

class FirmwareTest : public ::testing::Test {
 protected:
  FirmwareTest() : FirmwareTest(host::FirmwareConfig{}) {}
  explicit FirmwareTest(const host::FirmwareConfig &config);
  ~FirmwareTest() override;

  void TearDown() override;

  // Restarts the firmware over the same variable store (fw.Restart()), then makes a new
  // image handle and points the lib/base globals at it, as after construction.
  void RestartFirmware();

  // Success when no fault is recorded and nothing is allocated; otherwise a failure that
  // lists the faults and the outstanding allocations.
  ::testing::AssertionResult FirmwareClean() const;

  // For a test whose code ended boot services (a kernel start): from now on, the boot
  // services the fixture's own teardown still calls (removing devices, drivers, images) are
  // not faults of the code under test.
  void ForgiveBootServicesFromNowOn() { forgivenFrom_ = fw.Faults().size(); }

  host::Firmware fw;
  EFI_HANDLE imageHandle = nullptr;
  EFI_SYSTEM_TABLE *systemTable = nullptr;

 private:
  size_t eventsAtStart_ = 0;
  size_t forgivenFrom_ = SIZE_MAX;
};
