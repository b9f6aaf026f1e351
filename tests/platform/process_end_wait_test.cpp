// Waits that end with a process: for every one of many to end, for an event or the end, and the
// named-object watch told of the end of the process that was to make the object.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedObjectWatch.h"
#include "process_test_support.h"

namespace corvane::platform::testing {
namespace {

using ProcessEndWait = ProcessTest;

// Calls the watch as the launcher does, until it gives up or `limitMs` passed; how long that took.
long long untilGivenUp(NamedObjectWatch& watch, NativeHandle process, uint32_t limitMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const long long elapsed = elapsedMs(start);
        if (elapsed >= limitMs ||
            !watch.waitForObject(limitMs - static_cast<uint32_t>(elapsed), process)) {
            return elapsedMs(start);
        }
    }
}

// That a process may still be ended says nothing of whether it runs: a handle kept on an ended
// process keeps its object, and Wine lets such a process be ended again. Its end is waited for.
TEST_F(ProcessEndWait, AProcessIdHasEndedOnceItsProcessHas) {
    TempPath report("report");
    ReadySignal ready;
    Child child = launchChild("report|" + report.text() + "|set|" + ready.name() + "|hang");
    ASSERT_TRUE(child);
    ASSERT_TRUE(ready.await());
    const uint32_t pid = static_cast<uint32_t>(std::stoul(readReport(report)["pid"]));
    EXPECT_FALSE(waitForProcessIdEnd(pid, 0));
    EXPECT_FALSE(waitForProcessIdEnd(pid, 100));
    ASSERT_TRUE(killProcess(child.get()));
    EXPECT_TRUE(waitForProcessIdEnd(pid, kLongMs)) << "while our handle keeps the process";
    child.reset();
    EXPECT_TRUE(waitForProcessIdEnd(pid, 0));
}

TEST_F(ProcessEndWait, AllEndsAreWaitedFor) {
    EXPECT_EQ(waitForProcessEnd(nullptr, 0, 0), 0);
    EXPECT_EQ(waitForProcessEnd(nullptr, 1, 0), -2);
    Child ended = launchChild("exit|0");
    Child running = launchChild("hang");
    ASSERT_TRUE(ended && running);
    ASSERT_EQ(ended.exitCode(), 0);
    const NativeHandle both[] = {ended.get(), running.get()};
    EXPECT_EQ(waitForProcessEnd(both, 1, 0), 0);
    EXPECT_EQ(waitForProcessEnd(both, 2, 0), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForProcessEnd(both, 2, 200), -1);
    EXPECT_GE(elapsedMs(start), 190);
    ASSERT_TRUE(killProcess(running.get()));
    EXPECT_EQ(waitForProcessEnd(both, 2, kLongMs), 0);
    EXPECT_TRUE(processEnded(running.get()));
}

TEST_F(ProcessEndWait, WaitsForAllOfMoreThan64) {
    // 70 handles to children that end together once told to. Natively each is a child of its
    // own; under Wine, where a child costs seconds, they are second handles to one child.
#ifdef _WIN32
    const size_t distinct = 1;
#else
    const size_t distinct = 70;
#endif
    const size_t count = 70;
    GoSignal go;
    std::vector<Child> children;
    for (size_t i = 0; i < distinct; ++i) {
        children.push_back(launchChild("await|" + go.name() + "|exit|0"));
        ASSERT_TRUE(children.back());
    }
    std::vector<UniqueHandle> copies;
    std::vector<NativeHandle> processes;
    for (size_t i = 0; i < count; ++i) {
        if (i < distinct) {
            processes.push_back(children[i].get());
        } else {
            copies.emplace_back(duplicateProcessHandle(children[i % distinct].get()));
            ASSERT_TRUE(copies.back());
            processes.push_back(copies.back().get());
        }
    }
    // The last group alone ended: still a time-out.
    Child last = launchChild("exit|0");
    ASSERT_TRUE(last);
    ASSERT_EQ(last.exitCode(), 0);
    processes.back() = last.get();
    EXPECT_EQ(waitForProcessEnd(processes.data(), processes.size(), 100), -1);
    ASSERT_TRUE(go.set());
    EXPECT_EQ(waitForProcessEnd(processes.data(), processes.size(), kLongMs), 0);
    for (const Child& child : children) {
        EXPECT_TRUE(processEnded(child.get()));
    }
}

TEST_F(ProcessEndWait, EventOrEndForNamedAndUnnamedEvents) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named event" : "unnamed event");
        const std::string name = uniqueName("set-or-end");
        KvSecurityAttributes security;
        bool existed = false;
        UniqueHandle event(
            named ? createNamedEvent(name.c_str(), false, false, security.get(), &existed)
                  : createEvent(false, false));
        ASSERT_TRUE(event);
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), nullptr, 0), -2);

        Child running = launchChild("hang");
        ASSERT_TRUE(running);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), running.get(), 200), -1);
        EXPECT_GE(elapsedMs(start), 190);
        ASSERT_TRUE(setEvent(event.get()));
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), running.get(), kLongMs), 0);
        EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout) << "an auto-reset set is taken";

        // An end while waiting wakes the wait; an end and a set together give the set.
        GoSignal go;
        Child ending = launchChild("await|" + go.name() + "|exit|0");
        ASSERT_TRUE(ending);
        std::thread setter([&go] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            go.set();
        });
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), ending.get(), kLongMs), 1);
        setter.join();
        EXPECT_TRUE(processEnded(ending.get()));
        ASSERT_TRUE(setEvent(event.get()));
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), ending.get(), kLongMs), 0);
        EXPECT_EQ(waitForSetOrProcessEnd(event.get(), ending.get(), kLongMs), 1);
    }
}

// The watch gives up as soon as the process that was to make the object has ended, and looks
// at what is there first.
TEST_F(ProcessEndWait, WatchEndsWithTheProcess) {
    const std::string name = uniqueName("watched");
    GoSignal go;
    Child child = launchChild("await|" + go.name() + "|exit|0");
    ASSERT_TRUE(child);
    NamedObjectWatch watch(name.c_str());
    EXPECT_GE(untilGivenUp(watch, child.get(), 200), 190) << "a running process ended the wait";
    std::thread setter([&go] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        go.set();
    });
    EXPECT_LT(untilGivenUp(watch, child.get(), kLongMs), static_cast<long long>(kLongMs) / 2);
    setter.join();
    EXPECT_TRUE(processEnded(child.get()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.waitForObject(kLongMs, child.get()));
    EXPECT_LT(elapsedMs(start), static_cast<long long>(kLongMs) / 2);

    // An object made by then is still offered once more.
    KvSecurityAttributes security;
    bool existed = false;
    const UniqueHandle made(createNamedEvent(name.c_str(), true, false, security.get(), &existed));
    ASSERT_TRUE(made);
    NamedObjectWatch late(name.c_str());
    EXPECT_TRUE(late.waitForObject(kLongMs, child.get()));
    EXPECT_FALSE(late.waitForObject(kLongMs, child.get()));
}

}  // namespace
}  // namespace corvane::platform::testing
