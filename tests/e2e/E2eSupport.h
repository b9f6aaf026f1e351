// Test helper: the module started on loopback in this process, driving our real accessor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "platform/Environment.h"
#include "platform/NamedObjects.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "protocol/CmdMsg.h"
#include "protocol/ObjectNames.h"
#include "supervise/AccessorLauncher.h"
#include "support/LogCapture.h"
#include "support/UniqueNames.h"
#include "udp/UdpSocket.h"

namespace corvane::testing {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls `condition` every 20 ms for up to `limitMs`; generous limits keep busy machines green.
template <class Condition>
bool eventually(Condition condition, int limitMs = 20000) {
    const auto start = Clock::now();
    while (!condition()) {
        if (msSince(start) > limitMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool hasLine(const LogCapture& log, const std::string& text) {
    for (const LogLine& line : log.lines()) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

// A loopback port nobody listens on right now.
inline uint16_t freeUdpPort() {
    UdpSocket probe;
    if (!probe.create(platform::SocketType::Datagram) || !probe.bind(0, "127.0.0.1")) {
        return 0;
    }
    const uint16_t port = probe.boundPort();
    probe.close();
    return port;
}

// The accessor's journal of one channel: one line per event it saw (see docs/accessor.md).
class Journal {
  public:
    static std::string folder() {
        static const std::string path = [] {
            char name[64];
            std::snprintf(name, sizeof name, "journal-%u", platform::currentProcessId());
            return platform::executableDirectory() + platform::pathSeparator() + name;
        }();
        return path;
    }

    explicit Journal(const ChannelId& id)
        : m_path(folder() + platform::pathSeparator() + channelIdText(id) + ".journal") {}

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::ifstream in(m_path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            result.push_back(line);
        }
        return result;
    }
    // Lines that begin with `prefix`.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const std::string& line : lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }
    size_t count(const std::string& prefix) const { return linesStartingWith(prefix).size(); }
    // The process id of the accessor's latest start; 0 when it never started.
    uint32_t lastPid() const {
        const std::vector<std::string> starts = linesStartingWith("start ");
        return starts.empty() ? 0 : static_cast<uint32_t>(std::stoul(starts.back().substr(6)));
    }

  private:
    std::string m_path;
};

// Removes the program's journal folder once every test has run and stopped its module, so runs
// leave nothing in the build tree. An accessor still closing its journal keeps a file: the
// removal is best effort.
class JournalFolderCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(Journal::folder(), ignored);
    }
};
inline const bool kJournalFolderCleanupRegistered =
    (::testing::AddGlobalTestEnvironment(new JournalFolderCleanup), true);

// While it lives the host's current folder holds no accessor, so every launch (and relaunch by
// the monitor) fails at once: an accessor killed meanwhile stays gone.
class LaunchesFail {
  public:
    explicit LaunchesFail(const std::string& name)
        : m_home(std::filesystem::current_path()), m_empty(m_home / name) {
        std::filesystem::create_directories(m_empty);
        std::filesystem::current_path(m_empty);
    }
    ~LaunchesFail() { end(); }
    LaunchesFail(const LaunchesFail&) = delete;
    LaunchesFail& operator=(const LaunchesFail&) = delete;

    void end() {
        if (m_active) {
            m_active = false;
            std::filesystem::current_path(m_home);
            std::error_code ignored;
            std::filesystem::remove(m_empty, ignored);
        }
    }

  private:
    std::filesystem::path m_home;
    std::filesystem::path m_empty;
    bool m_active = true;
};

// Every test program of this folder runs in its own process with its own channels, port,
// accessor faults and journal folder, so the programs can run side by side.
class ModuleTest : public ::testing::Test {
  protected:
    // Faults for our accessor, "<channel text>:<fault>,...;..." (docs/accessor.md); they apply to
    // accessors launched after the call.
    static void setFaults(const std::string& faults) {
        platform::setEnvironmentVariable("VELTRISK_FAULTS", faults.c_str());
    }

    void SetUp() override {
        manager = ChannelManager::getInstance();
        ASSERT_NE(manager, nullptr);
        platform::setEnvironmentVariable("VELTRISK_JOURNAL", Journal::folder().c_str());
        std::filesystem::create_directories(Journal::folder());
        port = freeUdpPort();
        ASSERT_NE(port, 0);
        ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
        ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    }

    void TearDown() override {
        manager->StopCorvane();
        setFaults("");
    }

    ChannelId addChannel() {
        const ChannelId id = uniqueChannelId();
        EXPECT_EQ(manager->AddChannel(&id, 1), ERR_OK);
        return id;
    }

    static std::string text(const ChannelId& id) { return channelIdText(id); }

    static bool accessorRuns(const ChannelId& id) { return AccessorLauncher::isProcessExist(id); }

    // An accessor this master did not launch, as one left over from an earlier run of the host;
    // returns once it runs.
    platform::UniqueHandle launchLeftOver(const ChannelId& id) {
        char commandText[32] = {};
        std::snprintf(commandText, sizeof commandText, "%.4s%d", id.code, id.number);
        const std::string program = platform::executableFileName("Veltrisk");
        uint32_t error = 0;
        platform::UniqueHandle process(
            platform::launchProcess(program.c_str(), commandText, &error));
        EXPECT_TRUE(process) << error;
        EXPECT_TRUE(process && eventually([&] { return accessorRuns(id); }));
        return process;
    }

    // Kills the channel's accessor as an operator would, by its process id.
    static bool killAccessor(const ChannelId& id) {
        const uint32_t pid = Journal(id).lastPid();
        return pid != 0 && platform::killProcessById(pid);
    }

    // Kills the accessor while no relaunch can succeed (a LaunchesFail lives), and waits until
    // the monitor has tried.
    void killWhileLaunchesFail(const ChannelId& id) {
        const std::string failed = " monitor线程 发现频道ID：" + text(id) +
                                   " 对应进程不存在，但创建进程失败---liveAccessorMonitorProc";
        ASSERT_TRUE(killAccessor(id));
        ASSERT_TRUE(eventually([&] { return !accessorRuns(id); }));
        ASSERT_TRUE(eventually([&] { return logged(failed); }));
    }

    // A handle of our own to the accessor the master holds for the channel (null when none).
    platform::UniqueHandle processOf(const ChannelId& id) {
        return manager->inspectChannel(id, [](const ChannelInfo* channel) {
            if (!channel || !channel->m_hProcess) {
                return platform::UniqueHandle();
            }
            return platform::UniqueHandle(
                platform::duplicateProcessHandle(channel->m_hProcess.get()));
        });
    }

    // `read(const ChannelInfo*)` under the manager's locks; null when the channel is not
    // registered.
    template <class Read>
    auto withRecord(const ChannelId& id, Read read) {
        return manager->inspectChannel(id, read);
    }

    // Recording settings through the recording command, which stores them for a channel that is
    // not started or whose accessor is gone. The module must run.
    int setRecording(const ChannelId& id, int nasID, const std::string& storagePath,
                     const std::string& blackBox = std::string("\x01\x02\x03\x04\x05", 5)) {
        return manager->SetChannelRecord(&id, nasID, storagePath.c_str(), blackBox.data(),
                                         static_cast<uint32_t>(blackBox.size()));
    }

    // Datagrams the master sent with this command ID, as its log says.
    size_t sentCount(uint32_t cmdID) const {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "发送命令：cmdID:%u ", cmdID);
        size_t count = 0;
        for (const LogLine& line : log.lines()) {
            if (line.text.rfind(prefix, 0) == 0) {
                ++count;
            }
        }
        return count;
    }

    bool logged(const std::string& text) const { return hasLine(log, text); }

    // The named object exists right now (opened and closed again; a probe creates nothing).
    static bool eventExists(const std::string& name) {
        platform::UniqueHandle event(platform::openNamedEvent(name.c_str()));
        return static_cast<bool>(event);
    }

    ChannelManager* manager = nullptr;
    uint16_t port = 0;
    LogCapture log;
};

}  // namespace corvane::testing
