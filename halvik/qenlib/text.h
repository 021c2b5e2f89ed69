// Text conversions of the replay proxy.
#pragma once

#include <string>

namespace qenlib {

// UTF-16 to UTF-8, up to the first 0 unit. Surrogate pairs become one 4-byte sequence; a lone
// surrogate becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(const std::u16string& text);

} // namespace qenlib
