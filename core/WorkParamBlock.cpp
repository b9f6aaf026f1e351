// Writing a channel's work parameter block, which its accessor reads at start and at a sync.
#include <cstring>
#include <memory>
#include <new>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/ObjectNames.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {

int ChannelManager::writeWorkParamBlock(KvFileMapping* mapping, const ChannelId& id) {
    const ChannelInfo* channel = m_registry.findHeld(id);
    if (!channel || !mapping) {
        return ERR_NO_CHANNEL;
    }
    AccessorWorkParam param;
    param.regionalID = m_globals.m_regionalID;
    param.maxBandPower = m_globals.m_maxBandPower;
    param.isParseKeyFrame = m_globals.m_isParseKeyFrame;
    param.waitTimeForDisorder = m_globals.m_waitTimeForDisorder;
    param.IRSurls = m_globals.m_IRSurls;
    // The address and port the controller listens on; before the first start these are the
    // values InitCorvane recorded, which the controller will be started with.
    if (const UdpCommCtrl* udp = m_pUdpCommCtrl.get()) {
        std::memcpy(param.masterIP, udp->m_IP, sizeof param.masterIP);
        param.masterPort = udp->m_port;
    } else {
        std::memcpy(param.masterIP, m_masterIP, sizeof param.masterIP);
        param.masterPort = m_masterPort;
    }
    param.maxConnNum = channel->m_maxConnNum;
    param.streamType = channel->m_streamType;
    param.bRecord = channel->m_bRecord;
    if (channel->m_bRecord) {
        param.NasID = channel->m_nasID;
        param.storagePath = channel->m_storagePath;
        param.pParam = channel->m_pParam.get();
        param.paramLength = channel->m_paramLength;
        param.TRPAddr = m_globals.m_TRPAddr;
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
