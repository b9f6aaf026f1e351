// Waiting for an unnamed event or the end of any of many processes.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process_test_support.h"

namespace corvane::platform::testing {
namespace {

using ProcessWait = ProcessTest;

// Passes the vector as a pointer and a count, so an empty vector asks for the event alone with a
// count of 0.
int waitOn(const UniqueHandle& event, const std::vector<NativeHandle>& processes,
           uint32_t timeoutMs) {
    return waitForEventOrProcessEnd(event.get(), processes.data(), processes.size(), timeoutMs);
}

// A result of -1 means the time ran out. Both the empty list and a list with one child that never
// ends must give it: at once for 0 ms, and only after the full span for 200 ms, with 10 ms of
// slack in the bound of 190.
TEST_F(ProcessWait, TimesOutWhenNothingHappens) {
    UniqueHandle event(createEvent(false, false));
    ASSERT_TRUE(event);
    Child child = launchChild("hang");
    ASSERT_TRUE(child);
    for (const std::vector<NativeHandle>& processes :
         {std::vector<NativeHandle>{}, std::vector<NativeHandle>{child.get()}}) {
        SCOPED_TRACE(processes.size());
        EXPECT_EQ(waitOn(event, processes, 0), -1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitOn(event, processes, 200), -1);
        EXPECT_GE(elapsedMs(start), 190);
    }
}

// -2 is the refusal: a null event is turned down, and so is a count of 1 with no process array,
// even with a zero timeout.
TEST_F(ProcessWait, RefusesWhatItCannotWaitOn) {
    UniqueHandle event(createEvent(false, false));
    ASSERT_TRUE(event);
    EXPECT_EQ(waitForEventOrProcessEnd(nullptr, nullptr, 0, 0), -2);
    EXPECT_EQ(waitForEventOrProcessEnd(event.get(), nullptr, 1, 0), -2);
}

TEST_F(ProcessWait, EventSetBeforehandIsTakenAsWaitForTakesIt) {
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        // The event is created already set, so the wait returns 0 at once. The zero-timeout
        // waitFor after it shows that the wait consumed an auto-reset event, while a manual-reset
        // one stays set.
        UniqueHandle event(createEvent(manualReset, true));
        ASSERT_TRUE(event);
        EXPECT_EQ(waitOn(event, {}, kLongMs), 0);
        EXPECT_EQ(waitFor(event.get(), 0),
                  manualReset ? WaitResult::Signaled : WaitResult::Timeout);
    }
}

// Results count processes from 1, after 0 for the event. The auto-reset event starts set, so the
// first wait gives 0 and consumes it. The second gives 2 for ended[0] at position 1, not 3 for
// ended[1]. In the two-item list ended[1] sits at position 1, so it also gives 2.
TEST_F(ProcessWait, EventWinsOverEndsAndTheLowestEndOverTheOthers) {
    Child running = launchChild("hang");
    Child ended[2] = {launchChild("exit|0"), launchChild("exit|0")};
    ASSERT_TRUE(running && ended[0] && ended[1]);
    // exitCode waits for each end, so both children have ended before the waits begin.
    for (Child& child : ended) {
        ASSERT_EQ(child.exitCode(), 0);
    }
    UniqueHandle event(createEvent(false, true));
    ASSERT_TRUE(event);
    const std::vector<NativeHandle> processes = {running.get(), ended[0].get(), ended[1].get()};
    EXPECT_EQ(waitOn(event, processes, kLongMs), 0);
    EXPECT_EQ(waitOn(event, processes, kLongMs), 2);
    EXPECT_EQ(waitOn(event, {running.get(), ended[1].get()}, kLongMs), 2);
}

TEST_F(ProcessWait, WakesWhenTheEventIsSet) {
    UniqueHandle event(createEvent(false, false));
    ASSERT_TRUE(event);
    Child child = launchChild("hang");
    ASSERT_TRUE(child);
    // Sets the event after 100 ms, so the set normally lands while the wait is already under way.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        setEvent(event.get());
    });
    EXPECT_EQ(waitOn(event, {child.get()}, kLongMs), 0);
    setter.join();
    // The event released the wait, not an end: the hanging child still runs.
    EXPECT_FALSE(processEnded(child.get()));
}

TEST_F(ProcessWait, WakesWhenAChildEnds) {
    // Manual-reset and never set, so only the child can release the wait; the last check shows the
    // event stayed unset.
    UniqueHandle event(createEvent(true, false));
    ASSERT_TRUE(event);
    GoSignal go;
    Child children[2] = {launchChild("hang"), launchChild("await|" + go.name() + "|exit|4")};
    ASSERT_TRUE(children[0] && children[1]);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        go.set();
    });
    // children[1] is at position 1 of the list, hence result 2.
    EXPECT_EQ(waitOn(event, {children[0].get(), children[1].get()}, kLongMs), 2);
    setter.join();
    EXPECT_EQ(children[1].exitCode(), 4);
    EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout);
}

TEST_F(ProcessWait, WatchesMoreThan64Processes) {
    // 69 processes that go on, then one that ends. Natively each is a child of its own; under
    // Wine, where a child costs seconds, most are second handles to one child.
#ifdef _WIN32
    const size_t distinct = 1;
#else
    const size_t distinct = 69;
#endif
    // The last process, the only one that can end, sits at index 69, so its end reads as 70. The
    // 69 entries before it are the running children, or on Windows duplicates of one child picked
    // by i % distinct.
    const size_t count = 70;
    UniqueHandle event(createEvent(false, false));
    ASSERT_TRUE(event);
    GoSignal go;
    std::vector<Child> running;
    for (size_t i = 0; i < distinct; ++i) {
        running.push_back(launchChild("hang"));
        ASSERT_TRUE(running.back());
    }
    // copies owns the duplicated handles and processes holds only their values, so growing copies
    // leaves the list intact.
    std::vector<UniqueHandle> copies;
    std::vector<NativeHandle> processes;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (i < distinct) {
            processes.push_back(running[i].get());
        } else {
            copies.emplace_back(duplicateProcessHandle(running[i % distinct].get()));
            ASSERT_TRUE(copies.back());
            processes.push_back(copies.back().get());
        }
    }
    Child last = launchChild("await|" + go.name() + "|exit|0");
    ASSERT_TRUE(last);
    processes.push_back(last.get());
    // Nothing has ended yet, so a 100 ms wait over all 70 times out.
    EXPECT_EQ(waitOn(event, processes, 100), -1);
    ASSERT_TRUE(go.set());
    EXPECT_EQ(waitOn(event, processes, kLongMs), static_cast<int>(count));
    // With an ended process still in the list, the set event wins and yields 0.
    ASSERT_TRUE(setEvent(event.get()));
    EXPECT_EQ(waitOn(event, processes, kLongMs), 0);
}

TEST_F(ProcessWait, SeveralWaitsOnOneEvent) {
    // A manual-reset set releases all of them; an auto-reset set exactly one.
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        UniqueHandle event(createEvent(manualReset, false));
        ASSERT_TRUE(event);
        std::atomic<int> released{0};
        auto wait = [&] {
            const int result = waitOn(event, {}, kLongMs);
            released.fetch_add(1);
            return result;
        };
        auto first = std::async(std::launch::async, wait);
        auto second = std::async(std::launch::async, wait);
        // The plain wait beside them shares the event as another waiting thread would.
        auto plain = std::async(std::launch::async, [&] {
            const WaitResult result = waitFor(event.get(), kLongMs);
            released.fetch_add(1);
            return result;
        });
        // A pause so that all three waits are most likely asleep before the first set; the test
        // has no firmer sign of that.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Auto-reset gets one set per waiter, three in all; manual-reset needs a single set to
        // release all three.
        const int sets = manualReset ? 1 : 3;
        for (int i = 0; i < sets; ++i) {
            ASSERT_TRUE(setEvent(event.get()));
            const auto start = std::chrono::steady_clock::now();
            // Waits, for up to kLongMs, until the release for this set has been counted.
            while (released.load() < i + 1 && elapsedMs(start) < kLongMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // After another 100 ms the count must still be i + 1; a second release from the same
            // set would show here.
            if (!manualReset) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_EQ(released.load(), i + 1) << "one set released more than one wait";
            }
        }
        // Each get blocks until its wait returns: every event wait gives 0 and the plain one gives
        // Signaled.
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(second.get(), 0);
        EXPECT_EQ(plain.get(), WaitResult::Signaled);
    }
}

}  // namespace
}  // namespace corvane::platform::testing
