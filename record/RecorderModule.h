// Bridge to the recording module library (Dravenor): loading, its entry points, unloading.
#pragma once

#include <string>

#include "platform/DynamicLibrary.h"
#include "sync/RWLock.h"

namespace corvane {

// Every call into the module holds m_lock shared and unloading holds it exclusive, so a call
// that overlaps an unload either finishes first or finds the module gone: it never runs code
// that is no longer mapped. m_lock is innermost: nothing else is locked while it is held.
class RecorderModule {
  public:
    static constexpr int kEntryCount = 11;
    // The names looked up, in lookup order.
    static const char* const kEntryNames[kEntryCount];

    RecorderModule() = default;
    ~RecorderModule();
    RecorderModule(const RecorderModule&) = delete;
    RecorderModule& operator=(const RecorderModule&) = delete;

    // Loads the module from the executable's folder, or from `directory`; a module already
    // loaded is unloaded first. The library stays loaded whatever the lookups give; true only
    // when all eleven entries were found.
    bool load();
    bool load(const std::string& directory);
    bool isLoaded() const;
    // Loaded with all eleven entries.
    bool isReady() const;

    // These need a ready module and give ERR_RECORDER_NOT_READY otherwise.
    int Start();
    int DelEmptyFile(const char* storagePath, const void* pChannelId, int number);
    // Needs only the library and its "Stop", as a module that is loaded but incomplete is
    // still told to stop.
    int Stop();
    // Does nothing unless the module is ready.
    void getErrorCodeExplain(int errorCode, char* pBuffer, int bufferLen);
    // Asks the module for the text of one of its codes; false, with nothing written, when the
    // module is not ready or the buffer is unusable.
    bool explainError(int errorCode, char* pBuffer, int bufferLen);

    // Calls "Stop" when the library has it, then frees the library. Its result is Stop's, or
    // ERR_RECORDER_NOT_READY when nothing was called.
    int unload();

  private:
    enum Entry {
        kStart,
        kStop,
        kAddChannel,
        kRemoveChannel,
        kSetTSRECParam,
        kGetChannelStatus,
        kSetProgram,
        kWritePPMFrame,
        kSetParameter,
        kGetErrorCodeExplain,
        kDelEmptyFile,
    };

    bool loadPath(const std::string& path);
    int unloadLocked();
    template <class Function>
    Function entry(Entry which) const {
        return reinterpret_cast<Function>(m_entries[which]);
    }

    mutable RWLock m_lock;
    platform::DynamicLibrary m_library;
    platform::LibrarySymbol m_entries[kEntryCount] = {};
    bool m_bReady = false;
};

}  // namespace corvane
