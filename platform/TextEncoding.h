// Turning the system's GBK texts into what this platform's terminal shows.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::platform {

// Windows consoles of this product run in the GBK code page: the bytes stay as they are.
// Elsewhere they become UTF-8; undecodable bytes show as '?'.
std::string gbkToConsole(const char* text, size_t length);

}  // namespace corvane::platform
