// The settings every channel receives: kept for later launches, and sent to running accessors.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "protocol/GlobalParamCmdMsg.h"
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
std::string slotText(const char* slot) {
    return std::string(slot, strnlen(slot, kUrlSlotSize - 1));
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

}  // namespace

int ChannelManager::SetCorvaneParam(int regionalID, bool isParseKeyFrame, const char* IRSurls,
                                    int IRSurlCount, int maxBandPower, int waitTimeForDisorder) {
    if (IRSurls == nullptr || IRSurlCount == 0) {
        logError(
            " 传入的IRSurls为空 或者数量为0，无法继续执行下去---ChannelManager::SetCorvaneParam");
        return ERR_BAD_PARAM;
    }
    // Everything that needs memory is had before anything is stored: running out leaves the
    // settings as they were. A negative count means no URL.
    std::vector<std::string> urls;
    try {
        if (IRSurlCount > 0) {
            urls.reserve(static_cast<size_t>(IRSurlCount));
            for (size_t i = 0; i < static_cast<size_t>(IRSurlCount); ++i) {
                urls.push_back(slotText(IRSurls + i * kUrlSlotSize));
            }
        }
    } catch (const std::exception&) {
        logError(
            " 复制IRSurls时，分配内存失败，无法继续执行下去---ChannelManager::SetCorvaneParam");
        return ERR_NO_MEMORY;
    }

    ScopedLock guard(&m_managerLock);
    const bool started = m_bStarted;
    GlobalParamCmdMsg cmd;
    try {
        if (started) {
            cmd.IRSurls = urls;  // only this call's URLs go out
        }
        reserveMore(m_globals.m_IRSurls, urls.size());
    } catch (const std::exception&) {
        logError(
            " 记录IRSurls时，分配内存失败，无法继续执行下去---ChannelManager::SetCorvaneParam");
        return ERR_NO_MEMORY;
    }
    m_globals.m_isParseKeyFrame = isParseKeyFrame;
    m_globals.m_regionalID = regionalID;
    m_globals.m_maxBandPower = maxBandPower;
    m_globals.m_waitTimeForDisorder = waitTimeForDisorder;
    // Earlier calls' URLs stay in front; the room is there, so the moves cannot fail.
    const size_t firstNew = m_globals.m_IRSurls.size();
    m_globals.m_IRSurls.insert(m_globals.m_IRSurls.end(), std::make_move_iterator(urls.begin()),
                               std::make_move_iterator(urls.end()));
    const char* firstUrl =
        firstNew < m_globals.m_IRSurls.size() ? m_globals.m_IRSurls[firstNew].c_str() : "";

    if (!started) {
        logWarning(
            "外界调用SetCorvaneParam, "
            "master尚未启动，只记录参数，并返回成功,regionalID:%d isParseKeyFrame:%s IRSurl:%s "
            "maxBandPower:%d waitTimeForDisorder:%d ---ChannelManager::SetCorvaneParam",
            regionalID, boolText(isParseKeyFrame), firstUrl, maxBandPower, waitTimeForDisorder);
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
        regionalID, boolText(isParseKeyFrame), firstUrl, maxBandPower, waitTimeForDisorder);
    return SendGlobalCmdWithTimeOut(&cmd, kBroadcastTimeoutMs);
}

int ChannelManager::SetTSRECParam(const char* pTRPAddr) {
    if (pTRPAddr == nullptr) {
        logError(" 传入的pTRPAddr为空，无法继续执行下去---ChannelManager::SetTSRECParam");
        return ERR_BAD_PARAM;
    }
    logWarning(" 准备SetTSRECParam，传入的pTRPAddr为：%s --ChannelManager::SetTSRECParam",
               pTRPAddr);
    std::string address;
    try {
        address = pTRPAddr;
    } catch (const std::exception&) {
        logError(" 复制pTRPAddr时，分配内存失败，无法继续执行下去---ChannelManager::SetTSRECParam");
        return ERR_NO_MEMORY;
    }

    ScopedLock guard(&m_managerLock);
    if (!m_bStarted) {
        m_globals.m_TRPAddr = std::move(address);
        logWarning(" 记录pTRPAddr ,模块未启动，只能直接返回---ChannelManager::SetTSRECParam");
        return ERR_OK;
    }
    TextCmdMsg cmd;
    try {
        cmd.pTRPAddr = address;
    } catch (const std::exception&) {
        logError(" 复制pTRPAddr时，分配内存失败，无法继续执行下去---ChannelManager::SetTSRECParam");
        return ERR_NO_MEMORY;
    }
    m_globals.m_TRPAddr = std::move(address);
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
