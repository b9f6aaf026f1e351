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

bool NamedObjectWatch::waitForObject(uint32_t timeoutMs) {
    if (!m_looked) {
        m_looked = true;
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    ::Sleep(std::min(kLookStepMs, timeoutMs));
    return true;
}

}  // namespace corvane::platform
