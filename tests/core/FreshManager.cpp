// Runs in its own process: the manager as it is before the module ever starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ChannelManager.h"
#include "log/LogSink.h"
#include "support/LogCapture.h"
#include "support/ResultTexts.h"

namespace corvane {
namespace {

TEST(FreshManager, StartsWithTheDocumentedValues) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->m_channelMap.empty());
    EXPECT_TRUE(manager->m_TRPAddr.empty());
    EXPECT_EQ(manager->m_regionalID, -1);
    EXPECT_FALSE(manager->m_isParseKeyFrame);
    EXPECT_TRUE(manager->m_IRSurls.empty());
    EXPECT_EQ(manager->m_maxBandPower, 16777215);
    EXPECT_EQ(manager->m_waitTimeForDisorder, 300);
    EXPECT_FALSE(manager->m_bStarted);
    EXPECT_FALSE(manager->m_bMonitorStarted);
    EXPECT_FALSE(manager->m_bRecorderLoaded);
    EXPECT_EQ(manager->m_pUdpCommCtrl, nullptr);
    EXPECT_EQ(manager->m_pMonitorCtrl, nullptr);
    EXPECT_EQ(std::string(manager->m_masterIP, sizeof manager->m_masterIP),
              std::string(sizeof manager->m_masterIP, '\0'));
    EXPECT_EQ(manager->m_masterPort, 0);
    EXPECT_FALSE(manager->m_agentCommInfoMap.isOpen());
    EXPECT_FALSE(manager->m_agentCommInfoMutex.isCreated());
}

TEST(FreshManager, RecorderCodesBeforeAnyStartGetTheDefaultText) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    for (int code : {-1000, -1001, INT_MIN}) {
        SCOPED_TRACE(code);
        testing::LogCapture log;
        char buffer[32];
        std::memset(buffer, 0x5A, sizeof buffer);
        manager->getErrorCodeExplain(code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, testing::kUnknownGbk);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::Warning);
        EXPECT_EQ(lines[0].text, testing::masterExplainLine(code));
    }
}

// The texts of our sample recording module, which the test program finds beside itself.
constexpr char kModuleFailedText[] = "Dravenor: operation failed";
constexpr char kModuleNotStartedText[] = "Dravenor: module not started";

struct Explained {
    std::string text;
    std::vector<testing::LogLine> lines;
};

Explained explain(ChannelManager* manager, int code) {
    testing::LogCapture log;
    char buffer[64];
    std::memset(buffer, 0x5A, sizeof buffer);
    manager->getErrorCodeExplain(code, buffer, sizeof buffer);
    return {std::string(buffer, std::find(buffer, buffer + sizeof buffer, '\0')), log.lines()};
}

TEST(FreshManager, LoadedRecorderExplainsCodesFromMinus1000Down) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->m_recorderModule.load());
    manager->m_bRecorderLoaded = true;

    for (auto [code, text] : {std::pair<int, const char*>{-1000, kModuleFailedText},
                              std::pair<int, const char*>{-1002, kModuleNotStartedText}}) {
        SCOPED_TRACE(code);
        const Explained result = explain(manager, code);
        EXPECT_EQ(result.text, text);
        ASSERT_EQ(result.lines.size(), 1u);
        EXPECT_EQ(result.lines[0].level, LogLevel::Warning);
        EXPECT_EQ(result.lines[0].text, testing::recorderExplainLine(code));
    }
    // Just above the limit the master answers itself.
    const Explained master = explain(manager, -999);
    EXPECT_EQ(master.text, testing::kUnknownGbk);
    ASSERT_EQ(master.lines.size(), 1u);
    EXPECT_EQ(master.lines[0].text, testing::masterExplainLine(-999));

    // The flag can still be set while the module goes away: the master's default then serves.
    manager->m_recorderModule.unload();
    const Explained unloaded = explain(manager, -1000);
    EXPECT_EQ(unloaded.text, testing::kUnknownGbk);
    ASSERT_EQ(unloaded.lines.size(), 1u);
    EXPECT_EQ(unloaded.lines[0].text, testing::masterExplainLine(-1000));
    manager->m_bRecorderLoaded = false;
}

TEST(FreshManager, ExplainingWhileTheRecorderComesAndGoesNeverFails) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    manager->m_bRecorderLoaded = true;
    std::atomic<bool> stop{false};
    std::atomic<int> fromModule{0};
    std::atomic<int> wrongTexts{0};
    std::thread explainer([&] {
        while (!stop.load()) {
            char buffer[64];
            manager->getErrorCodeExplain(-1000, buffer, sizeof buffer);
            if (std::strcmp(buffer, kModuleFailedText) == 0) {
                fromModule.fetch_add(1);
            } else if (std::strcmp(buffer, testing::kUnknownGbk) != 0) {
                wrongTexts.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(manager->m_recorderModule.load());
        std::this_thread::yield();
        manager->m_recorderModule.unload();
    }
    // Leave the module loaded until the explainer has been answered by it at least once.
    EXPECT_TRUE(manager->m_recorderModule.load());
    while (fromModule.load() == 0) {
        std::this_thread::yield();
    }
    stop.store(true);
    explainer.join();
    manager->m_recorderModule.unload();
    manager->m_bRecorderLoaded = false;
    EXPECT_EQ(wrongTexts.load(), 0);
}

}  // namespace
}  // namespace corvane
