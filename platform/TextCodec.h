// Text from UTF-8 into GBK (the Windows code page 936), the encoding of every text the master
// and its accessors exchange.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::platform {

// False, with `out` unchanged, when the text is not valid UTF-8 or holds a character that GBK
// has no bytes for: nothing is replaced or dropped silently.
bool gbkFromUtf8(const char* text, size_t length, std::string* out);

}  // namespace corvane::platform
