// What the receive thread asks of the module: the manager implements it, tests fake it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ChannelId.h"

namespace corvane {

// Called on the receive thread, which never takes the manager lock: an implementation takes
// only the registry lock (shared) and a record's status lock.
class ReceiveHandler {
  public:
    // The remote port of the channel's accessor; false when the channel is not registered.
    virtual bool findAccessorPort(const ChannelId& id, uint16_t* remotePort) = 0;
    // A local agent reports that the channel's accessor failed.
    virtual void takeFailureReport(const ChannelId& id) = 0;
    // An accessor's status report; false when the channel is not registered.
    virtual bool storeStatusReport(const ChannelId& id, int32_t statusCode, const char* text,
                                   size_t length) = 0;
    // How many channels are registered: lines about them may come as often as they report.
    virtual size_t registeredChannelCount() = 0;

  protected:
    ~ReceiveHandler() = default;
};

}  // namespace corvane
