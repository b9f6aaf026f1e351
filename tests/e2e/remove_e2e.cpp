// Removing channels: the accessor stopped, empty record files deleted, the record and its block
// gone, so the channel can be added again.
#include "e2e/E2eSupport.h"

#include <cstring>
#include <filesystem>
#include <set>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The sample recording module's answer for a storage folder it cannot read.
constexpr int kStorageUnreadable = -1005;

#if defined(_WIN32)
// Exit code expected on Windows from an accessor that the removal ends by force; it is the same 0
// a clean exit gives.
constexpr uint32_t kKilledByStop = 0;
#else
// SIGKILL: the code given to the forced end cannot reach a POSIX process.
constexpr uint32_t kKilledByStop = 128 + 9;
#endif

// A storage folder of the channel's own next to the test program, removed at the end.
class StorageFolder {
  public:
    // create_directories also succeeds when the folder already exists, and throws if it cannot be
    // made, so a test never runs without its folder.
    explicit StorageFolder(const std::string& name)
        : m_path(fs::path(platform::executableDirectory()) / name) {
        fs::create_directories(m_path);
    }
    // Uses the error_code overload, so a folder that cannot be removed never throws from the
    // destructor.
    ~StorageFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // Not copyable, so only one object ever deletes the folder.
    StorageFolder(const StorageFolder&) = delete;
    StorageFolder& operator=(const StorageFolder&) = delete;

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next call; the default empty content makes an empty file.
    void makeFile(const std::string& name, const std::string& content = std::string()) const {
        std::ofstream(m_path / name, std::ios::binary) << content;
    }
    // Lists only the folder's top-level names; a set so the result compares with an expected set
    // whatever the directory order.
    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(m_path)) {
            result.insert(entry.path().filename().string());
        }
        return result;
    }
    std::string text() const { return m_path.string(); }

  private:
    fs::path m_path;
};

class RemoveTest : public ModuleTest {
  protected:
    // The faults are set before StartChannel so the accessor it launches sees them; without faults
    // an empty string is passed, not a bare channel prefix.
    ChannelId startedChannel(const std::string& faults = std::string()) {
        const ChannelId id = addChannel();
        setFaults(faults.empty() ? std::string() : text(id) + ":" + faults);
        EXPECT_EQ(manager->StartChannel(&id), ERR_OK);
        return id;
    }

    // True while the manager still holds a record for the channel.
    bool registered(const ChannelId& id) {
        return withRecord(id, [](const ChannelInfo* channel) { return channel != nullptr; });
    }

    // %.4s prints at most four characters of the code, so it need not be terminated; code "ABCD"
    // and number 12 give "ID:ABCD 12". Text past 255 characters is cut off.
    static std::string line(const char* format, const ChannelId& id) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, id.code, id.number);
        return buffer;
    }
    static std::string line(const char* format, const ChannelId& id, int value) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, format, id.code, id.number, value);
        return buffer;
    }

    static std::string removedLine(const ChannelId& id) {
        return line(" 删除频道（ID:%.4s %d） 成功--ChannelManager::RemoveChannel", id);
    }
    // The last %d is the recording module's return value; it is 2 where two empty files of the
    // channel are deleted.
    static constexpr const char* kDelEmptyFileLine =
        " 删除频道（ID:%.4s "
        "%d）时，该频道是录制的，调用录制模块的DelEmptyFile删除文件接口，ret：%d "
        "--ChannelManager::RemoveChannel";

    // Matches any mention of DelEmptyFile, whatever its result, so false proves the recording
    // module was not called at all.
    bool delEmptyFileLogged() const {
        for (const LogLine& logLine : log.lines()) {
            if (logLine.text.find("DelEmptyFile") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(RemoveTest, RunningChannelIsStoppedErasedAndCanBeAddedAgain) {
    const ChannelId id = startedChannel();
    // The handle is taken before the removal so the exit code can still be read once the channel
    // is erased.
    platform::UniqueHandle process = processOf(id);
    ASSERT_TRUE(process);
    log.clear();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    EXPECT_TRUE(logged(line(" 准备删除频道（ID:%.4s %d）--ChannelManager::RemoveChannel", id)));
    EXPECT_TRUE(logged(removedLine(id)));
    EXPECT_GE(sentCount(StopChannel_ID), 1u);
    EXPECT_EQ(Journal(id).count("stop"), 1u);
    EXPECT_FALSE(accessorRuns(id));
    // Starts at 1 so that reading 0 shows the accessor really exited with 0.
    uint32_t code = 1;
    ASSERT_TRUE(eventually([&] { return platform::processExitCode(process.get(), &code); }));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(registered(id));

    // Nothing left behind: no relaunch, and the work parameter block is gone, since adding
    // refuses a block that still exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Journal(id).count("start "), 1u);
    // The stream type differs from the first add's, so the block line below can only come from a
    // block written for this add.
    EXPECT_EQ(manager->AddChannel(&id, 2), ERR_OK);
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    EXPECT_EQ(Journal(id).count("block maxConnNum=65535 streamType=2 "), 1u);
}

TEST_F(RemoveTest, AccessorThatIgnoresTheStopIsEndedAfterAboutThreeSeconds) {
    const ChannelId id = startedChannel("ignoreStop");
    platform::UniqueHandle process = processOf(id);
    ASSERT_TRUE(process);
    const auto start = Clock::now();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    // The removal waits about 3 s for an accessor that ignores the stop; 2900 leaves room for
    // timer slack.
    EXPECT_GE(msSince(start), 2900);
    uint32_t code = 1;
    ASSERT_TRUE(eventually([&] { return platform::processExitCode(process.get(), &code); }));
    // An exit code of kKilledByStop shows the accessor was ended by force and did not exit by
    // itself.
    EXPECT_EQ(code, kKilledByStop);
    EXPECT_FALSE(registered(id));
}

TEST_F(RemoveTest, StoppedChannelIsErasedWithoutAnyCommand) {
    const ChannelId id = startedChannel();
    ASSERT_EQ(manager->StopChannel(&id), ERR_OK);
    log.clear();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    // The accessor is already gone, so the removal sends no StopChannel command.
    EXPECT_EQ(sentCount(StopChannel_ID), 0u);
    EXPECT_TRUE(logged(removedLine(id)));
    EXPECT_FALSE(registered(id));
}

TEST_F(RemoveTest, RecordingChannelHasItsEmptyFilesDeletedByTheRecordingModule) {
    ASSERT_TRUE(manager->moduleState().recorderLoaded)
        << "the sample recording module must be in the bin folder (target dravenor)";
    const ChannelId id = addChannel();
    const StorageFolder storage("rec-" + text(id));
    storage.makeFile(text(id) + "_0001.ts");
    storage.makeFile(text(id) + ".ts");
    storage.makeFile(text(id) + "_0002.ts", "data");
    // Its name starts with this channel's text but it is not this channel's file, and it must
    // survive the deletion.
    storage.makeFile(text(id) + "0_0001.ts");  // another channel's
    ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    const char blackBox[] = {1, 2, 3};
    ASSERT_EQ(manager->SetChannelRecord(&id, 4, storage.text().c_str(), blackBox, sizeof blackBox),
              ERR_OK);
    log.clear();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    EXPECT_TRUE(logged(line(kDelEmptyFileLine, id, 2)));
    // Only the two empty files of this channel are gone; the one with data stays.
    EXPECT_EQ(storage.names(),
              (std::set<std::string>{text(id) + "_0002.ts", text(id) + "0_0001.ts"}));
    EXPECT_TRUE(logged(removedLine(id)));
    EXPECT_FALSE(registered(id));
}

TEST_F(RemoveTest, RecordingModuleResultDoesNotChangeTheOutcome) {
    const ChannelId id = addChannel();
    // The folder does not exist, so the recording module answers kStorageUnreadable, yet the
    // removal still succeeds.
    ASSERT_EQ(setRecording(id, 4, text(id) + "-no-such-folder"), ERR_OK);
    log.clear();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    EXPECT_TRUE(logged(line(kDelEmptyFileLine, id, kStorageUnreadable)));
    EXPECT_TRUE(logged(removedLine(id)));
    EXPECT_FALSE(registered(id));
}

TEST_F(RemoveTest, WhileTheModuleIsStoppedNothingIsSentEndedOrDeleted) {
    const ChannelId id = addChannel();
    // A channel that recorded until the stop: the recording module is not loaded now.
    const StorageFolder storage("rec-" + text(id));
    storage.makeFile(text(id) + "_0001.ts");
    ASSERT_EQ(setRecording(id, 4, storage.text()), ERR_OK);
    manager->StopCorvane();
    // An accessor the master did not launch keeps running: nobody asks it to go.
    uint32_t error = 0;
    // Launched by the test, not the master, so the manager holds no process for it.
    platform::UniqueHandle leftOver(platform::launchProcess(
        platform::executableFileName("Veltrisk").c_str(), text(id).c_str(), &error));
    ASSERT_TRUE(leftOver) << error;
    const std::string condition = objectnames::conditionEvent(id);
    // Waits until the accessor runs before the removal, so the removal meets a running accessor.
    ASSERT_TRUE(eventually([&] { return eventExists(condition); }));
    log.clear();

    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    EXPECT_FALSE(delEmptyFileLogged());
    EXPECT_EQ(storage.names(), std::set<std::string>{text(id) + "_0001.ts"});
    EXPECT_FALSE(registered(id));
    // Gives a command time to arrive; no "recv " line shows nothing was sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(platform::processEnded(leftOver.get()));
    EXPECT_EQ(Journal(id).count("recv "), 0u);

    platform::terminateProcess(leftOver.get(), 0);
    // The condition event vanishing shows the process is gone before the next test.
    EXPECT_TRUE(eventually([&] { return !eventExists(condition); }));
}

TEST_F(RemoveTest, SecondRemovalAndUnknownChannelsAreMinusEightyEight) {
    const ChannelId id = addChannel();
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    log.clear();
    // The first removal erased the record, so the second finds no channel.
    EXPECT_EQ(manager->RemoveChannel(&id), ERR_NO_CHANNEL);
    EXPECT_TRUE(logged(
        line(" 删除频道（ID:%.4s %d）时，找不到该频道---ChannelManager::RemoveChannel", id)));
    manager->StopCorvane();
    const ChannelId unknown = uniqueChannelId();
    // After the module's stop an unknown channel gets the same answer.
    EXPECT_EQ(manager->RemoveChannel(&unknown), ERR_NO_CHANNEL);
}

TEST_F(RemoveTest, NullIdentifierIsRefused) {
    const ChannelId id = addChannel();
    EXPECT_EQ(manager->RemoveChannel(nullptr), ERR_BAD_PARAM);
    EXPECT_TRUE(logged(" 删除频道时，频道ID为空指针---ChannelManager::RemoveChannel"));
    // The refused call leaves existing channels in place.
    EXPECT_TRUE(registered(id));
}

}  // namespace
}  // namespace corvane::testing
