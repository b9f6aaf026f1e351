// Accessors this master launched: every stop ends them whatever the probe finds, a new launch
// leaves none behind; accessors without a known port are not sent to and hold up no module stop;
// on Linux, the descriptor limit and stops when descriptors have run out.
#include "e2e/E2eSupport.h"

#include <algorithm>
#include <functional>
#include <tuple>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvane::testing {
namespace {

// How an accessor this master launched ends up without a port the master knows.
enum class Failure { ShortCode, StartError, NoPortEvent };
enum class Ending { StopChannel, RemoveChannel, StopCorvane };

const char* nameOf(Failure failure) {
    switch (failure) {
        case Failure::ShortCode:
            return "ShortCode";
        case Failure::StartError:
            return "StartError";
        case Failure::NoPortEvent:
            return "NoPortEvent";
    }
    return "";
}

const char* nameOf(Ending ending) {
    switch (ending) {
        case Ending::StopChannel:
            return "StopChannel";
        case Ending::RemoveChannel:
            return "RemoveChannel";
        case Ending::StopCorvane:
            return "StopCorvane";
    }
    return "";
}

// A code of three capital letters drawn for this run and unique within it. The accessor's
// command line then ends at the code, so its objects are not the ones the master probes.
ChannelId shortCodeChannelId() {
    constexpr uint32_t kCodes = 26 * 26 * 26;
    // 7919 is prime to kCodes: the serials of one run never meet.
    const uint32_t value =
        static_cast<uint32_t>((runToken() >> 7) % kCodes + uint64_t{nextSerial()} * 7919) % kCodes;
    const char code[4] = {static_cast<char>('A' + value % 26),
                          static_cast<char>('A' + value / 26 % 26),
                          static_cast<char>('A' + value / 676), 0};
    return ChannelId(code, 5);
}

class OwnershipTest : public ModuleTest {
  protected:
    // A channel whose start fails after its accessor was launched; the accessor keeps running.
    ChannelId failedStart(Failure failure) {
        const ChannelId id = failure == Failure::ShortCode ? shortCodeChannelId() : addChannel();
        if (failure == Failure::ShortCode) {
            EXPECT_EQ(manager->AddChannel(&id, 1), ERR_OK);
        }
        setFaults(failure == Failure::StartError    ? text(id) + ":startError=-94"
                  : failure == Failure::NoPortEvent ? text(id) + ":noPortEvent"
                                                    : std::string());
        const int expected = failure == Failure::StartError ? ERR_ACC_CMD_THREAD : ERR_TIMEOUT;
        EXPECT_EQ(manager->StartChannel(&id), expected);
        return id;
    }

    // A handle of our own to the accessor the master launched for the channel, which runs.
    platform::UniqueHandle runningProcessOf(const ChannelId& id) {
        platform::UniqueHandle process = processOf(id);
        EXPECT_TRUE(process);
        EXPECT_TRUE(process && !platform::processEnded(process.get()));
        return process;
    }

    ChannelId startedChannel(const std::string& faults = std::string()) {
        const ChannelId id = addChannel();
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // Sends of this command ID to port 0 the master tried, refused or not, as its log says.
    size_t sendsToPortZero(uint32_t cmdID) const {
        const std::string command = "cmdID:" + std::to_string(cmdID) + " IP:";
        size_t count = 0;
        for (const LogLine& line : log.lines()) {
            const std::string& text = line.text;
            if (text.find(command) != std::string::npos &&
                (text.find("Port:0-") != std::string::npos ||
                 text.find("Port:0 ") != std::string::npos)) {
                ++count;
            }
        }
        return count;
    }

    static bool ended(const platform::UniqueHandle& process) {
        return eventually([&] { return platform::processEnded(process.get()); });
    }
};

class LaunchedAccessorEnds : public OwnershipTest,
                             public ::testing::WithParamInterface<std::tuple<Failure, Ending>> {};

TEST_P(LaunchedAccessorEnds, ByEveryStopAndAtOnceWithoutAPort) {
    const Failure failure = std::get<0>(GetParam());
    const Ending ending = std::get<1>(GetParam());
    const ChannelId id = failedStart(failure);
    const platform::UniqueHandle process = runningProcessOf(id);
    ASSERT_TRUE(process);
    log.clear();
    switch (ending) {
        case Ending::StopChannel:
            EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
            break;
        case Ending::RemoveChannel:
            EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
            break;
        case Ending::StopCorvane:
            EXPECT_EQ(manager->StopCorvane(), ERR_OK);
            break;
    }
    EXPECT_TRUE(ended(process));
    // No port to ask it on: ended by force, no send even tried.
    EXPECT_EQ(sentCount(StopChannel_ID), 0u);
    EXPECT_EQ(sendsToPortZero(StopChannel_ID), 0u);
    if (failure != Failure::ShortCode) {
        EXPECT_EQ(Journal(id).count("stop"), 0u);
        EXPECT_FALSE(accessorRuns(id));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchedAccessorEnds,
    ::testing::Combine(
        ::testing::Values(Failure::ShortCode, Failure::StartError, Failure::NoPortEvent),
        ::testing::Values(Ending::StopChannel, Ending::RemoveChannel, Ending::StopCorvane)),
    [](const ::testing::TestParamInfo<std::tuple<Failure, Ending>>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
    });

class RepeatedStart : public OwnershipTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(RepeatedStart, AfterAFailedOneLeavesNoStray) {
    const Failure failure = GetParam();
    const ChannelId id = failedStart(failure);
    const platform::UniqueHandle first = runningProcessOf(id);
    ASSERT_TRUE(first);
    const int expected = failure == Failure::StartError ? ERR_ACC_CMD_THREAD : ERR_TIMEOUT;
    EXPECT_EQ(manager->StartChannel(&id), expected);
    const platform::UniqueHandle second = runningProcessOf(id);
    ASSERT_TRUE(second);
    if (failure == Failure::ShortCode) {
        // Not found by the probe, so launched again: the first one is ended before.
        EXPECT_TRUE(ended(first));
    } else {
        // Found by the probe: synced with, not launched again.
        EXPECT_FALSE(platform::processEnded(first.get()));
        EXPECT_EQ(Journal(id).count("start "), 1u);
    }
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(ended(second));
}

INSTANTIATE_TEST_SUITE_P(Table, RepeatedStart,
                         ::testing::Values(Failure::ShortCode, Failure::StartError,
                                           Failure::NoPortEvent),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                             return std::string(nameOf(info.param));
                         });

std::string broadcastSucceeded(int count) {
    return " 在超时时间（3000 ms）内 成功发送给了" + std::to_string(count) +
           " 个频道---ChannelManager::SendGlobalCmdWithTimeOut";
}

TEST_F(OwnershipTest, BroadcastSkipsAccessorsWithoutAPortAndReachesTheOthers) {
    const ChannelId good = startedChannel();
    const ChannelId startError = failedStart(Failure::StartError);
    const ChannelId noPortEvent = failedStart(Failure::NoPortEvent);
    ASSERT_TRUE(accessorRuns(startError));
    ASSERT_TRUE(accessorRuns(noPortEvent));
    const char urls[1024] = "rtsp://portless";
    struct Case {
        uint32_t cmdID;
        std::function<int()> call;
    };
    const Case cases[] = {
        {SetCorvaneParam_ID, [&] { return manager->SetCorvaneParam(1, false, urls, 1, 2, 3); }},
        {SetTSRECParam_ID, [&] { return manager->SetTSRECParam("10.0.0.9:99"); }},
        {NotifyUpdataTopology_ID,
         [&] {
             manager->NotifyUpdataTopology();
             return static_cast<int>(ERR_OK);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdID);
        log.clear();
        EXPECT_EQ(c.call(), ERR_OK);
        EXPECT_TRUE(logged(broadcastSucceeded(1)));
        EXPECT_TRUE(
            logged(" 有2 个频道的accessor进程存在但端口未知，不发送给它们---ChannelManager::"
                   "SendGlobalCmdWithTimeOut"));
        EXPECT_EQ(sentCount(c.cmdID), 1u);
        EXPECT_EQ(sendsToPortZero(c.cmdID), 0u);
        const std::string prefix = std::to_string(c.cmdID) + " ";
        EXPECT_EQ(Journal(good).count("exec " + prefix), 1u);
        for (const ChannelId& portless : {startError, noPortEvent}) {
            EXPECT_EQ(Journal(portless).count("recv " + prefix), 0u);
        }
    }
}

TEST_F(OwnershipTest, ModuleStopAsksTheOthersAndEndsThoseWithoutAPort) {
    // The accessor without a port comes first in the registry, ahead of those to be asked.
    ChannelId ids[3] = {uniqueChannelId(), uniqueChannelId(), uniqueChannelId()};
    std::sort(std::begin(ids), std::end(ids));
    for (const ChannelId& id : ids) {
        ASSERT_EQ(manager->AddChannel(&id, 1), ERR_OK);
    }
    setFaults(text(ids[0]) + ":startError=-94");
    EXPECT_EQ(manager->StartChannel(&ids[0]), ERR_ACC_CMD_THREAD);
    setFaults("");
    EXPECT_EQ(manager->StartChannel(&ids[1]), ERR_OK);
    EXPECT_EQ(manager->StartChannel(&ids[2]), ERR_OK);
    const ChannelId shortCode = failedStart(Failure::ShortCode);
    const platform::UniqueHandle portless[2] = {runningProcessOf(ids[0]),
                                                runningProcessOf(shortCode)};
    const platform::UniqueHandle asked[2] = {runningProcessOf(ids[1]), runningProcessOf(ids[2])};

    log.clear();
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_EQ(sendsToPortZero(StopChannel_ID), 0u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ended(portless[i]));
        uint32_t code = 1;
        ASSERT_TRUE(eventually([&] { return platform::processExitCode(asked[i].get(), &code); }));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(Journal(ids[i + 1]).count("stop"), 1u);
    }
    EXPECT_EQ(Journal(ids[0]).count("stop"), 0u);
}

#if !defined(_WIN32)
// Descriptors opened on /dev/null until none is left, under a soft limit lowered for the purpose
// so the table fills quickly; all closed, and the limit put back, when it goes.
class DescriptorsExhausted {
  public:
    explicit DescriptorsExhausted(rlim_t softLimit) {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
            return;
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(softLimit, m_saved.rlim_cur);
        m_lowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        m_descriptors.reserve(static_cast<size_t>(lowered.rlim_cur));
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_error = errno;
                break;
            }
            m_descriptors.push_back(fd);
        }
    }
    ~DescriptorsExhausted() {
        for (const int fd : m_descriptors) {
            ::close(fd);
        }
        if (m_lowered) {
            setrlimit(RLIMIT_NOFILE, &m_saved);
        }
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    bool exhausted() const { return m_error == EMFILE; }

  private:
    rlimit m_saved = {};
    bool m_lowered = false;
    std::vector<int> m_descriptors;
    int m_error = 0;
};
#endif

TEST_F(OwnershipTest, ModuleStopEndsEveryAccessorWhenDescriptorsHaveRunOut) {
#if defined(_WIN32)
    GTEST_SKIP() << "descriptor limits are Linux's";
#else
    const ChannelId ids[3] = {startedChannel(), startedChannel(), startedChannel()};
    const ChannelId spare = addChannel();
    platform::UniqueHandle processes[3];
    for (int i = 0; i < 3; ++i) {
        processes[i] = runningProcessOf(ids[i]);
    }
    {
        const DescriptorsExhausted exhausted(4096);
        ASSERT_TRUE(exhausted.exhausted());
        // What needs a descriptor fails with a code of its own.
        EXPECT_LT(manager->StartChannel(&spare), 0);
        const ChannelId more = uniqueChannelId();
        EXPECT_LT(manager->AddChannel(&more, 1), 0);
        EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ended(processes[i]));
        // Asked on its port, not ended by force.
        EXPECT_EQ(Journal(ids[i]).count("stop"), 1u);
    }
    EXPECT_FALSE(accessorRuns(spare));
#endif
}

TEST_F(OwnershipTest, ModuleStartRaisesTheDescriptorLimitToTheHardLimit) {
#if defined(_WIN32)
    GTEST_SKIP() << "descriptor limits are Linux's";
#else
    ASSERT_EQ(manager->StopCorvane(), ERR_OK);
    rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr rlim_t kLowered = 512;
    if (limit.rlim_max <= kLowered) {
        GTEST_SKIP() << "hard limit " << limit.rlim_max;
    }
    rlimit lowered = limit;
    lowered.rlim_cur = kLowered;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    rlimit raised = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    if (limit.rlim_max == RLIM_INFINITY) {
        // Only as far as the kernel's ceiling.
        EXPECT_GT(raised.rlim_cur, kLowered);
    } else {
        EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
    }
#endif
}

}  // namespace
}  // namespace corvane::testing
