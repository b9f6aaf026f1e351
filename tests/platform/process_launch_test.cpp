// Launching children: where the program is looked for, the command line it gets, forced ends and
// second handles.
#include <deque>
#include <string>
#include <vector>

#include "process_test_support.h"

namespace corvane::platform::testing {
namespace {

using ProcessLaunch = ProcessTest;

TEST_F(ProcessLaunch, ResolvesAgainstTheCurrentDirectoryNeverTheSearchPath) {
    {
        // The child lies in the program folder, now on the search path but not current.
        TempPath empty("empty");
        std::filesystem::create_directories(empty.path());
        bool present = false;
        const std::string searchPath = environmentValue("PATH", &present);
        // The program folder goes at the front of PATH, so the search path would find the child if
        // the launcher looked there.
        ScopedEnvironment path("PATH", executableDirectory() + kSearchPathSeparator + searchPath);
        InFolder inEmpty(empty.path());
        uint32_t error = 0;
        // An empty step list and the text "x" as the whole command line; run from the empty
        // folder, the launch must fail with kFileNotFound.
        Child child = launchChild("", "x", &error);
        EXPECT_FALSE(child);
        EXPECT_EQ(error, kFileNotFound);
    }
    // With the block's scoped objects gone, the same launch from the program folder succeeds.
    TempPath report("report");
    Child child = launchChild("report|" + report.text());
    ASSERT_TRUE(child);
    EXPECT_EQ(child.exitCode(), 0);
    // The command is exactly the text given, with nothing put before it.
    EXPECT_EQ(readReport(report)["command"], "x");
}

TEST_F(ProcessLaunch, CommandLineIsExactlyTheText) {
    const std::vector<std::string> texts = {"ABCD12", "ABCD-7", "AB D-7  two\tspaces",
                                            R"("quoted" back\slash\)"};
    // A deque never moves its elements as it grows, so each TempPath stays where it was made.
    std::deque<TempPath> reports;
    std::vector<Child> children;
    for (const std::string& text : texts) {
        reports.emplace_back("report");
        children.push_back(launchChild("report|" + reports.back().text(), text));
        ASSERT_TRUE(children.back()) << text;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(children[i].exitCode(), 0);
        auto report = readReport(reports[i]);
        EXPECT_EQ(report["command"], texts[i]);
#ifndef _WIN32
        // One argument on POSIX: the text is not split at spaces, tabs or quotes, so "AB D-7
        // two\tspaces" arrives whole.
        EXPECT_EQ(report["argc"], "1");
#endif
    }
}

TEST_F(ProcessLaunch, RefusesMissingArguments) {
    struct Case {
        const char* program;
        const char* text;
    };
    // A null program, an empty program and a null text are each refused with kInvalidArgument.
    for (const Case c : {Case{nullptr, "x"}, Case{"", "x"}, Case{kChildProgram, nullptr}}) {
        uint32_t error = 0;
        UniqueHandle process(launchProcess(c.program, c.text, &error));
        EXPECT_FALSE(process);
        EXPECT_EQ(error, kInvalidArgument);
    }
}

TEST_F(ProcessLaunch, TerminateEndsTheChild) {
    // Windows ends it with the code given; POSIX can only kill it.
    for (const uint32_t code : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        ReadySignal ready;
        Child child = launchChild("set|" + ready.name() + "|hang");
        ASSERT_TRUE(child);
        // Waiting for the signal makes sure the child has reached hang before it is ended.
        ASSERT_TRUE(ready.await());
        EXPECT_FALSE(processEnded(child.get()));
        EXPECT_TRUE(terminateProcess(child.get(), code));
#ifdef _WIN32
        EXPECT_EQ(child.exitCode(), code);
#else
        EXPECT_TRUE(processEnded(child.get())) << "reaped before terminate returned";
        // Whatever code was asked for, a killed child is expected to report 128 plus the kill
        // signal's number 9, that is 137.
        EXPECT_EQ(child.exitCode(), 128 + 9);
#endif
        terminateProcess(child.get(), 5);  // ended already: nothing happens
        EXPECT_TRUE(processEnded(child.get()));
    }
    EXPECT_FALSE(terminateProcess(nullptr, 0));
}

TEST_F(ProcessLaunch, SecondHandleOutlivesTheFirst) {
    ReadySignal ready;
    GoSignal go;
    Child first = launchChild("set|" + ready.name() + "|await|" + go.name() + "|exit|3");
    ASSERT_TRUE(first);
    UniqueHandle second(duplicateProcessHandle(first.get()));
    ASSERT_TRUE(second);
    ASSERT_TRUE(ready.await());
    // Released first so the Child does not close the same handle again.
    closeHandle(first.release());  // the child goes on
    EXPECT_FALSE(processEnded(second.get()));
    EXPECT_EQ(waitFor(second.get(), 0), WaitResult::Timeout);
    ASSERT_TRUE(go.set());
    EXPECT_EQ(waitFor(second.get(), kLongMs), WaitResult::Signaled);
    EXPECT_TRUE(processEnded(second.get()));
    uint32_t code = 0;
    EXPECT_TRUE(processExitCode(second.get(), &code));
    // The exit code 3 is read through the second handle alone.
    EXPECT_EQ(code, 3u);
    EXPECT_FALSE(duplicateProcessHandle(nullptr));
}

}  // namespace
}  // namespace corvane::platform::testing
