/*
 * Helpers that run one MTFTP4 read through the protocol and record what it did. Read builds a
 * token around a buffer of its own and hangs a Seen on its Context. During ReadFile, RecordPacket
 * parses each packet it is shown and tallies it there. Read then returns the status, the size, the
 * bytes and that tally together, and Pattern makes file contents to compare the bytes with.
 */
#include "tests/platform/drivers/Mtftp4TestSupport.h"

#include <cstring>

#include "net/wire/TftpWire.h"

namespace mtftptest {

namespace {

EFI_IPv4_ADDRESS Efi(const host::Ip4Address &a) {
  EFI_IPv4_ADDRESS out;
  std::memcpy(out.Addr, a.data(), 4);
  return out;
}

}  // namespace

EFI_MTFTP4_CONFIG_DATA StationConfig(uint16_t tryCount, uint16_t timeout) {
  EFI_MTFTP4_CONFIG_DATA config{};
  config.StationIp = Efi(kStation);
  config.SubnetMask = Efi({255, 255, 255, 0});
  config.ServerIp = Efi(kServer);
  config.TryCount = tryCount;
  config.TimeoutValue = timeout;
  return config;
}

// The same seed gives the same bytes, and a shorter pattern is a prefix of a longer one. The top
// byte of x is taken because its low byte repeats every 256 steps, which would make all 512-byte
// blocks alike and hide a misplaced one.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = uint8_t(x >> 24);
  }
  return out;
}

std::vector<EFI_MTFTP4_OPTION> OptionList(const std::vector<std::pair<std::string, std::string>> &options,
                                          std::vector<std::string> *storage) {
  storage->clear();
  // The list points into these strings, so storage must not reallocate while it fills and must
  // outlive the list. Two options need room for four strings.
  storage->reserve(options.size() * 2);
  std::vector<EFI_MTFTP4_OPTION> list;
  for (const auto &[name, value] : options) {
    storage->push_back(name);
    auto *n = reinterpret_cast<UINT8 *>(storage->back().data());
    storage->push_back(value);
    auto *v = reinterpret_cast<UINT8 *>(storage->back().data());
    list.push_back({n, v});
  }
  return list;
}

EFI_STATUS EFIAPI RecordPacket(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLen,
                               EFI_MTFTP4_PACKET *Packet) {
  auto *seen = static_cast<Seen *>(Token->Context);
  TFTP_WIRE_VIEW view{};
  EXPECT_TRUE(TftpWireParse(reinterpret_cast<const UINT8 *>(Packet), PacketLen, &view).Passed())
      << "CheckPacket is shown well-formed packets only";
  switch (view.OpCode) {
    case EFI_MTFTP4_OPCODE_OACK:
      seen->oacks++;
      break;
    case EFI_MTFTP4_OPCODE_DATA:
      seen->data++;
      seen->dataBytes += view.DataLength;
      // The hook's status becomes CheckPacket's answer to the driver, after the block has been
      // counted.
      if (seen->onData) return seen->onData(view.Block);
      break;
    case EFI_MTFTP4_OPCODE_ERROR:
      seen->errors++;
      seen->errorMessage.assign(view.Message, view.MessageLength);
      break;
    default:
      ADD_FAILURE() << "CheckPacket shown opcode " << view.OpCode;
  }
  return EFI_SUCCESS;
}

ReadResult Read(EFI_MTFTP4_PROTOCOL *mtftp, const std::string &name, uint64_t bufferSize,
                const std::vector<std::pair<std::string, std::string>> &options,
                std::function<EFI_STATUS(uint16_t)> onData) {
  ReadResult result;
  result.seen.onData = std::move(onData);
  std::vector<uint8_t> buffer(bufferSize);
  std::vector<std::string> storage;
  std::vector<EFI_MTFTP4_OPTION> list = OptionList(options, &storage);
  std::string file = name;
  // No Event is set, so ReadFile is synchronous and the locals the token points to outlive the
  // read.
  EFI_MTFTP4_TOKEN token{};
  token.Filename = reinterpret_cast<UINT8 *>(file.data());
  token.OptionCount = UINT32(list.size());
  token.OptionList = list.empty() ? nullptr : list.data();
  token.BufferSize = bufferSize;
  token.Buffer = buffer.empty() ? nullptr : buffer.data();
  token.Context = &result.seen;
  token.CheckPacket = RecordPacket;
  result.status = mtftp->ReadFile(mtftp, &token);
  // A token refused outright is left as it was.
  if (result.status != EFI_INVALID_PARAMETER)
    EXPECT_EQ(token.Status, result.status) << "a synchronous read answers what its token says";
  result.size = token.BufferSize;
  // The size reported may exceed the buffer, so bytes are copied only when it fits.
  if (!EFI_ERROR(result.status) && token.BufferSize <= bufferSize)
    result.bytes.assign(buffer.begin(), buffer.begin() + ptrdiff_t(token.BufferSize));
  return result;
}

}  // namespace mtftptest
