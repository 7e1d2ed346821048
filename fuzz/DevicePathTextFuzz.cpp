// Device paths from outside (a boot option, a variable, a peer driver's protocol): the input
// is the bytes of a path, in a heap block of exactly that size so that any read past them
// is an AddressSanitizer report. DevicePathIsValid bounded by the size decides; a valid path
// is measured, copied, printed in every form (whole and node by node, each node again from
// a block of exactly its length), split into its instances and appended to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/FuzzWorld.h"
#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"

namespace {

// More instances than any input of the fuzzer's length can hold: the walk must end first.
constexpr size_t kMaxInstances = 16384;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads the text up to its terminator, inside its pool block (or AddressSanitizer stops
// us), and frees it. Memory never runs out here, so there is always a text.
void ConsumeText(CHAR16 *text) {
  Require(text != nullptr);
  size_t length = 0;
  while (text[length] != 0) ++length;
  (void)length;
  PoolFree(text);
}

void PrintEveryForm(const EFI_DEVICE_PATH_PROTOCOL *path, bool node) {
  for (BOOLEAN displayOnly : {FALSE, TRUE}) {
    for (BOOLEAN shortcuts : {FALSE, TRUE}) {
      ConsumeText(node ? DevicePathNodeToText(path, displayOnly, shortcuts)
                       : DevicePathToText(path, displayOnly, shortcuts));
    }
  }
}

// Each node but the final end node, from a block of exactly its length.
void PrintNodes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *node = path; !DevicePathIsEndEntire(node); node = DevicePathNextNode(node)) {
    const size_t length = DevicePathNodeLength(node);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
    std::memcpy(exact.get(), node, length);
    PrintEveryForm(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(exact.get()), true);
  }
}

// Each instance ends in an end node of 4 bytes where the path has an end-of-instance node
// (of 4 bytes in a well-formed path), so together they are at most the path's size.
void SplitInstances(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size) {
  const EFI_DEVICE_PATH_PROTOCOL *cursor = path;
  size_t instances = 0;
  size_t total = 0;
  while (cursor != nullptr) {
    Require(++instances <= kMaxInstances);
    UINTN instanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *instance = DevicePathInstanceNext(&cursor, &instanceSize);
    Require(instance != nullptr && DevicePathSize(instance) == instanceSize);
    PoolFree(instance);
    total += instanceSize;
  }
  Require(total <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A MaxSize of 0 would mean "unbounded": an empty input has nothing to read.
  if (size == 0) return 0;
  fuzz::Firmware();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
  std::memcpy(exact.get(), data, size);
  const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(exact.get());

  fuzz::InputScope scope;
  if (!DevicePathIsValid(path, size)) return 0;

  const UINTN pathSize = DevicePathSize(path);
  Require(pathSize >= END_DEVICE_PATH_LENGTH && pathSize <= size);

  EFI_DEVICE_PATH_PROTOCOL *copy = DevicePathCopy(path);
  Require(copy != nullptr && std::memcmp(copy, path, pathSize) == 0);
  PoolFree(copy);

  PrintEveryForm(path, false);
  PrintNodes(path);
  SplitInstances(path, pathSize);

  // The full text is one the from-text driver is meant to read back; it may still refuse
  // forms it does not know, but what it builds must be a valid path.
  if (CHAR16 *text = DevicePathToText(path, FALSE, FALSE)) {
    EFI_DEVICE_PATH_PROTOCOL *parsed = DevicePathFromText(text);
    Require(parsed == nullptr || DevicePathIsValid(parsed, 0));
    PoolFree(parsed);
    PoolFree(text);
  }

  EFI_DEVICE_PATH_PROTOCOL *twice = DevicePathAppend(path, path);
  Require(twice != nullptr && DevicePathSize(twice) == 2 * pathSize - END_DEVICE_PATH_LENGTH);
  Require(std::memcmp(twice, path, pathSize - END_DEVICE_PATH_LENGTH) == 0);
  Require(std::memcmp(reinterpret_cast<const uint8_t *>(twice) + pathSize - END_DEVICE_PATH_LENGTH, path, pathSize) ==
          0);
  PoolFree(twice);
  return 0;
}
