// Running out of memory in an export: each scenario runs with its Nth allocation failing, for
// N = 1, 2, ... until a run meets no failure at all. No exception may leave the call, the result
// is ERR_NO_MEMORY or the scenario's normal one, and after ERR_NO_MEMORY everything the host can
// see is as it was, with no accessor launched. Each scenario runs through the exports and straight
// on the manager, where an exception would show instead of meeting the exports' last net.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "corvane/Corvane.h"
#include "e2e/E2eSupport.h"
#include "faults/FailingNew.h"

namespace corvane::testing {
namespace {

// Far more allocations than any export makes: a scenario that reaches it never ends otherwise.
constexpr long kMaxRounds = 3000;
constexpr size_t kUrlSlot = 1024;

ApiChannelId apiIdOf(const ChannelId& id) {
    ApiChannelId api = {};
    std::memcpy(api.code, id.code, sizeof api.code);
    api.number = id.number;
    return api;
}

// What the inspection seams tell about the module, the settings and one channel.
struct Observed {
    GlobalParams globals;
    ChannelManager::ModuleState module;
    size_t channels = 0;
    bool registered = false;
    bool startCalled = false;
    bool hasProcess = false;
    bool record = false;
    int32_t nasID = -1;
    std::string storagePath;
    std::string param;
    int32_t maxConnNum = 0;
    int32_t streamType = 0;
    bool accessorRuns = false;
};

auto globalsTied(const GlobalParams& g) {
    return std::tie(g.m_TRPAddr, g.m_regionalID, g.m_isParseKeyFrame, g.m_IRSurls, g.m_maxBandPower,
                    g.m_waitTimeForDisorder);
}

auto moduleTied(const ChannelManager::ModuleState& m) {
    return std::make_tuple(m.started, m.monitorStarted, m.recorderLoaded,
                           std::string(m.masterIP, sizeof m.masterIP), m.masterPort, m.udpRunning,
                           std::string(m.udpIP, sizeof m.udpIP), m.udpPort, m.monitorRunning,
                           m.agentRecordOpen, m.agentMutexCreated);
}

auto channelTied(const Observed& o) {
    return std::tie(o.channels, o.registered, o.startCalled, o.hasProcess, o.record, o.nasID,
                    o.storagePath, o.param, o.maxConnNum, o.streamType, o.accessorRuns);
}

::testing::AssertionResult sameAs(const Observed& after, const Observed& before) {
    if (globalsTied(after.globals) != globalsTied(before.globals)) {
        return ::testing::AssertionFailure() << "the settings changed";
    }
    if (moduleTied(after.module) != moduleTied(before.module)) {
        return ::testing::AssertionFailure() << "the module state changed";
    }
    if (channelTied(after) != channelTied(before)) {
        return ::testing::AssertionFailure() << "the channel changed";
    }
    return ::testing::AssertionSuccess();
}

enum class Via { Export, Manager };

std::string roundText(const char* prefix, long round) {
    return std::string(prefix) + std::to_string(round) + "/a-text-longer-than-any-inline-string";
}

// A scenario's own inputs, made before anything is armed.
struct Inputs {
    explicit Inputs(long round)
        : urls(3 * kUrlSlot, '\0'),
          address(roundText("recording-server-", round)),
          storagePath(roundText("/records/", round)),
          connections(static_cast<int>(100 + round)) {
        // Three URLs in their 1024-byte slots, the first twice.
        const std::string first = roundText("rtsp://faults.invalid/first/", round);
        const std::string second = roundText("rtsp://faults.invalid/second/", round);
        std::memcpy(urls.data(), first.c_str(), first.size());
        std::memcpy(urls.data() + kUrlSlot, second.c_str(), second.size());
        std::memcpy(urls.data() + 2 * kUrlSlot, first.c_str(), first.size());
    }

    std::vector<char> urls;
    std::string address;
    std::string storagePath;
    int connections;
};

class FaultTest;

struct Scenario {
    const char* name;
    // Brings a fresh channel to where the call begins; nothing is armed then.
    std::function<void(FaultTest&, const ChannelId&)> prepare;
    std::function<int(Via, ChannelManager&, const ChannelId&, const Inputs&)> call;
    int normal;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class FaultTest : public ModuleTest {
  public:
    void add(const ChannelId& id) { ASSERT_EQ(manager->AddChannel(&id, 1), ERR_OK); }
    void addAndStart(const ChannelId& id) {
        add(id);
        ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
        ASSERT_TRUE(accessorRuns(id));
    }

    Observed observe(const ChannelId& id) {
        Observed o;
        o.globals = manager->globalParams();
        o.module = manager->moduleState();
        o.channels = manager->channelCount();
        manager->inspectChannel(id, [&o](const ChannelInfo* channel) {
            if (!channel) {
                return 0;
            }
            o.registered = true;
            o.startCalled = channel->m_bStartCalled;
            o.hasProcess = static_cast<bool>(channel->m_hProcess);
            o.record = channel->m_bRecord;
            o.nasID = channel->m_nasID;
            o.storagePath = channel->m_storagePath;
            if (channel->m_pParam) {
                o.param.assign(reinterpret_cast<const char*>(channel->m_pParam.get()),
                               channel->m_paramLength);
            }
            o.maxConnNum = channel->m_maxConnNum;
            o.streamType = channel->m_streamType;
            return 0;
        });
        o.accessorRuns = accessorRuns(id);
        return o;
    }

    // Every round on a channel of its own, removed again (its accessor stopped) afterwards.
    void runScenario(const Scenario& scenario, Via via) {
        // The same inputs in every round, so that every round takes the same path: settings
        // stored by a round that succeeded make the next one's a repeat.
        const Inputs inputs(static_cast<long>(nextSerial()));
        for (long n = 1; n <= kMaxRounds; ++n) {
            SCOPED_TRACE(::testing::Message() << scenario.name << " failing allocation " << n);
            const ChannelId id = uniqueChannelId();
            scenario.prepare(*this, id);
            if (HasFatalFailure()) {
                return;
            }
            const Observed before = observe(id);
            int result = ERR_FAILED;
            bool failed = false;
            bool escaped = false;
            {
                FailAllocation fail(n);
                try {
                    result = scenario.call(via, *manager, id, inputs);
                } catch (...) {
                    escaped = true;
                }
                failed = fail.failed();
            }
            EXPECT_FALSE(escaped) << "an exception left the call";
            if (result == ERR_NO_MEMORY) {
                EXPECT_TRUE(failed);
                // An accessor ended again may take a moment to be gone (Windows ends it
                // asynchronously): the state must come back, or never have left.
                ::testing::AssertionResult same = sameAs(observe(id), before);
                eventually([&] { return static_cast<bool>(same = sameAs(observe(id), before)); },
                           5000);
                EXPECT_TRUE(same);
            } else {
                EXPECT_EQ(result, scenario.normal);
            }
            manager->StopChannel(&id);
            manager->RemoveChannel(&id);
            if (!failed) {
                // The call made fewer than n allocations: every one of them has failed once.
                EXPECT_EQ(result, scenario.normal) << "unarmed";
                return;
            }
            if (HasFailure()) {
                return;  // one report per scenario is enough
            }
        }
        ADD_FAILURE() << scenario.name << " still allocates after " << kMaxRounds << " rounds";
    }
};

const std::string kBlackBox(40, '\x5a');

int setRecordOf(Via via, ChannelManager& manager, const ChannelId& id, const Inputs& inputs) {
    const std::string& path = inputs.storagePath;
    if (via == Via::Export) {
        const ApiChannelId api = apiIdOf(id);
        return ::SetChannelRecord(&api, 3, path.c_str(), kBlackBox.data(),
                                  static_cast<unsigned long>(kBlackBox.size()));
    }
    return manager.SetChannelRecord(&id, 3, path.c_str(), kBlackBox.data(),
                                    static_cast<uint32_t>(kBlackBox.size()));
}

void nothing(FaultTest&, const ChannelId&) {}
void added(FaultTest& test, const ChannelId& id) {
    test.add(id);
}
void started(FaultTest& test, const ChannelId& id) {
    test.addAndStart(id);
}

const Scenario kScenarios[] = {
    {"SetCorvaneParam", nothing,
     [](Via via, ChannelManager& manager, const ChannelId&, const Inputs& in) {
         return via == Via::Export ? ::SetCorvaneParam(7, true, in.urls.data(), 3, 1000, 300)
                                   : manager.SetCorvaneParam(7, true, in.urls.data(), 3, 1000, 300);
     },
     ERR_OK},
    {"SetTSRECParam", nothing,
     [](Via via, ChannelManager& manager, const ChannelId&, const Inputs& in) {
         return via == Via::Export ? ::SetTSRECParam(in.address.c_str())
                                   : manager.SetTSRECParam(in.address.c_str());
     },
     ERR_OK},
    {"AddChannel", nothing,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::AddChannel(&api, 1) : manager.AddChannel(&id, 1);
     },
     ERR_OK},
    {"StartChannel", added,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::StartChannel(&api) : manager.StartChannel(&id);
     },
     ERR_OK},
    {"StopChannel", started,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::StopChannel(&api) : manager.StopChannel(&id);
     },
     ERR_OK},
    {"RemoveChannel", started,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::RemoveChannel(&api) : manager.RemoveChannel(&id);
     },
     ERR_OK},
    {"SetChannelRecord", added, setRecordOf, ERR_OK},
    {"SetChannelRecordToRunningAccessor", started, setRecordOf, ERR_OK},
    {"CancelChannelRecord",
     [](FaultTest& test, const ChannelId& id) {
         test.add(id);
         ASSERT_EQ(setRecordOf(Via::Manager, *ChannelManager::getInstance(), id, Inputs(0)),
                   ERR_OK);
     },
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::CancelChannelRecord(&api) : manager.CancelChannelRecord(&id);
     },
     ERR_OK},
    {"SetChannelLiveParam", started,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs& in) {
         const ApiChannelId api = apiIdOf(id);
         return via == Via::Export ? ::SetChannelLiveParam(&api, in.connections)
                                   : manager.SetChannelLiveParam(&id, in.connections);
     },
     ERR_OK},
    {"GetChannelStatus", added,
     [](Via via, ChannelManager& manager, const ChannelId& id, const Inputs&) {
         const ApiChannelId api = apiIdOf(id);
         ChannelStatusInfo status = {};
         if (via == Via::Export) {
             ::GetChannelStatus(&api, &status);
         } else {
             manager.GetChannelStatus(&id, &status);
         }
         return static_cast<int>(status.status);
     },
     1},  // added, neither started nor running
};

// Without it every scenario would pass in its first round: the replacement must reach the C++
// library's own code and the module's.
TEST_F(FaultTest, TheArmedAllocationFailsAndOnlyThatOne) {
    {
        FailAllocation fail(2);
        std::unique_ptr<char[]> first(new (std::nothrow) char[8]);
        EXPECT_NE(first, nullptr);
        EXPECT_THROW(std::string(100, 'x'), std::bad_alloc);
        EXPECT_TRUE(fail.failed());
        EXPECT_NO_THROW(std::string(100, 'y'));
    }
    const Inputs inputs(static_cast<long>(nextSerial()));
    FailAllocation fail(1);
    const int result = manager->SetTSRECParam(inputs.address.c_str());
    EXPECT_TRUE(result == ERR_OK || result == ERR_NO_MEMORY) << result;
    EXPECT_TRUE(fail.failed());
}

class ExportFaults : public FaultTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ExportFaults, ThroughTheExports) {
    runScenario(GetParam(), Via::Export);
}

TEST_P(ExportFaults, StraightOnTheManager) {
    runScenario(GetParam(), Via::Manager);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ExportFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// The monitor's relaunch needs the stored URLs copied into the new block. With every copy of a
// URL of an odd length failing, the relaunch is given up with a line, and the thread lives on to
// relaunch once memory is back.
TEST_F(FaultTest, MonitorRelaunchShortOfMemoryLogsAndLivesOn) {
    constexpr size_t kLength = 987;  // its copy takes 988 bytes, as nothing else here does
    std::vector<char> slot(kUrlSlot, '\0');
    std::memset(slot.data(), 'm', kLength);
    ASSERT_EQ(manager->SetCorvaneParam(7, true, slot.data(), 1, 1000, 300), ERR_OK);
    const ChannelId id = addChannel();
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    const uint32_t firstPid = Journal(id).lastPid();
    ASSERT_NE(firstPid, 0u);
    const std::string givenUp = " 为频道：" + text(id) +
                                " 准备工作参数时，分配内存失败，无法继续执行下去---"
                                "ChannelManager::writeWorkParamBlock";
    {
        FailAllocationsOfSize fail(kLength + 1);
        ASSERT_TRUE(killAccessor(id));
        ASSERT_TRUE(eventually([&] { return !accessorRuns(id); }));
        EXPECT_TRUE(eventually([&] { return logged(givenUp); }));
        EXPECT_GE(fail.failures(), 1);
        EXPECT_FALSE(accessorRuns(id));
    }
    EXPECT_TRUE(manager->moduleState().monitorRunning);
    EXPECT_TRUE(eventually([&] { return accessorRuns(id) && Journal(id).lastPid() != firstPid; }));
    EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
}

}  // namespace
}  // namespace corvane::testing
