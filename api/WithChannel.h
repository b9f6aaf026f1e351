// The opening every per-channel export shares: the manager, and the caller's identifier turned
// into a ChannelId.
#pragma once

#include "api/ApiChannelId.h"
#include "api/ExportGuard.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

namespace corvane {

// A null identifier is never read: the manager refuses it and says so in the log. Without a
// manager (no memory for it) the result is ERR_NO_MEMORY.
template <class Operation>
int withChannel(const ApiChannelId* pChannelId, Operation operation) noexcept {
    return exportGuard([&]() -> int {
        ChannelManager* manager = ChannelManager::getInstance();
        if (manager == nullptr) {
            return ERR_NO_MEMORY;
        }
        if (pChannelId == nullptr) {
            return operation(*manager, nullptr);
        }
        const ChannelId id = toChannelId(pChannelId);
        return operation(*manager, &id);
    });
}

}  // namespace corvane
