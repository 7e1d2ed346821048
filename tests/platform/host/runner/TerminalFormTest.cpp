// tessaline-run --setup's terminal: the screen model as ANSI text, the terminal's bytes as
// EFI keys, and the IPv4 setup form of the host browser driven through a pipe standing in
// for the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/hii/HiiLib.h"
#include "net/ip4/config/Ip4Config2Form.h"
#include "platform/host/runner/TerminalForm.h"
#include "tests/platform/host/hii/FormTestDriver.h"
#include "tests/support/FirmwareTest.h"

namespace runner {
namespace {

// Every row gets its own TerminalKeys, so bytes held back by one case cannot leak into the next. A
// key is either a scan code with character 0 or SCAN_NULL with a character. A lone ESC must come
// out as SCAN_ESC from the same Feed.
TEST(TerminalKeys, WhatTheTerminalSends) {
  const struct {
    const char *name;
    std::string bytes;
    UINT16 scan;
    CHAR16 character;
  } cases[] = {
      {"up", "\x1b[A", SCAN_UP, 0},           {"down", "\x1b[B", SCAN_DOWN, 0},
      {"up, application mode", "\x1bOA", SCAN_UP, 0},
      {"F10", "\x1b[21~", SCAN_F10, 0},      {"Esc", "\x1b", SCAN_ESC, 0},
      {"Enter", "\r", SCAN_NULL, CHAR_CARRIAGE_RETURN}, {"Enter as LF", "\n", SCAN_NULL, CHAR_CARRIAGE_RETURN},
      {"Backspace", "\x7f", SCAN_NULL, CHAR_BACKSPACE},  {"a digit", "7", SCAN_NULL, u'7'},
      {"a space", " ", SCAN_NULL, u' '},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TerminalKeys keys;
    const std::vector<EFI_INPUT_KEY> got = keys.Feed(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ScanCode, c.scan);
    EXPECT_EQ(got[0].UnicodeChar, c.character);
  }
  // A sequence in two pieces, an unknown one, control characters.
  TerminalKeys keys;
  // ESC followed by [ is the start of a sequence, so it is held back and not reported as the Esc
  // key.
  EXPECT_TRUE(keys.Feed("\x1b[", 2).empty());
  // Seven bytes: B completes the held sequence as Down, the four of ESC [ 5 ~ and the control
  // character 1 yield no key, and x comes through.
  std::vector<EFI_INPUT_KEY> got = keys.Feed("B\x1b[5~\x01x", 7);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ScanCode, SCAN_DOWN);
  EXPECT_EQ(got[1].UnicodeChar, u'x');
}

TEST(AnsiScreen, AttributesAsColours) {
  host::ScreenModel screen;
  screen.SetAttribute(EFI_WHITE | EFI_BACKGROUND_BLUE);
  for (char16_t c : std::u16string(u"IPv4")) screen.Put(c);
  screen.SetAttribute(EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  screen.Put(u'\u2502');
  const std::string out = AnsiScreen(screen);
  EXPECT_EQ(out.rfind("\x1b[H", 0), 0u) << "from the top left";
  // The four letters stand with no sequence between them: colours are written where the attribute
  // changes, not per cell. The leading 0 resets, 97 is bright white and 44 a blue background.
  EXPECT_NE(out.find("\x1b[0;97;44mIPv4\x1b[0;37;40m\u2502"), std::string::npos) << "white on blue, then grey";
  size_t rows = 0;
  // The ++at steps past the \r of the pair just found, or find would return the same pair for
  // ever.
  for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 24u);
}

class TerminalFormTest : public FirmwareTest {
 protected:
  void SetUp() override {
    HiiServicesLocate();
    // Four bytes precede the package data in each array, while Size counts from the start of the
    // array, so Size - 4 bytes are copied.
    const hii_bytes::Bytes strings(Ip4SetupStrings.Bytes + 4, Ip4SetupStrings.Bytes + Ip4SetupStrings.Size);
    const hii_bytes::Bytes forms(Ip4SetupForms.Bytes + 4, Ip4SetupForms.Bytes + Ip4SetupForms.Size);
    ASSERT_EQ(form.Register(hii_bytes::Cat({strings, forms}), Ip4SetupFormSetGuid), EFI_SUCCESS);
    ASSERT_EQ(pipe(fds), 0);
  }
  void TearDown() override {
    close(fds[0]);
    // A test that closes the write end itself sets it to -1, which keeps the descriptor from being
    // closed twice.
    if (fds[1] >= 0) close(fds[1]);
    FirmwareTest::TearDown();
  }

  // Declaration order matters: form is built from hii, and both from fw.
  host::HiiServices hii{fw};
  FormTestDriver form{fw, hii, std::vector<uint8_t>(608), 4, Ip4SetupFormSetGuid, u"IP4_CONFIG2_IFR_NVDATA"};
  int fds[2] = {-1, -1};
};

TEST_F(TerminalFormTest, KeysFromTheTerminalDriveTheForm) {
  // Configured on, then F10: save and exit.
  const std::string typed = " \x1b[21~";
  // Six bytes fit in the pipe's buffer, so this write returns although nobody reads yet. The write
  // end stays open, so the form must end through F10 and not through the end of input.
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  int steps = 0;
  volatile std::sig_atomic_t stop = 0;
  ASSERT_EQ(RunTerminalForm(fw, hii, form.HiiHandle(), fds[0], out, [&] { ++steps, fw.AdvanceTime(100000); }, stop),
            EFI_SUCCESS);
  EXPECT_GT(steps, 0) << "the clock moved while the browser waited";
  EXPECT_EQ(form.record[0], 1) << "Configured, saved";

  // The stream was written last, so it has to be repositioned before it can be read, and reading
  // starts at the first byte.
  std::rewind(out);
  std::string shown;
  for (int c; (c = std::fgetc(out)) != EOF;) shown.push_back(char(c));
  std::fclose(out);
  EXPECT_EQ(shown.rfind("\x1b[?1049h", 0), 0u) << "the alternate screen";
  EXPECT_NE(shown.find("IPv4 Network Configuration"), std::string::npos);
  EXPECT_NE(shown.find("[X]"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[?1049l"), std::string::npos) << "and back";
}

TEST_F(TerminalFormTest, TheEndOfInputOrAStopLeavesTheForm) {
  // With the only write end closed, a read returns 0 at once instead of blocking. The stop flag
  // stays 0, so here it is the end of input that ends the form.
  close(fds[1]);
  fds[1] = -1;
  std::FILE *out = std::tmpfile();
  volatile std::sig_atomic_t stop = 0;
  EXPECT_EQ(RunTerminalForm(fw, hii, form.HiiHandle(), fds[0], out, [&] { fw.AdvanceTime(100000); }, stop),
            EFI_SUCCESS);
  std::fclose(out);
  EXPECT_EQ(form.configurations.size(), 0u) << "left without saving";
}

}  // namespace
}  // namespace runner
