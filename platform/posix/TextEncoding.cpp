// GBK texts converted to UTF-8 for a POSIX terminal.
#include "platform/TextEncoding.h"

#include <iconv.h>

namespace corvane::platform {

std::string gbkToConsole(const char* text, size_t length) {
    std::string out;
    iconv_t converter = ::iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text, length);
    }
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = ::iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (done == static_cast<size_t>(-1) && outPtr == buffer) {
            // Not convertible here (bad or cut sequence): show one '?' and go on after it.
            out.push_back('?');
            ++in;
            --inLeft;
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(converter);
    return out;
}

}  // namespace corvane::platform
