// The sample host service: loads Corvane at run time and drives it through its exports, with
// our accessor doing the channels' work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneApi.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// GBK, like every text of the system; the demo script shows the output in the terminal's
// encoding.
std::string explain(const host::CorvaneApi& api, int code) {
    char text[128];
    api.getErrorCodeExplain(code, text, sizeof text);
    return text;
}

void report(const host::CorvaneApi& api, const char* what, int result, long long ms) {
    std::printf("  %-24s -> %4d  %s  (%lld ms)\n", what, result, explain(api, result).c_str(), ms);
    std::fflush(stdout);
}

// Runs one call and reports its result with the time it took.
template <class Call>
void timed(const host::CorvaneApi& api, const std::string& what, Call call) {
    const auto start = Clock::now();
    const int result = call();
    report(api, what.c_str(), result, msSince(start));
}

ApiChannelId channel(const char (&code)[5], int number) {
    ApiChannelId id{};
    std::memcpy(id.code, code, 4);
    id.number = number;
    return id;
}

std::string textOf(const ApiChannelId& id) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4s%d", id.code, id.number);
    return text;
}

// A loopback port free right now, for the master to listen on.
uint16_t freePort() {
    using namespace corvane::platform;
    if (!socketLibraryStartup()) {
        return 0;
    }
    uint16_t port = 0;
    const SocketHandle probe = openSocket(SocketType::Datagram);
    Ipv4Address address = 0;
    if (probe != kNoSocket && bindSocket(probe, parseIpv4("127.0.0.1"), 0)) {
        localEndpoint(probe, &address, &port);
    }
    if (probe != kNoSocket) {
        closeSocket(probe);
    }
    socketLibraryCleanup();
    return port;
}

// Our accessor writes what it does into a journal per channel; the demo reads its process ids
// there, as an operator reads them in a process list.
class Journals {
  public:
    Journals()
        : m_folder(corvane::platform::executableDirectory() + corvane::platform::pathSeparator() +
                   "demo-journal") {}
    const std::string& folder() const { return m_folder; }

    std::vector<unsigned> starts(const ApiChannelId& id) const {
        std::vector<unsigned> pids;
        std::ifstream in(m_folder + corvane::platform::pathSeparator() + textOf(id) + ".journal");
        std::string line;
        while (std::getline(in, line)) {
            unsigned pid = 0;
            if (std::sscanf(line.c_str(), "start %u", &pid) == 1) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

  private:
    std::string m_folder;
};

bool waitFor(const std::function<bool()>& condition, int limitMs) {
    const auto start = Clock::now();
    while (!condition()) {
        if (msSince(start) > limitMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The agent tool finds the master through the agent record the module published at its start.
void askWhereIs(const ApiChannelId& id) {
    char code[5] = {};
    std::memcpy(code, id.code, 4);
    const std::string number = std::to_string(id.number);
    const char* arguments[] = {"where", "--code", code, "--number", number.c_str()};
    std::printf("  corvane_agent where --code %s --number %s\n", code, number.c_str());
    std::fflush(stdout);
    corvane::platform::UniqueHandle agent(corvane::platform::startSiblingProcess(
        corvane::platform::executableFileName("corvane_agent").c_str(), arguments, 5));
    uint32_t exitCode = 1;
    if (!agent ||
        !waitFor([&] { return corvane::platform::processExitCode(agent.get(), &exitCode); },
                 10000)) {
        std::printf("  the agent tool did not run\n");
        return;
    }
    std::printf("  agent tool exit code %u\n", exitCode);
}

}  // namespace

int main() {
    host::CorvaneApi api;
    std::string error;
    if (!api.load(&error)) {
        std::fprintf(stderr, "corvane_host: %s\n", error.c_str());
        return 1;
    }
    Journals journals;
    std::error_code ignored;
    std::filesystem::create_directories(journals.folder(), ignored);
    corvane::platform::setEnvironmentVariable("VELTRISK_JOURNAL", journals.folder().c_str());

    const uint16_t port = freePort();
    std::printf("== starting the module on 127.0.0.1:%u\n", port);
    timed(api, "InitCorvane", [&] { return api.InitCorvane("127.0.0.1", port); });
    int started = -1;
    timed(api, "StartCorvane", [&] { return started = api.StartCorvane(); });
    if (started != 0) {
        return 1;
    }

    std::printf("== adding and starting channels: each start launches an accessor (%s)\n",
                corvane::platform::executableFileName("Veltrisk").c_str());
    const ApiChannelId channels[] = {channel("CCTV", 1), channel("CCTV", 13), channel("HNTV", 7)};
    for (const ApiChannelId& id : channels) {
        timed(api, "AddChannel " + textOf(id), [&] { return api.AddChannel(&id, 1); });
        timed(api, "StartChannel " + textOf(id), [&] { return api.StartChannel(&id); });
    }
    timed(api, "StartChannel CCTV1 again", [&] { return api.StartChannel(&channels[0]); });

    // An accessor that has run for a second or more wakes the monitor as it ends; one that dies
    // sooner waits for the monitor's next scan, so a crashing accessor is relaunched at most once
    // a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf("== killing the accessor of CCTV1; the monitor relaunches it\n");
    const std::vector<unsigned> before = journals.starts(channels[0]);
    if (!before.empty()) {
        const auto start = Clock::now();
        std::printf("  accessor of CCTV1 runs as process %u: killed\n", before.back());
        std::fflush(stdout);
        corvane::platform::killProcessById(before.back());
        if (waitFor([&] { return journals.starts(channels[0]).size() > before.size(); }, 10000)) {
            std::printf("  relaunched as process %u after %lld ms\n",
                        journals.starts(channels[0]).back(), msSince(start));
        } else {
            std::printf("  not relaunched within 10 s\n");
        }
    }
    // Give the relaunched accessor a moment to publish its ports before it is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("== a where-is question through the agent tool\n");
    askWhereIs(channels[1]);

    std::printf("== stopping a channel, then the module\n");
    timed(api, "StopChannel HNTV7", [&] { return api.StopChannel(&channels[2]); });
    timed(api, "StopCorvane", [&] { return api.StopCorvane(); });
    return 0;
}
