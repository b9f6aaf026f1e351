// The one way to launch a channel's accessor, learn its ports and tell whether it runs; channel
// start and the monitor both go through it.
#pragma once

#include <cstdint>

#include "platform/Handle.h"
#include "protocol/ChannelId.h"

namespace corvane {

class ChannelInfo;
class RelaunchTicket;

struct AccessorPorts {
    uint16_t remotePort = 0;
    uint16_t localPort = 0;
    char accessorIP[16] = {};  // the accessor's text; it may fill all 16 bytes
};

class AccessorLauncher {
  public:
    // How long a launched accessor has to publish its ports.
    static constexpr uint32_t kPortWaitMs = 3000;

    struct Launch {
        bool processCreated = false;
        // ERR_OK; ERR_PROCESS_CREATE or ERR_NO_MEMORY when no process was made; otherwise what
        // readAccessorPorts gave.
        int result = 0;
        AccessorPorts ports;
        uint32_t launchTick = 0;  // when the process was made
    };
    // Launches the channel's accessor and waits for its ports. An accessor launched earlier whose
    // handle the record holds and that still runs is ended by force first. The new process
    // handle and launch tick go into the record as soon as the process exists (the local port
    // then reads 0), the ports once they are known.
    static Launch launch(ChannelInfo& channel);
    // The monitor's relaunch: launches the channel's accessor and waits for its ports without
    // touching the record. The new process goes to `ticket` as soon as it exists, so that a stop
    // meanwhile can end it; a cancelled ticket ends it at once.
    static Launch relaunch(const ChannelId& id, RelaunchTicket& ticket);

    // Launches the accessor with the channel's text as its command line: ERR_OK with the new
    // process handle (the caller's) in *process; ERR_NO_MEMORY when memory ran out before a
    // process was made, ERR_PROCESS_CREATE for any other failure.
    static int createSubProcess(const ChannelId& id, platform::NativeHandle* process);
    // ERR_OK with *ports filled, ERR_TIMEOUT, ERR_FAILED, ERR_MAPPING or the accessor's start
    // error. Given the launched accessor's `process`, the wait is over as soon as it has ended,
    // with what the limit would have given.
    static int readAccessorPorts(const ChannelId& id, AccessorPorts* ports, uint32_t timeoutMs,
                                 platform::NativeHandle process = nullptr);
    // True while the channel's "Condition" event exists; works whether or not the module runs.
    static bool isProcessExist(const ChannelId& id);
    // True while the accessor this module launched for the channel (the record's handle) runs,
    // whatever the probe finds: one with a short code has names of its own. Opens nothing, so it
    // answers when descriptors have run out too.
    static bool launchedAccessorRuns(const ChannelInfo& channel);
    // The launched accessor runs, or the probe finds one.
    static bool accessorRuns(const ChannelInfo& channel);
};

}  // namespace corvane
