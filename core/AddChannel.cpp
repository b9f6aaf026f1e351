// Registering a channel: its record and its work parameter block.
#include <new>
#include <string>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "log/LogSink.h"
#include "platform/NamedObjects.h"
#include "protocol/ObjectNames.h"
#include "sync/ScopedLock.h"

namespace corvane {

namespace {

// Null when memory runs out, whether for the object or for its lock.
OwnedFileMapping newFileMapping() {
    try {
        return OwnedFileMapping(new (std::nothrow) KvFileMapping());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

int ChannelManager::AddChannel(const ChannelId* id, int streamType) {
    if (id == nullptr) {
        // A host that passes no identifier gets a refusal it can read in the log, not a crash.
        logError(" 添加频道时，频道ID为空指针---ChannelManager::AddChannel");
        return ERR_BAD_PARAM;
    }
    logWarning(" 准备添加频道（ID:%.4s %d）流类型：%d ---ChannelManager::AddChannel", id->code,
               id->number, streamType);

    ScopedLock managerGuard(&m_managerLock);
    ExclusiveRegistry registry = m_registry.exclusive();

    if (registry.contains(*id)) {
        logError(" 该频道（ID:%.4s %d）已经添加过---ChannelManager::AddChannel", id->code,
                 id->number);
        return ERR_ALREADY_DONE;
    }

    OwnedFileMapping mapping = newFileMapping();
    if (!mapping) {
        logError(
            " 添加频道（ID:%.4s %d）前，为KvFileMapping实例分配内存时，失败---ChannelManager::"
            "AddChannel",
            id->code, id->number);
        return ERR_NO_MEMORY;
    }
    try {
        const std::string name = objectnames::workParamBlock(*id);
        const int32_t created = mapping->create(name.c_str(), objectnames::kWorkParamBlockSize);
        if (created < 0) {
            const bool outOfMemory = platform::isOutOfMemoryError(platform::lastError());
            mapping.reset();
            if (outOfMemory) {
                logError(
                    " 添加频道（ID:%.4s %d）时，准备共享内存时，分配内存失败---ChannelManager::"
                    "AddChannel",
                    id->code, id->number);
                return ERR_NO_MEMORY;
            }
            logError(
                " 添加频道（ID:%.4s %d）时，准备共享内存时，create失败---ChannelManager::"
                "AddChannel",
                id->code, id->number);
            return ERR_MAPPING;
        }
        // A block that already exists belongs to someone else, e.g. an accessor of an earlier
        // run: writing our parameters into it would hand them to a process we do not control.
        if (created == 1 || !mapping->map()) {
            mapping.reset();
            logError(
                " 添加频道（ID:%.4s %d）前，为该频道对应accessor进程准备工作参数共享内存时，失败"
                "---ChannelManager::AddChannel",
                id->code, id->number);
            return ERR_FAILED;
        }
        // New, so all zeros already. The view is kept for inspection only: the master writes
        // the block through writeWorkParamBlock, never through it.

        // The record goes in whole or not at all: the registry never holds a half-built one.
        ChannelInfo& info = registry.add(*id);
        info.m_streamType = streamType;
        info.m_pPacketParamFileMap.reset(mapping.release());  // the record owns it now
    } catch (const std::bad_alloc&) {
        mapping.reset();
        logError(
            " 添加频道（ID:%.4s %d）前，为KvFileMapping实例分配内存时，失败---ChannelManager::"
            "AddChannel",
            id->code, id->number);
        return ERR_NO_MEMORY;
    }

    logWarning(" 添加频道（ID:%.4s %d）成功,流类型：%d ---ChannelManager::AddChannel", id->code,
               id->number, streamType);
    return ERR_OK;
}

}  // namespace corvane
