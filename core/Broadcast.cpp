// One command to every running accessor, re-sent in passes until each signals or time runs out.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/AccessorPresence.h"
#include "log/LogSink.h"
#include "platform/Event.h"
#include "platform/NamedObjects.h"
#include "platform/PeerObjects.h"
#include "platform/Time.h"
#include "protocol/ObjectNames.h"
#include "supervise/LiveAccessorMonitorCtrl.h"
#include "sync/Tick.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

namespace {

constexpr uint32_t kPassMs = 300;

struct BroadcastTarget {
    std::string eventName;  // built once, opened again in every pass
    uint16_t port = 0;
    bool done = false;
    bool reset = false;
};

// Milliseconds left of a span of `limitMs` that began at `since`; 0 once it has run out.
uint32_t timeLeft(uint32_t since, uint32_t limitMs) {
    const uint32_t elapsed = tickElapsed(tickCount(), since);
    return elapsed < limitMs ? limitMs - elapsed : 0;
}

// The events opened in one pass, in opening order, each tied to its target's index. Room for
// every target is taken once, so no pass allocates.
class WaitSet {
  public:
    void reserve(size_t count) {
        m_events.reserve(count);
        m_targets.reserve(count);
    }
    void add(platform::UniqueHandle event, size_t target) {
        m_events.push_back(std::move(event));
        m_targets.push_back(target);
    }
    void clear() {
        m_events.clear();
        m_targets.clear();
    }
    size_t size() const { return m_events.size(); }
    platform::NativeHandle event(size_t index) const { return m_events[index].get(); }
    size_t target(size_t index) const { return m_targets[index]; }

  private:
    std::vector<platform::UniqueHandle> m_events;
    std::vector<size_t> m_targets;
};

}  // namespace

int ChannelManager::SendGlobalCmdWithTimeOut(const CmdMsg* pCmd, uint32_t timeOutMs) {
    if (pCmd == nullptr) {
        logError(" 传入的pCmd为空，不能继续执行发送 ---ChannelManager::SendGlobalCmdWithTimeOut");
        return ERR_FAILED;
    }
    SharedRegistry registry = m_registry.shared();
    LiveAccessorMonitorCtrl* monitor = m_pMonitorCtrl.get();
    UdpCommCtrl* udp = m_pUdpCommCtrl.get();
    if (!monitor || !udp) {
        logError(
            " m_pMonitorCtrl 和 m_pUdpCommCtrl 至少有一个为空，不能继续执行发送 "
            "---ChannelManager::SendGlobalCmdWithTimeOut");
        return ERR_FAILED;
    }
    // Fixed here: an accessor that ends during the broadcast stays a target. One whose port is
    // unknown (it reported a start error, or never published) cannot be sent to: not a target.
    std::vector<BroadcastTarget> targets;
    WaitSet waitSet;
    int portless = 0;
    try {
        registry.forEach([&](ChannelInfo& channel) {
            if (!accessorConditionLives(channel.m_channelId)) {
                return;
            }
            if (channel.m_localPort == 0) {
                ++portless;
            } else {
                BroadcastTarget target;
                target.eventName = objectnames::commandResultEvent(channel.m_channelId);
                target.port = channel.m_localPort;
                targets.push_back(std::move(target));
            }
        });
        waitSet.reserve(targets.size());
    } catch (const std::exception&) {
        // Only memory can fail here (bad_alloc, or length_error for an impossible count).
        logError(
            " 准备等待event数组时，分配内存失败，不能继续执行发送 "
            "---ChannelManager::SendGlobalCmdWithTimeOut");
        return ERR_NO_MEMORY;
    }
    if (portless > 0) {
        logWarning(
            " 有%d 个频道的accessor进程存在但端口未知，不发送给它们---ChannelManager::"
            "SendGlobalCmdWithTimeOut",
            portless);
    }
    const size_t count = targets.size();
    size_t acknowledged = 0;
    const uint32_t start = tickCount();
    for (;;) {
        if (tickElapsed(tickCount(), start) >= timeOutMs) {
            logWarning(
                " 在超时时间（%d ms）内 并未成功发送给所有频道（个数：%d），发送成功的频道个数：%d"
                "---ChannelManager::SendGlobalCmdWithTimeOut",
                static_cast<int>(timeOutMs), static_cast<int>(count),
                static_cast<int>(acknowledged));
            return ERR_TIMEOUT;
        }
        for (size_t i = 0; i < count; ++i) {
            BroadcastTarget& target = targets[i];
            if (target.done) {
                continue;
            }
            platform::UniqueHandle event(platform::openPeerEvent(target.eventName.c_str()));
            if (!event) {
                continue;
            }
            if (!target.reset) {
                // A signal left over from an earlier command must not count for this one.
                platform::resetEvent(event.get());
                target.reset = true;
            }
            waitSet.add(std::move(event), i);
            udp->sendCmd(*pCmd, udp->m_IP, target.port);
        }
        if (acknowledged == count) {
            logWarning(
                " 在超时时间（%d ms）内 成功发送给了%d 个频道---ChannelManager::"
                "SendGlobalCmdWithTimeOut",
                static_cast<int>(timeOutMs), static_cast<int>(acknowledged));
            return ERR_OK;
        }
        // The pass ends when every event is signalled or its time is up, so the events are
        // waited on one after another: a wait for an event already set costs no sleep, and no
        // wait has to watch all of them at once. Once the time is up the rest are only looked at.
        const uint32_t passStart = tickCount();
        for (size_t k = 0; k < waitSet.size(); ++k) {
            const uint32_t waitMs =
                std::min(timeLeft(passStart, kPassMs), timeLeft(start, timeOutMs));
            const platform::WaitResult waited = platform::waitFor(waitSet.event(k), waitMs);
            if (waited == platform::WaitResult::Signaled) {
                targets[waitSet.target(k)].done = true;
                ++acknowledged;
            } else if (waited != platform::WaitResult::Timeout) {
                logError(
                    " 等待频道event失败（错误码：%u），本轮不再等待---ChannelManager::"
                    "SendGlobalCmdWithTimeOut",
                    static_cast<unsigned>(platform::lastError()));
                break;
            }
        }
        waitSet.clear();
        if (acknowledged < count) {
            // A pass that ends early (nothing opened, all it opened signalled, or a failed wait)
            // still lasts its 300 ms: targets whose events are missing are not spun on.
            const uint32_t rest =
                std::min(timeLeft(passStart, kPassMs), timeLeft(start, timeOutMs));
            if (rest > 0) {
                platform::sleepMs(rest);
            }
        }
    }
}

}  // namespace corvane
