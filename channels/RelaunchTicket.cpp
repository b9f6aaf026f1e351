// The monitor's claim on a channel while it relaunches the channel's accessor.
#include "channels/RelaunchTicket.h"

#include <utility>

#include "platform/Process.h"
#include "sync/ScopedLock.h"

namespace corvane {

namespace {

// Exit code passed to terminateProcess when an accessor is ended because its relaunch was
// cancelled.
constexpr uint32_t kCancelledEndCode = 0;

}  // namespace

bool RelaunchTicket::adoptProcess(platform::UniqueHandle process) {
    ScopedLock guard(&m_lock);
    // Checked under the same lock that cancel sets the flag under, so each process is either ended
    // here or stored where a later cancel ends it. None slips between the two.
    if (m_cancelled) {
        platform::terminateProcess(process.get(), kCancelledEndCode);
        return false;
    }
    m_process = std::move(process);
    return true;
}

void RelaunchTicket::cancel() {
    ScopedLock guard(&m_lock);
    m_cancelled = true;
    if (m_process) {
        platform::terminateProcess(m_process.get(), kCancelledEndCode);
    }
}

bool RelaunchTicket::cancelled() {
    ScopedLock guard(&m_lock);
    return m_cancelled;
}

platform::UniqueHandle RelaunchTicket::takeProcess() {
    ScopedLock guard(&m_lock);
    // Once cancelled, the process stays held here until the ticket ends. The caller gets a null
    // handle and so records nothing.
    if (m_cancelled) {
        return platform::UniqueHandle();
    }
    return std::move(m_process);
}

}  // namespace corvane
