// Launching a channel's accessor, learning its ports, and probing whether it runs.
#include "supervise/AccessorLauncher.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "channels/ChannelInfo.h"
#include "channels/RelaunchTicket.h"
#include "corvane/Corvane.h"
#include "ipc/AccessorPresence.h"
#include "ipc/SharedRecords.h"
#include "log/LogSink.h"
#include "platform/Event.h"
#include "platform/NamedObjectWatch.h"
#include "platform/NamedObjects.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "protocol/ObjectNames.h"
#include "sync/Tick.h"

namespace corvane {

namespace {

constexpr const char kAccessorProgram[] = "Veltrisk";
// How long a new launch waits for a stray accessor it ended to be gone, so that the new one does
// not find its "Condition" still held.
constexpr uint32_t kStrayEndWaitMs = 2000;
constexpr uint32_t kStrayEndCode = 0xFFFFFFFF;

// The four code bytes as they are, then the number in decimal: the text ends at the first zero
// byte, so a short code drops the number, as the accessor's own parsing expects.
void buildCommandText(const ChannelId& id, char (&text)[32]) {
    std::memset(text, 0, sizeof text);
    std::memcpy(text, id.code, sizeof id.code);
    std::snprintf(text + sizeof id.code, sizeof text - sizeof id.code, "%d",
                  static_cast<int>(id.number));
}

// Whether the port event is set within `timeoutMs`; over early, with false, once the launched
// accessor (when known) has ended without setting it.
bool eventSetInTime(platform::NativeHandle event, platform::NativeHandle process,
                    uint32_t timeoutMs) {
    if (process) {
        const int woken = platform::waitForSetOrProcessEnd(event, process, timeoutMs);
        if (woken != -2) {
            return woken == 0;
        }
    }
    return platform::waitFor(event, timeoutMs) == platform::WaitResult::Signaled;
}

// The step launch and relaunch share: creates the accessor, notes the tick and hands the process
// to `keep`, its keeper, which gives back the handle to watch for its end while it holds it, or
// null when it refused the process.
template <typename Keep>
platform::NativeHandle createAndHandOver(const ChannelId& id, AccessorLauncher::Launch* launched,
                                         Keep keep) {
    platform::NativeHandle process = nullptr;
    const int created = AccessorLauncher::createSubProcess(id, &process);
    if (created != ERR_OK) {
        launched->result = created;
        return nullptr;
    }
    launched->processCreated = true;
    launched->launchTick = tickCount();
    return keep(platform::UniqueHandle(process));
}

}  // namespace

AccessorLauncher::Launch AccessorLauncher::launch(ChannelInfo& channel) {
    const ChannelId& id = channel.m_channelId;
    Launch launched;
    if (launchedAccessorRuns(channel)) {
        // The handle is all that could end it later: it is not dropped while the process runs.
        logWarning(
            "频道ID：%.4s%d 此前创建的accessor进程仍在运行，先强杀它再创建新进程 "
            "---AccessorLauncher::launch",
            id.code, id.number);
        platform::terminateProcess(channel.m_hProcess.get(), kStrayEndCode);
        platform::waitFor(channel.m_hProcess.get(), kStrayEndWaitMs);
    }
    // The record holds the process until the next launch or stop, both under the manager lock
    // this launch runs under.
    const platform::NativeHandle process =
        createAndHandOver(id, &launched, [&channel, &launched](platform::UniqueHandle created) {
            const platform::NativeHandle watched = created.get();
            channel.setProcess(std::move(created), launched.launchTick);
            return watched;
        });
    if (!process) {
        return launched;
    }
    // Until the new accessor publishes its ports, none is known: nothing is sent to old ones.
    channel.m_localPort = 0;
    launched.result = readAccessorPorts(id, &launched.ports, kPortWaitMs, process);
    if (launched.result == ERR_OK) {
        channel.m_remotePort = launched.ports.remotePort;
        channel.m_localPort = launched.ports.localPort;
    }
    return launched;
}

AccessorLauncher::Launch AccessorLauncher::relaunch(const ChannelId& id, RelaunchTicket& ticket) {
    Launch launched;
    // The ticket keeps the process open until the relaunch's finish takes it, cancelled or not.
    const platform::NativeHandle process =
        createAndHandOver(id, &launched, [&ticket](platform::UniqueHandle created) {
            const platform::NativeHandle watched = created.get();
            return ticket.adoptProcess(std::move(created)) ? watched : nullptr;
        });
    if (!process) {
        if (launched.processCreated) {
            // Stopped meanwhile: the process has been ended; no port is worth waiting for.
            launched.result = ERR_FAILED;
        }
        return launched;
    }
    // A stop meanwhile ends the process, and with it this wait.
    launched.result = readAccessorPorts(id, &launched.ports, kPortWaitMs, process);
    return launched;
}

int AccessorLauncher::createSubProcess(const ChannelId& id, platform::NativeHandle* process) {
    char commandText[32];
    buildCommandText(id, commandText);
    // The channel's text for the log, made without memory: a failure is told however it came.
    char channelText[20];
    std::snprintf(channelText, sizeof channelText, "%.4s%d", id.code, static_cast<int>(id.number));
    uint32_t error = 0;
    platform::NativeHandle launched = nullptr;
    try {
        const std::string program = platform::executableFileName(kAccessorProgram);
        launched = platform::launchProcess(program.c_str(), commandText, &error);
    } catch (const std::bad_alloc&) {
        logError("频道 %s 启动子进程前，分配内存失败 ——LiveAccessorMonitorCtrl::createSubProcess",
                 channelText);
        return ERR_NO_MEMORY;
    }
    if (!launched) {
        logError("频道 %s 启动子进程失败，错误号：%d ——LiveAccessorMonitorCtrl::createSubProcess",
                 channelText, static_cast<int>(error));
        return platform::isOutOfMemoryError(error) ? ERR_NO_MEMORY : ERR_PROCESS_CREATE;
    }
    *process = launched;
    return ERR_OK;
}

int AccessorLauncher::readAccessorPorts(const ChannelId& id, AccessorPorts* ports,
                                        uint32_t timeoutMs, platform::NativeHandle process) {
    const objectnames::ObjectName eventName = objectnames::accessorPortEvent(id);
    const uint32_t start = tickCount();
    if (timeoutMs == 0) {
        return ERR_TIMEOUT;
    }
    // Armed before the first look, so an event made in between is not missed.
    platform::NamedObjectWatch watch(eventName.c_str());
    uint32_t elapsed = 0;
    platform::UniqueHandle event;
    for (;;) {
        const bool look = watch.waitForObject(timeoutMs - elapsed, process);
        elapsed = tickElapsed(tickCount(), start);
        if (elapsed >= timeoutMs) {
            return ERR_TIMEOUT;
        }
        // Once the launched accessor has ended, nobody is to make the event: one last try, since
        // it may have published just before its end, and then what the limit would have given.
        const bool ended = !look && process && platform::processEnded(process);
        if (look || ended) {
            event.reset(platform::openNamedEvent(eventName.c_str()));
            if (event) {
                break;
            }
            if (ended) {
                return ERR_TIMEOUT;
            }
        }
    }
    if (!eventSetInTime(event.get(), process, timeoutMs - elapsed)) {
        return ERR_FAILED;
    }
    AccessorInfoRecord record;
    AccessorInfoRecordView view;
    const AccessorInfoRecordView::Opening opened = view.open(id);
    if (opened != AccessorInfoRecordView::Opened) {
        return opened == AccessorInfoRecordView::OutOfMemory ? ERR_NO_MEMORY : ERR_MAPPING;
    }
    if (!view.read(&record)) {
        return ERR_MAPPING;
    }
    if (record.startError != 0) {
        return record.startError;
    }
    ports->remotePort = record.remotePort;
    ports->localPort = record.localPort;
    std::memcpy(ports->accessorIP, record.accessorIP, sizeof record.accessorIP);
    return ERR_OK;
}

bool AccessorLauncher::launchedAccessorRuns(const ChannelInfo& channel) {
    return channel.m_hProcess && !platform::processEnded(channel.m_hProcess.get());
}

bool AccessorLauncher::accessorRuns(const ChannelInfo& channel) {
    return launchedAccessorRuns(channel) || isProcessExist(channel.m_channelId);
}

bool AccessorLauncher::isProcessExist(const ChannelId& id) {
    // Looked at, not opened: a probe never holds the event, so it never keeps it alive.
    return accessorConditionLives(id);
}

}  // namespace corvane
