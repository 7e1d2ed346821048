/*
 * Checks the text that DevicePathToText and DevicePathNodeToText produce for paths and nodes built
 * byte by byte: how nodes are joined, what invalid input gives, the generic form, a table of node
 * kinds, long texts and failed allocations. PathText and NodeText take over the pool string and
 * free it, so the tests compare std::string values and see \"<null>\" where no text came back. The
 * table runs through a parameterised fixture that prints each node in full, in display form and
 * inside a path.
 */
#include "lib/devicepath/DevicePathToText.h"

#include <gtest/gtest.h>
#include <uefi/protocol/DevicePathNodes.h>

#include <cstdio>

#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

namespace {

using namespace dptest;

class DevicePathToTextTest : public FirmwareTest {};

// The defaults ask for the full text with shortcuts, so a test passes flags only where the form
// matters. TakeText frees the pool string, which keeps the fixture's memory balanced.
std::string PathText(const Bytes &path, bool displayOnly = false, bool allowShortcuts = true) {
  return TakeText(DevicePathToText(AsPath(path), displayOnly, allowShortcuts));
}
// Takes one node without an end node behind it, unlike PathText, whose bytes must finish with one.
std::string NodeText(const Bytes &node, bool displayOnly = false, bool allowShortcuts = true) {
  return TakeText(DevicePathNodeToText(AsPath(node), displayOnly, allowShortcuts));
}
std::string WithGuid(const std::string &before, const std::string &after) { return before + kTestGuidText + after; }

// The ID packs three letters of 5 bits each into its low half and the number into its high half:
// 0x41d0 is 16, 14, 16, thus PNP, and 0x0a03 follows, giving PNP0A03. In the same way 0x0443 in
// the table below is 1, 2, 3, thus ABC.
const Bytes kPciRoot = Node(2, 1).U32(0x0a0341d0).U32(0);
// The function byte comes before the device byte in the node, but the text puts the device first:
// 0, 0x1f prints as Pci(0x1F,0x0).
const Bytes kPci = Node(1, 1).U8(0).U8(0x1f);
const Bytes kBootFile = Node(4, 4).Utf16(u"\\EFI\\BOOT\\BOOTAA64.EFI");

TEST_F(DevicePathToTextTest, FilePathAloneIsItsPathString) {
  EXPECT_EQ(PathText(Path({kBootFile})), "\\EFI\\BOOT\\BOOTAA64.EFI");
  // Neither flag has a say in a file path's text.
  EXPECT_EQ(PathText(Path({kBootFile}), true, false), "\\EFI\\BOOT\\BOOTAA64.EFI");
}

TEST_F(DevicePathToTextTest, NodesJoinWithSlashAndInstancesWithComma) {
  EXPECT_EQ(PathText(Path({kPciRoot, kPci})), "PciRoot(0x0)/Pci(0x1F,0x0)");
  // The instance end prints as the comma itself, and the node after it starts without a slash.
  EXPECT_EQ(PathText(Path({kPciRoot, kPci, kEndInstance, kPciRoot, kBootFile})),
            "PciRoot(0x0)/Pci(0x1F,0x0),PciRoot(0x0)/\\EFI\\BOOT\\BOOTAA64.EFI");
  // A path that starts with an instance end still gets no "/" after the ",".
  EXPECT_EQ(PathText(Path({kEndInstance, kPci})), ",Pci(0x1F,0x0)");
}

TEST_F(DevicePathToTextTest, EmptyPathIsAnEmptyStringAndNullIsNull) {
  EXPECT_EQ(PathText(kEnd), "");
  // A null path gives null, while a path of just the end node gives an allocated empty string;
  // callers can tell the two apart.
  EXPECT_EQ(DevicePathToText(nullptr, false, false), nullptr);
  EXPECT_EQ(DevicePathNodeToText(nullptr, false, false), nullptr);
}

TEST_F(DevicePathToTextTest, InvalidPathsHaveNoText) {
  // A length of 0 would keep a walk on the same node for ever, so the path has to be rejected even
  // though a proper end node follows.
  const Bytes zeroLength = {0x01, 0x01, 0x00, 0x00, 0x7f, 0xff, 0x04, 0x00};
  // An end node consists of its 4-byte header alone; this one claims 5.
  const Bytes badEnd = {0x7f, 0xff, 0x05, 0x00, 0x00};
  EXPECT_EQ(PathText(zeroLength), "<null>");
  EXPECT_EQ(PathText(badEnd), "<null>");
  // Length 3 is less than the header that holds it.
  EXPECT_EQ(NodeText({0x01, 0x01, 0x03, 0x00}), "<null>");
}

TEST_F(DevicePathToTextTest, GenericFormNamesTheTypeAndDumpsTheData) {
  // The subtype prints in decimal and the data as hex pairs in memory order: 0x7e becomes 126, and
  // the bytes ab 01 become AB01.
  EXPECT_EQ(NodeText(Node(3, 0x7e).Raw({0xab, 0x01})), "Msg(126,AB01)");
  EXPECT_EQ(NodeText(Node(9, 2).Raw({0x01})), "Path(9,2,01)");
  EXPECT_EQ(NodeText(Node(1, 0x55)), "HardwarePath(85)");
  EXPECT_EQ(NodeText(Node(2, 0x40).U8(0)), "AcpiPath(64,00)");
  EXPECT_EQ(NodeText(Node(4, 0x20)), "MediaPath(32)");
  EXPECT_EQ(NodeText(Node(5, 2).U8(0xff)), "BbsPath(2,FF)");
  // The end of a whole path is not in the table; as a single node it prints generically.
  EXPECT_EQ(NodeText(kEnd), "Path(127,255)");
  // A known kind too short for its record: a 5-byte PCI node.
  EXPECT_EQ(PathText(Path({Node(1, 1).U8(7)})), "HardwarePath(1,07)");
}

// The older, shorter layout: 4 header bytes, two addresses of 4, two ports and the protocol of 2
// each and one flag byte make 19. The local address is stored first but printed last, the ports
// are not printed, protocol 17 is UDP and flag 0 reads as DHCP.
const Bytes kIpv4Short = Node(3, 0x0c)
                             .Raw({192, 0, 2, 10})  // local
                             .Raw({192, 0, 2, 1})   // remote
                             .U16(0)
                             .U16(69)
                             .U16(17)
                             .U8(0);
// The current layout adds the gateway and the subnet mask, 8 bytes more than the short one, which
// makes 27. Addresses differ from one another so that a swapped field would show in the text.
const Bytes kIpv4 = Node(3, 0x0c)
                        .Raw({198, 51, 100, 7})
                        .Raw({198, 51, 100, 1})
                        .U16(1024)
                        .U16(80)
                        .U16(6)
                        .U8(1)
                        .Raw({198, 51, 100, 254})
                        .Raw({255, 255, 255, 0});

TEST_F(DevicePathToTextTest, Ipv4ShortAndCurrentLengths) {
  // The printer picks the layout by length, so these sizes guard the fixtures themselves.
  ASSERT_EQ(kIpv4Short.size(), 19u);
  ASSERT_EQ(kIpv4.size(), 27u);
  EXPECT_EQ(NodeText(kIpv4Short), "IPv4(192.0.2.1,UDP,DHCP,192.0.2.10)");
  EXPECT_EQ(NodeText(kIpv4Short, true), "IPv4(192.0.2.1)");
  EXPECT_EQ(NodeText(kIpv4), "IPv4(198.51.100.1,TCP,Static,198.51.100.7,198.51.100.254,255.255.255.0)");
  EXPECT_EQ(NodeText(kIpv4, true), "IPv4(198.51.100.1)");

  Bytes icmp = kIpv4Short;
  // Offset 16 is the low byte of the protocol, after the header (4), the addresses (8) and the
  // ports (4). Protocol 1 is printed as a number, unlike 6 and 17, which have names.
  icmp[16] = 1;
  EXPECT_EQ(NodeText(icmp), "IPv4(192.0.2.1,0x1,DHCP,192.0.2.10)");
  // One byte short of the old length: the generic form.
  const Bytes truncated(kIpv4Short.begin(), kIpv4Short.end() - 1);
  Bytes node = truncated;
  // The copied header still says 19, so the length has to be lowered to match the 18 bytes that
  // are left. The 14 data bytes then appear as 28 hex digits.
  node[2] = 18;
  EXPECT_EQ(NodeText(node), "Msg(12,C000020AC0000201000045001100)");
}

// One node of every printer, with its full and display-only text (shortcuts allowed).
struct PrinterCase {
  // Also serves as the test's name suffix, so it must be unique and made of letters and digits
  // only.
  const char *name;
  // Assigning a Node here converts it to Bytes, and that conversion fills in the length field.
  Bytes node;
  // For Cdrom this is CDROM(0x0,0x10,0x20), while the display form drops the start and size and
  // leaves CDROM(0x0).
  std::string full;
  std::string display;  // empty: the same as full
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of a dump of the struct.
void PrintTo(const PrinterCase &c, std::ostream *os) { *os << c.name; }

// Joins the simulated firmware with the parameter, so each row gets a fixture of its own.
class DevicePathPrinterTest : public FirmwareTest, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(DevicePathPrinterTest, FullAndDisplayForms) {
  const PrinterCase &c = GetParam();
  EXPECT_EQ(NodeText(c.node, false, true), c.full);
  // An empty display string stands for \"no difference\", which means a row cannot expect an empty
  // display text that differs from its full one.
  EXPECT_EQ(NodeText(c.node, true, true), c.display.empty() ? c.full : c.display);
  // Inside a path the node prints the same, after its "/".
  EXPECT_EQ(PathText(Path({kPci, c.node})), "Pci(0x1F,0x0)/" + c.full);
}

// The address field is 32 bytes wide whatever its use: 6 address bytes and 26 zeros, then the
// interface type. With type 1 only the first six bytes are printed.
const Bytes kMac6 = Node(3, 0x0b).Raw({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}).Fill(26, 0).U8(1);
// With type 0x20 the whole field is printed: 31 zero bytes give 62 zeros, followed by AA.
const Bytes kMac32 = Node(3, 0x0b).Fill(31, 0).U8(0xaa).U8(0x20);

// 2001:db8::10 and fe80::1, fe80::fffe.
const std::initializer_list<uint8_t> kV6Remote = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
// At namespace scope the list's backing array lives as long as the list, so the table below can
// still read it. The single run of zeros prints as \"::\", giving FE80::1.
const std::initializer_list<uint8_t> kV6Local = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const std::initializer_list<uint8_t> kV6Gateway = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe};

// Rows are built when the program starts, in order of definition within the file, so the node
// constants they copy have to stay above this table. Several kinds have more than one row because
// a field selects the form: a vendor GUID with its own name prints that name, but falls back to
// VenMsg when too little data follows it. The flow-control rows show both: four data bytes holding
// 1 print as Hardware, while a single byte prints as GUID and hex.
const std::vector<PrinterCase> kPrinterCases = {
    // Hardware
    {"Pci", Node(1, 1).U8(2).U8(0x1c), "Pci(0x1C,0x2)", ""},
    {"PcCard", Node(1, 2).U8(3), "PcCard(0x3)", ""},
    {"MemoryMapped", Node(1, 3).U32(11).U64(0x80000000).U64(0x8000ffff), "MemoryMapped(0xB,0x80000000,0x8000FFFF)",
     ""},
    {"VendorHardware", Node(1, 4).Guid(kTestGuid).Raw({0xde, 0xad}), WithGuid("VenHw(", ",DEAD)"), ""},
    {"VendorHardwareNoData", Node(1, 4).Guid(kTestGuid), WithGuid("VenHw(", ")"), ""},
    {"Controller", Node(1, 5).U32(7), "Ctrl(0x7)", ""},
    {"Bmc", Node(1, 6).U8(1).U64(0xfed40000), "BMC(1,0xFED40000)", ""},
    // ACPI
    {"PciRoot", kPciRoot, "PciRoot(0x0)", ""},
    {"PcieRoot", Node(2, 1).U32(0x0a0841d0).U32(1), "PcieRoot(0x1)", ""},
    {"Floppy", Node(2, 1).U32(0x060441d0).U32(0), "Floppy(0x0)", ""},
    {"Keyboard", Node(2, 1).U32(0x030141d0).U32(0), "Keyboard(0x0)", ""},
    {"Serial", Node(2, 1).U32(0x050141d0).U32(1), "Serial(0x1)", ""},
    {"ParallelPort", Node(2, 1).U32(0x040141d0).U32(0), "ParallelPort(0x0)", ""},
    {"AcpiOtherPnp", Node(2, 1).U32(0x0c0f41d0).U32(2), "Acpi(PNP0C0F,0x2)", ""},
    {"AcpiEisa", Node(2, 1).U32(0x12340443).U32(0), "Acpi(ABC1234,0x0)", ""},
    {"AcpiNumeric", Node(2, 1).U32(0x0000ffff).U32(3), "Acpi(0x0000FFFF,0x3)", ""},
    {"AcpiExNumbers", Node(2, 2).U32(0x0a0841d0).U32(0).U32(0x0a0341d0).Ascii("").Ascii("").Ascii(""),
     "AcpiEx(PNP0A08,PNP0A03,0x0,,,)", "AcpiEx(PNP0A08,PNP0A03,0x0)"},
    {"AcpiExStrings", Node(2, 2).U32(0).U32(5).U32(0).Ascii("ACPI0007").Ascii("CPU0").Ascii(""),
     "AcpiEx(0x00000000,0,0x5,ACPI0007,,CPU0)", "AcpiEx(ACPI0007,CPU0)"},
    {"AcpiExp", Node(2, 2).U32(0x0a0341d0).U32(0).U32(0).Ascii("").Ascii("UID-A").Ascii(""),
     "AcpiExp(PNP0A03,0,UID-A)", "AcpiEx(PNP0A03,UID-A)"},
    {"AcpiAdr", Node(2, 3).U32(0x80010100).U32(0x80010200), "AcpiAdr(0x80010100,0x80010200)", ""},
    // Messaging
    {"Atapi", Node(3, 1).U8(1).U8(0).U16(0), "Ata(Secondary,Master,0x0)", "Ata(0x0)"},
    {"Scsi", Node(3, 2).U16(1).U16(2), "Scsi(0x1,0x2)", ""},
    {"FibreChannel", Node(3, 3).U32(0).U64(0x2000001122334455).U64(0), "Fibre(0x2000001122334455,0x0)", ""},
    {"FibreChannelEx",
     Node(3, 0x15).U32(0).Raw({0x20, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55}).Raw({0, 1, 0, 0, 0, 0, 0, 0}),
     "FibreEx(0x2000001122334455,0x0001000000000000)", ""},
    {"1394", Node(3, 4).U32(0).U64(0x0001020304050607), "I1394(0001020304050607)", ""},
    {"Usb", Node(3, 5).U8(3).U8(0), "USB(0x3,0x0)", ""},
    {"UsbWwid", Node(3, 0x10).U16(0).U16(0x0781).U16(0x5567).Utf16(u"SN42", false),
     "UsbWwid(0x781,0x5567,0x0,\"SN42\")", ""},
    {"UsbClassMassStorage", Node(3, 0x0f).U16(0x0781).U16(0x5567).U8(8).U8(6).U8(0x50),
     "UsbMassStorage(0x781,0x5567,0x6,0x50)", ""},
    {"UsbClassFirmwareUpdate", Node(3, 0x0f).U16(1).U16(2).U8(0xfe).U8(1).U8(1), "UsbDeviceFirmwareUpdate(0x1,0x2,0x1)",
     ""},
    {"UsbClassUnnamed", Node(3, 0x0f).U16(1).U16(2).U8(0xff).U8(0).U8(0), "UsbClass(0x1,0x2,0xFF,0x0,0x0)", ""},
    {"LogicalUnit", Node(3, 0x11).U8(4), "Unit(0x4)", ""},
    {"Sata", Node(3, 0x12).U16(0).U16(0xffff).U16(0), "Sata(0x0,0xFFFF,0x0)", ""},
    {"I2o", Node(3, 6).U32(9), "I2O(0x9)", ""},
    {"MacEthernet", kMac6, "MAC(525400123456,0x1)", ""},
    {"MacOther", kMac32, "MAC(" + std::string(62, '0') + "AA,0x20)", ""},
    {"Ipv4", kIpv4, "IPv4(198.51.100.1,TCP,Static,198.51.100.7,198.51.100.254,255.255.255.0)", "IPv4(198.51.100.1)"},
    {"Ipv6", Node(3, 0x0d).Raw(kV6Local).Raw(kV6Remote).U16(0).U16(0).U16(6).U8(1).U8(64).Raw(kV6Gateway),
     "IPv6(2001:DB8::10,TCP,StatelessAutoConfigure,FE80::1,FE80::FFFE,64)", "IPv6(2001:DB8::10)"},
    {"Ipv6Short", Node(3, 0x0d).Raw(kV6Local).Raw(kV6Remote).U16(0).U16(0).U16(17).U8(1),
     "IPv6(2001:DB8::10,UDP,Static,FE80::1)", "IPv6(2001:DB8::10)"},
    {"Infiniband", Node(3, 9).U32(1).Guid(kTestGuid).U64(0x10).U64(0x20).U64(0x30),
     WithGuid("Infiniband(0x1,", ",0x10,0x20,0x30)"), ""},
    {"Uart", Node(3, 0x0e).U32(0).U64(115200).U8(8).U8(1).U8(1), "Uart(115200,8,N,1)", ""},
    {"UartDefaults", Node(3, 0x0e).U32(0).U64(0).U8(0).U8(0).U8(0), "Uart(DEFAULT,DEFAULT,D,D)", ""},
    {"UartOddCodes", Node(3, 0x0e).U32(0).U64(9600).U8(7).U8(9).U8(2), "Uart(9600,7,x,1.5)", ""},
    {"VendorMessaging", Node(3, 0x0a).Guid(kTestGuid).U8(0x01), WithGuid("VenMsg(", ",01)"), ""},
    {"PcAnsi", Node(3, 0x0a).Guid(gEfiPcAnsiGuid), "VenPcAnsi()", ""},
    {"Vt100", Node(3, 0x0a).Guid(gEfiVt100Guid), "VenVt100()", ""},
    {"Vt100Plus", Node(3, 0x0a).Guid(gEfiVt100PlusGuid), "VenVt100Plus()", ""},
    {"VtUtf8", Node(3, 0x0a).Guid(gEfiVtUtf8Guid), "VenUtf8()", ""},
    {"DebugPort", Node(3, 0x0a).Guid(gEfiDebugPortGuid), "DebugPort()", ""},
    {"FlowControlHardware", Node(3, 0x0a).Guid(gEfiUartFlowControlGuid).U32(1), "UartFlowCtrl(Hardware)", ""},
    {"FlowControlXonXoff", Node(3, 0x0a).Guid(gEfiUartFlowControlGuid).U32(2), "UartFlowCtrl(XonXoff)", ""},
    {"FlowControlNone", Node(3, 0x0a).Guid(gEfiUartFlowControlGuid).U32(0), "UartFlowCtrl(None)", ""},
    {"FlowControlOther", Node(3, 0x0a).Guid(gEfiUartFlowControlGuid).U32(3), "UartFlowCtrl(0x3)", ""},
    {"FlowControlTooShort", Node(3, 0x0a).Guid(gEfiUartFlowControlGuid).U8(1),
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01)", ""},
    {"Sas", Node(3, 0x0a).Guid(gEfiSasDevicePathGuid).U32(0).U64(0x5000c50012345678).U64(0).U16(0x0372).U16(1),
     "SAS(0x5000C50012345678,0x0,0x1,SATA,External,Expanded,4)", ""},
    {"SasTooShort", Node(3, 0x0a).Guid(gEfiSasDevicePathGuid).U32(0),
     "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000)", ""},
    {"Iscsi",
     Node(3, 0x13).U16(0).U16(0x0802).Raw({0, 0, 0, 0, 0, 0, 0, 1}).U16(1).Ascii("iqn.2004-01.com.example:t1", false),
     "iSCSI(iqn.2004-01.com.example:t1,0x1,0x0000000000000001,CRC32C,None,None,TCP)", ""},
    {"Vlan", Node(3, 0x14).U16(100), "Vlan(100)", ""},
    {"SasEx", Node(3, 0x16).Raw({0x50, 0, 0xc5, 0, 0x12, 0x34, 0x56, 0x78}).Fill(8, 0).U16(0x0001).U16(2),
     "SasEx(0x5000C50012345678,0x0000000000000000,0x2,SAS,Internal,Direct)", ""},
    {"SasExNoTopology", Node(3, 0x16).Fill(16, 0).U16(0).U16(0),
     "SasEx(0x0000000000000000,0x0000000000000000,0x0,NoTopology)", ""},
    {"Nvme", Node(3, 0x17).U32(1).U64(0x0011223344556677), "NVMe(0x1,00-11-22-33-44-55-66-77)", ""},
    {"Uri", Node(3, 0x18).Ascii("http://192.0.2.1/boot.efi", false), "Uri(http://192.0.2.1/boot.efi)", ""},
    {"Ufs", Node(3, 0x19).U8(0).U8(1), "UFS(0x0,0x1)", ""},
    {"Sd", Node(3, 0x1a).U8(0), "SD(0x0)", ""},
    {"Bluetooth", Node(3, 0x1b).Raw({0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), "Bluetooth(112233445566)", ""},
    {"Wifi", Node(3, 0x1c).Ascii("HomeNet").Fill(32 - 8, 0), "Wi-Fi(HomeNet)", ""},
    // Media
    {"HardDriveGpt", Node(4, 1).U32(1).U64(0x800).U64(0x100000).Guid(kTestGuid).U8(2).U8(2),
     WithGuid("HD(1,GPT,", ",0x800,0x100000)"), WithGuid("HD(1,GPT,", ")")},
    {"HardDriveMbr", Node(4, 1).U32(2).U64(0x3f).U64(0x1000).U32(0xa1b2c3d4).Fill(12, 0).U8(1).U8(1),
     "HD(2,MBR,0xA1B2C3D4,0x3F,0x1000)", "HD(2,MBR,0xA1B2C3D4)"},
    {"HardDriveNoSignature", Node(4, 1).U32(3).U64(1).U64(2).Fill(16, 0).U8(1).U8(0), "HD(3,MBR,0,0x1,0x2)",
     "HD(3,MBR,0)"},
    {"Cdrom", Node(4, 2).U32(0).U64(0x10).U64(0x20), "CDROM(0x0,0x10,0x20)", "CDROM(0x0)"},
    {"VendorMedia", Node(4, 3).Guid(kTestGuid), WithGuid("VenMedia(", ")"), ""},
    {"FilePath", kBootFile, "\\EFI\\BOOT\\BOOTAA64.EFI", ""},
    {"FilePathNoTerminator", Node(4, 4).Utf16(u"a.efi", false), "a.efi", ""},
    {"MediaProtocol", Node(4, 5).Guid(kTestGuid), WithGuid("Media(", ")"), ""},
    {"FvFile", Node(4, 6).Guid(kTestGuid), WithGuid("FvFile(", ")"), ""},
    {"Fv", Node(4, 7).Guid(kTestGuid), WithGuid("Fv(", ")"), ""},
    {"RelativeOffset", Node(4, 8).U32(0).U64(0x1000).U64(0x1fff), "Offset(0x1000,0x1FFF)", ""},
    {"VirtualDisk", Node(4, 9).U64(0x40000000).U64(0x40ffffff).Guid(gEfiVirtualDiskGuid).U16(0),
     "VirtualDisk(0x40000000,0x40FFFFFF,0)", ""},
    {"PersistentVirtualCd", Node(4, 9).U64(0x1000).U64(0x1fff).Guid(gEfiPersistentVirtualCdGuid).U16(2),
     "PersistentVirtualCD(0x1000,0x1FFF,2)", ""},
    {"RamDiskOther", Node(4, 9).U64(0x40000000).U64(0x40ffffff).Guid(kTestGuid).U16(1),
     WithGuid("RamDisk(0x40000000,0x40FFFFFF,1,", ")"), ""},
    // BBS legacy boot
    {"Bbs", Node(5, 1).U16(2).U16(0x100).Ascii("SATA disk"), "BBS(HD,SATA disk,0x100)", "BBS(HD,SATA disk)"},
    {"BbsUnknownType", Node(5, 1).U16(0x80).U16(0).Ascii("x", false), "BBS(0x80,x,0x0)", "BBS(0x80,x)"},
};

// Names each instance after its row, so a failure reads as the node kind rather than an index.
INSTANTIATE_TEST_SUITE_P(EveryPrinter, DevicePathPrinterTest, ::testing::ValuesIn(kPrinterCases),
                         [](const ::testing::TestParamInfo<PrinterCase> &info) { return std::string(info.param.name); });

TEST_F(DevicePathToTextTest, WithoutShortcutsAcpiAndUsbClassUseTheirGenericForms) {
  // With shortcuts refused, the ID that otherwise prints as PciRoot is spelled out as PNP0A03.
  EXPECT_EQ(NodeText(kPciRoot, false, false), "Acpi(PNP0A03,0x0)");
  EXPECT_EQ(NodeText(Node(2, 1).U32(0x050141d0).U32(1), false, false), "Acpi(PNP0501,0x1)");
  // Class 8 has a name of its own, UsbMassStorage, which leaves the class number out; the generic
  // form has to show it as 0x8.
  EXPECT_EQ(NodeText(Node(3, 0x0f).U16(0x0781).U16(0x5567).U8(8).U8(6).U8(0x50), false, false),
            "UsbClass(0x781,0x5567,0x8,0x6,0x50)");
  EXPECT_EQ(NodeText(Node(3, 0x0f).U16(1).U16(2).U8(0xfe).U8(3).U8(0), false, false), "UsbClass(0x1,0x2,0xFE,0x3,0x0)");
}

// Many nodes and one long node: the text grows by reallocation and keeps what it had.
TEST_F(DevicePathToTextTest, LongPathsGrowTheTextIntact) {
  Bytes path;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // The moduli keep function and device within 0 to 7 and 0 to 31 while neighbouring nodes still
    // differ, so a lost or repeated piece changes the text.
    const Bytes node = Node(1, 1).U8(uint8_t(i % 8)).U8(uint8_t(i % 32));
    path.insert(path.end(), node.begin(), node.end());
    char piece[32];
    // Device before function, the reverse of the order in which the node was built. The longest
    // piece, \"/Pci(0x1F,0x7)\", has 14 characters and fits the buffer.
    snprintf(piece, sizeof(piece), "%sPci(0x%X,0x%X)", i == 0 ? "" : "/", i % 32, i % 8);
    expected += piece;
  }
  // The node is 4 + 16 + 4000 = 4020 bytes, or 0x0FB4, so its length needs both bytes of the
  // field. Its text alone adds more than 8000 characters in one go.
  const Bytes vendor = Node(1, 4).Guid(kTestGuid).Fill(4000, 0x5a);
  path.insert(path.end(), vendor.begin(), vendor.end());
  path.insert(path.end(), kEnd.begin(), kEnd.end());
  expected += WithGuid("/VenHw(", ",");
  for (int i = 0; i < 4000; ++i) expected += "5A";
  expected += ")";
  EXPECT_EQ(PathText(path), expected);
}

// Whichever allocation fails (a node copy, a growth of the text), the result is null and
// nothing is left allocated.
TEST_F(DevicePathToTextTest, AllocationFailureGivesNullWithoutLeaks) {
  // Mixes nodes, an instance end, a long IPv4 text and a file path, so that the conversion has
  // several allocations to fail.
  const Bytes path = Path({kPciRoot, kPci, kEndInstance, kIpv4, kBootFile});
  // Kept to show at the end that the failed rounds did not change later results.
  const std::string full = PathText(path);
  const uint64_t before = fw.Allocations().Attempts();
  // The counted run has to succeed, since a conversion that stopped early would give too small a
  // count and leave later allocations untested.
  ASSERT_NE(PathText(path), "<null>");
  // Attempts is a running total, so the difference belongs to this one conversion.
  const uint64_t allocations = fw.Allocations().Attempts() - before;
  // Keeps the loop below from passing with next to nothing to try.
  ASSERT_GT(allocations, 5u);
  for (uint64_t nth = 1; nth <= allocations; ++nth) {
    // Counting starts at this call, so it has to come right before the conversion, with no other
    // allocation between them.
    fw.Allocations().FailNth(nth);
    // Uses the same flags as PathText's defaults; other flags could change the number of
    // allocations that was measured.
    CHAR16 *text = DevicePathToText(AsPath(path), false, true);
    // Cleared before the checks, so that the armed failure cannot reach anything that follows.
    fw.Allocations().ClearFailures();
    EXPECT_EQ(text, nullptr) << "allocation " << nth;
    // Does nothing on the expected null. Should text come back after all, freeing it keeps the
    // next check about memory the conversion itself lost.
    PoolFree(text);
    // Checked in each round, so a leak shows up at the allocation that caused it instead of at the
    // end of the test.
    EXPECT_TRUE(FirmwareClean());
  }
  EXPECT_EQ(PathText(path), full);
}

}  // namespace
