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

#include "Resources.h"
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

void Bench::roundTrip() {
    // The figure on an accessor of its own without the journal, stopped afterwards; the first
    // running channel (the relaunch rows read its journal) gives the journalled row.
    const ApiChannelId plain = newChannel();
    int started;
    {
        const WithoutJournal off(m_journal);
        started = StartChannel(&plain);
    }
    const std::vector<double> figure =
        started == ERR_OK ? commandTimes(plain, rounds(2000)) : std::vector<double>();
    StopChannel(&plain);
    RemoveChannel(&plain);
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
    std::vector<double> floor;
    const char datagram[64] = {};
    for (int i = 0; i < rounds(2000); ++i) {
        const auto start = Clock::now();
        echo.send(datagram, sizeof datagram);
        echo.wait(3000);
        floor.push_back(usSince(start));
    }
    const char* what = "one UDP datagram to another process + a named-event wake back";
    row("SetChannelLiveParam round trip, median", median(figure), median(floor), "us", what);
    row("SetChannelLiveParam round trip, p99", percentile(figure, 0.99), percentile(floor, 0.99),
        "us", what);
    if (!journalled.empty()) {
        row("SetChannelLiveParam round trip, accessor writing its journal, median",
            median(journalled), median(floor), "us", what);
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
// relaunch alone.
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
    row("50 accessors killed at once, until all are relaunched", took, m_relaunchMs, "ms",
        "one relaunch after a kill (relaunch row)");
    row("longest GetChannelStatus while 50 accessors are relaunched", longest, m_relaunchMs, "ms",
        "one relaunch after a kill (relaunch row)");
}

// The monitor scans every second: with every running channel started, the longest command and
// the longest AddChannel/RemoveChannel pair over 3 s (3 scans), against their medians.
void Bench::scan() {
    if (!running(64)) {
        note("scan: not every accessor started");
        return;
    }
    const size_t count = m_running.size();
    const auto duration = std::chrono::milliseconds(m_options.quick ? 1500 : 3000);
    std::vector<double> commands;
    std::vector<double> shape;
    const auto begin = Clock::now();
    for (int i = 0; Clock::now() - begin < duration; ++i) {
        auto start = Clock::now();
        SetChannelLiveParam(&m_running[0], 100 + i % 7);
        commands.push_back(usSince(start) / 1000);
        start = Clock::now();
        const ApiChannelId added = newChannel();
        RemoveChannel(&added);
        shape.push_back(usSince(start) / 1000);
    }
    char figure[128];
    std::snprintf(figure, sizeof figure, "longest SetChannelLiveParam over 3 scans, %zu started",
                  count);
    row(figure, *std::max_element(commands.begin(), commands.end()), median(commands), "ms",
        "its median in the same run");
    std::snprintf(figure, sizeof figure,
                  "longest AddChannel+RemoveChannel over 3 scans, %zu started", count);
    row(figure, *std::max_element(shape.begin(), shape.end()), median(shape), "ms",
        "its median in the same run");
}

// Reports numbered in their text, sent in batches with at most two batches in flight (well
// inside a default socket buffer, so none is dropped): the next batch goes once the receiver
// holds the last report of the one before. The module and the floor are fed and polled alike.
void Bench::ingest() {
    const ApiChannelId id = newChannel();
    setEnvironmentVariable("VELTRISK_FAULTS", (text(id) + ":noStatus").c_str());
    const int started = StartChannel(&id);
    setEnvironmentVariable("VELTRISK_FAULTS", "");
    if (started != ERR_OK) {
        note("ingest: no accessor");
        return;
    }
    constexpr int kBatch = 50;
    const int batches = rounds(400);
    const int total = batches * kBatch;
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
    // `held()` is the number of the latest report the receiver stored (-1: none yet).
    auto run = [&](uint16_t port, auto held) {
        Socket sender;
        auto waitFor = [&](int number) {
            const auto since = Clock::now();
            while (held() < number && usSince(since) < 3e6) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        };
        const auto start = Clock::now();
        for (int batch = 0; batch < batches; ++batch) {
            for (int i = 0; i < kBatch; ++i) {
                send(sender, port, batch * kBatch + i);
            }
            waitFor(batch * kBatch - 1);
        }
        waitFor(total - 1);
        return usSince(start) / total;
    };
    const double figure = run(m_masterPort, [&] {
        ChannelStatusInfo info;
        std::memset(&info, 0, sizeof info);
        GetChannelStatus(&id, &info);
        info.statusText[sizeof info.statusText - 1] = '\0';
        return std::isdigit(static_cast<unsigned char>(info.statusText[0]))
                   ? std::atoi(info.statusText)
                   : -1;
    });
    StopChannel(&id);
    RemoveChannel(&id);

    Socket receiver;
    const uint16_t port = receiver.bindLoopback();
    std::atomic<int> latest{-1};
    std::atomic<long> received{0};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(10240);
        for (;;) {
            Ipv4Address from = 0;
            uint16_t fromPort = 0;
            const int length =
                receiveDatagram(receiver.get(), buffer.data(), buffer.size(), &from, &fromPort);
            if (length < 0) {
                return;
            }
            ++received;
            StatusReportMsg got;
            if (got.deserialize(buffer.data(), length) >= 0) {
                latest = std::atoi(got.statusText.c_str());
            }
        }
    });
    const double floor = run(port, [&] { return latest.load(); });
    shutdownSocket(receiver.get());
    reader.join();
    if (received.load() != total) {
        note("ingest: the floor's receiver lost reports; its figure is too low");
    }
    row("status report ingestion, per report", figure, floor, "us",
        "a bare recvfrom loop parsing the same reports");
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
        std::vector<double> figure;
        for (int i = 0; i < rounds(count == 1 ? 200 : 40) + 3; ++i) {
            const auto start = Clock::now();
            if (SetCorvaneParam(1, false, url.data(), 1, 100, 200) != ERR_OK) {
                note("broadcast: a call failed");
                return;
            }
            if (i >= 3) {
                figure.push_back(usSince(start) / static_cast<double>(count));
            }
        }
        std::vector<std::unique_ptr<Echo>> echoes;
        for (size_t i = 0; i < count; ++i) {
            echoes.push_back(std::make_unique<Echo>(static_cast<int>(i)));
            if (!echoes.back()->ready()) {
                note("broadcast: no echo process");
                return;
            }
        }
        std::vector<double> floor;
        const char datagram[1100] = {};  // about the size of a broadcast with one URL
        for (int i = 0; i < rounds(count == 1 ? 200 : 40); ++i) {
            const auto start = Clock::now();
            for (const auto& echo : echoes) {
                echo->send(datagram, sizeof datagram);
            }
            for (const auto& echo : echoes) {
                echo->wait(3000);
            }
            floor.push_back(usSince(start) / static_cast<double>(count));
        }
        char figureText[96];
        std::snprintf(figureText, sizeof figureText,
                      "SetCorvaneParam per running accessor, %zu accessor(s)", count);
        row(figureText, median(figure), median(floor), "us", what);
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
