// Relaunches side by side with the exports: what a host may do while the monitor relaunches an
// accessor that is slow to publish its ports, and how a stop, a removal or the module's stop
// meets a relaunch under way.
#include "e2e/E2eSupport.h"

namespace corvane::testing {
namespace {

// Long enough that the few calls each test makes meanwhile end well inside it, short enough that
// the accessor's own start plus this stays inside the 3 s port wait, under an emulator too.
constexpr int kLatePortsMs = 1200;

class RelaunchTest : public ModuleTest {
  protected:
    ChannelId startedChannel() {
        const ChannelId id = addChannel();
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // Kills the channel's accessor (past its first second, so that its end is seen at once) with
    // `faults` for the accessor the monitor launches next, and returns once that one has started.
    void killAndAwaitRelaunch(const ChannelId& id, const std::string& faults) {
        setFaults(text(id) + ":" + faults);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const Journal journal(id);
        const size_t starts = journal.count("start ");
        ASSERT_TRUE(killAccessor(id));
        ASSERT_TRUE(eventually([&] { return journal.count("start ") > starts; }));
    }

    // True while the relaunched accessor (the `runs`th run) has not published its ports.
    static bool stillWaitingForPorts(const ChannelId& id, size_t runs) {
        return Journal(id).count("publish ") < runs;
    }
};

TEST_F(RelaunchTest, ExportsDoNotWaitForARelaunchWithLatePorts) {
    const ChannelId slow = startedChannel();
    const ChannelId other = startedChannel();
    killAndAwaitRelaunch(slow, "portDelay=" + std::to_string(kLatePortsMs));
    ASSERT_TRUE(stillWaitingForPorts(slow, 2));

    // Each returns while the relaunch still waits for the ports, on the other channel and on
    // the relaunched one alike.
    ChannelStatusInfo status = {};
    manager->GetChannelStatus(&other, &status);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(manager->SetChannelLiveParam(&other, 77), ERR_OK);
    manager->GetChannelStatus(&slow, &status);
    const ChannelId added = addChannel();
    EXPECT_EQ(manager->RemoveChannel(&added), ERR_OK);
    // The relaunched accessor's ports are not known yet: the command cannot reach it, and it
    // does not wait for them either.
    EXPECT_NE(manager->SetChannelLiveParam(&slow, 78), ERR_OK);
    EXPECT_TRUE(stillWaitingForPorts(slow, 2));
    EXPECT_EQ(Journal(other).count("exec "), 1u);

    // The relaunch then ends as usual: the new accessor answers on the ports it published.
    ASSERT_TRUE(eventually([&] { return !stillWaitingForPorts(slow, 2); }));
    EXPECT_TRUE(eventually([&] { return manager->SetChannelLiveParam(&slow, 79) == ERR_OK; }));
}

// A setting that arrives while the relaunched accessor has not published its ports finds no
// accessor to send it to; the relaunch hands it on once the ports are known.
TEST_F(RelaunchTest, SettingsStoredDuringARelaunchReachTheNewAccessor) {
    const ChannelId id = startedChannel();
    killAndAwaitRelaunch(id, "portDelay=" + std::to_string(kLatePortsMs));
    ASSERT_TRUE(stillWaitingForPorts(id, 2));
    std::string urls(1024, '\0');
    urls.replace(0, 26, "rtsp://127.0.0.1/relaunch1");
    EXPECT_EQ(manager->SetCorvaneParam(7, false, urls.data(), 1, 100, 200), ERR_OK);
    ASSERT_TRUE(stillWaitingForPorts(id, 2));
    const Journal journal(id);
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> blocks = journal.linesStartingWith("block ");
        return !blocks.empty() &&
               blocks.back().find("url0=rtsp://127.0.0.1/relaunch1") != std::string::npos;
    }));
}

// Stopped or removed while the relaunched accessor has not yet published its ports: that
// accessor is ended, and nothing is relaunched afterwards.
TEST_F(RelaunchTest, StopOrRemovalDuringARelaunchLeavesNoAccessor) {
    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removed" : "stopped");
        const ChannelId id = startedChannel();
        killAndAwaitRelaunch(id, "portDelay=" + std::to_string(kLatePortsMs));
        ASSERT_TRUE(stillWaitingForPorts(id, 2));
        EXPECT_EQ(removal ? manager->RemoveChannel(&id) : manager->StopChannel(&id), ERR_OK);
        EXPECT_TRUE(eventually([&] { return !accessorRuns(id); }));
        // Past the port wait the relaunch had begun and past the monitor's next scans.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLatePortsMs + 2500));
        EXPECT_FALSE(accessorRuns(id));
        EXPECT_EQ(Journal(id).count("start "), 2u);
        const bool registered = withRecord(id, [](const ChannelInfo* channel) {
            if (channel) {
                EXPECT_FALSE(channel->m_bStartCalled);
                EXPECT_FALSE(channel->m_hProcess);
                EXPECT_FALSE(channel->m_pRelaunch);
            }
            return channel != nullptr;
        });
        EXPECT_EQ(registered, !removal);
        if (!removal) {
            // Started again, the channel gets an accessor of its own as usual.
            setFaults("");
            EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
            EXPECT_TRUE(accessorRuns(id));
        }
    }
}

TEST_F(RelaunchTest, StopCorvaneWaitsForARelaunchAndStopsItsAccessor) {
    const ChannelId id = startedChannel();
    killAndAwaitRelaunch(id, "portDelay=" + std::to_string(kLatePortsMs));
    ASSERT_TRUE(stillWaitingForPorts(id, 2));
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    // The relaunch was let finish (a stop that did not wait would have ended the accessor before
    // it published), and its accessor was then ended with the others.
    EXPECT_FALSE(stillWaitingForPorts(id, 2));
    EXPECT_FALSE(accessorRuns(id));
}

TEST_F(RelaunchTest, CrashLoopingAccessorIsRelaunchedAtMostOnceASecond) {
    const ChannelId id = startedChannel();
    setFaults(text(id) + ":dieAt=afterPorts");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Journal journal(id);
    const auto start = Clock::now();
    ASSERT_TRUE(killAccessor(id));
    ASSERT_TRUE(eventually([&] { return journal.count("start ") >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const size_t relaunches = journal.count("start ") - 1;
    const long long elapsed = msSince(start);
    // One at the kill, then one a second at most.
    EXPECT_LE(static_cast<long long>(relaunches), 1 + elapsed / 1000) << elapsed;
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
}

// Accessors killed together are relaunched side by side: at some moment several relaunched
// accessors wait for their late ports at once, which one relaunch after another never shows.
TEST_F(RelaunchTest, KilledAccessorsAreRelaunchedSideBySide) {
    std::vector<ChannelId> ids;
    std::string faults;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(startedChannel());
        faults += (faults.empty() ? "" : ";") + text(ids.back()) +
                  ":portDelay=" + std::to_string(kLatePortsMs);
    }
    setFaults(faults);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const ChannelId& id : ids) {
        ASSERT_TRUE(killAccessor(id));
    }
    size_t mostAtOnce = 0;
    ASSERT_TRUE(eventually([&] {
        size_t waiting = 0;
        size_t done = 0;
        for (const ChannelId& id : ids) {
            const Journal journal(id);
            waiting += journal.count("start ") == 2 && journal.count("publish ") == 1;
            done += journal.count("publish ") == 2;
        }
        mostAtOnce = std::max(mostAtOnce, waiting);
        return done == ids.size();
    }));
    EXPECT_GE(mostAtOnce, 2u);
    for (const ChannelId& id : ids) {
        EXPECT_TRUE(accessorRuns(id));
    }
}

}  // namespace
}  // namespace corvane::testing
