// The accessor kit behind include/corvane/Accessor.h: the master's own formats (protocol/), named
// objects (ipc/, platform/) and socket (udp/UdpSocket), behind plain C calls.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "accessorkit/AccessorTesting.h"
#include "accessorkit/ChannelText.h"
#include "corvane/Accessor.h"
#include "ipc/KvFileMapping.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "platform/Privilege.h"
#include "platform/Socket.h"
#include "protocol/AccessorInfoRecord.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/ByteCodec.h"
#include "protocol/CommandTable.h"
#include "protocol/ObjectNames.h"
#include "udp/UdpSocket.h"

using namespace corvane;

namespace {

constexpr size_t kRemembered = 16;
constexpr int kRemoteDrainPerCall = 64;
constexpr std::chrono::milliseconds kMasterRecheck(100);
using Clock = std::chrono::steady_clock;

static_assert(CORVANE_ACC_SET_CHANNEL_RECORD == SetChannelRecord_ID &&
                  CORVANE_ACC_CANCEL_CHANNEL_RECORD == CancelChannelRecord_ID &&
                  CORVANE_ACC_SET_TSREC_PARAM == SetTSRECParam_ID &&
                  CORVANE_ACC_SET_RECORD_PARAMETER == SetRecordParameter_ID &&
                  CORVANE_ACC_SET_CORVANE_PARAM == SetCorvaneParam_ID &&
                  CORVANE_ACC_SET_CHANNEL_LIVE_PARAM == SetChannelLiveParam_ID &&
                  CORVANE_ACC_NOTIFY_TOPOLOGY == NotifyUpdataTopology_ID &&
                  CORVANE_ACC_SYNC_CHANNEL_PARAM == SyncChannelParam_ID &&
                  CORVANE_ACC_STOP_CHANNEL == StopChannel_ID,
              "the public command IDs are the protocol's");
static_assert(CORVANE_ACC_DATAGRAM_MAX == kCmdSendBufferSize, "the master's datagram limit");

std::string fieldText(const char (&field)[16]) {
    size_t length = 0;
    while (length < sizeof field && field[length] != '\0') {
        ++length;
    }
    return std::string(field, length);
}

CorvaneAccText textOf(const std::string& text) {
    return CorvaneAccText{text.data(), static_cast<uint32_t>(text.size())};
}

// Where commands may come from, as the block last said.
struct MasterEndpoint {
    char ip[16] = {};
    // 0 only in the all-zero block of a channel never started: no master port to hold a
    // sender to, so only the address is checked.
    uint16_t port = 0;
    bool known = false;  // a block was read; without one nothing is taken

    bool sent(platform::Ipv4Address source, uint16_t sourcePort) const {
        if (!known || (port != 0 && sourcePort != port) || source == platform::kNoAddress ||
            source == platform::kAnyAddress) {
            return false;
        }
        return source == platform::parseIpv4(fieldText(ip).c_str()) ||
               platform::isLocalAddress(source);
    }
};

// Every call runs here: nothing thrown crosses the C boundary.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    } catch (...) {
        return ERR_FAILED;
    }
}

}  // namespace

struct CorvaneAccessor {
    kit::ChannelText channel;
    const char* failure = "";

    platform::UniqueHandle condition;
    platform::UniqueHandle resultEvent;
    platform::UniqueHandle portEvent;
    KvFileMapping infoRecord;  // created and mapped for the handle's life, or not at all
    UdpSocket remote;
    UdpSocket local;
    std::atomic<bool> bound{false};  // sendStatus reads it on any thread

    // The last block read: where the master is. Written by readBlock under statusLock, which
    // sendStatus holds on any thread; the owner thread reads them without it.
    std::mutex statusLock;
    bool haveBlock = false;
    char blockIP[16] = {};
    uint16_t blockPort = 0;
    MasterEndpoint master;
    Clock::time_point lastMasterCheck;

    // The last block parsed, whose texts the caller sees.
    AccessorWorkParam parsed;
    std::vector<uint8_t> parsedRecordBlock;
    std::vector<uint8_t> blockBytes;  // a block read, before it is parsed

    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> sendBuffer;  // under statusLock
    // The variable parts of the command decoded last.
    RecordCmdMsg recordCmd;
    TextCmdMsg textCmd;
    GlobalParamCmdMsg globalCmd;

    // Commands answered, for re-sends; slots are allocated up front.
    std::array<std::vector<uint8_t>, kRemembered> done;
    std::array<int32_t, kRemembered> doneResult{};
    size_t doneCount = 0;
    size_t doneNext = 0;

    std::string objectName(const char* suffix) const {
        return objectnames::kGlobalPrefix + channel.text + suffix;
    }
};

namespace {

// Every event is manual-reset: only the master's reset consumes a signal.
int createEvent(CorvaneAccessor* acc, const char* suffix, platform::UniqueHandle* event,
                bool* existed) {
    const std::string name = acc->objectName(suffix);
    const platform::KvSecurityAttributes security;
    event->reset(platform::createNamedEvent(name.c_str(), true, false, security.get(), existed));
    if (!*event) {
        acc->failure = suffix;
        return ERR_EVENT;
    }
    return ERR_OK;
}

// The block's bytes, read through the file, never a view, so a block someone shrank cannot make
// us fault.
int fetchBlock(CorvaneAccessor* acc) {
    const std::string name = acc->objectName("masterWriteChannelInfo");
    KvFileMapping block;
    const int32_t opened = block.create(name.c_str(), objectnames::kWorkParamBlockSize);
    // 0: the master has not made the block, and this call just did; the close lets it go.
    if (opened != 1 || !block.read(0, acc->blockBytes.data(), objectnames::kWorkParamBlockSize)) {
        acc->failure = opened == 0 ? "missing" : "open";
        return ERR_SHM_READ;
    }
    return ERR_OK;
}

int parseInto(CorvaneAccessor* acc, const uint8_t* bytes, size_t length, CorvaneAccBlock* out) {
    AccessorWorkParam read;
    if (bytes == nullptr || read.deserialize(bytes, length) < 0) {
        acc->failure = "parse";
        return ERR_DESERIALIZE;
    }
    std::vector<uint8_t> recordBlock(read.pParam, read.pParam + read.paramLength);
    read.pParam = nullptr;
    acc->parsed = std::move(read);
    acc->parsedRecordBlock.swap(recordBlock);
    const AccessorWorkParam& block = acc->parsed;
    if (out != nullptr) {
        std::memset(out, 0, sizeof *out);
        std::memcpy(out->masterIP, block.masterIP, sizeof block.masterIP);
        out->masterPort = block.masterPort;
        out->regionalID = block.regionalID;
        out->maxBandPower = block.maxBandPower;
        out->isParseKeyFrame = block.isParseKeyFrame ? 1 : 0;
        out->waitTimeForDisorder = block.waitTimeForDisorder;
        out->urlCount = static_cast<uint32_t>(block.IRSurls.size());
        out->maxConnNum = block.maxConnNum;
        out->streamType = block.streamType;
        out->record = block.bRecord ? 1 : 0;
        out->TRPAddr = textOf(block.TRPAddr);
        out->NasID = block.NasID;
        out->storagePath = textOf(block.storagePath);
        out->recordBlock =
            CorvaneAccText{reinterpret_cast<const char*>(acc->parsedRecordBlock.data()),
                           static_cast<uint32_t>(acc->parsedRecordBlock.size())};
    }
    return ERR_OK;
}

// Commands come from the master's socket only: the port its block gives, on its address or one
// of this host. A master restarted on another port rewrites the block before its first command,
// so a datagram from elsewhere has the block looked at again, at most every kMasterRecheck: a
// stranger's flood costs a few reads a second.
bool fromMaster(CorvaneAccessor* acc, const char* sourceIp, uint16_t sourcePort) {
    const platform::Ipv4Address source = platform::parseIpv4(sourceIp);
    if (acc->master.sent(source, sourcePort)) {
        return true;
    }
    const Clock::time_point now = Clock::now();
    if (acc->lastMasterCheck != Clock::time_point() &&
        now - acc->lastMasterCheck < kMasterRecheck) {
        return false;
    }
    acc->lastMasterCheck = now;
    AccessorWorkParam block;
    if (fetchBlock(acc) != ERR_OK ||
        block.deserialize(acc->blockBytes.data(), acc->blockBytes.size()) < 0) {
        return false;
    }
    std::memcpy(acc->master.ip, block.masterIP, sizeof acc->master.ip);
    acc->master.port = block.masterPort;
    acc->master.known = true;
    return acc->master.sent(source, sourcePort);
}

void clearCommand(CorvaneAccCommand* out) {
    std::memset(out, 0, sizeof *out);
    out->forThisChannel = 1;
}

int dropped(CorvaneAccCommand* out, CorvaneAccDrop why) {
    out->drop = why;
    return why == CORVANE_ACC_DROP_FOREIGN ? ERR_BAD_PARAM : ERR_DESERIALIZE;
}

void takeChannel(CorvaneAccessor* acc, const ChannelId& id, CorvaneAccCommand* out) {
    std::memcpy(out->channel, &id, sizeof out->channel);
    out->forThisChannel = acc->channel.names(id) ? 1 : 0;
}

// The fields of a command the table sends to accessors; false when its layout does not read.
bool decodeFields(CorvaneAccessor* acc, const uint8_t* bytes, size_t length,
                  CorvaneAccCommand* out) {
    switch (findCommand(out->cmdID)->layout) {
        case Layout::Record: {
            if (!decodeCommandAs(bytes, length, &acc->recordCmd)) {
                return false;
            }
            takeChannel(acc, acc->recordCmd.channelId, out);
            out->NasID = acc->recordCmd.NasID;
            out->text = textOf(acc->recordCmd.pStoragePath);
            out->block = CorvaneAccText{acc->recordCmd.pParam, acc->recordCmd.dwParamLength};
            return true;
        }
        case Layout::Channel: {
            ChannelCmdMsg message;
            if (!decodeCommandAs(bytes, length, &message)) {
                return false;
            }
            takeChannel(acc, message.channelId, out);
            return true;
        }
        case Layout::Text:
            if (!decodeCommandAs(bytes, length, &acc->textCmd)) {
                return false;
            }
            out->text = textOf(acc->textCmd.pTRPAddr);
            return true;
        case Layout::Blob: {
            BlobCmdMsg message;
            if (!decodeCommandAs(bytes, length, &message)) {
                return false;
            }
            out->block = CorvaneAccText{message.pPara, message.dwParaLength};
            return true;
        }
        case Layout::GlobalParam: {
            if (!decodeCommandAs(bytes, length, &acc->globalCmd)) {
                return false;
            }
            const GlobalParamCmdMsg& message = acc->globalCmd;
            out->regionalID = message.regionalID;
            out->isParseKeyFrame = message.isParseKeyFrame ? 1 : 0;
            out->maxBandPower = message.maxBandPower;
            out->waitTimeForDisorder = message.waitTimeForDisorder;
            out->urlCount = static_cast<uint32_t>(message.IRSurls.size());
            return true;
        }
        case Layout::LiveParam: {
            LiveParamCmdMsg message;
            if (!decodeCommandAs(bytes, length, &message)) {
                return false;
            }
            takeChannel(acc, message.channelId, out);
            out->maxConnNum = message.maxConnNum;
            return true;
        }
        default: {
            PlainCmdMsg message;
            return decodeCommandAs(bytes, length, &message);
        }
    }
}

// A command for us is one the table sends from the master to an accessor.
bool known(uint32_t cmdID) {
    const CommandRow* row = findCommand(cmdID);
    return row != nullptr && row->direction == Direction::MasterToAccessor;
}

int remembered(const CorvaneAccessor* acc, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < acc->doneCount; ++i) {
        const std::vector<uint8_t>& kept = acc->done[i];
        if (kept.size() == length && std::memcmp(kept.data(), bytes, length) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// `remember`: a re-send of a command answered already is told apart (receive does so).
int classify(CorvaneAccessor* acc, const uint8_t* bytes, size_t length, bool remember,
             CorvaneAccCommand* out) {
    out->bytes = bytes;
    out->length = static_cast<uint32_t>(length);
    out->cmdID = length >= 4 ? getU32Le(bytes) : 0;
    out->tick = length >= 8 ? getU32Le(bytes + 4) : 0;
    if (length < 8) {
        return dropped(out, CORVANE_ACC_DROP_SHORT);
    }
    if (!known(out->cmdID)) {
        return dropped(out, CORVANE_ACC_DROP_UNKNOWN);
    }
    // A re-send carries the same cmdID and tick, and is the same datagram byte for byte; the
    // stop of every channel differs in its channel alone.
    const int kept = remember ? remembered(acc, bytes, length) : -1;
    if (kept >= 0) {
        out->previousResult = acc->doneResult[static_cast<size_t>(kept)];
        return ERR_ALREADY_DONE;
    }
    if (!decodeFields(acc, bytes, length, out)) {
        return dropped(out, CORVANE_ACC_DROP_MALFORMED);
    }
    return ERR_OK;
}

// What is left of a wait of `timeoutMs` begun at `start`; kWaitInfinite stays so.
uint32_t waitLeft(Clock::time_point start, uint32_t timeoutMs) {
    if (timeoutMs == platform::kWaitInfinite) {
        return timeoutMs;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return spent.count() >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent.count());
}

// Accessors of other hosts are not served here; what they send is read and let go.
void drainRemote(CorvaneAccessor* acc) {
    for (int i = 0; i < kRemoteDrainPerCall && acc->remote.waitReadable(0); ++i) {
        char sourceIp[16];
        uint16_t sourcePort = 0;
        try {
            if (acc->remote.recvFrom(acc->receiveBuffer.data(),
                                     static_cast<int>(acc->receiveBuffer.size()), sourceIp,
                                     &sourcePort) < 0) {
                return;
            }
        } catch (const KvBadDatagramException&) {
        } catch (const KvGeneralException&) {
            return;
        }
    }
}

}  // namespace

extern "C" {

int CorvaneAcc_open(const char* commandText, CorvaneAccessor** out) {
    if (out == nullptr) {
        return ERR_BAD_PARAM;
    }
    *out = nullptr;
    if (commandText == nullptr || commandText[0] == '\0') {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        auto* acc = new CorvaneAccessor;
        try {
            acc->channel = kit::parseChannelText(commandText);
            acc->blockBytes.resize(objectnames::kWorkParamBlockSize);
            acc->receiveBuffer.resize(CORVANE_ACC_DATAGRAM_MAX);
            acc->sendBuffer.resize(CORVANE_ACC_DATAGRAM_MAX);
            for (std::vector<uint8_t>& slot : acc->done) {
                slot.reserve(CORVANE_ACC_DATAGRAM_MAX);
            }
        } catch (...) {
            delete acc;
            throw;
        }
        *out = acc;
        return static_cast<int>(ERR_OK);
    });
}

void CorvaneAcc_close(CorvaneAccessor* acc) {
    if (acc != nullptr) {
        if (acc->infoRecord.view()) {
            acc->infoRecord.unmap();
            acc->infoRecord.close();
        }
        delete acc;
    }
}

const char* CorvaneAcc_channelText(const CorvaneAccessor* acc) {
    return acc == nullptr ? "" : acc->channel.text.c_str();
}

const char* CorvaneAcc_lastFailure(const CorvaneAccessor* acc) {
    return acc == nullptr ? "" : acc->failure;
}

int CorvaneAcc_createCondition(CorvaneAccessor* acc) {
    if (acc == nullptr || acc->condition) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        platform::enableProcessPrivilege("SeCreateGlobalPrivilege");
        bool existed = false;
        const int created = createEvent(acc, "Condition", &acc->condition, &existed);
        if (created == ERR_OK && existed) {
            acc->failure = "duplicate";
            return static_cast<int>(ERR_ALREADY_DONE);
        }
        return created;
    });
}

int CorvaneAcc_createObjects(CorvaneAccessor* acc, unsigned which) {
    if (acc == nullptr || (which & ~CORVANE_ACC_ALL_OBJECTS) != 0) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        bool existed = false;
        if ((which & CORVANE_ACC_RESULT_EVENT) && !acc->resultEvent &&
            createEvent(acc, "sendCmdWaitEventName", &acc->resultEvent, &existed) != ERR_OK) {
            return static_cast<int>(ERR_EVENT);
        }
        if ((which & CORVANE_ACC_PORT_EVENT) && !acc->portEvent &&
            createEvent(acc, "readAccessorPortEventName", &acc->portEvent, &existed) != ERR_OK) {
            return static_cast<int>(ERR_EVENT);
        }
        if ((which & CORVANE_ACC_INFO_RECORD) && !acc->infoRecord.view()) {
            const std::string name = acc->objectName("masterReadAccessorInfo");
            // 1 is possible too: someone opened the name by creating it a moment ago; the record
            // is ours. Written through a view kept for life: an answer then costs no system call.
            // The view is checked against the file when it is made; a record shrunk later faults
            // its next answer, as a result event shrunk under its mapping does already.
            if (acc->infoRecord.create(name.c_str(), objectnames::kAccessorInfoRecordSize) < 0 ||
                !acc->infoRecord.map()) {
                acc->infoRecord.close();
                acc->failure = "masterReadAccessorInfo";
                return static_cast<int>(ERR_MAPPING);
            }
            std::memset(acc->infoRecord.view(), 0, objectnames::kAccessorInfoRecordSize);
        }
        return static_cast<int>(ERR_OK);
    });
}

int CorvaneAcc_readBlock(CorvaneAccessor* acc, CorvaneAccBlock* out) {
    if (acc == nullptr) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        int result = fetchBlock(acc);
        if (result == ERR_OK) {
            try {
                result = parseInto(acc, acc->blockBytes.data(), acc->blockBytes.size(), out);
            } catch (const std::bad_alloc&) {
                acc->failure = "memory";
                result = ERR_NO_MEMORY;
            }
        }
        if (result == ERR_OK) {
            const std::lock_guard<std::mutex> lock(acc->statusLock);
            acc->haveBlock = true;
            std::memcpy(acc->blockIP, acc->parsed.masterIP, sizeof acc->blockIP);
            acc->blockPort = acc->parsed.masterPort;
            std::memcpy(acc->master.ip, acc->blockIP, sizeof acc->master.ip);
            acc->master.port = acc->blockPort;
            acc->master.known = true;
        }
        return result;
    });
}

int CorvaneAcc_parseBlock(CorvaneAccessor* acc, const void* bytes, size_t length,
                          CorvaneAccBlock* out) {
    if (acc == nullptr) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] { return parseInto(acc, static_cast<const uint8_t*>(bytes), length, out); });
}

int CorvaneAcc_blockUrl(const CorvaneAccessor* acc, uint32_t index, CorvaneAccText* out) {
    if (acc == nullptr || out == nullptr || index >= acc->parsed.IRSurls.size()) {
        return ERR_BAD_PARAM;
    }
    *out = textOf(acc->parsed.IRSurls[index]);
    return ERR_OK;
}

int CorvaneAcc_bind(CorvaneAccessor* acc) {
    if (acc == nullptr || acc->bound) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        // Without a block the master's address is unknown: every address then.
        const std::string address = acc->haveBlock ? fieldText(acc->blockIP) : std::string();
        try {
            for (UdpSocket* socket : {&acc->remote, &acc->local}) {
                if (!socket->create(platform::SocketType::Datagram) ||
                    !socket->bind(0, address.c_str())) {
                    throw KvSocketException("Socket Exception: no socket", 1);
                }
                // Status reports to a master that is gone must not break later receives.
                UdpSocket::disableUdpConnReset(socket->handle);
            }
        } catch (const KvGeneralException&) {
            acc->failure = "socket";
            return static_cast<int>(ERR_ACC_UDP_DISPATCH);
        }
        acc->bound = true;
        return static_cast<int>(ERR_OK);
    });
}

int CorvaneAcc_ports(const CorvaneAccessor* acc, uint16_t* remotePort, uint16_t* localPort) {
    if (acc == nullptr) {
        return ERR_BAD_PARAM;
    }
    auto* self = const_cast<CorvaneAccessor*>(acc);
    if (remotePort != nullptr) {
        *remotePort = acc->bound ? self->remote.boundPort() : 0;
    }
    if (localPort != nullptr) {
        *localPort = acc->bound ? self->local.boundPort() : 0;
    }
    return acc->bound ? ERR_OK : ERR_NOT_STARTED;
}

int CorvaneAcc_publish(CorvaneAccessor* acc, int32_t startError) {
    if (acc == nullptr) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        AccessorInfoRecord info;
        if (startError == ERR_OK && acc->bound) {
            info.remotePort = acc->remote.boundPort();
            info.localPort = acc->local.boundPort();
        }
        info.startError = startError;
        // Commands are served on the master's address.
        if (acc->haveBlock) {
            std::memcpy(info.accessorIP, acc->blockIP, sizeof info.accessorIP);
        }
        if (uint8_t* record = acc->infoRecord.view()) {
            info.encode(record);
        }
        // Only after the record: the master reads it as soon as it sees the event.
        if (acc->portEvent && !platform::setEvent(acc->portEvent.get())) {
            acc->failure = "readAccessorPortEventName";
            return static_cast<int>(ERR_EVENT);
        }
        return static_cast<int>(ERR_OK);
    });
}

int CorvaneAcc_receive(CorvaneAccessor* acc, uint32_t timeoutMs, CorvaneAccCommand* out) {
    if (acc == nullptr || out == nullptr) {
        return ERR_BAD_PARAM;
    }
    clearCommand(out);
    if (!acc->bound) {
        return ERR_NOT_STARTED;
    }
    return guarded([&] {
        // One wait watches both sockets, so a command costs no look at the other one. Traffic
        // on the remote socket is let go, and the command socket gets what is left of the wait.
        const Clock::time_point waitStart = Clock::now();
        const unsigned ready = UdpSocket::waitReadableEither(acc->local, acc->remote, timeoutMs);
        if ((ready & platform::kSecondReadable) != 0) {
            drainRemote(acc);
            if ((ready & platform::kFirstReadable) == 0 &&
                !acc->local.waitReadable(waitLeft(waitStart, timeoutMs))) {
                return static_cast<int>(ERR_TIMEOUT);
            }
        } else if ((ready & platform::kFirstReadable) == 0) {
            return static_cast<int>(ERR_TIMEOUT);
        }
        uint8_t* buffer = acc->receiveBuffer.data();
        std::memset(buffer, 0, 8);
        int length;
        try {
            length = acc->local.recvFrom(buffer, static_cast<int>(acc->receiveBuffer.size()),
                                         out->sourceIP, &out->sourcePort);
        } catch (const KvBadDatagramException&) {
            // Empty, or longer than any command: its first bytes, if any, are in the buffer.
            out->cmdID = getU32Le(buffer);
            out->tick = getU32Le(buffer + 4);
            return dropped(out, CORVANE_ACC_DROP_BAD);
        } catch (const KvGeneralException&) {
            acc->failure = "socket";
            return static_cast<int>(ERR_ACC_UDP_DISPATCH);
        }
        if (length < 0) {
            return static_cast<int>(ERR_TIMEOUT);
        }
        const size_t size = static_cast<size_t>(length);
        if (!fromMaster(acc, out->sourceIP, out->sourcePort)) {
            out->bytes = buffer;
            out->length = static_cast<uint32_t>(size);
            out->cmdID = size >= 4 ? getU32Le(buffer) : 0;
            out->tick = size >= 8 ? getU32Le(buffer + 4) : 0;
            return dropped(out, CORVANE_ACC_DROP_FOREIGN);
        }
        return classify(acc, buffer, size, true, out);
    });
}

int CorvaneAcc_decodeCommand(CorvaneAccessor* acc, const void* bytes, size_t length,
                             CorvaneAccCommand* out) {
    if (acc == nullptr || out == nullptr || (bytes == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    clearCommand(out);
    if (length > CORVANE_ACC_DATAGRAM_MAX) {
        return dropped(out, CORVANE_ACC_DROP_BAD);
    }
    return guarded(
        [&] { return classify(acc, static_cast<const uint8_t*>(bytes), length, false, out); });
}

int CorvaneAcc_commandUrl(const CorvaneAccessor* acc, uint32_t index, CorvaneAccText* out) {
    if (acc == nullptr || out == nullptr || index >= acc->globalCmd.IRSurls.size()) {
        return ERR_BAD_PARAM;
    }
    *out = textOf(acc->globalCmd.IRSurls[index]);
    return ERR_OK;
}

int CorvaneAcc_acknowledge(CorvaneAccessor* acc, const CorvaneAccCommand* cmd, int32_t result,
                           unsigned flags) {
    if (acc == nullptr || cmd == nullptr || (cmd->bytes == nullptr && cmd->length != 0)) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        if (cmd->length <= CORVANE_ACC_DATAGRAM_MAX && cmd->length > 0 &&
            remembered(acc, cmd->bytes, cmd->length) < 0) {
            // Each slot holds a datagram's worth already: no allocation here.
            std::vector<uint8_t>& slot = acc->done[acc->doneNext];
            slot.assign(cmd->bytes, cmd->bytes + cmd->length);
            acc->doneResult[acc->doneNext] = result;
            acc->doneNext = (acc->doneNext + 1) % kRemembered;
            acc->doneCount = std::min(acc->doneCount + 1, kRemembered);
        }
        // The record first: the master reads it as soon as it sees the event.
        if (uint8_t* record = acc->infoRecord.view()) {
            putI32Le(record + AccessorInfoRecord::kCmdResultOffset, result);
        }
        if ((flags & CORVANE_ACC_ACK_NO_EVENT) == 0 && acc->resultEvent &&
            !platform::setEvent(acc->resultEvent.get())) {
            acc->failure = "sendCmdWaitEventName";
            return static_cast<int>(ERR_EVENT);
        }
        return static_cast<int>(ERR_OK);
    });
}

int CorvaneAcc_sendStatus(CorvaneAccessor* acc, int32_t statusCode, const char* text,
                          uint32_t length) {
    if (acc == nullptr || (text == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    return guarded([&] {
        const std::lock_guard<std::mutex> lock(acc->statusLock);
        if (!acc->bound || !acc->haveBlock || acc->blockPort == 0) {
            return static_cast<int>(ERR_NOT_STARTED);
        }
        StatusReportMsg report;
        report.cmdID = ChannelStatusReport_ID;
        report.channelId = acc->channel.id;
        report.statusCode = statusCode;
        report.statusText.assign(text == nullptr ? "" : text, length);
        const int size =
            report.serialize(acc->sendBuffer.data(), static_cast<int>(acc->sendBuffer.size()));
        if (size <= 0) {
            return static_cast<int>(ERR_UDP_SEND);
        }
        // The master runs on this host: an address that names no host means this one.
        std::string destination = fieldText(acc->blockIP);
        if (destination.empty() || destination == "0.0.0.0") {
            destination = "127.0.0.1";
        }
        try {
            acc->local.sendTo(acc->sendBuffer.data(), size, destination.c_str(), acc->blockPort);
        } catch (const KvGeneralException&) {
            return static_cast<int>(ERR_UDP_SEND);
        }
        return static_cast<int>(ERR_OK);
    });
}

}  // extern "C"
