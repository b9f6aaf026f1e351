// Bridge to the recording module library (Dravenor): loading, its entry points, unloading.
#include "record/RecorderModule.h"

#include "corvane/Corvane.h"
#include "platform/Paths.h"
#include "sync/ScopedLock.h"

namespace corvane {

namespace {

const char kModuleBaseName[] = "Dravenor";

// The module's entry points take their arguments the C way: the caller removes them.
using StartFunction = int(CORVANE_CALL*)();
using StopFunction = int(CORVANE_CALL*)();
using ExplainFunction = int(CORVANE_CALL*)(int errorCode, char* pBuffer, int bufferLen);
using DelEmptyFileFunction = int(CORVANE_CALL*)(const char* storagePath, const void* pChannelId,
                                                int number);

}  // namespace

// Must stay in the order of the Entry enum: loadPath fills m_entries[i] from kEntryNames[i], and
// calls index m_entries by Entry.
const char* const RecorderModule::kEntryNames[kEntryCount] = {
    "Start",         "Stop",
    "AddChannel",    "RemoveChannel",
    "SetTSRECParam", "GetChannelStatus",
    "SetProgram",    "WritePPMFrame",
    "SetParameter",  "getErrorCodeExplain",
    "DelEmptyFile",
};

// Unloading here tells a loaded module to stop before its library is freed.
RecorderModule::~RecorderModule() {
    unload();
}

bool RecorderModule::load() {
    return load(platform::executableDirectory());
}

bool RecorderModule::load(const std::string& directory) {
    return loadPath(platform::libraryPathIn(directory, kModuleBaseName));
}

bool RecorderModule::loadPath(const std::string& path) {
    // Exclusive for the whole swap, so no call can run while the old module is stopped and the new
    // one is bound.
    ScopedLock guard(&m_lock, ScopedLock::Exclusive);
    // Any previous module is stopped and freed first; an empty path or a failed load then leaves
    // nothing loaded.
    unloadLocked();
    if (path.empty() || !m_library.load(path)) {
        return false;
    }
    bool all = true;
    // Every name is looked up even after one is missing, so a partial module still has its Stop
    // bound for Stop() and unload.
    for (int i = 0; i < kEntryCount; ++i) {
        m_entries[i] = m_library.symbol(kEntryNames[i]);
        all = all && m_entries[i] != nullptr;
    }
    // The library stays loaded when an entry is missing; only m_bReady records that the set is
    // incomplete.
    m_bReady = all;
    return all;
}

bool RecorderModule::isLoaded() const {
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    return m_library.isLoaded();
}

bool RecorderModule::isReady() const {
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    return m_bReady;
}

int RecorderModule::Start() {
    // The shared lock is held across the module call, so an unload waits until Start returns.
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    if (!m_bReady) {
        return ERR_RECORDER_NOT_READY;
    }
    return entry<StartFunction>(kStart)();
}

int RecorderModule::Stop() {
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    // Checks the library and its Stop entry only, not m_bReady, so an incomplete module can still
    // be stopped.
    if (!m_library.isLoaded() || m_entries[kStop] == nullptr) {
        return ERR_RECORDER_NOT_READY;
    }
    return entry<StopFunction>(kStop)();
}

int RecorderModule::DelEmptyFile(const char* storagePath, const void* pChannelId, int number) {
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    if (!m_bReady) {
        return ERR_RECORDER_NOT_READY;
    }
    return entry<DelEmptyFileFunction>(kDelEmptyFile)(storagePath, pChannelId, number);
}

void RecorderModule::getErrorCodeExplain(int errorCode, char* pBuffer, int bufferLen) {
    // The success flag from explainError is dropped.
    explainError(errorCode, pBuffer, bufferLen);
}

bool RecorderModule::explainError(int errorCode, char* pBuffer, int bufferLen) {
    // Arguments are checked before taking the lock; a zero or negative length returns false.
    if (pBuffer == nullptr || bufferLen < 1) {
        return false;
    }
    ScopedLock guard(&m_lock, ScopedLock::Shared);
    if (!m_bReady) {
        return false;
    }
    entry<ExplainFunction>(kGetErrorCodeExplain)(errorCode, pBuffer, bufferLen);
    return true;
}

int RecorderModule::unload() {
    ScopedLock guard(&m_lock, ScopedLock::Exclusive);
    return unloadLocked();
}

// Caller must hold m_lock exclusive. Stop runs before the entries are cleared and the library is
// reset, so no entry pointer outlives the mapped code.
int RecorderModule::unloadLocked() {
    int result = ERR_RECORDER_NOT_READY;
    if (m_library.isLoaded() && m_entries[kStop] != nullptr) {
        result = entry<StopFunction>(kStop)();
    }
    m_bReady = false;
    for (auto& function : m_entries) {
        function = nullptr;
    }
    m_library.reset();
    return result;
}

}  // namespace corvane
