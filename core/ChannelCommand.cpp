// One command to one channel's accessor, re-sent until the accessor signals its result.
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/SharedRecords.h"
#include "platform/Event.h"
#include "platform/NamedObjects.h"
#include "platform/PeerObjects.h"
#include "protocol/ObjectNames.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

constexpr uint32_t kCycleWaitMs = 300;

}  // namespace

int ChannelManager::SendChannelCmdWithTimeOut(const ChannelId& id, CmdMsg& msg, const char* ip,
                                              uint16_t port, uint32_t timeoutMs) {
    const platform::UniqueHandle event(
        platform::openPeerEvent(objectnames::commandResultEvent(id).c_str()));
    if (!event) {
        return platform::isOutOfMemoryError(platform::lastError()) ? ERR_NO_MEMORY : ERR_EVENT;
    }
    // Opened before the command goes out: once the accessor has acted, reading its result must
    // not fail for want of memory. A record not to be had now is looked for again afterwards.
    AccessorInfoRecordView resultRecord;
    const AccessorInfoRecordView::Opening opened = resultRecord.open(id);
    if (opened == AccessorInfoRecordView::OutOfMemory) {
        return ERR_NO_MEMORY;
    }
    // A signal left over from an earlier command must not count for this one.
    platform::resetEvent(event.get());
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    if (!udp) {
        return ERR_FAILED;
    }
    msg.tick = tickCount();
    const uint32_t start = tickCount();
    for (;;) {
        if (tickElapsed(tickCount(), start) >= timeoutMs) {
            return ERR_TIMEOUT;
        }
        if (!udp->sendCmd(msg, ip, port)) {
            return ERR_UDP_SEND;
        }
        uint32_t waitMs = kCycleWaitMs;
        const uint32_t elapsed = tickElapsed(tickCount(), start);
        if (elapsed <= timeoutMs && timeoutMs - elapsed < kCycleWaitMs) {
            const uint32_t now = tickElapsed(tickCount(), start);
            waitMs = now < timeoutMs ? timeoutMs - now : 0;
        }
        if (platform::waitFor(event.get(), waitMs) == platform::WaitResult::Signaled) {
            break;
        }
    }

    AccessorInfoRecord record;
    if (opened == AccessorInfoRecordView::Opened) {
        if (!resultRecord.read(&record)) {
            return ERR_MAPPING;
        }
    } else if (!readAccessorInfoRecord(id, &record)) {
        return ERR_MAPPING;
    }
    return record.cmdResult;
}

}  // namespace corvane
