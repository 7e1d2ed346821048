/*
 * Queues key presses and typed text as console input for the browser, and reduces a drawn screen
 * to rows that tests can compare.
 */
#include "tests/net/ip4/config/Ip4Config2Browsing.h"

namespace ip4test {

void FormKey(host::Firmware &fw, UINT16 scan, CHAR16 c) { fw.ConIn().PushKey(scan, c); }

void FormEnter(host::Firmware &fw) { FormKey(fw, SCAN_NULL, CHAR_CARRIAGE_RETURN); }

void FormType(host::Firmware &fw, const std::u16string &text) {
  FormEnter(fw);
  fw.ConIn().PushString(text);
  FormEnter(fw);
}

std::vector<std::string> FormBody(const host::HiiServices &hii, size_t screen) {
  std::vector<std::string> out;
  const std::vector<std::string> rows = hii.BrowserScreens().at(screen).RowTexts();
  // Cuts at the vertical bar before the help column; a row without one is kept whole, as find then
  // gives npos.
  for (size_t r = 3; r < 22; ++r) {
    std::string left = rows[r].substr(0, rows[r].find("\u2502"));
    while (!left.empty() && left.back() == ' ') left.pop_back();
    out.push_back(left);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string FormRow(const std::string &prompt, const std::string &value) {
  std::string row = " " + prompt;
  if (value.empty()) return row;
  // The value starts at column 28, so a prompt longer than 27 characters is cut.
  row.resize(28, ' ');
  return row + value;
}

}  // namespace ip4test
