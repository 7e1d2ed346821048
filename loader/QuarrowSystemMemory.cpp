// The system memory regions: the HOB list's system-memory resource descriptors merged into a
// list of regions that neither touch nor overlap, or, on a firmware without such descriptors,
// the RAM of the UEFI memory map merged the same way.
#include "lib/base/Base.h"
#include "loader/Quarrow.h"
#include "loader/QuarrowFdt.h"

namespace {

SYSTEM_MEMORY_REGION *RegionFromLink(LIST_LINK *Link) { return reinterpret_cast<SYSTEM_MEMORY_REGION *>(Link); }

UINT64 RegionEnd(const SYSTEM_MEMORY_REGION *Region) { return Region->PhysicalStart + Region->ResourceLength; }

EFI_STATUS RegionAppend(LIST_LINK *ListHead, UINT64 Start, UINT64 Length) {
  auto *region = PoolNewZero<SYSTEM_MEMORY_REGION>();
  if (region == nullptr) return EFI_OUT_OF_RESOURCES;
  region->PhysicalStart = Start;
  region->ResourceLength = Length;
  ListInsertTail(ListHead, &region->Link);
  return EFI_SUCCESS;
}

// The merge of one range [Start, Start + Length): every region it touches grows over it and
// moves to a side list; the side list's regions, which now overlap in the range, fold into
// the first of them, which goes to the tail.
EFI_STATUS MergeRange(LIST_LINK *ListHead, UINT64 Start, UINT64 Length) {
  // A range that ends past the address space describes nothing a region can hold.
  if (Length == 0 || Length > ~UINT64(0) - Start) return EFI_SUCCESS;
  const UINT64 end = Start + Length;
  if (IsListEmpty(ListHead)) return RegionAppend(ListHead, Start, Length);

  LIST_LINK touched;
  ListInitHead(&touched);
  LIST_LINK *link;
  LIST_LINK *next;
  LIST_FOR_EACH_SAFE(link, next, ListHead) {
    SYSTEM_MEMORY_REGION *region = RegionFromLink(link);
    if (RegionEnd(region) == Start) {
      region->ResourceLength += Length;
    } else if (region->PhysicalStart == end) {
      region->PhysicalStart = Start;
      region->ResourceLength += Length;
    } else {
      continue;
    }
    ListRemove(link);
    ListInsertTail(&touched, link);
  }
  if (IsListEmpty(&touched)) return RegionAppend(ListHead, Start, Length);

  SYSTEM_MEMORY_REGION *first = RegionFromLink(ListFirst(&touched));
  ListRemove(&first->Link);
  while (!IsListEmpty(&touched)) {
    SYSTEM_MEMORY_REGION *other = RegionFromLink(ListFirst(&touched));
    ListRemove(&other->Link);
    const UINT64 low = first->PhysicalStart < other->PhysicalStart ? first->PhysicalStart : other->PhysicalStart;
    const UINT64 high = RegionEnd(first) > RegionEnd(other) ? RegionEnd(first) : RegionEnd(other);
    first->PhysicalStart = low;
    first->ResourceLength = high - low;
    PoolFree(other);
  }
  ListInsertTail(ListHead, &first->Link);
  return EFI_SUCCESS;
}

// Walks the HOB list for system-memory resource descriptors. A HOB whose length could not
// hold its header ends the walk: the next one cannot be found from it.
EFI_STATUS MergeHobList(LIST_LINK *ListHead, const VOID *HobList) {
  const auto *hob = static_cast<const UINT8 *>(HobList);
  for (;;) {
    const auto *header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER))
      return EFI_SUCCESS;
    if (header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && header->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      const auto *resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(hob);
      if (resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
        const EFI_STATUS status = MergeSystemMemoryHob(ListHead, resource);
        if (EFI_ERROR(status)) return status;
      }
    }
    hob += header->HobLength;
  }
}

// RAM in the memory map: cacheable write-back and not a device range.
bool IsRam(const EFI_MEMORY_DESCRIPTOR *Descriptor) {
  return (Descriptor->Attribute & EFI_MEMORY_WB) != 0 && Descriptor->Type != EfiMemoryMappedIO &&
         Descriptor->Type != EfiMemoryMappedIOPortSpace;
}

// The memory map's RAM merged into the list; the region at the lowest address then moves to
// the head, so "the first region" is the bottom of memory whatever order the firmware lists
// its map in.
EFI_STATUS MergeMemoryMap(LIST_LINK *ListHead) {
  UINTN mapSize = 0;
  UINTN mapKey = 0;
  UINTN descriptorSize = 0;
  UINT32 version = 0;
  EFI_STATUS status = gBS->GetMemoryMap(&mapSize, nullptr, &mapKey, &descriptorSize, &version);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  // Room for the records the allocation below may add to the map.
  mapSize += 4 * descriptorSize;
  auto *map = static_cast<UINT8 *>(PoolAlloc(mapSize));
  if (map == nullptr) return EFI_OUT_OF_RESOURCES;
  status = gBS->GetMemoryMap(&mapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map), &mapKey, &descriptorSize,
                             &version);
  if (!EFI_ERROR(status) && descriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    for (UINTN offset = 0; offset + descriptorSize <= mapSize; offset += descriptorSize) {
      const auto *descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map + offset);
      if (!IsRam(descriptor) || descriptor->NumberOfPages > (~UINT64(0) >> EFI_PAGE_SHIFT)) continue;
      status = MergeRange(ListHead, descriptor->PhysicalStart, descriptor->NumberOfPages << EFI_PAGE_SHIFT);
      if (EFI_ERROR(status)) break;
    }
  }
  PoolFree(map);

  LIST_LINK *lowest = ListFirst(ListHead);
  LIST_LINK *link;
  LIST_FOR_EACH(link, ListHead) {
    if (RegionFromLink(link)->PhysicalStart < RegionFromLink(lowest)->PhysicalStart) lowest = link;
  }
  if (lowest != ListHead) {
    ListRemove(lowest);
    ListInsertHead(ListHead, lowest);
  }
  return EFI_ERROR(status) ? status : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MergeSystemMemoryHob(LIST_LINK *ListHead, const EFI_HOB_RESOURCE_DESCRIPTOR *Hob) {
  return MergeRange(ListHead, Hob->PhysicalStart, Hob->ResourceLength);
}

EFI_STATUS CollectSystemMemory(LIST_LINK *ListHead) {
  ListInitHead(ListHead);
  EFI_STATUS status = EFI_SUCCESS;
  if (gLoaderHobList != nullptr) status = MergeHobList(ListHead, gLoaderHobList);
  if (EFI_ERROR(status)) return status;
  if (IsListEmpty(ListHead)) {
    DEBUG_PRINT(DEBUG_INFO, "No system memory in a HOB list: taking it from the memory map\n");
    status = MergeMemoryMap(ListHead);
    if (EFI_ERROR(status)) return status;
  }
  return IsListEmpty(ListHead) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

VOID SystemMemoryRelease(LIST_LINK *ListHead) {
  while (!IsListEmpty(ListHead)) {
    LIST_LINK *link = ListFirst(ListHead);
    ListRemove(link);
    PoolFree(link);
  }
}
