// Pool and pages: alignment, fixed addresses, freeing twice, and the memory map with its key.
#include "lib/base/Base.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSupport.h"

namespace {

// Exercises the pool, page and memory map services, including calls a firmware should refuse, and
// prints the statuses. Pool and Pages work on blocks they release again. MemoryMap reads the map
// once through ReadMap, inspects it with Ordered and TypeAt, then has KeyNow reread it into the
// same buffer around single allocations to see which of them change the key. The inspection must
// come before the first KeyNow, which overwrites the records.
constexpr const CHAR16 *kArea = u"memory";

// The largest power of two, up to 4096, that divides Address.
UINT64 AlignmentOf(UINT64 Address) {
  // Moves up one bit at a time until it meets a set bit: 0x1018 stops at 8. Address 0 has none and
  // gives 4096.
  UINT64 alignment = 1;
  while (alignment < 4096 && (Address & alignment) == 0) alignment <<= 1;
  return alignment;
}

VOID Pool() {
  const UINTN sizes[] = {1, 8, 24, 100, 4000, 5000, 3, 64};
  VOID *blocks[8] = {};
  UINT64 alignment = 4096;
  EFI_STATUS status = EFI_SUCCESS;
  // Stops at the first failure; the entries not reached stay null and the freeing loop skips them.
  for (UINTN i = 0; i < 8 && !EFI_ERROR(status); ++i) {
    status = gBS->AllocatePool(EfiBootServicesData, sizes[i], &blocks[i]);
    if (!EFI_ERROR(status)) {
      UINT64 a = AlignmentOf(reinterpret_cast<UINTN>(blocks[i]));
      if (a < alignment) alignment = a;
    }
  }
  // Anything better than 8 is printed as 8, so a smallest alignment of 16 reads as 8, while 4
  // reads as 4.
  ProbeLine(kArea, u"eight pool blocks of 1 to 5000 bytes: %r, every one aligned to %lu or more", status,
            alignment >= 8 ? UINT64(8) : alignment);
  for (VOID *block : blocks)
    if (block != nullptr) gBS->FreePool(block);

  VOID *block = nullptr;
  EFI_STATUS zero = gBS->AllocatePool(EfiBootServicesData, 0, &block);
  if (!EFI_ERROR(zero)) gBS->FreePool(block);
  VOID *unused = nullptr;
  EFI_STATUS beyond = gBS->AllocatePool(EfiMaxMemoryType, 16, &unused);
  if (!EFI_ERROR(beyond)) gBS->FreePool(unused);
  ProbeLine(kArea, u"AllocatePool of 0 bytes: %r; of EfiMaxMemoryType: %r", zero, beyond);

  block = nullptr;
  gBS->AllocatePool(EfiBootServicesData, 48, &block);
  EFI_STATUS first = gBS->FreePool(block);
  // No allocation or print may come between the two frees, since it could be handed this block and
  // the second free would release it.
  EFI_STATUS second = gBS->FreePool(block);
  EFI_STATUS null = gBS->FreePool(nullptr);
  ProbeLine(kArea, u"FreePool: %r, the same block again: %r, null: %r", first, second, null);
}

VOID Pages() {
  EFI_PHYSICAL_ADDRESS any = 0;
  EFI_STATUS status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &any);
  ProbeLine(kArea, u"AllocatePages of 4 anywhere: %r, page aligned: %s", status,
            !EFI_ERROR(status) && (any & 0xFFF) == 0 ? u"yes" : u"no");
  if (EFI_ERROR(status)) return;
  // Freed right before the fixed request, so that any is an address known to be usable and most
  // likely still free.
  gBS->FreePages(any, 4);

  EFI_PHYSICAL_ADDRESS at = any;
  EFI_STATUS fixed = gBS->AllocatePages(AllocateAddress, EfiLoaderData, 4, &at);
  // The first page of the range just claimed, so a second claim should be refused.
  EFI_PHYSICAL_ADDRESS again = any;
  EFI_STATUS taken = gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again);
  EFI_PHYSICAL_ADDRESS unaligned = any + 0x800;
  EFI_STATUS misaligned = gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &unaligned);
  ProbeLine(kArea, u"AllocateAddress where they were: %r, at the same address %s; of a taken page: %r; unaligned: %r",
            fixed, at == any ? u"yes" : u"no", taken, misaligned);

  // Frees one allocation in two parts, 1 page and then 3, after which the call for all four hits
  // pages that are already free.
  EFI_STATUS firstPage = gBS->FreePages(any, 1);
  EFI_STATUS rest = gBS->FreePages(any + 0x1000, 3);
  EFI_STATUS twice = gBS->FreePages(any, 4);
  EFI_STATUS unalignedFree = gBS->FreePages(any + 0x800, 1);
  ProbeLine(kArea, u"FreePages of the first page: %r, of the other three: %r, of all four again: %r, unaligned: %r",
            firstPage, rest, twice, unalignedFree);

  // With AllocateMaxAddress this is the ceiling going in and the chosen address coming out, which
  // is why the free below uses low.
  EFI_PHYSICAL_ADDRESS low = 0x1000;
  EFI_STATUS belowMemory = gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &low);
  if (!EFI_ERROR(belowMemory)) gBS->FreePages(low, 1);
  EFI_PHYSICAL_ADDRESS none = 0;
  EFI_STATUS zeroPages = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &none);
  if (!EFI_ERROR(zeroPages) && none != 0) gBS->FreePages(none, 0);
  ProbeLine(kArea, u"AllocatePages below 0x2000 (MaxAddress): %r; of 0 pages: %r", belowMemory, zeroPages);
}

// The map is read into a pool buffer with room for the records that allocating it adds.
struct MAP {
  // Pool memory that the caller of ReadMap frees after success; null after a failure.
  EFI_MEMORY_DESCRIPTOR *Records;
  // Bytes allocated, whereas Size is the bytes the map filled.
  UINTN Capacity;
  UINTN Size;
  UINTN Key;
  UINTN DescriptorSize;
  UINT32 Version;
};

EFI_STATUS ReadMap(MAP *Map) {
  Map->Records = nullptr;
  // Size 0 with no buffer makes the firmware answer EFI_BUFFER_TOO_SMALL and fill in the size
  // needed and the descriptor size.
  Map->Size = 0;
  EFI_STATUS status = gBS->GetMemoryMap(&Map->Size, nullptr, &Map->Key, &Map->DescriptorSize, &Map->Version);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  // Allocating the buffer can itself split a record. With a size of 4800 and descriptors of 48
  // bytes this asks for 5184.
  Map->Capacity = Map->Size + 8 * Map->DescriptorSize;
  VOID *buffer = nullptr;
  status = gBS->AllocatePool(EfiBootServicesData, Map->Capacity, &buffer);
  if (EFI_ERROR(status)) return status;
  Map->Records = static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer);
  Map->Size = Map->Capacity;
  status = gBS->GetMemoryMap(&Map->Size, Map->Records, &Map->Key, &Map->DescriptorSize, &Map->Version);
  if (EFI_ERROR(status)) {
    gBS->FreePool(buffer);
    Map->Records = nullptr;
  }
  return status;
}

// Reads the map again into the same buffer; its key, or 0 when the read fails.
UINTN KeyNow(MAP *Map) {
  // Locals take the results, so Map keeps the Size and Key of the first read although its records
  // are overwritten.
  UINTN size = Map->Capacity, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  return EFI_ERROR(gBS->GetMemoryMap(&size, Map->Records, &key, &descriptorSize, &version)) ? 0 : key;
}

// Steps by the firmware's descriptor size, which may exceed the structure: at 48 bytes, index 2 is
// at byte 96, not 80.
const EFI_MEMORY_DESCRIPTOR *Record(const MAP &Map, UINTN Index) {
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<const UINT8 *>(Map.Records) +
                                                         Index * Map.DescriptorSize);
}

// Whether the map's records are in address order, do not overlap and are not empty.
BOOLEAN Ordered(const MAP &Map) {
  UINTN count = Map.Size / Map.DescriptorSize;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_MEMORY_DESCRIPTOR *record = Record(Map, i);
    if (record->NumberOfPages == 0) return FALSE;
    // Touching records and gaps pass: 2 pages at 0x1000 end at 0x3000, so a next start of 0x3000
    // is fine and 0x2000 is an overlap.
    if (i + 1 < count && record->PhysicalStart + record->NumberOfPages * 0x1000 > Record(Map, i + 1)->PhysicalStart)
      return FALSE;
  }
  return TRUE;
}

// The type of the record holding Address, or EfiMaxMemoryType when none does.
UINT32 TypeAt(const MAP &Map, UINT64 Address) {
  for (UINTN i = 0; i < Map.Size / Map.DescriptorSize; ++i) {
    const EFI_MEMORY_DESCRIPTOR *record = Record(Map, i);
    // Comparing first keeps the subtraction from wrapping. For 3 pages at 0x2000, 0x4FFF is inside
    // and 0x5000 is not.
    if (Address >= record->PhysicalStart && Address - record->PhysicalStart < record->NumberOfPages * 0x1000)
      return record->Type;
  }
  return EfiMaxMemoryType;
}

const CHAR16 *Changed(UINTN Before, UINTN After) { return Before != After ? u"changes it" : u"keeps it"; }

VOID MemoryMap() {
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  EFI_STATUS empty = gBS->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  ProbeLine(kArea, u"GetMemoryMap with size 0: %r, a size given: %s, descriptor size a multiple of 8 of 40 or more: %s, "
                   u"version %u",
            empty, size != 0 ? u"yes" : u"no",
            descriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) && descriptorSize % 8 == 0 ? u"yes" : u"no", version);
  EFI_STATUS noSize = gBS->GetMemoryMap(nullptr, nullptr, &key, &descriptorSize, &version);
  ProbeLine(kArea, u"GetMemoryMap without a size: %r", noSize);

  MAP map;
  EFI_STATUS status = ReadMap(&map);
  if (EFI_ERROR(status)) {
    ProbeLine(kArea, u"reading the memory map failed: %r", status);
    return;
  }
  BOOLEAN ordered = Ordered(map);
  // The buffer was allocated before the map was read into it, so the map should show it with the
  // type ReadMap asked for.
  UINT32 bufferType = TypeAt(map, reinterpret_cast<UINTN>(map.Records));
  // Nothing may allocate between the reads (printing a line does, on some firmware).
  UINTN again = KeyNow(&map);
  VOID *block = nullptr;
  // A block this small may come from a page the pool already holds, so the key can stay the same
  // here even where AllocatePages changes it.
  gBS->AllocatePool(EfiBootServicesData, 64, &block);
  UINTN afterPool = KeyNow(&map);
  gBS->FreePool(block);
  UINTN afterFreePool = KeyNow(&map);
  EFI_PHYSICAL_ADDRESS page = 0;
  gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
  UINTN afterPages = KeyNow(&map);
  gBS->FreePages(page, 1);
  UINTN afterFreePages = KeyNow(&map);
  // Released only after the last KeyNow, which still writes into it.
  gBS->FreePool(map.Records);

  ProbeLine(kArea, u"map read: records ordered, disjoint and not empty: %s; the buffer lies in type %u",
            ordered ? u"yes" : u"no", bufferType);
  ProbeLine(kArea, u"map key: read again, the %s key; AllocatePool %s, FreePool %s, AllocatePages %s, FreePages %s",
            again == map.Key ? u"same" : u"new", Changed(again, afterPool), Changed(afterPool, afterFreePool),
            Changed(afterFreePool, afterPages), Changed(afterPages, afterFreePages));
}

}  // namespace

VOID ProbeMemory() {
  Pool();
  Pages();
  MemoryMap();
}
