// The recording module bridge: loading complete, incomplete and missing modules, the entry
// wrappers, explanations, and explanations racing with unloads.
#include "record/RecorderModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/Corvane.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using corvane::RecorderModule;

// Codes of the sample module.
constexpr int kFailed = -1000;
// Codes of the sample module, returned through the wrappers unchanged.
constexpr int kAlreadyStarted = -1001;
constexpr int kNotStarted = -1002;
constexpr int kBadParam = -1003;

// A folder beside the test program, holding a module that lacks some of its entries.
std::string incompleteModuleFolder() {
    return corvane::platform::executableDirectory() + corvane::platform::pathSeparator() +
           "incomplete";
}

// A new, empty folder under the temporary directory, with a random suffix so runs do not share it.
fs::path freshFolder(const char* tag) {
    static std::mt19937_64 random(std::random_device{}());
    fs::path folder =
        fs::temp_directory_path() / (std::string("record-") + tag + "-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

struct ChannelIdBytes {
    char code[4];
    int32_t number;
};

TEST(RecorderModule, CompleteModuleIsReadyAndReachable) {
    RecorderModule module;
    // load() with no folder looks beside the test program.
    ASSERT_TRUE(module.load()) << "Dravenor beside the test program";
    EXPECT_TRUE(module.isLoaded());
    EXPECT_TRUE(module.isReady());
    EXPECT_EQ(module.Start(), 0);
    // Only the module keeps started state, so this code shows the first call went through.
    EXPECT_EQ(module.Start(), kAlreadyStarted) << "the first Start reached the module";

    ChannelIdBytes id{{'a', 'b', 'c', 'd'}, 1};
    // kBadParam is the module's own code, so the wrapper forwarded the null path rather than
    // checking it.
    EXPECT_EQ(module.DelEmptyFile(nullptr, &id, 1), kBadParam);

    // 0 is the result of the Stop that unloading sends to the started module.
    EXPECT_EQ(module.unload(), 0) << "unloading stops the started module";
    EXPECT_FALSE(module.isLoaded());
    EXPECT_FALSE(module.isReady());
    // Once unloaded, every wrapper gives ERR_RECORDER_NOT_READY instead of calling into the
    // module.
    EXPECT_EQ(module.Start(), ERR_RECORDER_NOT_READY);
    EXPECT_EQ(module.Stop(), ERR_RECORDER_NOT_READY);
    EXPECT_EQ(module.DelEmptyFile("x", &id, 1), ERR_RECORDER_NOT_READY);
    char text[16] = "untouched";
    // A refused explanation leaves the buffer as it was.
    EXPECT_FALSE(module.explainError(kFailed, text, sizeof text));
    EXPECT_STREQ(text, "untouched");

    // Loaded afresh, the module starts from its initial state.
    ASSERT_TRUE(module.load(corvane::platform::executableDirectory()));
    EXPECT_EQ(module.Stop(), kNotStarted);
}

TEST(RecorderModule, IncompleteModuleStaysLoadedButIsNotReady) {
    RecorderModule module;
    // load reports failure, yet the library stays loaded and unload is still needed.
    EXPECT_FALSE(module.load(incompleteModuleFolder()));
    EXPECT_TRUE(module.isLoaded());
    EXPECT_FALSE(module.isReady());
    EXPECT_EQ(module.Start(), ERR_RECORDER_NOT_READY);
    ChannelIdBytes id{{'a', 'b', 'c', 'd'}, 1};
    EXPECT_EQ(module.DelEmptyFile("x", &id, 1), ERR_RECORDER_NOT_READY);
    char text[16] = "untouched";
    EXPECT_FALSE(module.explainError(kFailed, text, sizeof text));
    // The void form is refused the same way and leaves the text unchanged.
    module.getErrorCodeExplain(kFailed, text, sizeof text);
    EXPECT_STREQ(text, "untouched");
    // An incomplete module that has "Stop" is still told to stop (it was never started).
    EXPECT_EQ(module.Stop(), kNotStarted);
    // unload returns what the module's Stop returned.
    EXPECT_EQ(module.unload(), kNotStarted);
    EXPECT_FALSE(module.isLoaded());
}

TEST(RecorderModule, MissingModuleLeavesNothingLoaded) {
    fs::path empty = freshFolder("missing");
    RecorderModule module;
    EXPECT_FALSE(module.load(empty.string()));
    // An empty folder name finds no module either.
    EXPECT_FALSE(module.load(std::string()));
    EXPECT_FALSE(module.isLoaded());
    EXPECT_EQ(module.Start(), ERR_RECORDER_NOT_READY);
    EXPECT_EQ(module.Stop(), ERR_RECORDER_NOT_READY);
    // With nothing loaded, unload gives the not-ready code as well.
    EXPECT_EQ(module.unload(), ERR_RECORDER_NOT_READY);
    fs::remove_all(empty);
}

TEST(RecorderModule, ExplanationsComeFromTheModuleAndFitTheBuffer) {
    RecorderModule module;
    ASSERT_TRUE(module.load());
    struct Case {
        int code;
        int bufferLen;
        const char* text;
    };
    const Case cases[] = {
        {kNotStarted, 64, "Dravenor: module not started"},
        {kFailed, 64, "Dravenor: operation failed"},
        {-1999, 64, "Dravenor: unknown error"},
        {kAlreadyStarted, 5, "Drav"},
        {kAlreadyStarted, 1, ""},
        {kBadParam, 24, "Dravenor: bad parameter"},  // exactly fits with its NUL
    };
    for (const Case& c : cases) {
        char buffer[80];
        // Every byte is '#' first, so any write at or past bufferLen shows in the loop below.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_TRUE(module.explainError(c.code, buffer, c.bufferLen));
        EXPECT_STREQ(buffer, c.text) << c.code << " in " << c.bufferLen;
        for (size_t i = static_cast<size_t>(c.bufferLen); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
        }
    }
    char buffer[8] = "keep";
    // A zero length or a null buffer is refused before anything is written.
    EXPECT_FALSE(module.explainError(kFailed, buffer, 0));
    EXPECT_FALSE(module.explainError(kFailed, nullptr, 8));
    EXPECT_STREQ(buffer, "keep");
}

// Explanations asked for while other threads unload and reload the module must never run
// code of an unloaded library: each either gets the module's text or is refused.
TEST(RecorderModule, ExplainRacingWithUnloadNeverCallsAnUnloadedModule) {
    RecorderModule module;
    ASSERT_TRUE(module.load());
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> askers;
    askers.reserve(2);
    for (int t = 0; t < 2; ++t) {
        askers.emplace_back([&] {
            char text[64];
            while (!done.load()) {
                // A refusal is allowed while the module is away; only a wrong text counts as bad.
                if (module.explainError(kNotStarted, text, sizeof text)) {
                    answered.fetch_add(1);
                    if (std::strcmp(text, "Dravenor: module not started") != 0) {
                        bad.fetch_add(1);
                    }
                }
            }
        });
    }
    // At least one answer must arrive before the unloads, so the threads do overlap with them.
    while (answered.load() == 0) {
        std::this_thread::yield();  // both sides are running before the unloads begin
    }
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Starting first means each unload also has a started module to stop.
        module.Start();
        module.unload();
        std::this_thread::yield();
        module.load();
    }
    done = true;
    for (std::thread& asker : askers) {
        asker.join();
    }
    // Each answer during 100 unload and reload cycles had the expected text.
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
