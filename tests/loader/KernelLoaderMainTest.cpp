// The whole application inside the host firmware, in both argument forms: every row of the
// failure table with exactly what the console shows, the shell's file paths, the 79-character
// cut, and every allocation of a run released on every early return.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "tests/lib/devicepath/DevicePathBytes.h"
#include "tests/loader/LoaderTestSupport.h"

namespace {

const std::string kBootError = "Linux boot loader error - ";
std::string Error(const char *status) { return kBootError + status + ".\r\n"; }

const std::string kNoKernel = "Path to the Linux kernel not defined.\r\n";
const std::string kAtagWithFdt = "The Linux Kernel can not have both ATAG and FDT support.\r\n";
std::string BadFlag(const std::string &flag) { return "Invalid flag or flag value '" + flag + "'.\r\n"; }
std::string NoValue(char letter) { return std::string("Missing value for flag '-") + letter + "'\r\n"; }

// A path the loader accepts reaches the boot, which finds no file system on the disk fs0: and
// VenHw(...) name: no image source reads from it.
const std::string kKernelUnreadable = "ERROR: Did not find Linux kernel (Unsupported).\r\n" + Error("Unsupported");

const char16_t kVenHw[] = u"VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)";

class KernelLoaderMainTest : public LoaderTest {
 protected:
  struct Outcome {
    EFI_STATUS status;
    std::string console;
  };

  Outcome RunLoadOptions(const std::u16string &options) {
    EFI_HANDLE image = Image(options);
    const EFI_STATUS status = Run(image);
    return {status, Console()};
  }

  // The shell form: argv on the image's shell parameters, under a shell that maps "fs0:".
  Outcome RunShell(const std::vector<std::u16string> &argv) {
    EFI_HANDLE image = Image();
    host::ShellParameters parameters(image, argv);
    const EFI_STATUS status = Run(image);
    return {status, Console()};
  }

  void SetUp() override {
    LoaderTest::SetUp();
    // fs0: is a disk whose device path is VenHw(...).
    disk = dptest::Path({dptest::Node(1, 4).Guid(kDiskGuid)});
    ASSERT_EQ(gBS->InstallProtocolInterface(&diskHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            disk.data()),
              EFI_SUCCESS);
  }
  void TearDown() override {
    shell.reset();
    gBS->UninstallProtocolInterface(diskHandle, &gEfiDevicePathProtocolGuid, disk.data());
    LoaderTest::TearDown();
  }
  void StartShell() {
    shell = std::make_unique<host::Shell>();
    shell->Map(u"fs0:", diskHandle);
  }

  static constexpr EFI_GUID kDiskGuid = {0xe7223039, 0x5836, 0x41e1, {0xb5, 0x42, 0xd7, 0xec, 0x73, 0x6c, 0x5e, 0x59}};
  dptest::Bytes disk;
  EFI_HANDLE diskHandle = nullptr;
  std::unique_ptr<host::Shell> shell;
};

// The boot-manager form: each row of the failure table, messages and status.
TEST_F(KernelLoaderMainTest, LoadOptionFailuresPrintTheirMessages) {
  const std::u16string kernel = std::u16string(kVenHw) + u"/Image";
  struct Case {
    std::u16string options;
    EFI_STATUS status;
    std::string console;
  };
  const Case cases[] = {
      {u"", EFI_INVALID_PARAMETER, Usage() + Error("Invalid Parameter")},
      {u"     ", EFI_INVALID_PARAMETER, Usage() + Error("Invalid Parameter")},
      {u"-d fdt.dtb", EFI_NOT_FOUND, kNoKernel + Error("Not Found")},
      {kernel + u" fdt.dtb", EFI_INVALID_PARAMETER, BadFlag("fd") + Error("Invalid Parameter")},
      {kernel + u" x -d fdt", EFI_INVALID_PARAMETER, BadFlag("x") + Error("Invalid Parameter")},
      {kernel + u" -x value", EFI_INVALID_PARAMETER, BadFlag("-x") + Error("Invalid Parameter")},
      {kernel + u" -F initrd", EFI_INVALID_PARAMETER, BadFlag("-F") + Error("Invalid Parameter")},
      {kernel + u" -d", EFI_INVALID_PARAMETER, NoValue('d') + Error("Invalid Parameter")},
      {kernel + u" -x", EFI_INVALID_PARAMETER, NoValue('x') + Error("Invalid Parameter")},
      {kernel + u" -c -f initrd", EFI_INVALID_PARAMETER, NoValue('c') + Error("Invalid Parameter")},
      {kernel + u" -a 2272 -d fdt", EFI_INVALID_PARAMETER, kAtagWithFdt + Error("Invalid Parameter")},
      {kernel + u" -d fdt -a 2272", EFI_INVALID_PARAMETER, kAtagWithFdt + Error("Invalid Parameter")},
      {u"Pci(0x1,0x0", EFI_INVALID_PARAMETER, Error("Invalid Parameter")},               // kernel path
      {kernel + u" -d Pci(zz)", EFI_INVALID_PARAMETER, Error("Invalid Parameter")},      // device tree path
      {kernel + u" -f VenHw(1)/x", EFI_INVALID_PARAMETER, Error("Invalid Parameter")},   // initrd path
      {kernel + u" -a 2272 -c \"console=ttyAMA0 quiet\"", EFI_UNSUPPORTED, Error("Unsupported")},
      {kernel + u" -d " + kVenHw + u"/fdt.dtb -f " + kVenHw + u"/ramdisk.img -c \"console=ttyAMA0,115200\"",
       EFI_UNSUPPORTED, kKernelUnreadable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(host::Utf8FromUtf16(c.options));
    const Outcome outcome = RunLoadOptions(c.options);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    ASSERT_TRUE(FirmwareClean());
  }
}

// The shell form: the same rows where they apply, and its own.
TEST_F(KernelLoaderMainTest, ShellFailuresPrintTheirMessages) {
  StartShell();
  struct Case {
    std::vector<std::u16string> argv;
    EFI_STATUS status;
    std::string console;
  };
  const Case cases[] = {
      {{u"Quarrow"}, EFI_INVALID_PARAMETER, Usage() + Error("Invalid Parameter")},
      {{u"Quarrow", u"Image", u"Other"}, EFI_INVALID_PARAMETER, Usage() + Error("Invalid Parameter")},
      {{u"Quarrow", u"Image", u"-x"}, EFI_VOLUME_CORRUPTED,
       "Invalid parameter : '-x'\r\n" + Error("Volume Corrupt")},
      {{u"Quarrow", u"Image", u"-c", u"-5"}, EFI_VOLUME_CORRUPTED,
       "Invalid parameter : '-5'\r\n" + Error("Volume Corrupt")},
      {{u"Quarrow", u"Image", u"-a", u"2272", u"-d", u"fdt.dtb"}, EFI_INVALID_PARAMETER,
       kAtagWithFdt + Error("Invalid Parameter")},
      {{u"Quarrow", u"Image", u"-d", u"fdt.dtb", u"-a", u"2272"}, EFI_INVALID_PARAMETER,
       kAtagWithFdt + Error("Invalid Parameter")},
      {{u"Quarrow", u"Image", u"-a", u"2272", u"-d"}, EFI_INVALID_PARAMETER,  // -d present without a value
       kAtagWithFdt + Error("Invalid Parameter")},
      {{u"Quarrow", u"Image", u"-a", u"2272"}, EFI_UNSUPPORTED, Error("Unsupported")},
      {{u"Quarrow", u"fs0:Image", u"-C", u"\"quiet\"", u"-f", u"fs0:\\initrd"}, EFI_UNSUPPORTED, kKernelUnreadable},
      {{u"Quarrow", u"fs0:Image", u"-c"}, EFI_UNSUPPORTED, kKernelUnreadable},  // -c without value: none
      // Neither a shell path (no mapping) nor device-path text the driver can read.
      {{u"Quarrow", u"Pci(1):Image"}, EFI_INVALID_PARAMETER, Error("Invalid Parameter")},
      {{u"Quarrow", u"fs0:Image", u"-d", u"Pci(0x1,0x0)(0x2):x"}, EFI_INVALID_PARAMETER, Error("Invalid Parameter")},
      // Unmapped names are file-path text to the driver, as any text without a form is.
      {{u"Quarrow", u"fs9:Image"}, EFI_UNSUPPORTED, kKernelUnreadable},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const auto &a : c.argv) trace += host::Utf8FromUtf16(a) + " ";
    SCOPED_TRACE(trace);
    const Outcome outcome = RunShell(c.argv);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.console, c.console);
    ASSERT_TRUE(FirmwareClean());
  }
}

// In the shell form each path is offered to the shell first, kernel, device tree, initrd.
TEST_F(KernelLoaderMainTest, ShellPathsGoToTheShellFirstInOrder) {
  StartShell();
  const Outcome outcome =
      RunShell({u"Quarrow", u"fs0:\\Image", u"-f", u"VenHw(1):x", u"-d", u"fs0:fdt.dtb", u"-c", u"quiet"});
  // The initrd text is neither a shell path nor device-path text.
  EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
  ASSERT_EQ(shell->FilePathQueries().size(), 3u);
  EXPECT_EQ(shell->FilePathQueries()[0], u"fs0:\\Image");
  EXPECT_EQ(shell->FilePathQueries()[1], u"fs0:fdt.dtb");
  EXPECT_EQ(shell->FilePathQueries()[2], u"VenHw(1):x");
}

// What the image opened of the shell is closed again when the entry returns, and the shell
// access state is gone with it.
TEST_F(KernelLoaderMainTest, TheEntryEndsShellAccessWhenTheLoaderReturns) {
  StartShell();
  EFI_HANDLE image = Image();
  host::ShellParameters parameters(image, {u"Quarrow", u"fs0:\\Image"});
  EXPECT_NE(Run(image), EFI_SUCCESS);
  EXPECT_EQ(ShellAccessShell(), nullptr);
  CHAR16 **argv = nullptr;
  UINTN argc = 0;
  EXPECT_FALSE(ShellAccessArguments(&argv, &argc));
  auto openedBy = [](EFI_HANDLE handle, const EFI_GUID &protocol, EFI_HANDLE agent) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
    UINTN count = 0, mine = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(handle, &protocol, &entries, &count))) return mine;
    for (UINTN i = 0; i < count; ++i) mine += entries[i].AgentHandle == agent;
    gBS->FreePool(entries);
    return mine;
  };
  EXPECT_EQ(openedBy(shell->Handle(), gEfiShellProtocolGuid, image), 0u);
  EXPECT_EQ(openedBy(image, gEfiShellParametersProtocolGuid, image), 0u);
}

// The shell parameters are there but no shell to go with them: shell access is missing.
TEST_F(KernelLoaderMainTest, ParametersWithoutShellAbort) {
  const Outcome outcome = RunShell({u"Quarrow", u"Image"});
  EXPECT_EQ(outcome.status, EFI_ABORTED);
  EXPECT_EQ(outcome.console, Error("Aborted"));
}

// Without the from-text protocol, or when the strings cannot be registered, the loader ends
// at once and prints nothing.
TEST_F(KernelLoaderMainTest, NoFromTextOrNoStringsEndsSilently) {
  ASSERT_EQ(DevicePathFromTextUninstall(fromTextHandle), EFI_SUCCESS);
  fromTextHandle = nullptr;
  Outcome outcome = RunLoadOptions(u"Image -x y");
  EXPECT_EQ(outcome.status, EFI_NOT_FOUND);
  EXPECT_EQ(outcome.console, "");

  ASSERT_EQ(DevicePathFromTextInstall(&fromTextHandle), EFI_SUCCESS);
  EFI_HANDLE image = Image(u"Image -x y");
  fw.Allocations().FailNth(1);  // the package list
  EXPECT_EQ(Run(image), EFI_NOT_FOUND);
  fw.Allocations().ClearFailures();
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(hii.PackageListCount(), 0u);
}

// Each registered run removes its strings again.
TEST_F(KernelLoaderMainTest, StringsAreRegisteredOnlyDuringTheRun) {
  RunLoadOptions(u"Image -x y");
  EXPECT_EQ(hii.PackageListCount(), 0u);
  EXPECT_EQ(gLoaderStrings, nullptr);
}

// A message longer than 79 characters is cut there, and the next one starts on its own line
// only where the text has one; the error line after it is whole.
TEST_F(KernelLoaderMainTest, LongMessagesAreCutAt79Characters) {
  StartShell();
  const std::u16string flag = u"-" + std::u16string(100, u'y');
  const Outcome outcome = RunShell({u"Quarrow", u"Image", flag});
  const std::string message = "Invalid parameter : '-" + std::string(100, 'y');
  EXPECT_EQ(outcome.console, message.substr(0, 79) + Error("Volume Corrupt"));
}

// Every allocation of a run may fail; whichever does, the run reports and releases
// everything, in both forms.
TEST_F(KernelLoaderMainTest, EachFailedAllocationReleasesEverything) {
  const std::u16string options = std::u16string(kVenHw) + u"/Image -d " + kVenHw + u"/fdt.dtb -f " + kVenHw +
                                 u"/ramdisk.img -c \"console=ttyAMA0,115200 \u0141\"";
  for (bool shellForm : {false, true}) {
    SCOPED_TRACE(shellForm ? "shell form" : "boot-manager form");
    if (shellForm) StartShell();
    bool completed = false;
    int outOfResources = 0;
    for (uint64_t nth = 1; nth <= 200 && !completed; ++nth) {
      EFI_HANDLE image = Image(options);
      std::unique_ptr<host::ShellParameters> parameters;
      if (shellForm)
        parameters = std::make_unique<host::ShellParameters>(
            image, std::vector<std::u16string>{u"Quarrow", u"fs0:Image", u"-d", u"fs0:fdt.dtb", u"-f",
                                               std::u16string(kVenHw) + u"/ramdisk.img", u"-c", u"\"quiet \u0141\""});
      const uint64_t injectedBefore = fw.Allocations().InjectedFailures();
      fw.Allocations().FailNth(nth);
      const EFI_STATUS status = Run(image);
      const uint64_t injected = fw.Allocations().InjectedFailures() - injectedBefore;
      fw.Allocations().ClearFailures();
      parameters.reset();
      fw.Images().Unload(image);
      images.pop_back();
      ASSERT_TRUE(FirmwareClean()) << "failing allocation " << nth;
      if (injected == 0) {
        completed = true;
        EXPECT_EQ(status, EFI_UNSUPPORTED);
      } else if (status == EFI_OUT_OF_RESOURCES) {
        ++outOfResources;
        // The kernel's load, when it was the one that ran out, says so first.
        const std::string console = Console();
        EXPECT_TRUE(console == Error("Out of Resources") ||
                    console == "ERROR: Did not find Linux kernel (Out of Resources).\r\n" + Error("Out of Resources"))
            << "failing allocation " << nth << ": " << console;
      } else {
        // The strings could not be registered (EFI_NOT_FOUND); the from-text driver ran out,
        // which its protocol reports as text it cannot read (EFI_INVALID_PARAMETER); or a
        // message lost its own allocation and the run went on to the boot (EFI_UNSUPPORTED).
        EXPECT_TRUE(status == EFI_NOT_FOUND || status == EFI_INVALID_PARAMETER || status == EFI_UNSUPPORTED)
            << "failing allocation " << nth << ": " << std::hex << status;
      }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(outOfResources, 3);
  }
}

}  // namespace
