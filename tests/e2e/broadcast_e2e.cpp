// Settings for every channel: stored for later launches, and broadcast to every running accessor.
#include "e2e/E2eSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "ipc/KvFileMapping.h"
#include "protocol/AccessorWorkParam.h"

namespace corvane::testing {
namespace {

// Each URL slot is 1024 bytes, so a slot holds at most 1023 characters plus its NUL.
constexpr size_t kSlot = 1024;

// The caller's URL array: one 1024-byte slot per URL.
std::vector<char> slots(const std::vector<std::string>& urls) {
    // The array is zero-filled, so a URL shorter than 1024 bytes is followed by NULs that end it.
    std::vector<char> bytes(urls.size() * kSlot, 0);
    for (size_t i = 0; i < urls.size(); ++i) {
        std::memcpy(bytes.data() + i * kSlot, urls[i].data(), urls[i].size());
    }
    return bytes;
}

// The value of " key=" in a journal line ("" when absent).
std::string valueOf(const std::string& line, const std::string& key) {
    // The leading space keeps a key from matching the tail of a longer key; for example, "url1="
    // does not match inside " url11=".
    const std::string marker = " " + key + "=";
    const size_t at = line.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + marker.size();
    // When the value ends the line, `find` returns npos and npos minus `from` exceeds the rest, so
    // `substr` takes everything to the end.
    return line.substr(from, line.find(' ', from) - from);
}

// This is the master's log line for a broadcast that every target answered within its 3000 ms
// timeout.
std::string succeeded(int count) {
    return " 在超时时间（3000 ms）内 成功发送给了" + std::to_string(count) +
           " 个频道---ChannelManager::SendGlobalCmdWithTimeOut";
}

// This is the log line for a broadcast that timed out, giving the number of targets and how many
// of them answered.
std::string timedOut(int count, int done) {
    return " 在超时时间（3000 ms）内 并未成功发送给所有频道（个数：" + std::to_string(count) +
           "），发送成功的频道个数：" + std::to_string(done) +
           "---ChannelManager::SendGlobalCmdWithTimeOut";
}

// Each test starts its channels through `startedChannels` and reads the results from three places:
// the master's stored globals, the master's log, and each accessor's journal.
class BroadcastTest : public ModuleTest {
  protected:
    // Started channels, each launched with its own faults ("" for none).
    std::vector<ChannelId> startedChannels(const std::vector<std::string>& faults) {
        // For faults `{"", "cmdNever", ""}`, three channels are added and the fault string becomes
        // "<second id>:cmdNever". The separator ';' goes only between entries that carry a fault.
        std::vector<ChannelId> ids;
        std::string all;
        for (const std::string& fault : faults) {
            ids.push_back(addChannel());
            if (!fault.empty()) {
                all += (all.empty() ? "" : ";") + text(ids.back()) + ":" + fault;
            }
        }
        // Faults are set before any `StartChannel`, so the launched accessors read them. An
        // all-empty list yields "", which clears faults left by earlier tests.
        setFaults(all);
        for (const ChannelId& id : ids) {
            EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        }
        // Clearing the log after start-up means `sentCount` and `logged` see only what the test
        // itself triggers.
        log.clear();
        return ids;
    }

    // This is a snapshot of what the master holds right now, compared before and after each call.
    GlobalParams globals() { return manager->globalParams(); }

    // `urls` is packed into 1024-byte slots, and its count is passed as an int.
    int setParams(int regionalID, bool keyFrame, const std::vector<std::string>& urls,
                  int maxBandPower, int waitTime) {
        const std::vector<char> array = slots(urls);
        return manager->SetCorvaneParam(regionalID, keyFrame, array.data(),
                                        static_cast<int>(urls.size()), maxBandPower, waitTime);
    }

    // The accessor's state after the latest command that changed it.
    static std::string lastSettings(const ChannelId& id) {
        // The latest "settings " line reflects every command applied so far, because the accessor
        // writes one per command that changed its state.
        const std::vector<std::string> lines = Journal(id).linesStartingWith("settings ");
        return lines.empty() ? std::string() : lines.back();
    }

    size_t errorsStartingWith(const std::string& prefix) const {
        size_t count = 0;
        for (const LogLine& line : log.lines()) {
            // The comparison adds 1 only when the line is an error whose text begins with
            // `prefix`.
            count += line.level == LogLevel::Error && line.text.rfind(prefix, 0) == 0;
        }
        return count;
    }
};

// Two kinds of channel sit idle here: one added but never started, and one started then stopped.
// Neither may receive the broadcast.
TEST_F(BroadcastTest, WithoutRunningAccessorsTheSettingsAreStoredAndSucceedAtOnce) {
    // Registered channels whose accessors do not run are no targets.
    addChannel();
    const std::vector<ChannelId> stopped = startedChannels({""});
    ASSERT_EQ(manager->StopChannel(&stopped[0]), ERR_OK);
    const GlobalParams before = globals();
    log.clear();

    const auto start = Clock::now();
    EXPECT_EQ(setParams(11, true, {"rtsp://one"}, 22, 33), ERR_OK);
    // Under 2000 ms shows the call did not wait out its 3000 ms timeout when there were no
    // targets.
    EXPECT_LT(msSince(start), 2000);
    EXPECT_TRUE(logged(
        "外界调用SetCorvaneParam, master已启动，记录参数，并尝试发给启动的频道进程,regionalID:11 "
        "isParseKeyFrame:true IRSurl:rtsp://one maxBandPower:22 waitTimeForDisorder:33 "
        "---ChannelManager::SetCorvaneParam"));
    // With zero targets the broadcast counts as a success for 0 channels, and no datagram is sent.
    EXPECT_TRUE(logged(succeeded(0)));
    EXPECT_EQ(sentCount(SetCorvaneParam_ID), 0u);
    const GlobalParams after = globals();
    EXPECT_EQ(after.m_regionalID, 11);
    EXPECT_TRUE(after.m_isParseKeyFrame);
    EXPECT_EQ(after.m_maxBandPower, 22);
    EXPECT_EQ(after.m_waitTimeForDisorder, 33);
    // The URL is appended to the stored list rather than replacing it, so the list grows by
    // exactly one.
    ASSERT_EQ(after.m_IRSurls.size(), before.m_IRSurls.size() + 1);
    EXPECT_EQ(after.m_IRSurls.back(), "rtsp://one");
}

// Two prompt accessors each answer the first datagram. So, for each command, each accessor should
// receive it once and execute it once.
TEST_F(BroadcastTest, EveryCommandGoesOnceToEachPromptAccessor) {
    const std::vector<ChannelId> ids = startedChannels({"", ""});
    struct Case {
        uint32_t cmdID;
        std::function<int()> call;
        std::string key;
        std::string value;
    };
    // `NotifyUpdataTopology` returns nothing, so its case reports `ERR_OK` itself and relies on
    // the log and journals.
    const Case cases[] = {
        {SetCorvaneParam_ID,
         [&] {
             return setParams(3, true, {"rtsp://x", "rtsp://y"}, 4, 5);
         },
         "regionalID", "3"},
        {SetTSRECParam_ID, [&] { return manager->SetTSRECParam("10.0.0.9:99"); }, "TRPAddr",
         "10.0.0.9:99"},
        {NotifyUpdataTopology_ID,
         [&] {
             manager->NotifyUpdataTopology();
             return ERR_OK;
         },
         "topology", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdID);
        log.clear();
        EXPECT_EQ(c.call(), ERR_OK);
        // "2" counts both started channels as answered within the timeout.
        EXPECT_TRUE(logged(succeeded(2)));
        EXPECT_EQ(sentCount(c.cmdID), 2u);
        const std::string prefix = std::to_string(c.cmdID) + " ";
        for (const ChannelId& id : ids) {
            // A single "recv" per accessor shows that an accessor which answered is not sent the
            // command again on later passes.
            EXPECT_EQ(Journal(id).count("recv " + prefix), 1u);
            EXPECT_EQ(Journal(id).count("exec " + prefix), 1u);
            EXPECT_EQ(valueOf(lastSettings(id), c.key), c.value);
        }
    }
    // `SetTSRECParam` also stores the address in the master for later launches.
    EXPECT_EQ(globals().m_TRPAddr, "10.0.0.9:99");
}

// The middle accessor never answers, so the broadcast must run until its timeout while the other
// two are served once.
TEST_F(BroadcastTest, SilentAccessorIsSentEveryPassAndTimesTheBroadcastOut) {
    const std::vector<ChannelId> ids = startedChannels({"", "cmdNever", ""});
    const auto start = Clock::now();
    EXPECT_EQ(setParams(1, false, {"rtsp://s"}, 2, 3), ERR_TIMEOUT);
    const long long elapsed = msSince(start);
    // The lower bound of 2900 ms allows for clock granularity around the 3000 ms timeout. The
    // upper bound catches a broadcast that keeps running far past it.
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 15000);
    EXPECT_TRUE(logged(timedOut(3, 2)));
    // The silent accessor is sent the command again on every pass until the timeout, giving
    // between 5 and 12 copies in about three seconds.
    const size_t silentSends = Journal(ids[1]).count("recv 107 ");
    EXPECT_GE(silentSends, 5u);
    EXPECT_LE(silentSends, 12u);
    // Accessors that answered get no further copies, even while the broadcast keeps re-sending to
    // the silent one.
    EXPECT_EQ(Journal(ids[0]).count("recv 107 "), 1u);
    EXPECT_EQ(Journal(ids[2]).count("recv 107 "), 1u);
    // Settings stay stored whatever the broadcast's outcome.
    EXPECT_EQ(globals().m_IRSurls.back(), "rtsp://s");
}

// The command-result event is set before the broadcast, as an earlier command would leave it. The
// broadcast must reset it and wait for a real answer.
TEST_F(BroadcastTest, SignalLeftFromAnEarlierCommandIsResetAndNotCounted) {
    const std::vector<ChannelId> ids = startedChannels({"cmdDelay=700"});
    {
        // Opening the accessor's named event only works while the accessor runs, which
        // `StartChannel` ensured.
        platform::UniqueHandle event(
            platform::openNamedEvent(objectnames::commandResultEvent(ids[0]).c_str()));
        ASSERT_TRUE(event);
        ASSERT_TRUE(platform::setEvent(event.get()));
    }
    const auto start = Clock::now();
    EXPECT_EQ(setParams(1, false, {"rtsp://late"}, 2, 3), ERR_OK);
    // Had the stale signal counted, the call would have returned at once. At least 600 ms shows it
    // waited for the delayed answer.
    EXPECT_GE(msSince(start), 600);
    const Journal journal(ids[0]);
    // The delay makes the master re-send, but the accessor executes the command only once.
    // Duplicate copies are received and dropped.
    EXPECT_GE(journal.count("recv 107 "), 2u);
    EXPECT_EQ(journal.count("exec 107 "), 1u);
    EXPECT_TRUE(logged(succeeded(1)));
}

// The accessor ends upon receiving the command. It is still counted among the targets, so the
// broadcast times out with 0 of 1 answered.
TEST_F(BroadcastTest, AccessorThatEndsDuringTheBroadcastStaysATargetAndIsNotSentAgain) {
    const std::vector<ChannelId> ids = startedChannels({"dieAt=onCommand"});
    const auto start = Clock::now();
    EXPECT_EQ(setParams(1, false, {"rtsp://gone"}, 2, 3), ERR_TIMEOUT);
    EXPECT_GE(msSince(start), 2900);
    EXPECT_TRUE(logged(timedOut(1, 0)));
    // A single receipt shows the accessor got the command once before it ended.
    EXPECT_EQ(Journal(ids[0]).count("recv 107 "), 1u);
    // Once its event is gone nothing is sent; a slow exit may leave it for a pass or two.
    EXPECT_GE(sentCount(SetCorvaneParam_ID), 1u);
    EXPECT_LE(sentCount(SetCorvaneParam_ID), 4u);
}

// Two broadcasts run back to back, and the URL list must grow identically in the master and in the
// running accessor.
TEST_F(BroadcastTest, UrlsAccumulateInTheMasterAndInARunningAccessorAlike) {
    const std::vector<ChannelId> ids = startedChannels({""});
    const GlobalParams before = globals();
    ASSERT_EQ(setParams(1, true, {"rtsp://a0", "rtsp://a1"}, 10, 20), ERR_OK);
    ASSERT_EQ(setParams(2, false, {"rtsp://b"}, 30, 40), ERR_OK);

    const GlobalParams after = globals();
    // The expected list is the URLs held before plus all three new ones, in call order.
    std::vector<std::string> expected = before.m_IRSurls;
    expected.insert(expected.end(), {"rtsp://a0", "rtsp://a1", "rtsp://b"});
    EXPECT_EQ(after.m_IRSurls, expected);
    EXPECT_EQ(after.m_regionalID, 2);
    EXPECT_FALSE(after.m_isParseKeyFrame);
    EXPECT_EQ(after.m_maxBandPower, 30);
    EXPECT_EQ(after.m_waitTimeForDisorder, 40);

    const std::vector<std::string> received = Journal(ids[0]).linesStartingWith("settings ");
    // One "settings" line is written per broadcast that changed the accessor's state, so there are
    // exactly two here.
    ASSERT_EQ(received.size(), 2u);
    // The running accessor appends each broadcast's URLs to those of its block: it ends up
    // holding what a relaunch would read.
    const size_t first = before.m_IRSurls.size();
    EXPECT_EQ(valueOf(received[0], "urls"), std::to_string(first + 2));
    EXPECT_EQ(valueOf(received[0], "url" + std::to_string(first)), "rtsp://a0");
    EXPECT_EQ(valueOf(received[0], "url" + std::to_string(first + 1)), "rtsp://a1");
    EXPECT_EQ(valueOf(received[0], "isParseKeyFrame"), "1");
    EXPECT_EQ(valueOf(received[1], "urls"), std::to_string(expected.size()));
    EXPECT_EQ(valueOf(received[1], "url" + std::to_string(first + 2)), "rtsp://b");
    EXPECT_EQ(valueOf(received[1], "regionalID"), "2");
    EXPECT_EQ(valueOf(received[1], "maxBandPower"), "30");
    EXPECT_EQ(valueOf(received[1], "waitTimeForDisorder"), "40");

    // A channel launched afterwards receives every URL kept so far.
    const std::vector<ChannelId> later = startedChannels({""});
    // A channel launched now reads its parameter block once at start, and that block already
    // carries the full list.
    const std::vector<std::string> block = Journal(later[0]).linesStartingWith("block ");
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(valueOf(block[0], "urls"), std::to_string(expected.size()));
    EXPECT_EQ(valueOf(block[0], "url" + std::to_string(expected.size() - 1)), "rtsp://b");
}

// A negative count with a non-null array is accepted, and it adds no URL while the other settings
// still apply.
TEST_F(BroadcastTest, NegativeUrlCountMeansNoUrl) {
    const std::vector<ChannelId> ids = startedChannels({""});
    const GlobalParams before = globals();
    // The array holds a URL that must never be read because the count is -1.
    const char unused[kSlot] = "rtsp://never";
    EXPECT_EQ(manager->SetCorvaneParam(7, true, unused, -1, 8, 9), ERR_OK);
    EXPECT_TRUE(logged(
        "外界调用SetCorvaneParam, master已启动，记录参数，并尝试发给启动的频道进程,regionalID:7 "
        "isParseKeyFrame:true IRSurl: maxBandPower:8 waitTimeForDisorder:9 "
        "---ChannelManager::SetCorvaneParam"));
    const GlobalParams after = globals();
    // The URL list is unchanged, while the scalar settings take the new values.
    EXPECT_EQ(after.m_IRSurls, before.m_IRSurls);
    EXPECT_EQ(after.m_regionalID, 7);
    EXPECT_EQ(after.m_maxBandPower, 8);
    const std::string settings = lastSettings(ids[0]);
    // Nothing added to what the accessor held already.
    EXPECT_EQ(valueOf(settings, "urls"), std::to_string(before.m_IRSurls.size()));
    EXPECT_EQ(valueOf(settings, "regionalID"), "7");
}

// The array is built with two slots, and the first one is then overwritten so that it contains no
// terminator.
TEST_F(BroadcastTest, SlotWithoutTerminatorIsReadOnlyUpToItsEnd) {
    std::vector<char> array = slots({"", "rtsp://next"});
    std::memset(array.data(), 'x', kSlot);  // no NUL in the whole first slot
    ASSERT_EQ(manager->SetCorvaneParam(1, false, array.data(), 2, 2, 3), ERR_OK);
    const std::vector<std::string> urls = globals().m_IRSurls;
    ASSERT_GE(urls.size(), 2u);
    // 1023 'x' characters are kept: the read stops one byte short of the slot's end. The next URL
    // is still read from its own slot offset.
    EXPECT_EQ(urls[urls.size() - 2], std::string(kSlot - 1, 'x'));
    EXPECT_EQ(urls.back(), "rtsp://next");
}

// Each refused call must leave every stored setting as it was, including the URL list and the TRP
// address.
TEST_F(BroadcastTest, MissingArgumentsAreRefusedAndStoreNothing) {
    const GlobalParams before = globals();
    const std::vector<char> one = slots({"rtsp://refused"});
    const std::string urlsRefused =
        " 传入的IRSurls为空 或者数量为0，无法继续执行下去---ChannelManager::SetCorvaneParam";
    struct Case {
        const char* urls;
        int count;
    };
    // A null array, a zero count, or both together are each refused with the same message.
    for (const Case& c : {Case{nullptr, 1}, Case{one.data(), 0}, Case{nullptr, 0}}) {
        log.clear();
        // The values passed differ from those stored (the key-frame flag is negated, and 99/98/97
        // are used), so any partial store would show in the comparison below.
        EXPECT_EQ(manager->SetCorvaneParam(99, !before.m_isParseKeyFrame, c.urls, c.count, 98, 97),
                  ERR_BAD_PARAM);
        EXPECT_TRUE(logged(urlsRefused));
    }
    log.clear();
    EXPECT_EQ(manager->SetTSRECParam(nullptr), ERR_BAD_PARAM);
    EXPECT_TRUE(logged(" 传入的pTRPAddr为空，无法继续执行下去---ChannelManager::SetTSRECParam"));

    // The "after" snapshot must match "before" field by field, proving that nothing was stored.
    const GlobalParams after = globals();
    EXPECT_EQ(after.m_regionalID, before.m_regionalID);
    EXPECT_EQ(after.m_isParseKeyFrame, before.m_isParseKeyFrame);
    EXPECT_EQ(after.m_maxBandPower, before.m_maxBandPower);
    EXPECT_EQ(after.m_waitTimeForDisorder, before.m_waitTimeForDisorder);
    EXPECT_EQ(after.m_IRSurls, before.m_IRSurls);
    EXPECT_EQ(after.m_TRPAddr, before.m_TRPAddr);
}

TEST_F(BroadcastTest, CommandTooLargeToSendIsLoggedAtEverySendAndTimesOut) {
    const std::vector<ChannelId> ids = startedChannels({""});
    // This is the accessor's UDP port, which appears in the master's refusal log line.
    const uint16_t localPort =
        withRecord(ids[0], [](const ChannelInfo* channel) { return channel->m_localPort; });
    // Ten URLs of 1023 characters make a message past the 10240-byte send buffer.
    const std::vector<std::string> urls(10, std::string(kSlot - 1, 'u'));
    const auto start = Clock::now();
    // The message never leaves the master, so no accessor answers and the broadcast runs to its
    // timeout.
    EXPECT_EQ(setParams(1, false, urls, 2, 3), ERR_TIMEOUT);
    EXPECT_GE(msSince(start), 2900);
    EXPECT_TRUE(logged(timedOut(1, 0)));
    const std::string refused =
        "即将发送命令：cmdID:107 IP:127.0.0.1 Port:" + std::to_string(localPort) +
        "  但序列化失败 --UdpCommCtrl::sendCmd";
    // The serialization failure is logged as an error on each re-send pass, at least five times
    // within the timeout.
    EXPECT_GE(errorsStartingWith(refused), 5u);
    // Nothing reaches the accessor, because every send fails before it hits the socket.
    EXPECT_EQ(Journal(ids[0]).count("recv 107 "), 0u);
    // Stored all the same; the ten are one URL, stored once.
    const std::vector<std::string> kept = globals().m_IRSurls;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), urls[0]), 1);
}

// This test covers settings given while the module is stopped: they are only stored, and they
// reach the parameter block of a channel launched after a restart.
TEST_F(BroadcastTest, WhileStoppedSettingsAreOnlyStoredAndReachTheNextLaunch) {
    // `TearDown` calls `StopCorvane` again, after this test has restarted the module below.
    manager->StopCorvane();
    log.clear();
    EXPECT_EQ(setParams(5, true, {"rtsp://p", "rtsp://q"}, 6, 7), ERR_OK);
    EXPECT_TRUE(
        logged("外界调用SetCorvaneParam, master尚未启动，只记录参数，并返回成功,regionalID:5 "
               "isParseKeyFrame:true IRSurl:rtsp://p maxBandPower:6 waitTimeForDisorder:7 "
               "---ChannelManager::SetCorvaneParam"));
    EXPECT_EQ(manager->SetTSRECParam("10.1.2.3:99"), ERR_OK);
    EXPECT_TRUE(logged(
        " 准备SetTSRECParam，传入的pTRPAddr为：10.1.2.3:99 --ChannelManager::SetTSRECParam"));
    EXPECT_TRUE(logged(" 记录pTRPAddr ,模块未启动，只能直接返回---ChannelManager::SetTSRECParam"));
    manager->NotifyUpdataTopology();
    EXPECT_TRUE(logged("准备调用  NotifyUpdataTopology ChannelManager::NotifyUpdataTopology"));
    EXPECT_TRUE(
        logged(" NotifyUpdataTopology 时，发现模块未启动，无法继续执行下去---ChannelManager::"
               "NotifyUpdataTopology"));
    // No command of any of the three kinds is sent while the module is stopped.
    EXPECT_EQ(sentCount(NotifyUpdataTopology_ID), 0u);
    EXPECT_EQ(sentCount(SetCorvaneParam_ID), 0u);
    EXPECT_EQ(sentCount(SetTSRECParam_ID), 0u);

    // The restart takes a fresh free port, and `InitCorvane` has to come before `StartCorvane`.
    port = freeUdpPort();
    ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    const ChannelId id = addChannel();
    // The recording settings go in before `StartChannel`, so they land in the block written for
    // the launch and `bRecord` comes out true.
    ASSERT_EQ(setRecording(id, 4, "rec"), ERR_OK);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);

    const GlobalParams stored = globals();
    AccessorWorkParam block;
    // The block is read under the manager's locks through the channel's mapped view. A positive
    // return means it deserialized.
    ASSERT_GT(withRecord(id,
                         [&](const ChannelInfo* channel) {
                             return block.deserialize(channel->m_pPacketParamFileMap->view(),
                                                      objectnames::kWorkParamBlockSize);
                         }),
              0);
    EXPECT_TRUE(block.bRecord);
    EXPECT_EQ(block.TRPAddr, "10.1.2.3:99");
    EXPECT_EQ(block.NasID, 4);
    EXPECT_EQ(block.regionalID, 5);
    EXPECT_TRUE(block.isParseKeyFrame);
    EXPECT_EQ(block.maxBandPower, 6);
    EXPECT_EQ(block.waitTimeForDisorder, 7);
    // The block carries the master's whole stored list, and the last entry is the final URL given
    // while stopped.
    EXPECT_EQ(block.IRSurls, stored.m_IRSurls);
    ASSERT_GE(block.IRSurls.size(), 2u);
    EXPECT_EQ(block.IRSurls.back(), "rtsp://q");
    // And the accessor read it.
    const std::vector<std::string> read = Journal(id).linesStartingWith("block ");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(valueOf(read[0], "TRPAddr"), "10.1.2.3:99");
    EXPECT_EQ(valueOf(read[0], "record"), "1");
}

}  // namespace
}  // namespace corvane::testing
