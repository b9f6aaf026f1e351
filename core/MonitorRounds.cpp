// What the monitor asks of the manager: its started channels, looked at under the registry lock
// taken shared, and the two short steps of a relaunch under the manager lock, before the launch
// and after the port wait (never across either).
#include <vector>

#include "channels/RelaunchTicket.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "platform/Process.h"
#include "protocol/PlainCmdMsg.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

constexpr uint32_t kSyncTimeoutMs = 3000;
// Records a scan visits under one hold of the registry lock: a few hundred microseconds here.
constexpr size_t kScanSlice = 64;

}  // namespace

void ChannelManager::forEachStartedChannel(const std::function<void(ChannelInfo&)>& visit) {
    // In slices, the lock let go between them: an AddChannel or an erase, and the readers queued
    // behind it, wait for one slice at most, not for a walk over every record (nor for a monitor
    // descheduled in the middle of one).
    ChannelId position;
    bool more = true;
    for (bool first = true; more; first = false) {
        SharedRegistry registry = m_registry.shared();
        more = registry.forEachInSlice(first ? nullptr : &position, kScanSlice, visit, &position);
    }
}

int ChannelManager::prepareRelaunch(const ChannelId& id, RelaunchTicket& ticket) {
    ScopedLock managerGuard(&m_managerLock);
    SharedRegistry registry = m_registry.shared();
    ChannelInfo* channel = registry.find(id);
    if (!channel || !channel->holdsRelaunch(ticket)) {
        return ERR_NO_CHANNEL;
    }
    // Until the new accessor publishes its ports, none is known: nothing is sent to old ones.
    ticket.m_previousPort = channel->m_localPort;
    channel->m_localPort = 0;
    const int written = writeWorkParamBlock(channel->m_pPacketParamFileMap.get(), id);
    if (written == ERR_OK && !workParamBytes(*channel, ticket.m_writtenBlock)) {
        // Unknown: the finish then hands the settings on as if they had changed.
        ticket.m_writtenBlock.clear();
    }
    return written;
}

void ChannelManager::finishRelaunch(const ChannelId& id, RelaunchTicket& ticket,
                                    const AccessorLauncher::Launch& launched) {
    platform::UniqueHandle process = ticket.takeProcess();
    uint16_t syncPort = 0;
    {
        ScopedLock managerGuard(&m_managerLock);
        SharedRegistry registry = m_registry.shared();
        ChannelInfo* channel = registry.find(id);
        if (channel && channel->finishRelaunch(ticket, process, launched.launchTick)) {
            if (!launched.processCreated) {
                // Nothing was launched: the record stays as it was.
                channel->m_localPort = ticket.m_previousPort;
            } else if (launched.result == ERR_OK) {
                channel->m_remotePort = launched.ports.remotePort;
                channel->m_localPort = launched.ports.localPort;
                // A setting stored during the relaunch found no accessor to send it to, and the
                // new one had read its block before: the block is written again and synced.
                std::vector<uint8_t> now;
                if ((!workParamBytes(*channel, now) || now != ticket.m_writtenBlock) &&
                    writeWorkParamBlock(channel->m_pPacketParamFileMap.get(), id) == ERR_OK) {
                    syncPort = launched.ports.localPort;
                }
            }
            process.reset();
        }
    }
    if (process) {
        // Stopped or removed meanwhile: the accessor made for it does not stay.
        platform::terminateProcess(process.get(), 0);
        return;
    }
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    if (syncPort == 0 || !udp) {
        return;
    }
    // Without m_managerLock: the exports do not wait for this exchange. The controller stays
    // while a relaunch runs (StopCorvane waits for every relaunch first).
    PlainCmdMsg sync;
    sync.cmdID = SyncChannelParam_ID;
    sync.tick = tickCount();
    const int result = SendChannelCmdWithTimeOut(id, sync, udp->m_IP, syncPort, kSyncTimeoutMs);
    logWarning(
        " monitor线程 重启频道ID：%.4s%d 期间参数有变化，已通知新accessor同步参数，结果：%d"
        "---ChannelManager::finishRelaunch",
        id.code, id.number, result);
}

}  // namespace corvane
