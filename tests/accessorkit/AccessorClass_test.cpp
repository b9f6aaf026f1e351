// The kit's C++ class and run loop (corvane/Accessor.hpp) against a stand-in master in this
// process: start-up, ownership, the loop's answers and status beat, and the GBK helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/Accessor.hpp"
#include "ipc/KvFileMapping.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/NamedObjects.h"
#include "protocol/AccessorInfoRecord.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/CmdMessages.h"
#include "protocol/ObjectNames.h"
#include "support/UniqueNames.h"
#include "udp/UdpSocket.h"

namespace corvane {
namespace {

// Upper bound on each wait for the accessor's answer or report, so a stuck accessor fails a test
// after 20 seconds instead of hanging it.
constexpr uint32_t kLongWaitMs = 20000;

// One conversion case: gbk holds the expected bytes, or nullopt when the conversion must fail.
struct GbkCase {
    const char* name;
    std::string utf8;
    std::optional<std::string> gbk;
};

TEST(AccessorKitText, GbkFromUtf8) {
    // Empty and ASCII text pass through unchanged. Bytes that are not UTF-8, a sequence cut short
    // and a character with no GBK code all give nullopt.
    const GbkCase cases[] = {
        {"empty", "", std::string()},
        {"ascii", "maxConnNum:7", std::string("maxConnNum:7")},
        {"status words", "直播中，最大连接数:65535",
         std::string("\xd6\xb1\xb2\xa5\xd6\xd0\xa3\xac\xd7\xee\xb4\xf3\xc1\xac\xbd\xd3\xca\xfd"
                     ":65535")},
        {"not utf-8", "\xff\xfe", std::nullopt},
        {"cut sequence", "\xe7\x9b", std::nullopt},
        {"no GBK bytes", "\xf0\x9f\x98\x80", std::nullopt},  // an emoji
    };
    for (const GbkCase& c : cases) {
        EXPECT_EQ(acc::gbkFromUtf8(c.utf8), c.gbk) << c.name;
    }
    // The C call says how much room the text needs.
    char small[4];
    // small holds 4 bytes while the three characters need 6, so the C call fails with
    // ERR_SERIALIZE yet still stores the needed size in written.
    size_t written = 0;
    const std::string words = "直播中";
    EXPECT_EQ(CorvaneAcc_gbkFromUtf8(words.data(), words.size(), small, sizeof small, &written),
              ERR_SERIALIZE);
    EXPECT_EQ(written, 6u);
    // Without a place to report the needed size, the same call is refused outright as
    // ERR_BAD_PARAM.
    EXPECT_EQ(CorvaneAcc_gbkFromUtf8(words.data(), words.size(), small, sizeof small, nullptr),
              ERR_BAD_PARAM);
}

#if defined(__linux__)
// The master's text is argv[0] alone: no program name to skip.
TEST(AccessorKitText, TheChannelTextIsTheWholeFirstArgument) {
    char text[] = "ABCD-7";
    char* argv[] = {text, nullptr};
    const acc::Accessor accessor = acc::Accessor::fromCommandLine(1, argv);
    ASSERT_TRUE(accessor.opened());
    EXPECT_EQ(accessor.channelText(), "ABCD-7");
    // With argc 0 there is no text to read, so opening fails with ERR_BAD_PARAM.
    EXPECT_EQ(acc::Accessor::fromCommandLine(0, argv).opened().code(), ERR_BAD_PARAM);
}
#endif

std::vector<uint8_t> blockBytes(uint16_t masterPort, int32_t maxConnNum) {
    AccessorWorkParam block;
    // sizeof the literal counts its terminating zero, so masterIP receives a NUL-terminated string
    // of 10 bytes.
    std::memcpy(block.masterIP, "127.0.0.1", sizeof "127.0.0.1");
    block.masterPort = masterPort;
    block.maxConnNum = maxConnNum;
    block.streamType = 3;
    block.IRSurls = {"rtsp://one"};
    std::vector<uint8_t> bytes(static_cast<size_t>(block.serializedSize()));
    EXPECT_EQ(block.serialize(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return bytes;
}

template <class Message>
std::vector<uint8_t> bytesOf(const Message& message) {
    // Serializes into a buffer of the command send size, then trims it to the length serialize
    // reports, so each datagram carries only the message.
    std::vector<uint8_t> bytes(kCmdSendBufferSize);
    const int length = message.serialize(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_GT(length, 0);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// A stand-in master: the channel's block, its socket, and the accessor's objects as it sees them.
class KitMaster : public ::testing::Test {
  protected:
    void SetUp() override {
        // A channel of its own keeps this test's named objects apart from those of every other
        // test.
        channel = testing::uniqueChannelId();
        text = channelIdText(channel);
        ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
        // Port 0 lets the system choose a free port. writeBlock later names that port in the
        // block, so the accessor reports to this socket.
        ASSERT_TRUE(socket.bind(0, "127.0.0.1"));
    }

    void writeBlock(int32_t maxConnNum) {
        const std::vector<uint8_t> bytes = blockBytes(socket.boundPort(), maxConnNum);
        // The block is created once per test, and here the test expects create to return 0. Later
        // calls overwrite it at offset 0, as the run-loop test does to change maxConnNum.
        if (!block.isOpen()) {
            ASSERT_EQ(block.create(name("masterWriteChannelInfo").c_str(),
                                   objectnames::kWorkParamBlockSize),
                      0);
        }
        ASSERT_TRUE(block.write(0, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    std::string name(const char* suffix) const {
        // Same naming as the accessor's objects: global prefix, then channel text, then the
        // object's suffix.
        return objectnames::kGlobalPrefix + text + suffix;
    }

    bool conditionExists() const {
        // The handle is opened and closed at once. A non-null open only shows that some holder
        // still keeps the named event alive.
        return platform::UniqueHandle(platform::openNamedEvent(name("Condition").c_str())).get() !=
               nullptr;
    }

    AccessorInfoRecord record() {
        KvFileMapping mapping;
        AccessorInfoRecord info;
        uint8_t raw[AccessorInfoRecord::kSize] = {};
        // The accessor creates the record first, so the test expects create to return 1 here,
        // unlike the 0 it expects for the block it makes itself.
        EXPECT_EQ(mapping.create(name("masterReadAccessorInfo").c_str(),
                                 objectnames::kAccessorInfoRecordSize),
                  1);
        EXPECT_TRUE(mapping.read(0, raw, sizeof raw));
        info.decode(raw);
        return info;
    }

    // Sends a command as the master does: result event reset, datagram out, wait for the event,
    // then the record's result; nullopt when no answer came.
    std::optional<int32_t> command(const std::vector<uint8_t>& bytes, UdpSocket* from = nullptr) {
        platform::UniqueHandle event(
            platform::openNamedEvent(name("sendCmdWaitEventName").c_str()));
        EXPECT_TRUE(event);
        // Resetting before the send means a signalled event can only come from the answer to this
        // datagram, not from an earlier one.
        platform::resetEvent(event.get());
        // from lets the test send the same bytes from a socket other than the master's.
        UdpSocket& sender = from ? *from : socket;
        // localPort must already hold the accessor's command port, copied in by the test before
        // its first command.
        EXPECT_EQ(
            sender.sendTo(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1", localPort),
            static_cast<int>(bytes.size()));
        if (platform::waitFor(event.get(), kLongWaitMs) != platform::WaitResult::Signaled) {
            return std::nullopt;
        }
        // The result is read from the record only after the event is signalled.
        return record().cmdResult;
    }

    // The next status report that reaches the master's socket.
    std::optional<StatusReportMsg> nextReport() {
        if (!socket.waitReadable(kLongWaitMs)) {
            return std::nullopt;
        }
        std::vector<uint8_t> bytes(kCmdSendBufferSize);
        // 16 bytes hold a dotted IPv4 address with its terminating zero.
        char ip[16];
        uint16_t port = 0;
        const int length = socket.recvFrom(bytes.data(), static_cast<int>(bytes.size()), ip, &port);
        StatusReportMsg report;
        // A datagram that is empty, failed to arrive, or is not a status report counts as no
        // report.
        if (length <= 0 || report.deserialize(bytes.data(), length) < 0) {
            return std::nullopt;
        }
        return report;
    }

    ChannelId channel;
    std::string text;
    UdpSocket socket;
    KvFileMapping block;
    // Zero until a test copies the accessor's port into it; command() sends there.
    uint16_t localPort = 0;
};

TEST_F(KitMaster, StartPublishesAndTheObjectOwnsEverythingItMade) {
    writeBlock(65535);
    acc::Accessor moved;
    {
        acc::Accessor first(text.c_str());
        ASSERT_TRUE(first.opened());
        EXPECT_EQ(first.channelText(), text);
        // start reads the block written above, so block() reflects its maxConnNum and its one URL.
        ASSERT_EQ(first.start(), acc::Start::Serving);
        EXPECT_EQ(first.block().maxConnNum, 65535);
        ASSERT_EQ(first.block().urls.size(), 1u);
        EXPECT_EQ(first.block().urls[0], "rtsp://one");
        const AccessorInfoRecord info = record();
        EXPECT_EQ(info.localPort, first.localPort());
        EXPECT_EQ(info.startError, 0);
        acc::Accessor second(text.c_str());
        // A second object on the same channel finds the first one serving and does not start its
        // own.
        EXPECT_EQ(second.start(), acc::Start::AnotherServes);
        moved = std::move(first);
        // The move leaves first without a handle, so its destruction at the end of this scope
        // releases nothing.
        EXPECT_EQ(first.handle(), nullptr);
    }
    // The moved-from object and the duplicate are gone; the objects live with the new owner.
    EXPECT_TRUE(conditionExists());
    // Assigning an empty object destroys the one moved in, and with it the named condition event.
    moved = acc::Accessor();
    EXPECT_FALSE(conditionExists());
}

// No block was written, so start fails to read it. It still publishes the error: the port event is
// set, and the record carries ERR_SHM_READ with port 0.
TEST_F(KitMaster, AStartWithoutABlockPublishesItsError) {
    acc::Accessor accessor(text.c_str());
    ASSERT_EQ(accessor.start(), acc::Start::Failed);
    EXPECT_EQ(accessor.startError().code(), ERR_SHM_READ);
    platform::UniqueHandle portEvent(
        platform::openNamedEvent(name("readAccessorPortEventName").c_str()));
    ASSERT_TRUE(portEvent);
    // A zero wait tests the event's state without blocking.
    EXPECT_EQ(platform::waitFor(portEvent.get(), 0), platform::WaitResult::Signaled);
    const AccessorInfoRecord info = record();
    EXPECT_EQ(info.startError, ERR_SHM_READ);
    EXPECT_EQ(info.localPort, 0);
}

// The whole loop: commands to handlers and their answers, re-sends, other channels, strangers,
// a command without a handler, 110, a report from another thread, the beat, and 111.
TEST_F(KitMaster, TheRunLoopServesTheMasterUntilItsStop) {
    writeBlock(65535);
    acc::Accessor accessor(text.c_str());
    ASSERT_EQ(accessor.start(), acc::Start::Serving);
    localPort = accessor.localPort();

    std::atomic<int> liveCalls{0};
    std::atomic<int32_t> maxConnNum{0};
    std::atomic<int32_t> syncedMaxConnNum{0};
    std::atomic<int> drops{0};
    std::atomic<bool> stopped{false};
    acc::Handlers handlers;
    handlers.setChannelLiveParam = [&](int32_t value) {
        ++liveCalls;
        maxConnNum = value;
        // 13 is refused, so the re-sent command below can be recognised by its stored answer
        // rather than by a second call.
        return value == 13 ? static_cast<int32_t>(ERR_BAD_PARAM) : 0;
    };
    handlers.syncChannelParam = [&](const acc::Block& block) {
        syncedMaxConnNum = block.maxConnNum;
        return 0;
    };
    handlers.stopChannel = [&] { stopped = true; };
    handlers.dropped = [&](const CorvaneAccCommand&) { ++drops; };
    // The beat's text carries the last value passed to setChannelLiveParam, whether or not that
    // call succeeded.
    handlers.status = [&] { return acc::StatusReport{0, "beat " + std::to_string(maxConnNum)}; };
    handlers.statusPeriod = std::chrono::milliseconds(100);
    // Holds ERR_FAILED until run returns; the loop thread then overwrites it with run's result.
    acc::Result ran(ERR_FAILED);
    std::thread loop([&] { ran = accessor.run(handlers); });

    // The first report at once.
    std::optional<StatusReportMsg> report = nextReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->channelId, channel);
    // No live command has run yet, so the first beat shows 0.
    EXPECT_EQ(report->statusText, "beat 0");

    LiveParamCmdMsg live;
    live.cmdID = SetChannelLiveParam_ID;
    live.tick = 1;
    live.channelId = channel;
    live.maxConnNum = 13;
    const std::vector<uint8_t> first = bytesOf(live);
    EXPECT_EQ(command(first), ERR_BAD_PARAM);
    EXPECT_EQ(command(first), ERR_BAD_PARAM);  // a re-send: the same answer, not run again
    EXPECT_EQ(liveCalls, 1);
    live.tick = 2;
    live.channelId = ChannelId("ZZZZ", 1);
    // A command for another channel is answered ERR_NO_CHANNEL without reaching the handler, so
    // liveCalls stays 1.
    EXPECT_EQ(command(bytesOf(live)), ERR_NO_CHANNEL);
    EXPECT_EQ(liveCalls, 1);

    // From another socket: dropped unanswered; the next command shows it was seen first.
    UdpSocket stranger;
    ASSERT_TRUE(stranger.create(platform::SocketType::Datagram));
    ASSERT_TRUE(stranger.bind(0, "127.0.0.1"));
    live.tick = 3;
    live.channelId = channel;
    live.maxConnNum = 99;
    const std::vector<uint8_t> strangers = bytesOf(live);
    // The stranger gets no answer, so command() is not used here: it would wait for an event that
    // never comes.
    ASSERT_EQ(stranger.sendTo(strangers.data(), static_cast<int>(strangers.size()), "127.0.0.1",
                              localPort),
              static_cast<int>(strangers.size()));
    PlainCmdMsg topology;
    topology.cmdID = NotifyUpdataTopology_ID;
    topology.tick = 4;
    // By the time this answer arrives, the loop has handled the stranger's earlier datagram. drops
    // is 1, and its live value 99 was never applied.
    EXPECT_EQ(command(bytesOf(topology)), ERR_FAILED);  // no handler given
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(liveCalls, 1);

    // The block now says 500. The sync command makes the loop read it again, and the new value
    // reaches both the handler and block().
    writeBlock(500);
    PlainCmdMsg sync;
    sync.cmdID = SyncChannelParam_ID;
    sync.tick = 5;
    EXPECT_EQ(command(bytesOf(sync)), 0);
    EXPECT_EQ(syncedMaxConnNum, 500);
    EXPECT_EQ(accessor.block().maxConnNum, 500);

    while (socket.waitReadable(0)) {  // the beats so far
        ASSERT_TRUE(nextReport());
    }
    // A report from this thread while the loop waits on its own.
    ASSERT_TRUE(accessor.sendStatus(7, "elsewhere"));
    bool sawOther = false;
    // Commands faster than the beat must not hold the reports back.
    int beats = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round sends one command with a fresh tick, from 100 on, so no command repeats an
    // earlier one's bytes. It then drains the reports. With a 100 ms beat and 20 ms pauses, three
    // beats come after roughly 300 ms of rounds, well inside the 30-second bound.
    for (uint32_t tick = 100; beats < 3 && std::chrono::steady_clock::now() < deadline; ++tick) {
        topology.tick = tick;
        ASSERT_EQ(command(bytesOf(topology)), ERR_FAILED);
        while (socket.waitReadable(0)) {
            report = nextReport();
            ASSERT_TRUE(report);
            // Code 7 marks the report sent from this thread; beats carry code 0.
            if (report->statusCode == 7) {
                EXPECT_EQ(report->statusText, "elsewhere");
                sawOther = true;
            } else {
                ++beats;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sawOther);
    EXPECT_EQ(beats, 3);

    ChannelCmdMsg stop;
    stop.cmdID = StopChannel_ID;
    stop.tick = 6;
    // A stop for another channel is refused and stopChannel is not called, so the loop keeps
    // running.
    stop.channelId = ChannelId("ZZZZ", 1);
    EXPECT_EQ(command(bytesOf(stop)), ERR_NO_CHANNEL);
    EXPECT_FALSE(stopped);
    stop.channelId = channel;
    EXPECT_EQ(command(bytesOf(stop)), 0);
    // The answered stop ends run, so joining the thread returns and ran holds run's success.
    loop.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace corvane
