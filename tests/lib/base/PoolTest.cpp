/*
 * Runs the pool, page, lock, task-priority, language and driver-model helpers against the
 * simulated firmware that the fixture provides. The tests call a helper and then look at its
 * effect from outside, through gBS, through the returned memory or by making allocations fail.
 * Results that come from the pool belong to the test, which frees them.
 */
#include "lib/base/Pool.h"

#include <gtest/gtest.h>

#include "lib/base/DriverModel.h"
#include "lib/base/Language.h"
#include "lib/base/Lock.h"
#include "lib/base/Memory.h"
#include "tests/support/FirmwareTest.h"

namespace {

class BaseFirmwareTest : public FirmwareTest {};

TEST_F(BaseFirmwareTest, PoolWrappersZeroAndCopyOnlyAfterSuccess) {
  const UINT8 source[5] = {1, 2, 3, 4, 5};
  auto *copy = static_cast<UINT8 *>(PoolAllocCopy(sizeof(source), source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(CompareMem(copy, source, sizeof(source)), 0);
  auto *zero = static_cast<UINT8 *>(PoolAllocZero(64));
  ASSERT_NE(zero, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zero[i], 0);
  PoolFree(copy);
  PoolFree(zero);
  PoolFree(nullptr);

  // The failure has to last for the four calls below, not just for the first one, and it stays in
  // force until ClearFailures.
  fw.Allocations().FailNth(1, true);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  EXPECT_EQ(PoolAllocZero(8), nullptr);
  EXPECT_EQ(PoolAllocCopy(sizeof(source), source), nullptr);
  EXPECT_EQ(PagesAlloc(1), nullptr);
  fw.Allocations().ClearFailures();
}

TEST_F(BaseFirmwareTest, PagesComeFromSimulatedMemory) {
  void *pages = PagesAlloc(2);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(reinterpret_cast<UINTN>(pages) % EFI_PAGE_SIZE, 0u);
  // Writing both pages to their last byte shows that the whole range is backed by memory.
  SetMem(pages, 2 * EFI_PAGE_SIZE, 0x5A);
  PagesFree(pages, 2);
  EXPECT_EQ(PagesAlloc(0), nullptr);
}

TEST_F(BaseFirmwareTest, LockRaisesToItsLevelAndRefusesASecondAcquire) {
  EFI_LOCK lock;
  LockInit(&lock, TPL_NOTIFY);
  EXPECT_EQ(lock.Lock, EfiLockReleased);
  ASSERT_EQ(LockAcquireOrFail(&lock), EFI_SUCCESS);
  // RaiseTPL returns the level it replaces, so raising is the way to read the current one; the
  // restore then puts the lock's level back.
  EXPECT_EQ(gBS->RaiseTPL(TPL_HIGH_LEVEL), TPL_NOTIFY);
  gBS->RestoreTPL(TPL_NOTIFY);
  // The refused acquire must leave the lock as it was, since a single LockRelease has to bring the
  // level back to TPL_APPLICATION.
  EXPECT_EQ(LockAcquireOrFail(&lock), EFI_ACCESS_DENIED);
  LockRelease(&lock);
  EXPECT_EQ(gBS->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  gBS->RestoreTPL(TPL_APPLICATION);
}

TEST_F(BaseFirmwareTest, TplScopeRestoresOnScopeExit) {
  {
    TplScope scope(TPL_CALLBACK);
    // Raising to the level already in force reads it without changing it.
    EXPECT_EQ(gBS->RaiseTPL(TPL_CALLBACK), TPL_CALLBACK);
    gBS->RestoreTPL(TPL_CALLBACK);
  }
  EXPECT_EQ(gBS->RaiseTPL(TPL_APPLICATION), TPL_APPLICATION);
  gBS->RestoreTPL(TPL_APPLICATION);
}

// One call of BestLanguage with up to two candidates in order of preference; rfc chooses between
// tags separated by semicolons and three-letter codes packed without separators.
struct LanguageCase {
  const char *name;
  const char *supported;
  bool rfc;
  const char *first;
  const char *second;
  const char *expected;  // null: no match
};

TEST_F(BaseFirmwareTest, BestLanguage) {
  const LanguageCase cases[] = {
      {"exact", "en-US;fr-FR", true, "fr-FR", nullptr, "fr-FR"},
      {"first candidate wins", "en-US;fr-FR", true, "fr-FR", "en-US", "fr-FR"},
      {"prefix of a longer entry", "en-US;fr-FR", true, "en", nullptr, "en-US"},
      {"shortened at the last subtag", "en;fr", true, "fr-CA-x", nullptr, "fr"},
      {"no subtag left to drop", "en-US", true, "de-DE", nullptr, nullptr},
      {"empty candidate skipped", "en-US;fr-FR", true, "", "fr-FR", "fr-FR"},
      {"candidate list stands for its first entry", "de;en-US;fr", true, "en-US;fr", nullptr, "en-US"},
      {"ISO 639-2", "engfra", false, "fra", nullptr, "fra"},
      {"ISO 639-2 candidate too short", "engfra", false, "fr", nullptr, nullptr},
      {"ISO 639-2 codes do not straddle", "engfra", false, "ngf", nullptr, nullptr},
  };
  // For \"fr-CA-x\" the subtags are dropped from the end, first to \"fr-CA\" and then to \"fr\",
  // which is supported. In \"engfra\" the text \"ngf\" occurs at offset 1, but codes start at
  // multiples of three, so it is no match.
  for (const auto &c : cases) {
    // The closing nullptr ends the variable candidate list; a row without a second candidate ends
    // it one argument earlier.
    CHAR8 *best = BestLanguage(c.supported, c.rfc ? LANGUAGE_RFC4646 : LANGUAGE_ISO639, c.first, c.second, nullptr);
    if (c.expected == nullptr) {
      EXPECT_EQ(best, nullptr) << c.name;
    } else {
      ASSERT_NE(best, nullptr) << c.name;
      EXPECT_STREQ(best, c.expected) << c.name;
    }
    // Rows without a match pass null here, which PoolFree accepts.
    PoolFree(best);
  }
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}

TEST_F(BaseFirmwareTest, DriverModelInstallsBindingAndNames) {
  EFI_DRIVER_BINDING_PROTOCOL binding{Supported, nullptr, nullptr, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME_PROTOCOL name2{nullptr, nullptr, "en"};
  // The null argument leaves out the older name protocol, so the later lookup of its GUID must
  // fail while the name2 lookup succeeds.
  ASSERT_EQ(DriverModelInstall(imageHandle, &binding, imageHandle, nullptr, &name2), EFI_SUCCESS);
  EXPECT_EQ(binding.ImageHandle, imageHandle);
  EXPECT_EQ(binding.DriverBindingHandle, imageHandle);
  VOID *found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(imageHandle, &gEfiComponentName2ProtocolGuid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &name2);
  EXPECT_EQ(gBS->HandleProtocol(imageHandle, &gEfiComponentNameProtocolGuid, &found), EFI_UNSUPPORTED);
  // Both interfaces are locals of this test, so they have to come off the handle before it
  // returns.
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(imageHandle, &gEfiDriverBindingProtocolGuid, &binding,
                                                     &gEfiComponentName2ProtocolGuid, &name2, nullptr),
            EFI_SUCCESS);
}

}  // namespace
