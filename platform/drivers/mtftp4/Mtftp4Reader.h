// The receiving side of one TFTP read, without I/O: each packet from the server and each tick
// of the clock goes in, and a decision comes out (what to send, where the data goes, whether
// the read has ended and how). The driver does what the decision says.
//
// The read is a request (RRQ), answered by an OACK (the options the server grants, RFC 2347),
// by the first block (a server that ignores options, RFC 1350) or by an error. Blocks are taken
// in order only (RFC 7440's receiver): each one in order is stored where the bytes before it
// end, and the last block of each window, or a block shorter than the block size (the file's
// end), is acknowledged. Block numbers are 16 bits on the wire and roll over from 65535 to 0;
// the reader counts them in 64 bits, so files of any size arrive whole.
//
// Loss and repetition:
// - a block past the next one (a gap) is dropped, and the last block in order acknowledged
//   once, so the server sends again from the gap without waiting for its time-out;
// - a repeated block is dropped; the one that ended the last acknowledged window gets its
//   acknowledgement again (that acknowledgement was lost), and a repeated OACK before the
//   first block gets block 0 acknowledged again;
// - in a window, MTFTP4_WINDOW_STALL_TICKS without a packet acknowledge the last block in
//   order at once: the window's end was lost, and the server waits for us;
// - TryCount tries of TimeoutTicks each: the request, or the last acknowledgement, is sent
//   again at the end of each try; the read fails with EFI_TIMEOUT after the last. Each block
//   in order starts the tries afresh; nothing else does.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"
#include "net/wire/TftpWire.h"

// The clock the reader runs on: the driver's tick, 10 ms.
inline constexpr UINT32 MTFTP4_TICKS_PER_SECOND = 100;
// A window that stops arriving this long is taken to have lost its end (see above).
inline constexpr UINT32 MTFTP4_WINDOW_STALL_TICKS = 5;

enum class MTFTP4_READER_PHASE : UINT8 { Requesting, Receiving, Done };

// What one read is, fixed at its start.
struct MTFTP4_READER_SETTINGS {
  bool InfoOnly;          // GetInfo: the server's first answer ends the read
  UINT32 TryCount;        // at least 1
  UINT32 TimeoutTicks;    // one try; at least 1
  UINT64 BufferSize;      // room for the file; 0: the data only passes through CheckPacket
  // What the request proposed; 0 for an option it does not carry.
  UINT32 ProposedBlockSize;
  UINT32 ProposedWindowSize;
  UINT32 ProposedTimeout;  // seconds
  // The proposals are the driver's own (the caller asked for no options): a server that
  // refuses them (error 8) is asked again without them.
  bool OwnOptions;
};

struct MTFTP4_READER {
  MTFTP4_READER_SETTINGS Settings;
  MTFTP4_READER_PHASE Phase;
  EFI_STATUS Status;  // EFI_NOT_READY until the read ends
  UINT32 BlockSize;   // the granted ones, or RFC 1350's
  UINT32 WindowSize;
  UINT32 TimeoutTicks;
  bool OptionsDropped;  // the request went again without the driver's options
  UINT64 NextBlock;     // the block wanted next, counted from 1 without roll-over
  UINT64 Received;      // bytes taken in order: where the next block goes
  bool SizeAnnounced;
  UINT64 AnnouncedSize;
  UINT64 LastAck;       // the block last acknowledged (0: the OACK)
  UINT32 SinceAck;      // blocks taken since then
  bool GapAnswered;     // the gap ahead of NextBlock has had its acknowledgement
  UINT32 TriesLeft;
  UINT64 Deadline;      // the end of the current try
  UINT64 StallDeadline; // 0: no window waiting
};

enum class MTFTP4_SEND : UINT8 {
  Nothing,
  Request,       // the request again, as last sent
  PlainRequest,  // the request without the driver's options, to the server's first port
  Ack,           // ACK of Block
  Error,         // ERROR ErrorCode with ErrorMessage
};

struct MTFTP4_DECISION {
  NET_CHECK Check;  // passed when the packet was taken; otherwise why it changed nothing
  MTFTP4_SEND Send;
  UINT16 Block;
  UINT16 ErrorCode;
  const CHAR8 *ErrorMessage;
  // The packet moves the read on (an OACK taken, a block in order, an error packet): it goes
  // to CheckPacket, and a block's bytes to Offset in the buffer.
  bool Take;
  UINT64 Offset;
  EFI_STATUS Status;  // the read's state after the packet: EFI_NOT_READY while it goes on
};

// Starts a read at Now: the decision is to send the request.
MTFTP4_DECISION Mtftp4ReaderStart(MTFTP4_READER *Reader, const MTFTP4_READER_SETTINGS &Settings, UINT64 Now);
// An OACK whose option list TftpWireReadOptions answered with OptionsCheck and Granted.
MTFTP4_DECISION Mtftp4ReaderOack(MTFTP4_READER *Reader, const NET_CHECK &OptionsCheck,
                                 const TFTP_OPTION_VALUES &Granted, UINT64 Now);
// A DATA packet with Length bytes of data.
MTFTP4_DECISION Mtftp4ReaderData(MTFTP4_READER *Reader, UINT16 Block, UINT32 Length, UINT64 Now);
// An ERROR packet.
MTFTP4_DECISION Mtftp4ReaderError(MTFTP4_READER *Reader, UINT16 ErrorCode, UINT64 Now);
// The clock: the stall and the tries.
MTFTP4_DECISION Mtftp4ReaderTick(MTFTP4_READER *Reader, UINT64 Now);
// Ends the read with Status (the caller aborted it, or a send failed), telling the server
// with ERROR ErrorCode unless the read had ended already.
MTFTP4_DECISION Mtftp4ReaderAbort(MTFTP4_READER *Reader, EFI_STATUS Status, UINT16 ErrorCode, const CHAR8 *Message);

// The file's size as far as the read knows it: what the server announced, or the bytes that
// came, whichever is more. After EFI_BUFFER_TOO_SMALL, what the caller's buffer must hold at
// least.
UINT64 Mtftp4ReaderKnownSize(const MTFTP4_READER &Reader);
