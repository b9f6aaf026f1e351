// Chaos for the soak: verified kills of accessors and datagrams no master should trust.
#include "Chaos.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "Journals.h"
#include "SoakSystem.h"
#include "platform/Event.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Socket.h"
#include "protocol/AgentRecord.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/ChannelQueryMsg.h"
#include "protocol/CmdMsg.h"
#include "protocol/GlobalParamCmdMsg.h"
#include "protocol/LiveParamCmdMsg.h"
#include "protocol/ObjectNames.h"
#include "protocol/PlainCmdMsg.h"
#include "protocol/StatusReportMsg.h"
#include "protocol/TextCmdMsg.h"

namespace soak {

namespace {

using Bytes = std::vector<uint8_t>;
using namespace corvane;
namespace platform = corvane::platform;

// Pause between bursts, so at most about 100 bursts a second.
constexpr int kPauseMs = 10;
// How often the published master port is read again.
constexpr int kAgentRecordEveryMs = 500;

// A message serialize refuses becomes an empty vector, never a partial one.
Bytes serialized(const CmdMsg& message) {
    Bytes bytes(static_cast<size_t>(message.size()));
    const int length = message.serialize(bytes.data(), static_cast<int>(bytes.size()));
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

}  // namespace

Chaos::Chaos(uint64_t seed, std::string journalFolder, std::vector<std::string> channelTexts,
             uint16_t masterPort, int killEveryMs)
    : m_random(seed),
      m_journalFolder(std::move(journalFolder)),
      m_channelTexts(std::move(channelTexts)),
      m_masterPort(masterPort),
      m_killEveryMs(killEveryMs) {}

Chaos::~Chaos() {
    // Joins the thread before the members it uses go away.
    stop();
}

bool Chaos::start() {
    if (!platform::socketLibraryStartup()) {
        return false;
    }
    m_socket = platform::openSocket(platform::SocketType::Datagram);
    // Port 0 binds any free loopback port; stop() closes a socket that opened but failed to bind.
    if (m_socket == platform::kNoSocket ||
        !platform::bindSocket(m_socket, platform::parseIpv4("127.0.0.1"), 0)) {
        stop();
        return false;
    }
    platform::disableUdpConnReset(m_socket);
    m_thread = std::thread([this] { run(); });
    return true;
}

void Chaos::stop() {
    // The flag is set before the join so run() leaves its loop; the socket is closed only after
    // the thread that uses it has ended.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_socket != platform::kNoSocket) {
        platform::closeSocket(m_socket);
        m_socket = platform::kNoSocket;
        // Cleanup pairs with the startup in start() only when a socket was opened.
        platform::socketLibraryCleanup();
    }
}

void Chaos::run() {
    using Clock = std::chrono::steady_clock;
    // The first kill waits one interval; the record is read at once.
    auto nextKill = Clock::now() + std::chrono::milliseconds(m_killEveryMs);
    auto nextRecord = Clock::now();
    while (!m_stop) {
        const auto now = Clock::now();
        if (now >= nextRecord) {
            refreshMasterPort();
            nextRecord = now + std::chrono::milliseconds(kAgentRecordEveryMs);
        }
        if (now >= nextKill) {
            killOne();
            // Around the mean, so kills meet every phase of a start or a command.
            std::uniform_int_distribution<int> jitter(m_killEveryMs / 2, m_killEveryMs * 3 / 2);
            nextKill = now + std::chrono::milliseconds(jitter(m_random));
        }
        sendBurst();
        // Answers to where-is queries, and anything else, read and dropped.
        uint8_t answer[8192];
        platform::Ipv4Address from = 0;
        uint16_t fromPort = 0;
        // A zero timeout drains whatever is queued without blocking the loop.
        while (platform::waitReadable(m_socket, 0) &&
               platform::receiveDatagram(m_socket, answer, sizeof answer, &from, &fromPort) >= 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}

// One accessor of a channel drawn at random among those that have one running.
void Chaos::killOne() {
    // m_channelTexts must not be empty. From a random start every channel is tried once in
    // circular order; the first accessor whose kill is verified counts, and none may count.
    const size_t first = m_random() % m_channelTexts.size();
    for (size_t i = 0; i < m_channelTexts.size(); ++i) {
        const std::string& text = m_channelTexts[(first + i) % m_channelTexts.size()];
        const JournalRun run = readJournal(journalPath(m_journalFolder, text));
        if (run.pid != 0 && killVerifiedAccessor(run.pid)) {
            ++m_counts.kills;
            return;
        }
    }
}

// The port the master published for local agents, read the way an agent reads it.
void Chaos::refreshMasterPort() {
    const platform::KvSecurityAttributes security;
    bool existed = false;
    platform::UniqueHandle mutex(
        platform::createNamedMutex(objectnames::kAgentRecordMutex, security.get(), &existed));
    if (!mutex) {
        return;
    }
    const platform::WaitResult locked = platform::waitFor(mutex.get(), 2000);
    // An abandoned mutex is still held by this thread, so it counts as locked.
    if (locked != platform::WaitResult::Signaled && locked != platform::WaitResult::Abandoned) {
        return;
    }
    platform::UniqueHandle record(platform::createSharedMemory(
        objectnames::kAgentRecordMapping, objectnames::kAgentRecordSize, security.get(), &existed));
    // Only a mapping that existed before this call holds the master's record; a new one is empty
    // and is not read.
    if (record && existed) {
        if (void* view = platform::mapSharedMemory(record.get(), objectnames::kAgentRecordSize)) {
            AgentRecord decoded;
            decoded.decode(static_cast<const uint8_t*>(view));
            m_publishedPort = decoded.masterPort;
            platform::unmapSharedMemory(view, objectnames::kAgentRecordSize);
        }
    }
    // Closed before the mutex is released, so a mapping this call made goes while the lock is
    // held.
    record.reset();  // one this call made is empty and goes at once
    platform::releaseMutex(mutex.get());
}

void Chaos::sendBurst() {
    // True with roughly percent/100 probability.
    auto chance = [this](int percent) { return static_cast<int>(m_random() % 100) < percent; };
    auto randomBytes = [this](size_t length) {
        Bytes bytes(length);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(m_random());
        }
        return bytes;
    };
    // Texts a peer may send: GBK-like bytes, format directives, controls, no terminator.
    auto peerText = [&](size_t longest) {
        static const char* const pieces[] = {"%s%n%x", "%%", "\xD6\xB1\xB2\xA5", "\r\n\t", "ok"};
        std::string text;
        // Length is drawn from 0 to longest; the last piece may be cut in the middle by substr.
        const size_t length = m_random() % (longest + 1);
        while (text.size() < length) {
            text += chance(50) ? std::string(pieces[m_random() % 5])
                               : std::string(1, static_cast<char>(m_random()));
        }
        return text.substr(0, length);
    };
    auto strangerChannel = [&] {
        // Codes beginning with "ZZ" and a random number.
        char code[5] = {'Z', 'Z', static_cast<char>('A' + m_random() % 26),
                        static_cast<char>('A' + m_random() % 26), 0};
        return ChannelId(code, static_cast<int32_t>(m_random()));
    };
    auto soakChannel = [&] {
        const std::string& text = m_channelTexts[m_random() % m_channelTexts.size()];
        // Channel texts are a 4-character code followed by a decimal number, e.g. "abcd1" gives
        // code "abcd" and number 1.
        return ChannelId(text.substr(0, 4).c_str(), std::stoi(text.substr(4)));
    };
    // Cut short, stretched with junk, or with bytes changed: every length field lies somewhere.
    auto damaged = [&](Bytes bytes) {
        // Case 0 cuts to a random shorter length, case 1 appends up to 8999 random bytes, the
        // default overwrites up to 4 random positions.
        switch (m_random() % 3) {
            case 0:
                bytes.resize(bytes.empty() ? 0 : m_random() % bytes.size());
                break;
            case 1: {
                const Bytes junk = randomBytes(m_random() % 9000);
                bytes.insert(bytes.end(), junk.begin(), junk.end());
                break;
            }
            default:
                for (int i = 0; i < 4 && !bytes.empty(); ++i) {
                    bytes[m_random() % bytes.size()] = static_cast<uint8_t>(m_random());
                }
        }
        return bytes;
    };
    auto send = [&](const Bytes& bytes, uint16_t port) {
        // Port 0 means no port is known yet, and nothing is sent.
        if (port != 0) {
            platform::sendDatagram(m_socket, bytes.data(), bytes.size(),
                                   platform::parseIpv4("127.0.0.1"), port);
        }
    };

    // Half the time the port given to the constructor; otherwise the published one once it is
    // known.
    const uint16_t masterPort = chance(50) || m_publishedPort == 0 ? m_masterPort : m_publishedPort;
    // To the master: a stranger's well-formed status report, where-is query or agent report
    // about a channel it does not serve, or garbage.
    if (chance(60)) {
        Bytes message;
        switch (m_random() % 3) {
            case 0: {
                StatusReportMsg report;
                report.cmdID = ChannelStatusReport_ID;
                report.channelId = strangerChannel();
                report.statusCode = static_cast<int32_t>(m_random());
                // Mostly up to 300 characters; 5% of reports take up to 5000.
                report.statusText = peerText(chance(5) ? 5000 : 300);
                message = serialized(report);
                break;
            }
            case 1: {
                ChannelQueryMsg query;
                query.cmdID = RemoteAccessorQuery_ID;
                query.channelId = chance(30) ? soakChannel() : strangerChannel();
                message = serialized(query);
                break;
            }
            default: {
                ChannelQueryMsg failure;
                failure.cmdID = LocalAccessorEXP_ID;
                failure.channelId = strangerChannel();
                message = serialized(failure);
            }
        }
        if (chance(30)) {
            send(damaged(std::move(message)), masterPort);
            ++m_counts.garbage;
        } else {
            send(message, masterPort);
            ++m_counts.foreign;
        }
    } else {
        // Mostly under 64 bytes; otherwise up to 11999, more than the 10240-byte command buffer.
        Bytes junk = randomBytes(chance(80) ? m_random() % 64 : m_random() % 12000);
        if (junk.size() >= 4 && chance(50)) {
            // A value from 100 to 113 in the first four bytes, in host byte order.
            const uint32_t id = 100 + static_cast<uint32_t>(m_random() % 14);
            std::memcpy(junk.data(), &id, sizeof id);  // a known ID in front of junk
        }
        send(junk, masterPort);
        ++m_counts.garbage;
    }

    // To an accessor of ours: a stranger's commands on its local port, anything on its remote one.
    const std::string& text = m_channelTexts[m_random() % m_channelTexts.size()];
    const JournalRun run = readJournal(journalPath(m_journalFolder, text));
    // No local port in the journal means no accessor is running; otherwise 60% of bursts send
    // nothing to it.
    if (run.localPort == 0 || !chance(40)) {
        return;
    }
    Bytes command;
    const ChannelId own(text.substr(0, 4).c_str(), std::stoi(text.substr(4)));
    switch (m_random() % 5) {
        case 0: {
            PlainCmdMsg topology;
            topology.cmdID = NotifyUpdataTopology_ID;
            topology.tick = static_cast<uint32_t>(m_random());
            command = serialized(topology);
            break;
        }
        case 1: {
            LiveParamCmdMsg live;
            live.cmdID = SetChannelLiveParam_ID;
            live.tick = static_cast<uint32_t>(m_random());
            live.channelId = own;
            live.maxConnNum = static_cast<int32_t>(m_random());
            command = serialized(live);
            break;
        }
        case 2: {
            TextCmdMsg server;
            server.cmdID = SetTSRECParam_ID;
            server.tick = static_cast<uint32_t>(m_random());
            server.pTRPAddr = peerText(64);
            command = serialized(server);
            break;
        }
        case 3: {
            ChannelCmdMsg stop;
            stop.cmdID = StopChannel_ID;
            stop.tick = static_cast<uint32_t>(m_random());
            // Mostly another channel; now and then its own, which a stranger must not be
            // able to use to end it (and the monitor brings it back if it does).
            stop.channelId = chance(3) ? own : strangerChannel();
            command = serialized(stop);
            break;
        }
        default: {
            GlobalParamCmdMsg global;
            global.cmdID = SetCorvaneParam_ID;
            global.tick = static_cast<uint32_t>(m_random());
            global.regionalID = static_cast<int32_t>(m_random());
            global.IRSurls.push_back(peerText(200));
            command = serialized(global);
        }
    }
    // A quarter of the commands are damaged the same ways as the master's messages.
    if (chance(25)) {
        command = damaged(std::move(command));
    }
    send(command, run.localPort);
    // Random bytes up to 2047 long to the remote port, which send skips while it is 0.
    send(randomBytes(m_random() % 2048), run.remotePort);
    ++m_counts.commands;
}

}  // namespace soak
