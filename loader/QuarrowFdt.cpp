#include "loader/QuarrowFdt.h"

// Placeholder until the device-tree preparation is built: no resource descriptor is read, so
// the list stays empty and the caller works without a known memory base.
EFI_STATUS CollectSystemMemory(LIST_LINK *ListHead) {
  ListInitHead(ListHead);
  return EFI_NOT_FOUND;
}
