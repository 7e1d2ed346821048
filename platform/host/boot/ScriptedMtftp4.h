// An MTFTP4 service on a controller that stands for a TFTP server a test scripts. ReadFile
// hands the file out block by block, each block through the token's CheckPacket as the data
// packet a server would send, and answers as a driver does: EFI_BUFFER_TOO_SMALL at the first
// block that does not fit, EFI_TFTP_ERROR after an error packet, EFI_TIMEOUT from a server
// that never answers. GetInfo answers a "tsize" request with an option acknowledgement, or
// (a server without options) with the first data packet.
//
//   host::ScriptedMtftp4 tftp(nic);
//   tftp.script.file = bytes;                // the one file the server has, named script.name
//   tftp.script.server = host::ScriptedMtftp4::Server::NoOptions;
#pragma once

#include <uefi/protocol/Mtftp4.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/boot/ScriptedService.h"

namespace host {

class ScriptedMtftp4 : public ScriptedService<EFI_MTFTP4_PROTOCOL> {
 public:
  enum class Server {
    Normal,        // options acknowledged
    NoOptions,     // options ignored: the request is answered with data
    NeverAnswers,  // every request times out after the tries
    ErrorPacket,   // every request is answered with an error packet
  };
  struct Script {
    Server server = Server::Normal;
    std::string name = "Image";
    std::vector<uint8_t> file;
    // The size the acknowledgement announces, as text; the file's size when unset.
    std::optional<std::string> announcedSize;
    uint16_t blockSize = 512;
    uint16_t errorCode = EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND;
    std::string errorMessage = "File not found";
    EFI_STATUS configure = EFI_SUCCESS;
    // When set, every read answers this at once, without data.
    std::optional<EFI_STATUS> readAnswer;
  };
  struct Calls {
    std::vector<EFI_MTFTP4_CONFIG_DATA> configs;
    std::vector<std::string> getInfo;  // the file names asked, with the options as "name=value"
    std::vector<std::string> reads;    // the file names read
    std::vector<uint64_t> readBuffers; // the buffer size of each read
    int checkPackets = 0;              // CheckPacket calls
  };

  explicit ScriptedMtftp4(EFI_HANDLE controller, Firmware &firmware = Firmware::Current());

  Script script;
  Calls calls;

 private:
  // The packet the server's first answer would be, for GetInfo and ReadFile alike.
  std::vector<uint8_t> ErrorPacket() const;
  std::vector<uint8_t> DataPacket(uint16_t block, size_t offset) const;
  VOID *PoolCopy(const std::vector<uint8_t> &bytes);

  static EFI_STATUS EFIAPI GetModeData(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData);
  static EFI_STATUS EFIAPI Configure(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_CONFIG_DATA *MtftpConfigData);
  static EFI_STATUS EFIAPI GetInfo(EFI_MTFTP4_PROTOCOL *This, const EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                   const UINT8 *Filename, const UINT8 *ModeStr, UINT8 OptionCount,
                                   const EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                   EFI_MTFTP4_PACKET **Packet);
  static EFI_STATUS EFIAPI ParseOptions(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen, EFI_MTFTP4_PACKET *Packet,
                                        UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList);
  static EFI_STATUS EFIAPI ReadFile(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);

  bool configured_ = false;
};

}  // namespace host
