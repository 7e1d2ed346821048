// The virtual Ethernet segment: a hub on which NICs (each a controller handle with a device
// path and EFI_SIMPLE_NETWORK_PROTOCOL), scripted peers and TAP devices meet.
//
//   host::EthernetSegment segment(fw);                 // declare after the firmware
//   host::VirtualNic &a = segment.AddNic({2, 0, 0, 0, 0, 1});
//   host::ScriptedPeer &peer = segment.AddPeer({2, 0, 0, 0, 0, 9});
//   a.Snp()->Start(a.Snp()); ...                        // what a network driver does
//   peer.Inject(host::BuildFrame(...));                 // into every other port
//
// Every frame a port sends reaches every other port (or the one it names), passing the
// sender's transmit faults, then each receiver's receive faults; the receiver then decides
// whether it wants it (a NIC's state, media and filters; a peer's address).
//
// Delivery timing: at once by default. A frame sent while another delivery is running is
// queued and delivered after it, so a peer that answers from its handler never recurses.
// With SetLatency(t) every frame reaches its receivers t (100 ns units) later on the
// firmware's virtual clock, delivered by a scheduled action that WaitForEvent or
// fw.AdvanceTime runs; frames keep their order.
//
// The segment must go before its firmware (declare it after), and before a FirmwareTest
// fixture's TearDown checks the firmware (its NICs' WaitForPacket events are open until it
// goes: hold it in a unique_ptr and reset that first). A firmware restart leaves it
// dangling: make a new one. Its destructor uninstalls every NIC (a driver bound
// to one is stopped first).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/net/EthernetFrame.h"
#include "platform/host/net/ScriptedPeer.h"
#include "platform/host/net/SegmentPort.h"
#include "platform/host/net/TapPort.h"
#include "platform/host/net/VirtualNic.h"

namespace host {

class Firmware;

class EthernetSegment {
 public:
  // The most deliveries one burst may run before the segment calls it a storm (two peers
  // that answer each other forever) and records a firmware fault.
  static constexpr size_t kDeliveryBurstLimit = 20000;

  explicit EthernetSegment(Firmware &firmware);
  ~EthernetSegment();
  EthernetSegment(const EthernetSegment &) = delete;
  EthernetSegment &operator=(const EthernetSegment &) = delete;

  // A new NIC: a controller handle carrying its device path and SNP (state stopped).
  VirtualNic &AddNic(const MacAddress &mac, const NicOptions &options = {});
  ScriptedPeer &AddPeer(const MacAddress &mac, const PeerOptions &options = {});
  // A Linux TAP device as a port of the segment; null with *error set when it cannot be
  // opened (not root, no /dev/net/tun). From then on WaitForEvent's idle rounds and the
  // NICs' Receive, GetStatus and WaitForPacket read it.
  TapPort *AttachTap(const TapOptions &options, std::string *error);

  Firmware &Fw() { return firmware_; }
  const std::vector<std::unique_ptr<VirtualNic>> &Nics() const { return nics_; }

  // 0 (the default) delivers at once; otherwise frames arrive this much later (100 ns units).
  void SetLatency(uint64_t latency) { latency_ = latency; }
  uint64_t Latency() const { return latency_; }
  // Sends every frame a reorder fault is holding back, on every port.
  void ReleaseHeld();

  // Reads whatever the TAP devices have; true when a frame came in.
  bool Poll();
  // Polls the TAP devices, waiting in real time, until done() is true or limit has passed;
  // returns done(). The virtual clock does not move.
  bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

  // ---- For the ports
  // Puts a frame on the wire from `from`, to every other port or only to `only`.
  void Send(SegmentPort &from, Frame frame, SegmentPort *only = nullptr);

 private:
  struct Delivery {
    SegmentPort *to;
    Frame frame;
  };

  void Fan(SegmentPort &from, Frame frame, SegmentPort *only);
  void Deliver(SegmentPort *to, Frame frame);
  void Drain();
  std::vector<SegmentPort *> Ports() const;
  bool IsPort(const SegmentPort *port) const;

  Firmware &firmware_;
  std::vector<std::unique_ptr<VirtualNic>> nics_;
  std::vector<std::unique_ptr<ScriptedPeer>> peers_;
  std::vector<std::unique_ptr<TapPort>> taps_;
  std::vector<Delivery> pending_;
  bool draining_ = false;
  bool polling_ = false;
  uint64_t latency_ = 0;
  int idleHook_ = 0;
  // Scheduled deliveries check this before touching the segment, which may be gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace host
