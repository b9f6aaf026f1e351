// GBK texts on a Windows console: unchanged.
#include "platform/TextEncoding.h"

namespace corvane::platform {

std::string gbkToConsole(const char* text, size_t length) {
    return std::string(text, length);
}

}  // namespace corvane::platform
