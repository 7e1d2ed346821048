// ParseShellArguments: what the loader takes from the shell's argument vector.
#include <gtest/gtest.h>

#include "platform/host/shell/HostShell.h"
#include "platform/host/shell/HostShellParameters.h"
#include "tests/loader/LoaderTestSupport.h"

namespace {

class ShellArgumentsTest : public LoaderTest {
 protected:
  // The arguments as text, or "status:<hex>" (the outputs then checked to be clear).
  std::string Parse(const std::vector<std::u16string> &argv) {
    EFI_HANDLE image = Image();
    host::ShellParameters parameters(image, argv);
    ShellAccessStartup(image);
    BOOT_ARGUMENTS args;
    const EFI_STATUS status = ParseShellArguments(&args);
    ShellAccessTeardown();
    return ParsedText(status, &args);
  }
  host::Shell shell;
};

TEST_F(ShellArgumentsTest, ArgumentsFromTheVector) {
  RegisterStrings();
  struct Case {
    std::vector<std::u16string> argv;
    std::string parsed;
  };
  const Case cases[] = {
      {{u"Quarrow", u"fs2:Image", u"-d", u"fs2:fdt.dtb", u"-f", u"fs2:ramdisk.img", u"-c",
        u"\"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\""},
       "k=fs2:Image d=fs2:fdt.dtb f=fs2:ramdisk.img c=console=ttyAMA0,115200 earlycon=pl011,0x7ff80000"},
      {{u"Quarrow", u"Image", u"-C", u"quiet"}, "k=Image d=- f=- c=quiet"},
      {{u"Quarrow", u"Image", u"-c", u"\""}, "k=Image d=- f=- c=\""},        // one quote stays
      {{u"Quarrow", u"Image", u"-c", u"\"\""}, "k=Image d=- f=- c="},        // an empty pair goes
      {{u"Quarrow", u"Image", u"-c", u"\"a\"b"}, "k=Image d=- f=- c=\"a\"b"},  // only an enclosing pair
      {{u"Quarrow", u"Image", u"-c"}, "k=Image d=- f=- c=-"},                // no value, no command line
      {{u"Quarrow", u"Image", u"-d", u"one", u"-D", u"two"}, "k=Image d=two f=- c=-"},
      {{u"Quarrow", u"-f", u"initrd", u"Image", u"-a", u"00042"}, "k=Image d=- f=initrd c=- a=42"},
      {{u"Quarrow", u"Image", u"-a"}, "k=Image d=- f=- c=-"},                // -a without a value is no ATAG
      {{u"Quarrow", u"Image", u"-a", u"1", u"-d"}, "status:2"},
      {{u"Quarrow"}, "status:2"},
      {{u"Quarrow", u"Image", u"Image2"}, "status:2"},
      {{u"Quarrow", u"Image", u"-q"}, "status:a"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const auto &a : c.argv) trace += host::Utf8FromUtf16(a) + " ";
    EXPECT_EQ(Parse(c.argv), c.parsed) << trace;
  }
}

TEST_F(ShellArgumentsTest, WithoutShellAccessTheParseAborts) {
  EFI_HANDLE image = Image();
  ShellAccessStartup(image);  // finds nothing: no parameters on this image
  BOOT_ARGUMENTS args;
  EXPECT_EQ(ParseShellArguments(&args), EFI_ABORTED);
  EXPECT_EQ(args.KernelPath, nullptr);
}

}  // namespace
