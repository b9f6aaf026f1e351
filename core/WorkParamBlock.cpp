// Writing a channel's work parameter block, which its accessor reads at start and at a sync, and
// measuring the blocks before a setting is accepted.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "log/LogSink.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/ObjectNames.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

void ChannelManager::buildWorkParam(const ChannelInfo* channel, AccessorWorkParam& param) const {
    param.regionalID = m_globals.m_regionalID;
    param.maxBandPower = m_globals.m_maxBandPower;
    param.isParseKeyFrame = m_globals.m_isParseKeyFrame;
    param.waitTimeForDisorder = m_globals.m_waitTimeForDisorder;
    param.IRSurls = m_globals.m_IRSurls;
    // The address and port the controller listens on (a restart without InitCorvane listens on
    // a port the system chose: the accessor must learn that one, to report its status there and
    // to tell the master's commands from a stranger's); before the first start these are the
    // values InitCorvane recorded, which the controller will be started with.
    if (const UdpCommCtrl* udp = m_pUdpCommCtrl.get()) {
        std::memcpy(param.masterIP, udp->m_IP, sizeof param.masterIP);
        param.masterPort = udp->m_boundPort;
    } else {
        std::memcpy(param.masterIP, m_masterIP, sizeof param.masterIP);
        param.masterPort = m_masterPort;
    }
    const AccessorWorkParam unset;
    param.maxConnNum = channel ? channel->m_maxConnNum : unset.maxConnNum;
    param.streamType = channel ? channel->m_streamType : unset.streamType;
    param.bRecord = channel && channel->m_bRecord;
    if (param.bRecord) {
        param.NasID = channel->m_nasID;
        param.storagePath = channel->m_storagePath;
        param.pParam = channel->m_pParam.get();
        param.paramLength = channel->m_paramLength;
        param.TRPAddr = m_globals.m_TRPAddr;
    }
}

int ChannelManager::checkBlocksFit_noLock(const ChannelInfo* channel) {
    try {
        // One record for every measure: after the first, its copies reuse the room they have.
        AccessorWorkParam param;
        const auto fits = [this, &param](const ChannelInfo* measured) {
            buildWorkParam(measured, param);
            return param.serializedSize() <= objectnames::kWorkParamBlockSize;
        };
        if (channel) {
            return fits(channel) ? ERR_OK : ERR_BAD_PARAM;
        }
        // A channel added later starts from the block without settings of its own.
        bool every = fits(nullptr);
        m_registry.forEachHeld(
            [&every, &fits](const ChannelInfo& registered) { every = every && fits(&registered); });
        return every ? ERR_OK : ERR_BAD_PARAM;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

bool ChannelManager::workParamBytes(const ChannelInfo& channel, std::vector<uint8_t>& bytes) const {
    try {
        AccessorWorkParam param;
        buildWorkParam(&channel, param);
        const uint64_t size = param.serializedSize();
        if (size > objectnames::kWorkParamBlockSize) {
            return false;
        }
        bytes.assign(static_cast<size_t>(size), 0);
        return param.serialize(bytes.data(), size) >= 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int ChannelManager::writeWorkParamBlock(KvFileMapping* mapping, const ChannelId& id) {
    const ChannelInfo* channel = m_registry.findHeld(id);
    if (!channel || !mapping) {
        return ERR_NO_CHANNEL;
    }
    AccessorWorkParam param;
    try {
        buildWorkParam(channel, param);
    } catch (const std::bad_alloc&) {
        logError(
            " 为频道：%.4s%d 准备工作参数时，分配内存失败，无法继续执行下去---ChannelManager::"
            "writeWorkParamBlock",
            id.code, id.number);
        return ERR_NO_MEMORY;
    }
    const uint64_t size = param.serializedSize();
    if (!mapping->view() || size > objectnames::kWorkParamBlockSize) {
        // The channel cannot be started again until it is removed and added anew.
        mapping->unmap();
        mapping->close();
        return ERR_SERIALIZE;
    }
    // Serialised aside and written through the file: a block a local user shrank fails with
    // ERR_MAPPING instead of faulting the host.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow)
                                         uint8_t[objectnames::kWorkParamBlockSize]());
    if (!bytes) {
        return ERR_NO_MEMORY;
    }
    param.serialize(bytes.get(), objectnames::kWorkParamBlockSize);
    if (!mapping->write(0, bytes.get(), objectnames::kWorkParamBlockSize)) {
        return ERR_MAPPING;
    }
    return ERR_OK;
}

}  // namespace corvane
