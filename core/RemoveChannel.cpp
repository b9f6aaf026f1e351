// Removing a channel: its accessor stopped, its empty record files deleted, its record erased.
#include "core/ChannelManager.h"
#include "core/ChannelOpening.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "sync/ScopedLock.h"

namespace corvane {

int ChannelManager::RemoveChannel(const ChannelId* pId) {
    if (refuseNullChannel(pId, " 删除频道时，频道ID为空指针---ChannelManager::RemoveChannel")) {
        return ERR_BAD_PARAM;
    }
    const ChannelId& id = *pId;
    logWarning(" 准备删除频道（ID:%.4s %d）--ChannelManager::RemoveChannel", id.code, id.number);
    ScopedLock managerGuard(&m_managerLock);
    {
        // The stop runs under the registry lock taken shared, so status calls, the receive thread
        // and the monitor go on meanwhile; every other writer of the map waits for m_managerLock.
        SharedRegistry registry = m_registry.shared();
        ChannelInfo* channel = registry.find(id);
        if (!channel) {
            logError(" 删除频道（ID:%.4s %d）时，找不到该频道---ChannelManager::RemoveChannel",
                     id.code, id.number);
            return ERR_NO_CHANNEL;
        }
        // A relaunch under way ends with its accessor ended, and the monitor claims none anew.
        channel->beginStop();
        const int stopped = StopChannel_noLock(id, channel->m_localPort, channel->m_hProcess.get());
        if (stopped < 0) {
            channel->endStop(false);
            logError(
                " 删除频道（ID:%.4s %d）时，停止对应进程失败，ret：%d "
                "--ChannelManager::RemoveChannel",
                id.code, id.number, stopped);
            return stopped;
        }
        // Still marked as stopping: no claim is made until the record is gone.
        channel->setStartCalled(false);
        channel->setProcess(platform::UniqueHandle(), 0);
        if (channel->m_bRecord && m_bRecorderLoaded) {
            const int deleted = m_recorderModule.DelEmptyFile(
                channel->m_storagePath.c_str(), &channel->m_channelId, channel->m_channelId.number);
            logWarning(
                " 删除频道（ID:%.4s "
                "%d）时，该频道是录制的，调用录制模块的DelEmptyFile删除文件接口，"
                "ret：%d --ChannelManager::RemoveChannel",
                id.code, id.number, deleted);
        }
    }
    // The record owns its work parameter block (unmapped, closed and destroyed with it) and its
    // copy of the host's black-box block: erasing it releases both.
    ExclusiveRegistry registry = m_registry.exclusive();
    registry.erase(registry.find(id));
    logWarning(" 删除频道（ID:%.4s %d） 成功--ChannelManager::RemoveChannel", id.code, id.number);
    return ERR_OK;
}

}  // namespace corvane
