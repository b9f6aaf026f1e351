// Creation of the one ChannelManager of the process.
#include "core/ChannelManager.h"

#include <atomic>
#include <new>

#include "log/LogSink.h"
#include "sync/ScopedLock.h"

namespace corvane {

namespace {

// Built when the library loads, before any export can run.
ExclusiveLock g_creationLock;
// Release on store and acquire on the unlocked read: a caller that sees the pointer also sees
// the finished object.
std::atomic<ChannelManager*> g_instance{nullptr};

}  // namespace

ChannelManager::ChannelManager() {
    openLog();
}

ChannelManager* ChannelManager::getInstance() {
    ChannelManager* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    ScopedLock guard(&g_creationLock);
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        try {
            instance = new (std::nothrow) ChannelManager();
        } catch (...) {
            // A member that could not get its memory: no manager this time.
            instance = nullptr;
        }
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

}  // namespace corvane
