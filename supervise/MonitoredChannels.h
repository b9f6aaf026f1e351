// What the monitor asks of the channels it keeps served: the manager implements it, tests fake it.
#pragma once

#include <functional>

namespace corvane {

class ChannelInfo;

class MonitoredChannels {
  public:
    // `visit` for every channel the host has started, the whole round under the locks that keep
    // the registry and its records still (for the manager: its own lock, then the registry lock
    // taken shared), so a visit may relaunch the channel's accessor.
    virtual void forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) = 0;
    // Writes the channel's work parameter block before a relaunch; ERR_OK or the failure code.
    // Only from within a visit.
    virtual int prepareRelaunch(ChannelInfo& channel) = 0;

  protected:
    ~MonitoredChannels() = default;
};

}  // namespace corvane
