// The monitor thread: relaunches the accessors of started channels, and only theirs.
#include "e2e/E2eSupport.h"

#include <cstring>
#include <filesystem>

#include "protocol/PlainCmdMsg.h"

namespace corvane::testing {
namespace {

// Fixture for the monitor tests; each test builds on addChannel, withRecord, Journal and
// accessorRuns from ModuleTest.
class MonitorTest : public ModuleTest {
  protected:
    // Adds a channel and starts it, so the monitor counts it among the channels it keeps alive; a
    // failed start is flagged but the id is still returned.
    ChannelId startedChannel() {
        const ChannelId id = addChannel();
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // Reads the local port stored in the master's record for the channel; the tests compare it
    // before and after launches to see whether the monitor replaced it.
    uint16_t localPortOf(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) { return channel->m_localPort; });
    }
};

// A kill must bring a second launch, whose start and block lines both reach a count of two in the
// journal.
TEST_F(MonitorTest, KilledAccessorIsRelaunchedWithFreshPorts) {
    const ChannelId id = startedChannel();
    // Past the first second, so its end wakes the monitor at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(killAccessor(id));
    const Journal journal(id);
    // Two start lines means one from StartChannel and one from the monitor's relaunch;
    // accessorRuns confirms the new process is up.
    ASSERT_TRUE(eventually([&] { return journal.count("start ") == 2 && accessorRuns(id); }));
    ASSERT_TRUE(eventually([&] { return journal.count("block ") == 2; }));
    // The relaunched accessor answers on the ports the monitor stored.
    const ChannelManager::ModuleState state = manager->moduleState();
    // Sending to the port stored in the record proves the monitor saved the relaunched accessor's
    // port, not the one from before the kill.
    ASSERT_TRUE(eventually([&] {
        PlainCmdMsg msg;
        msg.cmdID = NotifyUpdataTopology_ID;
        return withRecord(id, [&](const ChannelInfo* channel) {
                   return manager->SendChannelCmdWithTimeOut(id, msg, state.udpIP,
                                                             channel->m_localPort, 3000);
               }) == ERR_OK;
    }));
}

TEST_F(MonitorTest, AgentReportWakesTheMonitor) {
    // An accessor the master did not launch: only the scan or an agent's report finds it gone.
    const ChannelId id = addChannel();
    // The left-over accessor is one this test launched, so the master holds no process handle for
    // it and cannot notice its end by itself.
    platform::UniqueHandle leftOver = launchLeftOver(id);
    ASSERT_TRUE(leftOver);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    platform::terminateProcess(leftOver.get(), 0);
    ASSERT_TRUE(eventually([&] { return !accessorRuns(id); }));
    log.clear();

    // What a local agent does: the agent tool reads the agent record and reports the channel.
    char code[5] = {};
    std::memcpy(code, id.code, 4);
    const std::string number = std::to_string(id.number);
    const char* arguments[] = {"report", "--code", code, "--number", number.c_str()};
    platform::UniqueHandle agent(platform::startSiblingProcess(
        platform::executableFileName("corvane_agent").c_str(), arguments, 5));
    ASSERT_TRUE(agent);
    // Starts at 1, so the check against 0 holds only if the agent really exited with code 0.
    uint32_t agentCode = 1;
    ASSERT_TRUE(eventually([&] { return platform::processExitCode(agent.get(), &agentCode); }));
    EXPECT_EQ(agentCode, 0u);
    ASSERT_TRUE(eventually([&] { return accessorRuns(id); }));
    EXPECT_TRUE(eventually([&] {
        return logged(
            "接收到agent发来的一个LocalAccessorEXP_ID  报错命令，准备唤醒monitor线程--UdpCommCtrl::"
            "dealRecvedCmd");
    }));
    // Two start lines: the left-over launch and the monitor's relaunch after the agent's report.
    EXPECT_EQ(Journal(id).count("start "), 2u);
}

// A channel only added and one started then stopped must both stay without an accessor; the
// stopped one keeps exactly its single earlier start line.
TEST_F(MonitorTest, ChannelsNotStartedAreNeverLaunched) {
    const ChannelId added = addChannel();
    const ChannelId stopped = startedChannel();
    ASSERT_EQ(manager->StopChannel(&stopped), ERR_OK);
    // Leaves the monitor time to act; a relaunch in this wait would break the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(accessorRuns(added));
    EXPECT_FALSE(accessorRuns(stopped));
    EXPECT_EQ(Journal(added).count("start "), 0u);
    EXPECT_EQ(Journal(stopped).count("start "), 1u);
}

TEST_F(MonitorTest, FailingLaunchIsRetriedAtEveryScanUntilItWorks) {
    const ChannelId id = startedChannel();
    const uint16_t portBefore = localPortOf(id);
    // From a folder without the accessor every launch fails.
    const std::filesystem::path home = std::filesystem::current_path();
    // The folder name carries the channel's text, so each run gets a folder of its own.
    const std::filesystem::path empty = home / ("empty-" + text(id));
    std::filesystem::create_directories(empty);
    std::filesystem::current_path(empty);
    log.clear();
    ASSERT_TRUE(killAccessor(id));
    const std::string failed = " monitor线程 发现频道ID：" + std::string(id.code, 4) +
                               std::to_string(id.number) +
                               " 对应进程不存在，但创建进程失败---liveAccessorMonitorProc";
    // The failure line must appear at least twice, which shows the monitor tried again on a later
    // pass rather than giving up after one failed launch.
    const bool retried = eventually([&] {
        size_t failures = 0;
        for (const LogLine& line : log.lines()) {
            failures += line.text == failed;
        }
        return failures >= 2;
    });
    // Failed launches must leave the stored port as it was.
    EXPECT_EQ(localPortOf(id), portBefore);
    // The working folder is put back before any ASSERT can return early, so a failed check does
    // not leave later tests running from the empty folder.
    std::filesystem::current_path(home);
    std::filesystem::remove(empty);
    ASSERT_TRUE(retried);
    // Once the accessor can be found again, the next pass launches it, making two start lines in
    // all.
    ASSERT_TRUE(eventually([&] { return accessorRuns(id); }));
    EXPECT_EQ(Journal(id).count("start "), 2u);
}

}  // namespace
}  // namespace corvane::testing
