// The device-path-from-text driver: the input is the text (UTF-16 code units) of a path and
// of a node. What it builds must be a valid path, and printing it and reading that text again
// must never fail on the driver's side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string text = fuzz::Utf16(data, size);
  fuzz::InputScope scope;
  EFI_DEVICE_PATH_PROTOCOL *path = DevicePathFromText(text.c_str());
  if (path != nullptr) {
    if (!DevicePathIsValid(path, 0)) std::abort();
    CHAR16 *printed = DevicePathToText(path, FALSE, TRUE);
    if (printed != nullptr) {
      PoolFree(DevicePathFromText(printed));
      PoolFree(printed);
    }
    PoolFree(path);
  }
  EFI_DEVICE_PATH_PROTOCOL *node = DeviceNodeFromText(text.c_str());
  if (node != nullptr && !DevicePathIsValid(node, 0)) std::abort();
  PoolFree(node);
  return 0;
}
