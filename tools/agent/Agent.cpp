// The agent record, the failure report and the where-is query.
#include "Agent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "protocol/AgentRecord.h"
#include "protocol/CommandTable.h"
#include "protocol/ObjectNames.h"
#include "udp/UdpSocket.h"

namespace corvane::agent {

namespace {

// The master writes the record in a few instructions; longer than this means something is stuck.
constexpr uint32_t kRecordMutexWaitMs = 5000;

std::string destinationOf(const MasterAddress& master) {
    // A master started without an address listens on every address, this host's among them.
    return master.ip.empty() || master.ip == "0.0.0.0" ? std::string("127.0.0.1") : master.ip;
}

// Binds to port 0 with an empty address, taking any free port; socket exceptions become a message
// and false, so callers test only the result.
bool openSocket(UdpSocket* socket) {
    try {
        if (!socket->create(platform::SocketType::Datagram) || !socket->bind(0, "")) {
            std::fprintf(stderr, "corvane_agent: cannot create a UDP socket\n");
            return false;
        }
    } catch (const KvGeneralException& error) {
        std::fprintf(stderr, "corvane_agent: %s\n", error.what());
        return false;
    }
    // An unreachable master must not fail the receive that waits for its answer.
    UdpSocket::disableUdpConnReset(socket->handle);
    return true;
}

// Checked at compile time so sendQuery can serialize one ChannelQueryMsg for either command id.
static_assert(findCommand(LocalAccessorEXP_ID)->layout == kLayoutOf<ChannelQueryMsg> &&
                  findCommand(RemoteAccessorQuery_ID)->layout == kLayoutOf<ChannelQueryMsg>,
              "the agent sends its report and its query as ChannelQueryMsg");

bool sendQuery(UdpSocket& socket, uint32_t cmdID, const ChannelId& id,
               const MasterAddress& master) {
    ChannelQueryMsg query;
    query.cmdID = cmdID;
    query.channelId = id;
    // The buffer holds exactly the fixed size; a length of zero or less from serialize is treated
    // as a failed send below.
    uint8_t bytes[ChannelQueryMsg::kFixedSize];
    const int length = query.serialize(bytes, sizeof bytes);
    const std::string destination = destinationOf(master);
    try {
        // Success needs the whole datagram sent; a short send falls through to the error message.
        if (length > 0 &&
            socket.sendTo(bytes, length, destination.c_str(), master.port) == length) {
            return true;
        }
        std::fprintf(stderr, "corvane_agent: sending to %s:%u failed\n", destination.c_str(),
                     static_cast<unsigned>(master.port));
    } catch (const KvGeneralException& error) {
        std::fprintf(stderr, "corvane_agent: %s\n", error.what());
    }
    return false;
}

}  // namespace

// Like the journal's escaper but keeps the space; '\' is escaped too, so every backslash in the
// output starts an escape, e.g. a tab prints as "\x09".
std::string printable(const char* bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= ' ' && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<char>(byte));
        } else {
            shown += "\\x";
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 15]);
        }
    }
    return shown;
}

bool parseMasterAddress(const std::string& text, MasterAddress* address, std::string* error) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "expected <ip>:<port>, got '" + printable(text.data(), text.size()) + "'";
        return false;
    }
    const std::string portText = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // The first-character test refuses "+5", " 5" and "-1", which strtoul would accept; *end
    // refuses "5000x"; the range refuses 0 and any overflow, which strtoul reports as a value
    // above 65535.
    if (portText[0] < '0' || portText[0] > '9' || *end != '\0' || port == 0 || port > 65535) {
        *error = "the port must be 1 to 65535, got '" +
                 printable(portText.data(), portText.size()) + "'";
        return false;
    }
    // `address` is written only after both parts pass, so a failure leaves it as it was.
    address->ip = text.substr(0, colon);
    address->port = static_cast<uint16_t>(port);
    return true;
}

bool readAgentRecord(MasterAddress* address, std::string* error) {
    KvNamedMutex mutex;
    // A negative result means the named mutex could not be opened or created at all.
    if (mutex.create(objectnames::kAgentRecordMutex) < 0) {
        *error = "cannot open the mutex of the agent record";
        return false;
    }
    // -2 with a created mutex: a holder died holding it, and it is ours now; the record is
    // read all the same, as the master reads its mutexes.
    if (mutex.acquire(kRecordMutexWaitMs) == -1) {
        *error = "the mutex of the agent record stayed taken";
        return false;
    }
    KvFileMapping record;
    const int32_t opened =
        record.create(objectnames::kAgentRecordMapping, objectnames::kAgentRecordSize);
    // `read` stays false on both failure branches; the mapping is closed and the mutex released
    // below on every path.
    bool read = false;
    if (opened == 0) {
        // This call just made an empty record: the master has not published one.
        *error = "the master has not published the agent record (is it started?)";
    } else if (opened < 0 || !record.map()) {
        *error = "cannot open the agent record";
    } else {
        AgentRecord published;
        published.decode(record.view());
        // Exactly ipLength() bytes of masterIP are copied.
        address->ip.assign(published.masterIP, published.ipLength());
        address->port = published.masterPort;
        record.unmap();
        read = true;
    }
    // Closing before releasing keeps the whole read under the mutex.
    record.close();
    mutex.release();
    return read;
}

// Only sends: no reply is awaited, so kExitOk means the datagram went out, not that the master
// acted on it.
int report(const ChannelId& id, const MasterAddress& master) {
    UdpSocket socket;
    if (!openSocket(&socket) || !sendQuery(socket, LocalAccessorEXP_ID, id, master)) {
        return kExitFailed;
    }
    std::printf("sent %s for %s to %s:%u\n", findCommand(LocalAccessorEXP_ID)->name,
                printable(channelIdText(id).data(), channelIdText(id).size()).c_str(),
                printable(master.ip.data(), master.ip.size()).c_str(),
                static_cast<unsigned>(master.port));
    return kExitOk;
}

int where(const ChannelId& id, const MasterAddress& master, uint32_t timeoutMs) {
    UdpSocket socket;
    if (!openSocket(&socket) || !sendQuery(socket, RemoteAccessorQuery_ID, id, master)) {
        return kExitFailed;
    }
    using Clock = std::chrono::steady_clock;
    // One steady-clock deadline bounds the whole wait, however many unrelated datagrams arrive
    // before the answer.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[kCmdRecvBufferSize];
    for (;;) {
        // Rounding up keeps a remainder such as 0.4 ms as a 1 ms wait; the loop ends only once the
        // deadline has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // A wait that times out leaves the loop for the timeout message and kExitTimeout.
        if (left.count() <= 0 || !socket.waitReadable(static_cast<uint32_t>(left.count()))) {
            break;
        }
        char sourceIp[16] = {};
        uint16_t sourcePort = 0;
        int length;
        try {
            length = socket.recvFrom(buffer, sizeof buffer, sourceIp, &sourcePort);
        } catch (const KvBadDatagramException&) {
            continue;
        } catch (const KvGeneralException& error) {
            std::fprintf(stderr, "corvane_agent: %s\n", error.what());
            return kExitFailed;
        }
        AccessorAddrMsg answer;
        // Anything but the answer about this channel is someone else's business.
        if (length <= 0 || !decodeCommandAs(buffer, static_cast<size_t>(length), &answer) ||
            answer.cmdID != RemoteAccessorAnswer_ID || !(answer.channelId == id)) {
            continue;
        }
        size_t ipLength = 0;
        // The length stops at the first NUL or at the array's end, so an address filling the whole
        // field is still bounded.
        while (ipLength < sizeof answer.accessorIP && answer.accessorIP[ipLength] != '\0') {
            ++ipLength;
        }
        const std::string text = channelIdText(id);
        std::printf("%s %s:%u\n", printable(text.data(), text.size()).c_str(),
                    printable(answer.accessorIP, ipLength).c_str(),
                    static_cast<unsigned>(answer.accessorPort));
        // The first matching answer ends the wait; later ones are not read.
        return kExitOk;
    }
    const std::string text = channelIdText(id);
    std::fprintf(stderr, "corvane_agent: no answer about %s from %s:%u within %u ms\n",
                 printable(text.data(), text.size()).c_str(),
                 printable(master.ip.data(), master.ip.size()).c_str(),
                 static_cast<unsigned>(master.port), static_cast<unsigned>(timeoutMs));
    // kExitTimeout keeps "no answer" apart from a failed socket or send, which return kExitFailed.
    return kExitTimeout;
}

}  // namespace corvane::agent
