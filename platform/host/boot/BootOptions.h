// Boot options as a boot manager stores them: EFI_LOAD_OPTION records in Boot#### variables
// of the global-variable GUID (non-volatile, boot and runtime access).
#pragma once

#include <uefi/Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {

// Attributes of an active option.
inline constexpr uint32_t kLoadOptionActive = 0x00000001;

// The record: attributes, the path list's length, the description with its terminator, the
// path list, the optional data.
std::vector<uint8_t> LoadOptionBytes(const std::u16string &description, const std::vector<uint8_t> &filePathList,
                                     const std::vector<uint8_t> &optionalData = {},
                                     uint32_t attributes = kLoadOptionActive);

// Stores bytes (any bytes: tests store malformed records too) as Boot<number>, four upper-case
// hexadecimal digits; empty bytes delete the option.
EFI_STATUS SetBootOption(uint16_t number, const std::vector<uint8_t> &bytes, Firmware &firmware = Firmware::Current());

}  // namespace host
