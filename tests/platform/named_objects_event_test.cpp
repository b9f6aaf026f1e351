// Named events: existence, reset modes, time-outs, wake-ups across threads and processes, and
// the wait on many events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "named_objects_support.h"
#include "platform/PeerObjects.h"

namespace corvane::platform::testing {
namespace {

UniqueHandle createEventNamed(const std::string& name, bool manualReset, bool initialState,
                              bool* existed = nullptr) {
    KvSecurityAttributes security;
    bool ignored = false;
    return UniqueHandle(createNamedEvent(name.c_str(), manualReset, initialState, security.get(),
                                         existed ? existed : &ignored));
}

bool opens(const std::string& name) {
    return static_cast<bool>(UniqueHandle(openNamedEvent(name.c_str())));
}

TEST(NamedEvent, OpensExactlyWhileSomeHandleIsOpen) {
    const std::string name = uniqueName("presence");
    EXPECT_FALSE(opens(name));
    bool existed = true;
    UniqueHandle created = createEventNamed(name, true, false, &existed);
    ASSERT_TRUE(created);
    EXPECT_FALSE(existed);
    UniqueHandle opened(openNamedEvent(name.c_str()));
    ASSERT_TRUE(opened);
    created.reset();
    EXPECT_TRUE(opens(name));  // the opened handle alone keeps it
    EXPECT_TRUE(createEventNamed(name, true, false, &existed));
    EXPECT_TRUE(existed);
    opened.reset();
    EXPECT_FALSE(opens(name));
}

TEST(NamedEvent, ResetModesAndInitialState) {
    struct Case {
        bool manualReset;
        bool initialState;
    };
    for (const Case c :
         {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.manualReset ? "manual" : "auto") +
                     (c.initialState ? " set" : " clear"));
        const std::string name = uniqueName("modes");
        UniqueHandle event = createEventNamed(name, c.manualReset, c.initialState);
        ASSERT_TRUE(event);
        UniqueHandle other(openNamedEvent(name.c_str()));
        ASSERT_TRUE(other);
        EXPECT_EQ(waitFor(other.get(), 0),
                  c.initialState ? WaitResult::Signaled : WaitResult::Timeout);
        ASSERT_TRUE(setEvent(event.get()));
        EXPECT_EQ(waitFor(other.get(), 0), WaitResult::Signaled);
        EXPECT_EQ(waitFor(event.get(), 0),
                  c.manualReset ? WaitResult::Signaled : WaitResult::Timeout);
        ASSERT_TRUE(setEvent(event.get()));
        ASSERT_TRUE(resetEvent(other.get()));
        EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout);
    }
}

TEST(NamedEvent, WaitTimesOutNoEarlierThanAsked) {
    UniqueHandle event = createEventNamed(uniqueName("timeout"), false, false);
    ASSERT_TRUE(event);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitFor(event.get(), 200), WaitResult::Timeout);
    EXPECT_GE(elapsedMs(start), 190);
}

TEST(NamedEvent, SetOnAnotherHandleWakesASleepingWaiter) {
    const std::string name = uniqueName("wake");
    UniqueHandle event = createEventNamed(name, false, false);
    ASSERT_TRUE(event);
    // Read before the setter starts its sleep, so a slow start of ours cannot shorten the wait.
    const auto start = std::chrono::steady_clock::now();
    std::thread setter([&name] {
        UniqueHandle opened(openNamedEvent(name.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        setEvent(opened.get());
    });
    EXPECT_EQ(waitFor(event.get(), kLongMs), WaitResult::Signaled);
    EXPECT_GE(elapsedMs(start), 90);
    setter.join();
    EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout);  // the wake consumed the set
}

// Waiter threads on their own handles of one event. Each counts itself in before it starts
// waiting and counts itself out when its wait returns.
class Waiters {
  public:
    Waiters(const std::string& name, int count, uint32_t timeoutMs) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, name, timeoutMs] {
                UniqueHandle event(openNamedEvent(name.c_str()));
                ++m_started;
                if (event && waitFor(event.get(), timeoutMs) == WaitResult::Signaled) {
                    ++m_released;
                }
                ++m_returned;
            });
        }
    }
    ~Waiters() { join(); }
    void join() {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    // Returns once every thread is about to wait and has had ample time to be asleep in it.
    void awaitAsleep() const {
        while (m_started.load() < static_cast<int>(m_threads.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    }
    // Returns once `count` waits returned signalled, or after kLongMs.
    bool awaitReleased(int count) const {
        const auto start = std::chrono::steady_clock::now();
        while (m_released.load() < count && elapsedMs(start) < kLongMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_released.load() >= count;
    }
    int released() const { return m_released.load(); }
    int returned() const { return m_returned.load(); }

  private:
#ifdef _WIN32
    static constexpr int kSettleMs = 1000;  // Wine starts and parks threads slowly
#else
    static constexpr int kSettleMs = 300;
#endif
    std::atomic<int> m_started{0};
    std::atomic<int> m_released{0};
    std::atomic<int> m_returned{0};
    std::vector<std::thread> m_threads;
};

// A set followed at once by a reset still releases every waiter already waiting.
TEST(NamedEvent, ManualSetThenResetReleasesEveryWaiterAlreadyWaiting) {
    const std::string name = uniqueName("pulse");
    UniqueHandle event = createEventNamed(name, true, false);
    ASSERT_TRUE(event);
    Waiters waiters(name, 3, kLongMs);
    waiters.awaitAsleep();
    ASSERT_TRUE(setEvent(event.get()));
    ASSERT_TRUE(resetEvent(event.get()));
    waiters.join();
    EXPECT_EQ(waiters.released(), 3);
    EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout);  // a wait begun later finds it reset
}

// Each set of an auto-reset event releases exactly one of the waiters.
TEST(NamedEvent, AutoResetSetReleasesExactlyOneWaiter) {
    const std::string name = uniqueName("one-each");
    UniqueHandle event = createEventNamed(name, false, false);
    ASSERT_TRUE(event);
    Waiters waiters(name, 3, kLongMs);
    waiters.awaitAsleep();
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        ASSERT_TRUE(setEvent(event.get()));
        ASSERT_TRUE(waiters.awaitReleased(set));
        if (set < 3) {
            // Time for a wrongly released second waiter to show.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        EXPECT_EQ(waiters.released(), set);
        EXPECT_EQ(waiters.returned(), set);
    }
    waiters.join();
    EXPECT_EQ(waitFor(event.get(), 0), WaitResult::Timeout);  // every set was taken by one waiter
}

// The set wakes the waiter through the kernel, not by polling: a ping-pong between two threads
// over two events takes far less than a millisecond per round trip, which no wait that looks
// again every millisecond or more could reach. The median ignores a few scheduling outliers.
TEST(NamedEvent, SetWakesTheWaiterWithoutPolling) {
    const std::string ping = uniqueName("ping");
    const std::string pong = uniqueName("pong");
    UniqueHandle pingEvent = createEventNamed(ping, false, false);
    UniqueHandle pongEvent = createEventNamed(pong, false, false);
    ASSERT_TRUE(pingEvent && pongEvent);
    constexpr int kRounds = 200;
    std::thread echo([&] {
        UniqueHandle pinged(openNamedEvent(ping.c_str()));
        UniqueHandle ponged(openNamedEvent(pong.c_str()));
        for (int i = 0; i < kRounds; ++i) {
            if (waitFor(pinged.get(), kLongMs) != WaitResult::Signaled) {
                return;
            }
            setEvent(ponged.get());
        }
    });
    std::vector<int64_t> roundTripsUs;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(setEvent(pingEvent.get()));
        ASSERT_EQ(waitFor(pongEvent.get(), kLongMs), WaitResult::Signaled);
        roundTripsUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    }
    echo.join();
    std::sort(roundTripsUs.begin(), roundTripsUs.end());
    const int64_t medianUs = roundTripsUs[kRounds / 2];
    RecordProperty("median_round_trip_us", std::to_string(medianUs));
#ifdef _WIN32
    // The real Windows events; under Wine every call is a trip to its server, so only bound it
    // loosely.
    constexpr int64_t kBoundUs = 20000;
#else
    constexpr int64_t kBoundUs = 1000;
#endif
    EXPECT_LT(medianUs, kBoundUs) << "fastest " << roundTripsUs.front() << " us, slowest "
                                  << roundTripsUs.back() << " us";
}

TEST(NamedEvent, SetInAnotherProcessWakesTheWaiter) {
    const std::string name = uniqueName("remote-set");
    UniqueHandle event = createEventNamed(name, false, false);
    ASSERT_TRUE(event);
    HolderProcess setter({"set", name});
    ASSERT_TRUE(setter.started());
    EXPECT_EQ(waitFor(event.get(), kLongMs), WaitResult::Signaled);
    EXPECT_EQ(setter.exitCode(), 0);
}

// The presence probe: an event exists while the process that created it runs, however it ends.
TEST(NamedEvent, VanishesWithTheProcessHoldingIt) {
    for (const bool byForce : {true, false}) {
        SCOPED_TRACE(byForce ? "killed" : "exited");
        const std::string name = uniqueName("condition");
        const std::string quit = uniqueName("quit");
        ReadySignal ready;
        UniqueHandle quitEvent = createEventNamed(quit, false, false);
        ASSERT_TRUE(quitEvent);
        HolderProcess holder({"event", name, "set", ready.name(), "await", quit});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(ready.await());
        EXPECT_TRUE(opens(name));
        if (byForce) {
            ASSERT_TRUE(holder.kill());
        } else {
            ASSERT_TRUE(setEvent(quitEvent.get()));
            EXPECT_EQ(holder.exitCode(), 0);
        }
        EXPECT_FALSE(opens(name));
    }
}

// The master opens an accessor's event anew for every command: each open finds the object the
// name has now, never one that ended, however its holder ended.
TEST(NamedEvent, APeerOpenFindsTheObjectTheNameHasNow) {
    for (const bool byForce : {true, false}) {
        SCOPED_TRACE(byForce ? "killed" : "exited");
        const std::string name = uniqueName("peer-again");
        const std::string quit = uniqueName("quit");
        ReadySignal ready;
        UniqueHandle quitEvent = createEventNamed(quit, false, false);
        ASSERT_TRUE(quitEvent);
        HolderProcess holder({"event", name, "set", ready.name(), "await", quit});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(ready.await());
        {
            UniqueHandle peer(openPeerEvent(name.c_str()));
            ASSERT_TRUE(peer);
            ASSERT_TRUE(setEvent(peer.get()));  // the object that is to end is left set
        }
        if (byForce) {
            ASSERT_TRUE(holder.kill());
        } else {
            ASSERT_TRUE(setEvent(quitEvent.get()));
            EXPECT_EQ(holder.exitCode(), 0);
        }
        EXPECT_FALSE(UniqueHandle(openPeerEvent(name.c_str())));

        UniqueHandle again = createEventNamed(name, true, false);
        ASSERT_TRUE(again);
        UniqueHandle peer(openPeerEvent(name.c_str()));
        ASSERT_TRUE(peer);
        EXPECT_EQ(waitFor(peer.get(), 0), WaitResult::Timeout);  // not the old, set one
        ASSERT_TRUE(setEvent(peer.get()));
        EXPECT_EQ(waitFor(again.get(), 0), WaitResult::Signaled);  // one object behind both
        peer.reset();
        again.reset();
        EXPECT_FALSE(UniqueHandle(openPeerEvent(name.c_str())));
    }
}

class EventSet {
  public:
    EventSet(size_t count, bool manualReset) {
        for (size_t i = 0; i < count; ++i) {
            names.push_back(uniqueName("any" + std::to_string(i)));
            owned.push_back(createEventNamed(names.back(), manualReset, false));
            handles.push_back(owned.back().get());
        }
    }
    bool valid() const {
        for (const UniqueHandle& h : owned) {
            if (!h) {
                return false;
            }
        }
        return true;
    }
    std::vector<std::string> names;
    std::vector<UniqueHandle> owned;
    std::vector<NativeHandle> handles;
};

TEST(WaitForAny, WakesOnOneOfManyEventsSetLater) {
    struct Case {
        size_t count;
        size_t signalled;
    };
    for (const Case c : {Case{3, 0}, Case{64, 63}, Case{100, 97}, Case{300, 257}, Case{300, 5}}) {
        SCOPED_TRACE(std::to_string(c.count) + " events, #" + std::to_string(c.signalled));
        EventSet events(c.count, false);
        ASSERT_TRUE(events.valid());
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            setEvent(events.handles[c.signalled]);
        });
        const int index = waitForAny(events.handles.data(), c.count, kLongMs);
        setter.join();
        EXPECT_EQ(index, static_cast<int>(c.signalled));
        EXPECT_EQ(waitForAny(events.handles.data(), c.count, 0), -1);
    }
}

TEST(WaitForAny, ReturnsTheFirstSignalledAndTakesOnlyIt) {
    EventSet events(10, false);
    ASSERT_TRUE(events.valid());
    setEvent(events.handles[7]);
    setEvent(events.handles[3]);
    EXPECT_EQ(waitForAny(events.handles.data(), 10, 0), 3);
    EXPECT_EQ(waitForAny(events.handles.data(), 10, 0), 7);
    EXPECT_EQ(waitForAny(events.handles.data(), 10, 0), -1);
}

TEST(WaitForAny, TimesOutNoEarlierThanAsked) {
    for (const size_t count : {size_t{5}, size_t{200}}) {
        EventSet events(count, true);
        ASSERT_TRUE(events.valid());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitForAny(events.handles.data(), count, 150), -1);
        EXPECT_GE(elapsedMs(start), 140);
    }
}

TEST(WaitForAny, EventSetByAnotherProcess) {
    EventSet events(100, false);
    ASSERT_TRUE(events.valid());
    HolderProcess setter({"set", events.names[97]});
    ASSERT_TRUE(setter.started());
    EXPECT_EQ(waitForAny(events.handles.data(), 100, kLongMs), 97);
    EXPECT_EQ(setter.exitCode(), 0);
}

}  // namespace
}  // namespace corvane::platform::testing
