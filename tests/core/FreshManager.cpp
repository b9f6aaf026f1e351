// Runs in its own process: the manager as it is before the module ever starts, then the recording
// module as the module's starts load it and its stops unload it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "log/LogSink.h"
#include "support/LogCapture.h"
#include "support/ResultTexts.h"
#include "udp/UdpSocket.h"

namespace corvane {
namespace {

TEST(FreshManager, StartsWithTheDocumentedValues) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->channelCount(), 0u);
    const GlobalParams globals = manager->globalParams();
    EXPECT_TRUE(globals.m_TRPAddr.empty());
    EXPECT_EQ(globals.m_regionalID, -1);
    EXPECT_FALSE(globals.m_isParseKeyFrame);
    EXPECT_TRUE(globals.m_IRSurls.empty());
    EXPECT_EQ(globals.m_maxBandPower, 16777215);
    EXPECT_EQ(globals.m_waitTimeForDisorder, 300);
    const ChannelManager::ModuleState state = manager->moduleState();
    EXPECT_FALSE(state.started);
    EXPECT_FALSE(state.monitorStarted);
    EXPECT_FALSE(state.recorderLoaded);
    EXPECT_FALSE(state.udpRunning);
    EXPECT_FALSE(state.monitorRunning);
    const std::string zeros(kMasterIpSize, '\0');
    EXPECT_EQ(std::string(state.masterIP, sizeof state.masterIP), zeros);
    EXPECT_EQ(state.masterPort, 0);
    EXPECT_EQ(std::string(state.udpIP, sizeof state.udpIP), zeros);
    EXPECT_EQ(state.udpPort, 0);
    EXPECT_FALSE(state.agentRecordOpen);
    EXPECT_FALSE(state.agentMutexCreated);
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

// The module on a loopback port nobody uses; its start loads the recording module.
bool startModule(ChannelManager* manager) {
    UdpSocket probe;
    if (!probe.create(platform::SocketType::Datagram) || !probe.bind(0, "127.0.0.1")) {
        return false;
    }
    const uint16_t port = probe.boundPort();
    probe.close();
    return manager->InitCorvane("127.0.0.1", port) == ERR_OK && manager->StartCorvane() == ERR_OK;
}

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
    ASSERT_TRUE(startModule(manager));
    ASSERT_TRUE(manager->moduleState().recorderLoaded)
        << "the sample recording module must be in the bin folder (target dravenor)";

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

    // Once the module stops, the recording module is gone and the master's default serves.
    ASSERT_EQ(manager->StopCorvane(), ERR_OK);
    ASSERT_FALSE(manager->moduleState().recorderLoaded);
    const Explained unloaded = explain(manager, -1000);
    EXPECT_EQ(unloaded.text, testing::kUnknownGbk);
    ASSERT_EQ(unloaded.lines.size(), 1u);
    EXPECT_EQ(unloaded.lines[0].text, testing::masterExplainLine(-1000));
}

TEST(FreshManager, ExplainingWhileTheRecorderComesAndGoesNeverFails) {
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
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
    // Every start loads the recording module and every stop unloads it, while the explainer,
    // which takes no lock, keeps asking.
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(startModule(manager));
        std::this_thread::yield();
        EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    }
    // Leave the module loaded until the explainer has been answered by it at least once.
    EXPECT_TRUE(startModule(manager));
    EXPECT_TRUE(manager->moduleState().recorderLoaded);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fromModule.load() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    EXPECT_GT(fromModule.load(), 0);
    stop.store(true);
    explainer.join();
    EXPECT_EQ(manager->StopCorvane(), ERR_OK);
    EXPECT_EQ(wrongTexts.load(), 0);
}

}  // namespace
}  // namespace corvane
