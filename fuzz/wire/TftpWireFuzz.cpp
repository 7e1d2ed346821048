// TFTP packets: every view of a parse that passed lies inside the input, every option it
// lists can be walked and read, and a packet written again from its view comes out the same.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/wire/WireFuzz.h"
#include "net/wire/TftpWire.h"

using wirefuzz::Inside;
using wirefuzz::Require;

namespace {

// Walks the option list as a reader would; returns the pairs for an emit.
std::vector<TFTP_OPTION_TEXT> WalkOptions(const uint8_t *data, size_t size, const TFTP_WIRE_VIEW &view) {
  std::vector<TFTP_OPTION_TEXT> texts;
  Require(Inside(data, size, view.Options, view.OptionsLength));
  UINT32 offset = 0;
  for (;;) {
    TFTP_OPTION option{};
    bool found = false;
    Require(TftpWireNextOption(view.Options, view.OptionsLength, &offset, &option, &found).Passed());
    if (!found) break;
    const auto *name = reinterpret_cast<const uint8_t *>(option.Name);
    const auto *value = reinterpret_cast<const uint8_t *>(option.Value);
    Require(option.NameLength > 0 && Inside(data, size, name, option.NameLength + 1) && name[option.NameLength] == 0);
    Require(Inside(data, size, value, option.ValueLength + 1) && value[option.ValueLength] == 0);
    UINT64 number = 0;
    TftpWireOptionNumber(option, ~UINT64(0), &number);
    TftpWireOptionKind(option);
    texts.push_back({option.Name, option.Value});
  }
  Require(offset == view.OptionsLength);
  TFTP_OPTION_VALUES values{};
  wirefuzz::RequireReason(TftpWireReadOptions(view.Options, view.OptionsLength, &values));
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFF) return 0;
  const UINT32 length = UINT32(size);
  TFTP_WIRE_VIEW view{};
  const NET_CHECK check = TftpWireParse(data, length, &view);
  wirefuzz::RequireReason(check);
  if (!check.Passed()) return 0;

  std::vector<uint8_t> out(size + 1, 0xEE);
  UINT32 written = 0;
  switch (view.OpCode) {
    case EFI_MTFTP4_OPCODE_RRQ:
    case EFI_MTFTP4_OPCODE_WRQ: {
      const std::vector<TFTP_OPTION_TEXT> options = WalkOptions(data, size, view);
      written = TftpWireEmitRequest(out.data(), UINT32(out.size()), view.OpCode, view.FileName, view.Mode,
                                    options.data(), UINT32(options.size()));
      break;
    }
    case EFI_MTFTP4_OPCODE_OACK: {
      const std::vector<TFTP_OPTION_TEXT> options = WalkOptions(data, size, view);
      written = TftpWireEmitOack(out.data(), UINT32(out.size()), options.data(), UINT32(options.size()));
      break;
    }
    case EFI_MTFTP4_OPCODE_DATA:
      Require(view.Data == data + TFTP_HEADER_SIZE && view.DataLength == length - TFTP_HEADER_SIZE);
      std::copy(view.Data, view.Data + view.DataLength, out.begin() + TFTP_HEADER_SIZE);
      written = TftpWireEmitData(out.data(), UINT32(out.size()), view.Block, view.DataLength);
      break;
    case EFI_MTFTP4_OPCODE_ACK:
      written = TftpWireEmitAck(out.data(), UINT32(out.size()), view.Block);
      // Padding after the block number is not written back.
      Require(written == TFTP_HEADER_SIZE && std::equal(data, data + TFTP_HEADER_SIZE, out.begin()));
      return 0;
    case EFI_MTFTP4_OPCODE_ERROR: {
      Require(Inside(data, size, reinterpret_cast<const uint8_t *>(view.Message), view.MessageLength));
      // The message up to its terminator (or the packet's end, for a sender that omits it).
      std::string message(view.Message, view.MessageLength);
      written = TftpWireEmitError(out.data(), UINT32(out.size()), view.ErrorCode, message.c_str());
      Require(written == TFTP_HEADER_SIZE + view.MessageLength + 1);
      Require(std::equal(data, data + TFTP_HEADER_SIZE + view.MessageLength, out.begin()));
      return 0;
    }
    default:
      Require(false);
  }
  Require(written == length && std::equal(data, data + size, out.begin()));
  return 0;
}
