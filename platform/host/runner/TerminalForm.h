// tessaline-run --setup: a form of the host browser on the user's terminal. The console's
// screen model is drawn with its attributes as ANSI colours whenever it changes, and the
// terminal's keys (arrows, Enter, Space, Backspace, Esc, F10, characters) are handed to the
// firmware's console input while the browser waits for them. Meanwhile the network keeps
// going: the browser's waits run the caller's step, which moves the clock with real time.
#pragma once

#include <uefi/Uefi.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/Firmware.h"
#include "platform/host/ScreenModel.h"
#include "platform/host/hii/HiiServices.h"

namespace runner {

// The whole screen for a VT100-like terminal: the cursor home, then each row with a colour
// change (SGR) wherever the attribute changes, UTF-8 characters.
std::string AnsiScreen(const host::ScreenModel &screen);

// Turns the bytes a terminal sends into EFI keys. An escape sequence may arrive in pieces;
// a lone ESC with nothing after it in its chunk is the Esc key.
class TerminalKeys {
 public:
  std::vector<EFI_INPUT_KEY> Feed(const char *bytes, size_t length);

 private:
  std::string pending_;
};

// Shows form set FormSet of the HII handle until the user leaves it, or Stop is set (which
// ends the form as Esc would). Input from InputFd (raw mode while the form is up, when it is
// a terminal), screens to Output; Step runs about every 10 ms while the browser waits, and
// moves the firmware's clock. The browser's status.
EFI_STATUS RunTerminalForm(host::Firmware &fw, host::HiiServices &hii, EFI_HII_HANDLE Handle, int InputFd,
                           std::FILE *Output, const std::function<void()> &Step, const volatile std::sig_atomic_t &Stop);

}  // namespace runner
