// Text of the messaging nodes (type 3) for buses and storage. Network nodes are in
// NetworkText.cpp, vendor and SAS nodes in VendorText.cpp.
#include "lib/devicepath/DevicePathPrinters.h"

namespace {

// A small code with names for its first values, else the number.
void AppendNamedCode(DEVICE_PATH_TEXT *Text, UINTN Code, const CHAR16 *const *Names, UINTN NameCount) {
  if (Code < NameCount) {
    TextAppendFormat(Text, u"%s", Names[Code]);
  } else {
    TextAppendFormat(Text, u"0x%lx", UINT64(Code));
  }
}

}  // namespace

// Ata(Primary|Secondary,Master|Slave,LUN); the display form is Ata(LUN).
void PrintAtapiNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool) {
  static constexpr const CHAR16 *channels[] = {u"Primary", u"Secondary"};
  static constexpr const CHAR16 *drives[] = {u"Master", u"Slave"};
  const auto *ata = NodeAs<DEVICE_NODE_ATAPI>(Node);
  if (DisplayOnly) {
    TextAppendFormat(Text, u"Ata(0x%x)", ata->Lun);
    return;
  }
  TextAppendFormat(Text, u"Ata(");
  AppendNamedCode(Text, ata->PrimarySecondary, channels, 2);
  TextAppendFormat(Text, u",");
  AppendNamedCode(Text, ata->SlaveMaster, drives, 2);
  TextAppendFormat(Text, u",0x%x)", ata->Lun);
}

void PrintScsiNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *scsi = NodeAs<DEVICE_NODE_SCSI>(Node);
  TextAppendFormat(Text, u"Scsi(0x%x,0x%x)", scsi->Pun, scsi->Lun);
}

void PrintFibreChannelNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *fibre = NodeAs<DEVICE_NODE_FIBRE_CHANNEL>(Node);
  TextAppendFormat(Text, u"Fibre(0x%lx,0x%lx)", fibre->WWN, fibre->Lun);
}

// The extended node keeps both values as bytes in wire order, printed as they stand.
void PrintFibreChannelExNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *fibre = NodeAs<DEVICE_NODE_FIBRE_CHANNEL_EX>(Node);
  TextAppendFormat(Text, u"FibreEx(0x");
  TextAppendHex(Text, fibre->WWN, sizeof(fibre->WWN));
  TextAppendFormat(Text, u",0x");
  TextAppendHex(Text, fibre->Lun, sizeof(fibre->Lun));
  TextAppendFormat(Text, u")");
}

void Print1394Node(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"I1394(%016lx)", NodeAs<DEVICE_NODE_1394>(Node)->Guid);
}

void PrintUsbNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *usb = NodeAs<DEVICE_NODE_USB>(Node);
  TextAppendFormat(Text, u"USB(0x%x,0x%x)", usb->ParentPortNumber, usb->InterfaceNumber);
}

// UsbWwid(VID,PID,Interface,"serial"): the serial number runs to the node's end or to a NUL.
void PrintUsbWwidNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *wwid = NodeAs<DEVICE_NODE_USB_WWID>(Node);
  // Even offset in an aligned copy, so the characters are aligned.
  const auto *serial = reinterpret_cast<const CHAR16 *>(NodeTail<DEVICE_NODE_USB_WWID>(Node));
  const UINTN serialChars =
      StrLenBounded(serial, NodeTailLength<DEVICE_NODE_USB_WWID>(Node) / sizeof(CHAR16));
  TextAppendFormat(Text, u"UsbWwid(0x%x,0x%x,0x%x,\"", wwid->VendorId, wwid->ProductId, wwid->InterfaceNumber);
  TextAppendChars(Text, serial, serialChars);
  TextAppendFormat(Text, u"\")");
}

// UsbClass(VID,PID,Class,SubClass,Protocol), or with shortcuts the class's own name
// (UsbMassStorage(VID,PID,SubClass,Protocol)); the application-specific classes are named
// by their subclass and print only the protocol.
void PrintUsbClassNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool AllowShortcuts) {
  struct USB_CLASS_NAME {
    UINT8 Class;
    const CHAR16 *Name;
  };
  static constexpr USB_CLASS_NAME classNames[] = {
      {0x01, u"UsbAudio"},   {0x02, u"UsbCDCControl"},  {0x03, u"UsbHID"},       {0x06, u"UsbImage"},
      {0x07, u"UsbPrinter"}, {0x08, u"UsbMassStorage"}, {0x09, u"UsbHub"},       {0x0a, u"UsbCDCData"},
      {0x0b, u"UsbSmartCard"}, {0x0e, u"UsbVideo"},     {0xdc, u"UsbDiagnostic"}, {0xe0, u"UsbWireless"},
  };
  static constexpr const CHAR16 *applicationNames[] = {nullptr, u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge",
                                                       u"UsbTestAndMeasurement"};
  constexpr UINT8 applicationClass = 0xfe;

  const auto *usb = NodeAs<DEVICE_NODE_USB_CLASS>(Node);
  if (AllowShortcuts) {
    for (const USB_CLASS_NAME &name : classNames) {
      if (name.Class != usb->DeviceClass) continue;
      TextAppendFormat(Text, u"%s(0x%x,0x%x,0x%x,0x%x)", name.Name, usb->VendorId, usb->ProductId,
                       usb->DeviceSubClass, usb->DeviceProtocol);
      return;
    }
    if (usb->DeviceClass == applicationClass && usb->DeviceSubClass >= 1 && usb->DeviceSubClass <= 3) {
      TextAppendFormat(Text, u"%s(0x%x,0x%x,0x%x)", applicationNames[usb->DeviceSubClass], usb->VendorId,
                       usb->ProductId, usb->DeviceProtocol);
      return;
    }
  }
  TextAppendFormat(Text, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", usb->VendorId, usb->ProductId, usb->DeviceClass,
                   usb->DeviceSubClass, usb->DeviceProtocol);
}

void PrintLogicalUnitNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"Unit(0x%x)", NodeAs<DEVICE_NODE_DEVICE_LOGICAL_UNIT>(Node)->Lun);
}

void PrintSataNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *sata = NodeAs<DEVICE_NODE_SATA>(Node);
  TextAppendFormat(Text, u"Sata(0x%x,0x%x,0x%x)", sata->HBAPortNumber, sata->PortMultiplierPortNumber, sata->Lun);
}

void PrintI2oNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"I2O(0x%x)", NodeAs<DEVICE_NODE_I2O>(Node)->Tid);
}

// Uart(Baud,DataBits,Parity,StopBits): 0 is the device's default ("DEFAULT" for the numbers,
// "D" for parity and stop bits); a parity or stop-bit code out of range prints as "x".
void PrintUartNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  static constexpr CHAR16 parities[] = u"DNEOMS";
  static constexpr const CHAR16 *stopBits[] = {u"D", u"1", u"1.5", u"2"};
  const auto *uart = NodeAs<DEVICE_NODE_UART>(Node);

  if (uart->BaudRate == 0) {
    TextAppendFormat(Text, u"Uart(DEFAULT,");
  } else {
    TextAppendFormat(Text, u"Uart(%lu,", UINT64(uart->BaudRate));
  }
  if (uart->DataBits == 0) {
    TextAppendFormat(Text, u"DEFAULT,");
  } else {
    TextAppendFormat(Text, u"%d,", uart->DataBits);
  }
  const CHAR16 parity = uart->Parity < 6 ? parities[uart->Parity] : u'x';
  const CHAR16 *stop = uart->StopBits < 4 ? stopBits[uart->StopBits] : u"x";
  TextAppendFormat(Text, u"%c,%s)", UINTN(parity), stop);
}

// NVMe(NSID,EUI-64): the identifier's bytes from the most significant, joined by "-".
void PrintNvmeNamespaceNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *nvme = NodeAs<DEVICE_NODE_NVME_NAMESPACE>(Node);
  TextAppendFormat(Text, u"NVMe(0x%x,", nvme->NamespaceId);
  for (int i = 7; i >= 0; --i) {
    TextAppendFormat(Text, i == 7 ? u"%02x" : u"-%02x", UINT32(nvme->NamespaceUuid >> (8 * i)) & 0xff);
  }
  TextAppendFormat(Text, u")");
}

void PrintUfsNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  const auto *ufs = NodeAs<DEVICE_NODE_UFS>(Node);
  TextAppendFormat(Text, u"UFS(0x%x,0x%x)", ufs->Pun, ufs->Lun);
}

void PrintSdNode(DEVICE_PATH_TEXT *Text, const EFI_DEVICE_PATH_PROTOCOL *Node, bool, bool) {
  TextAppendFormat(Text, u"SD(0x%x)", NodeAs<DEVICE_NODE_SD>(Node)->SlotNumber);
}
