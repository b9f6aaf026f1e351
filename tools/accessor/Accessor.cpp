// Veltrisk's start-up, command loop and status reports.
#include "Accessor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "accessorkit/AccessorTesting.h"
#include "platform/Event.h"
#include "platform/Time.h"
#include "protocol/CommandTable.h"
#include "protocol/ObjectNames.h"

namespace corvane::accessor {

namespace {

// Longest part of a free-form text that goes into a status report. For example, a 250-character
// storage path is reported as its first 200 characters plus "...".
constexpr size_t kStatusTextPart = 200;

std::string fieldText(const char (&field)[16]) {
    size_t length = 0;
    while (length < sizeof field && field[length] != '\0') {
        ++length;
    }
    return std::string(field, length);
}

// Text of exactly 200 characters comes back unchanged; 201 characters become 203 (200 plus "...").
std::string clipped(const std::string& text) {
    return text.size() > kStatusTextPart ? text.substr(0, kStatusTextPart) + "..." : text;
}

// Built from pointer and length, so the kit's text needs no terminator and an embedded NUL is
// kept.
std::string textOf(const CorvaneAccText& text) {
    return std::string(text.data, text.length);
}

// Head of a journal line, "<what> <cmdID> <tick>". The words passed in here are short, so the
// 64-byte buffer holds the whole head.
std::string commandLine(const char* what, uint32_t cmdID, uint32_t tick) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %u %u", what, static_cast<unsigned>(cmdID),
                  static_cast<unsigned>(tick));
    return line;
}

// onDatagram calls this only after BAD, FOREIGN and KEPT are handled, so it names "short",
// "unknown", or "malformed" for any other reason.
const char* dropWord(CorvaneAccDrop drop) {
    switch (drop) {
        case CORVANE_ACC_DROP_FOREIGN:
            return "foreign";
        case CORVANE_ACC_DROP_BAD:
            return "bad";
        case CORVANE_ACC_DROP_SHORT:
            return "short";
        case CORVANE_ACC_DROP_UNKNOWN:
            return "unknown";
        default:
            return "malformed";
    }
}

}  // namespace

// Keeps references to faults and journal, so both must outlive the Accessor. The kit is opened
// only in run().
Accessor::Accessor(const std::string& channelText, const Faults& faults, Journal& journal)
    : m_channelText(channelText), m_faults(faults), m_journal(journal) {}

// On failure, prints the object's full name (global prefix, channel text, suffix) and journals
// "objecterror <suffix>". run() then returns kExitObjects.
bool Accessor::createObject(unsigned which, const char* suffix) {
    if (m_kit.createObjects(which)) {
        return true;
    }
    std::fprintf(stderr, "Veltrisk: cannot create %s%s%s\n", objectnames::kGlobalPrefix,
                 Journal::safe(m_channelText).c_str(), suffix);
    m_journal.write("objecterror " + Journal::safe(suffix, std::strlen(suffix)));
    return false;
}

// Its result serves twice: run() uses it as the start error, and SyncChannelParam_ID returns it as
// its command result.
int32_t Accessor::readBlock() {
    acc::Block read;
    const acc::Result result = m_kit.readBlock(&read);
    if (!result) {
        // The journal shows "memory" for ERR_NO_MEMORY and otherwise the kit's own failure text,
        // then the numeric code.
        m_journal.write(std::string("blockerror ") +
                        (result.code() == ERR_NO_MEMORY ? "memory" : m_kit.lastFailure()) +
                        " result=" + std::to_string(result.code()));
        return result.code();
    }
    // The block is built locally and moved in only after the copies that can throw. A bad_alloc
    // part-way therefore leaves m_settings.block and m_haveBlock as they were.
    try {
        AccessorWorkParam block;
        // The terminator is copied when it fits; a longer address is cut at the field size without
        // one, which fieldText tolerates.
        std::memcpy(block.masterIP, read.masterIP.c_str(),
                    std::min(read.masterIP.size() + 1, sizeof block.masterIP));
        block.masterPort = read.masterPort;
        block.regionalID = read.regionalID;
        block.maxBandPower = read.maxBandPower;
        block.isParseKeyFrame = read.isParseKeyFrame;
        block.waitTimeForDisorder = read.waitTimeForDisorder;
        block.IRSurls = std::move(read.urls);
        block.maxConnNum = read.maxConnNum;
        block.streamType = read.streamType;
        block.bRecord = read.record;
        block.TRPAddr = std::move(read.TRPAddr);
        block.NasID = read.NasID;
        block.storagePath = std::move(read.storagePath);
        m_settings.recordParam.assign(read.recordBlock.begin(), read.recordBlock.end());
        m_settings.block = std::move(block);
        m_haveBlock = true;
    } catch (const std::bad_alloc&) {
        m_journal.write("blockerror memory result=-89");
        return ERR_NO_MEMORY;
    }
    // The settings are journalled only when the whole block was taken.
    journalSettings("block");
    return ERR_OK;
}

// Ports are journalled as 0 when start failed. Only ERR_EVENT from the kit makes this return
// false; any other publish code counts as success.
bool Accessor::publish(int32_t startError) {
    const acc::Result published = m_kit.publish(startError);
    if (m_journal.enabled()) {
        const uint16_t remote = startError == ERR_OK ? m_kit.remotePort() : 0;
        const uint16_t local = startError == ERR_OK ? m_kit.localPort() : 0;
        char line[96];
        std::snprintf(line, sizeof line,
                      "publish remote=%u local=%u startError=%d ip=", static_cast<unsigned>(remote),
                      static_cast<unsigned>(local), static_cast<int>(startError));
        // The ip field stays empty until a block has been read.
        m_journal.write(line + Journal::safe(m_haveBlock ? fieldText(m_settings.block.masterIP)
                                                         : std::string()));
    }
    return published.code() != ERR_EVENT;
}

// The order is fixed: open the kit, create Condition, create the events and info record, read the
// block, bind, publish, then serve. The dieAt faults cut in before the kit, after Condition, and
// after publishing.
int Accessor::run() {
    if (m_faults.dieAt == DieAt::Start) {
        m_journal.write("die start");
        return kExitFault;
    }
    m_kit = acc::Accessor(m_channelText.c_str());
    if (!m_kit.opened()) {
        std::fprintf(stderr, "Veltrisk: out of memory\n");
        return kExitObjects;
    }
    // Held for the whole life of the process: its existence is how the master sees us running.
    const acc::Result condition = m_kit.createCondition();
    // ERR_ALREADY_DONE on the Condition means it exists already, so this channel is served
    // elsewhere and start-up ends with kExitDuplicate.
    if (condition.code() == ERR_ALREADY_DONE) {
        std::fprintf(stderr, "Veltrisk: another accessor serves %s\n",
                     Journal::safe(m_channelText).c_str());
        m_journal.write("duplicate");
        return kExitDuplicate;
    }
    if (!condition) {
        std::fprintf(stderr, "Veltrisk: cannot create %s%sCondition\n", objectnames::kGlobalPrefix,
                     Journal::safe(m_channelText).c_str());
        m_journal.write("objecterror Condition");
        return kExitObjects;
    }
    if (m_faults.dieAt == DieAt::AfterCondition) {
        m_journal.write("die afterCondition");
        return kExitFault;
    }
    // With a port delay, the port event is made later, after the delay; with noPortEvent it is
    // never made. The || chain stops at the first object that fails.
    const bool portEventNow = !m_faults.noPortEvent && m_faults.portDelayMs == 0;
    if (!createObject(CORVANE_ACC_RESULT_EVENT, "sendCmdWaitEventName") ||
        (portEventNow && !createObject(CORVANE_ACC_PORT_EVENT, "readAccessorPortEventName")) ||
        (!m_faults.noInfoRecord &&
         !createObject(CORVANE_ACC_INFO_RECORD, "masterReadAccessorInfo"))) {
        return kExitObjects;
    }

    // A failed block read does not end start-up: binding still runs, and the failure becomes the
    // start error the master sees.
    int32_t startError = readBlock();
    const int32_t bound = m_kit.bind().code();
    if (bound == ERR_OK) {
        m_bound = true;
    } else {
        std::fprintf(stderr, "Veltrisk: cannot bind its sockets\n");
        m_journal.write("socketerror result=-95");
    }
    // A block error wins over a bind error, and a startError fault overrides both. For example, if
    // the read fails with ERR_NO_MEMORY and bind also fails, the start error stays ERR_NO_MEMORY.
    if (startError == ERR_OK) {
        startError = bound;
    }
    if (m_faults.hasStartError) {
        startError = m_faults.startError;
    }
    // Under portDelay the port event appears only after sleeping, still before publish, so the
    // master waits that long for it.
    if (m_faults.portDelayMs != 0) {
        platform::sleepMs(m_faults.portDelayMs);
        if (!m_faults.noPortEvent &&
            !createObject(CORVANE_ACC_PORT_EVENT, "readAccessorPortEventName")) {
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
    // m_pending is in due order, since each entry is pushed with now plus the same cmdDelay. Its
    // front is therefore the earliest command. A zero m_nextStatus means no report is scheduled.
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
    // An overdue event gives zero, so the loop handles it at once instead of waiting.
    return next > now ? next - now : Clock::duration::zero();
}

int Accessor::serve() {
    if (!m_bound) {
        // Nothing can reach us: stay, so that the master can read the start error, until ended.
        for (;;) {
            platform::sleepMs(60000);
        }
    }
    // The interval is set once, so it stays fixed for the whole serve loop.
    const std::chrono::milliseconds interval(m_faults.statusIntervalMs);
    m_nextStatus = Clock::now();  // the first report goes out at once
    int exitCode = kExitStopped;
    for (;;) {
        Clock::time_point now = Clock::now();
        // Reports need a block with a nonzero master port and no noStatus fault. Clearing the
        // schedule while not reporting means a block that later starts reporting (for example via
        // SyncChannelParam_ID) gets its first report at once.
        const bool reporting = !m_faults.noStatus && m_haveBlock && m_settings.block.masterPort;
        if (!reporting) {
            m_nextStatus = Clock::time_point();
        } else if (m_nextStatus == Clock::time_point()) {
            m_nextStatus = now;
        }
        // With an interval of 1000 ms due at 5000 and a wake at 5003, the next report is due at
        // 6000. After a stall to 8200, 6000 is past, so the next becomes 9200, with no burst of
        // catch-up reports.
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
        // The clock is read again because commands may have taken time since the loop began.
        const Clock::duration left = timeToNextEvent(Clock::now());
        uint32_t waitMs = platform::kWaitInfinite;
        if (left != Clock::duration::max()) {
            // Rounded up so the wait never ends just before the due time and spins. The value is
            // clamped to a finite cap.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            waitMs = static_cast<uint32_t>(std::min<decltype(ms)>(ms, 0x7FFFFFFE));
        }
        if (receiveCommand(waitMs, &exitCode) == Next::Exit) {
            return exitCode;
        }
    }
}

// One datagram per wake: the loop's timers get their turn between datagrams anyway, and a look
// for more after each would cost every command a system call of its own.
Accessor::Next Accessor::receiveCommand(uint32_t waitMs, int* exitCode) {
    // ERR_TIMEOUT and ERR_NO_MEMORY just return to the loop; a dispatch failure or ERR_NOT_STARTED
    // ends the process. Every other code, ERR_ALREADY_DONE included, goes to onDatagram.
    CorvaneAccCommand command;
    const int received = m_kit.receive(waitMs, &command).code();
    if (received == ERR_TIMEOUT || received == ERR_NO_MEMORY) {
        return Next::Continue;
    }
    if (received == ERR_ACC_UDP_DISPATCH || received == ERR_NOT_STARTED) {
        std::fprintf(stderr, "Veltrisk: the command socket failed\n");
        m_journal.write("socketerror local");
        *exitCode = kExitSocket;
        return Next::Exit;
    }
    return onDatagram(received, command, exitCode);
}

// The order of checks matters. A foreign datagram is dropped before the onCommand fault is
// checked, so it never triggers that fault; short or unknown ones do.
Accessor::Next Accessor::onDatagram(int received, const CorvaneAccCommand& command, int* exitCode) {
    const uint32_t cmdID = command.cmdID;
    const uint32_t tick = command.tick;
    // Both lines for a bad datagram are written even when the journal is disabled.
    if (command.drop == CORVANE_ACC_DROP_BAD) {
        m_journal.write(commandLine("recv", cmdID, tick) + " len=bad");
        m_journal.write(commandLine("drop", cmdID, tick) + " bad");
        return Next::Continue;
    }
    if (m_journal.enabled()) {  // the lines of every command are not made for nobody
        m_journal.write(commandLine("recv", cmdID, tick) +
                        " len=" + std::to_string(command.length));
    }
    if (command.drop == CORVANE_ACC_DROP_FOREIGN) {
        m_journal.write(commandLine("drop", cmdID, tick) + " foreign");
        return Next::Continue;
    }
    if (m_faults.dieAt == DieAt::OnCommand) {
        m_journal.write("die onCommand");
        *exitCode = kExitFault;
        return Next::Exit;
    }
    if (command.drop != CORVANE_ACC_KEPT) {
        m_journal.write(commandLine("drop", cmdID, tick) + " " + dropWord(command.drop));
        return Next::Continue;
    }
    // ERR_ALREADY_DONE marks a repeat of a command already run: its previousResult is sent back
    // and apply is not called.
    if (received == ERR_ALREADY_DONE) {
        // The master has not seen our answer yet: answer again, do not redo.
        acknowledge(command, command.previousResult, "again");
        return Next::Continue;
    }
    // A datagram byte-identical to one still waiting out its delay is dropped rather than queued
    // twice.
    for (const Pending& pending : m_pending) {
        if (pending.bytes.size() == command.length &&
            std::memcmp(pending.bytes.data(), command.bytes, command.length) == 0) {
            m_journal.write(commandLine("drop", cmdID, tick) + " pending");
            return Next::Continue;
        }
    }
    // Under cmdDelay the bytes are copied and runDueCommands runs them later. If the copy fails,
    // the command is dropped with no acknowledgement.
    if (m_faults.cmdDelayMs != 0) {
        try {
            m_pending.push_back(
                Pending{std::vector<uint8_t>(command.bytes, command.bytes + command.length),
                        Clock::now() + std::chrono::milliseconds(m_faults.cmdDelayMs)});
        } catch (const std::bad_alloc&) {
            m_journal.write(commandLine("drop", cmdID, tick) + " memory");
        }
        return Next::Continue;
    }
    return execute(command, exitCode);
}

// Runs the commands whose due time has passed, front first, and returns as soon as one asks to
// exit, leaving the rest queued.
Accessor::Next Accessor::runDueCommands(int* exitCode) {
    while (!m_pending.empty() && m_pending.front().due <= Clock::now()) {
        const Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        // Decoded again from the copy: what the kit decoded last has been replaced since.
        CorvaneAccCommand command;
        // A copy that no longer decodes is dropped without an acknowledgement or journal line.
        if (CorvaneAcc_decodeCommand(m_kit.handle(), pending.bytes.data(), pending.bytes.size(),
                                     &command) != ERR_OK) {
            continue;
        }
        if (execute(command, exitCode) == Next::Exit) {
            return Next::Exit;
        }
    }
    return Next::Continue;
}

// The acknowledgement goes out before a stop is honoured, so the master has its answer before the
// process exits.
Accessor::Next Accessor::execute(const CorvaneAccCommand& command, int* exitCode) {
    bool stop = false;
    bool changed = false;
    int32_t result;
    try {
        result = apply(command, &stop, &changed);
    } catch (const std::bad_alloc&) {
        result = ERR_NO_MEMORY;
    }
    if (changed) {
        journalSettings("settings");
    }
    // A cmdResult fault replaces the real result, but the settings change from apply is kept.
    if (m_faults.hasCmdResult) {
        result = m_faults.cmdResult;
    }
    acknowledge(command, result, "exec");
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

// A channel command that is not for this channel returns ERR_NO_CHANNEL and changes nothing.
// *changed is set only when settings changed, and *stop only for StopChannel_ID.
int32_t Accessor::apply(const CorvaneAccCommand& command, bool* stop, bool* changed) {
    AccessorWorkParam& block = m_settings.block;
    switch (command.cmdID) {
        case SetChannelRecord_ID: {
            if (!command.forThisChannel) {
                return ERR_NO_CHANNEL;
            }
            // The payload bytes replace recordParam wholesale, so a zero length leaves it empty.
            const auto* param = reinterpret_cast<const uint8_t*>(command.block.data);
            m_settings.recordParam.assign(param, param + command.block.length);
            block.bRecord = true;
            block.NasID = command.NasID;
            block.storagePath = textOf(command.text);
            *changed = true;
            return ERR_OK;
        }
        case CancelChannelRecord_ID:
            if (!command.forThisChannel) {
                return ERR_NO_CHANNEL;
            }
            // As a block of a channel that does not record has it.
            block.bRecord = false;
            block.NasID = -1;
            block.storagePath.clear();
            m_settings.recordParam.clear();
            *changed = true;
            return ERR_OK;
        case SetTSRECParam_ID:
            block.TRPAddr = textOf(command.text);
            *changed = true;
            return ERR_OK;
        case SetRecordParameter_ID: {
            const auto* para = reinterpret_cast<const uint8_t*>(command.block.data);
            m_settings.recordParameter.assign(para, para + command.block.length);
            *changed = true;
            return ERR_OK;
        }
        case SetCorvaneParam_ID:
            block.regionalID = command.regionalID;
            block.isParseKeyFrame = command.isParseKeyFrame != 0;
            block.maxBandPower = command.maxBandPower;
            block.waitTimeForDisorder = command.waitTimeForDisorder;
            // The datagram carries only this call's URLs; the master's block keeps every call's,
            // each once, so a relaunched accessor and this one hold the same list.
            for (uint32_t i = 0; i < command.urlCount; ++i) {
                CorvaneAccText text;
                CorvaneAcc_commandUrl(m_kit.handle(), i, &text);
                std::string url = textOf(text);
                if (std::find(block.IRSurls.begin(), block.IRSurls.end(), url) ==
                    block.IRSurls.end()) {
                    block.IRSurls.push_back(std::move(url));
                }
            }
            *changed = true;
            return ERR_OK;
        case SetChannelLiveParam_ID:
            if (!command.forThisChannel) {
                return ERR_NO_CHANNEL;
            }
            block.maxConnNum = command.maxConnNum;
            *changed = true;
            return ERR_OK;
        case NotifyUpdataTopology_ID:
            ++m_settings.topologyUpdates;
            *changed = true;
            return ERR_OK;
        case SyncChannelParam_ID:
            // This rereads the whole block, which undoes earlier commands' changes to it and to
            // recordParam. recordParameter and topologyUpdates are left as they were.
            return readBlock();  // journals the block it read
        case StopChannel_ID:
            if (!command.forThisChannel) {
                return ERR_NO_CHANNEL;
            }
            *stop = true;
            return ERR_OK;
        default:
            // Sent to accessors but new to this one: answered, so the master need not wait.
            m_journal.write(commandLine("unsupported", command.cmdID, command.tick));
            return ERR_FAILED;
    }
}

// Journals "<what> <cmdID> <tick> result=<n>" only when the journal is on. Under cmdNever, the kit
// is given CORVANE_ACC_ACK_NO_EVENT.
void Accessor::acknowledge(const CorvaneAccCommand& command, int32_t result, const char* what) {
    if (m_journal.enabled()) {
        m_journal.write(commandLine(what, command.cmdID, command.tick) +
                        " result=" + std::to_string(result));
    }
    // cmdNever needs the test flag, which the class does not offer.
    CorvaneAcc_acknowledge(m_kit.handle(), &command, result,
                           m_faults.cmdNever ? CORVANE_ACC_ACK_NO_EVENT : 0);
}

// ---- status ----

std::string Accessor::statusText() const {
    // The first part holds the connection count and stream type. A block that does not record ends
    // there; one that records adds NasID, the clipped storage path and the clipped TRPAddr.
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

// A statusText fault replaces the built text. If building the text runs out of memory, this beat
// is skipped.
void Accessor::sendStatus() {
    std::string text;
    try {
        text = m_faults.hasStatusText ? m_faults.statusText : statusText();
    } catch (const std::bad_alloc&) {
        return;
    }
    // The master may be gone or not there yet; the next beat tries again.
    m_kit.sendStatus(m_faults.statusCode, text);
}

// Nothing is built when the journal is off. The numbers go through a 320-byte buffer, while the
// free-form strings are appended afterwards through Journal::safe, one "urlN=" per URL starting at
// url0.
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
