// The module's start and stop: address checks, repeated starts, the agent record, failed starts
// and a start that arrives while a stop is under way.
#include "e2e/E2eSupport.h"

#include <cstring>

#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "supervise/LiveAccessorMonitorCtrl.h"

namespace corvane::testing {
namespace {

class LifecycleTest : public ::testing::Test {
  protected:
    // Takes the singleton manager and a free UDP port; a port of 0 means none was found, and the
    // test stops there.
    void SetUp() override {
        manager = ChannelManager::getInstance();
        ASSERT_NE(manager, nullptr);
        port = freeUdpPort();
        ASSERT_NE(port, 0);
    }
    // Stops the module and empties the fault variable, so a fault set by one test, such as
    // ignoreStop, does not reach the next.
    void TearDown() override {
        manager->StopCorvane();
        platform::setEnvironmentVariable("VELTRISK_FAULTS", "");
    }

    // The agent record as a local agent reads it: master address text and port.
    static bool readAgentRecord(std::string* ip, uint16_t* recordPort) {
        // The named mutex is taken for the whole read, so the address and port come from one
        // publication and not from a half-written one.
        KvNamedMutex mutex;
        if (mutex.create(objectnames::kAgentRecordMutex) < 0) {
            return false;
        }
        mutex.acquire(KvNamedMutex::kWaitForever);
        KvFileMapping record;
        // A result of 1 is taken as "the record exists". The test after a stop expects false here,
        // so a stopped module leaves no record to map.
        const int32_t created = record.create(objectnames::kAgentRecordMapping, 18);
        bool found = created == 1 && record.map();
        if (found) {
            *ip = std::string(reinterpret_cast<const char*>(record.view()),
                              strnlen(reinterpret_cast<const char*>(record.view()), 16));
            *recordPort = static_cast<uint16_t>(record.view()[16] | record.view()[17] << 8);
            record.unmap();
        }
        record.close();
        mutex.release();
        return found;
    }

    ChannelManager* manager = nullptr;
    uint16_t port = 0;
    LogCapture log;
};

TEST_F(LifecycleTest, AddressTextOfSixteenOrMoreCharactersIsRefused) {
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    // This address text is 16 characters, one past the 15 taken. The refusals below must leave the
    // first call's address and port as they were.
    EXPECT_EQ(manager->InitCorvane("123.123.123.1234", 5000), ERR_BAD_PARAM);
    EXPECT_EQ(manager->InitCorvane(nullptr, 5000), ERR_BAD_PARAM);
    EXPECT_EQ(manager->InitCorvane("127.0.0.1", 0), ERR_BAD_PARAM);
    const ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_STREQ(state.masterIP, "127.0.0.1");
    EXPECT_EQ(state.masterPort, port);
}

TEST_F(LifecycleTest, StopBeforeAnyStartResetsThePortAndAStopResetsTheChannels) {
    const ChannelId id = uniqueChannelId();
    ASSERT_EQ(manager->AddChannel(&id, 1), ERR_OK);
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    log.clear();
    // With InitCorvane done but no start, a stop still resets the port to 0 and logs exactly two
    // lines.
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_EQ(manager->moduleState().masterPort, 0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, " 准备停止corvane\t模块---ChannelManager::StopCorvane");
    EXPECT_EQ(lines[1].text, " corvane整个模块停止成功---ChannelManager::StopCorvane");

    // Recording settings only a running module takes do not outlive its stop.
    auto nasIDOf = [&] {
        // A missing channel reads as 0, so a 0 here means the record is gone, not reset. After the
        // stop, -1 is the reset value.
        return manager->inspectChannel(
            id, [](const ChannelInfo* channel) { return channel ? channel->m_nasID : 0; });
    };
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    // A NAS ID of 5 is taken only while the module runs, and the stop must put it back to -1.
    ASSERT_EQ(manager->SetChannelRecord(&id, 5, "rec", "bb", 2), ERR_OK);
    ASSERT_EQ(nasIDOf(), 5);
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_EQ(manager->moduleState().masterPort, 0);
    EXPECT_EQ(nasIDOf(), -1);
}

TEST_F(LifecycleTest, SecondStartChangesNothingAndTheAgentRecordIsPublishedAtEveryStart) {
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    log.clear();
    EXPECT_EQ(manager->StartCorvane(), ERR_OK);
    EXPECT_TRUE(hasLine(log, " 模块已经启动过了---ChannelManager::StartCorvane"));
    EXPECT_FALSE(hasLine(log, " corvane整个模块启动成功---ChannelManager::StartCorvane"));
    const ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_TRUE(state.started);
    EXPECT_TRUE(state.udpRunning);
    EXPECT_TRUE(state.monitorRunning);
    EXPECT_EQ(state.udpPort, port);

    std::string ip;
    uint16_t recordPort = 0;
    ASSERT_TRUE(readAgentRecord(&ip, &recordPort));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(recordPort, port);

    ASSERT_EQ(manager->StopCorvane(), ERR_OK);
    // After the stop the agent record is gone, so a later start must publish it again, here with a
    // new port.
    EXPECT_FALSE(readAgentRecord(&ip, &recordPort));
    const uint16_t second = freeUdpPort();
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", second), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    ASSERT_TRUE(readAgentRecord(&ip, &recordPort));
    EXPECT_EQ(recordPort, second);
}

TEST_F(LifecycleTest, FailingMonitorStartStopsTheRunningControllerFirst) {
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    // The static flag makes only the next monitor start fail. The start after the checks succeeds
    // without clearing it.
    LiveAccessorMonitorCtrl::s_failNextStart = true;
    log.clear();
    EXPECT_EQ(manager->StartCorvane(), ERR_MONITOR_THREAD);
    const ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_FALSE(state.started);
    EXPECT_FALSE(state.monitorStarted);
    EXPECT_FALSE(state.udpRunning);
    EXPECT_EQ(state.udpPort, 0);  // no controller is kept
    EXPECT_FALSE(state.monitorRunning);
    // The receive thread was stopped before its controller went away, and the port is free.
    EXPECT_TRUE(hasLine(log, " 启动accessor进程监视线程失败---ChannelManager::StartCorvane"));
    // Binding the same port again succeeds only if the failed start closed its receive socket.
    UdpSocket again;
    ASSERT_TRUE(again.create(platform::SocketType::Datagram));
    EXPECT_TRUE(again.bind(port, "127.0.0.1"));
    again.close();
    EXPECT_EQ(manager->StartCorvane(), ERR_OK);
}

TEST_F(LifecycleTest, StartArrivingDuringAStopWaitsAndStartsAfresh) {
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    const ChannelId id = uniqueChannelId();
    ASSERT_EQ(manager->AddChannel(&id, 1), ERR_OK);
    // The accessor ignores the stop command, which keeps StopCorvane busy long enough for the
    // start below to arrive while it runs.
    platform::setEnvironmentVariable("VELTRISK_FAULTS",
                                     (channelIdText(id) + ":ignoreStop").c_str());
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);

    // This local capture hides the fixture's log and collects only the lines from this point on.
    LogCapture log;
    std::thread stopper([&] { manager->StopCorvane(); });
    // Waiting 1000 ms puts the stop under way before InitCorvane, which must then wait for it to
    // finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    EXPECT_EQ(manager->StartCorvane(), ERR_OK);
    stopper.join();
    // The stop finished before the address was recorded and the module started again: told by
    // the order of their lines, which no scheduling of the stopping thread can change.
    const std::vector<LogLine> lines = log.lines();
    // Gives the index of the first line that starts with the prefix, since rfind at position 0 is
    // a starts-with test. A missing line gives -1, which fails the checks below because stopDone
    // is at least 0.
    const auto at = [&lines](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.rfind(prefix, 0) == 0) {
                return static_cast<long long>(i);
            }
        }
        return -1LL;
    };
    const long long stopDone = at(" corvane整个模块停止成功");
    ASSERT_GE(stopDone, 0);
    EXPECT_LT(stopDone, at(" 传入的masterIP:127.0.0.1"));
    EXPECT_LT(stopDone, at(" corvane整个模块启动成功"));
    const ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_TRUE(state.started);
    EXPECT_TRUE(state.monitorRunning);
    EXPECT_TRUE(state.udpRunning);
    EXPECT_EQ(state.udpPort, port);
}

}  // namespace
}  // namespace corvane::testing
