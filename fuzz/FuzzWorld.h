// The firmware the fuzz targets run in: one host firmware for the whole run, with the HII
// services, Unicode collation, our device-path-from-text driver and a shell that maps "fs0:",
// and a check after each input that the code under test left nothing allocated, no event
// open and caused no firmware fault.
#pragma once

#include <uefi/Uefi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"

namespace host {
class HiiServices;
}

namespace fuzz {

host::Firmware &Firmware();
host::HiiServices &Hii();
// Installs the current shell protocol (mapping "fs0:") for the inputs that want one.
void ShellStart();
void ShellStop();

// Lives across one input; its end aborts (so the fuzzer reports the input) when an
// allocation made since is still outstanding, an event created since is still open or the
// firmware recorded a fault.
//
// Code that keeps a bounded cache across inputs (a driver's receive buffers) passes Cached,
// which counts the allocations the cache holds at the moment: they are left out of both
// counts, and the caller checks the bound itself; CachedEvents likewise counts the events
// such a cache keeps open (a cached wrap's recycle event).
class InputScope {
 public:
  explicit InputScope(size_t (*cached)() = nullptr, size_t (*cachedEvents)() = nullptr);
  ~InputScope();
  InputScope(const InputScope &) = delete;
  InputScope &operator=(const InputScope &) = delete;

 private:
  size_t Count() const;
  size_t EventCount() const;

  size_t (*cached_)();
  size_t (*cachedEvents_)();
  size_t outstanding_;
  size_t events_;
  bool pages_;
};

// An image handle whose loaded image carries Options as its load options; unloaded by
// ImageRelease.
EFI_HANDLE ImageWithOptions(std::vector<uint8_t> options);
void ImageRelease(EFI_HANDLE image);

// The input as UTF-16 code units (a last odd byte dropped).
std::u16string Utf16(const uint8_t *data, size_t size);

}  // namespace fuzz
