// The EFI_MTFTP4_PROTOCOL members. Reads only: WriteFile and ReadDirectory (an MTFTP
// extension no common server offers) answer EFI_UNSUPPORTED.
#include "lib/base/Memory.h"
#include "net/lib/NetAddress.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"

namespace {

// These names and the pointer tables below are not const because the mode data takes them as plain
// UINT8 pointers. They have static storage, so what Mtftp4GetModeData hands out stays valid after
// it returns and is not the caller's to free.
UINT8 kBlockSizeName[] = "blksize";
UINT8 kTimeoutName[] = "timeout";
UINT8 kSizeName[] = "tsize";
UINT8 kWindowName[] = "windowsize";
UINT8 kMulticastName[] = "multicast";
UINT8 *kSupportedOptions[] = {kBlockSizeName, kTimeoutName, kSizeName, kWindowName};
UINT8 *kUnsupportedOptions[] = {kMulticastName};

// Turns the address bytes, which are in network order, into a number that can be masked and
// compared with 0.
UINT32 HostOrder(const EFI_IPv4_ADDRESS &Address) { return ReadBigEndian32(Address.Addr); }

// The station's part of a configuration: a unicast station in a contiguous subnet with its
// gateway (if any) inside it, or the default address; a unicast server either way.
bool ConfigValid(const EFI_MTFTP4_CONFIG_DATA &Config) {
  if (!IsUnicastAddress(HostOrder(Config.ServerIp), 0)) return false;
  const UINT32 gateway = HostOrder(Config.GatewayIp);
  // With the default setting the station and mask fields are not looked at, so the gateway can
  // only be checked as an address by itself, not against a subnet.
  if (Config.UseDefaultSetting) return gateway == 0 || IsUnicastAddress(gateway, 0);
  const UINT32 station = HostOrder(Config.StationIp), mask = HostOrder(Config.SubnetMask);
  // The mask is tested first because the station check relies on it. A mask with a hole, such as
  // 0xFF00FF00, has no prefix length and is refused.
  if (MaskToPrefix(mask) == IP4_MASK_NOT_CONTIGUOUS || !IsUnicastAddress(station, mask)) return false;
  // A gateway of 0 means none. Otherwise it must share the station's network bits: under a 24-bit
  // mask the first three bytes have to match.
  return gateway == 0 || (IsUnicastAddress(gateway, mask) && (gateway & mask) == (station & mask));
}

// Where an operation goes and how long it tries: the override's fields where they are not 0,
// the configuration's otherwise.
struct OPERATION_ENDS {
  EFI_IPv4_ADDRESS ServerIp;
  // Not 0 once ResolveEnds has run: a configured 0 becomes the TFTP port, and an override of 0 is
  // ignored.
  UINT16 ServerPort;
  EFI_IPv4_ADDRESS Gateway;
  UINT16 TryCount;
  UINT16 Timeout;
};

// Fills Ends from the configuration first, then lays the override over it field by field. On
// EFI_INVALID_PARAMETER Ends may be partly overridden, so the caller must not use it.
EFI_STATUS ResolveEnds(const MTFTP4_INSTANCE_DATA *Instance, const EFI_MTFTP4_OVERRIDE_DATA *Override,
                       OPERATION_ENDS *Ends) {
  const EFI_MTFTP4_CONFIG_DATA &config = Instance->Config;
  Ends->ServerIp = config.ServerIp;
  Ends->ServerPort = config.InitialServerPort != 0 ? config.InitialServerPort : TFTP_SERVER_PORT;
  Ends->Gateway = config.GatewayIp;
  Ends->TryCount = config.TryCount;
  Ends->Timeout = config.TimeoutValue;
  if (Override == nullptr) return EFI_SUCCESS;
  if (HostOrder(Override->ServerIp) != 0) {
    if (!IsUnicastAddress(HostOrder(Override->ServerIp), 0)) return EFI_INVALID_PARAMETER;
    Ends->ServerIp = Override->ServerIp;
  }
  // As 0 means "keep the configured one", an override can replace a gateway but cannot take it
  // away.
  if (HostOrder(Override->GatewayIp) != 0) {
    const UINT32 gateway = HostOrder(Override->GatewayIp), mask = HostOrder(config.SubnetMask);
    const UINT32 station = HostOrder(config.StationIp);
    // The subnet test applies only to a configured station. With the default address, the station
    // and mask in the configuration do not describe the address in use.
    if (!IsUnicastAddress(gateway, 0) ||
        (!config.UseDefaultSetting && mask != 0 && (gateway & mask) != (station & mask)))
      return EFI_INVALID_PARAMETER;
    Ends->Gateway = Override->GatewayIp;
  }
  if (Override->ServerPort != 0) Ends->ServerPort = Override->ServerPort;
  if (Override->TryCount != 0) Ends->TryCount = Override->TryCount;
  if (Override->TimeoutValue != 0) Ends->Timeout = Override->TimeoutValue;
  return EFI_SUCCESS;
}

// A synchronous operation waits for notifications of TPL_CALLBACK, which cannot run for a
// caller at that level or above.
bool CallerAboveApplication() {
  // UEFI has no call that only reads the current level, but RaiseTPL returns the old one.
  // TPL_HIGH_LEVEL is used because raising to a level below the current one is not allowed.
  const EFI_TPL level = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(level);
  return level > TPL_APPLICATION;
}

// Sets the operation up and starts it; at TPL_CALLBACK.
EFI_STATUS Start(MTFTP4_INSTANCE_DATA *Instance, MTFTP4_OPERATION Operation,
                 const EFI_MTFTP4_OVERRIDE_DATA *Override, const UINT8 *Filename, const UINT8 *ModeStr,
                 UINT32 OptionCount, const EFI_MTFTP4_OPTION *OptionList, UINT64 BufferSize) {
  // The override is resolved before anything else, so a bad one is refused before the UDP instance
  // is touched.
  OPERATION_ENDS ends;
  EFI_STATUS status = ResolveEnds(Instance, Override, &ends);
  if (EFI_ERROR(status)) return status;
  // Only the tries and the timeout are set here. The rest starts as zero and is left to
  // Mtftp4BuildRequest, which gets the settings by pointer, so they must reach
  // Mtftp4OperationStart after that call.
  MTFTP4_READER_SETTINGS settings = {};
  settings.TryCount = ends.TryCount;
  settings.TimeoutTicks = UINT32(ends.Timeout) * MTFTP4_TICKS_PER_SECOND;
  status = Mtftp4UdpConfigure(Instance, ends.Gateway);
  if (!EFI_ERROR(status))
    status = Mtftp4BuildRequest(Instance, Operation == MTFTP4_OPERATION::GetInfo, Filename, ModeStr, OptionCount,
                                OptionList, BufferSize, &settings);
  if (EFI_ERROR(status)) return status;
  // Stored only when every earlier step has succeeded, and before the start, which is given the
  // instance and not the ends.
  Instance->ServerIp = ends.ServerIp;
  Instance->ServerPort = ends.ServerPort;
  Instance->Gateway = ends.Gateway;
  return Mtftp4OperationStart(Instance, Operation, settings);
}

EFI_STATUS EFIAPI Mtftp4GetModeData(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData) {
  if (This == nullptr || ModeData == nullptr) return EFI_INVALID_PARAMETER;
  MTFTP4_INSTANCE_DATA *instance = Mtftp4InstanceFromProtocol(This);
  // At TPL_CALLBACK a notification of that level cannot change the configuration halfway through
  // the copy.
  TplScope level(TPL_CALLBACK);
  ModeData->ConfigData = instance->Config;
  ModeData->SupportedOptionCount = UINT8(sizeof(kSupportedOptions) / sizeof(kSupportedOptions[0]));
  ModeData->SupportedOptoins = kSupportedOptions;
  ModeData->UnsupportedOptionCount = UINT8(sizeof(kUnsupportedOptions) / sizeof(kUnsupportedOptions[0]));
  ModeData->UnsupportedOptoins = kUnsupportedOptions;
  return EFI_SUCCESS;
}

// A null configuration resets the instance; any other replaces the current one as a whole. Nothing
// in the instance's Config changes until validation and the UDP open have both succeeded.
EFI_STATUS EFIAPI Mtftp4Configure(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_CONFIG_DATA *MtftpConfigData) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MTFTP4_INSTANCE_DATA *instance = Mtftp4InstanceFromProtocol(This);
  TplScope level(TPL_CALLBACK);
  // This branch comes before the busy test, so a reset is accepted while an operation is under
  // way, whereas a new configuration is refused.
  if (MtftpConfigData == nullptr) {
    Mtftp4UdpClose(instance);
    instance->Configured = false;
    ZeroMem(&instance->Config, sizeof(instance->Config));
    return EFI_SUCCESS;
  }
  if (Mtftp4Busy(instance)) return EFI_ACCESS_DENIED;
  if (!ConfigValid(*MtftpConfigData)) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = Mtftp4UdpOpen(instance);
  if (EFI_ERROR(status)) return status;
  instance->Config = *MtftpConfigData;
  // The defaults are written into the stored copy, so ResolveEnds gets usable values and
  // Mtftp4GetModeData reports what is really in force. A server port of 0 stays as it is and is
  // resolved for each operation.
  if (instance->Config.TryCount == 0) instance->Config.TryCount = MTFTP4_DEFAULT_TRY_COUNT;
  if (instance->Config.TimeoutValue == 0) instance->Config.TimeoutValue = MTFTP4_DEFAULT_TIMEOUT;
  instance->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Mtftp4GetInfo(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                const UINT8 *Filename, const UINT8 *ModeStr, UINT8 OptionCount,
                                const EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                EFI_MTFTP4_PACKET **Packet) {
  if (This == nullptr || Filename == nullptr || PacketLength == nullptr || (OptionCount != 0 && OptionList == nullptr))
    return EFI_INVALID_PARAMETER;
  // The outputs are cleared before the first check that can fail later, so a failed call leaves no
  // stale pointer or length behind.
  if (Packet != nullptr) *Packet = nullptr;
  *PacketLength = 0;
  MTFTP4_INSTANCE_DATA *instance = Mtftp4InstanceFromProtocol(This);
  // Must be asked before TplScope raises the level, or it would see the raised level and refuse
  // every caller.
  if (CallerAboveApplication()) return EFI_UNSUPPORTED;
  {
    // The inner scope ends before the wait: the notifications that finish the operation could not
    // run while the level is held at TPL_CALLBACK.
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    if (Mtftp4Busy(instance)) return EFI_ACCESS_DENIED;
    // The buffer size of 0 means no limit to the reader, as no file data is stored here.
    const EFI_STATUS status = Start(instance, MTFTP4_OPERATION::GetInfo, OverrideData, Filename, ModeStr,
                                    OptionCount, OptionList, 0);
    if (EFI_ERROR(status)) return status;
  }
  Mtftp4OperationWait(instance);
  TplScope level(TPL_CALLBACK);
  EFI_STATUS status = instance->Reader.Status;
  // The answer (an OACK, a first block, an error packet) is the caller's, to release.
  if (instance->InfoPacket != nullptr) {
    *PacketLength = instance->InfoLength;
    // With no Packet argument the caller learns only the length, so the copy is released here.
    if (Packet != nullptr)
      *Packet = instance->InfoPacket;
    else
      PoolFree(instance->InfoPacket);
    // Cleared because the packet now belongs to the caller or is gone; the instance must not
    // release it again.
    instance->InfoPacket = nullptr;
  } else if (status == EFI_SUCCESS || status == EFI_TFTP_ERROR) {
    // The reader ended with an answer, yet no copy of it is held. Success or EFI_TFTP_ERROR would
    // promise the caller a packet, so neither is returned. Other statuses, such as EFI_TIMEOUT,
    // pass unchanged.
    status = EFI_OUT_OF_RESOURCES;
  }
  instance->Operation = MTFTP4_OPERATION::None;
  return status;
}

// Works on the packet alone, so the instance need not be configured. It walks the options twice,
// once to count them and once to fill a list of exactly that size.
EFI_STATUS EFIAPI Mtftp4ParseOptions(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen, EFI_MTFTP4_PACKET *Packet,
                                     UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList) {
  if (This == nullptr || Packet == nullptr || PacketLen == 0 || OptionCount == nullptr) return EFI_INVALID_PARAMETER;
  auto *bytes = reinterpret_cast<UINT8 *>(Packet);
  TFTP_WIRE_VIEW view;
  const NET_CHECK check = TftpWireParse(bytes, PacketLen, &view);
  // A malformed option is the server's doing and gives EFI_PROTOCOL_ERROR; any other parse failure
  // means the caller passed something that is not a usable packet.
  if (!check.Passed()) return check.Reason == NET_DROP_REASON::BadOption ? EFI_PROTOCOL_ERROR : EFI_INVALID_PARAMETER;
  if (view.OpCode != EFI_MTFTP4_OPCODE_OACK) return EFI_INVALID_PARAMETER;

  // The list passed the parse, so every option is whole.
  UINT32 count = 0, offset = 0;
  TFTP_OPTION option;
  bool found = true;
  while (TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found).Passed() && found) ++count;
  *OptionCount = count;
  if (count == 0) return EFI_NOT_FOUND;
  // Without a list pointer the call only counts.
  if (OptionList == nullptr) return EFI_SUCCESS;
  auto *list = static_cast<EFI_MTFTP4_OPTION *>(PoolAlloc(sizeof(EFI_MTFTP4_OPTION) * count));
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  // The first walk left the offset at the end of the options, so it is rewound for the second.
  offset = 0;
  for (UINT32 i = 0; i < count; ++i) {
    TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found);
    // No string is copied. The caller releases only the list, and must keep Packet for as long as
    // the list is used.
    list[i].OptionStr = reinterpret_cast<UINT8 *>(const_cast<CHAR8 *>(option.Name));
    list[i].ValueStr = reinterpret_cast<UINT8 *>(const_cast<CHAR8 *>(option.Value));
  }
  *OptionList = list;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Mtftp4ReadFile(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Filename == nullptr ||
      (Token->OptionCount != 0 && Token->OptionList == nullptr) || (Token->BufferSize != 0 && Token->Buffer == nullptr))
    return EFI_INVALID_PARAMETER;
  MTFTP4_INSTANCE_DATA *instance = Mtftp4InstanceFromProtocol(This);
  // A token without an event has no way to be signalled, so the call itself waits for the end.
  const bool synchronous = Token->Event == nullptr;
  if (synchronous && CallerAboveApplication()) return EFI_UNSUPPORTED;
  {
    TplScope level(TPL_CALLBACK);
    if (!instance->Configured) return EFI_NOT_STARTED;
    // Tells the same token submitted twice from another operation holding the instance.
    if (Mtftp4Busy(instance)) return instance->Token == Token ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    // Set before the start, so that it cannot overwrite a status written once the operation runs.
    Token->Status = EFI_NOT_READY;
    const EFI_STATUS status = Start(instance, MTFTP4_OPERATION::ReadFile, Token->OverrideData, Token->Filename,
                                    Token->ModeStr, Token->OptionCount, Token->OptionList, Token->BufferSize);
    if (EFI_ERROR(status)) {
      Token->Status = status;
      return status;
    }
    // Attached while the level is still raised, so a TPL_CALLBACK notification cannot find the
    // operation running without its token. A failed start never attaches it.
    instance->Token = Token;
  }
  if (!synchronous) return EFI_SUCCESS;
  Mtftp4OperationWait(instance);
  return Token->Status;
}

EFI_STATUS EFIAPI Mtftp4WriteFile(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Mtftp4ReadDirectory(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Mtftp4Poll(EFI_MTFTP4_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  MTFTP4_INSTANCE_DATA *instance = Mtftp4InstanceFromProtocol(This);
  if (!instance->Configured || instance->Udp == nullptr) return EFI_NOT_STARTED;
  // Hands the poll to the UDP instance, so that waiting packets can be processed sooner, and
  // returns its status unchanged.
  return instance->Udp->Poll(instance->Udp);
}

}  // namespace

// The entries are positional and must follow the member order of EFI_MTFTP4_PROTOCOL.
const EFI_MTFTP4_PROTOCOL gMtftp4ProtocolTemplate = {Mtftp4GetModeData, Mtftp4Configure,   Mtftp4GetInfo,
                                                     Mtftp4ParseOptions, Mtftp4ReadFile, Mtftp4WriteFile,
                                                     Mtftp4ReadDirectory, Mtftp4Poll};
