// The fixture of the HII helper tests: a host firmware with the host HII services installed
// and located, and small helpers to read what the helpers produced.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/base/Base.h"
#include "lib/hii/HiiLib.h"
#include "platform/host/hii/HiiServices.h"
#include "tests/support/FirmwareTest.h"

class HiiTest : public FirmwareTest {
 protected:
  void SetUp() override {
    HiiServicesLocate();
    // The browser pointer is kept once found; the previous test's browser is gone.
    FormBrowserApi = nullptr;
  }

  // Takes a pool string from a helper: its text, and the pool block given back.
  static std::u16string Take(CHAR16 *text) {
    if (text == nullptr) return u"<null>";
    std::u16string out(text);
    PoolFree(text);
    return out;
  }
  static std::string Take(CHAR8 *text) {
    if (text == nullptr) return "<null>";
    std::string out(text);
    PoolFree(text);
    return out;
  }

  void SetPlatformLang(const std::string &bytes) {
    ASSERT_EQ(fw.Variables().Set(u"PlatformLang", &gEfiGlobalVariableGuid,
                                 EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, bytes.size(),
                                 bytes.data()),
              EFI_SUCCESS);
  }

  host::HiiServices hii{fw};
};

// The setup form's form-set GUID and store name, used as a realistic header.
inline constexpr EFI_GUID kFormSetGuid = {0x9b942747, 0x154e, 0x4d29, {0xa4, 0x36, 0xbf, 0x71, 0x00, 0xc8, 0xb5, 0x3b}};
inline constexpr EFI_GUID kPackageListGuid = {
    0xd5d16edc, 0x35c5, 0x4866, {0xbd, 0xe5, 0x2b, 0x64, 0xa2, 0x26, 0x55, 0x6e}};
