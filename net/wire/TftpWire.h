// TFTP packets (RFC 1350) and the option extension (RFC 2347): blksize (RFC 2348), timeout
// and tsize (RFC 2349), windowsize (RFC 7440).
//
// Every packet starts with a 16-bit opcode. DATA, ACK and ERROR carry a 16-bit block number
// or error code behind it; requests (RRQ, WRQ) carry NUL-terminated strings (file name, mode,
// then option names and values) and an OACK the option strings alone. Option names are
// compared without regard to case; values are decimal numbers as text.
#pragma once

#include <uefi/Types.h>
#include <uefi/protocol/Mtftp4.h>

#include "net/lib/NetDrop.h"
#include "net/wire/WireField.h"

inline constexpr UINT16 TFTP_SERVER_PORT = 69;
inline constexpr UINT32 TFTP_OPCODE_SIZE = 2;
inline constexpr UINT32 TFTP_HEADER_SIZE = 4;  // DATA, ACK and ERROR: opcode and a 16-bit field
inline constexpr UINT32 TFTP_DEFAULT_BLOCK_SIZE = 512;
// RFC 2347: a request, its options included, must fit the 512 bytes every server takes.
inline constexpr UINT32 TFTP_REQUEST_MAX = 512;

// The ranges the RFCs give each option's value.
inline constexpr UINT32 TFTP_BLOCK_SIZE_MIN = 8;
inline constexpr UINT32 TFTP_BLOCK_SIZE_MAX = 65464;
inline constexpr UINT32 TFTP_TIMEOUT_MIN = 1;
inline constexpr UINT32 TFTP_TIMEOUT_MAX = 255;
inline constexpr UINT32 TFTP_WINDOW_SIZE_MIN = 1;
inline constexpr UINT32 TFTP_WINDOW_SIZE_MAX = 65535;

struct TFTP_HEADER {
  NET_BE16 OpCode;
  NET_BE16 Field;  // the block number of DATA and ACK, the error code of ERROR
};
static_assert(sizeof(TFTP_HEADER) == TFTP_HEADER_SIZE);

// One received packet; the pointers point into the bytes parsed.
struct TFTP_WIRE_VIEW {
  UINT16 OpCode;
  UINT16 Block;             // DATA and ACK
  UINT16 ErrorCode;         // ERROR
  const UINT8 *Data;        // DATA: the block's bytes
  UINT32 DataLength;
  const CHAR8 *Message;     // ERROR: the text, without its terminator (which a sender may omit)
  UINT32 MessageLength;
  const CHAR8 *FileName;    // RRQ and WRQ, terminated inside the packet
  const CHAR8 *Mode;
  const UINT8 *Options;     // RRQ, WRQ and OACK: the option strings (TftpWireNextOption)
  UINT32 OptionsLength;
};

// Reads a packet of Length bytes: Truncated under the opcode, or under 4 bytes for DATA, ACK
// and ERROR; BadOperation for an opcode RFC 1350 and 2347 do not define; BadOption for a
// request whose file name or mode is not terminated, and for an option list that is not a
// whole number of terminated name and value pairs with non-empty names (TftpWireNextOption).
NET_CHECK TftpWireParse(const UINT8 *Packet, UINT32 Length, TFTP_WIRE_VIEW *View);

// One option of a list; the strings point into the list and are terminated there.
struct TFTP_OPTION {
  const CHAR8 *Name;
  UINT32 NameLength;
  const CHAR8 *Value;
  UINT32 ValueLength;
};

// Takes the option at *Offset of the Length bytes at Options and moves *Offset past it.
// Passed with *Found false at the end of the list; BadOption for a name or value without its
// terminator, or an empty name.
NET_CHECK TftpWireNextOption(const UINT8 *Options, UINT32 Length, UINT32 *Offset, TFTP_OPTION *Option, bool *Found);

enum class TFTP_OPTION_KIND : UINT8 { Unknown, BlockSize, Timeout, TransferSize, WindowSize, Multicast };

TFTP_OPTION_KIND TftpWireOptionKind(const TFTP_OPTION &Option);
// The option's decimal value: false when it is empty, holds anything but digits or exceeds
// Max.
bool TftpWireOptionNumber(const TFTP_OPTION &Option, UINT64 Max, UINT64 *Value);

// The options RFC 2347 to 7440 define, as a list gives them.
struct TFTP_OPTION_VALUES {
  bool HasBlockSize, HasTimeout, HasTransferSize, HasWindowSize;
  UINT32 BlockSize;
  UINT32 Timeout;
  UINT64 TransferSize;
  UINT32 WindowSize;
};

// Reads a whole option list: the list's own shape as TftpWireNextOption checks it, then
// BadOption (Expected: the bound, Came: the value where it fits) for a known option whose
// value is not a number in its RFC's range, or that comes twice. Unknown options are passed
// over.
NET_CHECK TftpWireReadOptions(const UINT8 *Options, UINT32 Length, TFTP_OPTION_VALUES *Values);

// ---- Emit. Each returns the bytes written, or 0 (the packet incomplete) when Room is short.
// A request: OpCode, then FileName, Mode and Count name and value pairs, each terminated.
struct TFTP_OPTION_TEXT {
  const CHAR8 *Name;
  const CHAR8 *Value;
};
UINT32 TftpWireEmitRequest(UINT8 *Buffer, UINT32 Room, UINT16 OpCode, const CHAR8 *FileName, const CHAR8 *Mode,
                           const TFTP_OPTION_TEXT *Options, UINT32 Count);
// An OACK with Count name and value pairs.
UINT32 TftpWireEmitOack(UINT8 *Buffer, UINT32 Room, const TFTP_OPTION_TEXT *Options, UINT32 Count);
// The header of a DATA packet whose DataLength bytes already lie at Buffer + 4.
UINT32 TftpWireEmitData(UINT8 *Buffer, UINT32 Room, UINT16 Block, UINT32 DataLength);
UINT32 TftpWireEmitAck(UINT8 *Buffer, UINT32 Room, UINT16 Block);
UINT32 TftpWireEmitError(UINT8 *Buffer, UINT32 Room, UINT16 ErrorCode, const CHAR8 *Message);

// Value in decimal at Text, terminated; false when Room (terminator included) is short.
bool TftpWireFormatNumber(UINT64 Value, CHAR8 *Text, UINT32 Room);
