/*
 * Packs a boot option into its byte record and stores such bytes in a numbered variable through
 * the firmware's variable services.
 */
#include "platform/host/boot/BootOptions.h"

#include <cstdio>

namespace host {

std::vector<uint8_t> LoadOptionBytes(const std::u16string &description, const std::vector<uint8_t> &filePathList,
                                     const std::vector<uint8_t> &optionalData, uint32_t attributes) {
  std::vector<uint8_t> bytes;
  auto put = [&bytes](uint64_t value, int count) {
    // Low byte first whatever the host's byte order: attributes of 1 become 01 00 00 00.
    for (int i = 0; i < count; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
  };
  put(attributes, 4);
  put(filePathList.size(), 2);
  for (char16_t c : description) put(c, 2);
  put(0, 2);
  bytes.insert(bytes.end(), filePathList.begin(), filePathList.end());
  bytes.insert(bytes.end(), optionalData.begin(), optionalData.end());
  return bytes;
}

EFI_STATUS SetBootOption(uint16_t number, const std::vector<uint8_t> &bytes, Firmware &firmware) {
  char name[16];
  std::snprintf(name, sizeof(name), "Boot%04X", unsigned(number));
  // Widening each char alone is enough because the name is plain ASCII; number 0x1A gives
  // Boot001A.
  std::u16string wide(name, name + std::char_traits<char>::length(name));
  return firmware.Variables().Set(
      wide.c_str(), &gEfiGlobalVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, bytes.size(),
      bytes.empty() ? nullptr : bytes.data());
}

}  // namespace host
