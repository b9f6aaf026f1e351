// A channel's status for the host, row by row, and its live parameter maxConnNum.
#include "e2e/E2eSupport.h"

#include <cstring>

namespace corvane::testing {
namespace {

constexpr char kNotAdded[] = "该频道未添加";
constexpr char kStartedNotRunning[] = "外界调用过启动频道，但该频道实际未启动";
constexpr char kNotRunning[] = "外界未调用过启动，该频道实际也未启动";
constexpr char kRunningModuleStopped[] = "corvane未启动，且未调用频道启动，但频道已真实启动";
constexpr char kRunningNotStarted[] = "corvane已启动，未调用频道启动，但频道已真实启动";

// Filler byte for a record before a call, so any byte still equal to it afterwards was not written
// by the call; it is also the bRecord expected for an unregistered channel, whose record the call
// leaves alone.
constexpr uint8_t kUnwritten = 0xFF;

class StatusTest : public ModuleTest {
  protected:
    // The host's record, filled with 0xFF first so that every byte the call did not write shows.
    ChannelStatusInfo statusOf(const ChannelId& id) {
        ChannelStatusInfo info;
        // The whole record is filled, padding included, so that expectRow and the null-pointer
        // test can tell written bytes from untouched ones.
        std::memset(&info, kUnwritten, sizeof info);
        manager->GetChannelStatus(&id, &info);
        return info;
    }

    // A fixed text row: the text without a terminating zero, the caller's bytes kept behind it.
    template <size_t N>
    static void expectRow(const ChannelStatusInfo& info, int32_t status, const char (&text)[N],
                          uint8_t bRecord) {
        EXPECT_EQ(info.status, status);
        // N - 1 leaves out the literal's own terminating zero: for a literal "ab", N is 3, two
        // bytes are compared, and from byte 2 on every byte must still be 0xFF.
        EXPECT_EQ(std::string(info.statusText, N - 1), std::string(text, N - 1));
        // ASSERT stops at the first written byte after the text, so a row with a terminator or
        // leftover bytes gives one report, not hundreds.
        for (size_t i = N - 1; i < sizeof info.statusText; ++i) {
            ASSERT_EQ(static_cast<uint8_t>(info.statusText[i]), kUnwritten) << "byte " << i;
        }
        EXPECT_EQ(info.bRecord, bRecord);
    }

    // A reported row: the report's text, then zero bytes up to 4096.
    static void expectReport(const ChannelStatusInfo& info, int32_t status, const std::string& text,
                             uint8_t bRecord) {
        EXPECT_EQ(info.status, status);
        // Builds kStatusTextLength zeros with the text laid over the front: "ok" gives 'o', 'k'
        // and then zeros, while a text of exactly kStatusTextLength bytes leaves no zero at all.
        std::string expected(kStatusTextLength, '\0');
        expected.replace(0, text.size(), text);
        EXPECT_EQ(std::string(info.statusText, sizeof info.statusText), expected);
        EXPECT_EQ(info.bRecord, bRecord);
    }

    // Fault options are scoped to this channel as "<id text>:<faults>" and set before the start,
    // so the launched accessor runs with them; an empty string clears any earlier setting.
    ChannelId startedChannel(const std::string& faults = std::string()) {
        const ChannelId id = addChannel();
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    int32_t maxConnNumOf(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) { return channel->m_maxConnNum; });
    }

    // Used as the sign that an accessor for the id runs, whether the host or launchByHand started
    // it.
    static bool conditionExists(const ChannelId& id) {
        return eventExists(objectnames::conditionEvent(id));
    }

    // Our accessor started by hand, as one left over from an earlier run of the host; works
    // while the module is stopped too. Returns once it runs.
    static platform::UniqueHandle launchByHand(const ChannelId& id) {
        const std::string program = platform::executableFileName("Veltrisk");
        uint32_t error = 0;
        platform::UniqueHandle process(
            platform::launchProcess(program.c_str(), text(id).c_str(), &error));
        EXPECT_TRUE(process) << error;
        // The `process &&` keeps the test from waiting out eventually when the launch already
        // failed.
        EXPECT_TRUE(process && eventually([&] { return conditionExists(id); }));
        return process;
    }

    static void endByHand(const platform::UniqueHandle& process, const ChannelId& id) {
        platform::terminateProcess(process.get(), 0);
        // Waits until the event is gone so a later check does not still see this accessor as
        // running.
        EXPECT_TRUE(eventually([&] { return !conditionExists(id); }));
    }

    void restartModule() {
        // InitCorvane must come before StartCorvane; ASSERT ends the test if the module cannot
        // come back.
        ASSERT_EQ(manager->InitCorvane("127.0.0.1", port), ERR_OK);
        ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    }
};

TEST_F(StatusTest, UnregisteredChannelIsMinusOneWithoutTouchingTheRest) {
    const ChannelId unknown = uniqueChannelId();
    // The row is -1 with bRecord untouched, and it stays the same after the module stops.
    expectRow(statusOf(unknown), -1, kNotAdded, kUnwritten);
    manager->StopCorvane();
    expectRow(statusOf(unknown), -1, kNotAdded, kUnwritten);
}

TEST_F(StatusTest, ChannelWithoutAnAccessorIsOneUnlessTheHostStartedIt) {
    const ChannelId id = addChannel();
    expectRow(statusOf(id), 1, kNotRunning, 0);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    // A start followed by a stop leaves the channel where it was before, still 1 with kNotRunning.
    ASSERT_EQ(manager->StopChannel(&id), ERR_OK);
    expectRow(statusOf(id), 1, kNotRunning, 0);
    // Turning recording on changes only bRecord, never the status or its text.
    ASSERT_EQ(setRecording(id, 4, "D:/rec"), ERR_OK);
    expectRow(statusOf(id), 1, kNotRunning, 1);
    manager->StopCorvane();
    expectRow(statusOf(id), 1, kNotRunning, 0);  // a stop ends the recording setting
}

TEST_F(StatusTest, StartedChannelWhoseAccessorIsGoneIsMinusTwoUntilItIsBack) {
    const ChannelId id = startedChannel();
    {
        // While launchesFail lives, relaunches fail, so the killed accessor stays gone and the
        // started channel reads -2. Leaving the block lets the relaunch succeed and the row
        // returns to 0.
        LaunchesFail launchesFail("empty-" + text(id));
        killWhileLaunchesFail(id);
        expectRow(statusOf(id), -2, kStartedNotRunning, 0);
        ASSERT_EQ(setRecording(id, 4, "D:/rec"), ERR_OK);
        expectRow(statusOf(id), -2, kStartedNotRunning, 1);
    }
    ASSERT_TRUE(eventually([&] { return accessorRuns(id); }));
    EXPECT_EQ(statusOf(id).status, 0);
}

TEST_F(StatusTest, StartedChannelShowsWhatItsAccessorLastReported) {
    struct Case {
        std::string faults;
        int32_t code;
        std::string text;
    };
    // A short text with a positive code, and a negative code with a text filling the whole field,
    // so no zero follows it.
    const Case cases[] = {
        {"statusCode=5,statusText=ok", 5, "ok"},
        {"statusCode=-7,statusText=" + std::string(kStatusTextLength, 'x'), -7,
         std::string(kStatusTextLength, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ChannelId id = startedChannel(c.faults + ",statusInterval=100");
        // The first report can come after StartChannel returns, so the test waits for the code
        // before checking the whole row.
        ASSERT_TRUE(eventually([&] { return statusOf(id).status == c.code; }));
        expectReport(statusOf(id), c.code, c.text, 0);
        ASSERT_EQ(setRecording(id, 4, "D:/rec"), ERR_OK);
        expectReport(statusOf(id), c.code, c.text, 1);
        // Stops each case's channel so its accessor does not run on into the next case.
        ASSERT_EQ(manager->StopChannel(&id), ERR_OK);
    }
}

TEST_F(StatusTest, StartedChannelBeforeItsFirstReportIsZeroWithAnEmptyText) {
    const ChannelId id = startedChannel("noStatus");
    // Before any report, the status is 0 and the text field is all zero bytes, unlike the fixed
    // rows, which leave their tail unwritten.
    expectReport(statusOf(id), 0, std::string(), 0);
}

TEST_F(StatusTest, AccessorTheHostDidNotStartIsElevenOrTwelveAsTheModuleRuns) {
    const ChannelId id = addChannel();
    // With the module stopped first, the accessor runs without the host having started it: the row
    // is 11 while the module is down and 12 once it runs again.
    manager->StopCorvane();
    platform::UniqueHandle leftOver = launchByHand(id);
    ASSERT_TRUE(leftOver);
    expectRow(statusOf(id), 11, kRunningModuleStopped, 0);
    restartModule();
    expectRow(statusOf(id), 12, kRunningNotStarted, 0);
    ASSERT_EQ(setRecording(id, 4, "D:/rec"), ERR_OK);
    expectRow(statusOf(id), 12, kRunningNotStarted, 1);
    endByHand(leftOver, id);
}

TEST_F(StatusTest, NullIdentifierOrRecordIsRefusedAndNothingIsWritten) {
    const ChannelId id = addChannel();
    ChannelStatusInfo info;
    std::memset(&info, kUnwritten, sizeof info);
    // Clears the log so that logged() can only match lines written by the calls below.
    log.clear();
    manager->GetChannelStatus(nullptr, &info);
    // Each byte, status and bRecord included, must be untouched after a null identifier.
    for (size_t i = 0; i < sizeof info; ++i) {
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&info)[i], kUnwritten) << "byte " << i;
    }
    EXPECT_TRUE(logged(" 获取频道状态时，频道ID为空指针---ChannelManager::GetChannelStatus"));
    manager->GetChannelStatus(&id, nullptr);
    char refused[160];
    // %.4s prints at most the id's four code characters.
    std::snprintf(refused, sizeof refused,
                  " 获取频道（ID:%.4s %d）状态时，状态记录为空指针---ChannelManager::"
                  "GetChannelStatus",
                  id.code, id.number);
    EXPECT_TRUE(logged(refused));

    // A null identifier is refused with ERR_BAD_PARAM and a log line, not a crash.
    EXPECT_EQ(manager->SetChannelLiveParam(nullptr, 5), ERR_BAD_PARAM);
    EXPECT_TRUE(
        logged(" SetChannelLiveParam 时，频道ID为空指针---ChannelManager::SetChannelLiveParam"));
}

// ---- live parameter ----

class LiveParamTest : public StatusTest {
  protected:
    // Formats an expected log line from the id's four-character code and number, and the value in
    // the overload; anything past 255 bytes is cut off and would no longer match.
    std::string line(const char* format, const ChannelId& id) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, id.code, id.number);
        return buffer;
    }
    std::string line(const char* format, const ChannelId& id, int value) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, id.code, id.number, value);
        return buffer;
    }
};

TEST_F(LiveParamTest, ValueSetBeforeTheStartTravelsInTheBlock) {
    const ChannelId id = addChannel();
    log.clear();
    EXPECT_EQ(manager->SetChannelLiveParam(&id, 321), ERR_OK);
    EXPECT_TRUE(
        logged(line(" 准备SetChannelLiveParam ，频道ID(%.4s%d) maxConnNum:%d---"
                    "ChannelManager::SetChannelLiveParam",
                    id, 321)));
    // Counts every line tagged with this method, to show that storing the value logs only the
    // preparing line.
    size_t lines = 0;
    for (const LogLine& logLine : log.lines()) {
        lines += logLine.text.find("---ChannelManager::SetChannelLiveParam") != std::string::npos;
    }
    EXPECT_EQ(lines, 1u);  // storing says nothing more
    // The value is kept in the record even though no accessor runs yet.
    EXPECT_EQ(maxConnNumOf(id), 321);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    const Journal journal(id);
    // The launch block already carries 321, so no "exec 108 " line is journaled for it.
    EXPECT_EQ(journal.count("block maxConnNum=321 "), 1u);
    EXPECT_EQ(journal.count("exec 108 "), 0u);
}

TEST_F(LiveParamTest, RefusedBeforeTheModuleStartsAndForUnknownChannels) {
    const ChannelId unknown = uniqueChannelId();
    // An unknown id is refused with ERR_NO_CHANNEL while the module runs; a known id is refused
    // with ERR_NOT_STARTED once the module is stopped.
    EXPECT_EQ(manager->SetChannelLiveParam(&unknown, 9), ERR_NO_CHANNEL);
    EXPECT_TRUE(
        logged(line(" SetChannelLiveParam 时，找不到该频道(ID:%.4s%d)，无法继续执行下去---"
                    "ChannelManager::SetChannelLiveParam",
                    unknown)));
    const ChannelId id = addChannel();
    manager->StopCorvane();
    EXPECT_EQ(manager->SetChannelLiveParam(&id, 9), ERR_NOT_STARTED);
    EXPECT_TRUE(
        logged(line(" SetChannelLiveParam 时，频道ID(%.4s%d),发现模块未启动，无法继续执行"
                    "下去---ChannelManager::SetChannelLiveParam",
                    id)));
}

TEST_F(LiveParamTest, RunningAccessorGetsTheValueAndItIsKeptOnceAcknowledged) {
    const ChannelId id = startedChannel();
    EXPECT_EQ(manager->SetChannelLiveParam(&id, 77), ERR_OK);
    // The journal is read right after the call returns ERR_OK, so the accessor has handled the
    // command by then.
    const Journal journal(id);
    EXPECT_EQ(journal.count("exec 108 "), 1u);
    EXPECT_EQ(journal.count("settings maxConnNum=77 "), 1u);
    EXPECT_EQ(maxConnNumOf(id), 77);
}

TEST_F(LiveParamTest, ValueTheAccessorDoesNotAcknowledgeIsNotKept) {
    struct Case {
        std::string faults;
        int result;
    };
    // A negative reply, a positive nonzero reply, and no reply, which ends in ERR_TIMEOUT; the
    // call returns each as it comes.
    const Case cases[] = {{"cmdResult=-1", -1}, {"cmdResult=3", 3}, {"cmdNever", ERR_TIMEOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        const ChannelId id = startedChannel(c.faults);
        log.clear();
        EXPECT_EQ(manager->SetChannelLiveParam(&id, 42), c.result);
        // 65535 is the value the record holds before any set, the same as the first launch's block
        // below.
        EXPECT_EQ(maxConnNumOf(id), 65535);
        // Unacknowledged, the line may still be on its way on a slow machine.
        EXPECT_TRUE(eventually([&] { return Journal(id).count("exec 108 ") == 1; }));
        const std::string failed = line(
            " SetChannelLiveParam时，频道：%.4s%d  发现对应的进程存在，发送SetChannelLiveParam命令 "
            "返回结果失败，ret：%d---ChannelManager::SetChannelRecord",
            id, c.result);
        // The failure line is expected exactly when the result is negative.
        EXPECT_EQ(logged(failed), c.result < 0);
        ASSERT_EQ(manager->StopChannel(&id), ERR_OK);
    }
}

TEST_F(LiveParamTest, StartedChannelWithoutItsAccessorKeepsTheValueForTheRelaunch) {
    const ChannelId id = startedChannel();
    {
        LaunchesFail launchesFail("empty-" + text(id));
        killWhileLaunchesFail(id);
        log.clear();
        EXPECT_EQ(manager->SetChannelLiveParam(&id, 555), ERR_OK);
        EXPECT_TRUE(
            logged(line(" SetChannelLiveParam 时，频道(ID:%.4s%d)，频道进程不存在，记录参数"
                        "maxConnNum:%d，返回成功---ChannelManager::SetChannelLiveParam",
                        id, 555)));
        // With no accessor running, nothing is sent: the value is only stored and ERR_OK is
        // returned.
        EXPECT_EQ(sentCount(SetChannelLiveParam_ID), 0u);
        EXPECT_EQ(maxConnNumOf(id), 555);
    }
    const Journal journal(id);
    // Two launch blocks: the first launch with 65535 and the relaunch after the scope with the
    // stored 555.
    ASSERT_TRUE(eventually([&] { return journal.count("block ") == 2; }));
    EXPECT_EQ(journal.count("block maxConnNum=555 "), 1u);
    EXPECT_EQ(journal.count("block maxConnNum=65535 "), 1u);  // the first launch
}

}  // namespace
}  // namespace corvane::testing
