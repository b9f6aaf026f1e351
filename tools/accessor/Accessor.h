// Veltrisk, our accessor: the objects, ports, commands and status reports the master relies on,
// through the accessor kit, with the journal and faults the tests read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Faults.h"
#include "Journal.h"
#include "corvane/Accessor.hpp"
#include "protocol/AccessorWorkParam.h"

namespace corvane::accessor {

enum ExitCode : int {
    kExitStopped = 0,    // StopChannel_ID for this channel
    kExitUsage = 2,      // no channel text
    kExitFault = 3,      // a dieAt fault
    kExitDuplicate = 4,  // another accessor serves this channel
    kExitObjects = 5,    // a named object it must create could not be
    kExitSocket = 6,     // the command socket failed while running
};

// What the accessor holds: the block's fields, then whatever later commands changed.
struct Settings {
    AccessorWorkParam block;  // pParam unused: the bytes live in recordParam
    std::vector<uint8_t> recordParam;
    std::vector<uint8_t> recordParameter;  // the last SetRecordParameter_ID block
    uint32_t topologyUpdates = 0;
};

class Accessor {
  public:
    Accessor(const std::string& channelText, const Faults& faults, Journal& journal);
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    // Runs until StopChannel_ID for this channel, or a failure; returns the exit code.
    int run();

  private:
    using Clock = std::chrono::steady_clock;

    struct Pending {  // a command waiting for its cmdDelay, with its own copy of the bytes
        std::vector<uint8_t> bytes;
        Clock::time_point due;
    };
    enum class Next { Continue, Exit };

    bool createObject(unsigned which, const char* suffix);
    int32_t readBlock();
    bool publish(int32_t startError);

    int serve();
    Clock::duration timeToNextEvent(Clock::time_point now) const;
    // Each sets *exitCode when it returns Next::Exit.
    Next receiveCommand(uint32_t waitMs, int* exitCode);
    Next onDatagram(int received, const CorvaneAccCommand& command, int* exitCode);
    Next runDueCommands(int* exitCode);
    Next execute(const CorvaneAccCommand& command, int* exitCode);
    int32_t apply(const CorvaneAccCommand& command, bool* stop, bool* changed);
    void acknowledge(const CorvaneAccCommand& command, int32_t result, const char* what);
    void sendStatus();
    std::string statusText() const;
    void journalSettings(const char* what);

    const std::string m_channelText;
    const Faults& m_faults;
    Journal& m_journal;

    acc::Accessor m_kit;  // every object and socket, closed with it
    bool m_bound = false;
    bool m_haveBlock = false;

    Settings m_settings;
    std::deque<Pending> m_pending;
    Clock::time_point m_nextStatus;
};

}  // namespace corvane::accessor
