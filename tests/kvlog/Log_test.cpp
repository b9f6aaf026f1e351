// The log library: line format, file naming, flushing, encoding, concurrency, rotation.
#include "Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "kvlog/LogTestSupport.h"

namespace {

using namespace kvlogtest;

// Closes the log and removes the test folders once every test has run.
class FolderCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        Log::open(false, nullptr, false);
        for (const fs::path& folder : madeFolders()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }
};
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new FolderCleanup);

// Opens the log in a fresh folder with the given settings; every other setting back to default.
fs::path openIn(const char* identifier, const char* tag, const char* maxBytes = nullptr,
                const char* maxFiles = nullptr, const char* flushMs = nullptr) {
    fs::path folder = freshFolder(tag);
    setEnvironment("KVLOG_DIR", folder.string());
    maxBytes ? setEnvironment("KVLOG_MAX_BYTES", maxBytes) : clearEnvironment("KVLOG_MAX_BYTES");
    maxFiles ? setEnvironment("KVLOG_MAX_FILES", maxFiles) : clearEnvironment("KVLOG_MAX_FILES");
    flushMs ? setEnvironment("KVLOG_FLUSH_MS", flushMs) : clearEnvironment("KVLOG_FLUSH_MS");
    std::string name = identifier ? identifier : "";
    Log::open(true, identifier ? &name[0] : nullptr, false);
    return folder;
}

// Lines written before any open land in KvLog.log of the configured folder. Runs first: the
// log is process-wide.
TEST(LogBeforeOpen, LinesGoToTheDefaultFile) {
    if (Log::openCount() != 0) {
        GTEST_SKIP() << "the log was opened earlier in this process";
    }
    fs::path folder = freshFolder("early");
    setEnvironment("KVLOG_DIR", folder.string());
    Log::writeError(0x8000, 3000, "%s", "before open");
    std::vector<std::string> lines = linesOf(readFile(folder / "KvLog.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(bodyOf(lines[0]), "before open");
}

TEST(Log, LineCarriesTimeLevelThreadMaskAndCode) {
    fs::path folder = openIn("-dKvplor", "format");
    Log::writeError(0x8000, 3000, "value %d text %s", 42, "abc");
    Log::writeWarning(0x123456789ALL, 7, "%s", "warned");
    Log::writeMessage(0x8000, 3000, "%s", "status");
    Log::flush();

    std::vector<std::string> lines = linesOf(readFile(folder / "Kvplor.log"));
    ASSERT_EQ(lines.size(), 3u);
    std::regex shape(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (ERROR|WARN |MSG  ) \d+ 0x[0-9a-f]+ \d+ .*$)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_NE(lines[0].find(" ERROR "), std::string::npos);
    EXPECT_NE(lines[0].find(" 0x8000 3000 value 42 text abc"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" WARN  "), std::string::npos);
    EXPECT_NE(lines[1].find(" 0x123456789a 7 warned"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" MSG   "), std::string::npos);
    EXPECT_EQ(bodyOf(lines[2]), "status");
}

TEST(Log, OpenIsCountedAndNamesTheFileSafely) {
    struct Case {
        const char* identifier;
        const char* fileName;
    };
    const Case cases[] = {
        {"-dKvplor", "Kvplor.log"}, {"plain", "plain.log"},      {nullptr, "KvLog.log"},
        {"-d", "KvLog.log"},        {"a/b\\c:d", "a_b_c_d.log"}, {"../up", "_._up.log"},
        {"CON", "_CON.log"},        {"name.", "name.log"},
    };
    for (const Case& c : cases) {
        int before = Log::openCount();
        fs::path folder = openIn(c.identifier, "name");
        EXPECT_EQ(Log::openCount(), before + 1);
        Log::writeError(0x8000, 3000, "%s", "named");
        EXPECT_TRUE(fs::exists(folder / c.fileName)) << (c.identifier ? c.identifier : "null");
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << "nothing else is created, nothing outside the folder";
    }
}

TEST(Log, MissingFoldersAreCreated) {
    fs::path root = freshFolder("nested");
    fs::path folder = root / "a" / "b";
    setEnvironment("KVLOG_DIR", folder.string());
    char name[] = "-dNested";
    Log::open(true, name, false);
    Log::writeError(0x8000, 3000, "%s", "deep");
    EXPECT_EQ(bodyOf(readFile(folder / "Nested.log")), "deep\n");
}

TEST(Log, ErrorsAreWrittenAtOnceOthersWithinTheInterval) {
    fs::path folder = openIn("-dTimed", "timed", nullptr, nullptr, "50");
    Log::writeWarning(0x8000, 3000, "%s", "first warning");
    Log::writeError(0x8000, 3000, "%s", "the error");
    // No flush: the error and everything before it are in the file already.
    std::vector<std::string> lines = linesOf(readFile(folder / "Timed.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(bodyOf(lines[0]), "first warning");
    EXPECT_EQ(bodyOf(lines[1]), "the error");

    Log::writeMessage(0x8000, 3000, "%s", "later message");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (linesOf(readFile(folder / "Timed.log")).size() < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lines = linesOf(readFile(folder / "Timed.log"));
    ASSERT_EQ(lines.size(), 3u) << "a buffered line must reach the file without further calls";
    EXPECT_EQ(bodyOf(lines[2]), "later message");
}

TEST(Log, TextsAreStoredInThePlatformsEncodingOneLinePerCall) {
    struct Case {
        const char* gbk;
        const char* stored;
    };
    // "操作成功" in GBK; a broken lead byte and a cut pair; line breaks inside a text.
#if defined(_WIN32)
    const Case cases[] = {
        {"\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6", "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6"},
        {"a\xFFok\xB2", "a\xFFok\xB2"},
        {"two\r\nlines\n", "two  lines "},
    };
#else
    const Case cases[] = {
        {"\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6", "\xE6\x93\x8D\xE4\xBD\x9C\xE6\x88\x90\xE5\x8A\x9F"},
        {"a\xFFok\xB2", "a\xEF\xBF\xBDok\xEF\xBF\xBD"},
        {"two\r\nlines\n", "two  lines "},
    };
#endif
    fs::path folder = openIn("-dText", "text");
    for (const Case& c : cases) {
        Log::writeWarning(0x8000, 3000, "%s", c.gbk);
        Log::writeWarning(0x8000, 3000, "[%s", c.gbk);
    }
    Log::flush();
    std::vector<std::string> lines = linesOf(readFile(folder / "Text.log"));
    ASSERT_EQ(lines.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(bodyOf(lines[2 * i]), cases[i].stored) << i;
        EXPECT_EQ(bodyOf(lines[2 * i + 1]), std::string("[") + cases[i].stored) << i;
    }
}

TEST(Log, LongLinesAreWrittenWhole) {
    fs::path folder = openIn("-dLong", "long");
    std::string big(5000, 'x');
    big[0] = 'A';
    big.back() = 'Z';
    std::string huge(200000, 'y');
    Log::writeWarning(0x8000, 3000, "%s|%d", big.c_str(), 7);
    Log::writeError(0x8000, 3000, "%s", huge.c_str());
    std::vector<std::string> lines = linesOf(readFile(folder / "Long.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(bodyOf(lines[0]), big + "|7");
    EXPECT_EQ(bodyOf(lines[1]), huge);
}

TEST(Log, ConcurrentWritersProduceWholeLines) {
    fs::path folder = openIn("-dThreads", "threads");
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    writers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &go] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            std::string padding(static_cast<size_t>(t * 150), static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 3 == 0) {
                    Log::writeError(0x8000, 3000, "t%d i%d %s end", t, i, padding.c_str());
                } else {
                    Log::writeWarning(0x8000, 3000, "t%d i%d %s end", t, i, padding.c_str());
                }
            }
        });
    }
    go = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    Log::flush();

    std::set<std::pair<int, int>> seen;
    for (const std::string& line : linesOf(readFile(folder / "Threads.log"))) {
        // "t<T> i<I> <padding> end", the padding T * 150 letters of its own writer.
        std::string text = bodyOf(line);
        int t = -1;
        int i = -1;
        int consumed = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "t%d i%d%n", &t, &i, &consumed), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        std::string expected =
            std::string(static_cast<size_t>(t * 150), static_cast<char>('a' + t));
        EXPECT_EQ(text.substr(static_cast<size_t>(consumed)), " " + expected + " end") << line;
        EXPECT_TRUE(seen.insert({t, i}).second);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(Log, RotationKeepsABoundedNumberOfBoundedFiles) {
    fs::path folder = openIn("-dRoll", "roll", "4096", "3");
    constexpr int kLines = 1000;
    std::string padding(60, '.');
    for (int i = 0; i < kLines; ++i) {
        if (i % 10 == 0) {
            Log::writeError(0x8000, 3000, "line %04d %s", i, padding.c_str());
        } else {
            Log::writeWarning(0x8000, 3000, "line %04d %s", i, padding.c_str());
        }
    }
    Log::flush();

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
        EXPECT_LE(fs::file_size(entry.path()), 4096u) << entry.path();
    }
    EXPECT_EQ(names, (std::set<std::string>{"Roll.log", "Roll.1.log", "Roll.2.log"}));

    // Oldest file first, the lines run on without a gap up to the last one written.
    int expected = -1;
    for (const char* name : {"Roll.2.log", "Roll.1.log", "Roll.log"}) {
        for (const std::string& line : linesOf(readFile(folder / name))) {
            int number = std::stoi(bodyOf(line).substr(5, 4));
            if (expected >= 0) {
                EXPECT_EQ(number, expected) << name;
            }
            expected = number + 1;
        }
    }
    EXPECT_EQ(expected, kLines);
}

// Line numbers of "line NNNN ..." bodies, oldest file first.
std::vector<int> numbersIn(const fs::path& folder, std::initializer_list<const char*> names) {
    std::vector<int> numbers;
    for (const char* name : names) {
        for (const std::string& line : linesOf(readFile(folder / name))) {
            numbers.push_back(std::stoi(bodyOf(line).substr(5, 4)));
        }
    }
    return numbers;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A reader that keeps the current file from being renamed costs no older file; lines go on into
// the full file, and rotation is tried again one size step later or at the next open, not on
// every line.
TEST(Log, AFileThatCannotBeRotatedKeepsEveryOlderFile) {
    constexpr uint64_t kMax = 4096;
    fs::path folder = openIn("-dHeld", "held", "4096", "3");
    const fs::path current = folder / "Held.log";
    const fs::path older1 = folder / "Held.1.log";
    const fs::path older2 = folder / "Held.2.log";
    const std::set<std::string> allNames{"Held.log", "Held.1.log", "Held.2.log"};
    const std::string padding(60, '.');
    int next = 0;
    // Errors reach the file at once, so its size tells where each line went.
    auto writeLine = [&] {
        Log::writeError(0x8000, 3000, "line %04d %s", next++, padding.c_str());
    };
    auto currentSize = [&] { return fs::file_size(current); };

    while (!fs::exists(older2) && next < 1000) {
        writeLine();
    }
    writeLine();
    ASSERT_EQ(namesIn(folder), allNames);
    const std::string first1 = readFile(older1);
    const std::string first2 = readFile(older2);
    {
        FileHold hold(current);
        if (!hold.held()) {
            GTEST_SKIP() << "cannot keep a file from being renamed here";
        }
        // The line that does not fit makes the rotation fail; it is written all the same.
        while (currentSize() <= kMax && next < 1000) {
            writeLine();
        }
        const uint64_t failedAt = currentSize();
        EXPECT_TRUE(readFile(older1) == first1) << older1;
        EXPECT_TRUE(readFile(older2) == first2) << older2;
        EXPECT_EQ(namesIn(folder), allNames);

        // Free again: still no rotation for most of the next size step.
        hold.release();
        while (currentSize() < failedAt + kMax - 1024 && next < 1000) {
            const uint64_t before = currentSize();
            writeLine();
            ASSERT_GT(currentSize(), before) << "rotated at line " << next - 1;
        }
    }
    // ... and one within that step.
    uint64_t grown = currentSize();
    for (int i = 0; i < 40 && currentSize() >= grown; ++i) {
        grown = currentSize();
        writeLine();
    }
    EXPECT_LT(currentSize(), grown) << "never rotated";
    EXPECT_LE(grown, 2 * kMax + 1024);
    EXPECT_TRUE(readFile(older2) == first1) << older2;
    EXPECT_EQ(namesIn(folder), allNames);

    // Many size steps within one flush, held throughout.
    {
        FileHold hold(current);
        ASSERT_TRUE(hold.held());
        const std::string before1 = readFile(older1);
        const std::string before2 = readFile(older2);
        for (int i = 0; i < 120; ++i) {
            Log::writeWarning(0x8000, 3000, "line %04d %s", next++, padding.c_str());
        }
        Log::flush();
        EXPECT_GT(currentSize(), 3 * kMax);
        EXPECT_TRUE(readFile(older1) == before1) << older1;
        EXPECT_TRUE(readFile(older2) == before2) << older2;
        EXPECT_EQ(namesIn(folder), allNames);
    }
    // Opening again tries at once.
    std::string name = "-dHeld";
    Log::open(true, &name[0], false);
    writeLine();
    EXPECT_EQ(linesOf(readFile(current)).size(), 1u);
    EXPECT_GT(fs::file_size(older1), 3 * kMax);

    // Nothing was lost since the first of the files that are left.
    std::vector<int> numbers = numbersIn(folder, {"Held.2.log", "Held.1.log", "Held.log"});
    ASSERT_FALSE(numbers.empty());
    for (size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    }
    EXPECT_EQ(numbers.back(), next - 1);
}

// Log lines (not the library's own notes) among standard error's text.
std::vector<std::string> logLinesIn(const std::string& printed, const std::string& body) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(printed)) {
        if (line.find(" 0x8000 3000 " + body) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// A folder that cannot be made (a file holds its parent's name): the lines reach standard error
// at a bounded rate and the rest are counted; once the folder can be made, the file takes the
// lines again and its first line tells what it missed.
TEST(LogFallback, AnUnwritableFolderCostsStandardErrorABoundedRateAndWritingResumes) {
    // The library's bound: 20 lines in each second.
    constexpr int64_t kLinesPerSecond = 20;
    constexpr int kFlood = 5000;
    const fs::path root = freshFolder("blocked");
    const fs::path blocker = root / "blocker";
    std::ofstream(blocker) << "not a folder";
    const fs::path folder = blocker / "log";
    setEnvironment("KVLOG_DIR", folder.string());
    clearEnvironment("KVLOG_MAX_BYTES");
    clearEnvironment("KVLOG_MAX_FILES");
    clearEnvironment("KVLOG_FLUSH_MS");
    char name[] = "-dBlocked";

    ::testing::internal::CaptureStderr();
    Log::open(true, name, false);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        Log::writeError(0x8000, 3000, "flood %04d", i);
    }
    const int64_t floodMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    // Now the folder can be made: a line soon finds the file again.
    fs::remove(blocker);
    fs::create_directory(blocker);
    const fs::path file = folder / "Blocked.log";
    int probes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Log::writeError(0x8000, 3000, "probe %d", probes++);
        if (fs::exists(file) && fs::file_size(file) > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> flooded = logLinesIn(printed, "flood ");
    EXPECT_GT(flooded.size(), 0u);
    // Windows start with a line, so the flood spanned at most this many.
    EXPECT_LE(int64_t(flooded.size()), kLinesPerSecond * (floodMs / 1000 + 2)) << floodMs;
    const size_t printedLines = flooded.size() + logLinesIn(printed, "probe ").size();
    unsigned long long toldDropped = 0;
    int starts = 0;
    for (const std::string& line : linesOf(printed)) {
        unsigned long long count = 0;
        if (std::sscanf(line.c_str(), "[kvlog] %llu lines dropped", &count) == 1) {
            EXPECT_GT(count, 0u);
            toldDropped += count;
        } else if (line.rfind("[kvlog] the log file cannot be written", 0) == 0) {
            ++starts;
        } else {
            EXPECT_NE(line.find(" 0x8000 3000 "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(starts, 1);

    const std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 2u) << "the note and the line that found the file";
    unsigned long long written = 0;
    unsigned long long dropped = 0;
    ASSERT_EQ(std::sscanf(bodyOf(lines[0]).c_str(),
                          "[kvlog] the log file could not be written for a while: %llu lines went "
                          "to standard error, %llu were dropped",
                          &written, &dropped),
              2)
        << lines[0];
    EXPECT_EQ(bodyOf(lines[1]), "probe " + std::to_string(probes - 1));
    EXPECT_EQ(written, printedLines);
    EXPECT_LE(toldDropped, dropped);
    EXPECT_EQ(written + dropped, static_cast<unsigned long long>(kFlood + probes - 1));

    // Written again as before, nothing more to tell.
    Log::writeError(0x8000, 3000, "%s", "after");
    EXPECT_EQ(bodyOf(linesOf(readFile(file)).back()), "after");
    EXPECT_EQ(linesOf(readFile(file)).size(), 3u);
}

#if !defined(_WIN32)
// Lines name channels, addresses and peers' texts: other users of the machine cannot read them,
// not even in a file made world-readable before.
TEST(Log, FilesAreNotReadableByOtherUsers) {
    const mode_t previous = ::umask(0);
    fs::path folder = openIn("-dMode", "mode");
    Log::writeError(0x8000, 3000, "%s", "new file");
    const fs::path older = freshFolder("mode-older");
    const int fd = ::open((older / "Older.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::umask(previous);
    ASSERT_GE(fd, 0);
    ::close(fd);
    setEnvironment("KVLOG_DIR", older.string());
    char name[] = "-dOlder";
    Log::open(true, name, false);
    Log::writeError(0x8000, 3000, "%s", "old file");

    for (const fs::path& file : {folder / "Mode.log", older / "Older.log"}) {
        struct stat info;
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
    }
    EXPECT_EQ(bodyOf(readFile(older / "Older.log")), "old file\n");
}
#endif

}  // namespace
