#include "loader/AArch64/KernelImage.h"

#include "lib/base/Base.h"
#include "loader/BdsFilePath.h"

namespace {

constexpr UINT64 kMaxAddress = ~UINT64(0);

VOID *Pointer(EFI_PHYSICAL_ADDRESS Address) { return reinterpret_cast<VOID *>(UINTN(Address)); }

// Obtains the pages [Address, Address + Pages) for the kernel; a count of 0 obtains nothing.
EFI_STATUS PagesClaim(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
  if (Pages == 0) return EFI_SUCCESS;
  return gBS->AllocatePages(AllocateAddress, EfiBootServicesCode, Pages, &Address);
}

VOID PagesRelease(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
  if (Pages != 0) gBS->FreePages(Address, Pages);
}

// Pages from Address to End (both page-aligned, Address <= End).
UINTN PagesBetween(EFI_PHYSICAL_ADDRESS Address, EFI_PHYSICAL_ADDRESS End) {
  return UINTN((End - Address) >> EFI_PAGE_SHIFT);
}

// Whether Pages pages from Address stay inside the address space.
bool RangeFits(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) { return Pages <= (kMaxAddress - Address) >> EFI_PAGE_SHIFT; }

// Obtains the pages [Start, End), when there are any.
EFI_STATUS RangeClaim(EFI_PHYSICAL_ADDRESS Start, EFI_PHYSICAL_ADDRESS End) {
  return Start < End ? PagesClaim(Start, PagesBetween(Start, End)) : EFI_SUCCESS;
}

VOID RangeRelease(EFI_PHYSICAL_ADDRESS Start, EFI_PHYSICAL_ADDRESS End) {
  if (Start < End) PagesRelease(Start, PagesBetween(Start, End));
}

// The address at or above Address where a kernel of the given phase lies: Address itself when
// it is at the rule, else the next 2 MiB boundary above it plus the phase. False when that
// lies beyond the address space.
bool RuleAddress(EFI_PHYSICAL_ADDRESS Address, UINT64 Phase, EFI_PHYSICAL_ADDRESS *At) {
  if (Address % KERNEL_ALIGNMENT == Phase) {
    *At = Address;
    return true;
  }
  const EFI_PHYSICAL_ADDRESS boundary = Address / KERNEL_ALIGNMENT * KERNEL_ALIGNMENT;
  if (boundary > kMaxAddress - KERNEL_ALIGNMENT - Phase) return false;
  *At = boundary + KERNEL_ALIGNMENT + Phase;
  return true;
}

// Holds Needed pages for the kernel at Destination, moving it there when it lies elsewhere
// (the two ranges may overlap, either way round): the destination's pages it does not hold
// yet are obtained before the copy, the held ones outside the destination are released after
// it. A kernel already at Destination only obtains the pages after its file.
EFI_STATUS KernelMove(KERNEL_IMAGE *Kernel, EFI_PHYSICAL_ADDRESS Destination, UINTN Needed) {
  if (!RangeFits(Destination, Needed)) return EFI_OUT_OF_RESOURCES;
  const EFI_PHYSICAL_ADDRESS base = Kernel->Base;
  const EFI_PHYSICAL_ADDRESS heldEnd = base + EFI_PAGES_TO_SIZE(Kernel->Pages);
  const EFI_PHYSICAL_ADDRESS end = Destination + EFI_PAGES_TO_SIZE(Needed);
  // The destination below the held pages, and above them.
  const EFI_PHYSICAL_ADDRESS belowEnd = end < base ? end : base;
  const EFI_PHYSICAL_ADDRESS aboveStart = Destination > heldEnd ? Destination : heldEnd;
  EFI_STATUS status = RangeClaim(Destination, belowEnd);
  if (EFI_ERROR(status)) return status;
  status = RangeClaim(aboveStart, end);
  if (EFI_ERROR(status)) {
    RangeRelease(Destination, belowEnd);
    return status;
  }

  if (Destination != base) {
    DEBUG_PRINT(DEBUG_INFO, "Moving the kernel from 0x%lX to 0x%lX\n", base, Destination);
    CopyMem(Pointer(Destination), Pointer(base), Kernel->Size);
  }
  // The held pages below the destination, and above it.
  RangeRelease(base, Destination < heldEnd ? Destination : heldEnd);
  RangeRelease(end > base ? end : base, heldEnd);
  Kernel->Base = Destination;
  Kernel->Pages = Needed;
  return EFI_SUCCESS;
}

// Moves the kernel into a fresh run of pages, below memory base + the image window if it can,
// that holds Needed pages at the placement rule; the rest of the run is released.
EFI_STATUS KernelMoveToFreshRun(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase, UINT64 Phase,
                                KERNEL_IMAGE *Kernel, UINTN Needed) {
  constexpr UINTN kSlackPages = KERNEL_ALIGNMENT >> EFI_PAGE_SHIFT;
  if (Needed > (kMaxAddress >> EFI_PAGE_SHIFT) - kSlackPages) return EFI_OUT_OF_RESOURCES;
  const UINTN runPages = Needed + kSlackPages;
  EFI_PHYSICAL_ADDRESS run = LoaderWindowTop(MemoryBase, Config.ImageWindow);
  EFI_STATUS status = gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesCode, runPages, &run);
  if (EFI_ERROR(status)) status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesCode, runPages, &run);
  if (EFI_ERROR(status)) return status;

  EFI_PHYSICAL_ADDRESS destination = run / KERNEL_ALIGNMENT * KERNEL_ALIGNMENT + Phase;
  if (destination < run) destination += KERNEL_ALIGNMENT;
  const EFI_PHYSICAL_ADDRESS end = destination + EFI_PAGES_TO_SIZE(Needed);
  CopyMem(Pointer(destination), Pointer(Kernel->Base), Kernel->Size);
  PagesRelease(run, PagesBetween(run, destination));
  PagesRelease(end, PagesBetween(end, run + EFI_PAGES_TO_SIZE(runPages)));
  PagesRelease(Kernel->Base, Kernel->Pages);
  Kernel->Base = destination;
  Kernel->Pages = Needed;
  return EFI_SUCCESS;
}

// Step 3 with the kernel's memory beyond the file: the kernel goes to the first address at its
// rule from Home (where it lies, when that is at the rule), into pages obtained before the
// move; when those are taken, into a fresh run.
EFI_STATUS KernelPlace(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase, EFI_PHYSICAL_ADDRESS Home,
                       KERNEL_IMAGE *Kernel) {
  const UINT64 extent = KernelImageExtent(Pointer(Kernel->Base), Kernel->Size);
  if (extent > kMaxAddress - EFI_PAGE_SIZE) return EFI_OUT_OF_RESOURCES;
  const UINTN needed = EFI_SIZE_TO_PAGES(extent);
  const UINT64 phase = KernelImagePhase(Config, Pointer(Kernel->Base), Kernel->Size);

  EFI_PHYSICAL_ADDRESS destination = 0;
  if (RuleAddress(Home, phase, &destination) && !EFI_ERROR(KernelMove(Kernel, destination, needed)))
    return EFI_SUCCESS;
  DEBUG_PRINT(DEBUG_WARN, "The memory for the kernel at 0x%lX is taken: moving it elsewhere\n", Kernel->Base);
  return KernelMoveToFreshRun(Config, MemoryBase, phase, Kernel, needed);
}

}  // namespace

bool HasLegacyImageHeader(const VOID *Image, UINTN Size) {
  return Size >= LEGACY_IMAGE_HEADER_SIZE && ReadUnaligned64(Image) == LEGACY_IMAGE_MAGIC;
}

UINT64 KernelImageExtent(const VOID *Image, UINTN Size) {
  const auto *bytes = static_cast<const UINT8 *>(Image);
  const UINTN header = HasLegacyImageHeader(Image, Size) ? LEGACY_IMAGE_HEADER_SIZE : 0;
  if (Size - header < ARM64_IMAGE_HEADER_SIZE) return Size;
  if (ReadUnaligned32(bytes + header + ARM64_IMAGE_MAGIC_OFFSET) != ARM64_IMAGE_MAGIC) return Size;
  const UINT64 imageSize = ReadUnaligned64(bytes + header + ARM64_IMAGE_SIZE_OFFSET);
  if (imageSize > kMaxAddress - header) return kMaxAddress;
  return header + imageSize > Size ? header + imageSize : Size;
}

UINT64 KernelImagePhase(const LOADER_CONFIG &Config, const VOID *Image, UINTN Size) {
  const UINT64 configured = Config.KernelOffset % KERNEL_ALIGNMENT;
  const auto *bytes = static_cast<const UINT8 *>(Image);
  const UINTN header = HasLegacyImageHeader(Image, Size) ? LEGACY_IMAGE_HEADER_SIZE : 0;
  if (Size - header < ARM64_IMAGE_HEADER_SIZE) return configured;
  if (ReadUnaligned32(bytes + header + ARM64_IMAGE_MAGIC_OFFSET) != ARM64_IMAGE_MAGIC) return configured;
  if (ReadUnaligned64(bytes + header + ARM64_IMAGE_SIZE_OFFSET) == 0) return configured;
  const UINT64 textOffset = ReadUnaligned64(bytes + header + ARM64_IMAGE_TEXT_OFFSET_OFFSET);
  return textOffset < KERNEL_ALIGNMENT ? textOffset : configured;
}

EFI_STATUS KernelImageLoad(const LOADER_CONFIG &Config, EFI_PHYSICAL_ADDRESS MemoryBase,
                           const EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath, KERNEL_IMAGE *Kernel) {
  *Kernel = {};
  // The file is read first where a kernel of today (image_size set, text_offset 0) stays: the
  // first 2 MiB boundary from memory base + the kernel offset. There a kernel that asks for
  // another phase is placed as if it had been read at memory base + the kernel offset, which
  // is the second place tried; below the image window is the last.
  const EFI_PHYSICAL_ADDRESS configured = MemoryBase + Config.KernelOffset;
  EFI_PHYSICAL_ADDRESS modern = 0;
  const bool tryModern = RuleAddress(configured, 0, &modern) && modern != configured;
  EFI_PHYSICAL_ADDRESS address = modern;
  UINTN size = 0;
  EFI_STATUS status = EFI_NOT_FOUND;
  if (tryModern) status = ImageLoadFromDevicePath(KernelDevicePath, AllocateAddress, &address, &size);
  const bool readAtModern = !EFI_ERROR(status) && address == modern;
  if (EFI_ERROR(status)) {
    address = configured;
    status = ImageLoadFromDevicePath(KernelDevicePath, AllocateAddress, &address, &size);
  }
  if (EFI_ERROR(status)) {
    address = LoaderWindowTop(MemoryBase, Config.ImageWindow);
    status = ImageLoadFromDevicePath(KernelDevicePath, AllocateMaxAddress, &address, &size);
  }
  if (EFI_ERROR(status)) return status;

  KERNEL_IMAGE loaded = {address, size, EFI_SIZE_TO_PAGES(size)};
  status = KernelPlace(Config, MemoryBase, readAtModern ? configured : address, &loaded);
  if (EFI_ERROR(status)) {
    PagesRelease(loaded.Base, loaded.Pages);
    return status;
  }
  *Kernel = loaded;
  return EFI_SUCCESS;
}

VOID KernelImageRelease(KERNEL_IMAGE *Kernel) {
  PagesRelease(Kernel->Base, Kernel->Pages);
  *Kernel = {};
}

EFI_PHYSICAL_ADDRESS KernelImageEntry(const KERNEL_IMAGE *Kernel) {
  return Kernel->Base + (HasLegacyImageHeader(Pointer(Kernel->Base), Kernel->Size) ? LEGACY_IMAGE_HEADER_SIZE : 0);
}
