// Exact bytes of every message layout, and decoding those bytes back.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/MessageTestSupport.h"
#include "protocol/CmdMessages.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::concat;
using testing::encode;
using testing::hex;
using testing::rawId;
using testing::textBytes;

// Includes 0x00 and 0xFF so the expected bytes show that the block is sent raw.
const uint8_t kBlock[] = {0x00, 0xFF, 0x10};
const uint8_t kEmptyBlock[1] = {0x5A};  // a valid pointer with nothing to send

// Decodes with a fresh message of type Msg; on success re-encodes into `out`.
template <class Msg>
int decodeAndReencode(const Bytes& in, Bytes& out) {
    // A plain function, so it uses EXPECT rather than ASSERT. The byte count consumed must equal
    // what size() reports for the decoded message.
    Msg msg;
    const int consumed = msg.deserialize(in.data(), static_cast<int>(in.size()));
    if (consumed > 0) {
        EXPECT_EQ(consumed, msg.size());
        out = encode(msg);
    }
    return consumed;
}

// build serializes a message set up in code. expected holds the wire bytes written by hand, and
// decode is decodeAndReencode for the matching type.
struct LayoutCase {
    const char* name;
    std::function<Bytes()> build;
    Bytes expected;
    int (*decode)(const Bytes&, Bytes&);
};

std::vector<LayoutCase> layoutCases() {
    // Called anew by each test, so every test gets its own freshly built cases.
    return {
        {"plain",
         [] {
             PlainCmdMsg m;
             m.cmdID = NotifyUpdataTopology_ID;
             m.tick = 0x12345678;
             // Plain is the ID then the tick, each little-endian: 109 is 0x6D, and 0x12345678
             // becomes 78 56 34 12.
             return encode(m);
         },
         {0x6D, 0, 0, 0, 0x78, 0x56, 0x34, 0x12},
         decodeAndReencode<PlainCmdMsg>},
        {"channel",
         [] {
             ChannelCmdMsg m;
             m.cmdID = StopChannel_ID;
             m.tick = 0xA1B2C3D4;
             // -2 in 32-bit two's complement is FE FF FF FF.
             m.channelId = rawId("ABCD", -2);
             return encode(m);
         },
         {0x6F, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 'A', 'B', 'C', 'D', 0xFE, 0xFF, 0xFF, 0xFF},
         decodeAndReencode<ChannelCmdMsg>},
        {"channel code with zero bytes",
         [] {
             ChannelCmdMsg m;
             m.cmdID = CancelChannelRecord_ID;
             // The code bytes go out as they are, zeros included; 256 becomes 00 01 00 00.
             m.channelId = rawId("A\0C\0", 256);
             return encode(m);
         },
         {0x68, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'C', 0, 0x00, 0x01, 0x00, 0x00},
         decodeAndReencode<ChannelCmdMsg>},
        {"text",
         [] {
             TextCmdMsg m;
             m.cmdID = SetTSRECParam_ID;
             m.tick = 1;
             // Eleven characters, preceded by the length 11; no terminator is sent.
             m.pTRPAddr = "10.0.0.7:99";
             return encode(m);
         },
         concat({{0x69, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0}, textBytes("10.0.0.7:99")}),
         decodeAndReencode<TextCmdMsg>},
        {"text empty",
         [] {
             TextCmdMsg m;
             m.cmdID = SetTSRECParam_ID;
             m.tick = 0xFFFFFFFF;
             // An empty text sends only its zero length, so the message is 12 bytes.
             return encode(m);
         },
         {0x69, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         decodeAndReencode<TextCmdMsg>},
        {"record",
         [] {
             RecordCmdMsg m;
             m.cmdID = SetChannelRecord_ID;
             m.tick = 2;
             m.channelId = rawId("REC1", 7);
             m.NasID = -5;
             m.pStoragePath = "D:\\v";
             m.pParam = reinterpret_cast<const char*>(kBlock);
             m.dwParamLength = sizeof kBlock;
             // Path "D:\\v" is four bytes after its length of 4, then the block length 3 and the
             // three block bytes.
             return encode(m);
         },
         concat(
             {{0x67, 0, 0, 0, 2, 0, 0, 0, 'R', 'E', 'C', '1', 7, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF},
              {4, 0, 0, 0, 'D', ':', '\\', 'v'},
              {3, 0, 0, 0, 0x00, 0xFF, 0x10}}),
         decodeAndReencode<RecordCmdMsg>},
        {"record empty path: block length at 24, block at 28",
         [] {
             RecordCmdMsg m;
             m.cmdID = SetChannelRecord_ID;
             m.tick = 2;
             m.channelId = rawId("REC1", 7);
             m.NasID = 3;
             m.pParam = reinterpret_cast<const char*>(kBlock);
             m.dwParamLength = sizeof kBlock;
             // The empty path still sends its zero length at offset 20, which pushes the block
             // length to 24 and the block to 28.
             return encode(m);
         },
         {0x67, 0, 0, 0, 2, 0, 0, 0, 'R', 'E', 'C', '1', 7,    0,    0,   0,
          3,    0, 0, 0, 0, 0, 0, 0, 3,   0,   0,   0,   0x00, 0xFF, 0x10},
         decodeAndReencode<RecordCmdMsg>},
        {"record empty path and block: 28 bytes",
         [] {
             RecordCmdMsg m;
             m.cmdID = SetChannelRecord_ID;
             m.channelId = rawId("REC1", 7);
             m.NasID = -1;
             m.pParam = reinterpret_cast<const char*>(kEmptyBlock);
             // The expected bytes show both lengths as zero, so nothing is read through the
             // one-byte block.
             return encode(m);
         },
         {0x67, 0, 0,    0,    0,    0,    0, 0, 'R', 'E', 'C', '1', 7, 0,
          0,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,   0,   0,   0,   0, 0},
         decodeAndReencode<RecordCmdMsg>},
        {"blob: the channel is not sent",
         [] {
             BlobCmdMsg m;
             m.cmdID = SetRecordParameter_ID;
             m.tick = 3;
             m.channelId = rawId("BLOB", 9);
             m.pPara = reinterpret_cast<const char*>(kBlock);
             m.dwParaLength = sizeof kBlock;
             // 15 bytes: ID, tick, length, three block bytes. The channel set above is never sent.
             return encode(m);
         },
         {0x6A, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0x00, 0xFF, 0x10},
         decodeAndReencode<BlobCmdMsg>},
        {"live param",
         [] {
             LiveParamCmdMsg m;
             m.cmdID = SetChannelLiveParam_ID;
             m.tick = 4;
             m.channelId = rawId("LIVE", 1);
             m.maxConnNum = 65535;
             // maxConnNum takes four bytes: 65535 becomes FF FF 00 00.
             return encode(m);
         },
         {0x6C, 0, 0, 0, 4, 0, 0, 0, 'L', 'I', 'V', 'E', 1, 0, 0, 0, 0xFF, 0xFF, 0, 0},
         decodeAndReencode<LiveParamCmdMsg>},
        {"global param without urls: 25 bytes, maxBandPower at 13",
         [] {
             GlobalParamCmdMsg m;
             m.cmdID = SetCorvaneParam_ID;
             m.tick = 5;
             m.regionalID = -1;
             m.isParseKeyFrame = true;
             m.maxBandPower = 0xFFFFFF;
             m.waitTimeForDisorder = 300;
             // regionalID sits at 8, the one keyframe byte at 12, maxBandPower at 13, the wait
             // time at 17 and the URL count at 21. 0xFFFFFF becomes FF FF FF 00, and 300 becomes
             // 2C 01 00 00.
             return encode(m);
         },
         {0x6B, 0,    0,    0,    5,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1,
          0xFF, 0xFF, 0xFF, 0x00, 0x2C, 0x01, 0, 0, 0,    0,    0,    0},
         decodeAndReencode<GlobalParamCmdMsg>},
        {"global param with urls in list order",
         [] {
             GlobalParamCmdMsg m;
             m.cmdID = SetCorvaneParam_ID;
             m.tick = 6;
             m.regionalID = 0x01020304;
             m.isParseKeyFrame = false;
             m.maxBandPower = 7;
             m.waitTimeForDisorder = -2;
             m.IRSurls = {"rtsp://h", "", "u"};
             // Each URL is a 4-byte length followed by its bytes, in list order. The empty URL is
             // just 00 00 00 00.
             return encode(m);
         },
         concat({{0x6B, 0, 0, 0, 6,    0,    0,    0,    4, 3, 2, 1, 0,
                  7,    0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0},
                 {8, 0, 0, 0},
                 textBytes("rtsp://h"),
                 {0, 0, 0, 0},
                 {1, 0, 0, 0, 'u'}}),
         decodeAndReencode<GlobalParamCmdMsg>},
        {"query: no tick",
         [] {
             ChannelQueryMsg m;
             m.cmdID = RemoteAccessorQuery_ID;
             m.tick = 0xDEADBEEF;
             m.channelId = rawId("QRY0", 0x01020304);
             // The tick is set but not sent: a query is the ID then the channel.
             return encode(m);
         },
         {0x65, 0, 0, 0, 'Q', 'R', 'Y', '0', 4, 3, 2, 1},
         decodeAndReencode<ChannelQueryMsg>},
        {"answer: whole address field, port low byte first",
         [] {
             AccessorAddrMsg m;
             m.cmdID = RemoteAccessorAnswer_ID;
             m.tick = 0xDEADBEEF;
             m.channelId = rawId("ADDR", 9);
             const char ip[] = "192.168.1.20";
             std::copy(ip, ip + sizeof ip, m.accessorIP);
             m.accessorPort = 0x1F90;
             // All 16 address bytes are sent, here 12 characters and four zero bytes. The port
             // 0x1F90 follows as 90 1F.
             return encode(m);
         },
         concat({{0x66, 0, 0, 0, 'A', 'D', 'D', 'R', 9, 0, 0, 0},
                 textBytes("192.168.1.20"),
                 {0, 0, 0, 0, 0x90, 0x1F}}),
         decodeAndReencode<AccessorAddrMsg>},
        {"status report: no tick",
         [] {
             StatusReportMsg m;
             m.cmdID = ChannelStatusReport_ID;
             m.tick = 0xDEADBEEF;
             m.channelId = rawId("STAT", 3);
             m.statusCode = -100;
             m.statusText = "ok";
             // -100 becomes 9C FF FF FF, followed by the text length 2 and "ok"; no tick is sent.
             return encode(m);
         },
         {0x70, 0,    0,    0,    'S',  'T', 'A', 'T', 3, 0,   0,
          0,    0x9C, 0xFF, 0xFF, 0xFF, 2,   0,   0,   0, 'o', 'k'},
         decodeAndReencode<StatusReportMsg>},
        {"status report with empty text: 20 bytes",
         [] {
             StatusReportMsg m;
             m.cmdID = ChannelStatusReport_ID;
             m.channelId = rawId("STAT", 3);
             m.statusCode = 1;
             return encode(m);
         },
         {0x70, 0, 0, 0, 'S', 'T', 'A', 'T', 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         decodeAndReencode<StatusReportMsg>},
    };
}

TEST(MessageLayout, SerializesExactBytes) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        // Compared as hex text so that a mismatch points to the offset at once.
        EXPECT_EQ(hex(c.build()), hex(c.expected));
    }
}

TEST(MessageLayout, DecodesAndReencodesTheSameBytes) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        Bytes again;
        // The hand-written bytes must be consumed in full and re-encode to exactly the same bytes.
        EXPECT_EQ(c.decode(c.expected, again), static_cast<int>(c.expected.size()));
        EXPECT_EQ(hex(again), hex(c.expected));
    }
}

// Every proper prefix of a valid message is refused: the last field is always needed.
TEST(MessageLayout, RefusesEveryTruncation) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        // Every length from 0 up to one byte short, the empty buffer included.
        for (size_t length = 0; length < c.expected.size(); ++length) {
            Bytes prefix(c.expected.begin(), c.expected.begin() + static_cast<long>(length));
            Bytes unused;
            EXPECT_EQ(c.decode(prefix, unused), -1) << "prefix of " << length << " bytes";
        }
    }
}

// Bytes after the message are not part of it: a datagram buffer is larger than its message.
TEST(MessageLayout, ConsumesOnlyTheMessageFromALongerBuffer) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        Bytes padded = c.expected;
        // Nine 0xEE bytes follow the message; the consumed count must stay at the message's own
        // length.
        padded.resize(padded.size() + 9, 0xEE);
        Bytes again;
        EXPECT_EQ(c.decode(padded, again), static_cast<int>(c.expected.size()));
        EXPECT_EQ(hex(again), hex(c.expected));
    }
}

TEST(MessageLayout, ResendingOneMessageGivesIdenticalDatagrams) {
    ChannelCmdMsg m;
    m.cmdID = StopChannel_ID;
    m.tick = 0x0BADF00D;
    m.channelId = rawId("ABCD", 12);
    const Bytes first = encode(m);
    ASSERT_EQ(first.size(), 16u);
    // Serializing the same message again into a zeroed send buffer must give the same 16 bytes
    // each time, so an earlier serialize leaves no trace on the next.
    for (int i = 0; i < 3; ++i) {
        uint8_t buf[kCmdSendBufferSize] = {};
        ASSERT_EQ(m.serialize(buf, sizeof buf), 16);
        EXPECT_EQ(hex(Bytes(buf, buf + 16)), hex(first));
    }
}

}  // namespace
}  // namespace corvane
