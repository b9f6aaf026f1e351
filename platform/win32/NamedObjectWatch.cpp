// Waiting for a named object: Windows tells nobody when one is made, so this looks in short steps.
#include "platform/NamedObjectWatch.h"

#include <windows.h>

#include <algorithm>

namespace corvane::platform {

namespace {

constexpr uint32_t kLookStepMs = 5;

}  // namespace

struct NamedObjectWatch::State {};

NamedObjectWatch::NamedObjectWatch(const char* /*name*/) {}

NamedObjectWatch::~NamedObjectWatch() = default;

bool NamedObjectWatch::waitForObject(uint32_t timeoutMs, NativeHandle process) {
    if (!m_looked) {
        m_looked = true;
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    const DWORD stepMs = std::min(kLookStepMs, timeoutMs);
    // The step is spent waiting for the process's end, which cuts it short.
    const DWORD waited = process ? ::WaitForSingleObject(process, stepMs) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0) {
        return false;
    }
    if (waited == WAIT_FAILED) {
        ::Sleep(stepMs);
    }
    return true;
}

}  // namespace corvane::platform
