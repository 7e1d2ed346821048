// What the MTFTP4 tests share, whatever carries the datagrams: a read through a child with a
// CheckPacket that records what it was shown, and the configuration of a station on
// 192.0.2.0/24.
#pragma once

#include <uefi/protocol/Mtftp4.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/lib/NetDrop.h"
#include "platform/host/net/ScriptedTftpServer.h"

inline void PrintTo(NET_DROP_REASON Reason, std::ostream *Out) { *Out << NetDropReasonText(Reason); }

namespace mtftptest {

inline constexpr host::Ip4Address kServer = {192, 0, 2, 1};
inline constexpr host::Ip4Address kStation = {192, 0, 2, 100};
inline constexpr host::Ip4Address kStranger = {192, 0, 2, 66};

// A static station, the server at kServer, the loader's tries and time-out.
EFI_MTFTP4_CONFIG_DATA StationConfig(uint16_t tryCount = 6, uint16_t timeout = 4);

// The bytes 0..n-1 of a pattern no two files share.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);

// What CheckPacket saw during one read.
struct Seen {
  int oacks = 0;
  int data = 0;
  int errors = 0;
  uint64_t dataBytes = 0;
  std::string errorMessage;
  // Called with each data packet's block; a status other than success aborts the read.
  std::function<EFI_STATUS(uint16_t block)> onData;
};

struct ReadResult {
  EFI_STATUS status = EFI_NOT_READY;
  std::vector<uint8_t> bytes;  // the buffer up to the size the token reports
  uint64_t size = 0;           // the token's BufferSize afterwards
  Seen seen;
};

// Reads name synchronously into a buffer of bufferSize bytes, with the options given.
ReadResult Read(EFI_MTFTP4_PROTOCOL *mtftp, const std::string &name, uint64_t bufferSize,
                const std::vector<std::pair<std::string, std::string>> &options = {},
                std::function<EFI_STATUS(uint16_t)> onData = nullptr);

// The EFI_MTFTP4_OPTION list for options; its strings live in storage.
std::vector<EFI_MTFTP4_OPTION> OptionList(const std::vector<std::pair<std::string, std::string>> &options,
                                          std::vector<std::string> *storage);

// CheckPacket that counts into the token's Context (a Seen).
EFI_STATUS EFIAPI RecordPacket(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLen,
                               EFI_MTFTP4_PACKET *Packet);

}  // namespace mtftptest
