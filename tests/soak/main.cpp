// corvane_soak: a host that loads the library and calls every export at random from many
// threads over many channels, while a chaos thread kills accessors and sends datagrams no master
// should trust. At the end it checks that nothing hung, leaked or was left behind, and that the
// accessors hold the settings last acknowledged to the host.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Chaos.h"
#include "CorvaneApi.h"
#include "Journals.h"
#include "SoakSystem.h"
#include "Watchdog.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__MINGW32__)
#define SOAK_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define SOAK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

enum Export : size_t {
    kInitCorvane,
    kSetCorvaneParam,
    kStartCorvane,
    kStopCorvane,
    kAddChannel,
    kRemoveChannel,
    kStartChannel,
    kStopChannel,
    kSetChannelRecord,
    kCancelChannelRecord,
    kSetTSRECParam,
    kSetRecordParameter,
    kSetChannelLiveParam,
    kNotifyUpdataTopology,
    kGetChannelStatus,
    kGetErrorCodeExplain,
    kExportCount
};

const char* const kExportNames[kExportCount] = {
    "InitCorvane",         "SetCorvaneParam",      "StartCorvane",     "StopCorvane",
    "AddChannel",          "RemoveChannel",        "StartChannel",     "StopChannel",
    "SetChannelRecord",    "CancelChannelRecord",  "SetTSRECParam",    "SetRecordParameter",
    "SetChannelLiveParam", "NotifyUpdataTopology", "GetChannelStatus", "getErrorCodeExplain"};

// How often each export is drawn: status reads and channel starts most, module stops least, so
// that the module is started most of the time (a stop every few seconds).
const int kWeights[kExportCount] = {30, 30, 30, 1,  60, 30, 100, 50,
                                    40, 40, 30, 40, 60, 30, 140, 60};

constexpr int kUrlSlot = 1024;
// The master keeps every URL it was given; the soak stops adding them past this many so that its
// settings stay within the work parameter block whatever the order of calls.
constexpr int kUrlBudget = 40;

struct Options {
    int seconds = 60;
    uint64_t seed = 0;
    int threads = 8;
    int channels = 16;
    int callLimitSeconds = 30;
    int killEveryMs = 1200;
    bool keep = false;
};

// Every code the header documents: 0, the master's -76..-100, the recording module's -1000 and
// below.
bool documentedResult(int code) {
    return code == 0 || (code <= -76 && code >= -100) || code <= -1000;
}

bool documentedStatus(int32_t status) {
    switch (status) {
        case -1:  // not added
        case 1:   // not running, not started
        case -2:  // started, accessor not running
        case 11:  // an accessor the host did not start, module stopped
        case 12:  // the same, module started
        case 0:   // our accessor's own report
            return true;
        default:
            return false;
    }
}

// The log library opens its file when it writes its pending lines (within half a second), so
// the descriptors are counted once it has.
std::map<int, std::string> settledDescriptors() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return openDescriptors();
}

class Soak {
  public:
    Soak(const Options& options, host::CorvaneApi& api) : m_options(options), m_api(api) {}

    int run();

  private:
    void fail(const char* format, ...) SOAK_PRINTF(2, 3);
    int call(size_t slot, Export which, const std::function<int()>& body);
    void expect(Export which, int result, std::initializer_list<int> allowed);
    void hostThread(size_t slot);
    void oneCall(size_t slot, std::mt19937_64& random);
    const ApiChannelId* pickChannel(std::mt19937_64& random, ApiChannelId* stranger) const;
    bool warmUp();
    void finalBroadcastAndCheck();
    void finalStopAndCheck(const std::map<int, std::string>& descriptorsBefore);
    std::string textOf(const ApiChannelId& id) const;

    const Options m_options;
    host::CorvaneApi& m_api;
    std::string m_work;
    std::string m_journals;
    std::string m_storage;
    uint16_t m_port = 0;
    std::vector<ApiChannelId> m_channels;  // the warm-up channel first
    std::unique_ptr<Watchdog> m_watchdog;
    std::atomic<bool> m_stopHosts{false};
    std::atomic<int> m_urlsGiven{0};
    std::array<std::atomic<uint64_t>, kExportCount> m_calls{};
    std::mutex m_failuresLock;
    std::vector<std::string> m_failures;
    // The URLs of every SetCorvaneParam the host saw acknowledged (0), as journals show them.
    std::mutex m_acknowledgedLock;
    std::set<std::string> m_acknowledgedUrls;

    // What the final broadcast sets, drawn from the seed.
    int m_finalRegion = 0;
    bool m_finalKeyFrame = false;
    int m_finalBand = 0;
    int m_finalDisorder = 0;
    std::vector<std::string> m_finalUrls;
    std::string m_finalServer;
};

void Soak::fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_failuresLock);
    // Bounded: a fault that repeats every call is told a few times, not thousands.
    if (m_failures.size() < 50) {
        std::fprintf(stderr, "soak: FAIL: %s\n", text);
        m_failures.emplace_back(text);
    } else if (m_failures.size() == 50) {
        std::fprintf(stderr, "soak: FAIL: more failures follow, not shown\n");
        m_failures.emplace_back("...");
    }
}

int Soak::call(size_t slot, Export which, const std::function<int()>& body) {
    const Watchdog::Call watched(*m_watchdog, slot, kExportNames[which]);
    ++m_calls[which];
    const int result = body();
    if (!documentedResult(result)) {
        fail("%s returned %d, not a documented result code", kExportNames[which], result);
    }
    return result;
}

void Soak::expect(Export which, int result, std::initializer_list<int> allowed) {
    if (std::find(allowed.begin(), allowed.end(), result) == allowed.end()) {
        fail("%s returned %d where the header promises otherwise", kExportNames[which], result);
    }
}

std::string Soak::textOf(const ApiChannelId& id) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.4s%d", id.code, static_cast<int>(id.number));
    return text;
}

// Mostly one of the soak's channels; now and then a null pointer or a channel never added.
const ApiChannelId* Soak::pickChannel(std::mt19937_64& random, ApiChannelId* stranger) const {
    const unsigned roll = random() % 100;
    if (roll < 4) {
        return nullptr;
    }
    if (roll < 8) {
        std::memcpy(stranger->code, "ZZQQ", 4);
        stranger->number = static_cast<int32_t>(random());
        return stranger;
    }
    return &m_channels[1 + random() % (m_channels.size() - 1)];
}

std::string randomText(std::mt19937_64& random, size_t longest, bool anyByte) {
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text) {
        c = anyByte ? static_cast<char>(1 + random() % 255)
                    : static_cast<char>('!' + random() % 94);
    }
    return text;
}

void Soak::oneCall(size_t slot, std::mt19937_64& random) {
    int total = 0;
    for (const int weight : kWeights) {
        total += weight;
    }
    int pick = static_cast<int>(random() % static_cast<unsigned>(total));
    size_t which = 0;
    while (pick >= kWeights[which]) {
        pick -= kWeights[which++];
    }
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    ApiChannelId stranger{};
    switch (static_cast<Export>(which)) {
        case kInitCorvane: {
            const unsigned roll = random() % 20;
            const char* address = roll == 0   ? nullptr
                                  : roll == 1 ? "127.000.000.0001"
                                              : "127.0.0.1";
            const unsigned short port = roll == 2 ? 0 : m_port;
            const int result =
                call(slot, kInitCorvane, [&] { return m_api.InitCorvane(address, port); });
            expect(kInitCorvane, result, {roll < 3 ? -79 : 0});
            break;
        }
        case kSetCorvaneParam: {
            int count = -1;
            const unsigned roll = random() % 20;
            if (roll == 0) {
                count = 0;
            } else if (roll < 10 && m_urlsGiven < kUrlBudget) {
                count = 1 + static_cast<int>(random() % 3);
            }
            std::vector<char> slots(static_cast<size_t>(std::max(count, 1)) * kUrlSlot, 0);
            for (int i = 0; i < count; ++i) {
                // Some fill their slot to the brim, without a terminating zero.
                const std::string url = chance(10) ? randomText(random, kUrlSlot, false)
                                                   : "rtsp://" + randomText(random, 80, chance(20));
                std::memcpy(&slots[static_cast<size_t>(i) * kUrlSlot], url.data(),
                            std::min<size_t>(url.size(), kUrlSlot));
            }
            const char* urls = roll == 1 ? nullptr : slots.data();
            const int region = static_cast<int>(random() % 1000);
            const bool keyFrame = chance(50);
            const int band = static_cast<int>(random() % 100000);
            const int disorder = static_cast<int>(random() % 1000);
            const int result = call(slot, kSetCorvaneParam, [&] {
                return m_api.SetCorvaneParam(region, keyFrame, urls, count, band, disorder);
            });
            if (urls == nullptr || count == 0) {
                expect(kSetCorvaneParam, result, {-79});
            } else if (count > 0 && result != -79 && result != -89) {
                m_urlsGiven += count;
            }
            if (result == 0 && urls != nullptr && count > 0) {
                // The master reads a slot up to its NUL, at most 1023 bytes.
                std::lock_guard<std::mutex> lock(m_acknowledgedLock);
                for (int i = 0; i < count; ++i) {
                    const char* text = &slots[static_cast<size_t>(i) * kUrlSlot];
                    m_acknowledgedUrls.insert(
                        journalSafe(std::string(text, strnlen(text, kUrlSlot - 1))));
                }
            }
            break;
        }
        case kStartCorvane: {
            const int result = call(slot, kStartCorvane, [&] { return m_api.StartCorvane(); });
            expect(kStartCorvane, result, {0, -97, -98, -89});
            break;
        }
        case kStopCorvane: {
            const int result = call(slot, kStopCorvane, [&] { return m_api.StopCorvane(); });
            expect(kStopCorvane, result, {0});
            break;
        }
        case kAddChannel: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            const int result =
                call(slot, kAddChannel, [&] { return m_api.AddChannel(id, 1 + random() % 3); });
            if (id == nullptr) {
                expect(kAddChannel, result, {-79});
            } else if (id == &stranger) {
                // Added by mistake: taken back so that the soak leaves nothing of it.
                expect(kAddChannel, result, {0});
                call(slot, kRemoveChannel, [&] { return m_api.RemoveChannel(id); });
            }
            break;
        }
        case kRemoveChannel: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            const int result = call(slot, kRemoveChannel, [&] { return m_api.RemoveChannel(id); });
            if (id == &stranger) {
                expect(kRemoveChannel, result, {-88});
            }
            break;
        }
        case kStartChannel: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            call(slot, kStartChannel, [&] { return m_api.StartChannel(id); });
            break;
        }
        case kStopChannel: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            call(slot, kStopChannel, [&] { return m_api.StopChannel(id); });
            break;
        }
        case kSetChannelRecord: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            const std::string path = m_storage + "/" + randomText(random, 8, false);
            std::vector<char> block(chance(5) ? random() % 12000 : random() % 64);
            for (char& byte : block) {
                byte = static_cast<char>(random());
            }
            const char* storage = chance(4) ? nullptr : path.c_str();
            const char* param = chance(4) ? nullptr : block.data();
            const int nas = static_cast<int>(random() % 16);
            call(slot, kSetChannelRecord, [&] {
                return m_api.SetChannelRecord(id, nas, storage, param,
                                              static_cast<unsigned long>(block.size()));
            });
            break;
        }
        case kCancelChannelRecord: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            call(slot, kCancelChannelRecord, [&] { return m_api.CancelChannelRecord(id); });
            break;
        }
        case kSetTSRECParam: {
            const std::string address = randomText(random, 40, chance(10));
            const char* text = chance(5) ? nullptr : address.c_str();
            const int result =
                call(slot, kSetTSRECParam, [&] { return m_api.SetTSRECParam(text); });
            if (text == nullptr) {
                expect(kSetTSRECParam, result, {-79});
            }
            break;
        }
        case kSetRecordParameter: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            std::vector<char> block(chance(5) ? random() % 12000 : random() % 64);
            for (char& byte : block) {
                byte = static_cast<char>(random());
            }
            const char* para = chance(4) ? nullptr : block.data();
            call(slot, kSetRecordParameter, [&] {
                return m_api.SetRecordParameter(id, para, static_cast<unsigned long>(block.size()));
            });
            break;
        }
        case kSetChannelLiveParam: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            const int connections = static_cast<int>(random() % 70000) - 100;
            call(slot, kSetChannelLiveParam,
                 [&] { return m_api.SetChannelLiveParam(id, connections); });
            break;
        }
        case kNotifyUpdataTopology:
            call(slot, kNotifyUpdataTopology, [&] {
                m_api.NotifyUpdataTopology();
                return 0;
            });
            break;
        case kGetChannelStatus: {
            const ApiChannelId* id = pickChannel(random, &stranger);
            ChannelStatusInfo status;
            std::memset(&status, 0, sizeof status);
            ChannelStatusInfo* target = chance(3) ? nullptr : &status;
            call(slot, kGetChannelStatus, [&] {
                m_api.GetChannelStatus(id, target);
                return 0;
            });
            if (target && id && !documentedStatus(status.status)) {
                fail("GetChannelStatus gave status %d for %s", static_cast<int>(status.status),
                     textOf(*id).c_str());
            }
            if (target && status.bRecord > 1) {
                fail("GetChannelStatus gave bRecord %u", status.bRecord);
            }
            break;
        }
        case kGetErrorCodeExplain: {
            static const int kLengths[] = {-5, 0, 1, 2, 8, 64, 300};
            const int length = kLengths[random() % 7];
            const int code =
                chance(70) ? -76 - static_cast<int>(random() % 26) : static_cast<int>(random());
            std::array<char, 512> buffer;
            buffer.fill('\x7F');
            char* target = chance(3) ? nullptr : buffer.data();
            call(slot, kGetErrorCodeExplain, [&] {
                m_api.getErrorCodeExplain(code, target, length);
                return 0;
            });
            const size_t used = length > 0 ? static_cast<size_t>(length) : 0;
            const bool terminated = used == 0 || std::memchr(buffer.data(), 0, used) != nullptr;
            const bool beyond = std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                                            buffer.end(), [](char c) { return c != '\x7F'; });
            if (target && (!terminated || beyond)) {
                fail(
                    "getErrorCodeExplain(%d, buffer, %d) left the text unterminated or wrote "
                    "past the buffer",
                    code, length);
            }
            break;
        }
        case kExportCount:
            break;
    }
}

void Soak::hostThread(size_t slot) {
    std::mt19937_64 random(m_options.seed * 1000003u + slot);
    while (!m_stopHosts) {
        oneCall(slot, random);
    }
}

// One whole cycle, in the order of the end, before the descriptors are counted: what the library
// keeps for the life of the process (its log, the agent record's mutex) is then already there.
bool Soak::warmUp() {
    const size_t slot = 0;
    const ApiChannelId& id = m_channels[0];
    const int init =
        call(slot, kInitCorvane, [&] { return m_api.InitCorvane("127.0.0.1", m_port); });
    const int start = call(slot, kStartCorvane, [&] { return m_api.StartCorvane(); });
    const int add = call(slot, kAddChannel, [&] { return m_api.AddChannel(&id, 1); });
    const int run = call(slot, kStartChannel, [&] { return m_api.StartChannel(&id); });
    call(slot, kStopChannel, [&] { return m_api.StopChannel(&id); });
    call(slot, kStopCorvane, [&] { return m_api.StopCorvane(); });
    call(slot, kRemoveChannel, [&] { return m_api.RemoveChannel(&id); });
    if (init != 0 || start != 0 || add != 0 || run != 0) {
        std::fprintf(stderr,
                     "soak: the warm-up failed: InitCorvane %d, StartCorvane %d, AddChannel %d, "
                     "StartChannel %d\n",
                     init, start, add, run);
        return false;
    }
    return true;
}

// After the chaos: one broadcast acknowledged by every running accessor, then each running
// accessor's journal must show exactly those settings.
void Soak::finalBroadcastAndCheck() {
    const size_t slot = static_cast<size_t>(m_options.threads);
    const int init =
        call(slot, kInitCorvane, [&] { return m_api.InitCorvane("127.0.0.1", m_port); });
    const int start = call(slot, kStartCorvane, [&] { return m_api.StartCorvane(); });
    if (init != 0 || start != 0) {
        fail("the module would not start again after the chaos: InitCorvane %d, StartCorvane %d",
             init, start);
        return;
    }
    // Every channel runs again: the module must have come through the chaos whole.
    for (size_t i = 1; i < m_channels.size(); ++i) {
        const ApiChannelId& id = m_channels[i];
        const int add = call(slot, kAddChannel, [&] { return m_api.AddChannel(&id, 1); });
        expect(kAddChannel, add, {0, -99});
        const int started = call(slot, kStartChannel, [&] { return m_api.StartChannel(&id); });
        if (started != 0 && started != -99) {
            fail("StartChannel of %s returned %d after the chaos", textOf(id).c_str(), started);
        }
    }

    std::vector<char> slots(m_finalUrls.size() * kUrlSlot, 0);
    for (size_t i = 0; i < m_finalUrls.size(); ++i) {
        std::memcpy(&slots[i * kUrlSlot], m_finalUrls[i].c_str(), m_finalUrls[i].size());
    }
    int settings = -1;
    int server = -1;
    for (int attempt = 0; attempt < 5 && (settings != 0 || server != 0); ++attempt) {
        settings = call(slot, kSetCorvaneParam, [&] {
            return m_api.SetCorvaneParam(m_finalRegion, m_finalKeyFrame, slots.data(),
                                         static_cast<int>(m_finalUrls.size()), m_finalBand,
                                         m_finalDisorder);
        });
        server =
            call(slot, kSetTSRECParam, [&] { return m_api.SetTSRECParam(m_finalServer.c_str()); });
    }
    if (settings != 0 || server != 0) {
        fail("the final broadcast was not acknowledged: SetCorvaneParam %d, SetTSRECParam %d",
             settings, server);
        return;
    }

    std::vector<std::string> urls;
    for (const std::string& url : m_finalUrls) {
        urls.push_back(journalSafe(url));
    }
    const std::map<std::string, std::string> wanted = {
        {"regionalID", std::to_string(m_finalRegion)},
        {"isParseKeyFrame", m_finalKeyFrame ? "1" : "0"},
        {"maxBandPower", std::to_string(m_finalBand)},
        {"waitTimeForDisorder", std::to_string(m_finalDisorder)},
        {"TRPAddr", journalSafe(m_finalServer)},
    };
    int running = 0;
    for (const ApiChannelId& id : m_channels) {
        const std::string text = textOf(id);
        const JournalRun run = readJournal(journalPath(m_journals, text));
        if (run.pid == 0 || !accessorRuns(run.pid, text)) {
            continue;
        }
        ++running;
        const SettingsLine& line = run.latest;
        if (!line.found) {
            fail("the accessor of %s (process %u) journalled no settings", text.c_str(), run.pid);
            continue;
        }
        // The block carries the recording server only for a recording channel. A run that
        // became reachable after the host's call (a relaunch finishing late) has no address,
        // and needs none until it records: SetChannelRecord sends it first.
        const auto record = line.fields.find("record");
        const bool serverNotOwed =
            !run.executedServer && record != line.fields.end() && record->second == "0";
        for (const auto& field : wanted) {
            const auto seen = line.fields.find(field.first);
            if (serverNotOwed && field.first == "TRPAddr" && seen != line.fields.end() &&
                seen->second.empty()) {
                continue;
            }
            if (seen == line.fields.end() || seen->second != field.second) {
                fail("the accessor of %s (process %u) holds %s=%s, the host was acknowledged %s",
                     text.c_str(), run.pid, field.first.c_str(),
                     seen == line.fields.end() ? "(none)" : seen->second.c_str(),
                     field.second.c_str());
            }
        }
        // The master keeps every URL it was given, each once, the final call's last. A running
        // accessor appends what each broadcast brings and a relaunched one reads the whole list,
        // so each holds every URL of a call acknowledged to the host (one that timed out may
        // have missed an accessor).
        const bool endsWithFinal =
            line.urls.size() >= urls.size() &&
            std::equal(urls.begin(), urls.end(),
                       line.urls.end() - static_cast<std::ptrdiff_t>(urls.size()));
        const std::set<std::string> held(line.urls.begin(), line.urls.end());
        if (!endsWithFinal || held.size() != line.urls.size()) {
            fail(
                "the accessor of %s (process %u) holds %zu URLs (%s line) that do not end with the "
                "%zu last acknowledged, each once",
                text.c_str(), run.pid, line.urls.size(), line.word.c_str(), urls.size());
        }
        size_t missing = 0;
        for (const std::string& url : m_acknowledgedUrls) {
            missing += held.count(url) == 0 ? 1 : 0;
        }
        if (missing != 0) {
            fail("the accessor of %s (process %u) lacks %zu URLs acknowledged to the host",
                 text.c_str(), run.pid, missing);
        }
    }
    std::fprintf(stderr,
                 "soak: final broadcast acknowledged; %d running accessors checked against %zu "
                 "acknowledged URLs\n",
                 running, m_acknowledgedUrls.size());
}

void Soak::finalStopAndCheck(const std::map<int, std::string>& descriptorsBefore) {
    const size_t slot = static_cast<size_t>(m_options.threads);
    expect(kStopCorvane, call(slot, kStopCorvane, [&] { return m_api.StopCorvane(); }), {0});
    for (const ApiChannelId& id : m_channels) {
        expect(kRemoveChannel, call(slot, kRemoveChannel, [&] { return m_api.RemoveChannel(&id); }),
               {0, -88});
    }

    // What was ending when the stop returned gets a few seconds to be gone.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<ChildProcess> children;
    std::vector<std::string> leftOver;
    std::vector<std::string> living;
    do {
        children = childProcesses();
        leftOver.clear();
        living.clear();
        for (const ApiChannelId& id : m_channels) {
            const std::string text = textOf(id);
            for (const uint32_t pid : readJournal(journalPath(m_journals, text)).pids) {
                if (accessorRuns(pid, text)) {
                    leftOver.push_back(text + " process " + std::to_string(pid));
                }
            }
            for (const std::string& object : livingChannelObjects(text)) {
                living.push_back(object);
            }
        }
        if (children.empty() && leftOver.empty() && living.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < deadline);
    for (const ChildProcess& child : children) {
        fail("child process %u (%s) %s after the final stop", child.pid, child.name.c_str(),
             child.zombie ? "was never reaped (zombie)" : "still runs");
    }
    for (const std::string& accessor : leftOver) {
        fail("accessor of %s still runs after the final stop", accessor.c_str());
    }
    for (const std::string& object : living) {
        fail("named object %s is still held after the final stop and removal", object.c_str());
    }

    if (descriptorsCheckable()) {
        const std::map<int, std::string> after = settledDescriptors();
        if (after.size() > descriptorsBefore.size()) {
            fail("%zu descriptors open before the soak, %zu after", descriptorsBefore.size(),
                 after.size());
            for (const auto& entry : descriptorsBefore) {
                std::fprintf(stderr, "soak: before: %d -> %s\n", entry.first, entry.second.c_str());
            }
            for (const auto& entry : after) {
                std::fprintf(stderr, "soak: after:  %d -> %s\n", entry.first, entry.second.c_str());
            }
        }
    }
}

uint16_t freeLoopbackPort() {
    using namespace corvane::platform;
    if (!socketLibraryStartup()) {
        return 0;
    }
    uint16_t port = 0;
    Ipv4Address address = 0;
    const SocketHandle probe = openSocket(SocketType::Datagram);
    if (probe != kNoSocket && bindSocket(probe, parseIpv4("127.0.0.1"), 0)) {
        localEndpoint(probe, &address, &port);
    }
    if (probe != kNoSocket) {
        closeSocket(probe);
    }
    socketLibraryCleanup();
    return port;
}

int Soak::run() {
    namespace fs = std::filesystem;
    namespace platform = corvane::platform;
    // The master launches accessors from the host's current folder: ours is the build's bin/.
    const std::string home = platform::executableDirectory();
    std::error_code error;
    fs::current_path(home, error);
    m_work = home + "/soak-" + std::to_string(platform::currentProcessId());
    m_journals = m_work + "/journal";
    m_storage = m_work + "/storage";
    fs::create_directories(m_journals, error);
    fs::create_directories(m_storage, error);
    platform::setEnvironmentVariable("VELTRISK_JOURNAL", m_journals.c_str());
    platform::setEnvironmentVariable("VELTRISK_FAULTS", "");
    m_port = freeLoopbackPort();
    if (m_port == 0 || error) {
        std::fprintf(stderr, "soak: cannot prepare %s or a port\n", m_work.c_str());
        return 2;
    }

    // Channel code "S" and three letters of this run (channels are machine-wide and other runs
    // may be going on), numbers 100 (warm-up) to 100 + channels.
    std::random_device device;
    const char code[5] = {'S', static_cast<char>('A' + device() % 26),
                          static_cast<char>('A' + device() % 26),
                          static_cast<char>('A' + device() % 26), 0};
    for (int i = 0; i <= m_options.channels; ++i) {
        ApiChannelId id{};
        std::memcpy(id.code, code, 4);
        id.number = 100 + i;
        m_channels.push_back(id);
    }
    std::mt19937_64 finals(m_options.seed);
    m_finalRegion = static_cast<int>(finals() % 1000);
    m_finalKeyFrame = finals() % 2 != 0;
    m_finalBand = static_cast<int>(finals() % 100000);
    m_finalDisorder = static_cast<int>(finals() % 1000);
    m_finalUrls = {"rtsp://soak-final/" + std::to_string(finals() % 100000),
                   "rtsp://soak-final/second"};
    m_finalServer = "127.0.0.1:" + std::to_string(1000 + finals() % 60000);

    m_watchdog = std::make_unique<Watchdog>(m_options.callLimitSeconds, m_options.seed);
    if (!warmUp()) {
        return 1;
    }
    const std::map<int, std::string> descriptorsBefore = settledDescriptors();

    std::vector<std::string> texts;
    for (size_t i = 1; i < m_channels.size(); ++i) {
        texts.push_back(textOf(m_channels[i]));
    }
    Chaos chaos(m_options.seed ^ 0xC4A05u, m_journals, texts, m_port, m_options.killEveryMs);
    if (!chaos.start()) {
        std::fprintf(stderr, "soak: the chaos thread could not start\n");
        return 2;
    }
    std::vector<std::thread> hosts;
    for (int i = 0; i < m_options.threads; ++i) {
        hosts.emplace_back([this, i] { hostThread(static_cast<size_t>(i)); });
    }
    std::this_thread::sleep_for(std::chrono::seconds(m_options.seconds));
    m_stopHosts = true;
    for (std::thread& host : hosts) {
        host.join();
    }
    chaos.stop();

    finalBroadcastAndCheck();
    finalStopAndCheck(descriptorsBefore);
    m_watchdog.reset();

    const ChaosCounts& counts = chaos.counts();
    std::string summary = "soak: seed " + std::to_string(m_options.seed) + ", " +
                          std::to_string(m_options.seconds) + " s, calls";
    for (size_t i = 0; i < kExportCount; ++i) {
        summary += " " + std::string(kExportNames[i]) + "=" + std::to_string(m_calls[i].load());
    }
    summary += ", kills " + std::to_string(counts.kills.load()) + ", datagrams " +
               std::to_string(counts.garbage + counts.foreign + counts.commands) + " (bad " +
               std::to_string(counts.garbage.load()) + ", foreign " +
               std::to_string(counts.foreign.load()) + ", commands to accessors " +
               std::to_string(counts.commands.load()) + ")";
    std::fprintf(stderr, "%s\n", summary.c_str());

    if (!m_failures.empty()) {
        std::fprintf(
            stderr, "soak: FAILED with %zu failures; replay with --seed %llu; files kept in %s\n",
            m_failures.size(), static_cast<unsigned long long>(m_options.seed), m_work.c_str());
        return 1;
    }
    if (!m_options.keep) {
#if defined(_WIN32)
        // The library stays loaded and holds its log file open, which Windows will not delete:
        // only what the soak itself made goes.
        fs::remove_all(m_journals, error);
        fs::remove_all(m_storage, error);
#else
        fs::remove_all(m_work, error);
#endif
    }
    std::fprintf(stderr, "soak: passed\n");
    return 0;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
    soak::Options options;
    options.seed = std::random_device()();
    CLI::App app{"corvane_soak: every export at random from many threads, with chaos."};
    app.add_option("--seconds", options.seconds, "how long the chaos lasts")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--seed", options.seed, "seed of every random choice (default: drawn)");
    app.add_option("--threads", options.threads, "host threads calling the exports")
        ->check(CLI::Range(1, 32))
        ->capture_default_str();
    app.add_option("--channels", options.channels, "channels of the soak")
        ->check(CLI::Range(1, 899))
        ->capture_default_str();
    app.add_option("--call-limit", options.callLimitSeconds,
                   "seconds after which an export call counts as hung")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--kill-every-ms", options.killEveryMs, "mean time between accessor kills")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("--keep", options.keep, "keep the journals and logs after a passing run");
    CLI11_PARSE(app, argc, argv);

    std::fprintf(stderr, "soak: seed %llu (replay the same choices with --seed %llu)\n",
                 static_cast<unsigned long long>(options.seed),
                 static_cast<unsigned long long>(options.seed));
    // The library's log, and the lines it prints on standard output (peer texts among them),
    // beside the journals, dropped with them after a passing run. The soak speaks on stderr.
    const std::string work = corvane::platform::executableDirectory() + "/soak-" +
                             std::to_string(corvane::platform::currentProcessId());
    std::error_code ignored;
    std::filesystem::create_directories(work, ignored);
    corvane::platform::setEnvironmentVariable("KVLOG_DIR", (work + "/log").c_str());
    if (!std::freopen((work + "/stdout.txt").c_str(), "w", stdout)) {
        std::fprintf(stderr, "soak: cannot write %s/stdout.txt\n", work.c_str());
        return 2;
    }

    // Loaded for the life of the process, as a host keeps it: never unloaded, so that what the
    // library holds at exit is still reachable for the leak checker.
    static auto* const api = new host::CorvaneApi;
    std::string error;
    if (!api->load(&error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }
    soak::Soak soak(options, *api);
    return soak.run();
}
