// Starting channels with our accessor: launch, port discovery and its failures.
#include <atomic>

#include "e2e/E2eSupport.h"

#include "ipc/KvFileMapping.h"

namespace corvane::testing {
namespace {

class LaunchTest : public ModuleTest {};

TEST_F(LaunchTest, StartLaunchesTheAccessorAndStoresItsPorts) {
    const ChannelId id = addChannel();
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    EXPECT_TRUE(accessorRuns(id));
    withRecord(id, [](const ChannelInfo* channel) {
        ASSERT_NE(channel, nullptr);
        EXPECT_TRUE(channel->m_bStartCalled);
        EXPECT_TRUE(channel->m_hProcess);
        EXPECT_NE(channel->m_localPort, 0);
        EXPECT_NE(channel->m_remotePort.load(), 0);
    });
    // The accessor read the block the master wrote before the launch.
    const Journal journal(id);
    ASSERT_EQ(journal.count("start "), 1u);
    ASSERT_EQ(journal.count("block "), 1u);
    EXPECT_NE(journal.linesStartingWith("block ")[0].find("streamType=1"), std::string::npos);

    EXPECT_EQ(manager->StartChannel(&id), ERR_ALREADY_DONE);
    EXPECT_EQ(journal.count("start "), 1u);
}

TEST_F(LaunchTest, StartBeforeTheModuleOrOfAnUnknownChannelIsRefused) {
    const ChannelId unknown = uniqueChannelId();
    EXPECT_EQ(manager->StartChannel(&unknown), ERR_NO_CHANNEL);
    EXPECT_EQ(manager->StartChannel(nullptr), ERR_BAD_PARAM);
    const ChannelId id = addChannel();
    manager->StopCorvane();
    EXPECT_EQ(manager->StartChannel(&id), ERR_NOT_STARTED);
    EXPECT_EQ(manager->StopChannel(&id), ERR_NOT_STARTED);
    EXPECT_FALSE(accessorRuns(id));
}

TEST_F(LaunchTest, PortEventThatAppearsLateIsFound) {
    const ChannelId id = addChannel();
    setFaults(text(id) + ":portDelay=250");
    const auto start = Clock::now();
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    EXPECT_GE(msSince(start), 250);
    EXPECT_TRUE(withRecord(id, [](const ChannelInfo* channel) { return channel->m_bStartCalled; }));
}

TEST_F(LaunchTest, PortEventThatNeverAppearsTimesOutAndKeepsTheProcess) {
    const ChannelId id = addChannel();
    setFaults(text(id) + ":noPortEvent");
    const auto start = Clock::now();
    EXPECT_EQ(manager->StartChannel(&id), ERR_TIMEOUT);
    EXPECT_GE(msSince(start), 2900);
    withRecord(id, [](const ChannelInfo* channel) {
        EXPECT_FALSE(channel->m_bStartCalled);
        EXPECT_TRUE(channel->m_hProcess);  // a later start finds it and syncs
    });
}

// An accessor found already running published its port event before the wait began.
TEST_F(LaunchTest, PortsOfAnAccessorThatPublishedBeforeTheWaitAreRead) {
    const ChannelId id = addChannel();
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    uint16_t remotePort = 0;
    uint16_t localPort = 0;
    withRecord(id, [&](const ChannelInfo* channel) {
        remotePort = channel->m_remotePort;
        localPort = channel->m_localPort;
    });
    AccessorPorts ports;
    EXPECT_EQ(AccessorLauncher::readAccessorPorts(id, &ports, AccessorLauncher::kPortWaitMs),
              ERR_OK);
    EXPECT_EQ(ports.remotePort, remotePort);
    EXPECT_EQ(ports.localPort, localPort);
}

TEST_F(LaunchTest, TimeOutZeroOpensNothing) {
    const ChannelId id = addChannel();
    AccessorPorts ports;
    ports.remotePort = 1;
    ports.localPort = 1;
    EXPECT_EQ(AccessorLauncher::readAccessorPorts(id, &ports, 0), ERR_TIMEOUT);
    EXPECT_EQ(ports.remotePort, 1);
    EXPECT_EQ(ports.localPort, 1);
}

TEST_F(LaunchTest, StartErrorOfTheAccessorIsReturnedAndNotRelaunched) {
    const ChannelId id = addChannel();
    setFaults(text(id) + ":startError=-94");
    EXPECT_EQ(manager->StartChannel(&id), ERR_ACC_CMD_THREAD);
    withRecord(id, [](const ChannelInfo* channel) {
        EXPECT_FALSE(channel->m_bStartCalled);
        EXPECT_TRUE(channel->m_hProcess);
    });
    // Not started, so the monitor leaves it alone even once its accessor is gone.
    ASSERT_TRUE(killAccessor(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Journal(id).count("start "), 1u);
    EXPECT_FALSE(accessorRuns(id));
}

TEST_F(LaunchTest, MissingInfoRecordFailsAndLeavesNoRecordBehind) {
    const ChannelId id = addChannel();
    setFaults(text(id) + ":noInfoRecord");
    EXPECT_EQ(manager->StartChannel(&id), ERR_MAPPING);
    EXPECT_TRUE(accessorRuns(id));
    // The master's own attempt made no record that outlives it.
    KvFileMapping probe;
    EXPECT_EQ(probe.create(objectnames::accessorInfoRecord(id).c_str(), 28), 0);
    probe.close();
}

// The port wait gives up with the accessor it waits for, not at its limit, 3000 ms from the
// launch on. Timed from the accessor's last journal line, since under Wine its start alone may
// take seconds on a busy machine.
TEST_F(LaunchTest, AccessorThatDiesBeforePublishingIsATimeOutAtOnce) {
    for (const char* fault : {"dieAt=start", "dieAt=afterCondition"}) {
        SCOPED_TRACE(fault);
        const ChannelId id = addChannel();
        setFaults(text(id) + ":" + fault);
        std::atomic<bool> returned{false};
        Clock::time_point diedAt{};
        std::thread watcher([&] {
            const Journal journal(id);
            while (!returned.load() && journal.count("die ") == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            diedAt = Clock::now();
        });
        EXPECT_EQ(manager->StartChannel(&id), ERR_TIMEOUT);
        const auto returnedAt = Clock::now();
        returned.store(true);
        watcher.join();
        // Natively the wait to the limit ends some 2.9 s after the death, under Wine over a
        // second after.
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - diedAt).count(),
            1000);
        EXPECT_FALSE(accessorRuns(id));
        EXPECT_EQ(Journal(id).count("die "), 1u);
    }
}

}  // namespace
}  // namespace corvane::testing
