// Stopping channels and the module: asked exits, forced ends, and what a stop leaves behind.
#include "e2e/E2eSupport.h"

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include "support/OpenDescriptors.h"
#endif

namespace corvane::testing {
namespace {

class StopTest : public ModuleTest {
  protected:
    ChannelId startedChannel(const std::string& faults) {
        const ChannelId id = addChannel();
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }
};

#if defined(_WIN32)
constexpr uint32_t kKilledByStopChannel = 0;
constexpr uint32_t kKilledByStopCorvane = 0xFFFFFFFF;
#else
// SIGKILL: the code given to the forced end cannot reach a POSIX process.
constexpr uint32_t kKilledByStopChannel = 128 + 9;
constexpr uint32_t kKilledByStopCorvane = 128 + 9;
#endif

TEST_F(StopTest, CooperativeAccessorGetsOneDatagramAndExitsByItself) {
    const ChannelId id = startedChannel("");
    platform::UniqueHandle process = processOf(id);
    log.clear();
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    // One datagram when the accessor is gone within the first 50 ms probe; a loaded machine or
    // an emulator may need another probe or two, never the forced end.
    EXPECT_GE(sentCount(StopChannel_ID), 1u);
    EXPECT_LE(sentCount(StopChannel_ID), 10u);
    EXPECT_TRUE(logged("通知退出成功，accessor自己退出，频道ID：" + std::string(id.code, 4) +
                       std::to_string(id.number) + "---ChannelManager::StopChannel_noLock"));
    EXPECT_FALSE(accessorRuns(id));
    EXPECT_EQ(Journal(id).count("stop"), 1u);
    uint32_t code = 1;
    ASSERT_TRUE(eventually([&] { return platform::processExitCode(process.get(), &code); }));
    EXPECT_EQ(code, 0u);
    withRecord(id, [](const ChannelInfo* channel) {
        EXPECT_FALSE(channel->m_bStartCalled);
        EXPECT_FALSE(channel->m_hProcess);
    });
    // Stopped channels are not relaunched.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(Journal(id).count("start "), 1u);
}

TEST_F(StopTest, AccessorThatIgnoresTheCommandIsEndedAfterAboutThreeSeconds) {
    const ChannelId id = startedChannel("ignoreStop");
    platform::UniqueHandle process = processOf(id);
    log.clear();
    const auto start = Clock::now();
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    EXPECT_GE(msSince(start), 2900);
    const size_t sent = sentCount(StopChannel_ID);
    EXPECT_GE(sent, 10u);
    EXPECT_LE(sent, 61u);
    uint32_t code = 1;
    ASSERT_TRUE(eventually([&] { return platform::processExitCode(process.get(), &code); }));
    EXPECT_EQ(code, kKilledByStopChannel);
    EXPECT_FALSE(accessorRuns(id));
}

TEST_F(StopTest, StopOfAChannelNeverStartedSucceedsAndSendsNothing) {
    const ChannelId id = addChannel();
    log.clear();
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    EXPECT_EQ(sentCount(StopChannel_ID), 0u);
    const ChannelId unknown = uniqueChannelId();
    EXPECT_EQ(manager->StopChannel(&unknown), ERR_NO_CHANNEL);
}

TEST_F(StopTest, ModuleStopAsksEveryAccessorAndEndsTheOneThatIgnoresIt) {
    const ChannelId first = startedChannel("");
    const ChannelId stubborn = startedChannel("ignoreStop");
    const ChannelId third = startedChannel("");
    platform::UniqueHandle processes[3] = {processOf(first), processOf(stubborn), processOf(third)};
    log.clear();
    const auto start = Clock::now();
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_GE(msSince(start), 4900);
    EXPECT_GE(sentCount(StopChannel_ID), 12u);
    const uint32_t expected[3] = {0, kKilledByStopCorvane, 0};
    for (int i = 0; i < 3; ++i) {
        uint32_t code = 1;
        ASSERT_TRUE(
            eventually([&] { return platform::processExitCode(processes[i].get(), &code); }));
        EXPECT_EQ(code, expected[i]) << i;
    }
    EXPECT_EQ(Journal(first).count("stop"), 1u);
    EXPECT_EQ(Journal(third).count("stop"), 1u);
    for (const ChannelId& id : {first, stubborn, third}) {
        withRecord(id, [](const ChannelInfo* channel) {
            EXPECT_FALSE(channel->m_bStartCalled);
            EXPECT_FALSE(channel->m_hProcess);
            EXPECT_EQ(channel->m_localPort, 0);
        });
    }
}

// The stop pass waits on the accessors' ends: it is over once they are gone, far from the 5 s
// after which it would end them by force.
TEST_F(StopTest, ModuleStopEndsOnceEveryCooperativeAccessorIsGone) {
    const ChannelId ids[3] = {startedChannel(""), startedChannel(""), startedChannel("")};
    platform::UniqueHandle processes[3] = {processOf(ids[0]), processOf(ids[1]), processOf(ids[2])};
    const auto start = Clock::now();
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_LT(msSince(start), 4000);
    for (int i = 0; i < 3; ++i) {
        uint32_t code = 1;
        ASSERT_TRUE(
            eventually([&] { return platform::processExitCode(processes[i].get(), &code); }));
        EXPECT_EQ(code, 0u) << i;
        EXPECT_EQ(Journal(ids[i]).count("stop"), 1u) << i;
    }
}

TEST_F(StopTest, StartStopStartKeepsTheAddressTextWithPortZero) {
    const ChannelId id = startedChannel("");
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_EQ(state.masterPort, 0);
    EXPECT_STREQ(state.masterIP, "127.0.0.1");
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    state = manager->moduleState();
    ASSERT_TRUE(state.udpRunning);
    EXPECT_STREQ(state.udpIP, "127.0.0.1");
    EXPECT_EQ(state.udpPort, 0);
    // The channel must be started anew, and then works on the new socket.
    EXPECT_FALSE(accessorRuns(id));
    EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
}

#if defined(__linux__)
// Children of this process that have ended but were not reaped.
int zombieChildren() {
    int zombies = 0;
    DIR* dir = opendir("/proc");
    if (!dir) {
        return -1;
    }
    const std::string parent = std::to_string(getpid());
    while (dirent* entry = readdir(dir)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == parent) {
            ++zombies;
        }
    }
    closedir(dir);
    return zombies;
}

TEST_F(StopTest, ModuleStopLeavesNoZombieAndNoDescriptor) {
    // Registered channels keep their work parameter blocks across a stop: add them first.
    const ChannelId cooperative = addChannel();
    const ChannelId killed = addChannel();
    const ChannelId stubborn = addChannel();
    manager->StopCorvane();
    const size_t before = openDescriptors();
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    setFaults(text(stubborn) + ":ignoreStop");
    for (const ChannelId& id : {cooperative, killed, stubborn}) {
        ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    }
    // One accessor dies and is relaunched; one is stopped; the rest go with the module.
    ASSERT_TRUE(killAccessor(killed));
    ASSERT_TRUE(
        eventually([&] { return Journal(killed).count("start ") == 2 && accessorRuns(killed); }));
    EXPECT_EQ(manager->StopChannel(&cooperative), ERR_OK);
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_EQ(zombieChildren(), 0);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(accessorRuns(stubborn));
}
#endif

}  // namespace
}  // namespace corvane::testing
