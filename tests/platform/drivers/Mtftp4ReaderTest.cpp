// The TFTP reader as tables: packets and ticks in, decisions out. Each scenario is a list of
// steps; each step names what comes at which tick and what the reader must decide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drivers/mtftp4/Mtftp4Reader.h"

inline void PrintTo(NET_DROP_REASON Reason, std::ostream *Out) { *Out << NetDropReasonText(Reason); }

namespace {

constexpr UINT32 kTimeout = 4 * MTFTP4_TICKS_PER_SECOND;

enum class In { Oack, Data, Error, Tick };

struct Expect {
  MTFTP4_SEND send = MTFTP4_SEND::Nothing;
  UINT16 number = 0;  // the ACK's block or the ERROR's code
  bool take = false;
  UINT64 offset = 0;
  EFI_STATUS status = EFI_NOT_READY;
  NET_DROP_REASON drop = NET_DROP_REASON::None;
};

struct Step {
  In in;
  UINT64 now;
  UINT16 block = 0;   // Data: the block; Error: the code
  UINT32 length = 0;  // Data
  TFTP_OPTION_VALUES granted = {};
  Expect expect = {};
};

// Shorthands for the expectations.
Expect Nothing(NET_DROP_REASON drop = NET_DROP_REASON::None) { return {.drop = drop}; }
Expect Ack(UINT16 block, NET_DROP_REASON drop = NET_DROP_REASON::None) {
  return {.send = MTFTP4_SEND::Ack, .number = block, .drop = drop};
}
// An OACK taken: shown to CheckPacket and acknowledged with block 0.
Expect OackTaken() { return {.send = MTFTP4_SEND::Ack, .number = 0, .take = true}; }
Expect Taken(UINT64 offset) { return {.take = true, .offset = offset}; }
Expect TakenAck(UINT64 offset, UINT16 block, EFI_STATUS status = EFI_NOT_READY) {
  return {.send = MTFTP4_SEND::Ack, .number = block, .take = true, .offset = offset, .status = status};
}
Expect Err(UINT16 code, EFI_STATUS status, NET_DROP_REASON drop = NET_DROP_REASON::None, bool take = false) {
  return {.send = MTFTP4_SEND::Error, .number = code, .take = take, .status = status, .drop = drop};
}

Step Data(UINT64 now, UINT16 block, UINT32 length, Expect expect) {
  return {.in = In::Data, .now = now, .block = block, .length = length, .expect = expect};
}
Step Tick(UINT64 now, Expect expect) { return {.in = In::Tick, .now = now, .expect = expect}; }
Step Error(UINT64 now, UINT16 code, Expect expect) { return {.in = In::Error, .now = now, .block = code, .expect = expect}; }
Step Oack(UINT64 now, TFTP_OPTION_VALUES granted, Expect expect) {
  return {.in = In::Oack, .now = now, .granted = granted, .expect = expect};
}
TFTP_OPTION_VALUES Grant(UINT32 blockSize, UINT32 windowSize, UINT64 size = 0, bool hasSize = false) {
  TFTP_OPTION_VALUES v = {};
  v.HasBlockSize = blockSize != 0;
  v.BlockSize = blockSize;
  v.HasWindowSize = windowSize != 0;
  v.WindowSize = windowSize;
  v.HasTransferSize = hasSize;
  v.TransferSize = size;
  return v;
}

MTFTP4_READER_SETTINGS Settings(UINT32 blockSize = 0, UINT32 windowSize = 0, UINT64 buffer = 1 << 20) {
  MTFTP4_READER_SETTINGS s = {};
  s.TryCount = 3;
  s.TimeoutTicks = kTimeout;
  s.BufferSize = buffer;
  s.ProposedBlockSize = blockSize;
  s.ProposedWindowSize = windowSize;
  return s;
}

MTFTP4_DECISION Feed(MTFTP4_READER *reader, const Step &step) {
  switch (step.in) {
    case In::Oack:
      return Mtftp4ReaderOack(reader, NetCheckPassed(), step.granted, step.now);
    case In::Data:
      return Mtftp4ReaderData(reader, step.block, step.length, step.now);
    case In::Error:
      return Mtftp4ReaderError(reader, step.block, step.now);
    case In::Tick:
      return Mtftp4ReaderTick(reader, step.now);
  }
  return {};
}

// Runs the steps after the start and checks each decision; returns the reader.
MTFTP4_READER Play(const char *name, const MTFTP4_READER_SETTINGS &settings, const std::vector<Step> &steps) {
  MTFTP4_READER reader{};
  const MTFTP4_DECISION start = Mtftp4ReaderStart(&reader, settings, 0);
  EXPECT_EQ(start.Send, MTFTP4_SEND::Request) << name;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &step = steps[i];
    const Expect &e = step.expect;
    const MTFTP4_DECISION d = Feed(&reader, step);
    const std::string where = std::string(name) + ", step " + std::to_string(i + 1);
    EXPECT_EQ(d.Send, e.send) << where;
    if (e.send == MTFTP4_SEND::Ack) EXPECT_EQ(d.Block, e.number) << where;
    if (e.send == MTFTP4_SEND::Error) EXPECT_EQ(d.ErrorCode, e.number) << where;
    EXPECT_EQ(d.Take, e.take) << where;
    if (e.take && step.in == In::Data) EXPECT_EQ(d.Offset, e.offset) << where;
    EXPECT_EQ(d.Status, e.status) << where;
    EXPECT_EQ(d.Check.Reason, e.drop) << where;
  }
  return reader;
}

TEST(Mtftp4Reader, TransfersAsTheServerAnswers) {
  // RFC 1350: no options, 512-byte blocks each acknowledged.
  Play("a server without options", Settings(1468, 16),
      {Data(1, 1, 512, TakenAck(0, 1)), Data(2, 2, 512, TakenAck(512, 2)),
       Data(3, 3, 7, TakenAck(1024, 3, EFI_SUCCESS))});
  // Granted as proposed: block 0 acknowledged, then every fourth block and the short last one.
  Play("a window of four", Settings(1468, 4),
      {Oack(1, Grant(1468, 4), OackTaken()), Data(2, 1, 1468, Taken(0)), Data(2, 2, 1468, Taken(1468)),
       Data(2, 3, 1468, Taken(2936)), Data(2, 4, 1468, TakenAck(4404, 4)), Data(3, 5, 1468, Taken(5872)),
       Data(3, 6, 0, TakenAck(7340, 6, EFI_SUCCESS))});
  // Granted less than proposed: the smaller block and window rule.
  Play("an OACK granting less", Settings(1468, 16),
      {Oack(1, Grant(1024, 2), OackTaken()), Data(2, 1, 1024, Taken(0)), Data(2, 2, 1024, TakenAck(1024, 2)),
       Data(2, 3, 1025, Nothing(NET_DROP_REASON::BlockTooLong)), Data(2, 3, 1000, TakenAck(2048, 3, EFI_SUCCESS))});
  // A server that grants only the size: RFC 1350's block size, no window.
  Play("an OACK without blksize", Settings(1468, 16),
      {Oack(1, Grant(0, 0, 600, true), OackTaken()), Data(2, 1, 512, TakenAck(0, 1)),
       Data(2, 2, 88, TakenAck(512, 2, EFI_SUCCESS))});
}

TEST(Mtftp4Reader, LossAndRepetitionAreAnsweredOnce) {
  Play("a block lost inside a window", Settings(1468, 4),
      {Oack(1, Grant(1468, 4), OackTaken()), Data(2, 1, 1468, Taken(0)), Data(2, 2, 1468, Taken(1468)),
       // 3 is lost: 4 is the gap, answered with block 2; 5 and 6 of the same window change nothing.
       Data(2, 4, 1468, Ack(2, NET_DROP_REASON::BlockOutOfOrder)),
       Data(2, 5, 1468, Nothing(NET_DROP_REASON::BlockOutOfOrder)),
       // The server starts again at 3 with a whole window.
       Data(3, 3, 1468, Taken(2936)), Data(3, 4, 1468, Taken(4404)), Data(3, 5, 1468, Taken(5872)),
       Data(3, 6, 1468, TakenAck(7340, 6)), Data(3, 7, 1, TakenAck(8808, 7, EFI_SUCCESS))});
  Play("a duplicate", Settings(),
      {Data(1, 1, 512, TakenAck(0, 1)),
       // Our ACK of 1 was lost: 1 again is acknowledged again; an older one is not.
       Data(5, 1, 512, Ack(1, NET_DROP_REASON::BlockDuplicate)), Data(6, 2, 512, TakenAck(512, 2)),
       Data(6, 1, 512, Nothing(NET_DROP_REASON::BlockDuplicate)),
       Data(7, 3, 1, TakenAck(1024, 3, EFI_SUCCESS))});
  Play("a window sent again", Settings(1468, 2),
      {Oack(1, Grant(1468, 2), OackTaken()),
       // The ACK of 0 was lost: the OACK again.
       Oack(2, Grant(1468, 2), Ack(0, NET_DROP_REASON::BlockDuplicate)), Data(3, 1, 1468, Taken(0)),
       Data(3, 2, 1468, TakenAck(1468, 2)),
       // The ACK of 2 was lost and the window comes again: only its end is acknowledged.
       Data(9, 1, 1468, Nothing(NET_DROP_REASON::BlockDuplicate)),
       Data(9, 2, 1468, Ack(2, NET_DROP_REASON::BlockDuplicate)),
       Oack(9, Grant(1468, 2), Nothing(NET_DROP_REASON::UnexpectedPacket)),
       Data(10, 3, 0, TakenAck(2936, 3, EFI_SUCCESS))});
  Play("a window whose end is lost", Settings(1468, 4),
      {Oack(1, Grant(1468, 4), OackTaken()), Data(2, 1, 1468, Taken(0)), Data(2, 2, 1468, Taken(1468)),
       Tick(2 + MTFTP4_WINDOW_STALL_TICKS - 1, Nothing()), Tick(2 + MTFTP4_WINDOW_STALL_TICKS, Ack(2)),
       Tick(2 + 2 * MTFTP4_WINDOW_STALL_TICKS, Nothing()), Data(20, 3, 1468, Taken(2936))});
}

TEST(Mtftp4Reader, TriesEndInATimeout) {
  Play("a server that never answers", Settings(1468, 4),
      {Tick(kTimeout - 1, Nothing()), Tick(kTimeout, {.send = MTFTP4_SEND::Request}),
       Tick(2 * kTimeout - 1, Nothing()), Tick(2 * kTimeout, {.send = MTFTP4_SEND::Request}),
       Tick(3 * kTimeout, {.status = EFI_TIMEOUT}),
       Data(3 * kTimeout, 1, 512, {.status = EFI_TIMEOUT, .drop = NET_DROP_REASON::UnexpectedPacket}),
       Tick(4 * kTimeout, {.status = EFI_TIMEOUT})});
  // Each block in order starts the tries again; a silence after it acknowledges it again.
  Play("a server that stops", Settings(),
      {Tick(kTimeout, {.send = MTFTP4_SEND::Request}), Data(kTimeout + 1, 1, 512, TakenAck(0, 1)),
       Tick(2 * kTimeout + 1, Ack(1)), Data(2 * kTimeout + 2, 2, 512, TakenAck(512, 2)),
       Tick(3 * kTimeout + 2, Ack(2)), Tick(4 * kTimeout + 2, Ack(2)), Tick(5 * kTimeout + 2, {.status = EFI_TIMEOUT})});
}

TEST(Mtftp4Reader, TheServerCanEndTheRead) {
  Play("an error packet", Settings(), {Error(1, EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND, {.take = true, .status = EFI_TFTP_ERROR})});
  Play("an error mid-way", Settings(),
      {Data(1, 1, 512, TakenAck(0, 1)), Error(2, EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION, {.take = true, .status = EFI_TFTP_ERROR}),
       Data(3, 2, 512, {.status = EFI_TFTP_ERROR, .drop = NET_DROP_REASON::UnexpectedPacket})});
  // RFC 2347: a server refusing our own options is asked without them; refusing the caller's
  // ends the read.
  MTFTP4_READER_SETTINGS own = Settings(1468, 16);
  own.OwnOptions = true;
  const MTFTP4_READER reader =
      Play("our options refused", own,
          {Error(1, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, {.send = MTFTP4_SEND::PlainRequest}),
           Tick(1 + kTimeout, {.send = MTFTP4_SEND::Request}),
           Error(2 + kTimeout, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, {.take = true, .status = EFI_TFTP_ERROR})});
  EXPECT_TRUE(reader.OptionsDropped);
  Play("the caller's options refused", Settings(1468, 16),
      {Error(1, EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, {.take = true, .status = EFI_TFTP_ERROR})});
}

TEST(Mtftp4Reader, AnOackBeyondTheProposalEndsTheRead) {
  const auto refused = Err(EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, EFI_PROTOCOL_ERROR, NET_DROP_REASON::OptionRefused);
  Play("a larger block", Settings(1468, 16), {Oack(1, Grant(1469, 16), refused)});
  Play("a larger window", Settings(1468, 16), {Oack(1, Grant(1468, 17), refused)});
  Play("a block size not asked for", Settings(0, 16), {Oack(1, Grant(1024, 0), refused)});
  Play("a window not asked for", Settings(1468, 0), {Oack(1, Grant(1468, 4), refused)});
  MTFTP4_READER reader{};
  Mtftp4ReaderStart(&reader, Settings(1468, 16), 0);
  const MTFTP4_DECISION d =
      Mtftp4ReaderOack(&reader, NetCheckFailed(NET_DROP_REASON::BadOption, 8, 0), Grant(1468, 16), 1);
  EXPECT_EQ(d.Check.Reason, NET_DROP_REASON::BadOption) << "a malformed list is refused for its own reason";
  EXPECT_EQ(d.Send, MTFTP4_SEND::Error);
  EXPECT_EQ(d.Status, EFI_PROTOCOL_ERROR);
}

TEST(Mtftp4Reader, TheBufferBoundsTheFile) {
  const auto tooSmall = Err(EFI_MTFTP4_ERRORCODE_DISK_FULL, EFI_BUFFER_TOO_SMALL);
  MTFTP4_READER reader = Play("announced above the buffer", Settings(1468, 16, 1000),
                             {Oack(1, Grant(512, 0, 1001, true), tooSmall)});
  EXPECT_EQ(Mtftp4ReaderKnownSize(reader), 1001u);
  reader = Play("larger than announced", Settings(1468, 16, 1000),
               {Oack(1, Grant(512, 0, 1000, true), OackTaken()), Data(2, 1, 512, TakenAck(0, 1)), Data(3, 2, 512, tooSmall)});
  EXPECT_EQ(Mtftp4ReaderKnownSize(reader), 1024u);
  Play("a file of whole blocks in an exact buffer", Settings(0, 0, 1024),
      {Data(1, 1, 512, TakenAck(0, 1)), Data(2, 2, 512, TakenAck(512, 2)),
       Data(3, 3, 0, TakenAck(1024, 3, EFI_SUCCESS))});
  // Without a buffer the data only passes through: any size goes.
  Play("no buffer", Settings(0, 0, 0),
      {Oack(1, Grant(0, 0, UINT64(1) << 40, true), OackTaken()), Data(2, 1, 512, TakenAck(0, 1)),
       Data(3, 2, 1, TakenAck(512, 2, EFI_SUCCESS))});
}

TEST(Mtftp4Reader, AQueryEndsAtTheFirstAnswer) {
  MTFTP4_READER_SETTINGS info = Settings();
  info.InfoOnly = true;
  const auto answered = Err(EFI_MTFTP4_ERRORCODE_REQUEST_DENIED, EFI_SUCCESS, NET_DROP_REASON::None, true);
  Play("an OACK", info, {Oack(1, Grant(0, 0, 5, true), answered)});
  Play("data from a server without options", info,
      {Data(1, 2, 512, Nothing(NET_DROP_REASON::BlockOutOfOrder)), Data(1, 1, 512, answered)});
  Play("an error", info, {Error(1, EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND, {.take = true, .status = EFI_TFTP_ERROR})});
}

// Past block 65535 the numbers on the wire start again at 0, and the data goes on where it
// left off: 70000 blocks of 8 bytes each land at their own offset.
TEST(Mtftp4Reader, BlockNumbersRollOver) {
  MTFTP4_READER reader{};
  Mtftp4ReaderStart(&reader, Settings(8, 4, 0), 0);
  ASSERT_EQ(Mtftp4ReaderOack(&reader, NetCheckPassed(), Grant(8, 4), 1).Send, MTFTP4_SEND::Ack);
  std::vector<UINT16> acks;
  for (UINT64 n = 1; n <= 70000; ++n) {
    const MTFTP4_DECISION d = Mtftp4ReaderData(&reader, UINT16(n), 8, 2);
    ASSERT_TRUE(d.Take) << n;
    ASSERT_EQ(d.Offset, (n - 1) * 8) << n;
    if (d.Send == MTFTP4_SEND::Ack) acks.push_back(d.Block);
    // A block from before the roll-over is a duplicate, not the future.
    if (n == 65540) EXPECT_EQ(Mtftp4ReaderData(&reader, 65533, 8, 2).Check.Reason, NET_DROP_REASON::BlockDuplicate);
  }
  EXPECT_EQ(reader.NextBlock, 70001u);
  // Every fourth block: ..., 65532, then 65536 and 65540 as 0 and 4 on the wire.
  ASSERT_GE(acks.size(), 16385u);
  EXPECT_EQ(acks[16382], 65532);
  EXPECT_EQ(acks[16383], 0);
  EXPECT_EQ(acks[16384], 4);
  const MTFTP4_DECISION last = Mtftp4ReaderData(&reader, UINT16(70001), 3, 3);
  EXPECT_EQ(last.Status, EFI_SUCCESS);
  EXPECT_EQ(Mtftp4ReaderKnownSize(reader), 70000u * 8 + 3);
}

TEST(Mtftp4Reader, AnAbortTellsTheServerOnce) {
  MTFTP4_READER reader{};
  Mtftp4ReaderStart(&reader, Settings(), 0);
  MTFTP4_DECISION d = Mtftp4ReaderAbort(&reader, EFI_ABORTED, EFI_MTFTP4_ERRORCODE_NOT_DEFINED, "aborted");
  EXPECT_EQ(d.Send, MTFTP4_SEND::Error);
  EXPECT_EQ(d.Status, EFI_ABORTED);
  d = Mtftp4ReaderAbort(&reader, EFI_ABORTED, EFI_MTFTP4_ERRORCODE_NOT_DEFINED, "aborted");
  EXPECT_EQ(d.Send, MTFTP4_SEND::Nothing);
  EXPECT_EQ(d.Status, EFI_ABORTED);
}

}  // namespace
