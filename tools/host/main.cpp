// The sample host service: loads Corvane at run time and drives it through its exports, with
// our accessor doing the channels' work. "--forever" keeps printing the status table until
// interrupted.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AccessorProcess.h"
#include "CorvaneApi.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set only by the SIGINT handler and read between one-second sleeps, so Ctrl-C is noticed within
// about a second. Atomic so the handler's write and the loops' reads do not race.
std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted = true;
}

// Whole milliseconds on the steady clock, which does not jump when the wall clock is changed.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// GBK, like every text of the system; the demo script shows the output in the terminal's
// encoding.
std::string explain(const host::CorvaneApi& api, int code) {
    // The result is taken as text up to its first zero byte.
    char text[128];
    api.getErrorCodeExplain(code, text, sizeof text);
    return text;
}

void report(const host::CorvaneApi& api, const char* what, int result, long long ms) {
    // The name is padded to 34 columns so results line up. The flush keeps this output in order
    // with the output of child processes.
    std::printf("  %-34s -> %4d  %s  (%lld ms)\n", what, result, explain(api, result).c_str(), ms);
    std::fflush(stdout);
}

// Runs one call and reports its result with the time it took.
template <class Call>
void timed(const host::CorvaneApi& api, const std::string& what, Call call) {
    const auto start = Clock::now();
    // Only the call itself is timed; the reporting that follows is not counted.
    const int result = call();
    report(api, what.c_str(), result, msSince(start));
}

ApiChannelId channel(const char (&code)[5], int number) {
    ApiChannelId id{};
    // Copies exactly four code bytes, without the literal's terminator; id{} has already zeroed
    // every other byte.
    std::memcpy(id.code, code, 4);
    id.number = number;
    return id;
}

std::string textOf(const ApiChannelId& id) {
    char text[32];
    // %.4s stops after four bytes because the code holds no terminator of its own: CCTV with 13
    // prints "CCTV13".
    std::snprintf(text, sizeof text, "%.4s%d", id.code, id.number);
    return text;
}

// A loopback port free right now, for the master to listen on.
uint16_t freePort() {
    using namespace corvane::platform;
    // Returns 0 when the socket library will not start or the probe cannot be opened or bound.
    if (!socketLibraryStartup()) {
        return 0;
    }
    uint16_t port = 0;
    const SocketHandle probe = openSocket(SocketType::Datagram);
    Ipv4Address address = 0;
    // Binding to port 0 lets the system choose a free port, which localEndpoint then reads back.
    if (probe != kNoSocket && bindSocket(probe, parseIpv4("127.0.0.1"), 0)) {
        localEndpoint(probe, &address, &port);
    }
    if (probe != kNoSocket) {
        closeSocket(probe);
    }
    socketLibraryCleanup();
    return port;
}

std::string besideTheHost(const char* name) {
    return corvane::platform::executableDirectory() + corvane::platform::pathSeparator() + name;
}

// Polls every 20 ms. Returns true at once if the condition already holds, and false once more than
// limitMs has passed without it.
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

// One line per channel: what GetChannelStatus says, and the accessor's own report of what it
// holds (its text, for a started channel whose accessor runs).
void printStatusTable(const host::CorvaneApi& api, const std::vector<ApiChannelId>& channels) {
    std::printf("  %-8s %6s %4s  %s\n", "channel", "status", "rec", "text");
    for (const ApiChannelId& id : channels) {
        ChannelStatusInfo status;
        // Zeroed so that fields the call does not fill print as 0 and an empty text.
        std::memset(&status, 0, sizeof status);
        api.GetChannelStatus(&id, &status);
        // strnlen stops at the field's size, so a text that fills the whole field without a
        // terminator is still bounded.
        const std::string text(status.statusText,
                               strnlen(status.statusText, sizeof status.statusText));
        std::printf("  %-8s %6d %4d  %s\n", textOf(id).c_str(), static_cast<int>(status.status),
                    status.bRecord, text.c_str());
    }
    std::fflush(stdout);
}

void showStatusFor(const host::CorvaneApi& api, const std::vector<ApiChannelId>& channels,
                   int seconds) {
    // Prints one table after each second, and stops early once Ctrl-C has been seen.
    for (int i = 0; i < seconds && !g_interrupted; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("-- status after %d s\n", i + 1);
        printStatusTable(api, channels);
    }
}

// The agent tool finds the master through the agent record the module published at its start.
void askWhereIs(const ApiChannelId& id) {
    // The fifth, zero byte ends the four code bytes, so they can be passed as a C-string argument.
    char code[5] = {};
    std::memcpy(code, id.code, 4);
    const std::string number = std::to_string(id.number);
    const char* arguments[] = {"where", "--code", code, "--number", number.c_str()};
    std::printf("  corvane_agent where --code %s --number %s\n", code, number.c_str());
    std::fflush(stdout);
    // The agent is started from the host's folder; UniqueHandle closes its process handle when the
    // function returns.
    corvane::platform::UniqueHandle agent(corvane::platform::startSiblingProcess(
        corvane::platform::executableFileName("corvane_agent").c_str(), arguments, 5));
    uint32_t exitCode = 1;
    // Waits up to 10 s for an exit code; exitCode stays 1 if none was read.
    if (!agent ||
        !waitFor([&] { return corvane::platform::processExitCode(agent.get(), &exitCode); },
                 10000)) {
        std::printf("  the agent tool did not run\n");
        return;
    }
    std::printf("  agent tool exit code %u\n", exitCode);
}

// The channel's accessor as the system shows it: a child of this process running our accessor
// program, launched with the channel's text.
std::vector<host::VerifiedProcess> accessorsOf(const ApiChannelId& id,
                                               unsigned* unreadable = nullptr) {
    host::ProcessQuery query;
    // Only direct children of this process match, running the accessor program with the channel's
    // exact text as their command line, e.g. "CCTV1".
    query.parentId = corvane::platform::currentProcessId();
    query.program = corvane::platform::executableFileName("Veltrisk");
    query.commandText = host::accessorCommandText(id);
    return host::findProcesses(query, unreadable);
}

void killAndWatchRelaunch(const ApiChannelId& id) {
    unsigned unreadable = 0;
    std::vector<host::VerifiedProcess> found = accessorsOf(id, &unreadable);
    // When nothing was verified but some candidates could not be read, the output says so rather
    // than report zero processes.
    if (found.empty() && unreadable > 0) {
        std::printf(
            "  this system does not show the command line of %u possible accessor(s) of "
            "%s: none verified, none killed\n",
            unreadable, textOf(id).c_str());
        std::fflush(stdout);
        return;
    }
    // Kills only when exactly one process is verified; with none or several, nothing is touched.
    if (found.size() != 1) {
        std::printf("  %u processes verified as the accessor of %s: none killed\n",
                    static_cast<unsigned>(found.size()), textOf(id).c_str());
        std::fflush(stdout);
        return;
    }
    // The id is kept so the wait below can tell a relaunched accessor from the killed one.
    const uint32_t killed = found.front().id();
    const auto start = Clock::now();
    if (!found.front().kill()) {
        std::printf("  accessor of %s runs as process %u: it could not be killed\n",
                    textOf(id).c_str(), killed);
        std::fflush(stdout);
        return;
    }
    std::printf("  accessor of %s runs as process %u: killed\n", textOf(id).c_str(), killed);
    std::fflush(stdout);
    uint32_t relaunched = 0;
    // Searches afresh on each poll; any verified accessor of the channel with another id counts as
    // the relaunch.
    const auto newAccessor = [&] {
        for (const host::VerifiedProcess& process : accessorsOf(id)) {
            if (process.id() != killed) {
                relaunched = process.id();
                return true;
            }
        }
        return false;
    };
    if (waitFor(newAccessor, 10000)) {
        std::printf("  relaunched as process %u after %lld ms\n", relaunched, msSince(start));
    } else {
        std::printf("  not relaunched within 10 s\n");
    }
    std::fflush(stdout);
}

int runDemo(bool forever) {
    // The handler only sets the flag, which the loops check.
    std::signal(SIGINT, onInterrupt);
    host::CorvaneApi api;
    std::string error;
    if (!api.load(&error)) {
        std::fprintf(stderr, "corvane_host: %s\n", error.c_str());
        return 1;
    }
    // Passed to create_directories so that a failure is stored here instead of thrown.
    std::error_code ignored;

    const uint16_t port = freePort();
    std::printf("== global settings, kept for every accessor launched later\n");
    // Two fixed 1024-byte rows passed through urls[0] with a count of 2, so the entries lie back
    // to back.
    char urls[2][1024] = {"rtsp://ingest-a.example/live", "rtsp://ingest-b.example/live"};
    timed(api, "SetCorvaneParam (2 URLs)",
          [&] { return api.SetCorvaneParam(7, true, urls[0], 2, 80000, 300); });
    timed(api, "SetTSRECParam 127.0.0.1:9100", [&] { return api.SetTSRECParam("127.0.0.1:9100"); });

    std::printf("== starting the module on 127.0.0.1:%u\n", port);
    timed(api, "InitCorvane", [&] { return api.InitCorvane("127.0.0.1", port); });
    // Stays -1 until the lambda stores StartCorvane's result, so a failed start ends the demo with
    // 1 before any channel is added.
    int started = -1;
    timed(api, "StartCorvane", [&] { return started = api.StartCorvane(); });
    if (started != 0) {
        return 1;
    }

    std::printf("== adding and starting channels: each start launches an accessor (%s)\n",
                corvane::platform::executableFileName("Veltrisk").c_str());
    const std::vector<ApiChannelId> channels = {channel("CCTV", 1), channel("CCTV", 13),
                                                channel("HNTV", 7)};
    for (const ApiChannelId& id : channels) {
        // The lambda holds id by reference, and timed runs it before the loop moves on.
        timed(api, "AddChannel " + textOf(id), [&] { return api.AddChannel(&id, 1); });
    }
    // Not started yet: kept in the record and handed over in the work parameters.
    timed(api, "SetChannelLiveParam CCTV13 500",
          [&] { return api.SetChannelLiveParam(&channels[1], 500); });
    for (const ApiChannelId& id : channels) {
        timed(api, "StartChannel " + textOf(id), [&] { return api.StartChannel(&id); });
    }
    // Starting an already started channel, to show the result code it gets.
    timed(api, "StartChannel CCTV1 again", [&] { return api.StartChannel(&channels[0]); });
    showStatusFor(api, channels, 2);

    // An accessor that has run for a second or more wakes the monitor as it ends; one that dies
    // sooner waits for the monitor's next scan, so a crashing accessor is relaunched at most once
    // a second.
    std::printf("== killing the accessor of CCTV1; the monitor relaunches it\n");
    killAndWatchRelaunch(channels[0]);

    std::printf("== live parameter and recording, sent to the running accessors\n");
    timed(api, "SetChannelLiveParam HNTV7 200",
          [&] { return api.SetChannelLiveParam(&channels[2], 200); });
    const std::string storage = besideTheHost("demo-storage");
    std::filesystem::create_directories(storage, ignored);
    const char blackBox[] = "codec=h264;bitrate=4000";
    timed(api, "SetChannelRecord CCTV13", [&] {
        // The length excludes the literal's terminating zero: 23 bytes.
        return api.SetChannelRecord(&channels[1], 3, storage.c_str(), blackBox,
                                    sizeof blackBox - 1);
    });
    showStatusFor(api, channels, 2);
    timed(api, "CancelChannelRecord CCTV13", [&] { return api.CancelChannelRecord(&channels[1]); });
    // A second cancel, to show the result for a channel with no recording left.
    timed(api, "CancelChannelRecord CCTV13 again",
          [&] { return api.CancelChannelRecord(&channels[1]); });

    std::printf("== settings for every accessor, broadcast\n");
    char moreUrls[1][1024] = {"rtsp://ingest-c.example/live"};
    timed(api, "SetCorvaneParam (1 more URL)",
          [&] { return api.SetCorvaneParam(7, false, moreUrls[0], 1, 90000, 250); });
    {
        const auto start = Clock::now();
        // It returns nothing, so only the time is printed.
        api.NotifyUpdataTopology();
        std::printf("  %-34s    (%lld ms)\n", "NotifyUpdataTopology", msSince(start));
    }

    std::printf("== a where-is question through the agent tool\n");
    askWhereIs(channels[1]);

    if (forever) {
        std::printf("== status once a second until interrupted (Ctrl-C)\n");
        // Seconds are numbered from 1; the loop ends only on Ctrl-C, after which the closing steps
        // still run.
        for (int second = 1; !g_interrupted; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("-- status after %d s\n", second);
            printStatusTable(api, channels);
        }
    }

    std::printf("== removing a channel, stopping another, then the module\n");
    timed(api, "RemoveChannel HNTV7", [&] { return api.RemoveChannel(&channels[2]); });
    // A second removal, to show the result for a channel the module no longer holds.
    timed(api, "RemoveChannel HNTV7 again", [&] { return api.RemoveChannel(&channels[2]); });
    timed(api, "StopChannel CCTV13", [&] { return api.StopChannel(&channels[1]); });
    // Shows the statuses after the removal and stop, then again after the module stops.
    printStatusTable(api, channels);
    timed(api, "StopCorvane", [&] { return api.StopCorvane(); });
    printStatusTable(api, channels);
    return 0;
}

}  // namespace

// Exit codes are 0 for success or help, 2 for a bad command line, and 1 when loading or starting
// fails or an exception escapes.
int main(int argc, char** argv) {
    CLI::App app{
        "The Corvane demo host: loads the library, starts the module on a free loopback port, adds "
        "three channels and starts them (each runs our accessor Veltrisk from the current "
        "folder), prints their status, kills one accessor and watches the module relaunch it, "
        "sends live, recording and global settings, asks a where-is question through "
        "corvane_agent, then removes a channel, stops another and the module. It ends within "
        "about 15 seconds."};
    bool forever = false;
    app.add_flag("--forever", forever,
                 "before the closing steps, print the status table once a second until Ctrl-C");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& parseError) {
        // app.exit prints the help or the parse error and returns 0 for --help.
        const int exitCode = app.exit(parseError);
        return exitCode == 0 ? 0 : 2;
    }
    // Anything else (no memory) still ends with a line and an exit code rather than an abort.
    try {
        return runDemo(forever);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvane_host: %s\n", failure.what());
        return 1;
    }
}
