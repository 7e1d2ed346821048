// The fixture of the loader tests: a host firmware with the HII services, Unicode collation
// and our device-path-from-text driver, images carrying load options, and the console as
// text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "loader/LoaderStrings.h"
#include "loader/Quarrow.h"
#include "loader/ShellAccess.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"
#include "platform/host/TextConvert.h"
#include "platform/host/hii/HiiServices.h"
#include "platform/host/shell/HostUnicodeCollation.h"
#include "tests/support/FirmwareTest.h"

class LoaderTest : public FirmwareTest {
 protected:
  LoaderTest() = default;
  explicit LoaderTest(const host::FirmwareConfig &config) : FirmwareTest(config) {}
  void SetUp() override {
    ASSERT_EQ(DevicePathFromTextInstall(&fromTextHandle), EFI_SUCCESS);
    HiiServicesLocate();
  }
  void TearDown() override {
    ShellAccessTeardown();
    if (gLoaderStrings != nullptr) HiiPackagesUnregister(gLoaderStrings);
    gLoaderStrings = nullptr;
    if (fromTextHandle != nullptr) DevicePathFromTextUninstall(fromTextHandle);
    for (EFI_HANDLE image : images) fw.Images().Unload(image);
    FirmwareTest::TearDown();
  }

  // The load options as UCS-2 with a terminator, as a boot option carries them.
  static std::vector<uint8_t> Ucs2(const std::u16string &text, bool terminate = true) {
    std::vector<uint8_t> bytes((text.size() + (terminate ? 1 : 0)) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
  }

  // An image handle whose loaded image carries these load options (none when empty).
  EFI_HANDLE Image(std::vector<uint8_t> loadOptions = {}) {
    host::ImageInfo info;
    info.loadOptions = std::move(loadOptions);
    EFI_HANDLE image = fw.Images().Create(info);
    images.push_back(image);
    return image;
  }
  EFI_HANDLE Image(const std::u16string &loadOptions) { return Image(Ucs2(loadOptions)); }

  // The whole application, as the firmware starts it.
  EFI_STATUS Run(EFI_HANDLE image) {
    fw.ConOut().ClearTranscript();
    return QuarrowEntry(image, fw.SystemTable());
  }

  // The loader's strings, registered as KernelLoaderMain does, for tests of its parts.
  void RegisterStrings() {
    gLoaderStrings = HiiPackagesRegister(&gLoaderStringPackageListGuid, imageHandle, kLoaderStringPackage.Bytes,
                                         static_cast<const UINT8 *>(nullptr));
    ASSERT_NE(gLoaderStrings, nullptr);
  }

  std::string Console() { return host::Utf8FromUtf16(fw.ConOut().Transcript()); }

  // A parser's result as text: the arguments (then released), or "status:<hex>" after
  // checking that a failed parse left every output clear.
  static std::string ParsedText(EFI_STATUS status, BOOT_ARGUMENTS *args) {
    if (EFI_ERROR(status)) {
      EXPECT_EQ(args->KernelPath, nullptr);
      EXPECT_EQ(args->FdtPath, nullptr);
      EXPECT_EQ(args->InitrdPath, nullptr);
      EXPECT_EQ(args->CommandLine, nullptr);
      char text[32];
      snprintf(text, sizeof(text), "status:%llx", static_cast<unsigned long long>(status & ~EFI_ERROR_BIT));
      return text;
    }
    auto text = [](const CHAR16 *s) { return s == nullptr ? std::string("-") : host::Utf8FromUtf16(s); };
    std::string out = "k=" + text(args->KernelPath) + " d=" + text(args->FdtPath) + " f=" + text(args->InitrdPath) +
                      " c=" + text(args->CommandLine);
    if (args->AtagMachineId != ATAG_MACHINE_ID_NONE) out += " a=" + std::to_string(args->AtagMachineId);
    BootArgumentsRelease(args);
    return out;
  }

  static std::string Usage();

  host::HiiServices hii{fw};
  // Present unless a test takes it away (collation.reset()).
  std::optional<host::UnicodeCollation> collation{std::in_place, fw};
  EFI_HANDLE fromTextHandle = nullptr;
  std::vector<EFI_HANDLE> images;
};

inline std::string LoaderTest::Usage() { return host::Utf8FromUtf16(kLoaderUsageText); }
