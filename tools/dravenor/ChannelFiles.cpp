// Which file names belong to a channel, and which paths are refused.
#include "ChannelFiles.h"

#include <cstdio>
#include <cstring>

namespace dravenor {

// Reads at most 4 bytes of the code, stopping at a NUL, then appends the number in decimal: "AB"
// and 7 give "AB7", "ABCD" and -3 give "ABCD-3".
std::string channelText(const void* channelId, int number) {
    const char* code = static_cast<const char*>(channelId);
    size_t length = 0;
    while (length < 4 && code[length] != '\0') {
        ++length;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    return std::string(code, length) + digits;
}

bool isChannelFileName(const char* fileName, const std::string& text) {
    if (std::strncmp(fileName, text.c_str(), text.size()) != 0) {
        return false;
    }
    // The byte after the prefix must not be a digit, so for "AB7" both "AB7.rec" and "AB7" match
    // but "AB70.rec" (channel 70) does not; for an exact match it is the terminating NUL.
    char next = fileName[text.size()];
    return !(next >= '0' && next <= '9');
}

namespace {

bool isParentComponent(const char* start, const char* end) {
#if defined(_WIN32)
    // Windows drops trailing dots and spaces from a component: ". ." or "..." can mean "..".
    int dots = 0;
    for (const char* p = start; p < end; ++p) {
        if (*p != '.' && *p != ' ') {
            return false;
        }
        dots += *p == '.';
    }
    // Two or more dots among only dots and spaces count: "..", ". ." and "... " match, "." and an
    // empty component do not.
    return dots >= 2;
#else
    // Outside Windows only the exact two-byte component ".." counts.
    return end - start == 2 && start[0] == '.' && start[1] == '.';
#endif
}

}  // namespace

bool hasParentComponent(const char* path) {
    const char* start = path;
    // A component ends at each separator and at the terminating NUL, which is tested before the
    // loop returns, so the last component is checked too: "a/../b" and "a/.." are true, "..a" is
    // false.
    for (const char* p = path;; ++p) {
        bool separator = *p == '/';
#if defined(_WIN32)
        separator = separator || *p == '\\';
#endif
        if (separator || *p == '\0') {
            if (isParentComponent(start, p)) {
                return true;
            }
            if (*p == '\0') {
                return false;
            }
            start = p + 1;
        }
    }
}

}  // namespace dravenor
