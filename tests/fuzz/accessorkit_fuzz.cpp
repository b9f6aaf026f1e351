// Fuzz target: arbitrary bytes through the accessor kit's command and block decoders.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/AccessorKitCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string faults = corvane::fuzzing::checkAccessorKit(data, size);
    if (!faults.empty()) {
        std::fputs(faults.c_str(), stderr);
        std::abort();
    }
    return 0;
}
