// The TFTP download's progress on the console: a bar of 40 marks when the server announced
// the size, a running count in KiB when it did not.
#include "lib/base/Base.h"
#include "lib/print/Print.h"
#include "loader/BdsTftp.h"

namespace {

constexpr CHAR16 kEmptyBar[] = u"[                                        ]";
static_assert(sizeof(kEmptyBar) / sizeof(CHAR16) - 1 == TFTP_BAR_MARKS + 2);

// Backspaces over what the last update printed, then Text.
VOID Redraw(UINTN Backspaces, const CHAR16 *Text) {
  CHAR16 line[TFTP_BAR_LINE * 2 + 1];
  UINTN at = 0;
  for (; at < Backspaces; ++at) line[at] = u'\b';
  StrCopyBounded(line + at, sizeof(line) / sizeof(CHAR16) - at, Text);
  ConsolePrint(u"%s", line);
}

}  // namespace

EFI_STATUS EFIAPI TftpProgressCheck(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLength,
                                    EFI_MTFTP4_PACKET *Packet) {
  // Only data packets count, and only the bytes past their four-byte header.
  if (Token == nullptr || Token->Context == nullptr || Packet == nullptr || PacketLength < 4) return EFI_SUCCESS;
  if (ReadBigEndian16(&Packet->OpCode) != EFI_MTFTP4_OPCODE_DATA) return EFI_SUCCESS;
  auto *progress = static_cast<TFTP_PROGRESS *>(Token->Context);
  const UINT64 expected = progress->ExpectedSize;

  if (progress->Received == 0) {
    if (expected != 0) ConsolePrint(u"%s       0 Kb", kEmptyBar);
    else ConsolePrint(u"    0 Kb");
  }
  progress->Received += PacketLength - 4;

  CHAR16 text[TFTP_BAR_LINE + 1];
  if (expected != 0) {
    UINT64 bars = progress->Received * TFTP_BAR_MARKS / expected;
    if (bars > TFTP_BAR_MARKS) bars = TFTP_BAR_MARKS;
    if (progress->LastShown * TFTP_BAR_MARKS / expected >= bars) return EFI_SUCCESS;
    StrCopyBounded(text, sizeof(text) / sizeof(CHAR16), kEmptyBar);
    for (UINT64 i = 1; i < bars; ++i) text[i] = u'=';
    text[bars] = u'>';
    PrintUtf16(text + TFTP_BAR_MARKS + 2, sizeof(text) - (TFTP_BAR_MARKS + 2) * sizeof(CHAR16), u" %7ld Kb",
               progress->Received / 1024);
    Redraw(TFTP_BAR_LINE, text);
  } else {
    if (progress->Received / TFTP_COUNT_STEP <= progress->LastShown / TFTP_COUNT_STEP) return EFI_SUCCESS;
    PrintUtf16(text, sizeof(text), u"%7ld Kb", progress->Received / 1024);
    Redraw(10, text);
  }
  progress->LastShown = progress->Received;
  return EFI_SUCCESS;
}
