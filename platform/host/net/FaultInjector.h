// Faults on one direction of one port of the virtual segment: loss, duplication and
// reordering, each either on every Nth frame or at a pseudo-random rate from a seed, so a
// run is the same every time.
//
// Frames are numbered from 1 as they enter the injector. For each frame the checks run in a
// fixed order: loss first (a lost frame goes nowhere), then reordering (the frame is held
// back and leaves right after the next frame that gets through; while one frame is held no
// other is), then duplication (the frame leaves twice). Each rate check draws one number
// from the generator, and only checks that are switched on draw, so equal settings give
// equal runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/net/EthernetFrame.h"

namespace host {

struct FaultSettings {
  uint32_t dropEvery = 0;  // lose frames N, 2N, ... (0: off)
  uint32_t dropPerMillion = 0;
  uint32_t duplicateEvery = 0;
  uint32_t duplicatePerMillion = 0;
  uint32_t reorderEvery = 0;
  uint32_t reorderPerMillion = 0;
  uint64_t seed = 1;
};

struct FaultCounts {
  uint64_t entered = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
};

class FaultInjector {
 public:
  // New settings start over: the frame count, the counters and the generator. A frame
  // held back stays held until the next frame gets through or Release takes it.
  void Configure(const FaultSettings &settings);
  void Clear() { Configure(FaultSettings{}); }
  bool Active() const;

  // The frames that leave for one that enters, in the order they leave.
  std::vector<Frame> Pass(Frame frame);
  // The frame held back for reordering, if any; it is no longer held.
  std::optional<Frame> Release();

  const FaultCounts &Counts() const { return counts_; }

 private:
  bool Hit(uint32_t every, uint32_t perMillion);
  uint64_t Next();

  FaultSettings settings_;
  uint64_t state_ = 1;
  FaultCounts counts_;
  std::optional<Frame> held_;
};

}  // namespace host
