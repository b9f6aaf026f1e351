// Runs in its own process, linked only to the built library and the log library: the first
// export call makes the manager, which opens the log once, and what the library logs reaches the
// file as the log library's line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "corvane/Corvane.h"
#include "support/ResultTexts.h"

namespace {

namespace fs = std::filesystem;

void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    if (value[0] != '\0') {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

std::vector<std::string> fileLines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The warning the master writes when it explains a code itself, as the file stores it: the
// system's GBK bytes on Windows, UTF-8 elsewhere.
std::string storedExplainLine(int code) {
#if defined(_WIN32)
    return corvane::testing::masterExplainLine(code);
#else
    return " getErrorCodeExplain 时，传入的ErrorCode :" + std::to_string(code) +
           " ,大于 -1000，属于master模块的错误码----ChannelManager::getErrorCodeExplain";
#endif
}

class LogThroughLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::mt19937_64 random(
            std::random_device{}() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        s_folder = fs::temp_directory_path() / ("corvane-log-" + std::to_string(random()));
        fs::create_directories(s_folder);
        setEnvironment("KVLOG_DIR", s_folder.string().c_str());
        for (const char* name : {"KVLOG_MAX_BYTES", "KVLOG_MAX_FILES", "KVLOG_FLUSH_MS"}) {
            setEnvironment(name, "");
        }
    }
    static void TearDownTestSuite() {
        // The log library keeps its file open until the process ends; leave it a file of its own.
        Log::open(false, nullptr, false);
        std::error_code ignored;
        fs::remove_all(s_folder, ignored);
    }

    static fs::path s_folder;
};
fs::path LogThroughLibrary::s_folder;

const char* expectedText(int code) {
    for (const auto& expected : corvane::testing::kExpectedTexts) {
        if (expected.code == code) {
            return expected.gbk;
        }
    }
    return corvane::testing::kUnknownGbk;
}

TEST_F(LogThroughLibrary, FirstExplainOpensTheLogOnceAndItsWarningReachesTheFile) {
    // Nothing in this process has made the manager yet.
    ASSERT_EQ(Log::openCount(), 0);
    const int codes[] = {-83, -75};
    for (int code : codes) {
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof buffer);
        getErrorCodeExplain(code, buffer, sizeof buffer);
        EXPECT_EQ(Log::openCount(), 1) << code;
        EXPECT_STREQ(buffer, expectedText(code));
    }
    Log::flush();

    // "date time LEVEL tid 0xMASK CODE text": the sink's warning level, mask and code.
    const std::vector<std::string> lines = fileLines(s_folder / "Kvplor.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::regex header(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARN  \d+ 0x8000 3000 )");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(lines[i], match, header, std::regex_constants::match_continuous))
            << lines[i];
        EXPECT_EQ(match.suffix().str(), storedExplainLine(codes[i]));
    }
}

}  // namespace
