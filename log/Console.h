// The few progress lines the system writes to standard output besides the log.
#pragma once

#include "log/LogSink.h"

namespace corvane {

// One line (the format ends with its newline), flushed at once: a host that pipes our output
// sees each line as it happens.
void consoleLine(const char* format, ...) CORVANE_PRINTF(1, 2);

}  // namespace corvane
