// ACPI nodes (type 2).
#include "lib/base/Base.h"
#include "platform/drivers/DevicePathFromText/NodeBuilders.h"

namespace {

bool IsUpperLetter(CHAR16 c) { return c >= u'A' && c <= u'Z'; }

// An identifier (HID or CID): "PNPxxxx" for PNP identifiers, three letters and four
// hexadecimal digits for other EISA identifiers, or a number ("0" is no CID).
bool SpanEisaId(TEXT_SPAN Span, UINT32 *Id) {
  constexpr UINTN kEisaTextLength = 7;
  if (Span.Length == kEisaTextLength && IsUpperLetter(Span.Chars[0]) && IsUpperLetter(Span.Chars[1]) &&
      IsUpperLetter(Span.Chars[2])) {
    UINT64 product = 0;
    if (!SpanHexNumber(TEXT_SPAN{Span.Chars + 3, 4}, 0xffff, &product)) return false;
    const UINT32 letters = (UINT32(Span.Chars[0] - u'A' + 1) << 10) | (UINT32(Span.Chars[1] - u'A' + 1) << 5) |
                           UINT32(Span.Chars[2] - u'A' + 1);
    *Id = (UINT32(product) << 16) | letters;
    return true;
  }
  return SpanU32(Span, Id);
}

// Characters of one of the extended node's strings: single bytes, no NUL.
bool IsAsciiText(TEXT_SPAN Span) {
  for (UINTN i = 0; i < Span.Length; ++i) {
    if (Span.Chars[i] == 0 || Span.Chars[i] > 0xff) return false;
  }
  return true;
}

void PutAscii(UINT8 *Out, TEXT_SPAN Span) {
  for (UINTN i = 0; i < Span.Length; ++i) Out[i] = UINT8(Span.Chars[i]);
}

EFI_DEVICE_PATH_PROTOCOL *NewAcpiNode(UINT32 Hid, UINT32 Uid) {
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(ACPI_DEVICE_PATH, ACPI_SUBTYPE_HID, sizeof(DEVICE_NODE_ACPI_HID));
  if (node == nullptr) return nullptr;
  NodeRecord<DEVICE_NODE_ACPI_HID>(node)->HID = Hid;
  NodeRecord<DEVICE_NODE_ACPI_HID>(node)->UID = Uid;
  return node;
}

// The extended node with its three strings, stored HIDSTR, UIDSTR, CIDSTR.
EFI_DEVICE_PATH_PROTOCOL *NewAcpiExNode(UINT32 Hid, UINT32 Cid, UINT32 Uid, TEXT_SPAN HidStr, TEXT_SPAN CidStr,
                                        TEXT_SPAN UidStr) {
  if (!IsAsciiText(HidStr) || !IsAsciiText(CidStr) || !IsAsciiText(UidStr)) return nullptr;
  // Each string is at most a node's length, so the sum cannot overflow; NodeNew bounds it.
  const UINTN length = sizeof(DEVICE_NODE_ACPI_EXTENDED_HID) + HidStr.Length + UidStr.Length + CidStr.Length + 3;
  EFI_DEVICE_PATH_PROTOCOL *node = NodeNew(ACPI_DEVICE_PATH, ACPI_SUBTYPE_EXTENDED_HID, length);
  if (node == nullptr) return nullptr;
  auto *acpi = NodeRecord<DEVICE_NODE_ACPI_EXTENDED_HID>(node);
  acpi->HID = Hid;
  acpi->UID = Uid;
  acpi->CID = Cid;
  UINT8 *strings = reinterpret_cast<UINT8 *>(node) + sizeof(DEVICE_NODE_ACPI_EXTENDED_HID);
  PutAscii(strings, HidStr);
  PutAscii(strings + HidStr.Length + 1, UidStr);
  PutAscii(strings + HidStr.Length + 1 + UidStr.Length + 1, CidStr);
  return node;
}

}  // namespace

// Acpi(HID,UID)
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiNode(const NODE_ARGS &Args, UINTN) {
  UINT32 hid = 0, uid = 0;
  if (Args.Count != 2 || !SpanEisaId(Args.Items[0], &hid) || !SpanU32(Args.Items[1], &uid)) return nullptr;
  return NewAcpiNode(hid, uid);
}

// PciRoot(UID), PcieRoot(UID), Floppy(UID), ...: a PNP HID of their own.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiShortcutNode(const NODE_ARGS &Args, UINTN Param) {
  UINT32 uid = 0;
  if (Args.Count != 1 || !SpanU32(Args.Items[0], &uid)) return nullptr;
  return NewAcpiNode(EisaPnpId(UINT32(Param)), uid);
}

// AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR)
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExNode(const NODE_ARGS &Args, UINTN) {
  UINT32 hid = 0, cid = 0, uid = 0;
  if (Args.Count != 6 || !SpanEisaId(Args.Items[0], &hid) || !SpanEisaId(Args.Items[1], &cid) ||
      !SpanU32(Args.Items[2], &uid))
    return nullptr;
  return NewAcpiExNode(hid, cid, uid, Args.Items[3], Args.Items[4], Args.Items[5]);
}

// AcpiExp(HID,CID,UIDSTR): the UID in its string alone.
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiExpNode(const NODE_ARGS &Args, UINTN) {
  UINT32 hid = 0, cid = 0;
  if (Args.Count != 3 || !SpanEisaId(Args.Items[0], &hid) || !SpanEisaId(Args.Items[1], &cid)) return nullptr;
  return NewAcpiExNode(hid, cid, 0, TEXT_SPAN{nullptr, 0}, TEXT_SPAN{nullptr, 0}, Args.Items[2]);
}

// AcpiAdr(ADR[,ADR]...)
EFI_DEVICE_PATH_PROTOCOL *BuildAcpiAdrNode(const NODE_ARGS &Args, UINTN) {
  if (Args.Count == 0) return nullptr;
  UINT32 values[NODE_ARGS_MAX];
  for (UINTN i = 0; i < Args.Count; ++i) {
    if (!SpanU32(Args.Items[i], &values[i])) return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *node =
      NodeNew(ACPI_DEVICE_PATH, ACPI_SUBTYPE_ADR, sizeof(EFI_DEVICE_PATH_PROTOCOL) + Args.Count * sizeof(UINT32));
  if (node == nullptr) return nullptr;
  UINT8 *out = reinterpret_cast<UINT8 *>(node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  for (UINTN i = 0; i < Args.Count; ++i) WriteUnaligned32(out + i * sizeof(UINT32), values[i]);
  return node;
}
