// The narrow view of the whole firmware that its low parts (events, pool) get instead of
// Firmware itself: where a caller bug they detect is recorded, whether boot services have
// ended, and which behaviours of real firmware are switched on.
#pragma once

#include <string>

#include "platform/host/FirmwareQuirks.h"

namespace host {

class FirmwareContext {
 public:
  // Records a caller bug; the test fixture fails the test on any fault it did not take.
  virtual void Fault(const std::string &what) = 0;
  virtual bool BootServicesEnded() const = 0;
  virtual const FirmwareQuirks &Quirks() const = 0;

 protected:
  ~FirmwareContext() = default;
};

}  // namespace host
