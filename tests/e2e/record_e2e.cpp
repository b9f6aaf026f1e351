// Recording commands end to end: settings kept for a channel's next start, sent to a running
// accessor, refused or passed on as the accessor answers.
#include "e2e/E2eSupport.h"

#include <functional>
#include <initializer_list>

#include "protocol/AccessorWorkParam.h"

namespace corvane::testing {
namespace {

// What a record or a work parameter block holds about recording.
struct Recording {
    // Same fields whether read from the master's record (recordOf) or from the parsed work
    // parameter block (workBlockOf), so tests can compare the two directly.
    bool bRecord = false;
    int32_t nasID = -1;
    std::string storagePath;
    std::string param;  // the black-box bytes
    // Tells a missing block apart from an empty one, which param alone cannot do; the cancel tests
    // expect no block at all.
    bool hasParamBlock = false;
    std::string TRPAddr;  // work parameter block only
};

// Builds a binary block that exercises length-based copying; for length 300 the byte at index 219
// is 7*219+3 = 1536, which wraps to zero, so anything stopping at a zero byte would cut the block
// short.
std::string blockOfBytes(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // Values run 3, 10, 17 up to 255 at index 36, then wrap; the cast keeps only the low eight
        // bits.
        bytes[i] = static_cast<char>(i * 7 + 3);  // zero and high bytes among them
    }
    return bytes;
}

// Every word appears in the journal line, each as a whole word.
bool hasWords(const std::string& line, std::initializer_list<std::string> words) {
    // Padding both ends lets the first and last words match too, and the spaces make "record=1"
    // fail to match inside "record=10".
    const std::string padded = " " + line + " ";
    for (const std::string& word : words) {
        if (padded.find(" " + word + " ") == std::string::npos) {
            return false;
        }
    }
    return true;
}

class RecordTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // Clears any address a previous test left behind, so accessors started here do not receive
        // it.
        setServerAddress("");  // the manager outlives every test of this program
    }

    // The recording server address, which also goes to every accessor running at the time: a
    // test sets it before it starts the channel it looks at.
    void setServerAddress(const std::string& address) {
        // The address goes in as a C string, so an empty std::string sets an empty address rather
        // than none.
        ASSERT_EQ(manager->SetTSRECParam(address.c_str()), ERR_OK);
    }

    int setRecord(const ChannelId& id, int nasID, const std::string& path,
                  const std::string& block) {
        // The block is passed by data and size, never as a C string, so embedded zero bytes reach
        // the manager.
        return manager->SetChannelRecord(&id, nasID, path.c_str(), block.data(),
                                         static_cast<uint32_t>(block.size()));
    }

    ChannelId startedChannel(const std::string& faults = std::string()) {
        const ChannelId id = addChannel();
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // Copies the recording fields out while withRecord gives access to the channel record; the
    // black box is copied by m_paramLength, not up to a zero byte.
    Recording recordOf(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) {
            Recording recording;
            recording.bRecord = channel->m_bRecord;
            recording.nasID = channel->m_nasID;
            recording.storagePath = channel->m_storagePath;
            recording.hasParamBlock = channel->m_pParam != nullptr;
            if (channel->m_pParam) {
                recording.param.assign(reinterpret_cast<const char*>(channel->m_pParam.get()),
                                       channel->m_paramLength);
            }
            return recording;
        });
    }

    // The recording section of the block the master last wrote for the channel's accessor.
    Recording workBlockOf(const ChannelId& id) {
        // Parses the mapped work parameter file at its fixed size; the EXPECT inside the lambda
        // flags a block that fails to parse, though the fields are still copied.
        return withRecord(id, [](const ChannelInfo* channel) {
            AccessorWorkParam block;
            Recording recording;
            EXPECT_GT(block.deserialize(channel->m_pPacketParamFileMap->view(),
                                        objectnames::kWorkParamBlockSize),
                      0);
            recording.bRecord = block.bRecord;
            recording.nasID = block.NasID;
            recording.storagePath = block.storagePath;
            recording.hasParamBlock = block.pParam != nullptr;
            if (block.pParam) {
                recording.param.assign(reinterpret_cast<const char*>(block.pParam),
                                       block.paramLength);
            }
            // Only the work block carries the recording server address, so recordOf leaves TRPAddr
            // empty.
            recording.TRPAddr = block.TRPAddr;
            return recording;
        });
    }

    // Returns the latest matching journal line, or an empty string, which then matches no words in
    // hasWords.
    static std::string lastLine(const ChannelId& id, const std::string& prefix) {
        const std::vector<std::string> lines = Journal(id).linesStartingWith(prefix);
        return lines.empty() ? std::string() : lines.back();
    }

    // Index of the first journal line starting with `prefix`, or -1.
    static int lineIndex(const ChannelId& id, const std::string& prefix) {
        const std::vector<std::string> lines = Journal(id).lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            // Compares only the first prefix.size() characters; a line shorter than the prefix
            // cannot match.
            if (lines[i].compare(0, prefix.size(), prefix) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Unlike logged, this requires both the exact whole text and the error level, so the refusals
    // are shown to be logged as errors.
    bool loggedError(const std::string& line) const {
        for (const LogLine& logLine : log.lines()) {
            if (logLine.level == LogLevel::Error && logLine.text == line) {
                return true;
            }
        }
        return false;
    }
};

// Every refusal must come back with its code and its error line before any state is touched.
TEST_F(RecordTest, RefusalsComeBeforeAnyWorkAndSayWhy) {
    const ChannelId absent = uniqueChannelId();
    const std::string name = text(absent);
    const char* param = "p";
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
        std::string line;
    };
    // The order matters: entries 0 to 5 are the null-pointer cases and 6 to 8 the absent-channel
    // ones, and the stopped-module checks below pick them by index.
    const std::vector<Case> refusals = {
        {"record, null id", [&] { return manager->SetChannelRecord(nullptr, 1, "d", param, 1); },
         ERR_BAD_PARAM,
         " 设置录制时，频道ID为空指针，无法继续执行下去---ChannelManager::SetChannelRecord"},
        {"record, null path",
         [&] { return manager->SetChannelRecord(&absent, 1, nullptr, param, 1); }, ERR_BAD_PARAM,
         " 传入的pStoragePath 和 pParam至少有一个为空，无法继续执行下去---ChannelManager::"
         "SetChannelRecord"},
        {"record, null block",
         [&] { return manager->SetChannelRecord(&absent, 1, "d", nullptr, 1); }, ERR_BAD_PARAM,
         " 传入的pStoragePath 和 pParam至少有一个为空，无法继续执行下去---ChannelManager::"
         "SetChannelRecord"},
        {"cancel, null id", [&] { return manager->CancelChannelRecord(nullptr); }, ERR_BAD_PARAM,
         " 取消录制时，频道ID为空指针，无法继续执行下去---ChannelManager::CancelChannelRecord"},
        {"parameter, null id", [&] { return manager->SetRecordParameter(nullptr, param, 1); },
         ERR_BAD_PARAM,
         " SetRecordParameter 时，频道ID为空指针，无法继续执行下去---ChannelManager::"
         "SetRecordParameter"},
        {"parameter, null block", [&] { return manager->SetRecordParameter(&absent, nullptr, 1); },
         ERR_BAD_PARAM, " 传入的pPara为空，无法继续执行下去---ChannelManager::SetRecordParameter"},
        {"record, absent", [&] { return manager->SetChannelRecord(&absent, 1, "d", param, 1); },
         ERR_NO_CHANNEL,
         " 设置录制时，找不到该频道：" + name +
             "，无法继续执行下去---ChannelManager::SetChannelRecord"},
        {"cancel, absent", [&] { return manager->CancelChannelRecord(&absent); }, ERR_NO_CHANNEL,
         " 找不到该频道，无法执行取消频道：" + name +
             " 录制 ---ChannelManager::CancelChannelRecord"},
        {"parameter, absent", [&] { return manager->SetRecordParameter(&absent, param, 1); },
         ERR_NO_CHANNEL,
         " SetRecordParameter 时，找不到该频道(ID:" + name +
             ")，无法继续执行下去---ChannelManager::SetRecordParameter"},
    };
    for (const Case& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        log.clear();
        EXPECT_EQ(refusal.call(), refusal.expected);
        EXPECT_TRUE(loggedError(refusal.line));
    }

    // With the module stopped the pointers are still checked first.
    manager->StopCorvane();
    // The first six cases still return ERR_BAD_PARAM with the module stopped, so null pointers are
    // checked before the started state.
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(refusals[i].what);
        EXPECT_EQ(refusals[i].call(), ERR_BAD_PARAM);
    }
    // The absent-channel calls are reused; with the module stopped they now give ERR_NOT_STARTED
    // and a line about the module, not about the missing channel.
    const std::vector<Case> stopped = {
        {"record", refusals[6].call, ERR_NOT_STARTED,
         " Master 未启动，无法继续执行下去---ChannelManager::SetChannelRecord"},
        {"cancel", refusals[7].call, ERR_NOT_STARTED,
         " 模块还没启动，无法执行取消频道：" + name +
             " 录制 ---ChannelManager::CancelChannelRecord"},
        {"parameter", refusals[8].call, ERR_NOT_STARTED,
         " SetRecordParameter 时，发现模块尚未启动，无法继续执行下去---ChannelManager::"
         "SetRecordParameter"},
    };
    for (const Case& refusal : stopped) {
        SCOPED_TRACE(refusal.what);
        log.clear();
        EXPECT_EQ(refusal.call(), refusal.expected);
        EXPECT_TRUE(loggedError(refusal.line));
    }
}

// The log must print the black box cut at its given length, even though the buffer has no
// terminator.
TEST_F(RecordTest, BlackBoxIsShownAsAtMostItsGivenLength) {
    const ChannelId absent = uniqueChannelId();
    const std::string name = text(absent);
    // No zero byte behind the part given: the log must stop at the length.
    const char bytes[] = {'a', 'b', 'c', 'X', 'Y', 'Z'};
    // Length 0 must log an empty pParam field; length 3 must show "abc" and never the following
    // "XYZ".
    for (uint32_t length : {0u, 3u}) {
        SCOPED_TRACE(length);
        const std::string shown(bytes, length);
        log.clear();
        // The channel is absent, so the call is refused, but the parameters are logged first.
        EXPECT_EQ(manager->SetChannelRecord(&absent, 4, "D:/rec", bytes, length), ERR_NO_CHANNEL);
        // NOLINTBEGIN(performance-inefficient-string-concatenation): the lines as logged
        EXPECT_TRUE(logged("准备设置录制，传入的参数 频道ID：" + name +
                           "  nasID:4  nasPath:D:/rec pParam:" + shown +
                           " dwParamLength:" + std::to_string(length) + "\n"));
        EXPECT_EQ(manager->SetRecordParameter(&absent, bytes, length), ERR_NO_CHANNEL);
        EXPECT_TRUE(logged("准备SetRecordParameter，频道ID:" + name + " pPara :" + shown +
                           "  dwParaLength:" + std::to_string(length) + "\n"));
        // NOLINTEND(performance-inefficient-string-concatenation)
    }
}

// The settings for a channel that is only added must be stored, not sent, and later written into
// the block its first start produces.
TEST_F(RecordTest, SettingsOfAChannelNotStartedTravelInItsWorkParameterBlock) {
    const ChannelId id = addChannel();
    // Set before the start, so the work block written at start carries the address.
    setServerAddress("10.0.0.9:99");
    const std::string block = blockOfBytes(300);
    log.clear();
    ASSERT_EQ(setRecord(id, 4, "D:/rec", block), ERR_OK);
    EXPECT_TRUE(logged(" 设置频道：" + text(id) +
                       " 录制时 发现该频道还没有启动，只是记录参数(NasID:4  pStoragePath:D:/rec "
                       "dwParamLength:300)，返回成功---ChannelManager::SetChannelRecord"));
    EXPECT_EQ(sentCount(SetChannelRecord_ID), 0u);
    Recording stored = recordOf(id);
    EXPECT_TRUE(stored.bRecord);
    EXPECT_EQ(stored.nasID, 4);
    EXPECT_EQ(stored.storagePath, "D:/rec");
    EXPECT_EQ(stored.param, block);

    // A second setting without a cancel changes nothing.
    EXPECT_EQ(setRecord(id, 9, "E:/other", "x"), ERR_ALREADY_DONE);
    EXPECT_TRUE(
        loggedError(" 设置录制时，发现该频道：" + text(id) +
                    "  已经设置过录制，无法继续执行下去---ChannelManager::SetChannelRecord"));
    stored = recordOf(id);
    EXPECT_EQ(stored.nasID, 4);
    EXPECT_EQ(stored.storagePath, "D:/rec");
    EXPECT_EQ(stored.param, block);

    // The work block is written during this start, so its recording fields come from what was
    // stored above.
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    const Recording written = workBlockOf(id);
    EXPECT_TRUE(written.bRecord);
    EXPECT_EQ(written.TRPAddr, "10.0.0.9:99");
    EXPECT_EQ(written.nasID, 4);
    EXPECT_EQ(written.storagePath, "D:/rec");
    EXPECT_EQ(written.param, block);
    // The block line in the accessor's journal must agree with what was parsed from the mapped
    // file.
    EXPECT_TRUE(hasWords(lastLine(id, "block "), {"record=1", "NasID=4", "paramLength=300",
                                                  "TRPAddr=10.0.0.9:99", "storagePath=D:/rec"}));
}

TEST_F(RecordTest, RunningAccessorGetsTheServerAddressFirstOnlyWhenOneIsSet) {
    // Run twice: with no address and with one, each on a fresh channel started after the address
    // is set.
    for (const std::string address : {"", "10.0.0.9:99"}) {
        SCOPED_TRACE(address);
        setServerAddress(address);
        const ChannelId id = startedChannel();
        log.clear();
        ASSERT_EQ(setRecord(id, 7, "D:/live", "abc"), ERR_OK);
        EXPECT_TRUE(
            logged(" 设置频道：" + text(id) +
                   " 录制时 对应的进程存在，参数(NasID:7  pStoragePath:D:/live "
                   "dwParamLength:3)，发送命令 返回成功---ChannelManager::SetChannelRecord"));
        // Exactly one exec 103 line per channel, so the record command reached the accessor once.
        EXPECT_EQ(Journal(id).count("exec 103 "), 1u);
        const int record = lineIndex(id, "exec 103 ");
        const int server = lineIndex(id, "exec 105 ");
        // With an empty address nothing with SetTSRECParam_ID is sent and no recv 105 line
        // appears.
        if (address.empty()) {
            EXPECT_EQ(sentCount(SetTSRECParam_ID), 0u);
            EXPECT_EQ(Journal(id).count("recv 105 "), 0u);
        } else {
            EXPECT_GE(sentCount(SetTSRECParam_ID), 1u);
            EXPECT_EQ(Journal(id).count("exec 105 "), 1u);
            EXPECT_NE(server, -1);
            // The exec 105 line must come before the exec 103 line in the journal.
            EXPECT_LT(server, record);
        }
        // The settings line's TRPAddr is the address in use, empty in the first pass.
        EXPECT_TRUE(hasWords(
            lastLine(id, "settings "),
            {"record=1", "NasID=7", "paramLength=3", "TRPAddr=" + address, "storagePath=D:/live"}));
        const Recording stored = recordOf(id);
        EXPECT_TRUE(stored.bRecord);
        EXPECT_EQ(stored.nasID, 7);
        EXPECT_EQ(stored.storagePath, "D:/live");
        EXPECT_EQ(stored.param, "abc");
    }
}

// Each case gives the accessor a fixed command result and checks that the manager returns it and
// stores no recording.
TEST_F(RecordTest, AccessorsAnswersArePassedOnAndAFailureStoresNothing) {
    struct Case {
        const char* fault;
        const char* address;
        int expected;
        bool recordSent;
    };
    // With an address set, the failure comes on the first command, so the record command is never
    // sent; without one, the record command itself fails; a positive result of 5 is passed on
    // unchanged.
    const Case cases[] = {
        {"cmdResult=-93", "10.0.0.9:99", ERR_ACC_RECORD_THREAD, false},
        {"cmdResult=-93", "", ERR_ACC_RECORD_THREAD, true},
        {"cmdResult=5", "", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " address " + c.address);
        setServerAddress(c.address);
        const ChannelId id = startedChannel(c.fault);
        const std::string name = text(id);
        log.clear();
        EXPECT_EQ(setRecord(id, 7, "D:/live", "abc"), c.expected);
        EXPECT_EQ(Journal(id).count("recv 103 ") > 0, c.recordSent);
        // No case stores the recording, whichever command failed and whatever the code.
        EXPECT_FALSE(recordOf(id).bRecord);
        const std::string serverFailed = " 设置频道：" + name +
                                         " 录制时 对应的进程存在，发送SetTSRECParam命令 "
                                         "，pTRPAddr;10.0.0.9:99 返回结果失败，ret：-93---"
                                         "ChannelManager::SetChannelRecord";
        const std::string recordFailed =
            " 设置频道：" + name +
            " 录制时 对应的进程存在，发送SetChannelRecord命令 "
            "返回结果失败，ret：-93---ChannelManager::SetChannelRecord";
        // Exactly one of the two error lines is logged for a negative result, depending on whether
        // the record command went out; for result 5 neither is.
        EXPECT_EQ(loggedError(serverFailed), c.expected < 0 && !c.recordSent);
        EXPECT_EQ(loggedError(recordFailed), c.expected < 0 && c.recordSent);

        // The same fault makes SetRecordParameter return the same code, and its error line is
        // logged only for a negative result.
        EXPECT_EQ(manager->SetRecordParameter(&id, "xy", 2), c.expected);
        EXPECT_EQ(loggedError(" SetRecordParameter时，频道：" + name +
                              "  发现对应的进程存在，发送SetRecordParameter命令 "
                              "返回结果失败，ret：-93---ChannelManager::SetChannelRecord"),
                  c.expected < 0);
    }
}

// A failed cancel must leave the stored recording in place.
TEST_F(RecordTest, FailedCancelKeepsTheSettings) {
    const ChannelId id = addChannel();
    ASSERT_EQ(setRecord(id, 4, "D:/rec", "abc"), ERR_OK);
    // The fault is set after the settings are stored but before the start, so the accessor
    // launched by the start answers every command with -93.
    setFaults(text(id) + ":cmdResult=-93");
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    log.clear();
    EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_ACC_RECORD_THREAD);
    EXPECT_TRUE(loggedError(" 取消频道：" + text(id) +
                            " 录制时 发现对应的进程存在，发送CancelChannelRecord命令 "
                            "返回结果失败，ret：-93---ChannelManager::CancelChannelRecord"));
    const Recording stored = recordOf(id);
    EXPECT_TRUE(stored.bRecord);
    EXPECT_EQ(stored.nasID, 4);
    EXPECT_EQ(stored.param, "abc");
}

// A black box too large for one command is refused for a running channel, while for a channel not
// yet started it is kept and goes into the work block.
TEST_F(RecordTest, BlockTooLargeForADatagramIsRefusedRunningButTravelsInTheWorkBlock) {
    // With the 28 bytes around it the command is past the datagram limit.
    const std::string block = blockOfBytes(kCmdSendBufferSize);
    const ChannelId running = startedChannel();
    log.clear();
    // Refused before sending: no recv 103 line and nothing stored.
    EXPECT_EQ(setRecord(running, 3, "D:/big", block), ERR_BAD_PARAM);
    EXPECT_TRUE(logged(" 设置频道：" + text(running) +
                       " 录制时 对应的进程存在，传入的pStoragePath 与 pParam "
                       "合起来超出一条命令可容纳的长度（10212字节），不发送也不记录，"
                       "无法继续执行下去---ChannelManager::SetChannelRecord"));
    EXPECT_EQ(Journal(running).count("recv 103 "), 0u);
    EXPECT_FALSE(recordOf(running).bRecord);

    const ChannelId waiting = addChannel();
    // The same block is accepted for a channel not yet started, since only storing it needs no
    // datagram.
    ASSERT_EQ(setRecord(waiting, 3, "D:/big", block), ERR_OK);
    EXPECT_EQ(recordOf(waiting).param, block);
    ASSERT_EQ(manager->StartChannel(&waiting), ERR_OK);
    // The whole oversized block arrives through the work parameter file.
    EXPECT_EQ(workBlockOf(waiting).param, block);
    EXPECT_TRUE(
        hasWords(lastLine(waiting, "block "),
                 {"record=1", "NasID=3", "paramLength=" + std::to_string(kCmdSendBufferSize)}));
}

// Cancel clears the settings, whether they were only stored or already sent to a running accessor.
TEST_F(RecordTest, CancelClearsTheSettingsStoredOrSent) {
    const ChannelId id = addChannel();
    // A cancel with no recording set returns ERR_ALREADY_DONE.
    EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_ALREADY_DONE);
    EXPECT_TRUE(loggedError(" 该频道不是录制的，无法执行取消频道：" + text(id) +
                            " 录制 ---ChannelManager::CancelChannelRecord"));

    // Not started: cleared in the record only.
    ASSERT_EQ(setRecord(id, 4, "D:/rec", "abc"), ERR_OK);
    log.clear();
    EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_OK);
    EXPECT_EQ(sentCount(CancelChannelRecord_ID), 0u);
    Recording cleared = recordOf(id);
    EXPECT_FALSE(cleared.bRecord);
    // Cleared means nasID -1, an empty path and no block at all.
    EXPECT_EQ(cleared.nasID, -1);
    EXPECT_EQ(cleared.storagePath, "");
    EXPECT_FALSE(cleared.hasParamBlock);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    EXPECT_FALSE(workBlockOf(id).bRecord);
    // The next start writes a block with record=0, so the cleared settings do not come back.
    EXPECT_TRUE(hasWords(lastLine(id, "block "), {"record=0"}));

    // Running: the accessor is told, then the record is cleared.
    ASSERT_EQ(setRecord(id, 5, "D:/again", "defg"), ERR_OK);
    EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_OK);
    // The cancel reaches the running accessor once, and its settings line then shows every
    // recording field cleared.
    EXPECT_EQ(Journal(id).count("exec 104 "), 1u);
    EXPECT_TRUE(hasWords(lastLine(id, "settings "), {"record=0", "NasID=-1", "paramLength=0"}));
    cleared = recordOf(id);
    EXPECT_FALSE(cleared.bRecord);
    EXPECT_EQ(cleared.nasID, -1);
    EXPECT_EQ(cleared.storagePath, "");
    EXPECT_FALSE(cleared.hasParamBlock);
    // A second cancel finds nothing to cancel.
    EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_ALREADY_DONE);
}

// A started channel whose accessor is gone keeps the settings it receives and hands them to the
// monitor's relaunch.
TEST_F(RecordTest, StartedChannelWithoutItsAccessorKeepsSettingsForTheRelaunch) {
    const ChannelId id = startedChannel();
    const std::string name = text(id);
    const Journal journal(id);
    {
        // While launchesFail is in scope the killed accessor stays down, so the settings below
        // find no process.
        LaunchesFail launchesFail("empty-" + name);
        killWhileLaunchesFail(id);
        log.clear();
        EXPECT_EQ(setRecord(id, 6, "D:/later", "abcd"), ERR_OK);
        EXPECT_TRUE(
            logged(" 设置频道：" + name +
                   " 录制时 发现对应的进程尚不存在，只是记录参数(NasID:6  pStoragePath:D:/later "
                   "dwParamLength:4)，返回成功---ChannelManager::SetChannelRecord"));
        EXPECT_EQ(sentCount(SetChannelRecord_ID), 0u);
        EXPECT_TRUE(recordOf(id).bRecord);
    }
    // Once the scope ends the relaunch succeeds; block count 2 means the first start's block and
    // the relaunch's.
    ASSERT_TRUE(eventually([&] { return journal.count("block ") == 2 && accessorRuns(id); }));
    EXPECT_TRUE(hasWords(lastLine(id, "block "),
                         {"record=1", "NasID=6", "paramLength=4", "storagePath=D:/later"}));

    {
        LaunchesFail launchesFail("empty-" + name);
        killWhileLaunchesFail(id);
        log.clear();
        // A cancel with no process only clears the record; this success is still logged at the
        // error level, as the check requires.
        EXPECT_EQ(manager->CancelChannelRecord(&id), ERR_OK);
        EXPECT_TRUE(
            loggedError(" 取消频道：" + name +
                        " 录制 时，发现对应的进程尚未启动，记录参数，返回成功---ChannelManager::"
                        "CancelChannelRecord"));
        EXPECT_EQ(sentCount(CancelChannelRecord_ID), 0u);
        EXPECT_FALSE(recordOf(id).bRecord);
    }
    // The third block, from the next relaunch, carries the cleared recording.
    ASSERT_TRUE(eventually([&] { return journal.count("block ") == 3 && accessorRuns(id); }));
    EXPECT_TRUE(hasWords(lastLine(id, "block "), {"record=0", "NasID=-1", "paramLength=0"}));
}

// The record parameter is sent only to a running accessor and never stored: with no process it is
// refused and lost, as the next start's block shows.
TEST_F(RecordTest, RecordParameterGoesOnlyToARunningAccessorAndIsNeverKept) {
    const ChannelId idle = addChannel();
    log.clear();
    // ERR_NO_PROCESS: the channel was only added, so no accessor exists.
    EXPECT_EQ(manager->SetRecordParameter(&idle, "xyz", 3), ERR_NO_PROCESS);
    EXPECT_TRUE(
        loggedError(" SetRecordParameter 时，频道(ID:" + text(idle) +
                    "),发现对应进程不存在，无法继续执行下去（也不缓存参数，该接口调用有时效性）---"
                    "ChannelManager::SetRecordParameter"));
    EXPECT_EQ(sentCount(SetRecordParameter_ID), 0u);
    ASSERT_EQ(manager->StartChannel(&idle), ERR_OK);
    EXPECT_TRUE(hasWords(lastLine(idle, "block "), {"record=0", "recordParameter=0"}));

    // Once running, the parameter reaches the accessor and shows in its settings line, while the
    // stored recording stays off.
    EXPECT_EQ(manager->SetRecordParameter(&idle, "hello", 5), ERR_OK);
    EXPECT_EQ(Journal(idle).count("exec 106 "), 1u);
    EXPECT_TRUE(hasWords(lastLine(idle, "settings "), {"recordParameter=5", "record=0"}));
    EXPECT_FALSE(recordOf(idle).bRecord);
}

}  // namespace
}  // namespace corvane::testing
