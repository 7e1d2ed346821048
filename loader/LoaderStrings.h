// The loader's strings: one string package (English, "en-US", language name string 1)
// compiled into the image, registered by KernelLoaderMain for the run and read back by
// identifier through the HII string service (PrintLoaderMessage, PrintLoaderUsage).
#pragma once

#include <uefi/Uefi.h>

#include "lib/hii/HiiStringPackage.h"

// d5d16edc-35c5-4866-bde5-2b64a226556e
inline constexpr EFI_GUID gLoaderStringPackageListGuid = {
    0xd5d16edc, 0x35c5, 0x4866, {0xbd, 0xe5, 0x2b, 0x64, 0xa2, 0x26, 0x55, 0x6e}};

// String identifiers, in the order of the package's blocks.
enum LOADER_STRING_ID : EFI_STRING_ID {
  // Identifiers are positional, so this value must stay that of the first text in
  // kLoaderStringPackage. It is also passed to HiiStringPackageBuild as the identifier of the
  // language's name. HII string identifiers start at 1, as 0 is not a valid one.
  LDR_STR_LANGUAGE = 1,
  // Takes one CHAR16 string. The fixed text uses 24 of the 79 characters PrintLoaderMessage keeps,
  // so a parameter longer than 55 characters loses the closing quote or the line end.
  LDR_STR_BAD_PARAMETER = 2,
  // Takes an EFI_STATUS for %r. KernelLoaderMain prints it for a failed parse or conversion as
  // well as a failed start, and does so before unregistering the package, because the fetch needs
  // gLoaderStrings.
  LDR_STR_BOOT_ERROR = 3,
  // Takes two characters, each passed as a UINTN.
  LDR_STR_BAD_FLAG = 4,
  LDR_STR_NO_KERNEL = 5,
  // Takes the flag letter alone as a UINTN; the dash is already in the text.
  LDR_STR_NO_VALUE = 6,
  // The two exclude each other because a set AtagMachineId selects StartKernelWithAtags, which is
  // given no device tree path.
  LDR_STR_ATAG_WITH_FDT = 7,
  // Printed through PrintLoaderUsage, which splits it at each "\r\n"; PrintLoaderMessage would cut
  // it after 79 characters.
  LDR_STR_USAGE = 8,
};

// The usage text: lines ended by "\r\n", the last one too. The trailing spaces of some lines
// are part of the text.
inline constexpr CHAR16 kLoaderUsageText[] =
    u"USAGE:\r\n"
    u"Quarrow KernelPath [-f InitrdPath] [-a | -d FdtPath] [-c CommandLine]\r\n"
    u"\r\n"
    u" -f  Path to the RAM root file system.\r\n"
    u" -a  Indicate a Linux kernel with ATAG support.\r\n"
    u" -d  Path to the Flat Device Tree.\r\n"
    u" -c  Linux Kernel command line.\r\n"
    u"\r\n"
    u"The 'Quarrow.efi' UEFI application is intended to boot Linux Kernel\r\n"
    u"images containing or not an 'EFI Boot Stub'\r\n"
    u"(see Documentation/admin-guide/efi-stub.rst in the Linux kernel sources\r\n"
    u"for more information).\r\n"
    u"\r\n"
    u"This application can be called either from the EFI Shell or during the\r\n"
    u"Boot Device Selection (BDS) phase of the boot flow.\r\n"
    u"\r\n"
    u"If the application is called during the BDS phase then all the paths\r\n"
    u"must be device paths in the text form.\r\n"
    u"\r\n"
    u"If the application is called from the EFI Shell, the usual alias\r\n"
    u"and variable substitutions apply. Moreover, each path can be either\r\n"
    u"an EFI Shell file path or a device path in the text form. The application\r\n"
    u"first tries to interpret the path as an EFI Shell file path. If the\r\n"
    u"interpretation fails then the path is handled as a device path in the\r\n"
    u"text form.\r\n"
    u"\r\n"
    u"EXAMPLES:\r\n"
    u"  * Boot from the EFI Shell the Linux kernel 'Image' with the command\r\n"
    u"    line 'console=ttyAMA0,115200 earlycon=pl011,0x7ff80000' using the FDT\r\n"
    u"    'fdt.dtb' and the RAM boot file system 'ramdisk.img', all files\r\n"
    u"    being located at the root of the 'fs2:' volume :\r\n"
    u"    Shell> Quarrow fs2:Image -d fs2:fdt.dtb -f fs2:ramdisk.img \\\r\n"
    u"           -c \"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\"\r\n"
    u"    fs2:\\> Quarrow Image -d fdt.dtb -f ramdisk.img             \\\r\n"
    u"           -c \"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\"\r\n"
    u"  * Arguments to pass to the application for the same boot but from\r\n"
    u"    the boot manager, the device path to the 'fs2:' volume being \r\n"
    u"    VenHw(E7223039-5836-41E1-B542-D7EC736C5E59) :\r\n"
    u"    VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image          \\\r\n"
    u"    -d VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/fdt.dtb     \\\r\n"
    u"    -f VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/ramdisk.img \\\r\n"
    u"    -c \"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\"\r\n"
    u"  * Arguments to pass to boot ATAG linux kernel:\r\n"
    u"    VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image          \\\r\n"
    u"    -a 2272                                                    \\\r\n"
    u"    -f VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/ramdisk.img \\\r\n"
    u"    -c \"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\"\r\n";

// A text's place here decides its identifier: "English" is 1 and kLoaderUsageText, the eighth, is
// 8. Inserting a text in the middle shifts every later one, so the enum must change with it. The
// conversions in a text must match what its callers pass, since variadic arguments are not checked
// against a format fetched at run time.
inline constexpr auto kLoaderStringPackage = HiiStringPackageBuild(
    "en-US", LDR_STR_LANGUAGE,
    u"English",
    u"Invalid parameter : '%s'\r\n",
    u"Linux boot loader error - %r.\r\n",
    u"Invalid flag or flag value '%c%c'.\r\n",
    u"Path to the Linux kernel not defined.\r\n",
    u"Missing value for flag '-%c'\r\n",
    u"The Linux Kernel can not have both ATAG and FDT support.\r\n",
    kLoaderUsageText);
