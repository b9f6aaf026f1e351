// The last net at the library's edge: no exception reaches the host.
#pragma once

#include <new>

#include "corvane/Corvane.h"

namespace corvane {

// `call()`'s result. The paths below handle running out of memory themselves, before they change
// anything; what still arrives here is ERR_NO_MEMORY, and anything else ERR_FAILED.
template <class Call>
int exportGuard(Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    } catch (...) {
        return ERR_FAILED;
    }
}

}  // namespace corvane
