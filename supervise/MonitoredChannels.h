// What the monitor asks of the channels it keeps served: the manager implements it, tests fake it.
#pragma once

#include <functional>

#include "protocol/ChannelId.h"
#include "supervise/AccessorLauncher.h"

namespace corvane {

class ChannelInfo;
class RelaunchTicket;

class MonitoredChannels {
  public:
    // `visit` for every channel the host has started, in slices of the registry each under its
    // lock taken shared only (a record added or erased between two slices may be seen or
    // missed, as by a later or an earlier round): a visit reads a record's fields under its
    // m_statusLock, and claims a relaunch there (ChannelInfo::claimRelaunch); it never waits for
    // anything.
    virtual void forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) = 0;
    // Before a claimed relaunch launches: writes the channel's work parameter block. ERR_OK, the
    // failure code, or ERR_NO_CHANNEL when the claim was cancelled or the channel removed. Never
    // called with the channel's named mutex held.
    virtual int prepareRelaunch(const ChannelId& id, RelaunchTicket& ticket) = 0;
    // Ends a claimed relaunch, whatever became of it: the process it made (if any) and its ports
    // go into the record when the claim still holds; otherwise that process is ended. Settings
    // stored meanwhile reach the new accessor here. Never called with the channel's named mutex
    // held.
    virtual void finishRelaunch(const ChannelId& id, RelaunchTicket& ticket,
                                const AccessorLauncher::Launch& launched) = 0;

  protected:
    ~MonitoredChannels() = default;
};

}  // namespace corvane
