// Corvane's accessor kit for C++17: an accessor object that owns its handle, and a run loop that
// serves the master (docs/protocol.md). Everything here is inline over the C calls of
// Accessor.h, so the shared library keeps a C interface: an accessor built with any C++ compiler
// and standard library links it, and none of our C++ runtime crosses into it.
#ifndef CORVANE_ACCESSOR_HPP
#define CORVANE_ACCESSOR_HPP

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Accessor.h"

namespace corvane::acc {

// A result code of Corvane.h: ok(), or the failure's code.
class Result {
  public:
    constexpr Result() noexcept = default;
    constexpr explicit Result(int code) noexcept : m_code(code) {}
    constexpr bool ok() const noexcept { return m_code == ERR_OK; }
    constexpr explicit operator bool() const noexcept { return ok(); }
    constexpr int code() const noexcept { return m_code; }
    friend constexpr bool operator==(Result a, Result b) noexcept { return a.m_code == b.m_code; }
    friend constexpr bool operator!=(Result a, Result b) noexcept { return a.m_code != b.m_code; }

  private:
    int m_code = ERR_OK;
};

// How Accessor::start ended.
enum class Start {
    Serving,        // the ports are published: run()
    Failed,         // the start error is published: run() all the same, it stays until ended
    AnotherServes,  // "Condition" existed: another accessor serves the channel; exit at once
    Unusable,       // an object could not be made or the port event not set (error()): exit
};

// The work parameter block, copied out of the handle.
struct Block {
    std::string masterIP;
    uint16_t masterPort = 0;
    int32_t regionalID = 0;
    int32_t maxBandPower = 0;
    bool isParseKeyFrame = false;
    int32_t waitTimeForDisorder = 0;
    std::vector<std::string> urls;
    int32_t maxConnNum = 0;
    int32_t streamType = 0;
    bool record = false;  // the four fields below hold the recording section
    std::string TRPAddr;
    int32_t NasID = 0;
    std::string storagePath;
    std::string recordBlock;
};

// What 103 and 107 carry; the views live while the handler runs.
struct RecordSettings {
    int32_t NasID = 0;
    std::string_view storagePath;
    std::string_view recordBlock;
};
struct GlobalSettings {  // the four numbers replace, the URLs are this call's only
    int32_t regionalID = 0;
    bool isParseKeyFrame = false;
    int32_t maxBandPower = 0;
    int32_t waitTimeForDisorder = 0;
    std::vector<std::string_view> urls;
};

struct StatusReport {
    int32_t code = 0;
    std::string text;  // GBK: gbkFromUtf8 makes it from UTF-8
};

// What Accessor::run calls. Each command handler returns the command's result (0: done; a
// negative code of Corvane.h). A command whose handler is empty is answered ERR_FAILED, as the
// protocol asks of a command an accessor does not serve, except 110 and 111 (see run). A
// handler that throws is answered ERR_NO_MEMORY (std::bad_alloc) or ERR_FAILED.
struct Handlers {
    std::function<int32_t(const RecordSettings&)> setChannelRecord;     // 103
    std::function<int32_t()> cancelChannelRecord;                       // 104
    std::function<int32_t(std::string_view TRPAddr)> setTSRECParam;     // 105
    std::function<int32_t(std::string_view block)> setRecordParameter;  // 106
    std::function<int32_t(const GlobalSettings&)> setCorvaneParam;      // 107
    std::function<int32_t(int32_t maxConnNum)> setChannelLiveParam;     // 108
    std::function<int32_t()> notifyTopology;                            // 109
    // 110: called with the block the loop has just read again; a failed read is answered with
    // its code and this is not called. Empty: answered 0 after a good read.
    std::function<int32_t(const Block&)> syncChannelParam;
    // 111 for this channel: answered 0, this is called, and run() returns.
    std::function<void()> stopChannel;
    // Called for the first report at once and then every statusPeriod, on a steady beat; empty:
    // no reports. A report that cannot be sent waits for the next beat.
    std::function<StatusReport()> status;
    std::chrono::milliseconds statusPeriod{1000};
    // Told of every datagram dropped unanswered (from a stranger, malformed), to log it.
    std::function<void(const CorvaneAccCommand&)> dropped;
};

// GBK bytes of a UTF-8 text; nothing when it is not UTF-8 or holds a character GBK lacks.
inline std::optional<std::string> gbkFromUtf8(std::string_view utf8) {
    std::string gbk(utf8.size(), '\0');  // GBK never takes more bytes than UTF-8
    size_t written = 0;
    if (CorvaneAcc_gbkFromUtf8(utf8.data(), utf8.size(), gbk.data(), gbk.size(), &written) !=
        ERR_OK) {
        return std::nullopt;
    }
    gbk.resize(written);
    return gbk;
}

// One channel's accessor: owns the kit's handle, and with it every object and socket, which it
// closes when destroyed. Movable, not copyable. Use it from one thread, but for sendStatus.
class Accessor {
  public:
    Accessor() noexcept = default;
    // Opens a handle for the channel of `commandText` (the master's whole command line); creates
    // nothing yet. opened() tells whether that worked.
    explicit Accessor(const char* commandText) noexcept
        : m_opened(CorvaneAcc_open(commandText, &m_acc)) {}
    // The same for the command line the master gave this process (pass main's argc and argv).
    static Accessor fromCommandLine(int argc, char** argv) noexcept {
        Accessor accessor;
        accessor.m_opened = Result(CorvaneAcc_openCommandLine(argc, argv, &accessor.m_acc));
        return accessor;
    }
    ~Accessor() { CorvaneAcc_close(m_acc); }
    Accessor(Accessor&& other) noexcept { swap(other); }
    Accessor& operator=(Accessor&& other) noexcept {
        Accessor gone(std::move(other));
        swap(gone);
        return *this;
    }
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    Result opened() const noexcept { return m_opened; }
    CorvaneAccessor* handle() const noexcept { return m_acc; }
    std::string_view channelText() const noexcept { return CorvaneAcc_channelText(m_acc); }
    // A short word for the last failure ("missing", "socket", an object's name ...), or "".
    const char* lastFailure() const noexcept { return CorvaneAcc_lastFailure(m_acc); }

    // The whole start-up, in the protocol's order: "Condition", the events and the record, the
    // block, the ports; then publishes them, or ports 0 and the first failure's code (also
    // kept in startError()). block() holds the block read.
    Start start() noexcept {
        if (!m_opened) {
            m_error = m_opened;
            return Start::Unusable;
        }
        m_error = createCondition();
        if (m_error.code() == ERR_ALREADY_DONE) {
            return Start::AnotherServes;
        }
        if (!m_error || !(m_error = createObjects())) {
            return Start::Unusable;
        }
        const Result read = readBlock(&m_block);
        const Result bound = bind();
        m_startError = !read ? read : bound;
        if (!(m_error = publish(m_startError.code()))) {
            return Start::Unusable;
        }
        return m_startError ? Start::Serving : Start::Failed;
    }
    Result error() const noexcept { return m_error; }            // why start() was Unusable
    Result startError() const noexcept { return m_startError; }  // what start() published
    const Block& block() const noexcept { return m_block; }

    // The steps of start(), for an accessor that takes them one by one (Accessor.h says more).
    Result createCondition() noexcept { return Result(CorvaneAcc_createCondition(m_acc)); }
    Result createObjects(unsigned which = CORVANE_ACC_ALL_OBJECTS) noexcept {
        return Result(CorvaneAcc_createObjects(m_acc, which));
    }
    Result readBlock(Block* out) noexcept {
        CorvaneAccBlock read;
        const Result result(CorvaneAcc_readBlock(m_acc, &read));
        if (!result || out == nullptr) {
            return result;
        }
        try {
            *out = copied(read);
        } catch (const std::bad_alloc&) {
            return Result(ERR_NO_MEMORY);
        }
        return result;
    }
    Result bind() noexcept { return Result(CorvaneAcc_bind(m_acc)); }
    Result publish(int32_t startError) noexcept {
        return Result(CorvaneAcc_publish(m_acc, startError));
    }
    // The command port and the remote port; 0 before bind.
    uint16_t localPort() const noexcept {
        uint16_t port = 0;
        CorvaneAcc_ports(m_acc, nullptr, &port);
        return port;
    }
    uint16_t remotePort() const noexcept {
        uint16_t port = 0;
        CorvaneAcc_ports(m_acc, &port, nullptr);
        return port;
    }
    Result receive(uint32_t timeoutMs, CorvaneAccCommand* out) noexcept {
        return Result(CorvaneAcc_receive(m_acc, timeoutMs, out));
    }
    Result acknowledge(const CorvaneAccCommand& command, int32_t result) noexcept {
        return Result(CorvaneAcc_acknowledge(m_acc, &command, result, 0));
    }

    // A status report (112) to the master; text in GBK. Any thread may call it while this
    // object lives, also while run() waits on another.
    Result sendStatus(int32_t code, std::string_view text) noexcept {
        return Result(
            CorvaneAcc_sendStatus(m_acc, code, text.data(), static_cast<uint32_t>(text.size())));
    }

    // Serves the master until it asks this accessor to exit (111 for its channel: ERR_OK) or the
    // command socket fails (ERR_ACC_UDP_DISPATCH). It takes each datagram as it comes, waiting
    // on the socket up to the next status report: drops strangers' and malformed datagrams,
    // answers a re-send with the result the command had, answers 103, 104, 108 and 111 for
    // another channel ERR_NO_CHANNEL, and hands every other command to its handler; each answer
    // is written to the record, then the result event is set. Without ports (a start that could
    // not bind) nothing can reach it: it stays, as the master expects, until the process is
    // ended.
    Result run(const Handlers& handlers) {
        using Clock = std::chrono::steady_clock;
        if (localPort() == 0) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        const Clock::duration period =
            std::max<Clock::duration>(handlers.statusPeriod, std::chrono::milliseconds(1));
        Clock::time_point nextStatus = Clock::now();
        for (;;) {
            uint32_t waitMs = 0xFFFFFFFFu;
            if (handlers.status) {
                Clock::time_point now = Clock::now();
                if (now >= nextStatus) {
                    report(handlers);
                    // A steady beat; after a long handler the next report is a period from now.
                    nextStatus += period;
                    if (nextStatus <= now) {
                        nextStatus = now + period;
                    }
                    now = Clock::now();
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(nextStatus - now).count();
                waitMs = static_cast<uint32_t>(std::clamp<decltype(left)>(left, 0, 0x7FFFFFFE));
            }
            CorvaneAccCommand command;
            const Result received = receive(waitMs, &command);
            switch (received.code()) {
                case ERR_OK:
                    if (serve(handlers, command)) {
                        return Result();
                    }
                    break;
                case ERR_ALREADY_DONE:
                    acknowledge(command, command.previousResult);
                    break;
                case ERR_BAD_PARAM:
                case ERR_DESERIALIZE:
                    if (handlers.dropped) {
                        try {
                            handlers.dropped(command);
                        } catch (...) {
                            // Logging that failed changes nothing for the master.
                        }
                    }
                    break;
                case ERR_TIMEOUT:
                case ERR_NO_MEMORY:
                    break;
                default:
                    return received;
            }
        }
    }

  private:
    void swap(Accessor& other) noexcept {
        std::swap(m_acc, other.m_acc);
        std::swap(m_opened, other.m_opened);
        std::swap(m_error, other.m_error);
        std::swap(m_startError, other.m_startError);
        std::swap(m_block, other.m_block);
    }

    static std::string text(const CorvaneAccText& text) {
        return std::string(text.data, text.length);
    }
    static std::string_view view(const CorvaneAccText& text) {
        return std::string_view(text.data, text.length);
    }

    Block copied(const CorvaneAccBlock& read) const {
        Block block;
        block.masterIP = read.masterIP;
        block.masterPort = read.masterPort;
        block.regionalID = read.regionalID;
        block.maxBandPower = read.maxBandPower;
        block.isParseKeyFrame = read.isParseKeyFrame != 0;
        block.waitTimeForDisorder = read.waitTimeForDisorder;
        for (uint32_t i = 0; i < read.urlCount; ++i) {
            CorvaneAccText url;
            if (CorvaneAcc_blockUrl(m_acc, i, &url) == ERR_OK) {
                block.urls.push_back(text(url));
            }
        }
        block.maxConnNum = read.maxConnNum;
        block.streamType = read.streamType;
        block.record = read.record != 0;
        block.TRPAddr = text(read.TRPAddr);
        block.NasID = read.NasID;
        block.storagePath = text(read.storagePath);
        block.recordBlock = text(read.recordBlock);
        return block;
    }

    void report(const Handlers& handlers) {
        try {
            const StatusReport status = handlers.status();
            sendStatus(status.code, status.text);
        } catch (...) {
            // No report this beat; the next one tries again.
        }
    }

    // Answers one new command; true when it asked this accessor to exit.
    bool serve(const Handlers& handlers, const CorvaneAccCommand& command) {
        if (!command.forThisChannel) {
            acknowledge(command, ERR_NO_CHANNEL);
            return false;
        }
        if (command.cmdID == CORVANE_ACC_STOP_CHANNEL) {
            acknowledge(command, ERR_OK);
            if (handlers.stopChannel) {
                try {
                    handlers.stopChannel();
                } catch (...) {
                }
            }
            return true;
        }
        int32_t result;
        try {
            result = execute(handlers, command);
        } catch (const std::bad_alloc&) {
            result = ERR_NO_MEMORY;
        } catch (...) {
            result = ERR_FAILED;
        }
        acknowledge(command, result);
        return false;
    }

    int32_t execute(const Handlers& handlers, const CorvaneAccCommand& command) {
        switch (command.cmdID) {
            case CORVANE_ACC_SET_CHANNEL_RECORD:
                return call(handlers.setChannelRecord,
                            RecordSettings{command.NasID, view(command.text), view(command.block)});
            case CORVANE_ACC_CANCEL_CHANNEL_RECORD:
                return call(handlers.cancelChannelRecord);
            case CORVANE_ACC_SET_TSREC_PARAM:
                return call(handlers.setTSRECParam, view(command.text));
            case CORVANE_ACC_SET_RECORD_PARAMETER:
                return call(handlers.setRecordParameter, view(command.block));
            case CORVANE_ACC_SET_CORVANE_PARAM: {
                if (!handlers.setCorvaneParam) {
                    return ERR_FAILED;
                }
                GlobalSettings settings;
                settings.regionalID = command.regionalID;
                settings.isParseKeyFrame = command.isParseKeyFrame != 0;
                settings.maxBandPower = command.maxBandPower;
                settings.waitTimeForDisorder = command.waitTimeForDisorder;
                for (uint32_t i = 0; i < command.urlCount; ++i) {
                    CorvaneAccText url;
                    if (CorvaneAcc_commandUrl(m_acc, i, &url) == ERR_OK) {
                        settings.urls.push_back(view(url));
                    }
                }
                return handlers.setCorvaneParam(settings);
            }
            case CORVANE_ACC_SET_CHANNEL_LIVE_PARAM:
                return call(handlers.setChannelLiveParam, command.maxConnNum);
            case CORVANE_ACC_NOTIFY_TOPOLOGY:
                return call(handlers.notifyTopology);
            case CORVANE_ACC_SYNC_CHANNEL_PARAM: {
                Block block;
                const Result read = readBlock(&block);
                if (!read) {
                    return read.code();
                }
                m_block = block;
                return handlers.syncChannelParam ? handlers.syncChannelParam(m_block) : ERR_OK;
            }
            default:
                return ERR_FAILED;  // sent to accessors, but newer than this kit
        }
    }

    template <class Handler, class... Args>
    static int32_t call(const Handler& handler, Args&&... args) {
        return handler ? handler(std::forward<Args>(args)...) : static_cast<int32_t>(ERR_FAILED);
    }

    CorvaneAccessor* m_acc = nullptr;
    Result m_opened{ERR_BAD_PARAM};
    Result m_error;
    Result m_startError;
    Block m_block;
};

}  // namespace corvane::acc

#endif
