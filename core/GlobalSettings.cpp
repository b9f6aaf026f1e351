// The settings every channel receives: kept for later launches, and sent to running accessors.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ChannelManager.h"
#include "core/HostInputLimits.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "protocol/GlobalParamCmdMsg.h"
#include "protocol/ObjectNames.h"
#include "protocol/PlainCmdMsg.h"
#include "protocol/TextCmdMsg.h"
#include "sync/ScopedLock.h"
#include "sync/Tick.h"

namespace corvane {

namespace {

constexpr uint32_t kBroadcastTimeoutMs = 3000;
// The caller's URLs sit in slots of this many bytes each, a URL's NUL included.
constexpr size_t kUrlSlotSize = 1024;

// A slot's text up to its NUL. A slot without one is cut where the NUL belongs, so nothing
// beyond the slot is read and no URL is longer than a slot can hold.
std::string_view slotText(const char* slot) {
    return std::string_view(slot, strnlen(slot, kUrlSlotSize - 1));
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Room for `extra` more URLs, growing geometrically: the list only ever grows.
void reserveMore(std::vector<std::string>& list, size_t extra) {
    const size_t needed = list.size() + extra;
    if (needed > list.capacity()) {
        list.reserve(std::max(needed, list.capacity() * 2));
    }
}

// The caller's URLs that `stored` does not hold yet, each once, in order of first appearance.
// False as soon as they add more bytes than any block holds, which no later check could pass.
bool collectNewUrls(const std::vector<std::string>& stored, const char* slots, size_t count,
                    std::vector<std::string>& added) {
    // Views of the stored list and of the caller's slots: neither moves during the call.
    std::unordered_set<std::string_view> seen(stored.begin(), stored.end());
    std::vector<std::string_view> fresh;
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view url = slotText(slots + i * kUrlSlotSize);
        if (seen.insert(url).second) {
            bytes += url.size();
            if (bytes > objectnames::kWorkParamBlockSize) {
                return false;
            }
            fresh.push_back(url);
        }
    }
    added.assign(fresh.begin(), fresh.end());
    return true;
}

// The settings SetCorvaneParam replaces; the URLs are handled apart.
struct Scalars {
    int32_t regionalID;
    bool isParseKeyFrame;
    int32_t maxBandPower;
    int32_t waitTimeForDisorder;
};

Scalars scalarsOf(const GlobalParams& globals) {
    return {globals.m_regionalID, globals.m_isParseKeyFrame, globals.m_maxBandPower,
            globals.m_waitTimeForDisorder};
}

void putScalars(GlobalParams& globals, const Scalars& scalars) {
    globals.m_regionalID = scalars.regionalID;
    globals.m_isParseKeyFrame = scalars.isParseKeyFrame;
    globals.m_maxBandPower = scalars.maxBandPower;
    globals.m_waitTimeForDisorder = scalars.waitTimeForDisorder;
}

}  // namespace

int ChannelManager::SetCorvaneParam(int regionalID, bool isParseKeyFrame, const char* IRSurls,
                                    int IRSurlCount, int maxBandPower, int waitTimeForDisorder) {
    if (IRSurls == nullptr || IRSurlCount == 0) {
        logError(
            " 传入的IRSurls为空 或者数量为0，无法继续执行下去---ChannelManager::SetCorvaneParam");
        return ERR_BAD_PARAM;
    }
    // No slot is read past the most a work parameter block could list.
    if (IRSurlCount > hostlimits::kUrlSlots) {
        logError(
            " 传入的IRSurlCount:%d 超出可接受的最大个数（%d），无法继续执行下去---"
            "ChannelManager::SetCorvaneParam",
            IRSurlCount, hostlimits::kUrlSlots);
        return ERR_BAD_PARAM;
    }
    // A negative count means no URL.
    const size_t count = IRSurlCount > 0 ? static_cast<size_t>(IRSurlCount) : 0;

    ScopedLock guard(&m_managerLock);
    const bool started = m_bStarted;
    // Everything that needs memory is had before anything is stored: running out leaves the
    // settings as they were.
    GlobalParamCmdMsg cmd;
    std::vector<std::string> added;
    std::string firstUrl;
    bool urlsFit = true;
    try {
        urlsFit = collectNewUrls(m_globals.m_IRSurls, IRSurls, count, added);
        if (count > 0) {
            firstUrl = slotText(IRSurls);
        }
        if (urlsFit && started) {
            // Only this call's URLs go out.
            cmd.IRSurls.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                cmd.IRSurls.emplace_back(slotText(IRSurls + i * kUrlSlotSize));
            }
        }
        reserveMore(m_globals.m_IRSurls, added.size());
    } catch (const std::exception&) {
        logError(
            " 复制IRSurls时，分配内存失败，无法继续执行下去---ChannelManager::SetCorvaneParam");
        return ERR_NO_MEMORY;
    }
    // Stored, then measured as every block would be written; taken back unless all still fit.
    const Scalars before = scalarsOf(m_globals);
    putScalars(m_globals, {regionalID, isParseKeyFrame, maxBandPower, waitTimeForDisorder});
    const size_t firstNew = m_globals.m_IRSurls.size();
    // Earlier calls' URLs stay in front; the room is there, so the moves cannot fail.
    m_globals.m_IRSurls.insert(m_globals.m_IRSurls.end(), std::make_move_iterator(added.begin()),
                               std::make_move_iterator(added.end()));
    const int fits = urlsFit ? checkBlocksFit_noLock(nullptr) : ERR_BAD_PARAM;
    if (fits != ERR_OK) {
        m_globals.m_IRSurls.erase(
            m_globals.m_IRSurls.begin() + static_cast<std::ptrdiff_t>(firstNew),
            m_globals.m_IRSurls.end());
        putScalars(m_globals, before);
        if (fits == ERR_NO_MEMORY) {
            logError(
                " 检查频道工作参数大小时，分配内存失败，不记录参数，无法继续执行下去---"
                "ChannelManager::SetCorvaneParam");
        } else {
            logError(
                " 传入的IRSurls（%d个）与已记录的合起来超出频道工作参数共享内存的大小（%u字节），"
                "不记录参数，无法继续执行下去---ChannelManager::SetCorvaneParam",
                IRSurlCount, static_cast<unsigned>(objectnames::kWorkParamBlockSize));
        }
        return fits;
    }

    if (!started) {
        logWarning(
            "外界调用SetCorvaneParam, "
            "master尚未启动，只记录参数，并返回成功,regionalID:%d isParseKeyFrame:%s IRSurl:%s "
            "maxBandPower:%d waitTimeForDisorder:%d ---ChannelManager::SetCorvaneParam",
            regionalID, boolText(isParseKeyFrame), firstUrl.c_str(), maxBandPower,
            waitTimeForDisorder);
        return ERR_OK;
    }
    cmd.cmdID = SetCorvaneParam_ID;
    cmd.tick = tickCount();
    cmd.regionalID = regionalID;
    cmd.isParseKeyFrame = isParseKeyFrame;
    cmd.maxBandPower = maxBandPower;
    cmd.waitTimeForDisorder = waitTimeForDisorder;
    logWarning(
        "外界调用SetCorvaneParam, "
        "master已启动，记录参数，并尝试发给启动的频道进程,regionalID:%d isParseKeyFrame:%s "
        "IRSurl:%s maxBandPower:%d waitTimeForDisorder:%d ---ChannelManager::SetCorvaneParam",
        regionalID, boolText(isParseKeyFrame), firstUrl.c_str(), maxBandPower, waitTimeForDisorder);
    return SendGlobalCmdWithTimeOut(&cmd, kBroadcastTimeoutMs);
}

int ChannelManager::SetTSRECParam(const char* pTRPAddr) {
    if (pTRPAddr == nullptr) {
        logError(" 传入的pTRPAddr为空，无法继续执行下去---ChannelManager::SetTSRECParam");
        return ERR_BAD_PARAM;
    }
    // Read no further than any work parameter block could hold it.
    const size_t length = hostlimits::boundedLength(pTRPAddr, hostlimits::kStoredRecordingBytes);
    if (length > hostlimits::kStoredRecordingBytes) {
        logError(
            " 传入的pTRPAddr超出可接受的最大长度（%u字节），无法继续执行下去---ChannelManager::"
            "SetTSRECParam",
            static_cast<unsigned>(hostlimits::kStoredRecordingBytes));
        return ERR_BAD_PARAM;
    }
    logWarning(" 准备SetTSRECParam，传入的pTRPAddr为：%s --ChannelManager::SetTSRECParam",
               pTRPAddr);
    std::string address;
    TextCmdMsg cmd;
    try {
        address.assign(pTRPAddr, length);
        cmd.pTRPAddr = address;
    } catch (const std::exception&) {
        logError(" 复制pTRPAddr时，分配内存失败，无法继续执行下去---ChannelManager::SetTSRECParam");
        return ERR_NO_MEMORY;
    }

    ScopedLock guard(&m_managerLock);
    // Stored, then measured against every recording channel's block; taken back unless it fits.
    m_globals.m_TRPAddr.swap(address);
    const int fits = checkBlocksFit_noLock(nullptr);
    if (fits != ERR_OK) {
        m_globals.m_TRPAddr.swap(address);
        if (fits == ERR_NO_MEMORY) {
            logError(
                " 检查频道工作参数大小时，分配内存失败，不记录pTRPAddr，无法继续执行下去---"
                "ChannelManager::SetTSRECParam");
        } else {
            logError(
                " 传入的pTRPAddr会使录制频道的工作参数超出共享内存的大小（%u字节），不记录，"
                "无法继续执行下去---ChannelManager::SetTSRECParam",
                static_cast<unsigned>(objectnames::kWorkParamBlockSize));
        }
        return fits;
    }
    if (!m_bStarted) {
        logWarning(" 记录pTRPAddr ,模块未启动，只能直接返回---ChannelManager::SetTSRECParam");
        return ERR_OK;
    }
    cmd.cmdID = SetTSRECParam_ID;
    cmd.tick = tickCount();
    return SendGlobalCmdWithTimeOut(&cmd, kBroadcastTimeoutMs);
}

void ChannelManager::NotifyUpdataTopology() {
    logWarning("准备调用  NotifyUpdataTopology ChannelManager::NotifyUpdataTopology");
    ScopedLock guard(&m_managerLock);
    if (!m_bStarted) {
        logError(
            " NotifyUpdataTopology 时，发现模块未启动，无法继续执行下去---ChannelManager::"
            "NotifyUpdataTopology");
        return;
    }
    PlainCmdMsg cmd;
    cmd.cmdID = NotifyUpdataTopology_ID;
    cmd.tick = tickCount();
    SendGlobalCmdWithTimeOut(&cmd, kBroadcastTimeoutMs);
}

}  // namespace corvane
