// Exported functions that start and stop the module.
#include "api/ExportGuard.h"
#include "core/ChannelManager.h"
#include "corvane/Corvane.h"

// The address and port go to the manager unchanged, and a missing manager gives ERR_NO_MEMORY.
extern "C" CORVANE_API int CORVANE_CALL InitCorvane(const char* pIpAddress, unsigned short port) {
    return corvane::exportGuard([&] {
        corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
        return manager ? manager->InitCorvane(pIpAddress, port) : ERR_NO_MEMORY;
    });
}

// StartCorvane and StopCorvane pass the manager's own code back, and any escaping exception
// becomes ERR_FAILED.
extern "C" CORVANE_API int CORVANE_CALL StartCorvane(void) {
    return corvane::exportGuard([] {
        corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
        return manager ? manager->StartCorvane() : ERR_NO_MEMORY;
    });
}

// StopCorvane fetches the same instance and follows the same null handling as the call above.
extern "C" CORVANE_API int CORVANE_CALL StopCorvane(void) {
    return corvane::exportGuard([] {
        corvane::ChannelManager* manager = corvane::ChannelManager::getInstance();
        return manager ? manager->StopCorvane() : ERR_NO_MEMORY;
    });
}
