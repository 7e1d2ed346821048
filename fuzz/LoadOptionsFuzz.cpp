// The boot-manager form: the input is an image's load options, bytes as a boot option may
// hold them (any size, odd or not, with or without a terminator). The whole application
// runs over them: ParseLoadOptions, NextOptionToken, the messages, the from-text conversion
// of every path and the hand-over to the boot.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzWorld.h"
#include "loader/Quarrow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::InputScope scope;
  EFI_HANDLE image = fuzz::ImageWithOptions(std::vector<uint8_t>(data, data + size));
  QuarrowEntry(image, fuzz::Firmware().SystemTable());
  fuzz::ImageRelease(image);
  return 0;
}
