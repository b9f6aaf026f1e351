// Fuzz target: arbitrary bytes decoded as every layout of the command table and by their ID,
// re-encoded and compared.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/MessageDecodeCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string faults = corvane::fuzzing::checkMessageDecoding(data, size);
    if (!faults.empty()) {
        std::fputs(faults.c_str(), stderr);
        std::abort();
    }
    return 0;
}
