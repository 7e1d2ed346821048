/*
 * Parses TFTP packets into views that point into the received bytes, and writes packets into
 * caller buffers. Parsing sorts by opcode, bounds each string by the bytes left, and walks a whole
 * option list before handing out the view, so later TftpWireNextOption calls over that list meet
 * no malformed pair. TftpWireReadOptions then turns the known options into range-checked numbers.
 * The emitters append terminated strings through one shared cursor and give 0 when something does
 * not fit.
 */
#include "net/wire/TftpWire.h"

#include "lib/base/Memory.h"
#include "lib/base/String.h"

namespace {

// The length of the string at Bytes before its terminator among the Length bytes there, or
// Length when there is none.
UINT32 StringLength(const UINT8 *Bytes, UINT32 Length) {
  const VOID *end = ScanMem8(Bytes, Length, 0);
  return end == nullptr ? Length : UINT32(static_cast<const UINT8 *>(end) - Bytes);
}

// Walks the whole list, so a view never holds one that TftpWireNextOption would refuse.
NET_CHECK CheckOptionList(const UINT8 *Options, UINT32 Length) {
  // The loop ends because each option found moves the offset by at least 3 bytes: a one-character
  // name, its terminator and the terminator of an empty value.
  UINT32 offset = 0;
  TFTP_OPTION option;
  bool found = true;
  while (found) {
    const NET_CHECK check = TftpWireNextOption(Options, Length, &offset, &option, &found);
    if (!check.Passed()) return check;
  }
  return NetCheckPassed();
}

constexpr CHAR8 LowerCase(CHAR8 C) { return C >= 'A' && C <= 'Z' ? CHAR8(C - 'A' + 'a') : C; }

// Only the received name is folded, so Name must be given in lower case. Both must end together:
// "blk" does not match "blksize", nor the reverse.
bool NameIs(const TFTP_OPTION &Option, const CHAR8 *Name) {
  UINT32 i = 0;
  for (; i < Option.NameLength && Name[i] != 0; ++i)
    if (LowerCase(Option.Name[i]) != Name[i]) return false;
  return i == Option.NameLength && Name[i] == 0;
}

// Appends the terminated String at *At; false when it does not fit before End.
bool Put(UINT8 **At, const UINT8 *End, const CHAR8 *String) {
  const UINTN room = UINTN(End - *At);
  const UINTN length = AsciiStrLenBounded(String, room);
  // The terminator needs a byte as well: "octet" takes 6, so a room of 5 is refused. *At does not
  // move on failure.
  if (length >= room) return false;
  CopyMem(*At, String, length + 1);
  *At += length + 1;
  return true;
}

// Stops at the first string that does not fit; those before it stay in the buffer, which is why
// callers then report 0 for the whole packet.
bool PutOptions(UINT8 **At, const UINT8 *End, const TFTP_OPTION_TEXT *Options, UINT32 Count) {
  for (UINT32 i = 0; i < Count; ++i)
    if (!Put(At, End, Options[i].Name) || !Put(At, End, Options[i].Value)) return false;
  return true;
}

// A known option's value into *Value, once per list, within [Min, Max].
NET_CHECK ReadNumber(const TFTP_OPTION &Option, UINT64 Min, UINT64 Max, bool *Seen, UINT64 *Value) {
  // A repeated option is refused even when both values agree; the failure reports 1 expected and 2
  // seen.
  if (*Seen) return NetCheckFailed(NET_DROP_REASON::BadOption, 1, 2);
  UINT64 number = 0;
  // The reported bound is cut to 32 bits, so the 64-bit limit for tsize appears as 0xFFFFFFFF.
  if (!TftpWireOptionNumber(Option, Max, &number)) return NetCheckFailed(NET_DROP_REASON::BadOption, UINT32(Max), 0);
  if (number < Min) return NetCheckFailed(NET_DROP_REASON::BadOption, UINT32(Min), UINT32(number));
  *Seen = true;
  *Value = number;
  return NetCheckPassed();
}

}  // namespace

NET_CHECK TftpWireParse(const UINT8 *Packet, UINT32 Length, TFTP_WIRE_VIEW *View) {
  if (Packet == nullptr || Length < TFTP_OPCODE_SIZE)
    return NetCheckFailed(NET_DROP_REASON::Truncated, TFTP_OPCODE_SIZE, Length);
  // Filled locally and copied out at the end, so *View is untouched when parsing fails.
  TFTP_WIRE_VIEW view = {};
  view.OpCode = ReadBigEndian16(Packet);
  const UINT8 *rest = Packet + TFTP_OPCODE_SIZE;
  const UINT32 restLength = Length - TFTP_OPCODE_SIZE;
  switch (view.OpCode) {
    case EFI_MTFTP4_OPCODE_RRQ:
    case EFI_MTFTP4_OPCODE_WRQ: {
      const UINT32 nameLength = StringLength(rest, restLength);
      // A length equal to the room means no terminator was found. This also catches a request with
      // nothing after its opcode, where both are 0.
      if (nameLength == restLength) return NetCheckFailed(NET_DROP_REASON::BadOption, 0, restLength);
      const UINT8 *mode = rest + nameLength + 1;
      // For "a", "octet" and no options, restLength is 8, nameLength 1, modeRoom 6 and modeLength
      // 5, which leaves OptionsLength 0.
      const UINT32 modeRoom = restLength - nameLength - 1;
      const UINT32 modeLength = StringLength(mode, modeRoom);
      if (modeLength == modeRoom) return NetCheckFailed(NET_DROP_REASON::BadOption, 0, modeRoom);
      view.FileName = reinterpret_cast<const CHAR8 *>(rest);
      view.Mode = reinterpret_cast<const CHAR8 *>(mode);
      view.Options = mode + modeLength + 1;
      view.OptionsLength = modeRoom - modeLength - 1;
      break;
    }
    case EFI_MTFTP4_OPCODE_OACK:
      view.Options = rest;
      view.OptionsLength = restLength;
      break;
    case EFI_MTFTP4_OPCODE_DATA:
    case EFI_MTFTP4_OPCODE_ACK:
    case EFI_MTFTP4_OPCODE_ERROR: {
      // So far only the opcode is known to be present; the 16-bit field behind it needs this
      // second check.
      if (Length < TFTP_HEADER_SIZE) return NetCheckFailed(NET_DROP_REASON::Truncated, TFTP_HEADER_SIZE, Length);
      const UINT16 field = WireHeaderAt<TFTP_HEADER>(Packet)->Field.Get();
      const UINT8 *body = Packet + TFTP_HEADER_SIZE;
      const UINT32 bodyLength = Length - TFTP_HEADER_SIZE;
      if (view.OpCode == EFI_MTFTP4_OPCODE_ERROR) {
        view.ErrorCode = field;
        view.Message = reinterpret_cast<const CHAR8 *>(body);
        // Without a terminator the message runs to the end of the packet, so readers must go by
        // MessageLength.
        view.MessageLength = StringLength(body, bodyLength);
      } else {
        view.Block = field;
        // Bytes after an ACK's block number are link padding.
        if (view.OpCode == EFI_MTFTP4_OPCODE_DATA) {
          view.Data = body;
          view.DataLength = bodyLength;
        }
      }
      break;
    }
    default:
      return NetCheckFailed(NET_DROP_REASON::BadOperation, EFI_MTFTP4_OPCODE_OACK, view.OpCode);
  }
  // DATA, ACK and ERROR leave Options null. A request or OACK without options has a non-null
  // pointer and length 0, and the walk passes at once.
  if (view.Options != nullptr) {
    const NET_CHECK check = CheckOptionList(view.Options, view.OptionsLength);
    if (!check.Passed()) return check;
  }
  *View = view;
  return NetCheckPassed();
}

NET_CHECK TftpWireNextOption(const UINT8 *Options, UINT32 Length, UINT32 *Offset, TFTP_OPTION *Option, bool *Found) {
  *Found = false;
  if (*Offset >= Length) return NetCheckPassed();
  const UINT8 *name = Options + *Offset;
  const UINT32 nameRoom = Length - *Offset;
  const UINT32 nameLength = StringLength(name, nameRoom);
  // An empty value is allowed here, unlike an empty name; TftpWireOptionNumber refuses it later if
  // a number is needed. On any failure *Offset stays where it was.
  if (nameLength == 0) return NetCheckFailed(NET_DROP_REASON::BadOption, 1, 0);
  if (nameLength == nameRoom) return NetCheckFailed(NET_DROP_REASON::BadOption, 0, *Offset);
  const UINT8 *value = name + nameLength + 1;
  const UINT32 valueRoom = nameRoom - nameLength - 1;
  const UINT32 valueLength = StringLength(value, valueRoom);
  // The last argument is the offset at which the unterminated value starts. A good pair such as
  // "blksize" and "1428" moves the offset by 7 + 1 + 4 + 1 = 13.
  if (valueLength == valueRoom) return NetCheckFailed(NET_DROP_REASON::BadOption, 0, Length - valueRoom);
  Option->Name = reinterpret_cast<const CHAR8 *>(name);
  Option->NameLength = nameLength;
  Option->Value = reinterpret_cast<const CHAR8 *>(value);
  Option->ValueLength = valueLength;
  *Offset += nameLength + 1 + valueLength + 1;
  *Found = true;
  return NetCheckPassed();
}

TFTP_OPTION_KIND TftpWireOptionKind(const TFTP_OPTION &Option) {
  if (NameIs(Option, "blksize")) return TFTP_OPTION_KIND::BlockSize;
  if (NameIs(Option, "timeout")) return TFTP_OPTION_KIND::Timeout;
  if (NameIs(Option, "tsize")) return TFTP_OPTION_KIND::TransferSize;
  if (NameIs(Option, "windowsize")) return TFTP_OPTION_KIND::WindowSize;
  if (NameIs(Option, "multicast")) return TFTP_OPTION_KIND::Multicast;
  return TFTP_OPTION_KIND::Unknown;
}

bool TftpWireOptionNumber(const TFTP_OPTION &Option, UINT64 Max, UINT64 *Value) {
  if (Option.ValueLength == 0) return false;
  UINT64 value = 0;
  for (UINT32 i = 0; i < Option.ValueLength; ++i) {
    const CHAR8 c = Option.Value[i];
    if (c < '0' || c > '9') return false;
    const UINT64 digit = UINT64(c - '0');
    // Tests the bound before multiplying, so value can neither pass Max nor overflow. With Max 255
    // and value 25, digit 5 passes because 250 / 10 is 25, while digit 6 fails because 249 / 10 is
    // 24. Checking digit against Max first keeps the subtraction from wrapping.
    if (digit > Max || value > (Max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *Value = value;
  return true;
}

NET_CHECK TftpWireReadOptions(const UINT8 *Options, UINT32 Length, TFTP_OPTION_VALUES *Values) {
  // Collected locally, so *Values changes only if the entire list is good. An option that is
  // absent keeps its Has flag false and its value 0.
  TFTP_OPTION_VALUES values = {};
  UINT32 offset = 0;
  for (;;) {
    TFTP_OPTION option;
    bool found = false;
    NET_CHECK check = TftpWireNextOption(Options, Length, &offset, &option, &found);
    if (!check.Passed()) return check;
    if (!found) break;
    UINT64 number = 0;
    switch (TftpWireOptionKind(option)) {
      case TFTP_OPTION_KIND::BlockSize:
        check = ReadNumber(option, TFTP_BLOCK_SIZE_MIN, TFTP_BLOCK_SIZE_MAX, &values.HasBlockSize, &number);
        // On failure number is still 0, but the check after the switch returns before values is
        // copied out. The narrowing loses nothing, as the upper bound fits 32 bits.
        values.BlockSize = UINT32(number);
        break;
      case TFTP_OPTION_KIND::Timeout:
        check = ReadNumber(option, TFTP_TIMEOUT_MIN, TFTP_TIMEOUT_MAX, &values.HasTimeout, &number);
        values.Timeout = UINT32(number);
        break;
      case TFTP_OPTION_KIND::TransferSize:
        // Written straight to the 64-bit field, since a transfer size may use the full range, 0
        // included.
        check = ReadNumber(option, 0, ~UINT64(0), &values.HasTransferSize, &values.TransferSize);
        break;
      case TFTP_OPTION_KIND::WindowSize:
        check = ReadNumber(option, TFTP_WINDOW_SIZE_MIN, TFTP_WINDOW_SIZE_MAX, &values.HasWindowSize, &number);
        values.WindowSize = UINT32(number);
        break;
      // Multicast is recognized by name but passed over here, just like an unknown option.
      default:
        break;
    }
    if (!check.Passed()) return check;
  }
  *Values = values;
  return NetCheckPassed();
}

// Room is the only size limit applied; a caller that must keep to TFTP_REQUEST_MAX has to pass no
// more than that.
UINT32 TftpWireEmitRequest(UINT8 *Buffer, UINT32 Room, UINT16 OpCode, const CHAR8 *FileName, const CHAR8 *Mode,
                           const TFTP_OPTION_TEXT *Options, UINT32 Count) {
  if (Buffer == nullptr || Room < TFTP_OPCODE_SIZE) return 0;
  WriteBigEndian16(Buffer, OpCode);
  UINT8 *at = Buffer + TFTP_OPCODE_SIZE;
  const UINT8 *end = Buffer + Room;
  if (!Put(&at, end, FileName) || !Put(&at, end, Mode) || !PutOptions(&at, end, Options, Count)) return 0;
  return UINT32(at - Buffer);
}

UINT32 TftpWireEmitOack(UINT8 *Buffer, UINT32 Room, const TFTP_OPTION_TEXT *Options, UINT32 Count) {
  if (Buffer == nullptr || Room < TFTP_OPCODE_SIZE) return 0;
  WriteBigEndian16(Buffer, EFI_MTFTP4_OPCODE_OACK);
  UINT8 *at = Buffer + TFTP_OPCODE_SIZE;
  if (!PutOptions(&at, Buffer + Room, Options, Count)) return 0;
  return UINT32(at - Buffer);
}

UINT32 TftpWireEmitData(UINT8 *Buffer, UINT32 Room, UINT16 Block, UINT32 DataLength) {
  // Room is compared with the header size first, so that the subtraction cannot wrap. The result
  // counts the data bytes, though only the header is written.
  if (Buffer == nullptr || Room < TFTP_HEADER_SIZE || DataLength > Room - TFTP_HEADER_SIZE) return 0;
  TFTP_HEADER *header = WireHeaderAt<TFTP_HEADER>(Buffer);
  header->OpCode.Set(EFI_MTFTP4_OPCODE_DATA);
  header->Field.Set(Block);
  return TFTP_HEADER_SIZE + DataLength;
}

UINT32 TftpWireEmitAck(UINT8 *Buffer, UINT32 Room, UINT16 Block) {
  if (Buffer == nullptr || Room < TFTP_HEADER_SIZE) return 0;
  TFTP_HEADER *header = WireHeaderAt<TFTP_HEADER>(Buffer);
  header->OpCode.Set(EFI_MTFTP4_OPCODE_ACK);
  header->Field.Set(Block);
  return TFTP_HEADER_SIZE;
}

UINT32 TftpWireEmitError(UINT8 *Buffer, UINT32 Room, UINT16 ErrorCode, const CHAR8 *Message) {
  if (Buffer == nullptr || Room < TFTP_HEADER_SIZE) return 0;
  TFTP_HEADER *header = WireHeaderAt<TFTP_HEADER>(Buffer);
  header->OpCode.Set(EFI_MTFTP4_OPCODE_ERROR);
  header->Field.Set(ErrorCode);
  UINT8 *at = Buffer + TFTP_HEADER_SIZE;
  // A null Message is sent as an empty string, which makes a 5-byte packet.
  if (!Put(&at, Buffer + Room, Message != nullptr ? Message : "")) return 0;
  return UINT32(at - Buffer);
}

bool TftpWireFormatNumber(UINT64 Value, CHAR8 *Text, UINT32 Room) {
  // The largest UINT64, 18446744073709551615, has exactly 20 digits. They are produced last digit
  // first and reversed into Text; the do loop makes 0 come out as "0".
  CHAR8 digits[20];
  UINT32 count = 0;
  do {
    digits[count++] = CHAR8('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  // 1428 needs a Room of 5, terminator included. Text is not touched on failure.
  if (Text == nullptr || Room <= count) return false;
  for (UINT32 i = 0; i < count; ++i) Text[i] = digits[count - 1 - i];
  Text[count] = 0;
  return true;
}
