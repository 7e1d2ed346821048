// The device-path-from-text driver: every form read back into the text our DevicePathToText
// writes, the exact bytes of the forms whose layout matters most, texts that must be
// refused, unwinding when memory runs out, and the protocol on the firmware.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/Base.h"
#include "lib/devicepath/DevicePath.h"
#include "platform/drivers/DevicePathFromText/DevicePathFromText.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/support/FirmwareTest.h"

using dptest::Bytes;
using dptest::Node;
using dptest::Path;

namespace {

std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

class DevicePathFromTextTest : public FirmwareTest {
 protected:
  // The text of what the driver built from text ("<null>" when it refused), everything freed.
  std::string Reprint(const std::string &text) {
    EFI_DEVICE_PATH_PROTOCOL *path = DevicePathFromText(Wide(text).c_str());
    if (path == nullptr) return "<null>";
    EXPECT_TRUE(DevicePathIsValid(path, 0)) << text;
    std::string out = dptest::TakeText(DevicePathToText(path, FALSE, TRUE));
    PoolFree(path);
    return out;
  }
  Bytes Build(const std::string &text) {
    EFI_DEVICE_PATH_PROTOCOL *path = DevicePathFromText(Wide(text).c_str());
    return dptest::TakeBytes(path, DevicePathSize(path));
  }
};

// Every form in the text DevicePathToText writes for it (full form, shortcuts on): reading it
// and printing it again gives the same text.
TEST_F(DevicePathFromTextTest, EveryFormPrintsBackAsWritten) {
  const char *const forms[] = {
      // The loader's own example and plain file paths.
      "VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image",
      "\\EFI\\BOOT\\BOOTAA64.EFI",
      "Image",
      "boot/Image",
      // Hardware.
      "PciRoot(0x0)/Pci(0x1F,0x7)",
      "PcCard(0x3)",
      "MemoryMapped(0xB,0x80000000,0x80001000)",
      "VenHw(12345678-9ABC-DEF0-0102-030405060708,00FF10)",
      "Ctrl(0x2)",
      "BMC(1,0xFED40000)",
      // ACPI.
      "PcieRoot(0x1)/Floppy(0x0)/Keyboard(0x0)/Serial(0x1)/ParallelPort(0x0)",
      "Acpi(PNP0C09,0x1)",  // a PNP identifier without a shortcut name
      "Acpi(ABC1234,0x5)",
      "AcpiEx(PNP0A08,PNP0A03,0x0,hid,cid,uid)",
      "AcpiExp(PNP0A08,0,UID00)",
      "AcpiAdr(0x80010100,0x80010101)",
      // Messaging: buses and storage.
      "Ata(Secondary,Slave,0x0)",
      "Scsi(0x1,0x2)",
      "Fibre(0x1122334455667788,0x0)",
      "FibreEx(0x0102030405060708,0x1112131415161718)",
      "I1394(0123456789ABCDEF)",
      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)/USB(0x3,0x0)",
      "UsbWwid(0x781,0x5567,0x0,\"4C53,0001/14\")",
      "UsbClass(0x1234,0x5678,0x77,0x1,0x2)",
      "UsbMassStorage(0x781,0x5567,0x6,0x50)",
      "UsbHID(0xFFFF,0xFFFF,0x1,0x1)",
      "UsbIrdaBridge(0x1,0x2,0x3)",
      "Unit(0x7)",
      "Sata(0x0,0xFFFF,0x0)",
      "I2O(0x10)",
      "NVMe(0x1,00-11-22-33-44-55-66-77)",
      "UFS(0x0,0x3)",
      "SD(0x1)",
      // Network.
      "MAC(525400123456,0x1)",
      "IPv4(192.0.2.1,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
      "IPv4(198.51.100.7,TCP,Static,192.0.2.10,192.0.2.1,255.255.255.0)",
      "IPv4(192.0.2.1,0x84,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
      "Vlan(42)",
      "Uri(http://192.0.2.1/boot/Image,v2)",
      // Serial consoles.
      "Uart(115200,8,N,1)",
      "Uart(DEFAULT,DEFAULT,D,D)",
      "Uart(9600,7,E,1.5)/VenVt100()",
      "VenPcAnsi()", "VenVt100Plus()", "VenUtf8()", "DebugPort()",
      "UartFlowCtrl(Hardware)", "UartFlowCtrl(XonXoff)", "UartFlowCtrl(None)",
      "VenMsg(12345678-9ABC-DEF0-0102-030405060708)",
      // Media.
      "HD(1,MBR,0x1234ABCD,0x800,0x1F800)",
      "HD(2,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x100000)",
      "HD(1,MBR,0,0x800,0x1F800)",
      "CDROM(0x1,0x10,0x200)",
      "VenMedia(12345678-9ABC-DEF0-0102-030405060708,AB)",
      "Media(12345678-9ABC-DEF0-0102-030405060708)",
      "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      "Offset(0x0,0x1FF)",
      "RamDisk(0x10000000,0x10FFFFFF,0,12345678-9ABC-DEF0-0102-030405060708)",
      "VirtualDisk(0x1000,0x1FFF,1)", "VirtualCD(0x1000,0x1FFF,0)",
      "PersistentVirtualDisk(0x1000,0x1FFF,0)", "PersistentVirtualCD(0x1000,0x1FFF,0)",
      // Generic forms, as any node the printer has no form for comes out.
      "HardwarePath(9,AB01)", "Msg(200)", "MediaPath(99,00)", "Path(9,1,FF)",
      // Several instances.
      "PciRoot(0x0)/Pci(0x1,0x0)/MAC(525400123456,0x1),PciRoot(0x0)/Pci(0x2,0x0)",
      "Image,fdt.dtb,ramdisk.img",
  };
  for (const char *form : forms) EXPECT_EQ(Reprint(form), form);
}

// Texts a user may type that read as a path with another canonical text.
TEST_F(DevicePathFromTextTest, UsualVariantsReadAsTheirCanonicalForm) {
  struct Case {
    const char *text;
    const char *printed;
  };
  const Case cases[] = {
      {"pciroot(0)/PCI(1,0)", "PciRoot(0x0)/Pci(0x1,0x0)"},                 // names without case, decimal
      {"/VenHw(e7223039-5836-41e1-b542-d7ec736c5e59)/Image",                // a leading '/', GUID in lower case
       "VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image"},
      {"Pci( 0x1 , 0x2 )", "Pci(0x1,0x2)"},                                 // spaces around arguments
      {"Acpi(PNP0A03,0)", "PciRoot(0x0)"},
      {"IPv4(192.0.2.1)", "IPv4(192.0.2.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"IPv4(192.0.2.1,UDP,Static,192.0.2.2)", "IPv4(192.0.2.1,UDP,Static,192.0.2.2,0.0.0.0,0.0.0.0)"},
      {"UsbClass(0x781,0x5567,0x8,0x6,0x50)", "UsbMassStorage(0x781,0x5567,0x6,0x50)"},
      {"Uart(115200,8,n,1)", "Uart(115200,8,N,1)"},
      {"HD(1,1,0x0,0x800,0x1F800)", "HD(1,MBR,0x00000000,0x800,0x1F800)"},  // type by number, signature 0x0 is MBR
      {"RamDisk(0x1000,0x1FFF,0,77AB535A-45FC-624B-5560-F7B281D1F96E)", "VirtualDisk(0x1000,0x1FFF,0)"},
      {"UsbWwid(1,2,3,serial)", "UsbWwid(0x1,0x2,0x3,\"serial\")"},
      {"PciRoot(0x0)//Pci(0x1,0x0)/", "PciRoot(0x0)/Pci(0x1,0x0)"},          // empty nodes skipped
      {"VenHw(12345678-9ABC-DEF0-0102-030405060708,)", "VenHw(12345678-9ABC-DEF0-0102-030405060708)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Reprint(c.text), c.printed) << c.text;
}

// The bytes of the forms the loader meets most, written out by hand.
TEST_F(DevicePathFromTextTest, FormsLayTheirFieldsWhereTheRecordsSay) {
  const EFI_GUID vendor = {0xe7223039, 0x5836, 0x41e1, {0xb5, 0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59}};
  struct Case {
    const char *text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image",
       Path({Node(1, 4).Guid(vendor), Node(4, 4).Utf16(u"Image")})},
      {"Pci(0x1F,0x7)", Path({Node(1, 1).U8(0x7).U8(0x1f)})},
      {"MemoryMapped(0xB,0x80000000,0x80001000)", Path({Node(1, 3).U32(0xb).U64(0x80000000).U64(0x80001000)})},
      {"HD(1,MBR,0x1234ABCD,0x800,0x1F800)",
       Path({Node(4, 1).U32(1).U64(0x800).U64(0x1f800).U32(0x1234abcd).Fill(12, 0).U8(1).U8(1)})},
      {"HD(3,GPT,12345678-9ABC-DEF0-0102-030405060708,0x22,0x10)",
       Path({Node(4, 1).U32(3).U64(0x22).U64(0x10).Guid(dptest::kTestGuid).U8(2).U8(2)})},
      {"IPv4(192.0.2.1,UDP,Static,198.51.100.2,192.0.2.254,255.255.255.0)",
       Path({Node(3, 12)
                 .Raw({198, 51, 100, 2, 192, 0, 2, 1})
                 .U16(0)
                 .U16(0)
                 .U16(17)
                 .U8(1)
                 .Raw({192, 0, 2, 254, 255, 255, 255, 0})})},
      {"Uart(115200,8,E,2)", Path({Node(3, 14).U32(0).U64(115200).U8(8).U8(2).U8(3)})},
      {"UsbWwid(0x781,0x5567,0x2,\"AB\")", Path({Node(3, 16).U16(2).U16(0x781).U16(0x5567).Utf16(u"AB", false)})},
      {"Offset(0x10,0x20)", Path({Node(4, 8).U32(0).U64(0x10).U64(0x20)})},
      {"Pci(0x1,0x0),Pci(0x2,0x0)", Path({Node(1, 1).U8(0).U8(1), dptest::kEndInstance, Node(1, 1).U8(0).U8(2)})},
  };
  for (const Case &c : cases) EXPECT_EQ(Build(c.text), c.bytes) << c.text;
}

// Text that cannot be read whole gives no path at all, never a path with a guessed node.
TEST_F(DevicePathFromTextTest, UnreadableTextGivesNull) {
  const std::string longName(40000, 'x');  // 80 KB of characters: more than one node holds
  const std::string seventeen = "AcpiAdr(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)";
  const std::string deep = "Pci(" + std::string(5000, '(') + std::string(5000, ')') + ")";
  const std::string texts[] = {
      "",
      "/",
      "///,",
      "Pcii(0x1,0x0)",                // unknown form
      "Pci(0x1)",                     // too few arguments
      "Pci(0x1,0x0,0x0)",             // too many
      "Pci(0x100,0x0)",               // above the field's width
      "Pci(0x,0x0)",                  // no digits
      "Pci(1a,0)",                    // not a number
      "Pci(,0)",                      // empty argument
      "Pci(0x1,0x0",                  // unclosed
      "Pci(0x1,0x0))",                // closed twice
      "Pci(0x1)(0x2)",                // two groups in one node
      "PciRoot(0x0)/Pci(0x1,0x0)/)",  // a stray ')'
      "VenHw(1234-5678)",             // not a GUID
      "VenHw(12345678-9ABC-DEF0-0102-030405060708,ABC)",  // odd number of data digits
      "VenHw(12345678-9ABC-DEF0-0102-03040506070G)",
      "IPv4(192.0.2)",
      "IPv4(192.0.2.256)",
      "IPv4(192.0.2.1,UDP)",
      "IPv4(192.0.2.1,UDP,Dynamic,192.0.2.2)",
      "Uart(115200,8,X,1)",
      "Uart(115200,8,N,3)",
      "HD(1,MBR,xyz,0x800,0x1F800)",
      "MAC(52540012345,0x1)",                       // odd digits
      "MAC(" + std::string(66, '0') + ",0x1)",      // 33 bytes
      "NVMe(0x1,00-11-22-33-44-55-66)",
      "UsbWwid(1,2,3,\"a\"b\")",
      "Path(127,255)",                              // an end node in the text
      "MemoryMapped(0xB,0x80000000,0x10000000000000000)",
      "VenPcAnsi(1)",
      "Uri(\"unclosed)",
      seventeen,
      longName,
      "VenHw(12345678-9ABC-DEF0-0102-030405060708," + std::string(2 * 0x10000, 'A') + ")",
      deep,
  };
  for (const std::string &text : texts) EXPECT_TRUE(Reprint(text) == "<null>") << text.substr(0, 80);
}

TEST_F(DevicePathFromTextTest, NullTextGivesNull) {
  EXPECT_EQ(DevicePathFromText(nullptr), nullptr);
  EXPECT_EQ(DeviceNodeFromText(nullptr), nullptr);
  EXPECT_EQ(DeviceNodeFromText(u""), nullptr);
}

// A node from the text of one node, followed by an end node; separators are part of a file
// name there.
TEST_F(DevicePathFromTextTest, OneNodeIsFollowedByAnEndNode) {
  EFI_DEVICE_PATH_PROTOCOL *node = DeviceNodeFromText(u"Pci(0x3,0x1)");
  EXPECT_EQ(dptest::TakeBytes(node, 10), Path({Node(1, 1).U8(1).U8(3)}));
  node = DeviceNodeFromText(u"a/b,c");
  EXPECT_EQ(dptest::TakeBytes(node, 4 + 12 + 4), Path({Node(4, 4).Utf16(u"a/b,c")}));
  EXPECT_EQ(DeviceNodeFromText(u"Pci(0x3)"), nullptr);
}

// Every allocation the conversion makes can fail; each failure gives null and leaves nothing
// allocated, and once the allocations run out the conversion succeeds.
TEST_F(DevicePathFromTextTest, EachFailedAllocationUnwinds) {
  const char16_t *text = u"PciRoot(0x0)/Pci(0x1,0x0)/USB(0x1,0x0)/HD(1,MBR,0x1,0x800,0x1000)/\\EFI\\BOOT\\A.EFI";
  bool succeeded = false;
  for (uint64_t nth = 1; nth <= 64 && !succeeded; ++nth) {
    fw.Allocations().FailNth(nth);
    EFI_DEVICE_PATH_PROTOCOL *path = DevicePathFromText(text);
    fw.Allocations().ClearFailures();
    if (path != nullptr) {
      succeeded = true;
      EXPECT_EQ(dptest::TakeText(DevicePathToText(path, FALSE, TRUE)),
                "PciRoot(0x0)/Pci(0x1,0x0)/USB(0x1,0x0)/HD(1,MBR,0x00000001,0x800,0x1000)/\\EFI\\BOOT\\A.EFI");
      PoolFree(path);
    }
    ASSERT_TRUE(FirmwareClean()) << "after failing allocation " << nth;
  }
  EXPECT_TRUE(succeeded);
}

// The protocol as the firmware offers it: installed once, found by LocateProtocol, both
// members reachable through the table, removed again.
TEST_F(DevicePathFromTextTest, ProtocolIsInstalledOnceAndConverts) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(DevicePathFromTextInstall(&handle), EFI_SUCCESS);
  EFI_HANDLE second = nullptr;
  EXPECT_EQ(DevicePathFromTextInstall(&second), EFI_ALREADY_STARTED);

  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *fromText = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&fromText)),
            EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *path = fromText->ConvertTextToDevicePath(u"Pci(0x1,0x0)/Image");
  EXPECT_EQ(dptest::TakeText(DevicePathToText(path, FALSE, TRUE)), "Pci(0x1,0x0)/Image");
  PoolFree(path);
  EFI_DEVICE_PATH_PROTOCOL *node = fromText->ConvertTextToDeviceNode(u"SD(0x2)");
  EXPECT_EQ(dptest::TakeBytes(node, 9), Path({Node(3, 26).U8(2)}));

  EXPECT_EQ(DevicePathFromTextUninstall(handle), EFI_SUCCESS);
  EXPECT_NE(gBS->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&fromText)),
            EFI_SUCCESS);
}

}  // namespace
