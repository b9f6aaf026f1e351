// Veltrisk, our accessor: the objects, ports, commands and status reports the master relies on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ChannelText.h"
#include "Faults.h"
#include "Journal.h"
#include "ipc/KvFileMapping.h"
#include "platform/Handle.h"
#include "platform/Socket.h"
#include "protocol/AccessorWorkParam.h"
#include "udp/UdpSocket.h"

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
    Accessor(const ChannelText& channel, const Faults& faults, Journal& journal);
    ~Accessor();
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    // Runs until StopChannel_ID for this channel, or a failure; returns the exit code.
    int run();

  private:
    using Clock = std::chrono::steady_clock;

    struct Pending {  // a command waiting for its cmdDelay
        std::vector<uint8_t> bytes;
        uint32_t cmdID;
        uint32_t tick;
        Clock::time_point due;
    };
    struct Done {  // a command executed, acknowledged again when it comes back
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    enum class Next { Continue, Exit };
    // Where commands may come from, as the block last said.
    struct MasterEndpoint {
        MasterEndpoint() = default;
        MasterEndpoint(const char (&blockIp)[16], uint16_t blockPort);
        bool sent(platform::Ipv4Address source, uint16_t sourcePort) const;
        char ip[16] = {};
        // 0 in a block: the master listens on a port the system chose and did not write down,
        // so only the address is checked.
        uint16_t port = 0;
        bool known = false;  // a block was read; without one nothing is taken
    };

    std::string objectName(const char* suffix) const;
    bool createEvent(const char* suffix, platform::UniqueHandle* event);
    bool createInfoRecord();
    int32_t fetchBlock(std::vector<uint8_t>* bytes, const char** failure) const;
    int32_t readBlock();
    int32_t bindSockets();
    bool publish(int32_t startError);
    void writeRecordInt(size_t offset, int32_t value);

    int serve();
    Clock::duration timeToNextEvent(Clock::time_point now) const;
    // Each sets *exitCode when it returns Next::Exit.
    Next receiveCommands(int* exitCode);
    void drainRemote();
    bool fromMaster(const char* sourceIp, uint16_t sourcePort);
    Next onDatagram(const uint8_t* bytes, size_t length, const char* sourceIp, uint16_t sourcePort,
                    int* exitCode);
    Next runDueCommands(int* exitCode);
    Next execute(const uint8_t* bytes, size_t length, uint32_t cmdID, uint32_t tick, int* exitCode);
    int32_t apply(uint32_t cmdID, uint32_t tick, const uint8_t* bytes, size_t length, bool* stop,
                  bool* changed);
    void acknowledge(uint32_t cmdID, uint32_t tick, int32_t result, const char* what);
    void sendStatus();
    std::string statusText() const;
    void journalSettings(const char* what);

    const ChannelText& m_channel;
    const Faults& m_faults;
    Journal& m_journal;

    platform::UniqueHandle m_condition;
    platform::UniqueHandle m_resultEvent;
    platform::UniqueHandle m_portEvent;
    KvFileMapping m_infoRecord;
    bool m_hasInfoRecord = false;
    UdpSocket m_remote;
    UdpSocket m_local;
    bool m_bound = false;
    bool m_haveBlock = false;
    MasterEndpoint m_master;
    Clock::time_point m_lastMasterCheck;

    Settings m_settings;
    std::vector<uint8_t> m_receiveBuffer;
    std::vector<uint8_t> m_sendBuffer;
    std::deque<Pending> m_pending;
    std::deque<Done> m_done;
    Clock::time_point m_nextStatus;
};

}  // namespace corvane::accessor
