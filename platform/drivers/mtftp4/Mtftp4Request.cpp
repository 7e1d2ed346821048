// What a read request carries: the caller's options, checked, or the driver's own.
//
// Firmware TFTP clients are slow where they ask for nothing: RFC 1350's 512-byte blocks, one
// round trip each. A read whose caller names no option therefore proposes
// - blksize: the largest block whose datagram fits the link's MTU unfragmented (1468 on
//   Ethernet), since a fragment lost costs the whole block and many servers and firmwares
//   cannot reassemble;
// - windowsize MTFTP4_DEFAULT_WINDOW_SIZE (RFC 7440), so a server that grants it sends that
//   many blocks per acknowledgement;
// - tsize 0, so the size is known at the OACK and a file larger than the buffer is refused
//   before any data moves.
// A server that ignores options answers with data (RFC 1350); one that refuses them (error 8)
// is asked again without them.
#include "lib/base/String.h"
#include "platform/drivers/mtftp4/Mtftp4Impl.h"

namespace {

constexpr CHAR8 kOctet[] = "octet";
// The IPv4 payload of one frame less the UDP and TFTP headers.
constexpr UINT32 kBlockHeaders = 8 + TFTP_HEADER_SIZE;

// The option as the wire layer reads options, over the caller's strings.
bool OptionView(const EFI_MTFTP4_OPTION &Option, TFTP_OPTION *View) {
  if (Option.OptionStr == nullptr || Option.ValueStr == nullptr) return false;
  View->Name = reinterpret_cast<const CHAR8 *>(Option.OptionStr);
  View->NameLength = UINT32(AsciiStrLenBounded(View->Name, TFTP_REQUEST_MAX));
  View->Value = reinterpret_cast<const CHAR8 *>(Option.ValueStr);
  View->ValueLength = UINT32(AsciiStrLenBounded(View->Value, TFTP_REQUEST_MAX));
  return View->NameLength > 0 && View->NameLength < TFTP_REQUEST_MAX && View->ValueLength < TFTP_REQUEST_MAX;
}

// One known option of the caller's into *Proposed, once, within [Min, Max].
EFI_STATUS Propose(const TFTP_OPTION &Option, UINT32 Min, UINT32 Max, UINT32 *Proposed) {
  UINT64 value = 0;
  if (*Proposed != 0 || !TftpWireOptionNumber(Option, Max, &value) || value < Min) return EFI_INVALID_PARAMETER;
  *Proposed = UINT32(value);
  return EFI_SUCCESS;
}

EFI_STATUS CheckCallerOptions(UINT32 Count, const EFI_MTFTP4_OPTION *List, MTFTP4_READER_SETTINGS *Settings) {
  bool size = false;
  for (UINT32 i = 0; i < Count; ++i) {
    TFTP_OPTION option;
    if (!OptionView(List[i], &option)) return EFI_INVALID_PARAMETER;
    EFI_STATUS status = EFI_SUCCESS;
    switch (TftpWireOptionKind(option)) {
      case TFTP_OPTION_KIND::BlockSize:
        status = Propose(option, TFTP_BLOCK_SIZE_MIN, TFTP_BLOCK_SIZE_MAX, &Settings->ProposedBlockSize);
        break;
      case TFTP_OPTION_KIND::WindowSize:
        status = Propose(option, TFTP_WINDOW_SIZE_MIN, TFTP_WINDOW_SIZE_MAX, &Settings->ProposedWindowSize);
        break;
      case TFTP_OPTION_KIND::Timeout:
        status = Propose(option, TFTP_TIMEOUT_MIN, TFTP_TIMEOUT_MAX, &Settings->ProposedTimeout);
        break;
      case TFTP_OPTION_KIND::TransferSize: {
        UINT64 value = 0;
        if (size || !TftpWireOptionNumber(option, ~UINT64(0), &value)) status = EFI_INVALID_PARAMETER;
        size = true;
        break;
      }
      case TFTP_OPTION_KIND::Multicast:
        status = EFI_UNSUPPORTED;
        break;
      default:
        break;  // the server passes over what it does not know (RFC 2347)
    }
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// The block whose datagram fills the link's packet; RFC 1350's when the link says nothing.
UINT32 LinkBlockSize(MTFTP4_INSTANCE_DATA *Instance) {
  EFI_IP4_MODE_DATA mode;
  ZeroMem(&mode, sizeof(mode));
  if (Instance->Udp == nullptr || EFI_ERROR(Instance->Udp->GetModeData(Instance->Udp, nullptr, &mode, nullptr, nullptr)) ||
      mode.MaxPacketSize < kBlockHeaders + TFTP_DEFAULT_BLOCK_SIZE)
    return TFTP_DEFAULT_BLOCK_SIZE;
  const UINT32 block = mode.MaxPacketSize - kBlockHeaders;
  return block > TFTP_BLOCK_SIZE_MAX ? TFTP_BLOCK_SIZE_MAX : block;
}

}  // namespace

EFI_STATUS Mtftp4BuildRequest(MTFTP4_INSTANCE_DATA *Instance, bool InfoOnly, const UINT8 *Filename,
                              const UINT8 *ModeStr, UINT32 OptionCount, const EFI_MTFTP4_OPTION *OptionList,
                              UINT64 BufferSize, MTFTP4_READER_SETTINGS *Settings) {
  if (Filename == nullptr || (OptionCount != 0 && OptionList == nullptr)) return EFI_INVALID_PARAMETER;
  const auto *name = reinterpret_cast<const CHAR8 *>(Filename);
  const auto *mode = ModeStr != nullptr ? reinterpret_cast<const CHAR8 *>(ModeStr) : kOctet;
  if (name[0] == 0 || mode[0] == 0) return EFI_INVALID_PARAMETER;

  Settings->InfoOnly = InfoOnly;
  Settings->BufferSize = BufferSize;
  EFI_STATUS status = CheckCallerOptions(OptionCount, OptionList, Settings);
  if (EFI_ERROR(status)) return status;

  // The caller's options as they are, or ours.
  constexpr UINT32 kMaxOwn = 3;
  CHAR8 blockText[8], windowText[8];
  TFTP_OPTION_TEXT own[kMaxOwn];
  const TFTP_OPTION_TEXT *texts = own;
  UINT32 count = 0;
  TFTP_OPTION_TEXT *callers = nullptr;
  Settings->OwnOptions = OptionCount == 0 && !InfoOnly;
  if (Settings->OwnOptions) {
    Settings->ProposedBlockSize = LinkBlockSize(Instance);
    Settings->ProposedWindowSize = MTFTP4_DEFAULT_WINDOW_SIZE;
    TftpWireFormatNumber(Settings->ProposedBlockSize, blockText, sizeof(blockText));
    TftpWireFormatNumber(Settings->ProposedWindowSize, windowText, sizeof(windowText));
    own[count++] = {"blksize", blockText};
    own[count++] = {"windowsize", windowText};
    own[count++] = {"tsize", "0"};
  } else if (OptionCount != 0) {
    callers = static_cast<TFTP_OPTION_TEXT *>(PoolAlloc(sizeof(TFTP_OPTION_TEXT) * OptionCount));
    if (callers == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINT32 i = 0; i < OptionCount; ++i)
      callers[i] = {reinterpret_cast<const CHAR8 *>(OptionList[i].OptionStr),
                    reinterpret_cast<const CHAR8 *>(OptionList[i].ValueStr)};
    texts = callers;
    count = OptionCount;
  }
  Instance->RequestLength = TftpWireEmitRequest(Instance->Request, sizeof(Instance->Request), EFI_MTFTP4_OPCODE_RRQ,
                                                name, mode, texts, count);
  PoolFree(callers);
  Instance->PlainRequestLength = 0;
  if (Settings->OwnOptions)
    Instance->PlainRequestLength = TftpWireEmitRequest(Instance->PlainRequest, sizeof(Instance->PlainRequest),
                                                       EFI_MTFTP4_OPCODE_RRQ, name, mode, nullptr, 0);
  if (Instance->RequestLength == 0) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}
