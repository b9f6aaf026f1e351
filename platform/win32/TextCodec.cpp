// UTF-8 to GBK through the system's code page 936.
#include "platform/TextCodec.h"

#include <windows.h>

#include <climits>
#include <vector>

namespace corvane::platform {

namespace {
constexpr UINT kGbk = 936;
}

bool gbkFromUtf8(const char* text, size_t length, std::string* out) {
    if (out == nullptr || (text == nullptr && length != 0) || length > INT_MAX) {
        return false;
    }
    if (length == 0) {
        out->clear();
        return true;
    }
    const int size = static_cast<int>(length);
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, nullptr, 0);
    if (wide <= 0) {
        return false;
    }
    std::vector<wchar_t> utf16(static_cast<size_t>(wide));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, utf16.data(), wide) !=
        wide) {
        return false;
    }
    // No best fit and no default character: a character GBK lacks fails the whole text.
    BOOL usedDefault = FALSE;
    const int bytes = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, utf16.data(), wide, nullptr,
                                          0, nullptr, &usedDefault);
    if (bytes <= 0 || usedDefault) {
        return false;
    }
    std::string converted(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, utf16.data(), wide, converted.data(), bytes,
                            nullptr, &usedDefault) != bytes ||
        usedDefault) {
        return false;
    }
    out->swap(converted);
    return true;
}

}  // namespace corvane::platform
