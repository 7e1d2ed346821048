// Device tree preparation and the system memory regions. The system memory list is built
// here; the tree edits come with their own issue.
#pragma once

#include <uefi/Uefi.h>

#include "lib/base/List.h"

// One region of system memory; no two regions of one list touch or overlap.
struct SYSTEM_MEMORY_REGION {
  LIST_LINK Link;
  UINT64 PhysicalStart;
  UINT64 ResourceLength;
};

// Initialises ListHead and merges every system-memory resource descriptor of the HOB list
// into it; EFI_NOT_FOUND when there is none.
EFI_STATUS CollectSystemMemory(LIST_LINK *ListHead);
