// Text of the ACPI nodes (type 2).
#include "lib/base/Memory.h"
#include "lib/devicepath/DevicePathPrinters.h"

namespace {

// ACPI nodes whose PNP identifier has a name of its own, printed with the UID alone.
struct ACPI_SHORTCUT {
  UINT32 Product;
  const CHAR16 *Name;
};
constexpr ACPI_SHORTCUT kAcpiShortcuts[] = {
    {0x0a03, u"PciRoot"}, {0x0a08, u"PcieRoot"}, {0x0604, u"Floppy"},
    {0x0301, u"Keyboard"}, {0x0501, u"Serial"},  {0x0401, u"ParallelPort"},
};

// An identifier (HID or CID) in its EISA form: "PNP0A03" for PNP identifiers, "ABC1234" for
// other identifiers whose three compressed letters are A-Z, "0x%08x" for anything else.
void AppendEisaId(DEVICE_PATH_TEXT *Text, UINT32 Id) {
  if (EisaIsPnp(Id)) {
    TextAppendFormat(Text, u"PNP%04x", EisaProduct(Id));
    return;
  }
  const UINT32 letters[3] = {(Id >> 10) & 0x1f, (Id >> 5) & 0x1f, Id & 0x1f};
  bool eisa = (Id & 0x8000) == 0;
  for (UINT32 letter : letters) eisa = eisa && letter >= 1 && letter <= 26;
  if (!eisa) {
    TextAppendFormat(Text, u"0x%08x", Id);
    return;
  }
  TextAppendFormat(Text, u"%c%c%c%04X", UINTN(u'A' - 1 + letters[0]), UINTN(u'A' - 1 + letters[1]),
                   UINTN(u'A' - 1 + letters[2]), EisaProduct(Id));
}

// A CID of 0 means "none" and prints as "0".
void AppendCid(DEVICE_PATH_TEXT *Text, UINT32 Cid) {
  if (Cid == 0) {
    TextAppendFormat(Text, u"0");
    return;
  }
  AppendEisaId(Text, Cid);
}

// One of the strings after the extended node's fixed part: up to its NUL or the node's
// end. *Cursor moves past the NUL.
struct NODE_STRING {
  const CHAR8 *Chars;
  UINTN Length;
};
NODE_STRING NextString(const CHAR8 **Cursor, const CHAR8 *End) {
  NODE_STRING s = {*Cursor, AsciiStrLenBounded(*Cursor, UINTN(End - *Cursor))};
  *Cursor += s.Length;
  if (*Cursor < End) ++*Cursor;
  return s;
}

// The string when it is not empty, else the numeric form.
void AppendStringOrId(DEVICE_PATH_TEXT *Text, NODE_STRING String, UINT32 Id, bool IsCid) {
  if (String.Length != 0) {
    TextAppendAscii(Text, String.Chars, String.Length);
  } else if (IsCid) {
    AppendCid(Text, Id);
  } else {
    AppendEisaId(Text, Id);
  }
}

}  // namespace

void PrintAcpiNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool AllowShortcuts) {
  const auto *acpi = NodeAs<DEVICE_NODE_ACPI_HID>(Node);
  if (AllowShortcuts && EisaIsPnp(acpi->HID)) {
    for (const ACPI_SHORTCUT &shortcut : kAcpiShortcuts) {
      if (shortcut.Product != EisaProduct(acpi->HID)) continue;
      TextAppendFormat(Text, u"%s(0x%x)", shortcut.Name, acpi->UID);
      return;
    }
  }
  TextAppendFormat(Text, u"Acpi(");
  AppendEisaId(Text, acpi->HID);
  TextAppendFormat(Text, u",0x%x)", acpi->UID);
}

// Full form AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR), or AcpiExp(HID,CID,UIDSTR) when the
// UID lives in UIDSTR alone. The display form shows each value once, the string where
// there is one: AcpiEx(HID,[CID,]UID), the CID left out when there is none.
void PrintAcpiExtendedNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  const auto *acpi = NodeAs<DEVICE_NODE_ACPI_EXTENDED_HID>(Node);
  const CHAR8 *cursor = reinterpret_cast<const CHAR8 *>(NodeTail<DEVICE_NODE_ACPI_EXTENDED_HID>(Node));
  const CHAR8 *end = cursor + NodeTailLength<DEVICE_NODE_ACPI_EXTENDED_HID>(Node);
  const NODE_STRING hidStr = NextString(&cursor, end);
  const NODE_STRING uidStr = NextString(&cursor, end);
  const NODE_STRING cidStr = NextString(&cursor, end);

  if (DisplayOnly) {
    TextAppendFormat(Text, u"AcpiEx(");
    AppendStringOrId(Text, hidStr, acpi->HID, false);
    if (acpi->CID != 0 || cidStr.Length != 0) {
      TextAppendFormat(Text, u",");
      AppendStringOrId(Text, cidStr, acpi->CID, true);
    }
    if (uidStr.Length != 0) {
      TextAppendFormat(Text, u",");
      TextAppendAscii(Text, uidStr.Chars, uidStr.Length);
      TextAppendFormat(Text, u")");
    } else {
      TextAppendFormat(Text, u",0x%x)", acpi->UID);
    }
    return;
  }

  if (hidStr.Length == 0 && cidStr.Length == 0 && uidStr.Length != 0 && acpi->UID == 0) {
    TextAppendFormat(Text, u"AcpiExp(");
    AppendEisaId(Text, acpi->HID);
    TextAppendFormat(Text, u",");
    AppendCid(Text, acpi->CID);
    TextAppendFormat(Text, u",");
    TextAppendAscii(Text, uidStr.Chars, uidStr.Length);
    TextAppendFormat(Text, u")");
    return;
  }

  TextAppendFormat(Text, u"AcpiEx(");
  AppendEisaId(Text, acpi->HID);
  TextAppendFormat(Text, u",");
  AppendCid(Text, acpi->CID);
  TextAppendFormat(Text, u",0x%x,", acpi->UID);
  TextAppendAscii(Text, hidStr.Chars, hidStr.Length);
  TextAppendFormat(Text, u",");
  TextAppendAscii(Text, cidStr.Chars, cidStr.Length);
  TextAppendFormat(Text, u",");
  TextAppendAscii(Text, uidStr.Chars, uidStr.Length);
  TextAppendFormat(Text, u")");
}

// AcpiAdr(0x%x[,0x%x]...): every whole 32-bit _ADR value in the node.
void PrintAcpiAdrNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const UINTN count = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(UINT32);
  const UINT8 *values = DevicePathNodeData(Node);
  TextAppendFormat(Text, u"AcpiAdr(");
  for (UINTN i = 0; i < count; ++i) {
    TextAppendFormat(Text, i == 0 ? u"0x%x" : u",0x%x", ReadUnaligned32(values + i * sizeof(UINT32)));
  }
  TextAppendFormat(Text, u")");
}
