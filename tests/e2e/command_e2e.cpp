// One command to one accessor: re-sent until the accessor signals, its result passed on.
#include "e2e/E2eSupport.h"

#include "protocol/PlainCmdMsg.h"

namespace corvane::testing {
namespace {

// Commands here go through `SendChannelCmdWithTimeOut` directly, and each case is judged by the
// result returned, the master's send log and the accessor's journal.
class CommandTest : public ModuleTest {
  protected:
    // NotifyUpdataTopology_ID to the channel's accessor, as the manager sends commands: under
    // the manager's locks, which the inspection holds while it reads.
    int send(const ChannelId& id, uint32_t timeoutMs, uint32_t* tick = nullptr) {
        // The module state, including the UDP IP, is read before the inspection takes the
        // manager's locks.
        const ChannelManager::ModuleState state = manager->moduleState();
        PlainCmdMsg msg;
        msg.cmdID = NotifyUpdataTopology_ID;
        // The channel must be registered, because the lambda dereferences `channel` without a null
        // check.
        const int result = manager->inspectChannel(id, [&](const ChannelInfo* channel) {
            return manager->SendChannelCmdWithTimeOut(id, msg, state.udpIP, channel->m_localPort,
                                                      timeoutMs);
        });
        // `tick` is read after the call, and the slow-accessor test compares every received copy
        // against it.
        if (tick) {
            *tick = msg.tick;
        }
        return result;
    }

    ChannelId startedChannel(const std::string& faults) {
        const ChannelId id = addChannel();
        // An empty fault string clears the faults, so an earlier test's faults do not reach this
        // accessor.
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        log.clear();
        return id;
    }
};

TEST_F(CommandTest, PromptAccessorGetsOneDatagramAndItsResultIsReturned) {
    const ChannelId id = startedChannel("");
    EXPECT_EQ(send(id, 3000), ERR_OK);
    // A prompt accessor answers the first datagram, so exactly one is sent and the command
    // executes once.
    EXPECT_EQ(sentCount(NotifyUpdataTopology_ID), 1u);
    EXPECT_EQ(Journal(id).count("exec 109 "), 1u);
}

TEST_F(CommandTest, AccessorsResultCodeIsPassedOnUnchanged) {
    // The accessor reports -94 as its result. `ERR_ACC_CMD_THREAD` coming back shows the code is
    // passed through as it is.
    const ChannelId id = startedChannel("cmdResult=-94");
    EXPECT_EQ(send(id, 3000), ERR_ACC_CMD_THREAD);
}

TEST_F(CommandTest, SlowAccessorGetsTheSameCommandAgainAndExecutesItOnce) {
    const ChannelId id = startedChannel("cmdDelay=700");
    uint32_t tick = 0;
    EXPECT_EQ(send(id, 3000, &tick), ERR_OK);
    const size_t sent = sentCount(NotifyUpdataTopology_ID);
    // With about 700 ms of delay, the master re-sends between 2 and 5 times before the answer
    // arrives.
    EXPECT_GE(sent, 2u);
    EXPECT_LE(sent, 5u);
    const Journal journal(id);
    const std::string received = "recv 109 " + std::to_string(tick);
    EXPECT_EQ(journal.count(received), journal.count("recv 109 "));  // every copy has one tick
    // However many copies arrived, all with the same tick, the command executes once.
    EXPECT_EQ(journal.count("exec 109 "), 1u);
}

TEST_F(CommandTest, SilentAccessorTimesOutAfterAboutThreeSeconds) {
    const ChannelId id = startedChannel("cmdNever");
    const auto start = Clock::now();
    EXPECT_EQ(send(id, 3000), ERR_TIMEOUT);
    EXPECT_GE(msSince(start), 2900);
    // The silent accessor keeps receiving copies until the timeout, at least five in about three
    // seconds.
    EXPECT_GE(sentCount(NotifyUpdataTopology_ID), 5u);
}

TEST_F(CommandTest, NoAccessorMeansNoEventAndNothingSent) {
    const ChannelId id = addChannel();
    log.clear();
    // The channel is registered but never started. With no accessor there is no event to wait on,
    // so `ERR_EVENT` comes back before anything is sent.
    EXPECT_EQ(send(id, 3000), ERR_EVENT);
    EXPECT_EQ(sentCount(NotifyUpdataTopology_ID), 0u);
}

TEST_F(CommandTest, TimeOutZeroSendsNothing) {
    const ChannelId id = startedChannel("");
    // A zero timeout returns `ERR_TIMEOUT` without sending a single datagram.
    EXPECT_EQ(send(id, 0), ERR_TIMEOUT);
    EXPECT_EQ(sentCount(NotifyUpdataTopology_ID), 0u);
}

TEST_F(CommandTest, SignalLeftFromAnEarlierCommandDoesNotCount) {
    const ChannelId id = startedChannel("cmdDelay=700");
    {
        platform::UniqueHandle event(
            platform::openNamedEvent(objectnames::commandResultEvent(id).c_str()));
        ASSERT_TRUE(event);
        ASSERT_TRUE(platform::setEvent(event.get()));
    }
    const auto start = Clock::now();
    EXPECT_EQ(send(id, 3000), ERR_OK);
    // At least 600 ms shows the pre-set signal was not taken as the answer, and at least two sends
    // show the delay forced a re-send.
    EXPECT_GE(msSince(start), 600);
    EXPECT_GE(sentCount(NotifyUpdataTopology_ID), 2u);
}

TEST_F(CommandTest, AccessorFoundRunningIsSyncedAndKeepsANullHandle) {
    const ChannelId id = addChannel();
    // An accessor left over from an earlier run of the host.
    platform::UniqueHandle leftOver = launchLeftOver(id);
    ASSERT_TRUE(leftOver);

    // `StartChannel` finds the accessor already running and does not launch a second one.
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    const Journal journal(id);
    // A single "start" line confirms the journal saw only the one process, the left-over one.
    EXPECT_EQ(journal.count("start "), 1u);
    EXPECT_EQ(journal.count("exec 110 "), 1u);  // told to read its parameters again
    withRecord(id, [](const ChannelInfo* channel) {
        EXPECT_TRUE(channel->m_bStartCalled);
        // The master did not launch this process, so it holds no handle to it, yet the channel
        // counts as started with a known port.
        EXPECT_FALSE(channel->m_hProcess);
        EXPECT_NE(channel->m_localPort, 0);
    });
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    // `StopChannel` ends the left-over accessor even though the master holds no handle to it.
    EXPECT_TRUE(eventually([&] { return platform::processEnded(leftOver.get()); }));
}

TEST_F(CommandTest, SyncFailureOfAnAccessorFoundRunningIsReturnedButTheChannelStaysStarted) {
    const ChannelId id = addChannel();
    // The faults are set before `launchLeftOver`, because the accessor reads them when it starts.
    setFaults(text(id) + ":cmdResult=-93");
    platform::UniqueHandle leftOver = launchLeftOver(id);
    ASSERT_TRUE(leftOver);
    // The synchronisation command's result, -93, becomes `StartChannel`'s return value.
    EXPECT_EQ(manager->StartChannel(&id), ERR_ACC_RECORD_THREAD);
    // Despite the failed synchronisation, the channel stays marked as started, so `StopChannel`
    // still succeeds.
    EXPECT_TRUE(withRecord(id, [](const ChannelInfo* channel) { return channel->m_bStartCalled; }));
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
}

}  // namespace
}  // namespace corvane::testing
