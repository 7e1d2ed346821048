// UTF-16 (as the firmware's strings are) to UTF-8 and back, for test messages and scripts.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Surrogate pairs become one character; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
// Invalid UTF-8 becomes U+FFFD; characters beyond U+FFFF become surrogate pairs.
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace host
