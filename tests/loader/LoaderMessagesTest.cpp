// The loader's strings and console messages: the compiled package, PrintLoaderMessage's cut
// and arguments, the usage text line by line.
#include <gtest/gtest.h>

#include "loader/LoaderStrings.h"
#include "tests/loader/LoaderTestSupport.h"

namespace {

// Checks the loader's texts against a host console that keeps its output as a transcript. The
// tests that fetch or print call RegisterStrings first, which sets gLoaderStrings; the fixture's
// teardown unregisters them, so a test starts without strings. The transcript is cleared before
// the prints to be compared, so Console() then holds those alone. The layout test reads the usage
// constant directly and needs neither step.
class LoaderMessagesTest : public LoaderTest {};

TEST_F(LoaderMessagesTest, PackageHoldsTheEightStringsInOrder) {
  RegisterStrings();
  const std::u16string expected[] = {
      u"English",
      u"Invalid parameter : '%s'\r\n",
      u"Linux boot loader error - %r.\r\n",
      u"Invalid flag or flag value '%c%c'.\r\n",
      u"Path to the Linux kernel not defined.\r\n",
      u"Missing value for flag '-%c'\r\n",
      u"The Linux Kernel can not have both ATAG and FDT support.\r\n",
      kLoaderUsageText,
  };
  for (EFI_STRING_ID id = LDR_STR_LANGUAGE; id <= LDR_STR_USAGE; ++id) {
    CHAR16 *text = HiiStringFetch(gLoaderStrings, id, nullptr);
    // A missing id must stop the test here, since building a std::u16string from a null pointer is
    // undefined.
    ASSERT_NE(text, nullptr) << id;
    // String ids count from 1 and the array from 0, so id 1 is compared with expected[0], the
    // language name.
    EXPECT_EQ(std::u16string(text), expected[id - 1]) << id;
    PoolFree(text);
  }
  CHAR8 *languages = HiiLanguagesOf(gLoaderStrings);
  EXPECT_STREQ(languages, "en-US");
  PoolFree(languages);
}

// The usage text as the command line documents it: a few lines that must be exact,
// the trailing space, the padded continuation lines, and the reference to the kernel's
// documentation of its boot stub.
TEST_F(LoaderMessagesTest, UsageTextKeepsItsLayout) {
  const std::string usage = Usage();
  EXPECT_EQ(usage.rfind("USAGE:\r\nQuarrow KernelPath [-f InitrdPath] [-a | -d FdtPath] [-c CommandLine]\r\n", 0), 0u);
  EXPECT_NE(usage.find("    the boot manager, the device path to the 'fs2:' volume being \r\n"), std::string::npos);
  EXPECT_NE(usage.find("    -a 2272                                                    \\\r\n"), std::string::npos);
  EXPECT_NE(usage.find("    fs2:\\> Quarrow Image -d fdt.dtb -f ramdisk.img             \\\r\n"), std::string::npos);
  EXPECT_NE(usage.find("images containing or not an 'EFI Boot Stub'\r\n(see Documentation/admin-guide/efi-stub.rst"),
            std::string::npos);
  EXPECT_NE(usage.find("for more information).\r\n\r\nThis application"), std::string::npos);
  const std::string last = "\r\n    -c \"console=ttyAMA0,115200 earlycon=pl011,0x7ff80000\"\r\n";
  EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
  // Every line fits one console print.
  size_t start = 0;
  // Lengths leave out the closing CR LF, and start moves two characters on to skip it. Text after
  // the final CR LF would go unmeasured, but the check above shows that the usage ends with one.
  for (size_t end; (end = usage.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 78u) << usage.substr(start, end - start);
}

TEST_F(LoaderMessagesTest, UsageIsPrintedLineByLine) {
  RegisterStrings();
  fw.ConOut().ClearTranscript();
  PrintLoaderUsage();
  EXPECT_EQ(Console(), Usage());
}

TEST_F(LoaderMessagesTest, MessagesTakeTheirArgumentsAndAreCut) {
  RegisterStrings();
  fw.ConOut().ClearTranscript();
  EXPECT_EQ(PrintLoaderMessage(nullptr, LDR_STR_BAD_FLAG, UINTN(u'-'), UINTN(u'q')), EFI_SUCCESS);
  EXPECT_EQ(PrintLoaderMessage(nullptr, LDR_STR_NO_VALUE, UINTN(u'c')), EFI_SUCCESS);
  EXPECT_EQ(PrintLoaderMessage(nullptr, LDR_STR_BOOT_ERROR, EFI_UNSUPPORTED), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Invalid flag or flag value '-q'.\r\nMissing value for flag '-c'\r\n" +
                           std::string("Linux boot loader error - Unsupported.\r\n"));

  // 79 characters and not one more; a text of exactly 79 is whole.
  for (size_t length : {56u, 57u, 58u, 200u}) {
    // 21 characters stand before the argument and three after it (quote, CR, LF). With 56 the
    // whole is 80, so only the line feed is lost; 57 also loses the carriage return, and from 58
    // on the closing quote goes too.
    fw.ConOut().ClearTranscript();
    const std::u16string argument(length, u'z');
    PrintLoaderMessage(nullptr, LDR_STR_BAD_PARAMETER, argument.c_str());
    const std::string whole = "Invalid parameter : '" + std::string(length, 'z') + "'\r\n";
    EXPECT_EQ(Console(), whole.substr(0, 79)) << length;
  }
  EXPECT_EQ(std::string("Invalid parameter : '").size() + 56 + 2, 79u);
}

TEST_F(LoaderMessagesTest, NothingIsPrintedWithoutTheStrings) {
  fw.ConOut().ClearTranscript();
  EXPECT_EQ(PrintLoaderMessage(nullptr, LDR_STR_NO_KERNEL), EFI_OUT_OF_RESOURCES);
  PrintLoaderUsage();
  RegisterStrings();
  // Armed only after registration, so the failure hits the print's first allocation and not
  // RegisterStrings.
  fw.Allocations().FailNth(1);
  EXPECT_EQ(PrintLoaderMessage(nullptr, LDR_STR_NO_KERNEL), EFI_OUT_OF_RESOURCES);
  fw.Allocations().ClearFailures();
  // The transcript was cleared once at the top, so this covers all three print calls.
  EXPECT_EQ(Console(), "");
}

}  // namespace
