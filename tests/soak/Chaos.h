// The soak's chaos thread: kills accessors of the soak's channels and sends the master and the
// accessors bad datagrams and well-formed ones from strangers.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace soak {

struct ChaosCounts {
    std::atomic<uint64_t> kills{0};
    std::atomic<uint64_t> garbage{0};   // random bytes and cut or stretched messages
    std::atomic<uint64_t> foreign{0};   // well-formed, to the master, about unknown channels
    std::atomic<uint64_t> commands{0};  // well-formed commands to accessors from a stranger
};

class Chaos {
  public:
    // `masterPort`: the port the soak hands to InitCorvane; the master's current one is also read
    // from the agent record, as a local agent does.
    Chaos(uint64_t seed, std::string journalFolder, std::vector<std::string> channelTexts,
          uint16_t masterPort, int killEveryMs);
    ~Chaos();
    Chaos(const Chaos&) = delete;
    Chaos& operator=(const Chaos&) = delete;

    bool start();
    void stop();
    const ChaosCounts& counts() const { return m_counts; }

  private:
    void run();
    void killOne();
    void sendBurst();
    void refreshMasterPort();

    std::mt19937_64 m_random;
    std::string m_journalFolder;
    std::vector<std::string> m_channelTexts;
    uint16_t m_masterPort;
    uint16_t m_publishedPort = 0;
    int m_killEveryMs;
    intptr_t m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    ChaosCounts m_counts;
};

}  // namespace soak
