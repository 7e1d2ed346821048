#include "platform/host/runner/TerminalForm.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <deque>

#include "platform/host/TextConvert.h"

namespace runner {

namespace {

// EFI colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) as ANSI's
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(uint8_t attribute) {
  const int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
  const int fg = (foreground & 0x08 ? 90 : 30) + kAnsiColour[foreground & 0x07];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(40 + kAnsiColour[background]) + "m";
}

// The terminal in raw mode (no echo, no line editing) while this lives, when it is one.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd), raw_(isatty(fd) && tcgetattr(fd, &saved_) == 0) {
    if (!raw_) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST;  // the rest of the runner prints lines
    tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawTerminal() {
    if (raw_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal &) = delete;
  RawTerminal &operator=(const RawTerminal &) = delete;

 private:
  int fd_;
  termios saved_{};
  bool raw_;
};

EFI_INPUT_KEY Key(UINT16 scan, CHAR16 c = 0) { return EFI_INPUT_KEY{scan, c}; }

}  // namespace

std::string AnsiScreen(const host::ScreenModel &screen) {
  std::string out = "\x1b[H";
  for (int row = 0; row < screen.Rows(); ++row) {
    int attribute = -1;
    for (int column = 0; column < screen.Columns(); ++column) {
      const host::ScreenModel::Cell &cell = screen.At(column, row);
      if (cell.attribute != attribute) {
        attribute = cell.attribute;
        out += Sgr(cell.attribute);
      }
      out += host::Utf8FromUtf16(std::u16string(1, cell.character == 0 ? u' ' : cell.character));
    }
    out += "\x1b[0m";
    if (row + 1 < screen.Rows()) out += "\r\n";
  }
  return out;
}

std::vector<EFI_INPUT_KEY> TerminalKeys::Feed(const char *bytes, size_t length) {
  pending_.append(bytes, length);
  std::vector<EFI_INPUT_KEY> keys;
  size_t at = 0;
  while (at < pending_.size()) {
    const unsigned char c = pending_[at];
    if (c != 0x1b) {
      if (c == '\r' || c == '\n') keys.push_back(Key(SCAN_NULL, CHAR_CARRIAGE_RETURN));
      else if (c == 0x7f || c == 0x08) keys.push_back(Key(SCAN_NULL, CHAR_BACKSPACE));
      else if (c >= 0x20 && c < 0x7f) keys.push_back(Key(SCAN_NULL, CHAR16(c)));
      ++at;
      continue;
    }
    // ESC alone at the end of what came: the Esc key.
    if (at + 1 == pending_.size()) {
      keys.push_back(Key(SCAN_ESC));
      ++at;
      continue;
    }
    if (pending_[at + 1] != '[' && pending_[at + 1] != 'O') {
      keys.push_back(Key(SCAN_ESC));
      ++at;
      continue;
    }
    // CSI or SS3: parameters, then a final byte from @ to ~.
    size_t end = at + 2;
    while (end < pending_.size() && (pending_[end] < 0x40 || pending_[end] > 0x7e)) ++end;
    if (end == pending_.size()) break;  // the rest of the sequence is still to come
    const std::string sequence = pending_.substr(at + 1, end - at);
    if (sequence == "[A" || sequence == "OA") keys.push_back(Key(SCAN_UP));
    else if (sequence == "[B" || sequence == "OB") keys.push_back(Key(SCAN_DOWN));
    else if (sequence == "[C" || sequence == "OC") keys.push_back(Key(SCAN_RIGHT));
    else if (sequence == "[D" || sequence == "OD") keys.push_back(Key(SCAN_LEFT));
    else if (sequence == "[21~") keys.push_back(Key(SCAN_F10));
    at = end + 1;
  }
  pending_.erase(0, at);
  return keys;
}

EFI_STATUS RunTerminalForm(host::Firmware &fw, host::HiiServices &hii, EFI_HII_HANDLE Handle, int InputFd,
                           std::FILE *Output, const std::function<void()> &Step,
                           const volatile std::sig_atomic_t &Stop) {
  RawTerminal raw(InputFd);
  TerminalKeys decoder;
  std::deque<EFI_INPUT_KEY> typed;
  std::string shown;
  bool stopping = false;
  std::fputs("\x1b[?1049h\x1b[?25l", Output);  // the alternate screen, no cursor
  // While the browser waits: the network's step, the keys that came, the screen if it changed.
  const int hook = fw.Events().AddIdleHook([&] {
    std::string screen = AnsiScreen(fw.ConOut().Screen());
    if (screen != shown) {
      std::fputs(screen.c_str(), Output);
      std::fflush(Output);
      shown = std::move(screen);
    }
    Step();
    pollfd input = {InputFd, POLLIN, 0};
    if (poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0) {
      char bytes[64];
      const ssize_t got = read(InputFd, bytes, sizeof(bytes));
      if (got > 0)
        for (const EFI_INPUT_KEY &key : decoder.Feed(bytes, size_t(got))) typed.push_back(key);
      if (got <= 0) stopping = true;  // the input ended
    }
    // One key at a time, so that each screen is drawn before the next key.
    if (fw.ConIn().QueuedKeys() == 0 && !typed.empty()) {
      fw.ConIn().PushKey(typed.front().ScanCode, typed.front().UnicodeChar);
      typed.pop_front();
    } else if ((Stop != 0 || stopping) && fw.ConIn().QueuedKeys() == 0) {
      fw.ConIn().PushKey(SCAN_ESC, 0);
    }
    return true;
  });
  EFI_HII_HANDLE handle = Handle;
  EFI_BROWSER_ACTION_REQUEST request = 0;
  const EFI_STATUS status = hii.Browser()->SendForm(hii.Browser(), &handle, 1, nullptr, 0, nullptr, &request);
  fw.Events().RemoveIdleHook(hook);
  std::fputs("\x1b[0m\x1b[?25h\x1b[?1049l", Output);
  std::fflush(Output);
  return status;
}

}  // namespace runner
