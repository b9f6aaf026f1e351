// Explaining result codes: the exact GBK bytes, the cut to the buffer, and the log line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/ChannelManager.h"
#include "support/LogCapture.h"
#include "support/ResultTexts.h"

namespace corvane {
namespace {

using testing::kExpectedTexts;
using testing::kUnknownGbk;
using testing::LogCapture;
using testing::masterExplainLine;

// The canary fills the whole vector, so any byte the manager writes past `bufferLen` shows up as a
// changed canary.
constexpr char kCanary = 0x5A;

// Explains into a buffer of `size` canary bytes, telling the manager it holds `bufferLen`.
std::vector<char> explain(int code, size_t size, int bufferLen) {
    // `size` is larger than `bufferLen` in the tests that expect a write, which leaves a guard
    // zone from `bufferLen` to `size - 1` that must keep its canaries.
    std::vector<char> buffer(size, kCanary);
    ChannelManager* manager = ChannelManager::getInstance();
    EXPECT_NE(manager, nullptr);
    // Without an instance the buffer comes back as all canary, so the later byte checks fail
    // instead of the test crashing.
    if (manager != nullptr) {
        manager->getErrorCodeExplain(code, buffer.data(), bufferLen);
    }
    return buffer;
}

// Every explain call that writes text must log exactly one warning, and that warning must match
// `masterExplainLine` for the same code.
void expectOneMasterLine(const LogCapture& log, int code) {
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[0].text, masterExplainLine(code));
}

// The text, then NUL up to and including the last byte of the buffer, and nothing beyond it.
void expectPaddedText(const std::vector<char>& buffer, int bufferLen, const std::string& text) {
    // The text plus at least one NUL must fit in the declared length, so the text must be strictly
    // shorter than `bufferLen`.
    ASSERT_LT(text.size(), static_cast<size_t>(bufferLen));
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    for (int i = static_cast<int>(text.size()); i < bufferLen; ++i) {
        EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    }
    for (size_t i = static_cast<size_t>(bufferLen); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kCanary) << "byte " << i << " lies beyond the buffer";
    }
}

TEST(ResultCodes, EveryMasterCodeHasItsGbkText) {
    for (const auto& expected : kExpectedTexts) {
        SCOPED_TRACE(expected.code);
        LogCapture log;
        // 80 bytes are allocated but 64 are declared, so bytes 64 to 79 are the guard zone.
        const auto buffer = explain(expected.code, 80, 64);
        expectPaddedText(buffer, 64, expected.gbk);
        expectOneMasterLine(log, expected.code);
    }
}

TEST(ResultCodes, CodesWithoutTextOfTheirOwnGetTheDefault) {
    // These codes mix positives, both integer extremes' neighbours and negatives; none may have
    // its own entry, since each one must come out as the default text.
    for (int code : {1, 5, INT_MAX, -1, -75, -101, -999}) {
        SCOPED_TRACE(code);
        LogCapture log;
        const auto buffer = explain(code, 40, 32);
        expectPaddedText(buffer, 32, kUnknownGbk);
        expectOneMasterLine(log, code);
    }
}

TEST(ResultCodes, ShortBufferGetsTheFirstBytesAndANul) {
    struct Case {
        int code;
        int bufferLen;
        size_t keptBytes;
    };
    // The cut counts bytes, so -100 with 8 keeps half of its fourth character.
    const Case cases[] = {{0, 9, 8}, {-83, 5, 4}, {-100, 8, 7}, {-75, 7, 6}, {0, 1, 0}};
    // In every case `keptBytes` is `bufferLen - 1`: with `{0, 9, 8}`, bytes 0 to 7 hold text, byte
    // 8 is the NUL, and bytes 9 to 15 stay canary. With `{0, 1, 0}`, only the NUL is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.bufferLen);
        LogCapture log;
        const auto buffer = explain(c.code, 16, c.bufferLen);
        // A code missing from `kExpectedTexts`, such as -75, keeps the default text as the full
        // string to cut.
        std::string full = kUnknownGbk;
        for (const auto& expected : kExpectedTexts) {
            if (expected.code == c.code) {
                full = expected.gbk;
            }
        }
        expectPaddedText(buffer, c.bufferLen, full.substr(0, c.keptBytes));
        expectOneMasterLine(log, c.code);
    }
}

TEST(ResultCodes, NullBufferOrNoRoomWritesAndLogsNothing) {
    LogCapture log;
    ChannelManager* manager = ChannelManager::getInstance();
    ASSERT_NE(manager, nullptr);
    // A null buffer with a valid length must write and log nothing.
    manager->getErrorCodeExplain(0, nullptr, 16);
    manager->getErrorCodeExplain(-1000, nullptr, 16);
    // A zero, negative or most-negative length must leave all eight bytes untouched.
    for (int bufferLen : {0, -1, INT_MIN}) {
        SCOPED_TRACE(bufferLen);
        const auto buffer = explain(0, 8, bufferLen);
        EXPECT_EQ(buffer, std::vector<char>(8, kCanary));
    }
    // One capture spans every call above, so a single stray log line from any of them fails the
    // test.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace corvane
