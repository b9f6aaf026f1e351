// Set-to-wake latency of named events: two threads ping-pong through separately opened handles,
// alone and as one of many events in waitForAny.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

using namespace corvane::platform;

namespace {

// Measures how long setting a named event takes to wake a thread waiting on it. The main thread
// sets ping and waits on pong, while the echo thread waits for ping and then sets pong. The echo
// thread waits either on ping alone or, through waitForAny, on ping among idle events. Each round
// trip halved gives one one-way sample, and the kRounds samples are sorted to give the median and
// the 99th percentile.
constexpr int kRounds = 20000;

std::string nameOf(const char* tag) {
    // The process id in the name keeps the events of two bench processes running at once apart.
    return "Global\\cvbench-" + std::to_string(currentProcessId()) + "-" + tag;
}

UniqueHandle create(const std::string& name) {
    KvSecurityAttributes security;
    bool existed = false;
    return UniqueHandle(createNamedEvent(name.c_str(), false, false, security.get(), &existed));
}

// Round trips per second and the median one-way latency, waiting on `many` events at once.
void run(size_t many) {
    const std::string ping = nameOf("ping");
    const std::string pong = nameOf("pong");
    std::vector<UniqueHandle> owned;
    std::vector<NativeHandle> pingSet;
    // Creates many - 1 idle events with ping placed last, so many = 100 gives 99 idle handles plus
    // ping, 100 in all.
    for (size_t i = 0; i + 1 < many; ++i) {
        owned.push_back(create(nameOf(("idle" + std::to_string(i)).c_str())));
        pingSet.push_back(owned.back().get());
    }
    UniqueHandle pingEvent = create(ping);
    UniqueHandle pongEvent = create(pong);
    pingSet.push_back(pingEvent.get());
    // The lambda captures locals by reference, which stays valid because join() runs before run()
    // returns.
    std::thread echo([&] {
        // The echo thread opens its own handles by name rather than sharing the creator's.
        UniqueHandle pingOpened(openNamedEvent(ping.c_str()));
        UniqueHandle pongOpened(openNamedEvent(pong.c_str()));
        for (int i = 0; i < kRounds; ++i) {
            if (many == 1) {
                waitFor(pingOpened.get(), kWaitInfinite);
            } else {
                waitForAny(pingSet.data(), pingSet.size(), kWaitInfinite);
            }
            setEvent(pongOpened.get());
        }
    });
    std::vector<double> oneWayUs;
    oneWayUs.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        setEvent(pingEvent.get());
        waitFor(pongEvent.get(), kWaitInfinite);
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        // A round trip holds two set-to-wake hops, so half of it is one hop.
        oneWayUs.push_back(took.count() / 2);
    }
    echo.join();
    std::sort(oneWayUs.begin(), oneWayUs.end());
    // With 20000 samples the median is index 10000 and the 99th percentile index 19800.
    std::printf("%4zu event(s): one-way set-to-wake median %.1f us, 99%% %.1f us\n", many,
                oneWayUs[oneWayUs.size() / 2], oneWayUs[oneWayUs.size() * 99 / 100]);
}

}  // namespace

int main() {
    for (size_t many : {1, 100, 300}) {
        run(many);
    }
    return 0;
}
