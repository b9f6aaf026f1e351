// Decoding received bytes: field values, and inputs whose declared lengths lie.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/MessageTestSupport.h"
#include "protocol/CmdMessages.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::concat;
using testing::textBytes;

// Passes the vector's size as an int. It returns the byte count that deserialize consumed, or -1.
int decode(CmdMsg& msg, const Bytes& bytes) {
    return msg.deserialize(bytes.data(), static_cast<int>(bytes.size()));
}

// Little-endian, the byte order the messages use on the wire.
Bytes u32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// ID and tick: the first eight bytes of a record command.
const Bytes kHeader = concat({u32(SetChannelRecord_ID), u32(0x11223344)});
// A channel on the wire: four code bytes, then the number 5 as four little-endian bytes.
const Bytes kChannel = {'C', 'H', 'N', '1', 0x05, 0, 0, 0};

TEST(MessageDecode, RefusesNullBufferAndNegativeLength) {
    const uint8_t bytes[64] = {};
    PlainCmdMsg plain;
    ChannelCmdMsg channel;
    TextCmdMsg text;
    RecordCmdMsg record;
    BlobCmdMsg blob;
    LiveParamCmdMsg live;
    GlobalParamCmdMsg global;
    ChannelQueryMsg query;
    AccessorAddrMsg addr;
    StatusReportMsg report;
    CmdMsg* all[] = {&plain, &channel, &text,  &record, &blob,
                     &live,  &global,  &query, &addr,   &report};
    // Every layout must refuse a null buffer and any negative length, down to INT_MIN.
    for (CmdMsg* msg : all) {
        EXPECT_EQ(msg->deserialize(nullptr, 64), -1);
        EXPECT_EQ(msg->deserialize(bytes, -1), -1);
        EXPECT_EQ(msg->deserialize(bytes, INT_MIN), -1);
    }
}

// Lengths and counts are network input: values whose sum wraps around 32 bits must still be
// found to reach past the end.
template <class Msg>
int decodeAs(const Bytes& bytes) {
    // A fresh message for each call, so one case cannot leave state behind for the next.
    Msg msg;
    return decode(msg, bytes);
}

struct LyingCase {
    const char* name;
    Bytes bytes;
    int (*decode)(const Bytes&);
};

TEST(MessageDecode, RefusesDeclaredLengthsPastTheEnd) {
    const Bytes textHeader = concat({u32(SetTSRECParam_ID), u32(1)});
    const Bytes blobHeader = concat({u32(SetRecordParameter_ID), u32(1)});
    const Bytes reportHeader = concat({u32(ChannelStatusReport_ID), kChannel, u32(0)});
    const Bytes globalHeader =
        concat({u32(SetCorvaneParam_ID), u32(1), u32(0), {1}, u32(2), u32(3)});
    // recordHead is 20 bytes (ID, tick, channel, NasID). The path length sits at 20, the path
    // starts at 24, and the block length M follows the path.
    const Bytes recordHead = concat({kHeader, kChannel, u32(9)});
    // Each case declares more than remains. In the wrap cases a 32-bit sum lands on a small value:
    // 12 + 0xFFFFFFF4 = 2^32, which is 0, and a count of 2^30 entries times 4 bytes is also 2^32.
    // A bounds check done in 32 bits would pass them, yet every one must still return -1.
    const LyingCase cases[] = {
        {"text one byte short", concat({textHeader, u32(5), textBytes("abcd")}),
         decodeAs<TextCmdMsg>},
        {"text length all ones", concat({textHeader, u32(0xFFFFFFFF), textBytes("abcd")}),
         decodeAs<TextCmdMsg>},
        {"text 12+L wraps to 0", concat({textHeader, u32(0xFFFFFFF4), textBytes("abcd")}),
         decodeAs<TextCmdMsg>},
        {"record path past end", concat({recordHead, u32(5), textBytes("abcd")}),
         decodeAs<RecordCmdMsg>},
        {"record path leaves no room for M", concat({recordHead, u32(2), textBytes("abcd")}),
         decodeAs<RecordCmdMsg>},
        {"record 24+L wraps", concat({recordHead, u32(0xFFFFFFE8), u32(0), textBytes("ab")}),
         decodeAs<RecordCmdMsg>},
        {"record block past end", concat({recordHead, u32(0), u32(3), {1, 2}}),
         decodeAs<RecordCmdMsg>},
        {"record L+M wraps",
         concat({recordHead, u32(4), textBytes("abcd"), u32(0xFFFFFFFC), {1, 2, 3, 4}}),
         decodeAs<RecordCmdMsg>},
        {"record block all ones", concat({recordHead, u32(0), u32(0xFFFFFFFF), {1, 2, 3}}),
         decodeAs<RecordCmdMsg>},
        {"blob one byte short", concat({blobHeader, u32(3), {1, 2}}), decodeAs<BlobCmdMsg>},
        {"blob 12+L wraps to 0", concat({blobHeader, u32(0xFFFFFFF4), {1, 2}}),
         decodeAs<BlobCmdMsg>},
        {"report one byte short", concat({reportHeader, u32(3), textBytes("ab")}),
         decodeAs<StatusReportMsg>},
        {"report 20+L wraps to 0", concat({reportHeader, u32(0xFFFFFFEC), textBytes("ab")}),
         decodeAs<StatusReportMsg>},
        {"global count all ones, no entries", concat({globalHeader, u32(0xFFFFFFFF)}),
         decodeAs<GlobalParamCmdMsg>},
        {"global count all ones, some entries",
         concat({globalHeader, u32(0xFFFFFFFF), u32(0), u32(0), u32(1), {'x'}}),
         decodeAs<GlobalParamCmdMsg>},
        {"global count 2^30 over a few bytes", concat({globalHeader, u32(0x40000000), u32(0)}),
         decodeAs<GlobalParamCmdMsg>},
        {"global count one too many", concat({globalHeader, u32(2), u32(1), {'a'}}),
         decodeAs<GlobalParamCmdMsg>},
        {"global entry past end", concat({globalHeader, u32(1), u32(4), textBytes("abc")}),
         decodeAs<GlobalParamCmdMsg>},
        {"global 4+Li wraps to 0", concat({globalHeader, u32(1), u32(0xFFFFFFFC), {1, 2}}),
         decodeAs<GlobalParamCmdMsg>},
        {"global second entry wraps",
         concat({globalHeader, u32(2), u32(1), {'a'}, u32(0xFFFFFFFF), {1}}),
         decodeAs<GlobalParamCmdMsg>},
    };
    for (const LyingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.bytes), -1);
    }
}

TEST(MessageDecode, FailedDecodeLeavesTheMessageAsItWas) {
    StatusReportMsg report;
    report.cmdID = 7;
    report.channelId = testing::rawId("KEEP", 1);
    report.statusCode = 42;
    report.statusText = "previous";
    // The text length claims 100 bytes where only five follow.
    const Bytes lying =
        concat({u32(ChannelStatusReport_ID), kChannel, u32(9), u32(100), textBytes("short")});
    EXPECT_EQ(decode(report, lying), -1);
    EXPECT_EQ(report.cmdID, 7u);
    EXPECT_EQ(std::memcmp(report.channelId.code, "KEEP", 4), 0);
    EXPECT_EQ(report.statusCode, 42);
    EXPECT_EQ(report.statusText, "previous");

    GlobalParamCmdMsg global;
    global.regionalID = 3;
    global.IRSurls = {"kept"};
    // The count says 2 URLs but only one follows. IRSurls must still hold "kept", with no
    // half-read list left behind.
    const Bytes truncated = concat(
        {u32(SetCorvaneParam_ID), u32(1), u32(9), {1}, u32(2), u32(3), u32(2), u32(1), {'a'}});
    EXPECT_EQ(decode(global, truncated), -1);
    EXPECT_EQ(global.regionalID, 3);
    EXPECT_EQ(global.IRSurls, std::vector<std::string>{"kept"});
}

TEST(MessageDecode, ExactLengthsAtTheEndAreAccepted) {
    TextCmdMsg text;
    // 12 bytes of header plus 4 text bytes end exactly at 16, and that exact fit is accepted.
    EXPECT_EQ(decode(text, concat({u32(SetTSRECParam_ID), u32(1), u32(4), textBytes("abcd")})), 16);
    EXPECT_EQ(text.pTRPAddr, "abcd");

    GlobalParamCmdMsg global;
    const Bytes urls = concat({u32(SetCorvaneParam_ID),
                               u32(1),
                               u32(0),
                               {0},
                               u32(2),
                               u32(3),
                               u32(3),
                               u32(0),
                               u32(0),
                               u32(2),
                               {'h', 'i'}});
    // 21 bytes of fixed part, the 4-byte count, then the entries 4+0, 4+0 and 4+2, giving 25+4+4+6
    // = 39.
    EXPECT_EQ(decode(global, urls), 39);
    EXPECT_EQ(global.IRSurls, (std::vector<std::string>{"", "", "hi"}));
}

TEST(MessageDecode, RecordTextIsCopiedAndBlockPointsIntoTheBuffer) {
    Bytes bytes =
        concat({kHeader, kChannel, u32(0xFFFFFFFE), u32(3), {'p', 0, 'q'}, u32(2), {0xAB, 0xCD}});
    RecordCmdMsg record;
    // 20 bytes of head, 4 path length, 3 path bytes, 4 block length and 2 block bytes make 33. The
    // path length 3 keeps the zero byte inside the path.
    ASSERT_EQ(decode(record, bytes), 33);
    EXPECT_EQ(record.cmdID, SetChannelRecord_ID);
    EXPECT_EQ(record.tick, 0x11223344u);
    EXPECT_EQ(std::memcmp(record.channelId.code, "CHN1", 4), 0);
    EXPECT_EQ(record.channelId.number, 5);
    // 0xFFFFFFFE read as a signed 32-bit value is -2.
    EXPECT_EQ(record.NasID, -2);
    EXPECT_EQ(record.pStoragePath, std::string("p\0q", 3));
    // The block is not copied: pParam points at offset 31 of the caller's buffer and is valid only
    // while that buffer lives.
    EXPECT_EQ(record.pParam, reinterpret_cast<const char*>(bytes.data() + 31));
    EXPECT_EQ(record.dwParamLength, 2u);
    // Overwriting the 'p' at offset 24 after decoding leaves pStoragePath unchanged, which proves
    // the path was copied.
    bytes[24] = 'X';
    EXPECT_EQ(record.pStoragePath, std::string("p\0q", 3));
}

TEST(MessageDecode, BlobPointsIntoTheBufferAndLeavesChannelAlone) {
    // A blob is ID, tick and length, 12 bytes for an empty block. No channel is on the wire, so
    // the preset channelId survives.
    const Bytes bytes = concat({u32(SetRecordParameter_ID), u32(8), u32(0)});
    BlobCmdMsg blob;
    blob.channelId = testing::rawId("MINE", 4);
    ASSERT_EQ(decode(blob, bytes), 12);
    // Even for an empty block, pPara points just past the length field, at offset 12 of the
    // buffer.
    EXPECT_EQ(blob.pPara, reinterpret_cast<const char*>(bytes.data() + 12));
    EXPECT_EQ(blob.dwParaLength, 0u);
    EXPECT_EQ(blob.tick, 8u);
    EXPECT_EQ(std::memcmp(blob.channelId.code, "MINE", 4), 0);
}

TEST(MessageDecode, LayoutsWithoutTickLeaveItAlone) {
    const Bytes query = concat({u32(LocalAccessorEXP_ID), kChannel});
    ChannelQueryMsg q;
    q.tick = 0x5555;
    // A query is the ID plus the channel, 12 bytes; no tick is read, so the preset 0x5555 stays.
    ASSERT_EQ(decode(q, query), 12);
    EXPECT_EQ(q.tick, 0x5555u);
    EXPECT_EQ(q.cmdID, LocalAccessorEXP_ID);
    EXPECT_EQ(q.channelId.number, 5);

    const Bytes answer = concat(
        {u32(RemoteAccessorAnswer_ID), kChannel, textBytes("0123456789abcdef"), {0x34, 0x12}});
    AccessorAddrMsg a;
    a.tick = 0x5555;
    // 4 + 8 + 16 address bytes + 2 port bytes = 30. The port 34 12 reads as 0x1234.
    ASSERT_EQ(decode(a, answer), 30);
    EXPECT_EQ(a.tick, 0x5555u);
    EXPECT_EQ(std::memcmp(a.accessorIP, "0123456789abcdef", 16), 0);
    EXPECT_EQ(a.accessorPort, 0x1234);

    const Bytes report = concat({u32(ChannelStatusReport_ID), kChannel, u32(0xFFFFFFFF), u32(0)});
    StatusReportMsg r;
    r.tick = 0x5555;
    r.statusText = "old";
    // 4 + 8 + status code + text length = 20. Status FF FF FF FF reads as -1, and a zero text
    // length clears the old text.
    ASSERT_EQ(decode(r, report), 20);
    EXPECT_EQ(r.tick, 0x5555u);
    EXPECT_EQ(r.statusCode, -1);
    EXPECT_EQ(r.statusText, "");
}

TEST(MessageDecode, ElevenByteQueryIsRefused) {
    const Bytes query = concat({u32(RemoteAccessorQuery_ID), kChannel});
    ChannelQueryMsg q;
    // The vector holds the full 12 bytes, but the declared length of 11 must govern.
    EXPECT_EQ(q.deserialize(query.data(), 11), -1);
}

TEST(MessageDecode, AnyNonZeroKeyFrameByteReadsAsTrue) {
    for (uint8_t flag : {0, 1, 2, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(flag));
        GlobalParamCmdMsg global;
        // Preset to the opposite of the expected result, so the assertion proves the field was
        // written. The flag byte is at offset 12 and the message is 25 bytes.
        global.isParseKeyFrame = flag == 0;
        const Bytes bytes =
            concat({u32(SetCorvaneParam_ID), u32(1), u32(0), {flag}, u32(2), u32(3), u32(0)});
        ASSERT_EQ(decode(global, bytes), 25);
        EXPECT_EQ(global.isParseKeyFrame, flag != 0);
        EXPECT_EQ(global.maxBandPower, 2);
        EXPECT_EQ(global.waitTimeForDisorder, 3);
    }
}

}  // namespace
}  // namespace corvane
