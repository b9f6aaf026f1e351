// The log line's fixed part and stored text, checked against what the system itself gives.
#include "Log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "kvlog/LogTestSupport.h"

namespace {

using namespace kvlogtest;

// Points the log at a new folder with size, file-count and flush settings cleared, then reopens it
// under the given identifier; the identifier goes through a writable copy because open takes a
// non-const pointer.
fs::path openFresh(const char* identifier, const char* tag) {
    fs::path folder = freshFolder(tag);
    setEnvironment("KVLOG_DIR", folder.string());
    clearEnvironment("KVLOG_MAX_BYTES");
    clearEnvironment("KVLOG_MAX_FILES");
    clearEnvironment("KVLOG_FLUSH_MS");
    std::string name = identifier;
    Log::open(true, &name[0], false);
    return folder;
}

// The kernel's own thread number (gettid on Linux, not std::thread::id), which is what the line's
// thread field is compared against.
unsigned long osThreadId() {
#if defined(_WIN32)
    return ::GetCurrentThreadId();
#else
    return static_cast<unsigned long>(::syscall(SYS_gettid));
#endif
}

// The thread field of a line.
unsigned long threadOf(const std::string& line) {
    // Date, time, the padded level, then the thread number as the fifth field, captured as group
    // 2.
    static const std::regex shape(R"(^\S+ \S+ (ERROR|WARN |MSG  ) (\d+) .*$)");
    std::smatch match;
    // A line of the wrong shape is recorded as a failure and yields 0, so the caller's comparison
    // fails too instead of stopping the loop.
    if (!std::regex_match(line, match, shape)) {
        ADD_FAILURE() << "not a log line: " << line;
        return 0;
    }
    return std::stoul(match[2].str());
}

TEST(LogLine, MaskAndCodeAreWrittenAsPrintfWritesThem) {
    struct Case {
        int64_t mask;
        unsigned long code;
    };
    // Edges of both fields: -1 must show as 0xffffffffffffffff and INT64_MIN as
    // 0x8000000000000000, as printf gives them through unsigned long long.
    const Case cases[] = {
        {0, 0}, {0x8000, 3000}, {0x123456789ALL, 7}, {-1, ULONG_MAX}, {INT64_MIN, 10},
    };
    fs::path folder = openFresh("-dFields", "fields");
    for (const Case& c : cases) {
        // Messages are buffered, so the flush below is what puts them in the file before it is
        // read.
        Log::writeMessage(c.mask, c.code, "%s", "x");
    }
    Log::flush();
    std::vector<std::string> lines = linesOf(readFile(folder / "Fields.log"));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, " 0x%llx %lu x",
                      static_cast<unsigned long long>(cases[i].mask), cases[i].code);
        const std::string& line = lines[i];
        // Guards the substr below from an out-of-range start on a short line.
        ASSERT_GE(line.size(), std::strlen(expected)) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(expected)), expected) << line;
    }
}

TEST(LogLine, EachLineNamesTheThreadThatWroteIt) {
    fs::path folder = openFresh("-dThreadIds", "thread-ids");
    constexpr int kThreads = 4;
    // Slot 0 is the main thread, slots 1 to kThreads the workers, matching the index each writer
    // puts in its text.
    std::vector<unsigned long> ids(kThreads + 1);
    auto writeTwo = [&ids](int index) {
        ids[static_cast<size_t>(index)] = osThreadId();
        // Twice: a thread's second line must name it as its first did.
        Log::writeWarning(0x8000, 3000, "writer %d", index);
        Log::writeWarning(0x8000, 3000, "writer %d", index);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back(writeTwo, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The main thread writes last, after the workers have ended, so a cached identifier from
    // another thread would show here.
    writeTwo(0);
    Log::flush();
    std::vector<std::string> lines = linesOf(readFile(folder / "ThreadIds.log"));
    ASSERT_EQ(lines.size(), 2u * (kThreads + 1));
    for (const std::string& line : lines) {
        // Skips "writer " (7 characters) to read the index.
        const int index = std::stoi(bodyOf(line).substr(7));
        ASSERT_TRUE(index >= 0 && index <= kThreads) << line;
        EXPECT_EQ(threadOf(line), ids[static_cast<size_t>(index)]) << line;
    }
}

#if !defined(_WIN32)
// A child forked without exec goes on as the forking thread, under a new identifier.
TEST(LogLine, AForkedChildNamesItsOwnThread) {
    fs::path folder = openFresh("-dForked", "forked");
    Log::writeError(0x8000, 3000, "%s", "parent");
    // The parent's line is written before the fork, and errors reach the file at once, so the
    // child finds it in the file already.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Log::writeError(0x8000, 3000, "%s", "child");
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    // Waits up to 2000 × 10 ms, about 20 seconds, without blocking forever on a hung child.
    for (int i = 0; i < 2000 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    std::vector<std::string> lines = linesOf(readFile(folder / "Forked.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(bodyOf(lines[0]), "parent");
    EXPECT_EQ(threadOf(lines[0]), osThreadId());
    EXPECT_EQ(bodyOf(lines[1]), "child");
    // The child has one thread, whose kernel thread number equals its process id.
    EXPECT_EQ(threadOf(lines[1]), static_cast<unsigned long>(child));
}

// What the system's converter makes of a GBK text, each invalid or cut sequence replaced by one
// U+FFFD for its first byte, line breaks turned into spaces.
std::string throughConverter(const std::string& text) {
    iconv_t converter = ::iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no GBK converter";
        return std::string();
    }
    // No input byte yields more than 3 output bytes: a two-byte pair becomes at most 3, and a
    // replaced byte becomes exactly 3, so E2BIG cannot occur.
    std::string out(text.size() * 3, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // Anything but -1 means the whole remaining input converted.
        if (::iconv(converter, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1)) {
            break;
        }
        EXPECT_NE(errno, E2BIG);
        std::memcpy(to, "\xEF\xBF\xBD", 3);
        to += 3;
        outLeft -= 3;
        // Steps past only the first byte of the bad sequence, so its second byte is tried again as
        // the start of the next one; for "ok\xB2" the cut byte becomes one U+FFFD.
        ++in;
        --inLeft;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(converter);
    out.resize(static_cast<size_t>(to - out.data()));
    for (char& c : out) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

TEST(LogLine, GbkTextsAreStoredAsTheSystemConverterGivesThem) {
    std::vector<std::string> texts;
    // Every byte after every high byte, valid pairs, broken ones and line breaks among them.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        std::string text;
        // Trail bytes start at 1 because a zero byte would end the %s text early.
        for (int trail = 1; trail <= 0xFF; ++trail) {
            text += static_cast<char>(lead);
            text += static_cast<char>(trail);
        }
        texts.push_back(text);
    }
    // Lone lead bytes, a cut pair at the end, and breaks falling between or before the bytes of a
    // pair.
    for (const char* edge : {"\x81", "ok\xB2", "\x80", "\xFF", "\xB2\n\xD9", "a\r\n\xB2\xD9"}) {
        texts.push_back(edge);
    }
    // A fixed seed keeps the random texts the same on every run.
    std::mt19937 random(20261217);
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 80);
        for (int k = 0; k < length; ++k) {
            // Of eight picks, five give a high byte, two a byte from 0x20 to 0x7F, one a line
            // break.
            const unsigned pick = random() % 8;
            text += static_cast<char>(pick < 5   ? 0x80 + random() % 0x80
                                      : pick < 7 ? 0x20 + random() % 0x60
                                                 : (random() % 2 ? '\n' : '\r'));
        }
        texts.push_back(text);
    }
    fs::path folder = openFresh("-dGbk", "gbk");
    for (const std::string& text : texts) {
        // The leading mark keeps a text's first spaces from being taken for the line's fixed part.
        Log::writeWarning(0x8000, 3000, "[%s", text.c_str());
    }
    Log::flush();
    std::vector<std::string> lines = linesOf(readFile(folder / "Gbk.log"));
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // The leading "[" passes through unchanged, so only the text after it goes through the
        // converter.
        EXPECT_EQ(bodyOf(lines[i]), "[" + throughConverter(texts[i])) << i;
    }
}
#endif

}  // namespace
