// Veltrisk's start-up, command loop and status reports.
#include "Accessor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "LocalAddress.h"
#include "corvane/Corvane.h"
#include "platform/Event.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Privilege.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "protocol/AccessorInfoRecord.h"
#include "protocol/ByteCodec.h"
#include "protocol/CommandTable.h"
#include "protocol/ObjectNames.h"

namespace corvane::accessor {

namespace {

// Accessor info record fields.

constexpr size_t kRememberedCommands = 16;
constexpr int kDatagramsPerWake = 64;  // then the timers get their turn
constexpr size_t kStatusTextPart = 200;
constexpr std::chrono::milliseconds kMasterRecheck(100);

std::string fieldText(const char (&field)[16]) {
    size_t length = 0;
    while (length < sizeof field && field[length] != '\0') {
        ++length;
    }
    return std::string(field, length);
}

std::string clipped(const std::string& text) {
    return text.size() > kStatusTextPart ? text.substr(0, kStatusTextPart) + "..." : text;
}

// A command for us is one the table sends from the master to an accessor.
bool known(uint32_t cmdID) {
    const CommandRow* row = findCommand(cmdID);
    return row != nullptr && row->direction == Direction::MasterToAccessor;
}

bool wellFormed(const uint8_t* bytes, size_t length) {
    return decodeCommand(bytes, length, [](const CommandRow&, const auto&) {});
}

// A handler reads its command as the message type the table gives the ID; the bytes are known to
// be well formed.
template <uint32_t kCmdID, class Message>
void readCommand(Message& message, const uint8_t* bytes, size_t length) {
    static_assert(findCommand(kCmdID)->layout == kLayoutOf<Message>,
                  "the table gives this command another message type");
    message.deserialize(bytes, static_cast<int>(length));
}

bool sameBytes(const std::vector<uint8_t>& kept, const uint8_t* bytes, size_t length) {
    return kept.size() == length && std::memcmp(kept.data(), bytes, length) == 0;
}

std::string commandLine(const char* what, uint32_t cmdID, uint32_t tick) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %u %u", what, static_cast<unsigned>(cmdID),
                  static_cast<unsigned>(tick));
    return line;
}

}  // namespace

Accessor::Accessor(const ChannelText& channel, const Faults& faults, Journal& journal)
    : m_channel(channel),
      m_faults(faults),
      m_journal(journal),
      m_receiveBuffer(kCmdSendBufferSize),
      m_sendBuffer(kCmdSendBufferSize) {}

Accessor::~Accessor() {
    if (m_hasInfoRecord) {
        m_infoRecord.close();
    }
}

std::string Accessor::objectName(const char* suffix) const {
    return objectnames::kGlobalPrefix + m_channel.text + suffix;
}

// Every event is manual-reset: only the master's reset consumes a signal, so any number of waits,
// also repeated ones, see it.
bool Accessor::createEvent(const char* suffix, platform::UniqueHandle* event) {
    const std::string name = objectName(suffix);
    const platform::KvSecurityAttributes security;
    bool existed = false;
    event->reset(platform::createNamedEvent(name.c_str(), true, false, security.get(), &existed));
    if (!*event) {
        std::fprintf(stderr, "Veltrisk: cannot create the event %s (error %u)\n",
                     Journal::safe(name).c_str(), static_cast<unsigned>(platform::lastError()));
        m_journal.write("objecterror " + Journal::safe(suffix, std::strlen(suffix)));
        return false;
    }
    return true;
}

bool Accessor::createInfoRecord() {
    const std::string name = objectName("masterReadAccessorInfo");
    // 1 is possible too: someone opened the name by creating it a moment ago; the record is ours.
    // Written through the file, never a view, so a record someone shrank cannot make us fault.
    const uint8_t zeros[objectnames::kAccessorInfoRecordSize] = {};
    if (m_infoRecord.create(name.c_str(), objectnames::kAccessorInfoRecordSize) < 0 ||
        !m_infoRecord.write(0, zeros, sizeof zeros)) {
        m_infoRecord.close();
        std::fprintf(stderr, "Veltrisk: cannot create the record %s\n",
                     Journal::safe(name).c_str());
        m_journal.write("objecterror masterReadAccessorInfo");
        return false;
    }
    m_hasInfoRecord = true;
    return true;
}

// The block's bytes, read through the file, never a view, so a block someone shrank cannot make
// us fault. On failure `*failure` names it for the journal.
int32_t Accessor::fetchBlock(std::vector<uint8_t>* bytes, const char** failure) const {
    const std::string name = objectName("masterWriteChannelInfo");
    KvFileMapping block;
    const int32_t opened = block.create(name.c_str(), objectnames::kWorkParamBlockSize);
    if (opened == 1) {
        try {
            bytes->resize(objectnames::kWorkParamBlockSize);
        } catch (const std::bad_alloc&) {
            *failure = "memory";
            return ERR_NO_MEMORY;
        }
    }
    // 0: the master has not made the block, and this call just did; the close lets it go.
    if (opened != 1 || !block.read(0, bytes->data(), objectnames::kWorkParamBlockSize)) {
        *failure = opened == 0 ? "missing" : "open";
        return ERR_SHM_READ;
    }
    return ERR_OK;
}

int32_t Accessor::readBlock() {
    std::vector<uint8_t> bytes;
    const char* failure = "";
    const int32_t fetched = fetchBlock(&bytes, &failure);
    if (fetched != ERR_OK) {
        m_journal.write(std::string("blockerror ") + failure +
                        " result=" + std::to_string(fetched));
        return fetched;
    }
    AccessorWorkParam read;
    int32_t result = ERR_OK;
    if (read.deserialize(bytes.data(), bytes.size()) < 0) {
        result = ERR_DESERIALIZE;
        m_journal.write("blockerror parse result=-86");
    } else {
        try {
            m_settings.recordParam.assign(read.pParam, read.pParam + read.paramLength);
            read.pParam = nullptr;
            m_settings.block = std::move(read);
            m_haveBlock = true;
            m_master = MasterEndpoint{m_settings.block.masterIP, m_settings.block.masterPort};
        } catch (const std::bad_alloc&) {
            result = ERR_NO_MEMORY;
            m_journal.write("blockerror memory result=-89");
        }
    }
    if (result == ERR_OK) {
        journalSettings("block");
    }
    return result;
}

int32_t Accessor::bindSockets() {
    // Without a block the master's address is unknown: every address then.
    const std::string address = m_haveBlock ? fieldText(m_settings.block.masterIP) : std::string();
    try {
        for (UdpSocket* socket : {&m_remote, &m_local}) {
            if (!socket->create(platform::SocketType::Datagram) ||
                !socket->bind(0, address.c_str())) {
                throw KvSocketException("Socket Exception: no socket", 1);
            }
            // Status reports to a master that is gone must not break later receives.
            UdpSocket::disableUdpConnReset(socket->handle);
        }
    } catch (const KvGeneralException& error) {
        std::fprintf(stderr, "Veltrisk: %s\n", error.what());
        m_journal.write("socketerror result=-95");
        return ERR_ACC_UDP_DISPATCH;
    }
    m_bound = true;
    return ERR_OK;
}

void Accessor::writeRecordInt(size_t offset, int32_t value) {
    if (m_hasInfoRecord) {
        uint8_t bytes[4];
        putI32Le(bytes, value);
        m_infoRecord.write(static_cast<uint32_t>(offset), bytes, sizeof bytes);
    }
}

bool Accessor::publish(int32_t startError) {
    AccessorInfoRecord info;
    info.remotePort = startError == ERR_OK && m_bound ? m_remote.boundPort() : 0;
    info.localPort = startError == ERR_OK && m_bound ? m_local.boundPort() : 0;
    info.startError = startError;
    if (m_haveBlock) {
        std::memcpy(info.accessorIP, m_settings.block.masterIP, sizeof info.accessorIP);
    }
    if (m_hasInfoRecord) {
        uint8_t bytes[AccessorInfoRecord::kSize];
        info.encode(bytes);
        m_infoRecord.write(0, bytes, sizeof bytes);
    }
    if (m_journal.enabled()) {
        char line[96];
        std::snprintf(line, sizeof line, "publish remote=%u local=%u startError=%d ip=",
                      static_cast<unsigned>(info.remotePort), static_cast<unsigned>(info.localPort),
                      static_cast<int>(startError));
        m_journal.write(line + Journal::safe(fieldText(info.accessorIP)));
    }
    return !m_portEvent || platform::setEvent(m_portEvent.get());
}

int Accessor::run() {
    if (m_faults.dieAt == DieAt::Start) {
        m_journal.write("die start");
        return kExitFault;
    }
    platform::enableProcessPrivilege("SeCreateGlobalPrivilege");

    // Held for the whole life of the process: its existence is how the master sees us running.
    const std::string conditionName = objectName("Condition");
    {
        const platform::KvSecurityAttributes security;
        bool existed = false;
        m_condition.reset(platform::createNamedEvent(conditionName.c_str(), true, false,
                                                     security.get(), &existed));
        if (m_condition && existed) {
            std::fprintf(stderr, "Veltrisk: another accessor serves %s\n",
                         Journal::safe(m_channel.text).c_str());
            m_journal.write("duplicate");
            return kExitDuplicate;
        }
    }
    if (!m_condition) {
        std::fprintf(stderr, "Veltrisk: cannot create %s (error %u)\n",
                     Journal::safe(conditionName).c_str(),
                     static_cast<unsigned>(platform::lastError()));
        m_journal.write("objecterror Condition");
        return kExitObjects;
    }
    if (m_faults.dieAt == DieAt::AfterCondition) {
        m_journal.write("die afterCondition");
        return kExitFault;
    }
    const bool portEventNow = !m_faults.noPortEvent && m_faults.portDelayMs == 0;
    if (!createEvent("sendCmdWaitEventName", &m_resultEvent) ||
        (portEventNow && !createEvent("readAccessorPortEventName", &m_portEvent)) ||
        (!m_faults.noInfoRecord && !createInfoRecord())) {
        return kExitObjects;
    }

    int32_t startError = readBlock();
    const int32_t bound = bindSockets();
    if (startError == ERR_OK) {
        startError = bound;
    }
    if (m_faults.hasStartError) {
        startError = m_faults.startError;
    }
    if (m_faults.portDelayMs != 0) {
        platform::sleepMs(m_faults.portDelayMs);
        if (!m_faults.noPortEvent && !createEvent("readAccessorPortEventName", &m_portEvent)) {
            return kExitObjects;
        }
    }
    if (!publish(startError)) {
        std::fprintf(stderr, "Veltrisk: cannot set the port event\n");
        return kExitObjects;
    }
    if (m_faults.dieAt == DieAt::AfterPorts) {
        m_journal.write("die afterPorts");
        return kExitFault;
    }
    return serve();
}

// ---- running ----

Accessor::Clock::duration Accessor::timeToNextEvent(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    if (!m_pending.empty()) {
        next = m_pending.front().due;
    }
    if (m_nextStatus != Clock::time_point() && m_nextStatus < next) {
        next = m_nextStatus;
    }
    if (next == Clock::time_point::max()) {
        return Clock::duration::max();
    }
    return next > now ? next - now : Clock::duration::zero();
}

int Accessor::serve() {
    if (!m_bound) {
        // Nothing can reach us: stay, so that the master can read the start error, until ended.
        platform::waitFor(m_condition.get(), platform::kWaitInfinite);
        return kExitSocket;
    }
    const std::chrono::milliseconds interval(m_faults.statusIntervalMs);
    m_nextStatus = Clock::now();  // the first report goes out at once
    int exitCode = kExitStopped;
    for (;;) {
        Clock::time_point now = Clock::now();
        const bool reporting = !m_faults.noStatus && m_haveBlock && m_settings.block.masterPort;
        if (!reporting) {
            m_nextStatus = Clock::time_point();
        } else if (m_nextStatus == Clock::time_point()) {
            m_nextStatus = now;
        }
        if (reporting && now >= m_nextStatus) {
            sendStatus();
            // A steady beat; after a long stall the next report is an interval from now.
            m_nextStatus += interval;
            if (m_nextStatus <= now) {
                m_nextStatus = now + interval;
            }
        }
        if (runDueCommands(&exitCode) == Next::Exit) {
            return exitCode;
        }
        const Clock::duration left = timeToNextEvent(Clock::now());
        uint32_t waitMs = platform::kWaitInfinite;
        if (left != Clock::duration::max()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            waitMs = static_cast<uint32_t>(std::min<decltype(ms)>(ms, 0x7FFFFFFE));
        }
        if (m_local.waitReadable(waitMs) && receiveCommands(&exitCode) == Next::Exit) {
            return exitCode;
        }
        drainRemote();
    }
}

Accessor::Next Accessor::receiveCommands(int* exitCode) {
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        if (i > 0 && !m_local.waitReadable(0)) {
            break;
        }
        char sourceIp[16] = {};
        uint16_t sourcePort = 0;
        std::memset(m_receiveBuffer.data(), 0, 8);
        int length;
        try {
            length =
                m_local.recvFrom(m_receiveBuffer.data(), static_cast<int>(m_receiveBuffer.size()),
                                 sourceIp, &sourcePort);
        } catch (const KvBadDatagramException&) {
            // Empty, or longer than any command: its first bytes, if any, are in the buffer.
            const uint8_t* bytes = m_receiveBuffer.data();
            m_journal.write(commandLine("recv", getU32Le(bytes), getU32Le(bytes + 4)) + " len=bad");
            m_journal.write(commandLine("drop", getU32Le(bytes), getU32Le(bytes + 4)) + " bad");
            continue;
        } catch (const KvGeneralException& error) {
            std::fprintf(stderr, "Veltrisk: %s\n", error.what());
            m_journal.write("socketerror local");
            *exitCode = kExitSocket;
            return Next::Exit;
        }
        if (length < 0) {
            break;
        }
        if (onDatagram(m_receiveBuffer.data(), static_cast<size_t>(length), sourceIp, sourcePort,
                       exitCode) == Next::Exit) {
            return Next::Exit;
        }
    }
    return Next::Continue;
}

void Accessor::drainRemote() {
    // Accessors of other hosts are not served here; what they send is read and let go.
    for (int i = 0; i < kDatagramsPerWake && m_remote.waitReadable(0); ++i) {
        char sourceIp[16];
        uint16_t sourcePort = 0;
        try {
            if (m_remote.recvFrom(m_receiveBuffer.data(), static_cast<int>(m_receiveBuffer.size()),
                                  sourceIp, &sourcePort) < 0) {
                return;
            }
        } catch (const KvBadDatagramException&) {
        } catch (const KvGeneralException&) {
            return;
        }
    }
}

bool Accessor::MasterEndpoint::sent(platform::Ipv4Address source, uint16_t sourcePort) const {
    if (!known || (port != 0 && sourcePort != port) || source == platform::kNoAddress ||
        source == platform::kAnyAddress) {
        return false;
    }
    return source == platform::parseIpv4(fieldText(ip).c_str()) || isLocalAddress(source);
}

Accessor::MasterEndpoint::MasterEndpoint(const char (&blockIp)[16], uint16_t blockPort)
    : port(blockPort), known(true) {
    std::memcpy(ip, blockIp, sizeof ip);
}

// Commands come from the master's socket only: the port its block gives, on its address or one
// of this host. A master restarted on another port rewrites the block before its first command,
// so a datagram from elsewhere has the block looked at again, at most every kMasterRecheck: a
// stranger's flood costs a few reads a second.
bool Accessor::fromMaster(const char* sourceIp, uint16_t sourcePort) {
    const platform::Ipv4Address source = platform::parseIpv4(sourceIp);
    if (m_master.sent(source, sourcePort)) {
        return true;
    }
    const Clock::time_point now = Clock::now();
    if (m_lastMasterCheck != Clock::time_point() && now - m_lastMasterCheck < kMasterRecheck) {
        return false;
    }
    m_lastMasterCheck = now;
    std::vector<uint8_t> bytes;
    const char* failure = "";
    AccessorWorkParam block;
    if (fetchBlock(&bytes, &failure) != ERR_OK ||
        block.deserialize(bytes.data(), bytes.size()) < 0) {
        return false;
    }
    m_master = MasterEndpoint{block.masterIP, block.masterPort};
    return m_master.sent(source, sourcePort);
}

Accessor::Next Accessor::onDatagram(const uint8_t* bytes, size_t length, const char* sourceIp,
                                    uint16_t sourcePort, int* exitCode) {
    const uint32_t cmdID = length >= 4 ? getU32Le(bytes) : 0;
    const uint32_t tick = length >= 8 ? getU32Le(bytes + 4) : 0;
    m_journal.write(commandLine("recv", cmdID, tick) + " len=" + std::to_string(length));
    if (!fromMaster(sourceIp, sourcePort)) {
        m_journal.write(commandLine("drop", cmdID, tick) + " foreign");
        return Next::Continue;
    }
    if (m_faults.dieAt == DieAt::OnCommand) {
        m_journal.write("die onCommand");
        *exitCode = kExitFault;
        return Next::Exit;
    }
    if (length < 8) {
        m_journal.write(commandLine("drop", cmdID, tick) + " short");
        return Next::Continue;
    }
    if (!known(cmdID)) {
        m_journal.write(commandLine("drop", cmdID, tick) + " unknown");
        return Next::Continue;
    }
    // A re-send carries the same cmdID and tick, and is the same datagram byte for byte; the
    // stop of every channel differs in its channel alone.
    for (const Pending& pending : m_pending) {
        if (sameBytes(pending.bytes, bytes, length)) {
            m_journal.write(commandLine("drop", cmdID, tick) + " pending");
            return Next::Continue;
        }
    }
    for (const Done& done : m_done) {
        if (sameBytes(done.bytes, bytes, length)) {
            // The master has not seen our answer yet: answer again, do not redo.
            acknowledge(cmdID, tick, done.result, "again");
            return Next::Continue;
        }
    }
    if (!wellFormed(bytes, length)) {
        m_journal.write(commandLine("drop", cmdID, tick) + " malformed");
        return Next::Continue;
    }
    if (m_faults.cmdDelayMs != 0) {
        try {
            m_pending.push_back(
                Pending{std::vector<uint8_t>(bytes, bytes + length), cmdID, tick,
                        Clock::now() + std::chrono::milliseconds(m_faults.cmdDelayMs)});
        } catch (const std::bad_alloc&) {
            m_journal.write(commandLine("drop", cmdID, tick) + " memory");
        }
        return Next::Continue;
    }
    return execute(bytes, length, cmdID, tick, exitCode);
}

Accessor::Next Accessor::runDueCommands(int* exitCode) {
    while (!m_pending.empty() && m_pending.front().due <= Clock::now()) {
        const Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        if (execute(pending.bytes.data(), pending.bytes.size(), pending.cmdID, pending.tick,
                    exitCode) == Next::Exit) {
            return Next::Exit;
        }
    }
    return Next::Continue;
}

Accessor::Next Accessor::execute(const uint8_t* bytes, size_t length, uint32_t cmdID, uint32_t tick,
                                 int* exitCode) {
    bool stop = false;
    bool changed = false;
    int32_t result;
    try {
        result = apply(cmdID, tick, bytes, length, &stop, &changed);
    } catch (const std::bad_alloc&) {
        result = ERR_NO_MEMORY;
    }
    if (changed) {
        journalSettings("settings");
    }
    if (m_faults.hasCmdResult) {
        result = m_faults.cmdResult;
    }
    try {
        if (m_done.size() == kRememberedCommands) {
            m_done.pop_front();
        }
        m_done.push_back(Done{std::vector<uint8_t>(bytes, bytes + length), result});
    } catch (const std::bad_alloc&) {
        // Not remembered: a re-send would run once more, which every command here survives.
    }
    acknowledge(cmdID, tick, result, "exec");
    if (!stop) {
        return Next::Continue;
    }
    if (m_faults.ignoreStop) {
        m_journal.write("ignorestop");
        return Next::Continue;
    }
    m_journal.write("stop");
    *exitCode = kExitStopped;
    return Next::Exit;
}

int32_t Accessor::apply(uint32_t cmdID, uint32_t tick, const uint8_t* bytes, size_t length,
                        bool* stop, bool* changed) {
    AccessorWorkParam& block = m_settings.block;
    switch (cmdID) {
        case SetChannelRecord_ID: {
            RecordCmdMsg message;
            readCommand<SetChannelRecord_ID>(message, bytes, length);
            if (!m_channel.names(message.channelId)) {
                return ERR_NO_CHANNEL;
            }
            const auto* param = reinterpret_cast<const uint8_t*>(message.pParam);
            m_settings.recordParam.assign(param, param + message.dwParamLength);
            block.bRecord = true;
            block.NasID = message.NasID;
            block.storagePath = message.pStoragePath;
            *changed = true;
            return ERR_OK;
        }
        case CancelChannelRecord_ID: {
            ChannelCmdMsg message;
            readCommand<CancelChannelRecord_ID>(message, bytes, length);
            if (!m_channel.names(message.channelId)) {
                return ERR_NO_CHANNEL;
            }
            // As a block of a channel that does not record has it.
            block.bRecord = false;
            block.NasID = -1;
            block.storagePath.clear();
            m_settings.recordParam.clear();
            *changed = true;
            return ERR_OK;
        }
        case SetTSRECParam_ID: {
            TextCmdMsg message;
            readCommand<SetTSRECParam_ID>(message, bytes, length);
            block.TRPAddr = message.pTRPAddr;
            *changed = true;
            return ERR_OK;
        }
        case SetRecordParameter_ID: {
            BlobCmdMsg message;
            readCommand<SetRecordParameter_ID>(message, bytes, length);
            const auto* para = reinterpret_cast<const uint8_t*>(message.pPara);
            m_settings.recordParameter.assign(para, para + message.dwParaLength);
            *changed = true;
            return ERR_OK;
        }
        case SetCorvaneParam_ID: {
            GlobalParamCmdMsg message;
            readCommand<SetCorvaneParam_ID>(message, bytes, length);
            block.regionalID = message.regionalID;
            block.isParseKeyFrame = message.isParseKeyFrame;
            block.maxBandPower = message.maxBandPower;
            block.waitTimeForDisorder = message.waitTimeForDisorder;
            // The datagram carries only this call's URLs; the master's block keeps every call's,
            // each once, so a relaunched accessor and this one hold the same list.
            for (std::string& url : message.IRSurls) {
                if (std::find(block.IRSurls.begin(), block.IRSurls.end(), url) ==
                    block.IRSurls.end()) {
                    block.IRSurls.push_back(std::move(url));
                }
            }
            *changed = true;
            return ERR_OK;
        }
        case SetChannelLiveParam_ID: {
            LiveParamCmdMsg message;
            readCommand<SetChannelLiveParam_ID>(message, bytes, length);
            if (!m_channel.names(message.channelId)) {
                return ERR_NO_CHANNEL;
            }
            block.maxConnNum = message.maxConnNum;
            *changed = true;
            return ERR_OK;
        }
        case NotifyUpdataTopology_ID:
            ++m_settings.topologyUpdates;
            *changed = true;
            return ERR_OK;
        case SyncChannelParam_ID:
            return readBlock();  // journals the block it read
        case StopChannel_ID: {
            ChannelCmdMsg message;
            readCommand<StopChannel_ID>(message, bytes, length);
            if (!m_channel.names(message.channelId)) {
                return ERR_NO_CHANNEL;
            }
            *stop = true;
            return ERR_OK;
        }
        default:
            // Sent to accessors but new to this one: answered, so the master need not wait.
            m_journal.write(commandLine("unsupported", cmdID, tick));
            return ERR_FAILED;
    }
}

void Accessor::acknowledge(uint32_t cmdID, uint32_t tick, int32_t result, const char* what) {
    m_journal.write(commandLine(what, cmdID, tick) + " result=" + std::to_string(result));
    writeRecordInt(AccessorInfoRecord::kCmdResultOffset, result);
    if (!m_faults.cmdNever && m_resultEvent) {
        platform::setEvent(m_resultEvent.get());
    }
}

// ---- status ----

std::string Accessor::statusText() const {
    const AccessorWorkParam& block = m_settings.block;
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "直播中，最大连接数:%d，码流类型:%d",
                  static_cast<int>(block.maxConnNum), static_cast<int>(block.streamType));
    std::string text = numbers;
    if (!block.bRecord) {
        return text + "，未录制";
    }
    std::snprintf(numbers, sizeof numbers,
                  "，录制中，存储:%d，路径:", static_cast<int>(block.NasID));
    return text + numbers + clipped(block.storagePath) + "，录制服务器:" + clipped(block.TRPAddr);
}

void Accessor::sendStatus() {
    StatusReportMsg report;
    report.cmdID = ChannelStatusReport_ID;
    report.channelId = m_channel.id;
    report.statusCode = m_faults.statusCode;
    try {
        report.statusText = m_faults.hasStatusText ? m_faults.statusText : statusText();
    } catch (const std::bad_alloc&) {
        return;
    }
    const int length = report.serialize(m_sendBuffer.data(), static_cast<int>(m_sendBuffer.size()));
    if (length <= 0) {
        return;
    }
    // The master runs on this host: an address that names no host means this one.
    std::string destination = fieldText(m_settings.block.masterIP);
    if (destination.empty() || destination == "0.0.0.0") {
        destination = "127.0.0.1";
    }
    try {
        m_local.sendTo(m_sendBuffer.data(), length, destination.c_str(),
                       m_settings.block.masterPort);
    } catch (const KvGeneralException&) {
        // The master may be gone or not there yet; the next beat tries again.
    }
}

void Accessor::journalSettings(const char* what) {
    if (!m_journal.enabled()) {
        return;
    }
    const AccessorWorkParam& block = m_settings.block;
    char numbers[320];
    std::snprintf(numbers, sizeof numbers,
                  "%s maxConnNum=%d streamType=%d record=%d urls=%u regionalID=%d maxBandPower=%d "
                  "isParseKeyFrame=%d waitTimeForDisorder=%d masterPort=%u NasID=%d paramLength=%u "
                  "recordParameter=%u topology=%u",
                  what, static_cast<int>(block.maxConnNum), static_cast<int>(block.streamType),
                  block.bRecord ? 1 : 0, static_cast<unsigned>(block.IRSurls.size()),
                  static_cast<int>(block.regionalID), static_cast<int>(block.maxBandPower),
                  block.isParseKeyFrame ? 1 : 0, static_cast<int>(block.waitTimeForDisorder),
                  static_cast<unsigned>(block.masterPort), static_cast<int>(block.NasID),
                  static_cast<unsigned>(m_settings.recordParam.size()),
                  static_cast<unsigned>(m_settings.recordParameter.size()),
                  static_cast<unsigned>(m_settings.topologyUpdates));
    std::string line = numbers;
    line += " masterIP=" + Journal::safe(fieldText(block.masterIP));
    line += " TRPAddr=" + Journal::safe(block.TRPAddr);
    line += " storagePath=" + Journal::safe(block.storagePath);
    for (size_t i = 0; i < block.IRSurls.size(); ++i) {
        line += " url" + std::to_string(i) + "=" + Journal::safe(block.IRSurls[i]);
    }
    m_journal.write(line);
}

}  // namespace corvane::accessor
