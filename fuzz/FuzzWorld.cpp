/*
 * Builds one simulated firmware on first use and shares it between all inputs of a run. InputScope
 * measures each input against it: the constructor records how many allocations and events exist,
 * and the destructor counts again and aborts on a difference or a recorded fault. Shell and image
 * helpers work on the same firmware, so what they leave behind carries over to later inputs.
 */
#include "fuzz/FuzzWorld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"
#include "platform/host/hii/HiiServices.h"
#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostUnicodeCollation.h"

namespace fuzz {

namespace {

struct World {
  // Declared first because the members below are constructed from it, in declaration order.
  host::Firmware firmware;
  host::HiiServices hii{firmware};
  host::UnicodeCollation collation{firmware};
  EFI_HANDLE image = firmware.CreateImageHandle();
  EFI_HANDLE disk = nullptr;
  // VenHw(E7223039-5836-41E1-B542-D7EC736C5E59): the disk "fs0:" maps to.
  uint8_t diskPath[24] = {1, 4, 20, 0, 0x39, 0x30, 0x22, 0xe7, 0x36, 0x58, 0xe1, 0x41,
                          0xb5, 0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59, 0x7f, 0xff, 4, 0};
  std::unique_ptr<host::Shell> shell;

  World() {
    // Must come first: the installs below go through gBS.
    UefiGlobalsInit(image, firmware.SystemTable());
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(DevicePathFromTextInstall(&handle))) std::abort();
    // The null disk handle makes the install create a new one. The protocol database keeps the
    // pointer to diskPath, so the array has to live as long as the handle.
    if (EFI_ERROR(gBS->InstallProtocolInterface(&disk, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, diskPath)))
      std::abort();
  }
};

World &TheWorld() {
  // Lives for the whole process: the fuzzer never returns from its loop.
  static World *world = new World();
  return *world;
}

// Listing outstanding pages walks the whole simulated memory, so pages are counted on every
// 256th input only; the pool, where the parsers allocate, on every input.
constexpr uint64_t kPageCheckInterval = 256;
uint64_t gInputs = 0;

size_t Outstanding(World &world, bool pages) {
  return pages ? world.firmware.OutstandingAllocations().size() : world.firmware.Pool().Outstanding().size();
}

}  // namespace

host::Firmware &Firmware() { return TheWorld().firmware; }
host::HiiServices &Hii() { return TheWorld().hii; }

void ShellStart() {
  World &world = TheWorld();
  world.shell = std::make_unique<host::Shell>(nullptr, world.firmware);
  world.shell->Map(u"fs0:", world.disk);
}

void ShellStop() { TheWorld().shell.reset(); }

InputScope::InputScope(size_t (*cached)(), size_t (*cachedEvents)()) : cached_(cached), cachedEvents_(cachedEvents) {
  World &world = TheWorld();
  world.firmware.ConOut().ClearTranscript();
  UefiGlobalsInit(world.image, world.firmware.SystemTable());
  // Set before Count(), which reads it, and kept so that both counts use the same measure. Inputs
  // 1 to 255 count the pool only, input 256 counts pages too.
  pages_ = ++gInputs % kPageCheckInterval == 0;
  outstanding_ = Count();
  events_ = EventCount();
}

size_t InputScope::Count() const {
  // Leaving the cache out lets it grow during an input: 10 outstanding with 2 cached and later 13
  // with 5 cached both give 8.
  return Outstanding(TheWorld(), pages_) - (cached_ != nullptr ? cached_() : 0);
}

size_t InputScope::EventCount() const {
  return TheWorld().firmware.Events().Count() - (cachedEvents_ != nullptr ? cachedEvents_() : 0);
}

InputScope::~InputScope() {
  World &world = TheWorld();
  // Any difference aborts, so freeing something that predates the scope is caught as well as a
  // leak.
  if (Count() != outstanding_) {
    const auto outstanding = world.firmware.OutstandingAllocations();
    std::fprintf(stderr, "fuzz: %zu allocations outstanding after the input (%zu before, caches left out):\n",
                 outstanding.size(), outstanding_);
    for (const host::Allocation &a : outstanding) std::fprintf(stderr, "  %s\n", host::Describe(a).c_str());
    std::abort();
  }
  if (EventCount() != events_) {
    std::fprintf(stderr, "fuzz: %zu events open after the input (%zu before, caches left out)\n", EventCount(),
                 events_);
    std::abort();
  }
  // Faults have no baseline: one recorded before the scope began also aborts here.
  if (!world.firmware.Faults().empty()) {
    for (const std::string &fault : world.firmware.Faults()) std::fprintf(stderr, "fuzz: fault: %s\n", fault.c_str());
    std::abort();
  }
}

EFI_HANDLE ImageWithOptions(std::vector<uint8_t> options) {
  host::ImageInfo info;
  info.loadOptions = std::move(options);
  EFI_HANDLE image = Firmware().Images().Create(info);
  if (image == nullptr) std::abort();
  return image;
}

void ImageRelease(EFI_HANDLE image) { Firmware().Images().Unload(image); }

std::u16string Utf16(const uint8_t *data, size_t size) {
  // Rounds down: 5 bytes give 2 units, and 4 bytes are copied. The copy also spares data any
  // alignment requirement.
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  return text;
}

}  // namespace fuzz
