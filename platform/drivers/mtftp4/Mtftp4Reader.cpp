/*
 * Decides what a TFTP download does next, without sending, storing or waiting itself. The calls
 * that drive the reader return an MTFTP4_DECISION: whether to take the packet, where its data
 * goes, what to send and the status so far. Mtftp4ReaderStart must come first; the phase then
 * moves from Requesting to Receiving to Done, or directly to Done, after which nothing more is
 * sent. Block numbers are counted in 64 bits and cut to 16 for the wire. A failed Check can come
 * with something to send, so the caller has to look at both.
 */
#include "platform/drivers/mtftp4/Mtftp4Reader.h"

#include <uefi/protocol/Mtftp4.h>

namespace {

constexpr CHAR8 kInfoOnly[] = "information only";
constexpr CHAR8 kOptionRefused[] = "option refused";
constexpr CHAR8 kTooLarge[] = "file too large for the buffer";

// The neutral answer the others build on: check passed, nothing taken, nothing sent. Status is
// copied now, which is why End has to update the decision as well as the reader.
MTFTP4_DECISION Decision(const MTFTP4_READER &Reader) {
  MTFTP4_DECISION decision = {};
  decision.Check = NetCheckPassed();
  decision.Send = MTFTP4_SEND::Nothing;
  decision.Status = Reader.Status;
  return decision;
}

// Reports why a packet was not used and leaves the reader, its deadlines included, as it was.
MTFTP4_DECISION Dropped(const MTFTP4_READER &Reader, NET_DROP_REASON Reason, UINT32 Expected, UINT32 Came) {
  MTFTP4_DECISION decision = Decision(Reader);
  decision.Check = NetCheckFailed(Reason, Expected, Came);
  return decision;
}

// Leaves Send alone, so a final acknowledgement or error packet set earlier still goes out.
VOID End(MTFTP4_READER *Reader, EFI_STATUS Status, MTFTP4_DECISION *Decision) {
  Reader->Phase = MTFTP4_READER_PHASE::Done;
  Reader->Status = Status;
  Reader->StallDeadline = 0;
  Decision->Status = Status;
}

VOID SendError(MTFTP4_DECISION *Decision, UINT16 Code, const CHAR8 *Message) {
  Decision->Send = MTFTP4_SEND::Error;
  Decision->ErrorCode = Code;
  Decision->ErrorMessage = Message;
}

// Acknowledges Block (64-bit) and starts counting the next window.
VOID SendAck(MTFTP4_READER *Reader, UINT64 Block, MTFTP4_DECISION *Decision) {
  Decision->Send = MTFTP4_SEND::Ack;
  // Block 65536 goes out as 0, while LastAck keeps the full number for the duplicate test in
  // TakeBlock.
  Decision->Block = UINT16(Block);
  Reader->LastAck = Block;
  Reader->SinceAck = 0;
  Reader->StallDeadline = 0;
}

// Called on progress, so the tries count consecutive silences and not those of the whole transfer.
// TimeoutTicks must be set before.
VOID StartTries(MTFTP4_READER *Reader, UINT64 Now) {
  Reader->TriesLeft = Reader->Settings.TryCount;
  Reader->Deadline = Now + Reader->TimeoutTicks;
}

// The first block of a server that ignores options, or any block after the OACK.
MTFTP4_DECISION TakeBlock(MTFTP4_READER *Reader, UINT16 Block, UINT32 Length, UINT64 Now) {
  MTFTP4_DECISION decision = Decision(*Reader);
  const UINT16 next = UINT16(Reader->NextBlock);
  if (Block != next) {
    // The 16-bit difference keeps its meaning across the wrap: with 65535 expected, block 1 is 2
    // ahead. Differences of 0x8000 and above count as behind, so with 0 expected, block 65535 is a
    // duplicate.
    const UINT16 ahead = UINT16(Block - next);
    if (ahead < 0x8000) {
      decision.Check = NetCheckFailed(NET_DROP_REASON::BlockOutOfOrder, next, Block);
      // A lost block makes the rest of its window arrive out of order. Only the first of these is
      // answered, with the last block taken in order, so the server goes back once and not once
      // per packet.
      if (!Reader->GapAnswered && Reader->Phase == MTFTP4_READER_PHASE::Receiving) {
        SendAck(Reader, Reader->NextBlock - 1, &decision);
        Reader->GapAnswered = true;
      }
      return decision;
    }
    decision.Check = NetCheckFailed(NET_DROP_REASON::BlockDuplicate, next, Block);
    const UINT16 behind = UINT16(next - Block);
    // Only a repeat of the last acknowledged block suggests that the acknowledgement was lost.
    // With block 5 next and 4 acknowledged, another 4 is answered and a 3 is not. The first test
    // keeps the subtraction from going below 0.
    if (behind < Reader->NextBlock && Reader->NextBlock - behind == Reader->LastAck)
      SendAck(Reader, Reader->LastAck, &decision);
    return decision;
  }
  if (Length > Reader->BlockSize) return Dropped(*Reader, NET_DROP_REASON::BlockTooLong, Reader->BlockSize, Length);

  const UINT64 room = Reader->Settings.BufferSize;
  // Written as a subtraction so the sum cannot overflow; the length test before it keeps room -
  // Length from wrapping. With room for 1000 and 512 received, another 512 fails because 512 >
  // 488. A room of 0 means no limit.
  if (room != 0 && (Length > room || Reader->Received > room - Length)) {
    // The block that did not fit is counted too, so Mtftp4ReaderKnownSize gives more than the
    // buffer holds.
    Reader->Received += Length;
    SendError(&decision, EFI_MTFTP4_ERRORCODE_DISK_FULL, kTooLarge);
    End(Reader, EFI_BUFFER_TOO_SMALL, &decision);
    return decision;
  }
  Reader->Phase = MTFTP4_READER_PHASE::Receiving;
  decision.Take = true;
  // The offset is read before Received grows, so it is where this block begins.
  decision.Offset = Reader->Received;
  Reader->Received += Length;
  Reader->NextBlock++;
  Reader->GapAnswered = false;
  StartTries(Reader, Now);
  // A block shorter than the block size ends the file, whatever the window count. A file of 1024
  // bytes in blocks of 512 ends with an empty third block.
  if (Length < Reader->BlockSize) {
    SendAck(Reader, Reader->NextBlock - 1, &decision);
    End(Reader, EFI_SUCCESS, &decision);
  } else if (++Reader->SinceAck >= Reader->WindowSize) {
    SendAck(Reader, Reader->NextBlock - 1, &decision);
  } else {
    // Inside a window the server expects no answer. If the next block stays away, Mtftp4ReaderTick
    // acknowledges what has come long before a whole timeout need pass.
    Reader->StallDeadline = Now + MTFTP4_WINDOW_STALL_TICKS;
  }
  return decision;
}

// RFC 2347: a server grants at most what was asked, and nothing that was not.
bool Grants(bool Has, UINT32 Granted, UINT32 Proposed) { return !Has || (Proposed != 0 && Granted <= Proposed); }

}  // namespace

// Wipes whatever the reader held, so it can be used again for another transfer. Until an OACK says
// otherwise, blocks have the default size and come one at a time.
MTFTP4_DECISION Mtftp4ReaderStart(MTFTP4_READER *Reader, const MTFTP4_READER_SETTINGS &Settings, UINT64 Now) {
  *Reader = {};
  Reader->Settings = Settings;
  // At least one try and one tick, so that a request is given some time before it fails.
  if (Reader->Settings.TryCount == 0) Reader->Settings.TryCount = 1;
  if (Reader->Settings.TimeoutTicks == 0) Reader->Settings.TimeoutTicks = 1;
  Reader->Phase = MTFTP4_READER_PHASE::Requesting;
  Reader->Status = EFI_NOT_READY;
  Reader->BlockSize = TFTP_DEFAULT_BLOCK_SIZE;
  Reader->WindowSize = 1;
  Reader->TimeoutTicks = Reader->Settings.TimeoutTicks;
  Reader->NextBlock = 1;
  StartTries(Reader, Now);
  MTFTP4_DECISION decision = Decision(*Reader);
  decision.Send = MTFTP4_SEND::Request;
  return decision;
}

MTFTP4_DECISION Mtftp4ReaderOack(MTFTP4_READER *Reader, const NET_CHECK &OptionsCheck,
                                 const TFTP_OPTION_VALUES &Granted, UINT64 Now) {
  if (Reader->Phase == MTFTP4_READER_PHASE::Receiving) {
    // Our acknowledgement of the OACK was lost: the server sends it again.
    if (Reader->NextBlock == 1 && Reader->LastAck == 0) {
      MTFTP4_DECISION decision = Dropped(*Reader, NET_DROP_REASON::BlockDuplicate, 1, 0);
      SendAck(Reader, 0, &decision);
      return decision;
    }
    return Dropped(*Reader, NET_DROP_REASON::UnexpectedPacket, EFI_MTFTP4_OPCODE_DATA, EFI_MTFTP4_OPCODE_OACK);
  }
  if (Reader->Phase != MTFTP4_READER_PHASE::Requesting)
    return Dropped(*Reader, NET_DROP_REASON::UnexpectedPacket, 0, EFI_MTFTP4_OPCODE_OACK);

  MTFTP4_DECISION decision = Decision(*Reader);
  // Comes before the option checks, so the caller gets to see even grants that a real transfer
  // would refuse. The error packet tells the server not to go on.
  if (Reader->Settings.InfoOnly) {
    // What the options say is the caller's to read; the transfer itself is not wanted.
    decision.Take = true;
    SendError(&decision, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, kInfoOnly);
    End(Reader, EFI_SUCCESS, &decision);
    return decision;
  }
  const MTFTP4_READER_SETTINGS &asked = Reader->Settings;
  if (!OptionsCheck.Passed())
    decision.Check = OptionsCheck;
  else if (!Grants(Granted.HasBlockSize, Granted.BlockSize, asked.ProposedBlockSize))
    decision.Check = NetCheckFailed(NET_DROP_REASON::OptionRefused, asked.ProposedBlockSize, Granted.BlockSize);
  else if (!Grants(Granted.HasWindowSize, Granted.WindowSize, asked.ProposedWindowSize))
    decision.Check = NetCheckFailed(NET_DROP_REASON::OptionRefused, asked.ProposedWindowSize, Granted.WindowSize);
  if (!decision.Check.Passed()) {
    SendError(&decision, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, kOptionRefused);
    End(Reader, EFI_PROTOCOL_ERROR, &decision);
    return decision;
  }
  if (Granted.HasBlockSize) Reader->BlockSize = Granted.BlockSize;
  if (Granted.HasWindowSize) Reader->WindowSize = Granted.WindowSize;
  // A timeout that was not asked for is ignored rather than refused, and the configured one stays.
  if (Granted.HasTimeout && asked.ProposedTimeout != 0) Reader->TimeoutTicks = Granted.Timeout * MTFTP4_TICKS_PER_SECOND;
  if (Granted.HasTransferSize) {
    // Recorded before the buffer test, so that after EFI_BUFFER_TOO_SMALL the caller can still
    // learn the size needed.
    Reader->SizeAnnounced = true;
    Reader->AnnouncedSize = Granted.TransferSize;
    if (asked.BufferSize != 0 && Granted.TransferSize > asked.BufferSize) {
      SendError(&decision, EFI_MTFTP4_ERRORCODE_DISK_FULL, kTooLarge);
      End(Reader, EFI_BUFFER_TOO_SMALL, &decision);
      return decision;
    }
  }
  Reader->Phase = MTFTP4_READER_PHASE::Receiving;
  decision.Take = true;
  // The OACK is acknowledged as block 0, which makes the server send block 1.
  SendAck(Reader, 0, &decision);
  // After TimeoutTicks has been settled, so the first wait for data already uses the granted
  // timeout.
  StartTries(Reader, Now);
  return decision;
}

MTFTP4_DECISION Mtftp4ReaderData(MTFTP4_READER *Reader, UINT16 Block, UINT32 Length, UINT64 Now) {
  switch (Reader->Phase) {
    case MTFTP4_READER_PHASE::Requesting:
      // Before any OACK, only block 1 can be the answer to the request.
      if (Block != 1) return Dropped(*Reader, NET_DROP_REASON::BlockOutOfOrder, 1, Block);
      if (Reader->Settings.InfoOnly) {
        MTFTP4_DECISION decision = Decision(*Reader);
        decision.Take = true;
        SendError(&decision, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, kInfoOnly);
        End(Reader, EFI_SUCCESS, &decision);
        return decision;
      }
      // A server without options: RFC 1350's blocks, one at a time.
      Reader->BlockSize = TFTP_DEFAULT_BLOCK_SIZE;
      Reader->WindowSize = 1;
      return TakeBlock(Reader, Block, Length, Now);
    case MTFTP4_READER_PHASE::Receiving:
      return TakeBlock(Reader, Block, Length, Now);
    default:
      return Dropped(*Reader, NET_DROP_REASON::UnexpectedPacket, 0, EFI_MTFTP4_OPCODE_DATA);
  }
}

// Ends the transfer with EFI_TFTP_ERROR and hands the packet on, except for one retry without our
// own options. An information request gets no retry, as the error packet is itself an answer.
MTFTP4_DECISION Mtftp4ReaderError(MTFTP4_READER *Reader, UINT16 ErrorCode, UINT64 Now) {
  if (Reader->Phase == MTFTP4_READER_PHASE::Done)
    return Dropped(*Reader, NET_DROP_REASON::UnexpectedPacket, 0, EFI_MTFTP4_OPCODE_ERROR);
  MTFTP4_DECISION decision = Decision(*Reader);
  // RFC 2347: a server may refuse a request for its options. Ours go; the caller's stand.
  if (Reader->Phase == MTFTP4_READER_PHASE::Requesting && ErrorCode == EFI_MTFTP4_ERRORCODE_REQUEST_DENIED &&
      Reader->Settings.OwnOptions && !Reader->OptionsDropped && !Reader->Settings.InfoOnly) {
    // Allows the retry only once; a second refusal ends the transfer.
    Reader->OptionsDropped = true;
    // With the proposals at 0, a later OACK that still grants a block or window size is refused by
    // Grants.
    Reader->Settings.ProposedBlockSize = 0;
    Reader->Settings.ProposedWindowSize = 0;
    Reader->Settings.ProposedTimeout = 0;
    decision.Send = MTFTP4_SEND::PlainRequest;
    StartTries(Reader, Now);
    return decision;
  }
  decision.Take = true;
  End(Reader, EFI_TFTP_ERROR, &decision);
  return decision;
}

MTFTP4_DECISION Mtftp4ReaderTick(MTFTP4_READER *Reader, UINT64 Now) {
  MTFTP4_DECISION decision = Decision(*Reader);
  if (Reader->Phase == MTFTP4_READER_PHASE::Done) return decision;
  // This comes before the ordinary deadline and uses up no try. SendAck clears the stall deadline,
  // so it fires once until another block is taken.
  if (Reader->StallDeadline != 0 && Now >= Reader->StallDeadline) {
    SendAck(Reader, Reader->NextBlock - 1, &decision);
    return decision;
  }
  if (Now < Reader->Deadline) return decision;
  // The first sending counts as a try. With a TryCount of 3 and a timeout of T, packets go out at
  // 0, T and 2T, and EFI_TIMEOUT comes at 3T.
  if (Reader->TriesLeft <= 1) {
    End(Reader, EFI_TIMEOUT, &decision);
    return decision;
  }
  Reader->TriesLeft--;
  Reader->Deadline = Now + Reader->TimeoutTicks;
  if (Reader->Phase == MTFTP4_READER_PHASE::Requesting) {
    decision.Send = MTFTP4_SEND::Request;
  } else {
    SendAck(Reader, Reader->NextBlock - 1, &decision);
    // The repeated acknowledgement may be lost or answered with another gap, so the next block out
    // of order may be answered again.
    Reader->GapAnswered = false;
  }
  return decision;
}

// Ends the transfer from our side with the caller's status and tells the server why. Once Done it
// changes nothing, so the first result stands.
MTFTP4_DECISION Mtftp4ReaderAbort(MTFTP4_READER *Reader, EFI_STATUS Status, UINT16 ErrorCode, const CHAR8 *Message) {
  MTFTP4_DECISION decision = Decision(*Reader);
  if (Reader->Phase == MTFTP4_READER_PHASE::Done) return decision;
  SendError(&decision, ErrorCode, Message);
  End(Reader, Status, &decision);
  return decision;
}

// The larger of the announced size and the bytes counted. If 1000000 is announced for a buffer of
// 4096, nothing has been received and the result is 1000000.
UINT64 Mtftp4ReaderKnownSize(const MTFTP4_READER &Reader) {
  return Reader.SizeAnnounced && Reader.AnnouncedSize > Reader.Received ? Reader.AnnouncedSize : Reader.Received;
}
