// Relaunches side by side with the exports: what a host may do while the monitor relaunches an
// accessor that is slow to publish its ports, and how a stop, a removal or the module's stop
// meets a relaunch under way.
#include "e2e/E2eSupport.h"
#include "ipc/KvNamedMutex.h"

namespace corvane::testing {
namespace {

// Long enough that the few calls a test makes meanwhile end well inside it, short enough that the
// accessor's own start plus this stays inside the 3 s port wait, under an emulator too.
constexpr int kLatePortsMs = 1200;
// An accessor that never sets its port event keeps its relaunch in the port wait for the whole
// 3 s, however slow the machine: what a test does meanwhile happens during the relaunch.
constexpr char kPortsNever[] = "noPortEvent";
// A process ended by force is gone well within this, however busy the machine.
constexpr uint32_t kGoneMs = 20000;

class RelaunchTest : public ModuleTest {
  protected:
    ChannelId startedChannel() {
        const ChannelId id = addChannel();
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // Faults for the accessors launched from now on. A call that takes the manager lock follows,
    // as a relaunch does before it launches: the launch then sees the environment as set here.
    void setRelaunchFaults(const std::string& faults) {
        setFaults(faults);
        manager->moduleState();
    }

    // Kills the channel's accessor (past its first second, so that its end is seen at once) with
    // `faults` for the accessor the monitor launches next, and returns once that one runs. The
    // relaunch begins after *killedAt.
    void killAndAwaitRelaunch(const ChannelId& id, const std::string& faults,
                              Clock::time_point* killedAt = nullptr) {
        setRelaunchFaults(text(id) + ":" + faults);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const Journal journal(id);
        const size_t starts = journal.count("start ");
        if (killedAt) {
            *killedAt = Clock::now();
        }
        ASSERT_TRUE(killAccessor(id));
        // Its "Condition" exists too: a call now finds the accessor running.
        ASSERT_TRUE(
            eventually([&] { return journal.count("start ") > starts && accessorRuns(id); }));
    }

    // The monitor's relaunch of the channel is under way (its claim is in the record).
    bool relaunching(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) {
            if (!channel) {
                return false;
            }
            ScopedLock statusGuard(&const_cast<ChannelInfo*>(channel)->m_statusLock);
            return channel->m_pRelaunch != nullptr;
        });
    }

    // True while the relaunched accessor (the `runs`th run) has not published its ports.
    static bool stillWaitingForPorts(const ChannelId& id, size_t runs) {
        return Journal(id).count("publish ") < runs;
    }
};

TEST_F(RelaunchTest, ExportsDoNotWaitForARelaunchInItsPortWait) {
    const ChannelId slow = startedChannel();
    const ChannelId other = startedChannel();
    killAndAwaitRelaunch(slow, kPortsNever);
    ASSERT_TRUE(relaunching(slow));

    // Each returns while the relaunch still waits for the ports, on the other channel and on
    // the relaunched one alike.
    ChannelStatusInfo status = {};
    manager->GetChannelStatus(&other, &status);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(manager->SetChannelLiveParam(&other, 77), ERR_OK);
    manager->GetChannelStatus(&slow, &status);
    const ChannelId added = addChannel();
    EXPECT_EQ(manager->RemoveChannel(&added), ERR_OK);
    // The relaunched accessor's ports are not known: the command cannot reach it, and it does not
    // wait for them either.
    EXPECT_NE(manager->SetChannelLiveParam(&slow, 78), ERR_OK);
    EXPECT_TRUE(relaunching(slow));
    EXPECT_EQ(Journal(other).count("exec "), 1u);
    // The relaunch then ends, its claim with it.
    EXPECT_TRUE(eventually([&] { return !relaunching(slow); }));
}

// A setting that arrives while the relaunched accessor has not published its ports finds no
// accessor to send it to; the relaunch hands it on once the ports are known.
TEST_F(RelaunchTest, SettingsStoredDuringARelaunchReachTheNewAccessor) {
    const ChannelId id = startedChannel();
    killAndAwaitRelaunch(id, "portDelay=" + std::to_string(kLatePortsMs));
    std::string urls(1024, '\0');
    urls.replace(0, 26, "rtsp://127.0.0.1/relaunch1");
    const bool duringTheWait = stillWaitingForPorts(id, 2);
    EXPECT_EQ(manager->SetCorvaneParam(7, false, urls.data(), 1, 100, 200), ERR_OK);
    const bool stillDuring = stillWaitingForPorts(id, 2);
    const Journal journal(id);
    const auto carries = [&journal](const char* prefix) {
        const std::vector<std::string> lines = journal.linesStartingWith(prefix);
        return !lines.empty() &&
               lines.back().find("url0=rtsp://127.0.0.1/relaunch1") != std::string::npos;
    };
    if (duringTheWait && stillDuring) {
        // The new accessor read its block before the setting existed: only the rewritten block
        // and the sync can bring it.
        EXPECT_TRUE(eventually([&] { return carries("block "); }));
    } else {
        // A machine slow enough to let the ports arrive first: the broadcast reached it.
        EXPECT_TRUE(eventually([&] { return carries("block ") || carries("settings "); }));
    }
}

// Stopped or removed while the relaunch waits for the new accessor's ports: that accessor is
// ended, and nothing is relaunched afterwards.
TEST_F(RelaunchTest, StopOrRemovalDuringARelaunchLeavesNoAccessor) {
    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removed" : "stopped");
        const ChannelId id = startedChannel();
        killAndAwaitRelaunch(id, kPortsNever);
        ASSERT_TRUE(relaunching(id));
        EXPECT_EQ(removal ? manager->RemoveChannel(&id) : manager->StopChannel(&id), ERR_OK);
        EXPECT_TRUE(eventually([&] { return !accessorRuns(id); }));
        // Past the 3 s port wait the relaunch had begun and past the monitor's next scans.
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        EXPECT_FALSE(accessorRuns(id));
        EXPECT_EQ(Journal(id).count("start "), 2u);
        const bool registered = withRecord(id, [](const ChannelInfo* channel) {
            if (channel) {
                EXPECT_FALSE(channel->m_bStartCalled);
                EXPECT_FALSE(channel->m_hProcess);
            }
            return channel != nullptr;
        });
        EXPECT_EQ(registered, !removal);
        if (!removal) {
            EXPECT_FALSE(relaunching(id));
            // Started again, the channel gets an accessor of its own as usual.
            setRelaunchFaults("");
            EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
            EXPECT_TRUE(accessorRuns(id));
        }
    }
}

// The relaunch's port wait ends with the accessor the stop or removal ended, and with it the
// relaunch's hold on the channel's program mutex: a start right after need not wait out the 3 s.
TEST_F(RelaunchTest, StoppedOrRemovedDuringARelaunchStartsAgainAtOnce) {
    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removed" : "stopped");
        const ChannelId id = startedChannel();
        const std::string mutexName = withRecord(id, [](const ChannelInfo* channel) {
            return channel ? channel->m_programMutexName : std::string();
        });
        ASSERT_FALSE(mutexName.empty());
        Clock::time_point killedAt;
        // Publishes long after the port wait would have run out.
        killAndAwaitRelaunch(id, "portDelay=20000", &killedAt);
        ASSERT_TRUE(relaunching(id));
        const uint32_t relaunched = Journal(id).lastPid();
        EXPECT_EQ(removal ? manager->RemoveChannel(&id) : manager->StopChannel(&id), ERR_OK);
        // What a start waits for first. A wait to the limit would hold it until 3 s after the
        // relaunch began, which was after the kill: natively some 2.9 s more, under Wine over a
        // second more.
        const auto stopped = Clock::now();
        const long long restOfTheWait =
            static_cast<long long>(AccessorLauncher::kPortWaitMs) - msSince(killedAt);
        {
            KvNamedMutex mutex;
            ASSERT_GE(mutex.create(mutexName.c_str()), 0);
            ASSERT_EQ(mutex.acquire(20000), 0);
            mutex.release();
        }
        const long long heldFor = msSince(stopped);
        EXPECT_LT(heldFor, 1000) << "of the wait's rest " << restOfTheWait << " ms";
        if (removal) {
            EXPECT_EQ(manager->AddChannel(&id, 1), ERR_OK);
        }
        setRelaunchFaults("");
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        EXPECT_TRUE(accessorRuns(id));
        const Journal journal(id);
        EXPECT_EQ(journal.count("start "), 3u);
        EXPECT_NE(journal.lastPid(), relaunched);
        EXPECT_TRUE(platform::waitForProcessIdEnd(relaunched, kGoneMs))
            << "the relaunched accessor is left";
        EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    }
}

TEST_F(RelaunchTest, StopCorvaneWaitsForARelaunchAndEndsItsAccessor) {
    const ChannelId id = startedChannel();
    killAndAwaitRelaunch(id, kPortsNever);
    ASSERT_TRUE(relaunching(id));
    log.clear();
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_FALSE(accessorRuns(id));
    // The relaunch ended (its port wait ran out) before the module's stop did: told by the order
    // of their lines.
    const std::string relaunchEnded =
        " monitor线程 发现频道ID：" + text(id) +
        " 对应进程不存在，成功创建进程后，从共享内存中读取进程的通信信息失败";
    long long relaunchAt = -1;
    long long stopAt = -1;
    const std::vector<LogLine> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (relaunchAt < 0 && lines[i].text.rfind(relaunchEnded, 0) == 0) {
            relaunchAt = static_cast<long long>(i);
        }
        if (stopAt < 0 && lines[i].text.rfind(" corvane整个模块停止成功", 0) == 0) {
            stopAt = static_cast<long long>(i);
        }
    }
    ASSERT_GE(relaunchAt, 0);
    ASSERT_GE(stopAt, 0);
    EXPECT_LT(relaunchAt, stopAt);
}

TEST_F(RelaunchTest, CrashLoopingAccessorIsRelaunchedAtMostOnceASecond) {
    const ChannelId id = startedChannel();
    setRelaunchFaults(text(id) + ":dieAt=afterPorts");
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

// Accessors killed together are relaunched side by side: their relaunches wait for their ports
// at the same time, which one relaunch after another never shows.
TEST_F(RelaunchTest, KilledAccessorsAreRelaunchedSideBySide) {
    std::vector<ChannelId> ids;
    std::string faults;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(startedChannel());
        faults += (faults.empty() ? "" : ";") + text(ids.back()) + ":" + kPortsNever;
    }
    setRelaunchFaults(faults);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const ChannelId& id : ids) {
        ASSERT_TRUE(killAccessor(id));
    }
    size_t mostAtOnce = 0;
    ASSERT_TRUE(eventually([&] {
        size_t waiting = 0;
        size_t relaunched = 0;
        for (const ChannelId& id : ids) {
            waiting += relaunching(id);
            relaunched += Journal(id).count("start ") == 2 && !relaunching(id);
        }
        mostAtOnce = std::max(mostAtOnce, waiting);
        return relaunched == ids.size();
    }));
    EXPECT_GE(mostAtOnce, 2u);
    for (const ChannelId& id : ids) {
        EXPECT_TRUE(accessorRuns(id));
    }
}

}  // namespace
}  // namespace corvane::testing
