// The UDP4 child of an instance and the operation on it: packets in through the reader, its
// decisions out, the clock, the end of an operation.
#include "lib/base/Memory.h"
#include "net/lib/NetServiceChild.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"

namespace {

constexpr CHAR8 kLayer[] = "MTFTP4";
constexpr CHAR8 kUnknownTransfer[] = "unknown transfer ID";
constexpr CHAR8 kAborted[] = "aborted by the client";

VOID Drop(MTFTP4_INSTANCE_DATA *Instance, const NET_CHECK &Check) {
  NetDropRecord(&Instance->Service->Drops, kLayer, Check);
}

bool SameAddress(const EFI_IPv4_ADDRESS &A, const EFI_IPv4_ADDRESS &B) { return CompareMem(&A, &B, sizeof(A)) == 0; }

VOID EFIAPI TxNotify(EFI_EVENT Event, VOID *Context) { static_cast<MTFTP4_TX_SLOT *>(Context)->Busy = false; }

// Sends Length bytes at Packet to Address:Port from the operation's port. A send that finds
// every slot busy is left out: the reader's tries send again.
EFI_STATUS Send(MTFTP4_INSTANCE_DATA *Instance, const UINT8 *Packet, UINT32 Length, const EFI_IPv4_ADDRESS &Address,
                UINT16 Port) {
  if (Instance->Udp == nullptr || Length > TFTP_REQUEST_MAX) return EFI_NOT_STARTED;
  MTFTP4_TX_SLOT *slot = nullptr;
  for (MTFTP4_TX_SLOT &candidate : Instance->Tx)
    if (!candidate.Busy) {
      slot = &candidate;
      break;
    }
  if (slot == nullptr) return EFI_NOT_READY;
  CopyMem(slot->Packet, Packet, Length);
  slot->Session = {};
  slot->Session.DestinationAddress = Address;
  slot->Session.DestinationPort = Port;
  slot->TxData = {};
  slot->TxData.UdpSessionData = &slot->Session;
  slot->TxData.DataLength = Length;
  slot->TxData.FragmentCount = 1;
  slot->TxData.FragmentTable[0] = {Length, slot->Packet};
  slot->Token.Status = EFI_NOT_READY;
  slot->Token.Packet.TxData = &slot->TxData;
  slot->Busy = true;
  const EFI_STATUS status = Instance->Udp->Transmit(Instance->Udp, &slot->Token);
  if (EFI_ERROR(status)) slot->Busy = false;
  return status;
}

// The server's end of the operation: its transfer port once it answered, the request's before.
UINT16 ServerPortNow(const MTFTP4_INSTANCE_DATA *Instance) {
  return Instance->TransferPort != 0 ? Instance->TransferPort : Instance->ServerPort;
}

EFI_STATUS SendError(MTFTP4_INSTANCE_DATA *Instance, UINT16 Code, const CHAR8 *Message,
                     const EFI_IPv4_ADDRESS &Address, UINT16 Port) {
  UINT8 packet[TFTP_REQUEST_MAX];
  const UINT32 length = TftpWireEmitError(packet, sizeof(packet), Code, Message);
  return Send(Instance, packet, length, Address, Port);
}

VOID Finish(MTFTP4_INSTANCE_DATA *Instance) {
  Instance->Ended = true;
  gBS->SetTimer(Instance->Tick, TimerCancel, 0);
  EFI_MTFTP4_TOKEN *token = Instance->Token;
  Instance->Token = nullptr;
  gBS->SignalEvent(Instance->Wake);
  if (token == nullptr) return;
  const EFI_STATUS status = Instance->Reader.Status;
  token->BufferSize = status == EFI_BUFFER_TOO_SMALL ? Mtftp4ReaderKnownSize(Instance->Reader) : Instance->Reader.Received;
  token->Status = status;
  if (token->Event != nullptr) gBS->SignalEvent(token->Event);
}

// The received packet of Length bytes, shown to the caller and stored: GetInfo keeps a copy,
// ReadFile's buffer takes a block's bytes and CheckPacket sees the packet. A CheckPacket
// that fails aborts the read.
bool Take(MTFTP4_INSTANCE_DATA *Instance, const MTFTP4_DECISION &Decision, const TFTP_WIRE_VIEW &View,
          const UINT8 *Packet, UINT32 Length) {
  EFI_MTFTP4_TOKEN *token = Instance->Token;
  if (Instance->Operation == MTFTP4_OPERATION::GetInfo) {
    PoolFree(Instance->InfoPacket);
    Instance->InfoPacket = static_cast<EFI_MTFTP4_PACKET *>(PoolAlloc(Length));
    Instance->InfoLength = Instance->InfoPacket != nullptr ? Length : 0;
    if (Instance->InfoPacket != nullptr) CopyMem(Instance->InfoPacket, Packet, Length);
    return true;
  }
  if (token == nullptr) return true;
  if (View.OpCode == EFI_MTFTP4_OPCODE_DATA && Instance->Reader.Settings.BufferSize != 0 && View.DataLength != 0)
    CopyMem(static_cast<UINT8 *>(token->Buffer) + UINTN(Decision.Offset), View.Data, View.DataLength);
  if (token->CheckPacket == nullptr) return true;
  const UINT16 length = Length > 0xFFFF ? 0xFFFF : UINT16(Length);
  const EFI_STATUS status =
      token->CheckPacket(&Instance->Protocol, token, length, reinterpret_cast<EFI_MTFTP4_PACKET *>(const_cast<UINT8 *>(Packet)));
  return !EFI_ERROR(status);
}

// Does what the reader decided. View and Packet are the packet it decided on (null for a
// tick).
VOID Apply(MTFTP4_INSTANCE_DATA *Instance, MTFTP4_DECISION Decision, const TFTP_WIRE_VIEW *View, const UINT8 *Packet,
           UINT32 Length) {
  if (!Decision.Check.Passed()) Drop(Instance, Decision.Check);
  if (Decision.Take && View != nullptr && !Take(Instance, Decision, *View, Packet, Length))
    Decision = Mtftp4ReaderAbort(&Instance->Reader, EFI_ABORTED, EFI_MTFTP4_ERRORCODE_NOT_DEFINED, kAborted);

  EFI_STATUS status = EFI_SUCCESS;
  UINT8 ack[TFTP_HEADER_SIZE];
  switch (Decision.Send) {
    case MTFTP4_SEND::Nothing:
      break;
    case MTFTP4_SEND::PlainRequest:
      CopyMem(Instance->Request, Instance->PlainRequest, Instance->PlainRequestLength);
      Instance->RequestLength = Instance->PlainRequestLength;
      Instance->TransferPort = 0;
      [[fallthrough]];
    case MTFTP4_SEND::Request:
      status = Send(Instance, Instance->Request, Instance->RequestLength, Instance->ServerIp, Instance->ServerPort);
      break;
    case MTFTP4_SEND::Ack:
      TftpWireEmitAck(ack, sizeof(ack), Decision.Block);
      status = Send(Instance, ack, sizeof(ack), Instance->ServerIp, ServerPortNow(Instance));
      break;
    case MTFTP4_SEND::Error:
      status = SendError(Instance, Decision.ErrorCode, Decision.ErrorMessage, Instance->ServerIp, ServerPortNow(Instance));
      break;
  }
  // A send the stack refused outright (no route, no address) will not go better on a retry;
  // one it had no room for may.
  if (EFI_ERROR(status) && status != EFI_NOT_READY && status != EFI_OUT_OF_RESOURCES &&
      Instance->Reader.Status == EFI_NOT_READY) {
    Mtftp4ReaderAbort(&Instance->Reader, status, EFI_MTFTP4_ERRORCODE_NOT_DEFINED, kAborted);
    Decision.Status = status;
  }
  if (Instance->Reader.Status != EFI_NOT_READY && Mtftp4Busy(Instance)) Finish(Instance);
}

// The packet at Packet is the one the operation waits for, or why not.
VOID HandlePacket(MTFTP4_INSTANCE_DATA *Instance, const EFI_UDP4_SESSION_DATA &Session, const UINT8 *Packet,
                  UINT32 Length) {
  if (!Mtftp4Busy(Instance)) return Drop(Instance, NetCheckFailed(NET_DROP_REASON::UnexpectedPacket, 0, 0));
  if (!SameAddress(Session.SourceAddress, Instance->ServerIp))
    return Drop(Instance, NetCheckFailed(NET_DROP_REASON::NotFromServer, 0, 0));
  // RFC 1350: a packet from another port of the server belongs to no transfer of ours; its
  // sender is told, and ours goes on. An error packet is never answered, or two ends that
  // both think the other a stranger would answer each other forever.
  if (Instance->TransferPort != 0 && Session.SourcePort != Instance->TransferPort) {
    if (Length < TFTP_OPCODE_SIZE || ReadBigEndian16(Packet) != EFI_MTFTP4_OPCODE_ERROR)
      SendError(Instance, EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID, kUnknownTransfer, Session.SourceAddress,
                Session.SourcePort);
    return Drop(Instance, NetCheckFailed(NET_DROP_REASON::UnknownTransferId, Instance->TransferPort, Session.SourcePort));
  }
  TFTP_WIRE_VIEW view;
  const NET_CHECK check = TftpWireParse(Packet, Length, &view);
  if (!check.Passed()) return Drop(Instance, check);

  MTFTP4_DECISION decision;
  MTFTP4_READER *reader = &Instance->Reader;
  switch (view.OpCode) {
    case EFI_MTFTP4_OPCODE_OACK: {
      TFTP_OPTION_VALUES granted = {};
      const NET_CHECK options = TftpWireReadOptions(view.Options, view.OptionsLength, &granted);
      decision = Mtftp4ReaderOack(reader, options, granted, Instance->Now);
      break;
    }
    case EFI_MTFTP4_OPCODE_DATA:
      decision = Mtftp4ReaderData(reader, view.Block, view.DataLength, Instance->Now);
      break;
    case EFI_MTFTP4_OPCODE_ERROR:
      decision = Mtftp4ReaderError(reader, view.ErrorCode, Instance->Now);
      break;
    default:
      return Drop(Instance, NetCheckFailed(NET_DROP_REASON::UnexpectedPacket, EFI_MTFTP4_OPCODE_DATA, view.OpCode));
  }
  // The server's first answer names its end of the transfer.
  if (Instance->TransferPort == 0 && decision.Check.Passed()) Instance->TransferPort = Session.SourcePort;
  Apply(Instance, decision, &view, Packet, Length);
}

// The datagram's bytes in one piece: its only fragment, or the scratch area put together.
const UINT8 *Assemble(MTFTP4_INSTANCE_DATA *Instance, const EFI_UDP4_RECEIVE_DATA *Rx) {
  UINT64 total = 0;
  for (UINT32 i = 0; i < Rx->FragmentCount; ++i) total += Rx->FragmentTable[i].FragmentLength;
  if (total != Rx->DataLength || Rx->FragmentCount == 0) return nullptr;
  if (Rx->FragmentCount == 1) return static_cast<const UINT8 *>(Rx->FragmentTable[0].FragmentBuffer);
  if (Instance->ScratchSize < Rx->DataLength) {
    PoolFree(Instance->Scratch);
    Instance->Scratch = static_cast<UINT8 *>(PoolAlloc(Rx->DataLength));
    Instance->ScratchSize = Instance->Scratch != nullptr ? Rx->DataLength : 0;
    if (Instance->Scratch == nullptr) return nullptr;
  }
  UINT8 *at = Instance->Scratch;
  for (UINT32 i = 0; i < Rx->FragmentCount; ++i) {
    CopyMem(at, Rx->FragmentTable[i].FragmentBuffer, Rx->FragmentTable[i].FragmentLength);
    at += Rx->FragmentTable[i].FragmentLength;
  }
  return Instance->Scratch;
}

EFI_STATUS PostReceive(MTFTP4_INSTANCE_DATA *Instance) {
  if (Instance->RxPosted || !Instance->UdpConfigured) return EFI_SUCCESS;
  Instance->RxToken.Status = EFI_NOT_READY;
  Instance->RxToken.Packet.RxData = nullptr;
  Instance->RxPosted = true;
  const EFI_STATUS status = Instance->Udp->Receive(Instance->Udp, &Instance->RxToken);
  if (EFI_ERROR(status)) Instance->RxPosted = false;
  return status;
}

// How UDP4 completes a receive with an ICMP error that quotes one of our datagrams.
bool IcmpError(EFI_STATUS Status) {
  return Status == EFI_ICMP_ERROR || Status == EFI_NETWORK_UNREACHABLE || Status == EFI_HOST_UNREACHABLE ||
         Status == EFI_PROTOCOL_UNREACHABLE || Status == EFI_PORT_UNREACHABLE;
}

VOID EFIAPI RxNotify(EFI_EVENT Event, VOID *Context) {
  auto *instance = static_cast<MTFTP4_INSTANCE_DATA *>(Context);
  // A receive cancelled between operations, whose token went out again before this ran.
  if (!instance->RxPosted || instance->RxToken.Status == EFI_NOT_READY) return;
  instance->RxPosted = false;
  const EFI_STATUS status = instance->RxToken.Status;
  EFI_UDP4_RECEIVE_DATA *rx = instance->RxToken.Packet.RxData;
  instance->RxToken.Packet.RxData = nullptr;
  if (status == EFI_ABORTED) return;
  if (IcmpError(status) && Mtftp4Busy(instance)) {
    // An ICMP error about one of our datagrams (the server's port or host unreachable): no
    // use sending it anything more.
    MTFTP4_DECISION decision = Mtftp4ReaderAbort(&instance->Reader, status, 0, nullptr);
    decision.Send = MTFTP4_SEND::Nothing;
    Apply(instance, decision, nullptr, nullptr, 0);
  } else if (EFI_ERROR(status) || rx == nullptr) {
    Drop(instance, NetCheckFailed(NET_DROP_REASON::ReceiveError, 0, UINT32(status)));
  } else {
    instance->PacketsIn++;
    const UINT8 *packet = Assemble(instance, rx);
    if (packet == nullptr)
      Drop(instance, NetCheckFailed(NET_DROP_REASON::BadLength, rx->DataLength, rx->FragmentCount));
    else
      HandlePacket(instance, rx->UdpSession, packet, rx->DataLength);
    gBS->SignalEvent(rx->RecycleSignal);
  }
  gBS->SignalEvent(instance->Wake);
  if (!instance->Destroying) PostReceive(instance);
}

VOID EFIAPI TickNotify(EFI_EVENT Event, VOID *Context) {
  auto *instance = static_cast<MTFTP4_INSTANCE_DATA *>(Context);
  if (!Mtftp4Busy(instance)) return;
  instance->Now++;
  Apply(instance, Mtftp4ReaderTick(&instance->Reader, instance->Now), nullptr, nullptr, 0);
  // A synchronous operation that waits looks again at least once a tick.
  gBS->SignalEvent(instance->Wake);
}

VOID CloseEvent(EFI_EVENT *Event) {
  if (*Event != nullptr) gBS->CloseEvent(*Event);
  *Event = nullptr;
}

}  // namespace

EFI_STATUS Mtftp4UdpOpen(MTFTP4_INSTANCE_DATA *Instance) {
  if (Instance->UdpChild != nullptr) return EFI_SUCCESS;
  MTFTP4_SERVICE_DATA *service = Instance->Service;
  EFI_STATUS status = ServiceChildCreate(service->Controller, service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                                         &Instance->UdpChild);
  if (EFI_ERROR(status)) {
    Instance->UdpChild = nullptr;
    return status;
  }
  status = gBS->OpenProtocol(Instance->UdpChild, &gEfiUdp4ProtocolGuid, reinterpret_cast<VOID **>(&Instance->Udp),
                             service->DriverImage, service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) Instance->Udp = nullptr;
  if (!EFI_ERROR(status)) Mtftp4HoldUdp(Instance, TRUE);
  if (!EFI_ERROR(status))
    status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RxNotify, Instance, &Instance->RxToken.Event);
  for (MTFTP4_TX_SLOT &slot : Instance->Tx)
    if (!EFI_ERROR(status)) status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TxNotify, &slot, &slot.Token.Event);
  if (!EFI_ERROR(status))
    status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TickNotify, Instance, &Instance->Tick);
  // A timer event without a notification: firmwares that wait only on timer and wait events
  // take it, and nobody arms it but us signalling it.
  if (!EFI_ERROR(status)) status = gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Instance->Wake);
  if (EFI_ERROR(status)) Mtftp4UdpClose(Instance);
  return status;
}

VOID Mtftp4HoldUdp(MTFTP4_INSTANCE_DATA *Instance, BOOLEAN Hold) {
  if (Instance->Udp == nullptr || Instance->UdpHeld == bool(Hold)) return;
  const EFI_HANDLE agent = Instance->Service->DriverImage;
  if (Hold) {
    VOID *udp = nullptr;
    Instance->UdpHeld = !EFI_ERROR(gBS->OpenProtocol(Instance->UdpChild, &gEfiUdp4ProtocolGuid, &udp, agent,
                                                     Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  } else {
    gBS->CloseProtocol(Instance->UdpChild, &gEfiUdp4ProtocolGuid, agent, Instance->Handle);
    Instance->UdpHeld = false;
  }
}

VOID Mtftp4UdpClose(MTFTP4_INSTANCE_DATA *Instance) {
  Mtftp4OperationAbort(Instance, EFI_ABORTED);
  Instance->Operation = MTFTP4_OPERATION::None;
  if (Instance->Udp != nullptr) {
    // Every posted token completes here; a receive that completed before, and whose
    // notification has not run, still holds a datagram to give back.
    Instance->Udp->Cancel(Instance->Udp, nullptr);
    if (Instance->RxPosted && Instance->RxToken.Status == EFI_SUCCESS && Instance->RxToken.Packet.RxData != nullptr)
      gBS->SignalEvent(Instance->RxToken.Packet.RxData->RecycleSignal);
    Instance->RxPosted = false;
    Instance->Udp->Configure(Instance->Udp, nullptr);
    Instance->UdpConfigured = false;
  }
  CloseEvent(&Instance->RxToken.Event);
  for (MTFTP4_TX_SLOT &slot : Instance->Tx) {
    CloseEvent(&slot.Token.Event);
    slot.Busy = false;
  }
  CloseEvent(&Instance->Tick);
  CloseEvent(&Instance->Wake);
  MTFTP4_SERVICE_DATA *service = Instance->Service;
  if (Instance->Udp != nullptr) {
    Mtftp4HoldUdp(Instance, FALSE);
    gBS->CloseProtocol(Instance->UdpChild, &gEfiUdp4ProtocolGuid, service->DriverImage, service->Controller);
    Instance->Udp = nullptr;
  }
  if (Instance->UdpChild != nullptr)
    ServiceChildDestroy(service->Controller, service->DriverImage, &gEfiUdp4ServiceBindingProtocolGuid,
                        Instance->UdpChild);
  Instance->UdpChild = nullptr;
  PoolFree(Instance->Scratch);
  Instance->Scratch = nullptr;
  Instance->ScratchSize = 0;
  PoolFree(Instance->InfoPacket);
  Instance->InfoPacket = nullptr;
}

EFI_STATUS Mtftp4UdpConfigure(MTFTP4_INSTANCE_DATA *Instance, const EFI_IPv4_ADDRESS &Gateway) {
  EFI_UDP4_PROTOCOL *udp = Instance->Udp;
  // Each operation takes a port of its own (when the configuration names none), so a late
  // packet of the last one finds no home here.
  if (Instance->UdpConfigured) {
    udp->Cancel(udp, nullptr);
    if (Instance->RxPosted && Instance->RxToken.Status == EFI_SUCCESS && Instance->RxToken.Packet.RxData != nullptr)
      gBS->SignalEvent(Instance->RxToken.Packet.RxData->RecycleSignal);
    Instance->RxPosted = false;
    udp->Configure(udp, nullptr);
    Instance->UdpConfigured = false;
  }
  const EFI_MTFTP4_CONFIG_DATA &config = Instance->Config;
  EFI_UDP4_CONFIG_DATA udpConfig = {};
  udpConfig.TimeToLive = 64;
  udpConfig.UseDefaultAddress = config.UseDefaultSetting;
  udpConfig.StationAddress = config.StationIp;
  udpConfig.SubnetMask = config.SubnetMask;
  udpConfig.StationPort = config.LocalPort;
  EFI_STATUS status = udp->Configure(udp, &udpConfig);
  if (EFI_ERROR(status)) return status;
  Instance->UdpConfigured = true;
  const EFI_IPv4_ADDRESS any = {};
  if (!SameAddress(Gateway, any)) {
    EFI_IPv4_ADDRESS zero = {}, gateway = Gateway;
    status = udp->Routes(udp, FALSE, &zero, &zero, &gateway);
    // A default route the child has already is as good as a new one.
    if (status == EFI_ACCESS_DENIED) status = EFI_SUCCESS;
  }
  return status;
}

EFI_STATUS Mtftp4OperationStart(MTFTP4_INSTANCE_DATA *Instance, MTFTP4_OPERATION Operation,
                                const MTFTP4_READER_SETTINGS &Settings) {
  Instance->Operation = Operation;
  Instance->Ended = false;
  Instance->Token = nullptr;
  Instance->Now = 0;
  Instance->TransferPort = 0;
  Instance->PacketsIn = 0;
  PoolFree(Instance->InfoPacket);
  Instance->InfoPacket = nullptr;
  Instance->InfoLength = 0;
  gBS->CheckEvent(Instance->Wake);  // clears what an earlier operation left signalled
  const MTFTP4_DECISION start = Mtftp4ReaderStart(&Instance->Reader, Settings, 0);
  EFI_STATUS status = PostReceive(Instance);
  if (!EFI_ERROR(status)) status = gBS->SetTimer(Instance->Tick, TimerPeriodic, MTFTP4_TICK);
  if (EFI_ERROR(status)) {
    Mtftp4ReaderAbort(&Instance->Reader, status, 0, nullptr);
    Finish(Instance);
    return status;
  }
  Apply(Instance, start, nullptr, nullptr, 0);
  return Instance->Reader.Status == EFI_NOT_READY ? EFI_SUCCESS : Instance->Reader.Status;
}

VOID Mtftp4OperationWait(MTFTP4_INSTANCE_DATA *Instance) {
  UINTN idle = 0;
  UINT64 seen = Instance->PacketsIn;
  while (Mtftp4Busy(Instance) && Instance->Udp != nullptr) {
    Instance->Udp->Poll(Instance->Udp);
    if (Instance->PacketsIn != seen) {
      seen = Instance->PacketsIn;
      idle = 0;
      continue;
    }
    if (++idle < MTFTP4_SPIN_POLLS) continue;
    idle = 0;
    UINTN index = 0;
    gBS->WaitForEvent(1, &Instance->Wake, &index);
  }
}

VOID Mtftp4OperationAbort(MTFTP4_INSTANCE_DATA *Instance, EFI_STATUS Status) {
  if (!Mtftp4Busy(Instance)) return;
  Apply(Instance, Mtftp4ReaderAbort(&Instance->Reader, Status, EFI_MTFTP4_ERRORCODE_NOT_DEFINED, kAborted), nullptr,
        nullptr, 0);
}
