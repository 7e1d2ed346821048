/*
 * Validates and walks the options of a received DHCP message, and builds outgoing ones.
 * DhcpWireParse and the cursor share ReadOption, so both see the same option boundaries; the
 * lookups are built on the cursor and expect a view that passed the parse. Building runs
 * DhcpWireBegin, then header fields and options, then DhcpWireEnd. A failure along the way is
 * remembered in the writer's Overflow flag and makes the final length 0.
 */
#include "net/wire/DhcpWire.h"

#include "lib/base/Memory.h"

namespace {

// A span of bytes that may hold options, so ReadOption need not know which part of the message it
// walks.
struct FIELD {
  const UINT8 *Bytes;
  UINT32 Length;
};

// Maps the cursor's field numbers to spans: 1 is the 128-byte file field, 2 the 64-byte sname
// field. The default case stands for 2, so callers keep Field below 3.
FIELD FieldOf(const DHCP_WIRE_VIEW &View, UINT32 Field) {
  const auto *header = reinterpret_cast<const UINT8 *>(View.Header);
  switch (Field) {
    case 0: return {View.Options, View.OptionsLength};
    case 1: return {header + offsetof(DHCP_HEADER, BootFile), sizeof(View.Header->BootFile)};
    default: return {header + offsetof(DHCP_HEADER, ServerName), sizeof(View.Header->ServerName)};
  }
}

// Overload is tested as bits, so the value 3 enables both file and sname. Field 0 needs no bit,
// which lets the parse start before it knows the overload value.
bool FieldCarriesOptions(const DHCP_WIRE_VIEW &View, UINT32 Field) {
  if (Field == 0) return true;
  if (Field == 1) return (View.Overload & DHCP_OVERLOAD_FILE) != 0;
  return Field == 2 && (View.Overload & DHCP_OVERLOAD_SNAME) != 0;
}

// Reads the option at *Offset of a field, skipping pad; false at the end option or the
// field's end (*Offset is then the field's length). BadOption in *Check when it runs past.
bool ReadOption(const FIELD &Field, UINT32 *Offset, DHCP_OPTION_VIEW *Option, NET_CHECK *Check) {
  UINT32 at = *Offset;
  while (at < Field.Length && Field.Bytes[at] == DHCP_OPTION_PAD) ++at;
  if (at >= Field.Length || Field.Bytes[at] == DHCP_OPTION_END) {
    *Offset = Field.Length;
    return false;
  }
  // A code byte in the field's last position has no length byte to read.
  if (Field.Length - at < 2) {
    *Check = NetCheckFailed(NET_DROP_REASON::BadOption, 2, Field.Length - at);
    return false;
  }
  const UINT8 length = Field.Bytes[at + 1];
  // Subtracting cannot wrap, as at least two bytes are known to remain. In a 10-byte field, an
  // option at offset 6 with length 3 has only 10 - 6 - 2 = 2 data bytes left and is refused.
  if (Field.Length - at - 2 < length) {
    *Check = NetCheckFailed(NET_DROP_REASON::BadOption, length, Field.Length - at - 2);
    return false;
  }
  *Option = {Field.Bytes[at], length, Field.Bytes + at + 2, Field.Bytes + at};
  *Offset = at + 2 + length;
  return true;
}

}  // namespace

NET_CHECK DhcpWireParse(const UINT8 *Message, UINT32 Length, DHCP_WIRE_VIEW *View) {
  if (Message == nullptr || Length < DHCP_OPTIONS_OFFSET)
    return NetCheckFailed(NET_DROP_REASON::Truncated, DHCP_OPTIONS_OFFSET, Length);
  const DHCP_HEADER *header = WireHeaderAt<DHCP_HEADER>(Message);
  if (header->Magic.Get() != DHCP_MAGIC) return NetCheckFailed(NET_DROP_REASON::BadMagic, DHCP_MAGIC, header->Magic.Get());
  // Works on a local copy so that *View stays unchanged when a later check fails.
  DHCP_WIRE_VIEW view = {header, Message + DHCP_OPTIONS_OFFSET, Length - DHCP_OPTIONS_OFFSET, 0};

  // The options field first: it alone may say that file and sname carry options.
  for (UINT32 field = 0; field < 3; ++field) {
    if (!FieldCarriesOptions(view, field)) continue;
    const FIELD bytes = FieldOf(view, field);
    UINT32 offset = 0;
    DHCP_OPTION_VIEW option;
    NET_CHECK check = NetCheckPassed();
    while (ReadOption(bytes, &offset, &option, &check)) {
      if (option.Code != DHCP_OPTION_OVERLOAD) continue;
      if (field != 0) return NetCheckFailed(NET_DROP_REASON::BadOption, DHCP_OPTION_OVERLOAD, field);
      if (option.Length != 1 || option.Data[0] < 1 || option.Data[0] > 3)
        return NetCheckFailed(NET_DROP_REASON::BadOption, 1, option.Length == 1 ? option.Data[0] : option.Length);
      // The first option 52 wins, though later ones are still checked. Zero can mean "none seen"
      // because the range check above excludes it as a value.
      if (view.Overload == 0) view.Overload = option.Data[0];
    }
    // ReadOption returns false both at a normal end and on a malformed option; only check tells
    // them apart.
    if (!check.Passed()) return check;
  }
  *View = view;
  return NetCheckPassed();
}

// The cursor keeps a pointer to View, so the view must outlive it.
DHCP_OPTION_CURSOR DhcpWireOptions(const DHCP_WIRE_VIEW &View) { return {&View, 0, 0}; }

bool DhcpWireNextOption(DHCP_OPTION_CURSOR *Cursor, DHCP_OPTION_VIEW *Option) {
  while (Cursor->Field < 3) {
    if (FieldCarriesOptions(*Cursor->View, Cursor->Field)) {
      // The result is not looked at, since DhcpWireParse already accepted these fields.
      NET_CHECK check = NetCheckPassed();
      if (ReadOption(FieldOf(*Cursor->View, Cursor->Field), &Cursor->Offset, Option, &check)) return true;
    }
    Cursor->Field++;
    Cursor->Offset = 0;
  }
  return false;
}

bool DhcpWireFindOption(const DHCP_WIRE_VIEW &View, UINT8 Code, DHCP_OPTION_VIEW *Option) {
  DHCP_OPTION_CURSOR cursor = DhcpWireOptions(View);
  DHCP_OPTION_VIEW option;
  while (DhcpWireNextOption(&cursor, &option)) {
    if (option.Code != Code) continue;
    *Option = option;
    return true;
  }
  return false;
}

// Only the first option 53 counts: if its length is wrong, the result is 0 even when a later one
// is well formed.
UINT8 DhcpWireMessageType(const DHCP_WIRE_VIEW &View) {
  DHCP_OPTION_VIEW option;
  if (!DhcpWireFindOption(View, DHCP_OPTION_MESSAGE_TYPE, &option) || option.Length != 1) return 0;
  return option.Data[0];
}

bool DhcpWireAddressOption(const DHCP_WIRE_VIEW &View, UINT8 Code, UINT32 *Address) {
  DHCP_OPTION_VIEW option;
  // Zero length needs its own test because 0 % 4 is 0, yet there would be no address to read. An
  // 8-byte option passes and yields its first address.
  if (!DhcpWireFindOption(View, Code, &option) || option.Length == 0 || option.Length % 4 != 0) return false;
  *Address = ReadBigEndian32(option.Data);
  return true;
}

bool DhcpWireUint32Option(const DHCP_WIRE_VIEW &View, UINT8 Code, UINT32 *Value) {
  DHCP_OPTION_VIEW option;
  if (!DhcpWireFindOption(View, Code, &option) || option.Length != 4) return false;
  *Value = ReadBigEndian32(option.Data);
  return true;
}

bool DhcpWireBegin(DHCP_WIRE_WRITER *Writer, UINT8 *Buffer, UINT32 Room) {
  *Writer = {Buffer, Room, 0, false};
  // The extra byte is for the end option, so the smallest usable buffer has 241 bytes.
  if (Buffer == nullptr || Room < DHCP_OPTIONS_OFFSET + 1) {
    Writer->Overflow = true;
    return false;
  }
  ZeroMem(Buffer, DHCP_OPTIONS_OFFSET);
  WireHeaderAt<DHCP_HEADER>(Buffer)->Magic.Set(DHCP_MAGIC);
  Writer->Length = DHCP_OPTIONS_OFFSET;
  return true;
}

// Call it only after DhcpWireBegin has succeeded; the header fields other than the cookie are zero
// until the caller sets them.
DHCP_HEADER *DhcpWireHeader(DHCP_WIRE_WRITER *Writer) { return WireHeaderAt<DHCP_HEADER>(Writer->Buffer); }

bool DhcpWireAddOption(DHCP_WIRE_WRITER *Writer, UINT8 Code, UINT8 Length, const VOID *Data) {
  // Room for the option and the end option after it.
  if (Writer->Overflow || Writer->Room - Writer->Length < UINT32(Length) + 3 || (Length != 0 && Data == nullptr)) {
    // The flag sticks: once an option is refused, later additions fail too and DhcpWireEnd returns
    // 0. With 10 bytes left, 7 data bytes fit (7 + 3), while 8 do not.
    Writer->Overflow = true;
    return false;
  }
  UINT8 *at = Writer->Buffer + Writer->Length;
  at[0] = Code;
  at[1] = Length;
  if (Length != 0) CopyMem(at + 2, Data, Length);
  Writer->Length += 2 + UINT32(Length);
  return true;
}

UINT32 DhcpWireEnd(DHCP_WIRE_WRITER *Writer) {
  if (Writer->Overflow || Writer->Length >= Writer->Room) return 0;
  Writer->Buffer[Writer->Length++] = DHCP_OPTION_END;
  // A 260-byte message in a 1500-byte buffer gets 40 zero bytes, which read as pad options; in a
  // 280-byte buffer it gets 20.
  const UINT32 padded = Writer->Room < DHCP_MIN_MESSAGE ? Writer->Room : DHCP_MIN_MESSAGE;
  if (Writer->Length < padded) {
    ZeroMem(Writer->Buffer + Writer->Length, padded - Writer->Length);
    Writer->Length = padded;
  }
  return Writer->Length;
}
