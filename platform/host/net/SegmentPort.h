// One attachment to the virtual segment: a NIC, a scripted peer or a TAP device. Each port
// has fault injectors for the frames it sends and for the frames that reach it.
#pragma once

#include "platform/host/net/EthernetFrame.h"
#include "platform/host/net/FaultInjector.h"

namespace host {

class EthernetSegment;

class SegmentPort {
 public:
  virtual ~SegmentPort() = default;
  SegmentPort(const SegmentPort &) = delete;
  SegmentPort &operator=(const SegmentPort &) = delete;

  // Faults on the frames this port sends (before they fan out) and on those that reach it.
  FaultInjector &TransmitFaults() { return transmitFaults_; }
  FaultInjector &ReceiveFaults() { return receiveFaults_; }

 protected:
  explicit SegmentPort(EthernetSegment &segment) : segment_(segment) {}

  EthernetSegment &segment_;

 private:
  friend class EthernetSegment;
  // A frame on the wire has reached this port, past its receive faults. The port decides
  // whether it wants it (address filters, state).
  virtual void Arrive(const Frame &frame) = 0;

  FaultInjector transmitFaults_;
  FaultInjector receiveFaults_;
};

}  // namespace host
