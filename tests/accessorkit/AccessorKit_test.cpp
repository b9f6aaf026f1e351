// The accessor kit through its C interface: block and command decoding on good and hostile bytes,
// and one accessor's whole exchange with a stand-in master in this process.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accessorkit/AccessorTesting.h"
#include "corvane/Accessor.h"
#include "ipc/KvFileMapping.h"
#include "platform/NamedObjects.h"
#include "protocol/AccessorInfoRecord.h"
#include "protocol/AccessorWorkParam.h"
#include "protocol/ByteCodec.h"
#include "protocol/CmdMessages.h"
#include "protocol/ObjectNames.h"
#include "support/ObjectFiles.h"
#include "support/UniqueNames.h"
#include "udp/UdpSocket.h"

namespace corvane {
namespace {

// Deleter that closes the handle, so each Kit closes its accessor when it leaves scope.
struct KitCloser {
    void operator()(CorvaneAccessor* acc) const { CorvaneAcc_close(acc); }
};
using Kit = std::unique_ptr<CorvaneAccessor, KitCloser>;

// Opens a handle for the channel text and hands it to a Kit. A failed open is reported as a test
// failure, not thrown.
Kit openKit(const std::string& text) {
    CorvaneAccessor* acc = nullptr;
    EXPECT_EQ(CorvaneAcc_open(text.c_str(), &acc), ERR_OK);
    return Kit(acc);
}

// Builds the string from data and length, so embedded zero bytes, such as those in a record block,
// are kept.
std::string textOf(const CorvaneAccText& text) {
    return std::string(text.data, text.length);
}

template <class Message>
std::vector<uint8_t> bytesOf(const Message& message) {
    std::vector<uint8_t> bytes(kCmdSendBufferSize);
    const int length = message.serialize(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_GT(length, 0);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// Every field differs from its zero default, including an empty middle URL, a negative
// maxBandPower and a parameter blob with a zero inside. A field read from the wrong place
// therefore shows.
AccessorWorkParam recordingBlock() {
    AccessorWorkParam block;
    std::memcpy(block.masterIP, "127.0.0.1", sizeof "127.0.0.1");
    block.masterPort = 4100;
    block.regionalID = 7;
    block.maxBandPower = -3;
    block.isParseKeyFrame = true;
    block.waitTimeForDisorder = 250;
    block.IRSurls = {"rtsp://a", "", "rtsp://c"};
    block.maxConnNum = 65535;
    block.streamType = 2;
    block.bRecord = true;
    block.TRPAddr = "10.0.0.9:554";
    block.NasID = 12;
    block.storagePath = "D:\\rec";
    // Static, so pParam still points at live bytes when the block is serialized after this
    // function returns.
    static const uint8_t param[] = {1, 2, 0, 4};
    block.pParam = param;
    block.paramLength = sizeof param;
    return block;
}

std::vector<uint8_t> serialized(const AccessorWorkParam& block) {
    std::vector<uint8_t> bytes(static_cast<size_t>(block.serializedSize()));
    // serialize must fill exactly serializedSize bytes, which is how the cut-block test knows the
    // whole length.
    EXPECT_EQ(block.serialize(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return bytes;
}

TEST(AccessorKitBlock, TheAllZeroBlockParsesAsNoMaster) {
    const Kit kit = openKit("ABCD1");
    // A zero block of the full size must parse, giving an empty master IP and zero counts and
    // flags.
    const std::vector<uint8_t> zeros(objectnames::kWorkParamBlockSize, 0);
    CorvaneAccBlock block;
    ASSERT_EQ(CorvaneAcc_parseBlock(kit.get(), zeros.data(), zeros.size(), &block), ERR_OK);
    EXPECT_STREQ(block.masterIP, "");
    EXPECT_EQ(block.masterPort, 0);
    EXPECT_EQ(block.urlCount, 0u);
    EXPECT_EQ(block.maxConnNum, 0);
    EXPECT_EQ(block.record, 0);
}

TEST(AccessorKitBlock, EveryFieldOfARecordingBlockReadsBack) {
    const Kit kit = openKit("ABCD1");
    std::vector<uint8_t> bytes = serialized(recordingBlock());
    // Padded with zeros to the full block size, as in the all-zero case above.
    bytes.resize(objectnames::kWorkParamBlockSize, 0);
    CorvaneAccBlock block;
    ASSERT_EQ(CorvaneAcc_parseBlock(kit.get(), bytes.data(), bytes.size(), &block), ERR_OK);
    EXPECT_STREQ(block.masterIP, "127.0.0.1");
    EXPECT_EQ(block.masterPort, 4100);
    EXPECT_EQ(block.regionalID, 7);
    EXPECT_EQ(block.maxBandPower, -3);
    EXPECT_EQ(block.isParseKeyFrame, 1);
    EXPECT_EQ(block.waitTimeForDisorder, 250);
    ASSERT_EQ(block.urlCount, 3u);
    const char* urls[] = {"rtsp://a", "", "rtsp://c"};
    // URLs are not in the block struct. Each is fetched from the handle by index, and index 3,
    // equal to urlCount, is refused.
    for (uint32_t i = 0; i < 3; ++i) {
        CorvaneAccText url;
        ASSERT_EQ(CorvaneAcc_blockUrl(kit.get(), i, &url), ERR_OK);
        EXPECT_EQ(textOf(url), urls[i]);
    }
    CorvaneAccText past;
    EXPECT_EQ(CorvaneAcc_blockUrl(kit.get(), 3, &past), ERR_BAD_PARAM);
    EXPECT_EQ(block.maxConnNum, 65535);
    EXPECT_EQ(block.streamType, 2);
    EXPECT_EQ(block.record, 1);
    EXPECT_EQ(textOf(block.TRPAddr), "10.0.0.9:554");
    EXPECT_EQ(block.NasID, 12);
    EXPECT_EQ(textOf(block.storagePath), "D:\\rec");
    // The parameter blob comes back as text of exactly 4 bytes, its zero byte included.
    EXPECT_EQ(textOf(block.recordBlock), std::string("\x01\x02\x00\x04", 4));
    // The texts are the handle's: the caller's bytes may go.
    bytes.assign(bytes.size(), 0xEE);
    EXPECT_EQ(textOf(block.storagePath), "D:\\rec");
}

TEST(AccessorKitBlock, EveryCutBlockAndAHugeUrlCountAreRefused) {
    const Kit kit = openKit("ABCD1");
    const std::vector<uint8_t> whole = serialized(recordingBlock());
    // Every prefix of the serialized block, from 0 bytes up to one byte short of the whole, must
    // be refused as ERR_DESERIALIZE.
    for (size_t length = 0; length < whole.size(); ++length) {
        CorvaneAccBlock block;
        EXPECT_EQ(CorvaneAcc_parseBlock(kit.get(), whole.data(), length, &block), ERR_DESERIALIZE)
            << length;
    }
    std::vector<uint8_t> huge(objectnames::kWorkParamBlockSize, 0);
    // A URL count of 0xFFFFFFFF in an otherwise zero full-size block must be refused rather than
    // acted on.
    putU32Le(huge.data() + 31, 0xFFFFFFFFu);
    CorvaneAccBlock block;
    EXPECT_EQ(CorvaneAcc_parseBlock(kit.get(), huge.data(), huge.size(), &block), ERR_DESERIALIZE);
    // A null buffer with length 0 is refused the same way.
    EXPECT_EQ(CorvaneAcc_parseBlock(kit.get(), nullptr, 0, &block), ERR_DESERIALIZE);
}

// The channel ABCD12 and another one.
const ChannelId kOurs("ABCD", 12);
// Same letters as kOurs but number 13, so only the channel number tells the two apart.
const ChannelId kOther("ABCD", 13);

// name is the command ID in decimal, which the decoding test parses back to check cmdID.
struct CommandCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Builds one message of each layout for IDs 103 to 111, each with its own tick. Record, cancel,
// live and stop carry kOurs; the test sets no channel on the rest.
std::vector<CommandCase> everyCommand() {
    RecordCmdMsg record;
    record.cmdID = SetChannelRecord_ID;
    record.tick = 1;
    record.channelId = kOurs;
    record.NasID = 5;
    record.pStoragePath = "E:\\r";
    // Static and three bytes long: record uses all three, blob only the first two.
    static const char param[] = "xyz";
    record.pParam = param;
    record.dwParamLength = 3;
    ChannelCmdMsg cancel;
    cancel.cmdID = CancelChannelRecord_ID;
    cancel.tick = 2;
    cancel.channelId = kOurs;
    TextCmdMsg text;
    text.cmdID = SetTSRECParam_ID;
    text.tick = 3;
    text.pTRPAddr = "1.2.3.4";
    BlobCmdMsg blob;
    blob.cmdID = SetRecordParameter_ID;
    blob.tick = 4;
    blob.pPara = param;
    blob.dwParaLength = 2;
    GlobalParamCmdMsg global;
    global.cmdID = SetCorvaneParam_ID;
    global.tick = 5;
    global.regionalID = 9;
    global.isParseKeyFrame = true;
    global.maxBandPower = 8;
    global.waitTimeForDisorder = 6;
    global.IRSurls = {"u1", "u22"};
    LiveParamCmdMsg live;
    live.cmdID = SetChannelLiveParam_ID;
    live.tick = 6;
    live.channelId = kOurs;
    live.maxConnNum = 77;
    PlainCmdMsg topology;
    topology.cmdID = NotifyUpdataTopology_ID;
    topology.tick = 7;
    PlainCmdMsg sync;
    sync.cmdID = SyncChannelParam_ID;
    sync.tick = 8;
    ChannelCmdMsg stop;
    stop.cmdID = StopChannel_ID;
    stop.tick = 9;
    stop.channelId = kOurs;
    return {{"103", bytesOf(record)},   {"104", bytesOf(cancel)}, {"105", bytesOf(text)},
            {"106", bytesOf(blob)},     {"107", bytesOf(global)}, {"108", bytesOf(live)},
            {"109", bytesOf(topology)}, {"110", bytesOf(sync)},   {"111", bytesOf(stop)}};
}

// For each layout, the whole message decodes with its ID, counts as this channel's, and has drop
// reason KEPT.
TEST(AccessorKitCommand, EveryCommandDecodesAndEveryCutOfItIsDropped) {
    const Kit kit = openKit("ABCD12");
    for (const CommandCase& command : everyCommand()) {
        CorvaneAccCommand out;
        ASSERT_EQ(
            CorvaneAcc_decodeCommand(kit.get(), command.bytes.data(), command.bytes.size(), &out),
            ERR_OK)
            << command.name;
        EXPECT_EQ(out.cmdID, static_cast<uint32_t>(std::stoul(command.name))) << command.name;
        // Even the messages given no channel are expected to count as this channel's.
        EXPECT_EQ(out.forThisChannel, 1) << command.name;
        EXPECT_EQ(out.drop, CORVANE_ACC_KEPT);
        // Each prefix shorter than the whole message must fail. The drop reason is short below 8
        // bytes and malformed from 8 bytes up, so both reasons are covered for every layout.
        for (size_t length = 0; length < command.bytes.size(); ++length) {
            const int decoded =
                CorvaneAcc_decodeCommand(kit.get(), command.bytes.data(), length, &out);
            EXPECT_EQ(decoded, ERR_DESERIALIZE) << command.name << " cut to " << length;
            EXPECT_EQ(out.drop, length < 8 ? CORVANE_ACC_DROP_SHORT : CORVANE_ACC_DROP_MALFORMED)
                << command.name << " cut to " << length;
        }
    }
}

TEST(AccessorKitCommand, TheFieldsOfEachLayoutReadBack) {
    const Kit kit = openKit("ABCD12");
    // Indexes into everyCommand: 0 is 103, 2 is 105, 4 is 107 and 5 is 108.
    const std::vector<CommandCase> commands = everyCommand();
    CorvaneAccCommand out;
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), commands[0].bytes.data(),
                                       commands[0].bytes.size(), &out),
              ERR_OK);
    EXPECT_EQ(out.NasID, 5);
    EXPECT_EQ(textOf(out.text), "E:\\r");
    EXPECT_EQ(textOf(out.block), "xyz");
    // The channel is compared as 8 raw bytes against kOurs's object.
    EXPECT_EQ(std::memcmp(out.channel, &kOurs, 8), 0);
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), commands[2].bytes.data(),
                                       commands[2].bytes.size(), &out),
              ERR_OK);
    EXPECT_EQ(textOf(out.text), "1.2.3.4");
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), commands[4].bytes.data(),
                                       commands[4].bytes.size(), &out),
              ERR_OK);
    EXPECT_EQ(out.regionalID, 9);
    EXPECT_EQ(out.isParseKeyFrame, 1);
    EXPECT_EQ(out.maxBandPower, 8);
    EXPECT_EQ(out.waitTimeForDisorder, 6);
    ASSERT_EQ(out.urlCount, 2u);
    CorvaneAccText url;
    // Like block URLs, command URLs are fetched by index after the decode; with two URLs, index 2
    // is past the end.
    ASSERT_EQ(CorvaneAcc_commandUrl(kit.get(), 1, &url), ERR_OK);
    EXPECT_EQ(textOf(url), "u22");
    EXPECT_EQ(CorvaneAcc_commandUrl(kit.get(), 2, &url), ERR_BAD_PARAM);
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), commands[5].bytes.data(),
                                       commands[5].bytes.size(), &out),
              ERR_OK);
    EXPECT_EQ(out.maxConnNum, 77);
}

TEST(AccessorKitCommand, AnotherChannelAndForeignIdsAreToldApart) {
    const Kit kit = openKit("ABCD12");
    LiveParamCmdMsg live;
    live.cmdID = SetChannelLiveParam_ID;
    live.tick = 1;
    live.channelId = kOther;
    live.maxConnNum = 1;
    const std::vector<uint8_t> other = bytesOf(live);
    CorvaneAccCommand out;
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), other.data(), other.size(), &out), ERR_OK);
    // A well-formed command for another channel decodes as ERR_OK with forThisChannel 0, so it is
    // told apart from a broken datagram.
    EXPECT_EQ(out.forThisChannel, 0);
    // What the master receives, or sends to other hosts, is no command for an accessor.
    for (const uint32_t id : {0u, 100u, 101u, 102u, 112u, 113u, 0xFFFFFFFFu}) {
        // A 64-byte zero datagram whose first four bytes, little-endian, hold an ID outside 103 to
        // 111, from just beside that range to far beyond it.
        std::vector<uint8_t> bytes(64, 0);
        putU32Le(bytes.data(), id);
        EXPECT_EQ(CorvaneAcc_decodeCommand(kit.get(), bytes.data(), bytes.size(), &out),
                  ERR_DESERIALIZE)
            << id;
        EXPECT_EQ(out.drop, CORVANE_ACC_DROP_UNKNOWN) << id;
    }
    std::vector<uint8_t> tooLong(CORVANE_ACC_DATAGRAM_MAX + 1, 0);
    EXPECT_EQ(CorvaneAcc_decodeCommand(kit.get(), tooLong.data(), tooLong.size(), &out),
              ERR_DESERIALIZE);
    // The zero bytes would read as ID 0, an unknown ID, yet the reason is DROP_BAD: the length is
    // judged before the ID.
    EXPECT_EQ(out.drop, CORVANE_ACC_DROP_BAD);
}

TEST(AccessorKitHandle, BadArgumentsAreRefused) {
    // acc starts non-null so the test can see that a failed open writes nullptr into it.
    CorvaneAccessor* acc = reinterpret_cast<CorvaneAccessor*>(1);
    EXPECT_EQ(CorvaneAcc_open("", &acc), ERR_BAD_PARAM);
    EXPECT_EQ(acc, nullptr);
    EXPECT_EQ(CorvaneAcc_open(nullptr, &acc), ERR_BAD_PARAM);
    EXPECT_EQ(CorvaneAcc_open("ABCD1", nullptr), ERR_BAD_PARAM);
    CorvaneAccCommand out;
    EXPECT_EQ(CorvaneAcc_receive(nullptr, 0, &out), ERR_BAD_PARAM);
    const Kit kit = openKit("ABCD1");
    // An opened handle that has not been through the start steps gives ERR_NOT_STARTED for both
    // receive and sendStatus.
    EXPECT_EQ(CorvaneAcc_receive(kit.get(), 0, &out), ERR_NOT_STARTED);
    EXPECT_EQ(CorvaneAcc_sendStatus(kit.get(), 0, "x", 1), ERR_NOT_STARTED);
    // 8 is not accepted as an object set and is refused as ERR_BAD_PARAM.
    EXPECT_EQ(CorvaneAcc_createObjects(kit.get(), 8), ERR_BAD_PARAM);
    // Closing a null handle must return without effect.
    CorvaneAcc_close(nullptr);
}

// A stand-in master: the work parameter block of a channel, and its UDP socket.
class KitExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        channel = testing::uniqueChannelId();
        text = channelIdText(channel);
        ASSERT_TRUE(master.create(platform::SocketType::Datagram));
        ASSERT_TRUE(master.bind(0, "127.0.0.1"));
        AccessorWorkParam block;
        std::memcpy(block.masterIP, "127.0.0.1", sizeof "127.0.0.1");
        // The block names the master's bound port, so the accessor's reports reach this socket.
        block.masterPort = master.boundPort();
        block.maxConnNum = 65535;
        const std::vector<uint8_t> bytes = serialized(block);
        const std::string name = objectnames::kGlobalPrefix + text + "masterWriteChannelInfo";
        // The test makes the block first, so create returns 0; the accessor finds it when it reads
        // the block.
        ASSERT_EQ(workParam.create(name.c_str(), objectnames::kWorkParamBlockSize), 0);
        ASSERT_TRUE(workParam.write(0, bytes.data(), static_cast<uint32_t>(bytes.size())));
        // Only the handle is opened here; each test runs the start steps it needs.
        kit = openKit(text);
    }

    std::string objectName(const char* suffix) const {
        return objectnames::kGlobalPrefix + text + suffix;
    }

    void send(UdpSocket& from, const std::vector<uint8_t>& bytes) {
        // localPort must first be filled in from CorvaneAcc_ports.
        ASSERT_EQ(from.sendTo(bytes.data(), static_cast<int>(bytes.size()), "127.0.0.1", localPort),
                  static_cast<int>(bytes.size()));
    }

    ChannelId channel;
    std::string text;
    UdpSocket master;
    KvFileMapping workParam;
    Kit kit;
    uint16_t localPort = 0;
};

TEST_F(KitExchange, StartCommandReSendForeignAndStatus) {
    // The condition is taken first. A second handle on the same channel then gets
    // ERR_ALREADY_DONE, so only one accessor serves a channel.
    ASSERT_EQ(CorvaneAcc_createCondition(kit.get()), ERR_OK);
    {
        // second closes when this scope ends; the condition stays with kit.
        const Kit second = openKit(text);
        EXPECT_EQ(CorvaneAcc_createCondition(second.get()), ERR_ALREADY_DONE);
    }
    // The remaining steps run in this order: objects, block read, bind, ports, then publish.
    ASSERT_EQ(CorvaneAcc_createObjects(kit.get(), CORVANE_ACC_ALL_OBJECTS), ERR_OK);
    CorvaneAccBlock block;
    ASSERT_EQ(CorvaneAcc_readBlock(kit.get(), &block), ERR_OK);
    EXPECT_EQ(block.masterPort, master.boundPort());
    ASSERT_EQ(CorvaneAcc_bind(kit.get()), ERR_OK);
    uint16_t remotePort = 0;
    ASSERT_EQ(CorvaneAcc_ports(kit.get(), &remotePort, &localPort), ERR_OK);
    ASSERT_EQ(CorvaneAcc_publish(kit.get(), ERR_OK), ERR_OK);

    // What the master sees: the port event set, the record holding the ports.
    platform::UniqueHandle portEvent(
        platform::openNamedEvent(objectName("readAccessorPortEventName").c_str()));
    ASSERT_TRUE(portEvent);
    // publish has set the port event; a zero wait reads its state without blocking.
    EXPECT_EQ(platform::waitFor(portEvent.get(), 0), platform::WaitResult::Signaled);
    KvFileMapping record;
    // The accessor made the record, so the test's create finds it and returns 1.
    ASSERT_EQ(record.create(objectName("masterReadAccessorInfo").c_str(),
                            objectnames::kAccessorInfoRecordSize),
              1);
    uint8_t raw[AccessorInfoRecord::kSize];
    ASSERT_TRUE(record.read(0, raw, sizeof raw));
    AccessorInfoRecord info;
    info.decode(raw);
    EXPECT_EQ(info.remotePort, remotePort);
    EXPECT_EQ(info.localPort, localPort);
    EXPECT_EQ(info.startError, 0);
    EXPECT_STREQ(info.accessorIP, "127.0.0.1");

    // One command, answered: the record first, then the event.
    platform::UniqueHandle resultEvent(
        platform::openNamedEvent(objectName("sendCmdWaitEventName").c_str()));
    ASSERT_TRUE(resultEvent);
    LiveParamCmdMsg live;
    live.cmdID = SetChannelLiveParam_ID;
    live.tick = 42;
    live.channelId = channel;
    live.maxConnNum = 300;
    const std::vector<uint8_t> bytes = bytesOf(live);
    send(master, bytes);
    CorvaneAccCommand command;
    // The accessor takes the datagram from its command socket within 10 seconds and decodes the
    // live command.
    ASSERT_EQ(CorvaneAcc_receive(kit.get(), 10000, &command), ERR_OK);
    EXPECT_EQ(command.cmdID, static_cast<uint32_t>(SetChannelLiveParam_ID));
    EXPECT_EQ(command.maxConnNum, 300);
    EXPECT_EQ(command.forThisChannel, 1);
    // receive alone does not answer: the result event stays clear until acknowledge.
    EXPECT_EQ(platform::waitFor(resultEvent.get(), 0), platform::WaitResult::Timeout);
    ASSERT_EQ(CorvaneAcc_acknowledge(kit.get(), &command, -7, 0), ERR_OK);
    EXPECT_EQ(platform::waitFor(resultEvent.get(), 0), platform::WaitResult::Signaled);
    ASSERT_TRUE(record.read(0, raw, sizeof raw));
    info.decode(raw);
    // Re-reading the record after the event shows the result written before it.
    EXPECT_EQ(info.cmdResult, -7);

    // The same datagram again is a re-send: the answer it had, not a second execution.
    send(master, bytes);
    // The repeated bytes come back as ERR_ALREADY_DONE, carrying the answer stored for them, -7.
    ASSERT_EQ(CorvaneAcc_receive(kit.get(), 10000, &command), ERR_ALREADY_DONE);
    EXPECT_EQ(command.previousResult, -7);

    // From another port of this host: not the master's socket.
    UdpSocket stranger;
    ASSERT_TRUE(stranger.create(platform::SocketType::Datagram));
    ASSERT_TRUE(stranger.bind(0, "127.0.0.1"));
    live.tick = 43;
    send(stranger, bytesOf(live));
    // A datagram from another port is refused as ERR_BAD_PARAM with reason FOREIGN. The
    // zero-timeout receive after it finds nothing left queued.
    EXPECT_EQ(CorvaneAcc_receive(kit.get(), 10000, &command), ERR_BAD_PARAM);
    EXPECT_EQ(command.drop, CORVANE_ACC_DROP_FOREIGN);
    EXPECT_EQ(CorvaneAcc_receive(kit.get(), 0, &command), ERR_TIMEOUT);

    // A status report reaches the master's socket with this channel.
    ASSERT_EQ(CorvaneAcc_sendStatus(kit.get(), 5, "ok", 2), ERR_OK);
    ASSERT_TRUE(master.waitReadable(10000));
    std::vector<uint8_t> received(kCmdSendBufferSize);
    char sourceIp[16];
    uint16_t sourcePort = 0;
    const int length =
        master.recvFrom(received.data(), static_cast<int>(received.size()), sourceIp, &sourcePort);
    StatusReportMsg report;
    // The datagram must parse as a status report with the channel, code and text that were sent.
    ASSERT_GE(report.deserialize(received.data(), length), 0);
    EXPECT_EQ(report.cmdID, static_cast<uint32_t>(ChannelStatusReport_ID));
    EXPECT_EQ(report.channelId, channel);
    EXPECT_EQ(report.statusCode, 5);
    EXPECT_EQ(report.statusText, "ok");
    // The report leaves from the command socket: its source port equals localPort.
    EXPECT_EQ(sourcePort, localPort);
}

// Veltrisk's cmdNever fault: the result is written, the event the master waits on never set.
TEST_F(KitExchange, TheTestFlagWritesTheResultButSetsNoEvent) {
    ASSERT_EQ(CorvaneAcc_createCondition(kit.get()), ERR_OK);
    ASSERT_EQ(CorvaneAcc_createObjects(kit.get(), CORVANE_ACC_ALL_OBJECTS), ERR_OK);
    const std::vector<uint8_t> bytes = everyCommand()[6].bytes;  // 109
    CorvaneAccCommand command;
    // No bind or receive is needed here: acknowledge works from a decoded command once the objects
    // exist.
    ASSERT_EQ(CorvaneAcc_decodeCommand(kit.get(), bytes.data(), bytes.size(), &command), ERR_OK);
    ASSERT_EQ(CorvaneAcc_acknowledge(kit.get(), &command, -9, CORVANE_ACC_ACK_NO_EVENT), ERR_OK);
    platform::UniqueHandle resultEvent(
        platform::openNamedEvent(objectName("sendCmdWaitEventName").c_str()));
    ASSERT_TRUE(resultEvent);
    // With CORVANE_ACC_ACK_NO_EVENT the result event stays clear, while the record below still
    // holds -9.
    EXPECT_EQ(platform::waitFor(resultEvent.get(), 0), platform::WaitResult::Timeout);
    KvFileMapping record;
    ASSERT_EQ(record.create(objectName("masterReadAccessorInfo").c_str(),
                            objectnames::kAccessorInfoRecordSize),
              1);
    uint8_t raw[AccessorInfoRecord::kSize];
    ASSERT_TRUE(record.read(0, raw, sizeof raw));
    AccessorInfoRecord info;
    info.decode(raw);
    EXPECT_EQ(info.cmdResult, -9);
}

// Datagrams on the remote socket are let go, and the wait they woke goes on for the command
// socket: a command that comes later within it is taken, the remote ones never are.
TEST_F(KitExchange, RemoteTrafficIsLetGoAndTheWaitGoesOn) {
    ASSERT_EQ(CorvaneAcc_createCondition(kit.get()), ERR_OK);
    ASSERT_EQ(CorvaneAcc_createObjects(kit.get(), CORVANE_ACC_ALL_OBJECTS), ERR_OK);
    CorvaneAccBlock block;
    ASSERT_EQ(CorvaneAcc_readBlock(kit.get(), &block), ERR_OK);
    ASSERT_EQ(CorvaneAcc_bind(kit.get()), ERR_OK);
    uint16_t remotePort = 0;
    // Bind makes both sockets, and ports reports the remote one as well as the command one.
    ASSERT_EQ(CorvaneAcc_ports(kit.get(), &remotePort, &localPort), ERR_OK);
    LiveParamCmdMsg live;
    live.cmdID = SetChannelLiveParam_ID;
    live.channelId = channel;
    live.maxConnNum = 7;
    std::vector<uint8_t> remoteBytes = bytesOf(live);
    // Three datagrams go to the remote port. None counts as a command, so a zero-timeout receive
    // finds nothing.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(master.sendTo(remoteBytes.data(), static_cast<int>(remoteBytes.size()),
                                "127.0.0.1", remotePort),
                  static_cast<int>(remoteBytes.size()));
    }
    CorvaneAccCommand command;
    EXPECT_EQ(CorvaneAcc_receive(kit.get(), 0, &command), ERR_TIMEOUT);

    // The remote datagrams keep the default tick; tick 1 sets the command that arrives later apart
    // from them.
    live.tick = 1;
    const std::vector<uint8_t> later = bytesOf(live);
    std::thread sender([&] {
        // Remote traffic first, so that it wakes the wait before the command comes.
        master.sendTo(remoteBytes.data(), static_cast<int>(remoteBytes.size()), "127.0.0.1",
                      remotePort);
        // The pause lets the remote datagram wake the receive first, so the wait must go on after
        // letting that datagram go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        master.sendTo(later.data(), static_cast<int>(later.size()), "127.0.0.1", localPort);
    });
    // 30 seconds is ample for a command sent after 100 ms.
    const int received = CorvaneAcc_receive(kit.get(), 30000, &command);
    sender.join();
    ASSERT_EQ(received, ERR_OK);
    EXPECT_EQ(command.tick, 1u);
    // Nothing is left: every remote datagram was let go, and none was returned.
    EXPECT_EQ(CorvaneAcc_receive(kit.get(), 0, &command), ERR_TIMEOUT);
}

TEST_F(KitExchange, AStartErrorIsPublishedWithoutPorts) {
    ASSERT_EQ(CorvaneAcc_createCondition(kit.get()), ERR_OK);
    ASSERT_EQ(CorvaneAcc_createObjects(kit.get(), CORVANE_ACC_ALL_OBJECTS), ERR_OK);
    ASSERT_EQ(CorvaneAcc_bind(kit.get()), ERR_OK);
    // Published with an error, the record carries that error and both ports stay 0, even though
    // the sockets were bound.
    ASSERT_EQ(CorvaneAcc_publish(kit.get(), ERR_DESERIALIZE), ERR_OK);
    KvFileMapping record;
    ASSERT_EQ(record.create(objectName("masterReadAccessorInfo").c_str(),
                            objectnames::kAccessorInfoRecordSize),
              1);
    uint8_t raw[AccessorInfoRecord::kSize];
    ASSERT_TRUE(record.read(0, raw, sizeof raw));
    AccessorInfoRecord info;
    info.decode(raw);
    EXPECT_EQ(info.remotePort, 0);
    EXPECT_EQ(info.localPort, 0);
    EXPECT_EQ(info.startError, ERR_DESERIALIZE);
}

TEST(AccessorKitHandle, AMissingBlockIsAReadError) {
    // A fresh channel has no block, so the read fails.
    const std::string text = channelIdText(testing::uniqueChannelId());
    const Kit kit = openKit(text);
    CorvaneAccBlock block;
    EXPECT_EQ(CorvaneAcc_readBlock(kit.get(), &block), ERR_SHM_READ);
    // lastFailure names what failed; for an absent block the text is missing.
    EXPECT_STREQ(CorvaneAcc_lastFailure(kit.get()), "missing");
}

#if defined(__linux__)
// The record is answered through a view; a record someone made and shrank before the accessor
// came is refused when the view is made, not faulted on at the first answer.
TEST_F(KitExchange, ARecordShrunkBeforeItsViewIsRefused) {
    KvFileMapping squatted;
    const std::string name = objectName("masterReadAccessorInfo");
    // The test creates the record itself before the accessor does, so create returns 0.
    ASSERT_EQ(squatted.create(name.c_str(), objectnames::kAccessorInfoRecordSize), 0);
    const int fd = ::open(testing::objectFilePath(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Cuts the backing file to the size given here, which the accessor must refuse when it makes
    // its view.
    EXPECT_EQ(::ftruncate(fd, 4096 + AccessorInfoRecord::kSize / 2), 0);
    ::close(fd);
    EXPECT_EQ(CorvaneAcc_createObjects(kit.get(), CORVANE_ACC_INFO_RECORD), ERR_MAPPING);
    // lastFailure names the object by its suffix alone.
    EXPECT_STREQ(CorvaneAcc_lastFailure(kit.get()), "masterReadAccessorInfo");
    EXPECT_EQ(CorvaneAcc_publish(kit.get(), ERR_OK), ERR_OK);  // nothing to write, no fault
    squatted.close();
}
#endif

}  // namespace
}  // namespace corvane
