// The whole application up to the kernel's entry, in both argument forms, seen through the
// processor layer's record: the files the three paths name, loaded in their order and handed
// on (the kernel entered, the initrd range in /chosen, the tree the -d file holds), the command
// line narrowed to 8 bits with its terminator, and the ATAG refusal that touches nothing.
#include <gtest/gtest.h>

#include <memory>

#include "loader/LoaderConfig.h"
#include "platform/host/Processor.h"
#include "platform/host/boot/DeviceHandle.h"
#include "platform/host/boot/FileSystem.h"
#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "tests/loader/BootTestSupport.h"
#include "tests/loader/ImageLoadTestSupport.h"

namespace {

using boottest::Bytes;
using boottest::Property;
using boottest::PropertyU64;

const std::u16string kPartition =
    u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/HD(1,GPT,0FC63DAF-8483-4772-8E79-3D69D8477DE4,0x800,0x1000)";

class LoaderBootTest : public ImageLoadTest {
 protected:
  void SetUp() override {
    ImageLoadTest::SetUp();
    partition = std::make_unique<host::DeviceHandle>(PathBytes(kPartition));
    fs = std::make_unique<host::FileSystem>(root, partition->Handle());
    kernel = boottest::KernelImage(0x30000, 0x50000);
    initrd = Pattern(5000, 9);
    tree = boottest::DtbFromDts("/dts-v1/;\n/ { #address-cells = <2>; #size-cells = <2>; model = \"from -d\"; };\n");
    WriteHostFile("Image", kernel);
    WriteHostFile("boot/initrd.img", initrd);
    WriteHostFile("tree.dtb", tree);
    cpu.AttachUart(gLoaderConfig.TimingUartBase);
  }
  void TearDown() override {
    shell.reset();
    fs.reset();
    partition.reset();
    ImageLoadTest::TearDown();
  }

  // The application as the firmware starts it, until the kernel's entry. After a start the
  // fixture's devices go as an operating system would find them, without boot services.
  bool Start(EFI_HANDLE image, EFI_STATUS *status) {
    fw.ConOut().ClearTranscript();
    const bool started = cpu.RunUntilKernelStart([&] { *status = QuarrowEntry(image, fw.SystemTable()); });
    EXPECT_TRUE(FirmwareClean());
    if (started) ForgiveBootServicesFromNowOn();
    return started;
  }

  // What the kernel was handed: its entry's bytes, the initrd in /chosen and the tree's marks.
  void ExpectHandOff(const std::string &bootargs) {
    ASSERT_TRUE(cpu.HandOff().has_value());
    // The host firmware has no HOB list: the memory base, 0x40000000, came from its memory map.
    EXPECT_EQ(cpu.HandOff()->entry, 0x40080000u);
    const auto *entry = reinterpret_cast<const uint8_t *>(cpu.HandOff()->entry);
    EXPECT_EQ(Bytes(entry, entry + kernel.size()), kernel);
    const void *fdt = reinterpret_cast<const void *>(cpu.HandOff()->x[0]);
    EXPECT_EQ(Property(fdt, "/", "model"), std::string("from -d", 8));
    EXPECT_EQ(Property(fdt, "/chosen", "bootargs"), bootargs);
    const uint64_t start = PropertyU64(fdt, "/chosen", "linux,initrd-start");
    const uint64_t end = PropertyU64(fdt, "/chosen", "linux,initrd-end");
    const auto *first = reinterpret_cast<const uint8_t *>(start);
    EXPECT_EQ(Bytes(first, first + (end - start)), initrd);
    EXPECT_EQ(cpu.UartText(), "Total Time = 0 ms\r\n\r\n");
  }

  std::unique_ptr<host::DeviceHandle> partition;
  std::unique_ptr<host::FileSystem> fs;
  std::unique_ptr<host::Shell> shell;
  host::Processor cpu;
  Bytes kernel, initrd, tree;
};

// The boot-manager form: device-path text for every path; the command line's characters above
// 0xFF keep their low 8 bits (U+0141 becomes 'A').
TEST_F(LoaderBootTest, TheLoadOptionsFormBootsWhatItNames) {
  EFI_HANDLE image = Image(kPartition + u"/\\Image -f " + kPartition + u"/\\boot\\initrd.img -d " + kPartition +
                           u"/\\tree.dtb -c \"console=ttyAMA0 \u0141 quiet\"");
  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_TRUE(Start(image, &status)) << Console();
  EXPECT_EQ(Console(), "");
  ExpectHandOff(std::string("console=ttyAMA0 A quiet", 24));
  EXPECT_EQ(fs->OpenedNames(), (std::vector<std::u16string>{u"\\Image", u"\\boot\\initrd.img", u"\\tree.dtb"}));
}

// A kernel of today (text_offset 0) from the file system is read once, at the 2 MiB boundary
// above memory base + 0x80000, and entered there without a move: the first pages obtained
// are the file's, at that address, then its memory past the file, right after them.
TEST_F(LoaderBootTest, AKernelOfTodayIsReadWhereItIsEntered) {
  kernel = boottest::KernelImage(0x30000, 0x50000, /*legacy=*/false, /*textOffset=*/0);
  WriteHostFile("Image", kernel);
  EFI_HANDLE image = Image(kPartition + u"/\\Image -d " + kPartition + u"/\\tree.dtb");
  ScriptAllocatePages({});
  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_TRUE(Start(image, &status)) << Console();
  ASSERT_TRUE(cpu.HandOff().has_value());
  EXPECT_EQ(cpu.HandOff()->entry, 0x40200000u);
  const auto *entry = reinterpret_cast<const uint8_t *>(cpu.HandOff()->entry);
  EXPECT_EQ(Bytes(entry, entry + kernel.size()), kernel);
  EXPECT_EQ(fs->OpenedNames(), (std::vector<std::u16string>{u"\\Image", u"\\tree.dtb"}));
  ASSERT_GE(pageRequests.size(), 2u);
  EXPECT_EQ(pageRequests[0].type, AllocateAddress);
  EXPECT_EQ(pageRequests[0].address, 0x40200000u);
  EXPECT_EQ(pageRequests[0].pages, 0x30u);
  EXPECT_EQ(pageRequests[1].type, AllocateAddress);
  EXPECT_EQ(pageRequests[1].address, 0x40230000u);
  EXPECT_EQ(pageRequests[1].pages, 0x20u);
}

// The shell form: absolute, relative and current-directory shell paths, resolved by the shell;
// kernel, initrd and tree are loaded in that order.
TEST_F(LoaderBootTest, TheShellFormBootsShellPaths) {
  shell = std::make_unique<host::Shell>();
  shell->Map(u"fs0:", partition->Handle());
  shell->SetCurrentDirectory(u"fs0:", u"\\boot");
  EFI_HANDLE image = Image();
  host::ShellParameters parameters(image, {u"Quarrow", u"fs0:\\Image", u"-f", u"initrd.img", u"-d", u"fs0:..\\tree.dtb",
                                           u"-c", u"\"root=/dev/ram0\""});
  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_TRUE(Start(image, &status)) << Console();
  ExpectHandOff(std::string("root=/dev/ram0", 15));
  EXPECT_EQ(fs->OpenedNames(),
            (std::vector<std::u16string>{u"\\Image", u"\\boot\\initrd.img", u"\\boot\\..\\tree.dtb"}));
}

// -a without -d: the ATAG start refuses at once; nothing is loaded, nothing reaches the
// processor, nothing is left allocated.
TEST_F(LoaderBootTest, AnAtagMachineNumberLoadsNothing) {
  EFI_HANDLE image = Image(kPartition + u"/\\Image -a 2272 -f " + kPartition + u"/\\boot\\initrd.img");
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_FALSE(Start(image, &status));
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(Console(), "Linux boot loader error - Unsupported.\r\n");
  EXPECT_TRUE(fs->OpenedNames().empty());
  EXPECT_TRUE(cpu.Events().empty());
  EXPECT_TRUE(FirmwareClean());
}

}  // namespace
