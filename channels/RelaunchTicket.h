// One relaunch of a channel's accessor under way: the monitor's claim on the channel, which a
// stop or a removal cancels without waiting for it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Handle.h"
#include "sync/ExclusiveLock.h"

namespace corvane {

class RelaunchTicket {
  public:
    RelaunchTicket() = default;
    RelaunchTicket(const RelaunchTicket&) = delete;
    RelaunchTicket& operator=(const RelaunchTicket&) = delete;

    // Takes the process the relaunch made. Once cancelled it is ended at once and false comes
    // back: no accessor outlives the stop that cancelled its relaunch. An adopted process stays
    // open here, also once cancelled, until takeProcess or the ticket's end.
    bool adoptProcess(platform::UniqueHandle process);
    // Ends the process adopted so far, and any adopted later.
    void cancel();
    bool cancelled();
    // The adopted process, for the record; null when none or cancelled.
    platform::UniqueHandle takeProcess();

    // The work parameters as the relaunch wrote them, under the manager lock: a setting stored
    // while the relaunch was under way is told apart at its finish.
    std::vector<uint8_t> m_writtenBlock;
    // The accessor port the record held before, under the manager lock: kept when no process
    // could be made.
    uint16_t m_previousPort = 0;

  private:
    ExclusiveLock m_lock;  // innermost: nothing is taken under it
    bool m_cancelled = false;
    platform::UniqueHandle m_process;
};

}  // namespace corvane
