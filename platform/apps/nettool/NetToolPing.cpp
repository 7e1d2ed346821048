// NetTool's ping: echo requests through the tool's IPv4 child, one at a time, each waiting
// for its reply; a reply counts only when it carries the request's identifier, sequence
// number and every byte of its data.
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "net/lib/NetChecksum.h"
#include "net/wire/IcmpWire.h"
#include "platform/apps/nettool/NetTool.h"

namespace {

constexpr UINT16 kIdentifier = 0x4E54;

struct PING {
  NET_TOOL_NIC *Nic;
  UINT8 *Request;  // the message sent, Length bytes
  UINT8 *Reply;    // room for one of the same size
  UINT32 Length;
  EFI_IP4_TRANSMIT_DATA TxData;
  EFI_IP4_COMPLETION_TOKEN TxToken;
  EFI_IP4_COMPLETION_TOKEN RxToken;
  bool TxDone;
  bool RxDone;
  bool Answered;  // the reply to the request in flight has come
  bool Receiving;
};

VOID EFIAPI TxNotify(EFI_EVENT Event, VOID *Context) { static_cast<PING *>(Context)->TxDone = true; }
VOID EFIAPI RxNotify(EFI_EVENT Event, VOID *Context) { static_cast<PING *>(Context)->RxDone = true; }

// Whether the received datagram is the reply to the request in flight; it is recycled here.
bool ReplyMatches(PING *Ping) {
  EFI_IP4_RECEIVE_DATA *rx = Ping->RxToken.Packet.RxData;
  if (EFI_ERROR(Ping->RxToken.Status) || rx == nullptr) return false;
  bool matches = rx->DataLength == Ping->Length;
  UINT32 copied = 0;
  for (UINT32 i = 0; matches && i < rx->FragmentCount; ++i) {
    const EFI_IP4_FRAGMENT_DATA &fragment = rx->FragmentTable[i];
    if (fragment.FragmentLength > Ping->Length - copied) {
      matches = false;
      break;
    }
    CopyMem(Ping->Reply + copied, fragment.FragmentBuffer, fragment.FragmentLength);
    copied += fragment.FragmentLength;
  }
  gBS->SignalEvent(rx->RecycleSignal);
  if (!matches || copied != Ping->Length) return false;

  ICMP_WIRE_VIEW view = {};
  if (!IcmpWireParse(Ping->Reply, Ping->Length, InetSumBlock(Ping->Reply, Ping->Length), &view).Passed()) return false;
  const auto *sent = reinterpret_cast<const ICMP_ECHO_HEADER *>(Ping->Request);
  const auto *got = reinterpret_cast<const ICMP_ECHO_HEADER *>(Ping->Reply);
  return view.Type == ICMP_ECHO_REPLY && view.Code == 0 && got->Identifier.Get() == sent->Identifier.Get() &&
         got->Sequence.Get() == sent->Sequence.Get() &&
         CompareMem(Ping->Reply + ICMP_MESSAGE_HEADER_SIZE, Ping->Request + ICMP_MESSAGE_HEADER_SIZE,
                    Ping->Length - ICMP_MESSAGE_HEADER_SIZE) == 0;
}

// Takes what arrived and posts the next receive; the wait ends once the reply is in.
bool ReplyIn(VOID *Context) {
  auto *ping = static_cast<PING *>(Context);
  if (ping->RxDone) {
    ping->RxDone = false;
    ping->Receiving = false;
    if (ReplyMatches(ping)) ping->Answered = true;
    ping->RxToken.Packet.RxData = nullptr;
    if (!EFI_ERROR(ping->Nic->Ip4->Receive(ping->Nic->Ip4, &ping->RxToken))) ping->Receiving = true;
  }
  return ping->Answered;
}

bool SentOut(VOID *Context) { return static_cast<PING *>(Context)->TxDone; }

// One request and its reply; EFI_TIMEOUT when none came.
EFI_STATUS PingOnce(PING *Ping, const NET_TOOL_ARGS *Args, UINT16 Sequence) {
  // The data counts up from the sequence number, so a reply holding another request's bytes
  // does not match.
  UINT8 *data = Ping->Request + ICMP_MESSAGE_HEADER_SIZE;
  for (UINT32 i = 0; i < Ping->Length - ICMP_MESSAGE_HEADER_SIZE; ++i) data[i] = UINT8(Sequence + i);
  IcmpWireEmitEcho(Ping->Request, Ping->Length, ICMP_ECHO_REQUEST, 0, kIdentifier, Sequence, data,
                   Ping->Length - ICMP_MESSAGE_HEADER_SIZE);

  Ping->TxData = {};
  Ping->TxData.DestinationAddress = Args->Peer;
  Ping->TxData.TotalDataLength = Ping->Length;
  Ping->TxData.FragmentCount = 1;
  Ping->TxData.FragmentTable[0] = {Ping->Length, Ping->Request};
  Ping->TxToken.Packet.TxData = &Ping->TxData;
  Ping->TxDone = false;
  Ping->Answered = false;
  EFI_IP4_PROTOCOL *ip4 = Ping->Nic->Ip4;
  EFI_STATUS status = ip4->Transmit(ip4, &Ping->TxToken);
  if (EFI_ERROR(status)) return status;

  // The request may wait for ARP first; both it and the reply share one time-out.
  bool answered = NetToolWait(Ping->Nic, 1, NET_TOOL_REPLY_WAIT_US, ReplyIn, Ping);
  if (!Ping->TxDone) {
    ip4->Cancel(ip4, &Ping->TxToken);
    NetToolWait(Ping->Nic, 1, NET_TOOL_STEP_US, SentOut, Ping);
    // A token the child keeps would outlive this stack.
    if (!Ping->TxDone) {
      ip4->Configure(ip4, nullptr);
      Ping->Nic->ChildConfigured = false;
      Ping->Receiving = false;
    }
    return EFI_TIMEOUT;
  }
  if (EFI_ERROR(Ping->TxToken.Status)) return Ping->TxToken.Status;
  return answered ? EFI_SUCCESS : EFI_TIMEOUT;
}

}  // namespace

EFI_STATUS NetToolPing(NET_TOOL_NIC *Nic, const NET_TOOL_ARGS *Args) {
  EFI_IPv4_ADDRESS address = {}, mask = {};
  if (!Nic->HasIp4 || EFI_ERROR(NetToolNicAddress(Nic, &address, &mask))) {
    ConsolePrint(u"NetTool: eth%u has no address to ping from\n", unsigned(Nic->Index));
    return EFI_NO_MAPPING;
  }
  EFI_STATUS status = NetToolNicChild(Nic);
  if (EFI_ERROR(status)) {
    ConsolePrint(u"NetTool: eth%u: no IPv4 child: %r\n", unsigned(Nic->Index), status);
    return status;
  }
  PING ping = {};
  ping.Nic = Nic;
  ping.Length = UINT32(ICMP_MESSAGE_HEADER_SIZE + Args->PingSize);
  ping.Request = static_cast<UINT8 *>(PoolAlloc(ping.Length));
  ping.Reply = static_cast<UINT8 *>(PoolAlloc(ping.Length));
  status = ping.Request == nullptr || ping.Reply == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (!EFI_ERROR(status))
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TxNotify, &ping, &ping.TxToken.Event);
  if (!EFI_ERROR(status)) {
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RxNotify, &ping, &ping.RxToken.Event);
    if (EFI_ERROR(status)) ping.RxToken.Event = nullptr;
  } else {
    ping.TxToken.Event = nullptr;
  }
  if (!EFI_ERROR(status)) status = Nic->Ip4->Receive(Nic->Ip4, &ping.RxToken);
  ping.Receiving = !EFI_ERROR(status);

  UINTN received = 0;
  EFI_STATUS result = status;
  for (UINTN i = 0; !EFI_ERROR(status) && i < Args->PingCount; ++i) {
    const UINT16 sequence = UINT16(i + 1);
    result = PingOnce(&ping, Args, sequence);
    if (!EFI_ERROR(result)) {
      ++received;
      ConsolePrint(u"NetTool: %u bytes from ", unsigned(ping.Length));
      NetToolPrintAddress(Args->Peer);
      ConsolePrint(u": seq %u\n", unsigned(sequence));
    } else {
      ConsolePrint(u"NetTool: no reply from ");
      NetToolPrintAddress(Args->Peer);
      ConsolePrint(u": seq %u (%r)\n", unsigned(sequence), result);
    }
  }
  if (!EFI_ERROR(status)) {
    ConsolePrint(u"NetTool: ");
    NetToolPrintAddress(Args->Peer);
    ConsolePrint(u": %u sent, %u received\n", unsigned(Args->PingCount), unsigned(received));
  }

  if (ping.Receiving) {
    // The tokens live on this stack: none may stay with the child. A child that waits for its
    // address refuses to cancel; resetting it gives every token back.
    if (EFI_ERROR(Nic->Ip4->Cancel(Nic->Ip4, &ping.RxToken)) && !ping.RxDone) {
      Nic->Ip4->Configure(Nic->Ip4, nullptr);
      Nic->ChildConfigured = false;
    }
    if (ping.RxDone && !EFI_ERROR(ping.RxToken.Status) && ping.RxToken.Packet.RxData != nullptr)
      gBS->SignalEvent(ping.RxToken.Packet.RxData->RecycleSignal);
  }
  if (ping.RxToken.Event != nullptr) gBS->CloseEvent(ping.RxToken.Event);
  if (ping.TxToken.Event != nullptr) gBS->CloseEvent(ping.TxToken.Event);
  PoolFree(ping.Request);
  PoolFree(ping.Reply);
  if (EFI_ERROR(status)) return status;
  return received == Args->PingCount ? EFI_SUCCESS : EFI_TIMEOUT;
}
