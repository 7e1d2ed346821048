/*
 * Emulates a network adapter behind the UEFI Simple Network Protocol, with quirk options that
 * imitate less complete drivers. The segment hands frames to Arrive, which filters and queues them
 * until Receive takes them out; Transmit copies a frame onto the segment and keeps the caller's
 * buffer pointer until GetStatus hands it back. Most protocol members recover the object from the
 * protocol pointer, raise the TPL and check the state before they act. The state goes from stopped
 * through started to initialized, by Start and then Initialize, and frames move only in the last.
 * The mode structure is both what drivers read and what the adapter itself works from.
 */
#include "platform/host/net/VirtualNic.h"

#include <uefi/protocol/DevicePathNodes.h>

#include <algorithm>
#include <cstring>

#include "platform/host/Firmware.h"
#include "platform/host/net/EthernetSegment.h"

namespace host {

namespace {

// Every member runs at TPL_CALLBACK at least, as a real adapter's driver does, so
// notifications that became due while it ran are dispatched when it returns.
class CallbackLevel {
 public:
  explicit CallbackLevel(EventManager &events) : events_(events), old_(events.RaiseToAtLeast(TPL_CALLBACK)) {}
  ~CallbackLevel() { events_.Restore(old_); }
  // A copy would restore the old TPL a second time.
  CallbackLevel(const CallbackLevel &) = delete;
  CallbackLevel &operator=(const CallbackLevel &) = delete;

 private:
  EventManager &events_;
  EFI_TPL old_;
};

// Writes the four bytes that begin each device path node. The length counts the whole node, header
// included, low byte first: 37 is stored as 0x25, 0x00. Writing bytes avoids any need for the node
// to be aligned.
void SetNodeHeader(uint8_t *node, UINT8 type, UINT8 subType, UINT16 length) {
  node[0] = type;
  node[1] = subType;
  node[2] = static_cast<uint8_t>(length);
  node[3] = static_cast<uint8_t>(length >> 8);
}

// Unsupported counters read as all ones.
void MarkUnsupported(EFI_NETWORK_STATISTICS *s) {
  // Clearing the statistics also wipes these marks, so this must run again after each reset.
  for (UINT64 *field : {&s->RxCrcErrorFrames, &s->TxCrcErrorFrames, &s->Collisions, &s->UnsupportedProtocol,
                        &s->RxDuplicatedFrames, &s->RxDecryptErrorFrames, &s->TxErrorFrames, &s->TxRetryFrames})
    *field = ~UINT64(0);
}

// Compares only the bytes of the MacAddress; the rest of the larger EFI_MAC_ADDRESS is padding and
// does not matter.
bool SameMac(const EFI_MAC_ADDRESS &a, const MacAddress &b) { return std::equal(b.begin(), b.end(), a.Addr); }

}  // namespace

// Fills the mode and the member table first and installs the protocols last, because from then on
// drivers can find the adapter and call it.
VirtualNic::VirtualNic(EthernetSegment &segment, Firmware &firmware, UINT32 index, const MacAddress &mac,
                       const NicOptions &options)
    : SegmentPort(segment), firmware_(firmware), options_(options), cablePlugged_(options.mediaPresent) {
  const SnpQuirks &quirks = options.quirks;
  mode_.State = EfiSimpleNetworkStopped;
  mode_.HwAddressSize = 6;
  mode_.MediaHeaderSize = kEthernetHeaderSize;
  mode_.MaxPacketSize = quirks.maxPacketSize;
  // An empty mask tells drivers there is nothing to set; Accepts then takes every frame, and
  // ReceiveFilters answers EFI_UNSUPPORTED.
  mode_.ReceiveFilterMask = quirks.noReceiveFilters ? 0 : kReceiveFilterMask;
  mode_.MaxMCastFilterCount = quirks.noReceiveFilters ? 0 : MAX_MCAST_FILTER_CNT;
  mode_.CurrentAddress = ToEfiMac(mac);
  if (!quirks.onlyCurrentAddress) {
    mode_.PermanentAddress = ToEfiMac(mac);
    mode_.BroadcastAddress = ToEfiMac(kBroadcastMac);
  }
  mode_.IfType = NET_IFTYPE_ETHERNET;
  mode_.MacAddressChangeable = quirks.minimalMembers ? FALSE : TRUE;
  mode_.MultipleTxSupported = quirks.minimalMembers ? FALSE : TRUE;
  mode_.MediaPresentSupported = quirks.noMediaDetection ? FALSE : TRUE;
  // Without media detection this stays FALSE even with the cable in; MediaPresentSupported, also
  // FALSE, tells a driver not to rely on it.
  mode_.MediaPresent = cablePlugged_ && !quirks.noMediaDetection ? TRUE : FALSE;
  MarkUnsupported(&statistics_);

  EFI_SIMPLE_NETWORK_PROTOCOL &p = binding_.protocol;
  p.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  p.Start = Start;
  p.Stop = Stop;
  p.Initialize = Initialize;
  p.Reset = Reset;
  p.Shutdown = Shutdown;
  p.ReceiveFilters = ReceiveFilters;
  p.StationAddress = StationAddress;
  p.Statistics = StatisticsMember;
  p.MCastIpToMac = MCastIpToMac;
  p.NvData = NvData;
  p.GetStatus = GetStatus;
  p.Transmit = Transmit;
  p.Receive = Receive;
  p.Mode = &mode_;
  // From checks the signature before it trusts the owner pointer, so both must be set before the
  // protocol is installed.
  binding_.signature = kSignature;
  binding_.owner = this;
  // A wait event's notification runs when someone checks or waits on the event, which is when
  // WaitForPacketNotify looks for frames.
  firmware_.Events().Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForPacketNotify, this, nullptr, &p.WaitForPacket);

  BuildDevicePath(index, mac, options);
  HandleDatabase &handles = firmware_.Handles();
  // The path goes on first, so a driver that finds the network protocol finds the path on the same
  // handle.
  handles.Install(&handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, DevicePath());
  handles.Install(&handle_, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE, Snp());
}

VirtualNic::~VirtualNic() {
  // Uninstalling stops a driver that still holds the protocol BY_DRIVER.
  HandleDatabase &handles = firmware_.Handles();
  // A handle ceases to exist with its last protocol, so it is looked up again before each removal.
  // The network protocol goes first, the reverse of the constructor's order.
  if (handles.IsHandle(handle_)) {
    handles.Uninstall(handle_, &gEfiSimpleNetworkProtocolGuid, Snp());
    if (handles.IsHandle(handle_)) handles.Uninstall(handle_, &gEfiDevicePathProtocolGuid, DevicePath());
  }
  if (firmware_.Events().IsEvent(binding_.protocol.WaitForPacket)) firmware_.Events().Close(binding_.protocol.WaitForPacket);
  binding_.signature = 0;
}

void VirtualNic::BuildDevicePath(UINT32 index, const MacAddress &mac, const NicOptions &options) {
  // Vendor(guid, index) / MAC(mac, Ethernet) [/ Vlan(id)] / End. The index keeps two NICs
  // with the same MAC (an address-conflict test) on distinct paths.
  constexpr UINT16 kVendorLength = sizeof(DEVICE_NODE_VENDOR) + sizeof(UINT32);
  constexpr UINT16 kMacLength = sizeof(DEVICE_NODE_MAC_ADDRESS);
  constexpr UINT16 kVlanLength = sizeof(DEVICE_NODE_VLAN);
  // With the usual UEFI node sizes this is 24 + 37 + 4 = 65 bytes, or 71 with the 6-byte VLAN
  // node. An id of 0 still gets a node, since the test is whether an id was given.
  size_t size = kVendorLength + kMacLength + (options.vlanId ? kVlanLength : 0) + END_DEVICE_PATH_LENGTH;
  // The zero fill also supplies the padding after the MAC, whose field is longer than the address.
  path_.assign(size, 0);
  uint8_t *node = path_.data();

  SetNodeHeader(node, HARDWARE_DEVICE_PATH, HW_SUBTYPE_VENDOR, kVendorLength);
  std::memcpy(node + offsetof(DEVICE_NODE_VENDOR, Guid), &gHostEthernetSegmentVendorGuid, sizeof(EFI_GUID));
  // The index follows the GUID as vendor data; memcpy is used because a node may start at any
  // address.
  std::memcpy(node + sizeof(DEVICE_NODE_VENDOR), &index, sizeof(index));
  node += kVendorLength;

  SetNodeHeader(node, MESSAGING_DEVICE_PATH, MSG_SUBTYPE_MAC_ADDRESS, kMacLength);
  std::copy(mac.begin(), mac.end(), node + offsetof(DEVICE_NODE_MAC_ADDRESS, MacAddress));
  node[offsetof(DEVICE_NODE_MAC_ADDRESS, IfType)] = NET_IFTYPE_ETHERNET;
  node += kMacLength;

  if (options.vlanId) {
    SetNodeHeader(node, MESSAGING_DEVICE_PATH, MSG_SUBTYPE_VLAN, kVlanLength);
    UINT16 id = *options.vlanId;
    std::memcpy(node + offsetof(DEVICE_NODE_VLAN, VlanId), &id, sizeof(id));
    node += kVlanLength;
  }
  SetNodeHeader(node, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
}

// The cable state decides whether frames pass; the mode field is only what drivers are told. With
// noMediaDetection a pulled cable therefore stops traffic without any sign in the mode. Frames
// already queued can still be received.
void VirtualNic::SetMediaPresent(bool present) {
  cablePlugged_ = present;
  if (!options_.quirks.noMediaDetection) mode_.MediaPresent = present ? TRUE : FALSE;
}

// ---- The wire side ----------------------------------------------------------------------

bool VirtualNic::Accepts(const MacAddress &dst) const {
  // Decides by destination whether a frame is for this adapter. With only the unicast and
  // broadcast filters on, a frame to 01:00:5e:00:00:01 is refused, as is one to another station's
  // address.
  if (options_.quirks.noReceiveFilters) return true;
  UINT32 filters = mode_.ReceiveFilterSetting;
  if (filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) return true;
  // Broadcast is a group address too, so it must be settled before the multicast test or it would
  // need a multicast filter.
  if (dst == kBroadcastMac) return (filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  if (IsGroupMac(dst)) {
    if (filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) return true;
    if (!(filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST)) return false;
    for (UINT32 i = 0; i < mode_.MCastFilterCount; ++i)
      if (SameMac(mode_.MCastFilter[i], dst)) return true;
    return false;
  }
  // Uses the current address, so a change made by StationAddress applies to the next frame.
  return (filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 && SameMac(mode_.CurrentAddress, dst);
}

// Called for frames coming from the segment. Outside the initialized state, or with the cable out,
// they vanish without being counted.
void VirtualNic::Arrive(const Frame &frame) {
  if (mode_.State != EfiSimpleNetworkInitialized || !cablePlugged_) return;
  // Size comes before the filters: the destination cannot be read from a frame shorter than its
  // header. Badly sized frames are therefore counted whatever their address.
  if (frame.size() < kEthernetHeaderSize || frame.size() > kEthernetMaxFrame) {
    ++statistics_.RxTotalFrames;
    ++(frame.size() < kEthernetHeaderSize ? statistics_.RxUndersizeFrames : statistics_.RxOversizeFrames);
    return;
  }
  MacAddress dst;
  FrameDestination(frame, &dst);
  if (!Accepts(dst)) return;
  ++statistics_.RxTotalFrames;
  // A full queue drops the newest frame and keeps the older ones. The drop counts in the total but
  // not among the good frames: with a limit of 2, three accepted frames give total 3, good 2,
  // dropped 1.
  if (receiveQueue_.size() >= options_.receiveQueueLimit) {
    ++statistics_.RxDroppedFrames;
    return;
  }
  receiveQueue_.push_back(frame);
  // Stays set after Receive has emptied the queue, until WaitForPacketNotify or ClearQueues clears
  // it.
  if (options_.quirks.stickyWaitForPacket) frameArrived_ = true;
  ++statistics_.RxGoodFrames;
  statistics_.RxTotalBytes += frame.size();
  if (dst == kBroadcastMac)
    ++statistics_.RxBroadcastFrames;
  else if (IsGroupMac(dst))
    ++statistics_.RxMulticastFrames;
  else
    ++statistics_.RxUnicastFrames;
  interrupts_ |= EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT;
}

// Forgets transmit buffers not yet handed back by GetStatus. They belong to the caller, so nothing
// is freed here. Filters and statistics are kept.
void VirtualNic::ClearQueues() {
  receiveQueue_.clear();
  recycle_.clear();
  interrupts_ = 0;
  frameArrived_ = false;
}

// Leaves the adapter accepting nothing until ReceiveFilters is called again, unless the
// noReceiveFilters quirk is on. The statistics survive.
void VirtualNic::DropFiltersAndQueues() {
  ClearQueues();
  mode_.ReceiveFilterSetting = 0;
  mode_.MCastFilterCount = 0;
  std::fill(std::begin(mode_.MCastFilter), std::end(mode_.MCastFilter), EFI_MAC_ADDRESS{});
}

// ---- The protocol -------------------------------------------------------------------------

VirtualNic *VirtualNic::From(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return nullptr;
  // The cast holds only while the protocol is the first member of Binding, so that both share one
  // address.
  auto *binding = reinterpret_cast<Binding *>(This);
  if (binding->signature != kSignature) return nullptr;
  return binding->owner;
}

EFI_STATUS VirtualNic::RequireInitialized() const {
  switch (mode_.State) {
    case EfiSimpleNetworkInitialized:
      return EFI_SUCCESS;
    case EfiSimpleNetworkStopped:
      return EFI_NOT_STARTED;
    // Started but not initialized ends up here.
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI VirtualNic::Start(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (nic->mode_.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  nic->mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Stop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (nic->mode_.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  bool lenient = nic->options_.quirks.lenientStates;
  // A lenient adapter may be stopped without Shutdown, so the cleanup Shutdown would do happens
  // here. A strict one answers EFI_DEVICE_ERROR and stays initialized.
  if (nic->mode_.State == EfiSimpleNetworkInitialized && lenient) nic->DropFiltersAndQueues();
  else if (nic->mode_.State != EfiSimpleNetworkStarted) return EFI_DEVICE_ERROR;
  nic->mode_.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Initialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                         UINTN ExtraTxBufferSize) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (nic->mode_.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // Lenient adapters accept a second Initialize. It empties the queues but keeps the receive
  // filters, as only ClearQueues runs.
  bool again = nic->mode_.State == EfiSimpleNetworkInitialized && nic->options_.quirks.lenientStates;
  if (nic->mode_.State != EfiSimpleNetworkStarted && !again) return EFI_DEVICE_ERROR;
  // The extra buffer space is the caller's wish for more ring memory; queues here are sized
  // by NicOptions, so it changes nothing.
  nic->ClearQueues();
  nic->mode_.State = EfiSimpleNetworkInitialized;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Reset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  // State, filters and station address stay as they are; only queued traffic and pending
  // interrupts go. ExtendedVerification has no effect.
  nic->ClearQueues();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Shutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  nic->DropFiltersAndQueues();
  // Back to started, not stopped: Initialize may follow directly, without another Start.
  nic->mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::ReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                             BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                             EFI_MAC_ADDRESS *MCastFilter) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  if (nic->options_.quirks.noReceiveFilters) return EFI_UNSUPPORTED;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  EFI_SIMPLE_NETWORK_MODE &mode = nic->mode_;
  // One unsupported bit in either argument refuses the whole call. All checks come before the
  // first change, so a refused call leaves the filters and the list as they were.
  if ((Enable & ~mode.ReceiveFilterMask) != 0 || (Disable & ~mode.ReceiveFilterMask) != 0)
    return EFI_INVALID_PARAMETER;
  // A new list must be complete and hold multicast addresses only; enabling multicast
  // without resetting the list needs one.
  bool enablingMulticast = (Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0 &&
                           (Disable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0 && !ResetMCastFilter;
  // A list is stored even when Enable does not name multicast; it then takes effect once that
  // filter is on.
  bool newList = !ResetMCastFilter && MCastFilterCnt != 0;
  if (enablingMulticast && MCastFilterCnt == 0) return EFI_INVALID_PARAMETER;
  if (newList) {
    if (MCastFilterCnt > mode.MaxMCastFilterCount || MCastFilter == nullptr) return EFI_INVALID_PARAMETER;
    for (UINTN i = 0; i < MCastFilterCnt; ++i)
      if (!IsGroupMac(FromEfiMac(MCastFilter[i]))) return EFI_INVALID_PARAMETER;
  }

  // Disable wins over Enable for a bit in both. From 0x05 (unicast, broadcast), enabling 0x02 and
  // disabling 0x04 gives 0x03 (unicast, multicast).
  mode.ReceiveFilterSetting = (mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    mode.MCastFilterCount = 0;
    std::fill(std::begin(mode.MCastFilter), std::end(mode.MCastFilter), EFI_MAC_ADDRESS{});
    // Resetting the list turns multicast off even if the same call enabled it, since no address
    // would be left to match.
    mode.ReceiveFilterSetting &= ~EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  } else if (newList) {
    std::fill(std::begin(mode.MCastFilter), std::end(mode.MCastFilter), EFI_MAC_ADDRESS{});
    // The round trip through MacAddress keeps only the address bytes and drops whatever the caller
    // left in the padding.
    for (UINTN i = 0; i < MCastFilterCnt; ++i) mode.MCastFilter[i] = ToEfiMac(FromEfiMac(MCastFilter[i]));
    mode.MCastFilterCount = static_cast<UINT32>(MCastFilterCnt);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::StationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  if (nic->options_.quirks.minimalMembers) return EFI_UNSUPPORTED;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  if (!Reset && New == nullptr) return EFI_INVALID_PARAMETER;
  // New is read only when Reset is false, so it may be null for a reset.
  nic->mode_.CurrentAddress = Reset ? nic->mode_.PermanentAddress : ToEfiMac(FromEfiMac(*New));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::StatisticsMember(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                               UINTN *StatisticsSize, EFI_NETWORK_STATISTICS *StatisticsTable) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  if (nic->options_.quirks.minimalMembers) return EFI_UNSUPPORTED;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  // Both pointers may be null only when the caller just wants the counters cleared.
  if (StatisticsSize == nullptr && (StatisticsTable != nullptr || !Reset)) return EFI_INVALID_PARAMETER;
  if (StatisticsSize != nullptr) {
    // A null table asks for the size and gets the same answer as a short buffer. Returning here
    // skips the reset below, so counters the caller did not receive are not lost.
    if (StatisticsTable == nullptr || *StatisticsSize < sizeof(EFI_NETWORK_STATISTICS)) {
      *StatisticsSize = sizeof(EFI_NETWORK_STATISTICS);
      return EFI_BUFFER_TOO_SMALL;
    }
    *StatisticsTable = nic->statistics_;
    *StatisticsSize = sizeof(EFI_NETWORK_STATISTICS);
  }
  // Comes after the copy, so a call that reads and resets gets the old values.
  if (Reset) {
    nic->statistics_ = EFI_NETWORK_STATISTICS{};
    MarkUnsupported(&nic->statistics_);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::MCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *IP,
                                           EFI_MAC_ADDRESS *MAC) {
  VirtualNic *nic = From(This);
  if (nic == nullptr || IP == nullptr || MAC == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  // The quirk excuses only the started state; a stopped adapter still answers EFI_NOT_STARTED.
  bool startedWillDo = nic->mode_.State == EfiSimpleNetworkStarted && nic->options_.quirks.lenientStates;
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status) && !startedWillDo) return status;
  EFI_MAC_ADDRESS out{};
  if (IPv6) {
    // IPv6 multicast addresses begin with 0xff: ff02::1 becomes 33:33:00:00:00:01.
    if (IP->v6.Addr[0] != 0xff) return EFI_INVALID_PARAMETER;
    EtherMulticastOfIp6(IP->v6.Addr, out.Addr);
  } else {
    if ((IP->v4.Addr[0] & 0xf0) != 0xe0) return EFI_INVALID_PARAMETER;
    EtherMulticastOfIp4(IP->v4.Addr, out.Addr);
  }
  *MAC = out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::NvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset,
                                     UINTN BufferSize, VOID *Buffer) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  return EFI_UNSUPPORTED;  // no non-volatile storage: NvRamSize is 0
}

EFI_STATUS EFIAPI VirtualNic::GetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  VirtualNic *nic = From(This);
  if (nic == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  if (InterruptStatus == nullptr && TxBuf == nullptr) return EFI_INVALID_PARAMETER;
  // Lets waiting frames reach the queue first, so the status below includes them.
  nic->segment_.Poll();
  if (InterruptStatus != nullptr) {
    UINT32 bits = nic->interrupts_;
    // A driver that leaves frames queued sees the receive bit again on each call, although reading
    // clears the stored bits.
    if (!nic->receiveQueue_.empty()) bits |= EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT;
    *InterruptStatus = bits;
    // Cleared only when the caller asked for the status; a call just for TxBuf leaves the bits
    // pending.
    nic->interrupts_ = 0;
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    // One buffer per call, oldest first, and null when none is left, so a driver must call
    // repeatedly to get several back.
    if (!nic->recycle_.empty()) {
      *TxBuf = nic->recycle_.front();
      nic->recycle_.pop_front();
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Transmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize,
                                       VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr,
                                       UINT16 *Protocol) {
  VirtualNic *nic = From(This);
  if (nic == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  EFI_SIMPLE_NETWORK_MODE &mode = nic->mode_;
  // BufferSize includes the media header. This check also keeps the subtraction below from
  // wrapping.
  if (BufferSize < mode.MediaHeaderSize) return EFI_BUFFER_TOO_SMALL;
  if (HeaderSize != 0 && (HeaderSize != mode.MediaHeaderSize || DestAddr == nullptr || Protocol == nullptr))
    return EFI_INVALID_PARAMETER;
  // With a 14-byte header and a MaxPacketSize of 1500, 1514 bytes pass and 1515 do not.
  if (BufferSize - mode.MediaHeaderSize > mode.MaxPacketSize) {
    ++nic->statistics_.TxOversizeFrames;
    return EFI_INVALID_PARAMETER;
  }
  // A buffer occupies the ring until GetStatus returns it. With a ring of 2, a third Transmit
  // without a GetStatus in between gets EFI_NOT_READY.
  if (nic->recycle_.size() >= nic->options_.transmitRingSize) return EFI_NOT_READY;

  auto *bytes = static_cast<uint8_t *>(Buffer);
  if (HeaderSize != 0) {
    // The caller left the header's room: fill it in.
    const EFI_MAC_ADDRESS &src = SrcAddr != nullptr ? *SrcAddr : mode.CurrentAddress;
    EtherWireEmit(bytes, ETHER_HEADER_SIZE, DestAddr->Addr, src.Addr, ETHER_ADDRESS_SIZE, *Protocol);
  }
  // The frame is a copy, so later changes to the caller's buffer do not reach the segment.
  Frame frame(bytes, bytes + BufferSize);
  // Queued before the cable check, so the buffer comes back even when the frame is dropped for
  // want of a cable.
  nic->recycle_.push_back(Buffer);
  nic->interrupts_ |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;

  EFI_NETWORK_STATISTICS &s = nic->statistics_;
  ++s.TxTotalFrames;
  if (!nic->cablePlugged_) {
    ++s.TxDroppedFrames;
    return EFI_SUCCESS;
  }
  MacAddress dst;
  FrameDestination(frame, &dst);
  ++s.TxGoodFrames;
  s.TxTotalBytes += frame.size();
  if (dst == kBroadcastMac)
    ++s.TxBroadcastFrames;
  else if (IsGroupMac(dst))
    ++s.TxMulticastFrames;
  else
    ++s.TxUnicastFrames;
  // Comes last because the move gives the frame away, and the counters above still need its size.
  nic->segment_.Send(*nic, std::move(frame));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtualNic::Receive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize,
                                      VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr,
                                      UINT16 *Protocol) {
  VirtualNic *nic = From(This);
  if (nic == nullptr || BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CallbackLevel level(nic->firmware_.Events());
  if (EFI_STATUS status = nic->RequireInitialized(); EFI_ERROR(status)) return status;
  // Brings in frames from outside the segment before the queue is judged empty.
  nic->segment_.Poll();
  if (nic->receiveQueue_.empty()) return EFI_NOT_READY;
  const Frame &frame = nic->receiveQueue_.front();
  // The frame stays at the head of the queue, so the caller can retry with a buffer of the size
  // returned here.
  if (*BufferSize < frame.size()) {
    *BufferSize = frame.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Queued frames are never shorter than the header (Arrive drops those).
  ETHER_FRAME_VIEW media{};
  // The view points into the queued frame, as does the reference above, so both must be finished
  // with before pop_front.
  EtherWireParse(frame.data(), static_cast<UINT32>(frame.size()), ETHER_ADDRESS_SIZE, &media);
  std::copy(frame.begin(), frame.end(), static_cast<uint8_t *>(Buffer));
  *BufferSize = frame.size();
  if (HeaderSize != nullptr) *HeaderSize = kEthernetHeaderSize;
  if (DestAddr != nullptr) {
    *DestAddr = EFI_MAC_ADDRESS{};
    std::copy_n(media.Destination, ETHER_ADDRESS_SIZE, DestAddr->Addr);
  }
  if (SrcAddr != nullptr) {
    *SrcAddr = EFI_MAC_ADDRESS{};
    std::copy_n(media.Source, ETHER_ADDRESS_SIZE, SrcAddr->Addr);
  }
  if (Protocol != nullptr) *Protocol = media.Type;
  nic->receiveQueue_.pop_front();
  return EFI_SUCCESS;
}

// Runs when the WaitForPacket event is checked. Without a signal the event stays unsignaled, and
// the next check comes here again.
VOID EFIAPI VirtualNic::WaitForPacketNotify(EFI_EVENT Event, VOID *Context) {
  auto *nic = static_cast<VirtualNic *>(Context);
  nic->segment_.Poll();
  bool ready = nic->mode_.State == EfiSimpleNetworkInitialized && !nic->receiveQueue_.empty();
  // U-Boot's says a frame came, even one already received.
  ready = ready || nic->frameArrived_;
  // The extra report is given once: if a frame arrives and Receive takes it, the next check still
  // signals and the one after does not. The flag is set only under stickyWaitForPacket, so other
  // adapters signal on the queue alone.
  nic->frameArrived_ = false;
  if (ready) nic->firmware_.Events().Signal(Event);
}

}  // namespace host
