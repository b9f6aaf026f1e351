// The exported functions as a host sees them, through the built library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/Corvane.h"
#include "support/ResultTexts.h"

namespace {

TEST(Exports, GetErrorCodeExplainGivesTheGbkTextThroughTheLibrary) {
    for (const auto& expected : corvane::testing::kExpectedTexts) {
        SCOPED_TRACE(expected.code);
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof buffer);
        getErrorCodeExplain(expected.code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, expected.gbk);
    }
    // Nothing started the library's module, so a recording code is the master's default.
    for (int code : {-75, -1000}) {
        char buffer[64];
        getErrorCodeExplain(code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, corvane::testing::kUnknownGbk);
    }
}

TEST(Exports, GetErrorCodeExplainKeepsWithinTheBuffer) {
    char buffer[8];
    std::memset(buffer, 0x5A, sizeof buffer);
    getErrorCodeExplain(-83, buffer, 5);
    EXPECT_EQ(std::string(buffer, 8), std::string("\xB2\xD9\xD7\xF7\0\x5A\x5A\x5A", 8));
    getErrorCodeExplain(0, nullptr, 8);
    getErrorCodeExplain(0, buffer, 0);
    EXPECT_EQ(std::string(buffer, 8), std::string("\xB2\xD9\xD7\xF7\0\x5A\x5A\x5A", 8));
}

}  // namespace
