// A NIC on the virtual segment: a controller handle with a device path (vendor hardware
// node, MAC node, optional VLAN node) and EFI_SIMPLE_NETWORK_PROTOCOL with the semantics of
// a real adapter:
//
// - States stopped -> started -> initialized. Members that need an initialized adapter
//   answer EFI_NOT_STARTED when it is stopped and EFI_DEVICE_ERROR when it is only started;
//   Start on a started adapter is EFI_ALREADY_STARTED, Stop or Initialize on an
//   initialized one EFI_DEVICE_ERROR.
// - Receive filters in hardware: unicast to the current address, the multicast list (up to
//   16), broadcast, promiscuous, promiscuous multicast. Frames that pass go into a bounded
//   receive queue; overflow is dropped and counted (RxDroppedFrames). Frames shorter than
//   the 14-byte header or longer than 1514 bytes are dropped and counted (RxUndersizeFrames,
//   RxOversizeFrames), so a driver above only ever sees 14..1514 bytes.
// - Transmit copies the frame onto the wire at once and keeps the caller's buffer pointer
//   for GetStatus to hand back, once, oldest first. At most transmitRingSize buffers wait
//   for recycling; past that Transmit answers EFI_NOT_READY, as a full ring does.
// - With the cable pulled (SetMediaPresent(false)) nothing reaches the adapter, and what it
//   transmits is accepted, counted as TxDroppedFrames and lost.
// - Reset and Shutdown empty the receive queue and forget buffers awaiting recycling;
//   Shutdown also clears the filters and the multicast list.
//
// SnpQuirks switch on, one by one, the ways U-Boot's simple network protocol departs from
// this (docs/firmware-differences.md); SnpQuirks::Uboot() is U-Boot's NIC.
#pragma once

#include <uefi/Uefi.h>
#include <uefi/protocol/SimpleNetwork.h>

#include <deque>
#include <optional>
#include <vector>

#include "platform/host/net/SegmentPort.h"

namespace host {

class Firmware;

// The vendor GUID of the hardware node at the root of every NIC's device path.
inline constexpr EFI_GUID gHostEthernetSegmentVendorGuid = {
    0x3c1e5a0d, 0x6b2f, 0x4e87, {0x9a, 0x41, 0x7d, 0x02, 0xc5, 0x58, 0xe3, 0x16}};

struct SnpQuirks {
  // ReceiveFilterMask 0, no multicast list, ReceiveFilters EFI_UNSUPPORTED in every state,
  // and every frame on the segment reaches the NIC.
  bool noReceiveFilters = false;
  // PermanentAddress and BroadcastAddress all zeros: only CurrentAddress is filled in.
  bool onlyCurrentAddress = false;
  // MediaPresentSupported and MediaPresent FALSE, whatever the cable (frames still flow
  // while it is plugged).
  bool noMediaDetection = false;
  // MacAddressChangeable and MultipleTxSupported FALSE; StationAddress and Statistics
  // EFI_UNSUPPORTED in every state.
  bool minimalMembers = false;
  // Initialize on an initialized NIC succeeds, Stop on one succeeds (and shuts it down), and
  // MCastIpToMac works once the NIC is started.
  bool lenientStates = false;
  // WaitForPacket is signalled when a frame arrives and stays signalled until it is checked,
  // even once the frame has been received.
  bool stickyWaitForPacket = false;
  // MaxPacketSize counts more than the payload of an Ethernet frame (U-Boot: 1522), and
  // Transmit takes up to MediaHeaderSize + this.
  UINT32 maxPacketSize = 1500;

  // Every switch on: the SNP of U-Boot 2023.01 over virtio-net.
  static constexpr SnpQuirks Uboot() {
    SnpQuirks q;
    q.noReceiveFilters = q.onlyCurrentAddress = q.noMediaDetection = true;
    q.minimalMembers = q.lenientStates = q.stickyWaitForPacket = true;
    q.maxPacketSize = 1522;
    return q;
  }
};

struct NicOptions {
  // Appends a VLAN node with this id to the device path.
  std::optional<uint16_t> vlanId;
  size_t receiveQueueLimit = 64;
  size_t transmitRingSize = 32;
  bool mediaPresent = true;
  SnpQuirks quirks;
};

class VirtualNic : public SegmentPort {
 public:
  static constexpr UINT32 kReceiveFilterMask =
      EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
      EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
      EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

  // Made by EthernetSegment::AddNic; index numbers the NIC in its vendor node.
  VirtualNic(EthernetSegment &segment, Firmware &firmware, UINT32 index, const MacAddress &mac,
             const NicOptions &options);
  ~VirtualNic() override;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp() { return &binding_.protocol; }
  EFI_SIMPLE_NETWORK_MODE &Mode() { return mode_; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path_.data()); }
  size_t DevicePathSize() const { return path_.size(); }
  MacAddress PermanentMac() const { return FromEfiMac(mode_.PermanentAddress); }
  MacAddress CurrentMac() const { return FromEfiMac(mode_.CurrentAddress); }

  // Pulls (false) or plugs (true) the cable.
  void SetMediaPresent(bool present);
  size_t ReceiveQueued() const { return receiveQueue_.size(); }
  size_t TransmitAwaitingRecycle() const { return recycle_.size(); }
  const EFI_NETWORK_STATISTICS &Statistics() const { return statistics_; }

 private:
  struct Binding {
    EFI_SIMPLE_NETWORK_PROTOCOL protocol;
    UINT32 signature;
    VirtualNic *owner;
  };
  static constexpr UINT32 kSignature = 0x4e494356;  // "VCIN"

  void Arrive(const Frame &frame) override;
  bool Accepts(const MacAddress &dst) const;
  EFI_STATUS RequireInitialized() const;
  void BuildDevicePath(UINT32 index, const MacAddress &mac, const NicOptions &options);
  void ClearQueues();
  // What Shutdown does to the NIC besides its state: queues, filters and multicast list go.
  void DropFiltersAndQueues();

  static VirtualNic *From(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Start(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                      UINTN ExtraTxBufferSize);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
  static EFI_STATUS EFIAPI Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  static EFI_STATUS EFIAPI ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                          BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                          EFI_MAC_ADDRESS *MCastFilter);
  static EFI_STATUS EFIAPI StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New);
  static EFI_STATUS EFIAPI StatisticsMember(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                            UINTN *StatisticsSize, EFI_NETWORK_STATISTICS *StatisticsTable);
  static EFI_STATUS EFIAPI MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *IP,
                                        EFI_MAC_ADDRESS *MAC);
  static EFI_STATUS EFIAPI NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset,
                                  UINTN BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf);
  static EFI_STATUS EFIAPI Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize,
                                    VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr,
                                    UINT16 *Protocol);
  static EFI_STATUS EFIAPI Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize,
                                   VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr,
                                   UINT16 *Protocol);
  static VOID EFIAPI WaitForPacketNotify(EFI_EVENT Event, VOID *Context);

  Firmware &firmware_;
  NicOptions options_;
  Binding binding_{};
  EFI_SIMPLE_NETWORK_MODE mode_{};
  EFI_NETWORK_STATISTICS statistics_{};
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  std::deque<Frame> receiveQueue_;
  std::deque<VOID *> recycle_;
  UINT32 interrupts_ = 0;  // latched until GetStatus reads them
  bool cablePlugged_ = true;
  bool frameArrived_ = false;  // since WaitForPacket last said so (stickyWaitForPacket)
};

}  // namespace host
