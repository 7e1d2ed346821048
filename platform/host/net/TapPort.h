// A Linux TAP device as a port of the virtual segment, so the Linux network stack is a
// station on it: every frame on the segment is written to the device (Linux filters by
// address itself), and every frame Linux sends on it is read back and put on the segment.
//
// The device is opened non-blocking with IFF_TAP | IFF_NO_PI and goes away when the port
// does. Linux runs in real time while the firmware runs on a virtual clock, so the device
// is read whenever the firmware could notice a frame: in WaitForEvent's idle rounds (each
// such round first waits up to idleWait of real time for Linux, so a timer on the virtual
// clock cannot run out before Linux had the chance to answer), and in the NICs' Receive,
// GetStatus and WaitForPacket. EthernetSegment::PumpUntil reads it for a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/net/SegmentPort.h"

namespace host {

struct TapOptions {
  // The interface name; empty picks one unique to this process ("tsl<pid>t<n>").
  std::string name;
  std::chrono::microseconds idleWait{2000};
  // The most frames one poll reads, so a flood cannot hold the firmware.
  size_t readBurst = 64;
};

struct TapCounts {
  uint64_t toLinux = 0;
  uint64_t fromLinux = 0;
  uint64_t writeErrors = 0;  // refused by the device (too short, too long, queue full)
};

class TapPort : public SegmentPort {
 public:
  // Opens the device; null with *error set when it cannot.
  static std::unique_ptr<TapPort> Open(EthernetSegment &segment, const TapOptions &options, std::string *error);
  ~TapPort() override;

  const std::string &Name() const { return name_; }
  const TapOptions &Options() const { return options_; }
  const TapCounts &Counts() const { return counts_; }

  // Reads up to readBurst frames onto the segment; true when one came.
  bool Poll();
  // Waits up to timeout of real time until the device has a frame to read.
  bool WaitReadable(std::chrono::microseconds timeout) const;

 private:
  TapPort(EthernetSegment &segment, int fd, std::string name, const TapOptions &options)
      : SegmentPort(segment), fd_(fd), name_(std::move(name)), options_(options) {}
  void Arrive(const Frame &frame) override;

  int fd_;
  Frame readBuffer_;
  std::string name_;
  TapOptions options_;
  TapCounts counts_;
};

}  // namespace host
