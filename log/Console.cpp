// Progress lines on standard output.
#include "log/Console.h"

#include <cstdarg>
#include <cstdio>

namespace corvane {

void consoleLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace corvane
