// The setup form in the host browser, as its tests drive and read it: scripted keys, and the
// body of a screen the browser drew (prompts and values, top to bottom, without the help
// column).
#pragma once

#include <string>
#include <vector>

#include "platform/host/Firmware.h"
#include "platform/host/hii/HiiServices.h"

namespace ip4test {

void FormKey(host::Firmware &fw, UINT16 scan, CHAR16 c = 0);
void FormEnter(host::Firmware &fw);
// A string question's edit: Enter, the text, Enter.
void FormType(host::Firmware &fw, const std::u16string &text);

std::vector<std::string> FormBody(const host::HiiServices &hii, size_t screen);
// A body row: the prompt, and the value in its column.
std::string FormRow(const std::string &prompt, const std::string &value = "");

}  // namespace ip4test
