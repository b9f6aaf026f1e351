// The library's figures beside their floors, measured in the same run: the real exports driving
// our real Veltrisk (run from the bin folder, where the accessor sits). Prints one line per figure,
// "ROW|figure|value|floor|unit|what the floor is", for scripts/bench.sh to lay out.
// Options: --only=<group>[,<group>...] (roundtrip, start, relaunch, ingest, broadcast, status,
// scan, stop, memory) and --quick (fewer rounds).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Placement.h"
#include "Resources.h"
#include "Threads.h"
#include "channels/ChannelInfo.h"
#include "corvane/Corvane.h"
#include "platform/Environment.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "protocol/ChannelId.h"
#include "protocol/ChannelQueryMsg.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/CmdMsg.h"
#include "protocol/ObjectNames.h"
#include "protocol/StatusReportMsg.h"

using namespace corvane;
using namespace corvane::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kEchoTag[] = "cvbench-echo";
constexpr char kQuit = 'q';

double usSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(values.size() * fraction));
    return values[at];
}
double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

void row(const char* figure, double value, double floor, const char* unit, const char* floorText) {
    std::printf("ROW|%s|%.1f|%.1f|%s|%s\n", figure, value, floor, unit, floorText);
    std::fflush(stdout);
}

void note(const char* text) {
    std::fprintf(stderr, "-- %s\n", text);
}

// A UDP socket of our own, closed on scope exit.
class Socket {
  public:
    Socket() : m_socket(openSocket(SocketType::Datagram)) {}
    ~Socket() {
        if (m_socket != kNoSocket) {
            closeSocket(m_socket);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SocketHandle get() const { return m_socket; }
    uint16_t bindLoopback(uint16_t port = 0) {
        uint16_t bound = 0;
        Ipv4Address address = 0;
        if (!bindSocket(m_socket, parseIpv4("127.0.0.1"), port) ||
            !localEndpoint(m_socket, &address, &bound)) {
            return 0;
        }
        return bound;
    }
    bool send(const void* data, size_t length, uint16_t port) const {
        return sendDatagram(m_socket, data, length, parseIpv4("127.0.0.1"), port) ==
               static_cast<int>(length);
    }

  private:
    SocketHandle m_socket;
};

uint16_t freePort() {
    Socket probe;
    return probe.bindLoopback();
}

UniqueHandle namedEvent(const std::string& name) {
    KvSecurityAttributes security;
    bool existed = false;
    return UniqueHandle(createNamedEvent(name.c_str(), false, false, security.get(), &existed));
}

// The floor's other process: every datagram on its port sets its named event, as an accessor
// sets its result event after a command; 'q' ends it.
int echoMain(const std::string& commandText) {
    char eventName[128] = {};
    unsigned port = 0;
    if (std::sscanf(commandText.c_str() + sizeof kEchoTag, "%u %127s", &port, eventName) != 2) {
        return 2;
    }
    socketLibraryStartup();
    Socket socket;
    UniqueHandle event(openNamedEvent(eventName));
    if (!event || socket.bindLoopback(static_cast<uint16_t>(port)) == 0) {
        return 3;
    }
    char buffer[2048];
    for (;;) {
        Ipv4Address from = 0;
        uint16_t fromPort = 0;
        const int length = receiveDatagram(socket.get(), buffer, sizeof buffer, &from, &fromPort);
        if (length < 0 || (length == 1 && buffer[0] == kQuit)) {
            return 0;
        }
        setEvent(event.get());
    }
}

// One echo process, its port and the event it sets; ended on scope exit.
class Echo {
  public:
    explicit Echo(int index) {
        m_eventName = "Global\\cvbench-" + std::to_string(currentProcessId()) + "-echo" +
                      std::to_string(index);
        m_event = namedEvent(m_eventName);
        m_port = freePort();
        const std::string commandText =
            std::string(kEchoTag) + " " + std::to_string(m_port) + " " + m_eventName;
        const std::string program = executableFileName("bench_figures");
        uint32_t error = 0;
        m_process = UniqueHandle(launchProcess(program.c_str(), commandText.c_str(), &error));
    }
    ~Echo() {
        if (m_process) {
            m_sender.send(&kQuit, 1, m_port);
            if (waitFor(m_process.get(), 2000) != WaitResult::Signaled) {
                terminateProcess(m_process.get(), 1);
            }
        }
    }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

    // Pings until the echo answers (its socket may not be bound yet).
    bool ready() {
        for (int i = 0; m_process && i < 100; ++i) {
            if (ping(100)) {
                return true;
            }
        }
        return false;
    }
    bool send(const void* data, size_t length) const { return m_sender.send(data, length, m_port); }
    NativeHandle process() const { return m_process.get(); }
    bool wait(uint32_t ms) const { return waitFor(m_event.get(), ms) == WaitResult::Signaled; }
    bool ping(uint32_t ms) {
        static const char datagram[64] = {};
        return send(datagram, sizeof datagram) && wait(ms);
    }

  private:
    std::string m_eventName;
    UniqueHandle m_event;
    UniqueHandle m_process;
    uint16_t m_port = 0;
    Socket m_sender;
};

struct Options {
    std::set<std::string> only;
    bool quick = false;
    bool wants(const char* group) const { return only.empty() || only.count(group) != 0; }
};

// The module on loopback in this process and the channels it runs.
class Bench {
  public:
    explicit Bench(const Options& options) : m_options(options) {
        m_journal = executableDirectory() + pathSeparator() + "bench-journal-" +
                    std::to_string(currentProcessId());
        setEnvironmentVariable("VELTRISK_JOURNAL", m_journal.c_str());
        std::error_code error;
        std::filesystem::create_directories(m_journal, error);
        if (error) {
            note("the journal folder could not be made");
        }
    }
    ~Bench() {
        StopCorvane();
        // Accessors may still be closing their journals.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code ignored;
        std::filesystem::remove_all(m_journal, ignored);
    }

    bool startModule() {
        m_masterPort = freePort();
        return InitCorvane("127.0.0.1", m_masterPort) == ERR_OK && StartCorvane() == ERR_OK;
    }

    ApiChannelId newChannel() {
        ApiChannelId id = {};
        std::memcpy(id.code, "BNCH", 4);
        id.number = static_cast<int32_t>((currentProcessId() % 200000) * 10000 + m_next++);
        AddChannel(&id, 1);
        return id;
    }
    static ChannelId internal(const ApiChannelId& id) {
        ChannelId result;
        std::memcpy(result.code, id.code, 4);
        result.number = id.number;
        return result;
    }
    static std::string text(const ApiChannelId& id) { return channelIdText(internal(id)); }

    // Running channels, started through the export; grows to `count`.
    bool running(size_t count) {
        while (m_running.size() < count) {
            const ApiChannelId id = newChannel();
            if (StartChannel(&id) != ERR_OK) {
                return false;
            }
            m_running.push_back(id);
        }
        return true;
    }

    std::vector<std::string> journal(const ApiChannelId& id) const {
        std::ifstream in(m_journal + pathSeparator() + text(id) + ".journal");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }
    size_t journalCount(const ApiChannelId& id, const char* prefix) const {
        size_t count = 0;
        for (const std::string& line : journal(id)) {
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    uint32_t lastPid(const ApiChannelId& id) const {
        uint32_t pid = 0;
        for (const std::string& line : journal(id)) {
            if (line.rfind("start ", 0) == 0) {
                pid = static_cast<uint32_t>(std::stoul(line.substr(6)));
            }
        }
        return pid;
    }

    void roundTrip();
    void startChannel();
    void relaunch();
    void slowRelaunch();
    void massRelaunch();
    double startsAtOnce(size_t count);
    bool writeBlock(const ApiChannelId& id) const;
    void scan();
    void ingest();
    void broadcast();
    void status();
    void stop();
    void memory();

  private:
    int rounds(int full) const { return m_options.quick ? std::max(1, full / 10) : full; }

    const Options& m_options;
    std::string m_journal;
    std::vector<ApiChannelId> m_running;
    int m_next = 0;
    uint16_t m_masterPort = 0;
    double m_portEventMs = 0;  // the accessor's own start, from launch to its port event
    double m_relaunchMs = 0;   // one relaunch after a kill, from the relaunch row
};

// The longest call of `call`, made again and again on a thread of its own, until `done`.
class LongestCall {
  public:
    template <class Call>
    explicit LongestCall(Call call)
        : m_thread([this, call] {
              while (!m_done.load()) {
                  const auto start = Clock::now();
                  call();
                  m_longestUs = std::max(m_longestUs, usSince(start));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~LongestCall() { finish(); }
    LongestCall(const LongestCall&) = delete;
    LongestCall& operator=(const LongestCall&) = delete;
    double finish() {
        m_done = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_longestUs;
    }

  private:
    std::atomic<bool> m_done{false};
    double m_longestUs = 0;
    std::thread m_thread;
};

// Accessors launched while one lives write no journal: a production accessor writes none
// (docs/accessor.md), and its lines would be part of every command the figures time.
class WithoutJournal {
  public:
    explicit WithoutJournal(const std::string& folder) : m_folder(folder) {
        setEnvironmentVariable("VELTRISK_JOURNAL", "");
    }
    ~WithoutJournal() { setEnvironmentVariable("VELTRISK_JOURNAL", m_folder.c_str()); }
    WithoutJournal(const WithoutJournal&) = delete;
    WithoutJournal& operator=(const WithoutJournal&) = delete;

  private:
    std::string m_folder;
};

// Each command's time after 50 to warm up; empty when one fails.
std::vector<double> commandTimes(const ApiChannelId& id, int count) {
    std::vector<double> times;
    for (int i = 0; i < count + 50; ++i) {
        const auto start = Clock::now();
        if (SetChannelLiveParam(&id, 100 + i % 7) != ERR_OK) {
            note("round trip: a command failed");
            return {};
        }
        if (i >= 50) {
            times.push_back(usSince(start));
        }
    }
    return times;
}

// Where the figures placed alike put the other processes; this thread is on the first CPU.
struct PeerPlace {
    int cpu;  // of the CPUs this process may use, from 0
    const char* where;
};
constexpr PeerPlace kPeerPlaces[] = {{0, "on the caller's core"}, {1, "on another core"}};

std::vector<double> floorTimes(Echo& echo, int count) {
    std::vector<double> times;
    const char datagram[64] = {};
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        echo.send(datagram, sizeof datagram);
        echo.wait(3000);
        times.push_back(usSince(start));
    }
    return times;
}

void Bench::roundTrip() {
    // The figure on an accessor of its own without the journal; the first running channel (the
    // relaunch rows read its journal) gives the journalled row.
    const ApiChannelId plain = newChannel();
    struct Ended {
        const ApiChannelId& id;
        ~Ended() {
            StopChannel(&id);
            RemoveChannel(&id);
        }
    } ended{plain};
    int started;
    {
        const WithoutJournal off(m_journal);
        started = StartChannel(&plain);
    }
    const std::vector<double> figure =
        started == ERR_OK ? commandTimes(plain, rounds(2000)) : std::vector<double>();
    if (figure.empty() || !running(1)) {
        note("round trip: no accessor");
        return;
    }
    const std::vector<double> journalled = commandTimes(m_running[0], rounds(2000));
    Echo echo(0);
    if (!echo.ready()) {
        note("round trip: no echo process");
        return;
    }
    const std::vector<double> floor = floorTimes(echo, rounds(2000));
    const char* what = "one UDP datagram to another process + a named-event wake back";
    row("SetChannelLiveParam round trip, median", median(figure), median(floor), "us", what);
    row("SetChannelLiveParam round trip, p99", percentile(figure, 0.99), percentile(floor, 0.99),
        "us", what);
    if (!journalled.empty()) {
        row("SetChannelLiveParam round trip, accessor writing its journal, median",
            median(journalled), median(floor), "us", what);
    }

    // Left alone, the system may put the floor's two processes on one core and the accessor on
    // the other, or the other way round: the same again with both placed alike.
    for (const PeerPlace& place : kPeerPlaces) {
        if (place.cpu >= usableCpus()) {
            continue;
        }
        std::vector<double> placedFigure;
        std::vector<double> placedFloor;
        {
            const Placement placement(0, place.cpu);
            if (!placement.placed()) {
                note("round trip: the processes could not be placed");
                return;
            }
            placedFigure = commandTimes(plain, rounds(2000));
            placedFloor = floorTimes(echo, rounds(2000));
        }
        if (!placedFigure.empty()) {
            char figureText[96];
            std::snprintf(figureText, sizeof figureText,
                          "SetChannelLiveParam round trip, accessor %s, median", place.where);
            char floorText[96];
            std::snprintf(floorText, sizeof floorText, "the same floor, the other process %s",
                          place.where);
            row(figureText, median(placedFigure), median(placedFloor), "us", floorText);
        }
    }
}

void Bench::startChannel() {
    std::vector<double> figure;
    std::vector<double> floor;
    for (int i = 0; i < rounds(10); ++i) {
        const ApiChannelId id = newChannel();
        const std::string portEvent = objectnames::accessorPortEvent(internal(id));
        std::atomic<bool> done{false};
        double setAtUs = 0;
        const auto start = Clock::now();
        // Watches for the accessor's port event from outside, every 100 us.
        std::thread watcher([&] {
            UniqueHandle event;
            while (!done.load() && !event) {
                event = UniqueHandle(openNamedEvent(portEvent.c_str()));
                if (!event) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            while (event && !done.load()) {
                if (waitFor(event.get(), 1) == WaitResult::Signaled) {
                    setAtUs = usSince(start);
                    return;
                }
            }
        });
        const int result = StartChannel(&id);
        const double took = usSince(start);
        done = true;
        watcher.join();
        StopChannel(&id);
        RemoveChannel(&id);
        if (result != ERR_OK || setAtUs <= 0) {
            note("start: the accessor did not start");
            continue;
        }
        figure.push_back(took / 1000);
        floor.push_back(setAtUs / 1000);
    }
    m_portEventMs = median(floor);
    row("StartChannel", median(figure), m_portEventMs, "ms", "the accessor has set its port event");
}

void Bench::relaunch() {
    if (!running(1)) {
        return;
    }
    const ApiChannelId id = m_running[0];
    std::vector<double> figure;
    std::vector<double> blocked;
    std::vector<double> detected;
    for (int i = 0; i < rounds(5); ++i) {
        // Past its first second: a younger accessor is relaunched only a second after its launch.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const size_t published = journalCount(id, "publish ");
        const uint32_t pid = lastPid(id);
        std::atomic<bool> done{false};
        double longest = 0;
        Clock::time_point longestFrom;
        std::thread prober([&] {
            ChannelStatusInfo info;
            while (!done.load()) {
                const auto start = Clock::now();
                GetChannelStatus(&id, &info);
                if (usSince(start) > longest) {
                    longest = usSince(start);
                    longestFrom = start;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto start = Clock::now();
        if (pid == 0 || !killProcessById(pid)) {
            done = true;
            prober.join();
            note("relaunch: no accessor to kill");
            return;
        }
        while (journalCount(id, "publish ") == published && usSince(start) < 10e6) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double took = usSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
        prober.join();
        figure.push_back(took / 1000);
        blocked.push_back(longest / 1000);
        detected.push_back(std::chrono::duration<double, std::milli>(longestFrom - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const char* what = "an accessor's own start to its port event (StartChannel row)";
    m_relaunchMs = median(figure);
    row("relaunch after a kill (kill to new accessor published)", m_relaunchMs, m_portEventMs, "ms",
        what);
    row("longest GetChannelStatus call during a relaunch", median(blocked), m_portEventMs, "ms",
        what);
    row("relaunch: kill until that call began (detection)", median(detected), 0, "ms",
        "none: the monitor is woken by the accessor's end");
}

// While the monitor relaunches an accessor that publishes its ports 1.5 s late, the longest
// status call and the longest command to another channel, against that command's median alone.
void Bench::slowRelaunch() {
    if (!running(2)) {
        return;
    }
    const ApiChannelId slow = m_running[0];
    const ApiChannelId other = m_running[1];
    std::vector<double> alone;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        SetChannelLiveParam(&other, 100 + i % 7);
        alone.push_back(usSince(start) / 1000);
    }
    std::vector<double> status;
    std::vector<double> command;
    for (int i = 0; i < rounds(3); ++i) {
        const std::string faults = text(slow) + ":portDelay=1500";
        setEnvironmentVariable("VELTRISK_FAULTS", faults.c_str());
        // Past its first second, so that its end wakes the monitor at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const size_t published = journalCount(slow, "publish ");
        const uint32_t pid = lastPid(slow);
        LongestCall statusCalls([&] {
            ChannelStatusInfo info;
            GetChannelStatus(&other, &info);
        });
        LongestCall commands([&] { SetChannelLiveParam(&other, 100); });
        const auto start = Clock::now();
        if (pid == 0 || !killProcessById(pid)) {
            note("slow relaunch: no accessor to kill");
            break;
        }
        while (journalCount(slow, "publish ") == published && usSince(start) < 10e6) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status.push_back(statusCalls.finish() / 1000);
        command.push_back(commands.finish() / 1000);
        setEnvironmentVariable("VELTRISK_FAULTS", "");
    }
    const char* what = "the same command with nothing else under way, median";
    row("longest GetChannelStatus (other channel) during a relaunch with late ports",
        *std::max_element(status.begin(), status.end()), median(alone), "ms", what);
    row("longest SetChannelLiveParam (other channel) during a relaunch with late ports",
        *std::max_element(command.begin(), command.end()), median(alone), "ms", what);
}

// 50 accessors killed at once: until every one is relaunched and has published, against one
// relaunch alone and against 50 accessors started at once with nothing else under way.
void Bench::massRelaunch() {
    constexpr size_t kKilled = 50;
    if (!running(kKilled) || m_relaunchMs <= 0) {
        note("mass relaunch: not every accessor started");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::vector<size_t> published;
    std::vector<uint32_t> pids;
    for (size_t i = 0; i < kKilled; ++i) {
        published.push_back(journalCount(m_running[i], "publish "));
        pids.push_back(lastPid(m_running[i]));
    }
    LongestCall statusCalls([&] {
        ChannelStatusInfo info;
        GetChannelStatus(&m_running[kKilled - 1], &info);
    });
    const double killedAt = sinceBootMs();
    const auto start = Clock::now();
    for (uint32_t pid : pids) {
        if (pid != 0) {
            killProcessById(pid);
        }
    }
    for (size_t i = 0; i < kKilled && usSince(start) < 30e6; ++i) {
        while (journalCount(m_running[i], "publish ") == published[i] && usSince(start) < 30e6) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const double took = usSince(start) / 1000;
    const double longest = statusCalls.finish() / 1000;
    // When the successors were launched, from the system's record of each process's start
    // (to its clock tick): the detection and the relaunch threads come before the first, the
    // launches one after another up to the last, the accessors' own starts after it.
    std::vector<double> launchedAt;
    for (size_t i = 0; i < kKilled && killedAt >= 0; ++i) {
        const double at = processStartMs(lastPid(m_running[i]));
        if (at >= 0) {
            launchedAt.push_back(at - killedAt);
        }
    }
    const double floor = startsAtOnce(kKilled);
    row("50 accessors killed at once, until all are relaunched", took, m_relaunchMs, "ms",
        "one relaunch after a kill (relaunch row)");
    row("50 accessors killed at once, until all are relaunched", took, floor, "ms",
        "50 accessors launched at once until all have set their port events");
    if (!launchedAt.empty()) {
        std::sort(launchedAt.begin(), launchedAt.end());
        row("of the 50 relaunches, kill until the first successor was launched", launchedAt.front(),
            0, "ms", "to the system's clock tick");
        row("of the 50 relaunches, kill until the last successor was launched", launchedAt.back(),
            0, "ms", "to the system's clock tick");
    }
    row("longest GetChannelStatus while 50 accessors are relaunched", longest, m_relaunchMs, "ms",
        "one relaunch after a kill (relaunch row)");
}

// What the master writes into a channel's work parameter block before a launch, for a channel
// registered here and not started: this module's address, the stream type it was added with.
bool Bench::writeBlock(const ApiChannelId& id) const {
    AccessorWorkParam param;
    std::snprintf(param.masterIP, sizeof param.masterIP, "127.0.0.1");
    param.masterPort = m_masterPort;
    param.streamType = 1;
    std::vector<uint8_t> bytes(objectnames::kWorkParamBlockSize);
    if (param.serialize(bytes.data(), bytes.size()) < 0) {
        return false;
    }
    const std::string name = objectnames::workParamBlock(internal(id));
    UniqueHandle block(openSharedMemory(name.c_str()));
    return block &&
           writeSharedMemory(block.get(), 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The floor of many relaunches at once: `count` of our accessors launched at once, as the master
// launches them (same program, same command line, a block written as the master writes it), for
// channels registered and not started, timed until every one has set its port event. Median of
// 3 rounds (1 with --quick), in ms; 0 when it could not be measured.
double Bench::startsAtOnce(size_t count) {
    const std::string program = executableFileName("Veltrisk");
    std::vector<double> taken;
    std::vector<double> launchedMs;
    for (int round = 0; round < (m_options.quick ? 1 : 3); ++round) {
        std::vector<ApiChannelId> ids;
        std::vector<std::string> events;
        std::vector<std::string> commandTexts;
        for (size_t i = 0; i < count; ++i) {
            ids.push_back(newChannel());
            if (!writeBlock(ids.back())) {
                note("starts at once: a work parameter block could not be written");
            }
            events.push_back(objectnames::accessorPortEvent(internal(ids.back())));
            commandTexts.push_back(std::string(ids.back().code, 4) +
                                   std::to_string(ids.back().number));
        }
        std::vector<UniqueHandle> processes(count);
        std::vector<UniqueHandle> opened(count);
        std::vector<bool> set(count, false);
        std::vector<double> launchedUs(count, 0);
        size_t left = count;
        const auto start = Clock::now();
        // Each from a thread of its own, as the monitor's relaunches are.
        std::vector<std::thread> launchers;
        for (size_t i = 0; i < count; ++i) {
            launchers.emplace_back([&, i] {
                uint32_t error = 0;
                processes[i] =
                    UniqueHandle(launchProcess(program.c_str(), commandTexts[i].c_str(), &error));
                launchedUs[i] = usSince(start);
            });
        }
        double lastUs = 0;
        while (left > 0 && usSince(start) < 10e6) {
            for (size_t i = 0; i < count; ++i) {
                if (set[i]) {
                    continue;
                }
                if (!opened[i]) {
                    opened[i] = UniqueHandle(openNamedEvent(events[i].c_str()));
                }
                if (opened[i] && waitFor(opened[i].get(), 0) == WaitResult::Signaled) {
                    set[i] = true;
                    lastUs = usSince(start);
                    --left;
                }
            }
            // Seldom enough to leave the machine to the starting accessors.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::thread& launcher : launchers) {
            launcher.join();
        }
        launchedMs.push_back(*std::max_element(launchedUs.begin(), launchedUs.end()) / 1000);
        for (const UniqueHandle& process : processes) {
            if (process) {
                terminateProcess(process.get(), 0);
            }
        }
        for (const UniqueHandle& process : processes) {
            if (process) {
                waitFor(process.get(), 2000);
            }
        }
        for (const ApiChannelId& id : ids) {
            RemoveChannel(&id);
        }
        if (left > 0) {
            note("starts at once: not every accessor set its port event");
            return 0;
        }
        taken.push_back(lastUs / 1000);
    }
    row("of the 50 starts at once, until the last was launched", median(launchedMs), 0, "ms",
        "none: each from a thread of its own");
    return median(taken);
}

// The monitor scans every second: with every running channel started (1000, 200 with --quick),
// the longest command, status read and AddChannel/RemoveChannel pair over 3 s (3 scans), against
// their medians, and the monitor thread's CPU time per scan.
void Bench::scan() {
    size_t count = m_options.quick ? 200 : 1000;
    // Each started channel costs this process two descriptors (the work parameter block and the
    // process handle); the rest is left for the calls.
    const double limit = descriptorLimit();
    if (static_cast<double>(3 * count + 256) > limit) {
        count = static_cast<size_t>((limit - 256) / 3);
        note("scan: the descriptor limit allows fewer started channels");
    }
    Resources before;
    const bool haveResources = readResources(&before);
    const size_t had = m_running.size();
    const auto startedAt = Clock::now();
    if (!running(count)) {
        note("scan: not every accessor started");
        return;
    }
    Resources after;
    if (haveResources && readResources(&after) && count > had) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "scan: %zu accessors started in %.1f s; %.2f descriptors per started channel",
                      count - had, usSince(startedAt) / 1e6,
                      (after.descriptors - before.descriptors) / static_cast<double>(count - had));
        note(line);
    }
    // Its first scans after so many starts are not the steady state.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const uint64_t monitor = pollingThread(count);
    const double monitorCpuBefore = monitor != 0 ? threadCpuMs(monitor) : -1;
    const auto duration = std::chrono::milliseconds(3100);
    std::vector<double> commands;
    std::vector<double> shape;
    std::vector<double> statuses;
    // The longest calls and whether a scan ran meanwhile: the monitor thread's CPU time, looked
    // at every half millisecond, says when it was busy.
    enum Kind { kCommand, kStatus, kShape };
    static const char* const kKindText[] = {"SetChannelLiveParam", "GetChannelStatus",
                                            "AddChannel+RemoveChannel"};
    struct Call {
        double atMs;
        double tookMs;
        Kind what;
    };
    std::vector<Call> calls;
    std::mutex callsLock;
    std::vector<std::pair<double, double>> busy;  // (from, to) ms, the monitor's CPU advancing
    std::atomic<bool> sampling{monitor != 0};
    const auto begin = Clock::now();
    std::thread sampler([&] {
        double last = threadCpuMs(monitor);
        double lastAt = 0;
        while (sampling.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const double cpu = threadCpuMs(monitor);
            const double at = usSince(begin) / 1000;
            if (cpu > last) {
                if (!busy.empty() && busy.back().second >= lastAt - 0.01) {
                    busy.back().second = at;
                } else {
                    busy.emplace_back(lastAt, at);
                }
            }
            last = cpu;
            lastAt = at;
        }
    });
    std::thread reader([&] {
        ChannelStatusInfo info;
        while (Clock::now() - begin < duration) {
            const auto start = Clock::now();
            GetChannelStatus(&m_running[1], &info);
            statuses.push_back(usSince(start) / 1000);
            {
                std::lock_guard<std::mutex> guard(callsLock);
                calls.push_back({std::chrono::duration<double, std::milli>(start - begin).count(),
                                 statuses.back(), kStatus});
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int i = 0; Clock::now() - begin < duration; ++i) {
        auto start = Clock::now();
        SetChannelLiveParam(&m_running[0], 100 + i % 7);
        commands.push_back(usSince(start) / 1000);
        start = Clock::now();
        const ApiChannelId added = newChannel();
        RemoveChannel(&added);
        shape.push_back(usSince(start) / 1000);
        const double at = std::chrono::duration<double, std::milli>(start - begin).count();
        std::lock_guard<std::mutex> guard(callsLock);
        calls.push_back({at - commands.back(), commands.back(), kCommand});
        calls.push_back({at, shape.back(), kShape});
    }
    reader.join();
    sampling = false;
    sampler.join();
    const double seconds = usSince(begin) / 1e6;
    const double monitorCpuAfter = monitor != 0 ? threadCpuMs(monitor) : -1;
    // A pause of the sampler (the machine is busy) must not split one scan in two.
    std::vector<std::pair<double, double>> scans;
    for (const auto& spell : busy) {
        if (!scans.empty() && spell.first - scans.back().second < 1.5) {
            scans.back().second = spell.second;
        } else {
            scans.push_back(spell);
        }
    }
    scans.erase(std::remove_if(scans.begin(), scans.end(),
                               [](const auto& scan) { return scan.second - scan.first < 1; }),
                scans.end());
    auto duringScan = [&](const Call& call) {
        for (const auto& scan : scans) {
            if (call.atMs < scan.second && call.atMs + call.tookMs > scan.first) {
                return true;
            }
        }
        return false;
    };
    double longestDuringScan[3] = {0, 0, 0};
    for (const Call& call : calls) {
        if (duringScan(call)) {
            longestDuringScan[call.what] = std::max(longestDuringScan[call.what], call.tookMs);
        }
    }
    std::sort(calls.begin(), calls.end(),
              [](const Call& a, const Call& b) { return a.tookMs > b.tookMs; });
    for (size_t i = 0; i < calls.size() && i < 5; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "scan: %s took %.1f ms at %.1f ms, %s",
                      kKindText[calls[i].what], calls[i].tookMs, calls[i].atMs,
                      duringScan(calls[i]) ? "during a scan" : "with no scan under way");
        note(line);
    }
    std::vector<double> scanMs;
    for (const auto& scan : scans) {
        char line[96];
        std::snprintf(line, sizeof line, "scan: the monitor was busy %.1f-%.1f ms", scan.first,
                      scan.second);
        note(line);
        scanMs.push_back(scan.second - scan.first);
    }
    const char* quick = m_options.quick ? " (--quick)" : "";
    char figure[128];
    std::snprintf(figure, sizeof figure, "longest SetChannelLiveParam over 3 scans, %zu started%s",
                  count, quick);
    row(figure, *std::max_element(commands.begin(), commands.end()), median(commands), "ms",
        "its median in the same run");
    std::snprintf(figure, sizeof figure, "longest GetChannelStatus over 3 scans, %zu started%s",
                  count, quick);
    row(figure, *std::max_element(statuses.begin(), statuses.end()), median(statuses), "ms",
        "its median in the same run");
    std::snprintf(figure, sizeof figure,
                  "longest AddChannel+RemoveChannel over 3 scans, %zu started%s", count, quick);
    row(figure, *std::max_element(shape.begin(), shape.end()), median(shape), "ms",
        "its median in the same run");
    if (!scans.empty()) {
        for (const Kind kind : {kCommand, kStatus, kShape}) {
            std::snprintf(figure, sizeof figure, "longest %s during a scan, %zu started%s",
                          kKindText[kind], count, quick);
            row(figure, longestDuringScan[kind],
                median(kind == kCommand  ? commands
                       : kind == kStatus ? statuses
                                         : shape),
                "ms", "its median in the same run");
        }
        std::snprintf(figure, sizeof figure,
                      "one scan, the monitor thread busy (wall time), %zu started%s", count, quick);
        row(figure, median(scanMs), 0, "ms", "none: it scans once a second");
    }
    if (monitorCpuBefore >= 0 && monitorCpuAfter >= 0) {
        // One scan a second: its CPU time per second is its CPU time per scan.
        std::snprintf(figure, sizeof figure, "monitor thread's CPU time per scan, %zu started%s",
                      count, quick);
        row(figure, (monitorCpuAfter - monitorCpuBefore) / seconds, 0, "ms",
            "none: it scans once a second");
    } else {
        note("scan: the monitor thread was not found; its CPU time is not measured");
    }
}

// Receiver-bound, both sides alike: the receiving thread (the module's, and a bare recvfrom
// loop's, in turn) is held still while a known number of reports fills its socket's buffer,
// then released, and timed from its release until it has handled the last one. Each socket's
// buffer is made large enough for a round (nothing is dropped).
void Bench::ingest() {
    const ApiChannelId id = newChannel();
    setEnvironmentVariable("VELTRISK_FAULTS", (text(id) + ":noStatus").c_str());
    const int started = StartChannel(&id);
    setEnvironmentVariable("VELTRISK_FAULTS", "");
    if (started != ERR_OK) {
        note("ingest: no accessor");
        return;
    }
    constexpr int kBufferBytes = 4 << 20;  // the system's usual cap; about 3000 reports here
    StatusReportMsg report;
    report.cmdID = ChannelStatusReport_ID;
    report.channelId = internal(id);
    auto send = [&](const Socket& sender, uint16_t port, int number) {
        uint8_t buffer[512];
        report.statusText =
            std::to_string(number) + " 直播中，最大连接数:65535，码流类型:1，未录制";
        const int length = report.serialize(buffer, static_cast<int>(sizeof buffer));
        sender.send(buffer, static_cast<size_t>(length), port);
    };
    ThreadHold hold;
    Socket sender;
    // How many reports a held receiver's buffer takes: sent more than fit, then counted.
    int perRound = 0;
    // A where-is query about the channel after the reports: the module answers it (the floor's
    // loop too) once every report before it is handled, and the sender sleeps in its receive
    // meanwhile, so neither side is polled.
    ChannelQueryMsg query;
    query.cmdID = RemoteAccessorQuery_ID;
    query.channelId = internal(id);
    uint8_t queryBytes[ChannelQueryMsg::kFixedSize];
    query.serialize(queryBytes, static_cast<int>(sizeof queryBytes));
    // One round of `perRound` reports into a receiver held meanwhile, then the query. From the
    // release until the answer, microseconds per report; 0 if no answer came.
    auto round = [&](uint16_t port, uint64_t thread, int first) {
        if (!hold.hold(thread)) {
            note("ingest: the receiver could not be held");
            return 0.0;
        }
        for (int i = 0; i < perRound; ++i) {
            send(sender, port, first + i);
        }
        sender.send(queryBytes, sizeof queryBytes, port);
        hold.release();
        const auto start = Clock::now();
        uint8_t answer[256];
        Ipv4Address from = 0;
        uint16_t fromPort = 0;
        if (!waitReadable(sender.get(), 3000) ||
            receiveDatagram(sender.get(), answer, sizeof answer, &from, &fromPort) <= 0) {
            note("ingest: the answer after a round never came");
            return 0.0;
        }
        return usSince(start) / perRound;
    };

    Socket receiver;
    const uint16_t port = receiver.bindLoopback();
    std::atomic<int> latest{-1};
    std::atomic<long> received{0};
    std::atomic<uint64_t> readerThread{0};
    std::thread reader([&] {
        readerThread = benchThreadId();
        std::vector<uint8_t> buffer(10240);
        for (;;) {
            Ipv4Address from = 0;
            uint16_t fromPort = 0;
            const int length =
                receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &from, &fromPort);
            if (length < 0) {
                return;
            }
            ChannelQueryMsg asked;
            if (length == ChannelQueryMsg::kFixedSize &&
                asked.deserialize(buffer.data(), length) >= 0 &&
                asked.cmdID == RemoteAccessorQuery_ID) {
                static const char answer[40] = {};  // about an AccessorAddrMsg
                sendDatagram(receiver.get(), answer, sizeof answer, from, fromPort);
                continue;
            }
            ++received;
            StatusReportMsg got;
            if (got.deserialize(buffer.data(), length) >= 0) {
                latest = std::atoi(got.statusText.c_str());
            }
        }
    });
    auto blockedIn = [](uint64_t thread) {
        for (int i = 0; i < 1000; ++i) {
            const int descriptor = receivingDescriptor(thread);
            if (descriptor >= 0) {
                return descriptor;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    };
    uint64_t module = 0;
    for (int i = 0; i < 1000 && module == 0; ++i) {
        while (readerThread.load() == 0) {
            std::this_thread::yield();
        }
        module = receivingThread(readerThread.load());
        if (module == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const int floorSocket = blockedIn(readerThread.load());
    const int moduleSocket = module != 0 ? blockedIn(module) : -1;
    if (floorSocket < 0 || moduleSocket < 0 || !growReceiveBuffer(floorSocket, kBufferBytes) ||
        !growReceiveBuffer(moduleSocket, kBufferBytes) || !hold.hold(readerThread.load())) {
        note("ingest: the receiving threads cannot be held here; not measured");
        shutdownSocket(receiver.get());
        reader.join();
        StopChannel(&id);
        RemoveChannel(&id);
        return;
    }
    constexpr int kProbe = 20000;
    for (int i = 0; i < kProbe; ++i) {
        send(sender, port, -1);
    }
    hold.release();
    for (long seen = -1; seen != received.load();) {
        seen = received.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Three quarters of what fits, so that nothing is dropped in a round.
    perRound = static_cast<int>(received.exchange(0) * 3 / 4);
    if (perRound < 10) {
        note("ingest: the socket buffer holds too few reports to measure");
        shutdownSocket(receiver.get());
        reader.join();
        StopChannel(&id);
        RemoveChannel(&id);
        return;
    }

    // Rounds of the two taken in turn, so that a change of the machine's load meets both; the
    // median round of each.
    std::vector<double> floors;
    std::vector<double> figures;
    for (int i = 0; i < rounds(20); ++i) {
        floors.push_back(round(port, readerThread.load(), i * perRound));
        figures.push_back(round(m_masterPort, module, i * perRound));
    }
    const long floorReceived = received.load();
    const double floor = median(floors);
    const double figure = median(figures);
    if (std::count(floors.begin(), floors.end(), 0.0) +
            std::count(figures.begin(), figures.end(), 0.0) >
        0) {
        note("ingest: a round was not measured");
    }
    shutdownSocket(receiver.get());
    reader.join();
    StopChannel(&id);
    RemoveChannel(&id);
    if (floorReceived != static_cast<long>(perRound) * rounds(20)) {
        note("ingest: the floor's receiver lost reports; its figure is too low");
    }
    char figureText[96];
    std::snprintf(figureText, sizeof figureText,
                  "status report ingestion, per report, receiver-bound (%d a round)", perRound);
    row(figureText, figure, floor, "us",
        "a bare recvfrom loop parsing the same reports, held alike");
}

void Bench::broadcast() {
    const char* what = "one datagram to each of N processes + each one's named-event wake back";
    std::vector<char> url(1024, '\0');
    std::snprintf(url.data(), url.size(), "rtsp://127.0.0.1/bench");
#ifdef _WIN32
    // Under emulated Wine 64 accessors already take minutes to start.
    const std::vector<size_t> counts = {1, 16, 64};
#else
    // Flat from one to 256. 256 accessors and 256 echo processes take about 1300 descriptors
    // here; the module raises the soft limit to the hard one when it starts.
    const std::vector<size_t> counts = {1, 16, 64, 256};
#endif
    // Accessors started by earlier groups write their journals: replaced by ones that do not,
    // once they are gone (an accessor still exiting would take the machine from the figure).
    std::vector<std::string> leaving;
    for (const ApiChannelId& id : m_running) {
        leaving.push_back(objectnames::conditionEvent(internal(id)));
        StopChannel(&id);
        RemoveChannel(&id);
    }
    m_running.clear();
    const auto stopped = Clock::now();
    for (const std::string& name : leaving) {
        while (UniqueHandle(openNamedEvent(name.c_str())) && usSince(stopped) < 10e6) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const WithoutJournal off(m_journal);
    for (const size_t count : counts) {
        // Each accessor and each echo costs this process a few descriptors.
        if (static_cast<double>(4 * count + 256) > descriptorLimit()) {
            note("broadcast: the descriptor limit stops the broadcast at fewer accessors");
            break;
        }
        if (!running(count)) {
            note("broadcast: not every accessor started");
            return;
        }
        if (count == 16 && m_options.wants("status")) {
            status();
        }
        if (!m_options.wants("broadcast")) {
            continue;
        }
        const int roundCount = rounds(count == 1 ? 200 : 40);
        // Per accessor; empty when a call failed.
        auto broadcastTimes = [&] {
            std::vector<double> times;
            for (int i = 0; i < roundCount + 3; ++i) {
                const auto start = Clock::now();
                if (SetCorvaneParam(1, false, url.data(), 1, 100, 200) != ERR_OK) {
                    note("broadcast: a call failed");
                    return std::vector<double>();
                }
                if (i >= 3) {
                    times.push_back(usSince(start) / static_cast<double>(count));
                }
            }
            return times;
        };
        const std::vector<double> figure = broadcastTimes();
        if (figure.empty()) {
            return;
        }
        std::vector<std::unique_ptr<Echo>> echoes;
        for (size_t i = 0; i < count; ++i) {
            echoes.push_back(std::make_unique<Echo>(static_cast<int>(i)));
            if (!echoes.back()->ready()) {
                note("broadcast: no echo process");
                return;
            }
        }
        auto echoTimes = [&] {
            std::vector<double> times;
            const char datagram[1100] = {};  // about the size of a broadcast with one URL
            for (int i = 0; i < roundCount; ++i) {
                const auto start = Clock::now();
                for (const auto& echo : echoes) {
                    echo->send(datagram, sizeof datagram);
                }
                for (const auto& echo : echoes) {
                    echo->wait(3000);
                }
                times.push_back(usSince(start) / static_cast<double>(count));
            }
            return times;
        };
        char figureText[96];
        std::snprintf(figureText, sizeof figureText,
                      "SetCorvaneParam per running accessor, %zu accessor(s)", count);
        row(figureText, median(figure), median(echoTimes()), "us", what);
        if (count != 1) {
            continue;
        }
        // One accessor and one echo: placed alike, as the round trip's are.
        for (const PeerPlace& place : kPeerPlaces) {
            if (place.cpu >= usableCpus()) {
                continue;
            }
            const Placement placement(0, place.cpu);
            if (!placement.placed()) {
                note("broadcast: the processes could not be placed");
                break;
            }
            const std::vector<double> placedFigure = broadcastTimes();
            if (placedFigure.empty()) {
                return;
            }
            char figureText[96];
            std::snprintf(figureText, sizeof figureText, "SetCorvaneParam, 1 accessor %s",
                          place.where);
            char floorText[96];
            std::snprintf(floorText, sizeof floorText, "the same floor, the echo %s", place.where);
            row(figureText, median(placedFigure), median(echoTimes()), "us", floorText);
        }
    }
}

// Callers from 8 threads over 16 running channels, each call timed.
void Bench::status() {
    constexpr int kThreads = 8;
    constexpr size_t kChannels = 16;
    const std::chrono::milliseconds duration(m_options.quick ? 500 : 3000);
    auto run = [&](auto call) {
        std::vector<std::vector<double>> taken(kThreads);
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ChannelStatusInfo info;
                for (size_t i = static_cast<size_t>(t); Clock::now() - start < duration; ++i) {
                    const auto one = Clock::now();
                    call(i % kChannels, &info);
                    taken[static_cast<size_t>(t)].push_back(usSince(one));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = usSince(start) / 1e6;
        std::vector<double> all;
        for (const auto& some : taken) {
            all.insert(all.end(), some.begin(), some.end());
        }
        return std::make_pair(static_cast<double>(all.size()) / seconds / 1000,
                              percentile(all, 0.99));
    };
    const auto figure = run([&](size_t channel, ChannelStatusInfo* info) {
        GetChannelStatus(&m_running[channel], info);
    });
    // The floor: what a call must do at least, ask whether the accessor still runs through the
    // process handle held on it (16 echo processes stand in) and copy the stored report, under a
    // lock shared with the other readers.
    std::vector<std::unique_ptr<Echo>> processes;
    for (size_t i = 0; i < kChannels; ++i) {
        processes.push_back(std::make_unique<Echo>(static_cast<int>(i)));
    }
    std::shared_mutex lock;
    std::vector<ChannelStatusInfo> stored(kChannels);
    const auto floor = run([&](size_t channel, ChannelStatusInfo* info) {
        std::shared_lock<std::shared_mutex> shared(lock);
        info->status = processEnded(processes[channel]->process()) ? 1 : stored[channel].status;
        std::memcpy(info->statusText, stored[channel].statusText, sizeof info->statusText);
    });
    const char* what = "a liveness check plus a 4 KB copy under a shared lock";
    row("GetChannelStatus, 8 threads x 16 channels, calls/s", figure.first, floor.first, "k/s",
        what);
    row("GetChannelStatus, 8 threads x 16 channels, p99", figure.second, floor.second, "us", what);
}

// StopCorvane with N cooperative accessors against the moment the last of them has gone (its
// "Condition" object, which lives exactly as long as the accessor, is gone).
void Bench::stop() {
    for (size_t count : {size_t{50}, size_t{100}}) {
        std::vector<double> figure;
        std::vector<double> floor;
        for (int round = 0; round < (m_options.quick ? 1 : 3); ++round) {
            StopCorvane();
            for (const ApiChannelId& id : m_running) {
                RemoveChannel(&id);
            }
            m_running.clear();
            if (!startModule() || !running(count)) {
                note("stop: not every accessor started");
                return;
            }
            std::vector<std::string> names;
            for (const ApiChannelId& id : m_running) {
                names.push_back(objectnames::conditionEvent(internal(id)));
            }
            std::atomic<bool> done{false};
            double lastExitUs = 0;
            const auto start = Clock::now();
            std::thread watcher([&] {
                size_t next = 0;
                while (next < names.size()) {
                    UniqueHandle condition(openNamedEvent(names[next].c_str()));
                    if (!condition) {
                        ++next;
                        continue;
                    }
                    condition.reset();
                    if (done.load() && usSince(start) > 10e6) {
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                lastExitUs = usSince(start);
            });
            StopCorvane();
            const double took = usSince(start);
            done = true;
            watcher.join();
            figure.push_back(took / 1000);
            floor.push_back(lastExitUs / 1000);
        }
        char figureText[64];
        std::snprintf(figureText, sizeof figureText, "StopCorvane with %zu accessors", count);
        row(figureText, median(figure), median(floor), "ms", "their last exit");
    }
    for (const ApiChannelId& id : m_running) {
        RemoveChannel(&id);
    }
    m_running.clear();
    startModule();
}

void Bench::memory() {
    constexpr int kChannels = 500;
    Resources before;
    if (!readResources(&before)) {
        note("memory: not measured on this system");
        return;
    }
    std::vector<ApiChannelId> added;
    for (int i = 0; i < kChannels; ++i) {
        added.push_back(newChannel());
    }
    Resources after;
    readResources(&after);
    const double objectsKb = namedObjectKb("BNCH" + std::to_string(currentProcessId() % 200000));
    for (const ApiChannelId& id : added) {
        RemoveChannel(&id);
    }
    const double record = static_cast<double>(sizeof(ChannelInfo)) / 1024;
    row("resident memory per added channel", (after.residentKb - before.residentKb) / kChannels,
        record, "kB", "the channel record, sizeof(ChannelInfo)");
    if (objectsKb >= 0) {
        row("named-object memory per added channel (tmpfs)", objectsKb / kChannels, 0, "kB",
            "none fixed: the 204800-byte block holds only the pages written");
    }
    row("descriptors per added channel", (after.descriptors - before.descriptors) / kChannels, 0,
        "", "none needed beyond the record");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandText = rawCommandLine(argc, argv);
    if (commandText.rfind(kEchoTag, 0) == 0) {
        return echoMain(commandText);
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg.rfind("--only=", 0) == 0) {
            std::string list = arg.substr(7);
            size_t from = 0;
            while (from <= list.size()) {
                const size_t comma = std::min(list.find(',', from), list.size());
                options.only.insert(list.substr(from, comma - from));
                from = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only=group,...]\n", argv[0]);
            return 64;
        }
    }
    socketLibraryStartup();
    Bench bench(options);
    if (!bench.startModule()) {
        note("the module did not start");
        return 1;
    }
    if (options.wants("roundtrip")) {
        bench.roundTrip();
    }
    if (options.wants("start") || options.wants("relaunch")) {
        bench.startChannel();
    }
    if (options.wants("relaunch")) {
        bench.relaunch();
        bench.slowRelaunch();
        bench.massRelaunch();
    }
    if (options.wants("ingest")) {
        bench.ingest();
    }
    if (options.wants("broadcast") || options.wants("status")) {
        bench.broadcast();
    }
    if (options.wants("scan")) {
        bench.scan();
    }
    if (options.wants("stop")) {
        bench.stop();
    }
    if (options.wants("memory")) {
        bench.memory();
    }
    return 0;
}
