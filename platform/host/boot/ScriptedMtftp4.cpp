/*
 * Stands in for an MTFTP4 driver and the TFTP server behind it, building real packet bytes from
 * the test's script. A child must be configured before GetInfo, ReadFile or GetModeData answer
 * with anything but EFI_NOT_STARTED. GetInfo returns one packet in pool memory, which ParseOptions
 * can then split into options, while ReadFile runs the whole transfer before it returns.
 * Configuration, script and call records sit in the service and are shared by its children.
 * Timeouts advance the firmware's virtual clock instead of waiting.
 */
#include "platform/host/boot/ScriptedMtftp4.h"

#include <cstring>

#include "platform/host/Unoffered.h"

namespace host {

namespace {

// TFTP sends its 16-bit fields high byte first, whatever the host's order: 513 (0x0201) becomes 02
// 01.
void PutBigEndian16(std::vector<uint8_t> &bytes, uint16_t value) {
  bytes.push_back(uint8_t(value >> 8));
  bytes.push_back(uint8_t(value));
}

// The closing zero is part of the packet; ParseOptions depends on it to find where a name or value
// ends.
void PutText(std::vector<uint8_t> &bytes, const std::string &text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

// A virtual second, in the clock's 100 ns units.
constexpr uint64_t kSecond = 10'000'000;

}  // namespace

ScriptedMtftp4::ScriptedMtftp4(EFI_HANDLE controller, Firmware &firmware)
    : ScriptedService(controller, gEfiMtftp4ServiceBindingProtocolGuid, gEfiMtftp4ProtocolGuid, [] {
        EFI_MTFTP4_PROTOCOL table{};
        table.GetModeData = GetModeData;
        table.Configure = Configure;
        table.GetInfo = GetInfo;
        table.ParseOptions = ParseOptions;
        table.ReadFile = ReadFile;
        Unoffer(table.WriteFile);
        Unoffer(table.ReadDirectory);
        Unoffer(table.Poll);
        return table;
      }(), firmware) {}

// Layout is opcode, error code, then the zero-terminated message. With the default "File not
// found" that is 2 + 2 + 15 = 19 bytes.
std::vector<uint8_t> ScriptedMtftp4::ErrorPacket() const {
  std::vector<uint8_t> packet;
  PutBigEndian16(packet, EFI_MTFTP4_OPCODE_ERROR);
  PutBigEndian16(packet, script.errorCode);
  PutText(packet, script.errorMessage);
  return packet;
}

// The offset must not exceed the file size, or the subtraction below wraps around. An offset equal
// to the size is valid and gives a bare 4-byte header, which is how an empty last block is made.
std::vector<uint8_t> ScriptedMtftp4::DataPacket(uint16_t block, size_t offset) const {
  std::vector<uint8_t> packet;
  PutBigEndian16(packet, EFI_MTFTP4_OPCODE_DATA);
  PutBigEndian16(packet, block);
  const size_t count = std::min<size_t>(script.blockSize, script.file.size() - offset);
  packet.insert(packet.end(), script.file.begin() + offset, script.file.begin() + offset + count);
  return packet;
}

// Packets and option lists outlive the call that builds them, so they are copied out of the local
// vector into pool memory for the caller. Null means the allocation failed, which both callers
// turn into EFI_OUT_OF_RESOURCES.
VOID *ScriptedMtftp4::PoolCopy(const std::vector<uint8_t> &bytes) {
  VOID *copy = firmware_.Pool().AllocateForCaller(bytes.size());
  if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

EFI_STATUS EFIAPI ScriptedMtftp4::GetModeData(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData) {
  Child *child = nullptr;
  auto *tftp = Owner<ScriptedMtftp4>(This, &child, "GetModeData");
  if (tftp == nullptr || ModeData == nullptr) return EFI_INVALID_PARAMETER;
  // configured_ becomes true only after a configuration was recorded, so configs.back() below has
  // an element to return.
  if (!tftp->configured_) return EFI_NOT_STARTED;
  *ModeData = {};
  ModeData->ConfigData = tftp->calls.configs.back();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedMtftp4::Configure(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_CONFIG_DATA *MtftpConfigData) {
  Child *child = nullptr;
  auto *tftp = Owner<ScriptedMtftp4>(This, &child, "Configure");
  if (tftp == nullptr) return EFI_INVALID_PARAMETER;
  // A null configuration resets the instance but keeps the recorded configurations for the test to
  // inspect.
  if (MtftpConfigData == nullptr) {
    tftp->configured_ = false;
    return EFI_SUCCESS;
  }
  tftp->calls.configs.push_back(*MtftpConfigData);
  if (tftp->script.configure != EFI_SUCCESS) return tftp->script.configure;
  tftp->configured_ = true;
  return EFI_SUCCESS;
}

// Answers in a fixed order of precedence: a silent server, then an error packet, then data, then
// an option acknowledgement. An error packet is still handed to the caller alongside
// EFI_TFTP_ERROR, so the packet has to be looked at on that status too.
EFI_STATUS EFIAPI ScriptedMtftp4::GetInfo(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                          const UINT8 *Filename, const UINT8 *ModeStr, UINT8 OptionCount,
                                          const EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                          EFI_MTFTP4_PACKET **Packet) {
  Child *child = nullptr;
  auto *tftp = Owner<ScriptedMtftp4>(This, &child, "GetInfo");
  if (tftp == nullptr || Filename == nullptr || PacketLength == nullptr || Packet == nullptr ||
      (OptionCount != 0 && OptionList == nullptr))
    return EFI_INVALID_PARAMETER;
  if (!tftp->configured_) return EFI_NOT_STARTED;
  const Script &script = tftp->script;
  std::string asked = reinterpret_cast<const char *>(Filename);
  bool wantsSize = false;
  for (UINT8 i = 0; i < OptionCount; ++i) {
    const std::string name = reinterpret_cast<const char *>(OptionList[i].OptionStr);
    // A request for "Image" with tsize 0 is recorded as "Image tsize=0".
    asked += " " + name + "=" + reinterpret_cast<const char *>(OptionList[i].ValueStr);
    wantsSize = wantsSize || name == "tsize";
  }
  tftp->calls.getInfo.push_back(asked);
  *Packet = nullptr;
  *PacketLength = 0;

  std::vector<uint8_t> answer;
  EFI_STATUS status = EFI_SUCCESS;
  if (script.server == Server::NeverAnswers) {
    // Lets the time of all tries pass on the virtual clock: 3 tries of 4 seconds advance it by 3 *
    // 4 * 10,000,000 = 120,000,000 units, or 12 seconds. The cast widens the product to 64 bits
    // before it is formed.
    tftp->firmware_.AdvanceTime(uint64_t(tftp->calls.configs.back().TryCount) *
                                tftp->calls.configs.back().TimeoutValue * kSecond);
    return EFI_TIMEOUT;
  }
  if (script.server == Server::ErrorPacket || reinterpret_cast<const char *>(Filename) != script.name) {
    answer = tftp->ErrorPacket();
    status = EFI_TFTP_ERROR;
  } else if (script.server == Server::NoOptions || !wantsSize) {
    answer = tftp->DataPacket(1, 0);
  } else {
    PutBigEndian16(answer, EFI_MTFTP4_OPCODE_OACK);
    PutText(answer, "tsize");
    // announcedSize is free text, so a test can announce a size that differs from the file or is
    // not a number.
    PutText(answer, script.announcedSize.value_or(std::to_string(script.file.size())));
  }
  *Packet = static_cast<EFI_MTFTP4_PACKET *>(tftp->PoolCopy(answer));
  if (*Packet == nullptr) return EFI_OUT_OF_RESOURCES;
  *PacketLength = UINT32(answer.size());
  return status;
}

// Walks the acknowledgement after its 2-byte opcode. For "tsize" and "1000" the packet has 13
// bytes: the name starts at 2, the value at 8, and the walk ends at 13. A name without a value, or
// text without its zero, gives EFI_PROTOCOL_ERROR before any output is written.
EFI_STATUS EFIAPI ScriptedMtftp4::ParseOptions(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen, EFI_MTFTP4_PACKET *Packet,
                                               UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList) {
  Child *child = nullptr;
  auto *tftp = Owner<ScriptedMtftp4>(This, &child, "ParseOptions");
  if (tftp == nullptr || Packet == nullptr || OptionCount == nullptr || PacketLen < 2) return EFI_INVALID_PARAMETER;
  auto *bytes = reinterpret_cast<UINT8 *>(Packet);
  if (((bytes[0] << 8) | bytes[1]) != EFI_MTFTP4_OPCODE_OACK) return EFI_INVALID_PARAMETER;
  // Name and value pairs, each NUL-terminated inside the packet.
  std::vector<EFI_MTFTP4_OPTION> options;
  size_t at = 2;
  while (at < PacketLen) {
    UINT8 *name = bytes + at;
    const void *nameEnd = std::memchr(name, 0, PacketLen - at);
    if (nameEnd == nullptr) return EFI_PROTOCOL_ERROR;
    at = static_cast<const UINT8 *>(nameEnd) - bytes + 1;
    if (at >= PacketLen) return EFI_PROTOCOL_ERROR;
    UINT8 *value = bytes + at;
    const void *valueEnd = std::memchr(value, 0, PacketLen - at);
    if (valueEnd == nullptr) return EFI_PROTOCOL_ERROR;
    at = static_cast<const UINT8 *>(valueEnd) - bytes + 1;
    // These pointers lead into the caller's packet, so the packet must stay allocated as long as
    // the option list is used.
    options.push_back({name, value});
  }
  *OptionCount = UINT32(options.size());
  // Without a list pointer the caller gets just the count.
  if (OptionList == nullptr) return EFI_SUCCESS;
  *OptionList = nullptr;
  if (options.empty()) return EFI_SUCCESS;
  std::vector<uint8_t> raw(options.size() * sizeof(EFI_MTFTP4_OPTION));
  std::memcpy(raw.data(), options.data(), raw.size());
  *OptionList = static_cast<EFI_MTFTP4_OPTION *>(tftp->PoolCopy(raw));
  return *OptionList == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedMtftp4::ReadFile(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token) {
  Child *child = nullptr;
  auto *tftp = Owner<ScriptedMtftp4>(This, &child, "ReadFile");
  if (tftp == nullptr || Token == nullptr || Token->Filename == nullptr ||
      (Token->BufferSize != 0 && Token->Buffer == nullptr))
    return EFI_INVALID_PARAMETER;
  if (!tftp->configured_) return EFI_NOT_STARTED;
  const Script &script = tftp->script;
  tftp->calls.reads.push_back(reinterpret_cast<const char *>(Token->Filename));
  tftp->calls.readBuffers.push_back(Token->BufferSize);

  // Shows a packet to the token's callback, if it has one; an error status from the callback ends
  // the transfer and becomes its result.
  auto check = [&](std::vector<uint8_t> &packet) {
    if (Token->CheckPacket == nullptr) return EFI_SUCCESS;
    ++tftp->calls.checkPackets;
    return Token->CheckPacket(This, Token, UINT16(packet.size()), reinterpret_cast<EFI_MTFTP4_PACKET *>(packet.data()));
  };

  EFI_STATUS status;
  // Takes precedence over the server mode and the file name, and CheckPacket is not called.
  if (script.readAnswer.has_value()) {
    status = *script.readAnswer;
  } else if (script.server == Server::NeverAnswers) {
    tftp->firmware_.AdvanceTime(uint64_t(tftp->calls.configs.back().TryCount) *
                                tftp->calls.configs.back().TimeoutValue * kSecond);
    status = EFI_TIMEOUT;
  } else if (script.server == Server::ErrorPacket ||
             reinterpret_cast<const char *>(Token->Filename) != script.name) {
    std::vector<uint8_t> packet = tftp->ErrorPacket();
    status = check(packet);
    // The callback's own error wins; otherwise the error packet itself fails the read.
    if (!EFI_ERROR(status)) status = EFI_TFTP_ERROR;
  } else {
    // Blocks of blockSize bytes; a file that is a whole number of blocks ends with an empty one.
    status = EFI_SUCCESS;
    uint64_t stored = 0;
    uint16_t block = 1;
    // With 512-byte blocks, 1000 bytes go out as 512 and 488, while 1024 bytes need a third, empty
    // block. The offset moves on only after a full block, so it never passes the end of the file.
    for (size_t offset = 0;; offset += script.blockSize, ++block) {
      std::vector<uint8_t> packet = tftp->DataPacket(block, offset);
      const size_t data = packet.size() - 4;
      // Tested before the callback and the copy, so a block that does not fit is neither shown nor
      // stored. A 700-byte buffer for a 1000-byte file receives the first 512 bytes and then this
      // status.
      if (stored + data > Token->BufferSize) {
        status = EFI_BUFFER_TOO_SMALL;
        break;
      }
      status = check(packet);
      if (EFI_ERROR(status)) break;
      std::memcpy(static_cast<uint8_t *>(Token->Buffer) + stored, packet.data() + 4, data);
      stored += data;
      if (data < script.blockSize) break;
    }
    // The size is replaced by the bytes received on success alone; after an error the caller's
    // value stands.
    if (!EFI_ERROR(status)) Token->BufferSize = stored;
  }
  Token->Status = status;
  return status;
}

}  // namespace host
