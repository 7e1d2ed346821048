// The simple network protocol of the first NIC: its mode data, the status of every member
// in each state and the receive filters; ProbeSnpTraffic.cpp exchanges frames with the peer.
#include <uefi/protocol/DevicePath.h>
#include <uefi/protocol/DevicePathNodes.h>
#include <uefi/protocol/SimpleNetwork.h>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePathNode.h"
#include "lib/print/Print.h"
#include "net/wire/EthernetWire.h"
#include "tests/probe/FirmwareProbe.h"
#include "tests/probe/ProbeSnp.h"
#include "tests/probe/ProbeSupport.h"

namespace {

constexpr const CHAR16 *kArea = u"snp";

}  // namespace

// The result is a string literal, so a caller may keep it across later calls, as MembersIn does
// with the state it started from. Values outside the three listed states are printed as "unknown"
// rather than rejected.
const CHAR16 *ProbeSnpStateName(UINT32 State) {
  switch (State) {
    case EfiSimpleNetworkStopped:
      return u"Stopped";
    case EfiSimpleNetworkStarted:
      return u"Started";
    case EfiSimpleNetworkInitialized:
      return u"Initialized";
    default:
      return u"unknown";
  }
}

// Reads exactly six bytes, although EFI_MAC_ADDRESS has room for more. Twelve digits and the
// terminator take 13 of the 16 characters; sizeof passes the capacity in bytes, not characters.
// Text is returned so that the call can stand inside a ProbeLine argument list, but two such calls
// in one list need separate buffers.
const CHAR16 *ProbeMacText(const UINT8 *Mac, CHAR16 (&Text)[16]) {
  PrintUtf16(Text, sizeof(Text), u"%02x%02x%02x%02x%02x%02x", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Text;
}

namespace {

VOID PrintPath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  EFI_STATUS status = gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&path));
  if (EFI_ERROR(status)) {
    ProbeLine(kArea, u"the NIC's device path: %r", status);
    return;
  }
  // The first node and the last one before the end: the firmware's own root, then the MAC.
  UINT8 firstType = path->Type, firstSubType = path->SubType;
  // Starts at the first node, so a path consisting of only an end node still leaves a valid node
  // to print.
  EFI_DEVICE_PATH_PROTOCOL *last = path;
  for (EFI_DEVICE_PATH_PROTOCOL *node = path; !DevicePathIsEnd(node); node = DevicePathNextNode(node)) {
    // A length below the four-byte node header cannot lead to a next node: with length 0 the walk
    // would stay where it is forever. Such a node ends the walk and is not taken as the last one.
    if (DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    last = node;
  }
  CHAR16 mac[16] = u"-";
  UINT8 ifType = 0;
  // The cast below is valid only for a MAC address node. For another kind of last node the line
  // shows "-" and interface type 0, next to the type numbers actually found.
  if (last->Type == MESSAGING_DEVICE_PATH && last->SubType == MSG_SUBTYPE_MAC_ADDRESS) {
    auto *node = reinterpret_cast<DEVICE_NODE_MAC_ADDRESS *>(last);
    ProbeMacText(node->MacAddress.Addr, mac);
    ifType = node->IfType;
  }
  ProbeLine(kArea, u"the NIC's device path: first node %u/%u, last node %u/%u, MAC %s, interface type %u", firstType,
            firstSubType, last->Type, last->SubType, mac, ifType);
}

VOID PrintMode(const EFI_SIMPLE_NETWORK_MODE *Mode) {
  ProbeLine(kArea, u"mode: state %s, address size %u, header size %u, max packet %u, NV RAM %u, interface type %u",
            ProbeSnpStateName(Mode->State), Mode->HwAddressSize, Mode->MediaHeaderSize, Mode->MaxPacketSize, Mode->NvRamSize,
            Mode->IfType);
  ProbeLine(kArea, u"mode: receive filter mask 0x%x, setting 0x%x, multicast filters %u of %u", Mode->ReceiveFilterMask,
            Mode->ReceiveFilterSetting, Mode->MCastFilterCount, Mode->MaxMCastFilterCount);
  // One buffer serves the three address lines because each ProbeLine has finished formatting
  // before the next call overwrites it.
  CHAR16 text[16];
  ProbeLine(kArea, u"mode: current address %s", ProbeMacText(Mode->CurrentAddress.Addr, text));
  ProbeLine(kArea, u"mode: permanent address %s", ProbeMacText(Mode->PermanentAddress.Addr, text));
  ProbeLine(kArea, u"mode: broadcast address %s", ProbeMacText(Mode->BroadcastAddress.Addr, text));
  ProbeLine(kArea, u"mode: address changeable %u, multiple transmit %u", Mode->MacAddressChangeable,
            Mode->MultipleTxSupported);
  ProbeLine(kArea, u"mode: media detection %u, media present %u", Mode->MediaPresentSupported, Mode->MediaPresent);
}

// Only the status is of interest, so the table is dropped on return. FALSE leaves the counters
// running instead of resetting them.
EFI_STATUS ReadStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  EFI_NETWORK_STATISTICS statistics;
  UINTN size = sizeof(statistics);
  return Snp->Statistics(Snp, FALSE, &size, &statistics);
}

// The MAC address of the IPv4 all-systems group, 224.0.0.1.
EFI_STATUS AllSystemsMac(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS group = {};
  group.v4.Addr[0] = 224;
  group.v4.Addr[3] = 1;
  return Snp->MCastIpToMac(Snp, FALSE, &group, Mac);
}

// The members that need an initialized NIC, called in whatever state it is in. None of them
// may change the state; the line ends with the state after them.
VOID MembersIn(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  // Mode is the driver's live data, so the name is taken before the calls; the last argument of
  // the line below reads the state afresh.
  const CHAR16 *before = ProbeSnpStateName(Snp->Mode->State);
  EFI_STATUS reset = Snp->Reset(Snp, FALSE);
  EFI_STATUS filters = Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr);
  EFI_STATUS stats = ReadStatistics(Snp);
  EFI_MAC_ADDRESS mac = {};
  EFI_STATUS mcast = AllSystemsMac(Snp, &mac);
  UINT32 interrupts = 0;
  VOID *recycled = nullptr;
  EFI_STATUS getStatus = Snp->GetStatus(Snp, &interrupts, &recycled);
  // A zeroed frame of minimum size, 14 + 46 = 60 bytes, which serves first as the transmit buffer
  // and then as the receive buffer. StateMachineUp calls this function only before its successful
  // Initialize is due; a caller with an initialized NIC would have to get the frame back through
  // GetStatus before this stack memory goes away.
  UINT8 frame[ETHER_HEADER_SIZE + ETHER_MIN_PAYLOAD] = {};
  EFI_MAC_ADDRESS broadcast;
  SetMem(&broadcast, sizeof(broadcast), 0xFF);
  UINT16 type = ETHER_TYPE_ARP;
  // A non-zero header size asks the driver to write the Ethernet header itself, which is why a
  // destination and a type are required; the null source stands for the current station address.
  EFI_STATUS transmit = Snp->Transmit(Snp, ETHER_HEADER_SIZE, sizeof(frame), frame, nullptr, &broadcast, &type);
  UINTN received = sizeof(frame);
  EFI_STATUS receive = Snp->Receive(Snp, nullptr, &received, frame, nullptr, nullptr, nullptr);
  ProbeLine(kArea,
            u"in %s: Reset %r, ReceiveFilters %r, Statistics %r, MCastIpToMac %r, GetStatus %r, Transmit %r, "
            u"Receive %r; then %s",
            before, reset, filters, stats, mcast, getStatus, transmit, receive, ProbeSnpStateName(Snp->Mode->State));
}

// Expects a stopped NIC and walks it up one state at a time, trying the calls that do not fit each
// state before the one that moves on. It returns no status: ProbeSnp reads Mode->State afterwards
// to learn whether the NIC ended up Initialized.
VOID StateMachineUp(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  MembersIn(Snp);
  EFI_STATUS initialize = Snp->Initialize(Snp, 0, 0);
  EFI_STATUS shutdown = Snp->Shutdown(Snp);
  EFI_STATUS stop = Snp->Stop(Snp);
  ProbeLine(kArea, u"in Stopped: Initialize %r, Shutdown %r, Stop %r; then %s", initialize, shutdown, stop,
            ProbeSnpStateName(Snp->Mode->State));

  EFI_STATUS start = Snp->Start(Snp);
  EFI_STATUS startAgain = Snp->Start(Snp);
  ProbeLine(kArea, u"Start %r, again %r; then %s", start, startAgain, ProbeSnpStateName(Snp->Mode->State));
  MembersIn(Snp);
  shutdown = Snp->Shutdown(Snp);
  ProbeLine(kArea, u"in Started: Shutdown %r; then %s", shutdown, ProbeSnpStateName(Snp->Mode->State));

  // The two zeros request no extra receive or transmit buffer space, leaving the amount to the
  // driver.
  initialize = Snp->Initialize(Snp, 0, 0);
  EFI_STATUS initializeAgain = Snp->Initialize(Snp, 0, 0);
  startAgain = Snp->Start(Snp);
  ProbeLine(kArea, u"Initialize %r, again %r, Start %r; then %s", initialize, initializeAgain, startAgain,
            ProbeSnpStateName(Snp->Mode->State));
  // Stop is meant to follow Shutdown, so calling it straight from Initialized shows whether the
  // driver refuses or gives up the state.
  stop = Snp->Stop(Snp);
  ProbeLine(kArea, u"in Initialized: Stop %r; then %s", stop, ProbeSnpStateName(Snp->Mode->State));
  // Restores Initialized whatever Stop did. The state is read again for the second test: from
  // Stopped both calls run, from Started only Initialize, and if Stop was refused neither does.
  if (Snp->Mode->State == EfiSimpleNetworkStopped) Snp->Start(Snp);
  if (Snp->Mode->State == EfiSimpleNetworkStarted) Snp->Initialize(Snp, 0, 0);
  ProbeLine(kArea, u"after Initialize: media present %u, filter setting 0x%x", Snp->Mode->MediaPresent,
            Snp->Mode->ReceiveFilterSetting);
}

// Every filter added after the first call is removed again, so ProbeSnpTraffic runs with unicast
// and broadcast only. If all calls succeed, the setting goes 0x5, 0x7, 0x5, 0xD, 0x5.
VOID Filters(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  const UINT32 usual = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  EFI_STATUS status = Snp->ReceiveFilters(Snp, usual, 0, FALSE, 0, nullptr);
  ProbeLine(kArea, u"ReceiveFilters(enable unicast and broadcast): %r, setting 0x%x", status,
            Snp->Mode->ReceiveFilterSetting);
  EFI_MAC_ADDRESS group = {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  status = Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &group);
  ProbeLine(kArea, u"ReceiveFilters(enable multicast, one group): %r, setting 0x%x, %u groups", status,
            Snp->Mode->ReceiveFilterSetting, Snp->Mode->MCastFilterCount);
  // TRUE also empties the multicast list, so the group count printed next should fall from 1 to 0.
  status = Snp->ReceiveFilters(Snp, 0, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, TRUE, 0, nullptr);
  ProbeLine(kArea, u"ReceiveFilters(disable multicast, reset the list): %r, setting 0x%x, %u groups", status,
            Snp->Mode->ReceiveFilterSetting, Snp->Mode->MCastFilterCount);
  status = Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0, FALSE, 0, nullptr);
  // Done even if enabling failed; a NIC left promiscuous would make the test of foreign unicast
  // frames in WhatArrives meaningless.
  EFI_STATUS off = Snp->ReceiveFilters(Snp, 0, EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, FALSE, 0, nullptr);
  ProbeLine(kArea, u"ReceiveFilters(enable promiscuous): %r, (disable it): %r, setting 0x%x", status, off,
            Snp->Mode->ReceiveFilterSetting);
}

VOID Extras(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  EFI_STATUS stats = ReadStatistics(Snp);
  EFI_MAC_ADDRESS mac = {};
  EFI_STATUS mcast = AllSystemsMac(Snp, &mac);
  CHAR16 text[16];
  UINT8 byte = 0;
  // TRUE selects a read, here of one byte at offset 0, so the NIC's non-volatile memory is not
  // changed.
  EFI_STATUS nvData = Snp->NvData(Snp, TRUE, 0, 1, &byte);
  EFI_STATUS reset = Snp->Reset(Snp, FALSE);
  ProbeLine(kArea, u"Statistics %r; MCastIpToMac(224.0.0.1) %r gives %s; NvData %r; Reset %r", stats, mcast,
            ProbeMacText(mac.Addr, text), nvData, reset);
  // A copy, so that the driver is not handed a pointer into the very mode field that
  // StationAddress updates. Setting the address it already has leaves the station unchanged.
  EFI_MAC_ADDRESS current = Snp->Mode->CurrentAddress;
  EFI_STATUS station = Snp->StationAddress(Snp, FALSE, &current);
  ProbeLine(kArea, u"StationAddress(the current address): %r", station);
}

// Takes the NIC from Initialized through Started to Stopped, the state ProbeSnp found it in, and
// repeats each call once to see how it answers when there is nothing left to do.
VOID StateMachineDown(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  EFI_STATUS shutdown = Snp->Shutdown(Snp);
  ProbeLine(kArea, u"Shutdown %r; then %s, filter setting 0x%x", shutdown, ProbeSnpStateName(Snp->Mode->State),
            Snp->Mode->ReceiveFilterSetting);
  EFI_STATUS again = Snp->Shutdown(Snp);
  EFI_STATUS stop = Snp->Stop(Snp);
  EFI_STATUS stopAgain = Snp->Stop(Snp);
  ProbeLine(kArea, u"Shutdown again %r; Stop %r, again %r; then %s", again, stop, stopAgain,
            ProbeSnpStateName(Snp->Mode->State));
}

}  // namespace

VOID ProbeSnp() {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleNetworkProtocolGuid, nullptr, &count, &handles);
  ProbeLine(kArea, u"LocateHandleBuffer: %r, %lu handles", status, UINT64(count));
  if (EFI_ERROR(status) || count == 0) return;
  EFI_HANDLE nic = handles[0];
  // LocateHandleBuffer allocated the array and the caller frees it; the handle itself is a value
  // already copied out and stays usable.
  gBS->FreePool(handles);

  EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
  status = gBS->HandleProtocol(nic, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&snp));
  if (EFI_ERROR(status)) return;
  ProbeLine(kArea, u"revision 0x%lx", snp->Revision);
  PrintPath(nic);
  PrintMode(snp->Mode);
  // A state other than Stopped means something else has started the NIC, and the tests below would
  // cut it off. Up to here the probe has only read.
  if (snp->Mode->State != EfiSimpleNetworkStopped) {
    ProbeLine(kArea, u"the NIC is in use (%s): left alone", ProbeSnpStateName(snp->Mode->State));
    return;
  }
  StateMachineUp(snp);
  // The remaining steps need an initialized NIC. Filters comes before the traffic because it
  // leaves the receive setting the traffic relies on, and StateMachineDown comes last because it
  // takes that state away.
  if (snp->Mode->State != EfiSimpleNetworkInitialized) return;
  Filters(snp);
  ProbeSnpTraffic(snp);
  Extras(snp);
  StateMachineDown(snp);
}
