// Counts of the boot services whose cost on real firmware grows with how often they are
// called and with what is alive: pool memory (U-Boot's pool is page-granular over its memory
// map), events (its RestoreTPL and SNP Receive walk every event that exists) and levels. Only
// calls through the boot-services table count, as a shim over gBS on a real firmware would
// see them; the host firmware's own use of its parts does not.
#pragma once

#include <cstdint>

namespace host {

struct ServiceCalls {
  uint64_t allocatePool = 0;
  uint64_t freePool = 0;
  uint64_t createEvent = 0;  // CreateEvent and CreateEventEx
  uint64_t closeEvent = 0;
  uint64_t signalEvent = 0;
  uint64_t raiseTpl = 0;
  uint64_t restoreTpl = 0;

  ServiceCalls operator-(const ServiceCalls &earlier) const {
    return {allocatePool - earlier.allocatePool, freePool - earlier.freePool,     createEvent - earlier.createEvent,
            closeEvent - earlier.closeEvent,     signalEvent - earlier.signalEvent, raiseTpl - earlier.raiseTpl,
            restoreTpl - earlier.restoreTpl};
  }
};

}  // namespace host
