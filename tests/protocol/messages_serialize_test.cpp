// Serializing: refusals for small or missing buffers and missing blocks, and the datagram limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/MessageTestSupport.h"
#include "protocol/CmdMessages.h"

namespace corvane {
namespace {

using testing::Bytes;

// Five bytes in static storage, so the record and blob samples can point at it with a length of 5
// after samples() returns.
const char kBlock[] = "block";

// One sample of every layout, each with a non-empty variable part where it has one.
std::vector<std::pair<const char*, std::shared_ptr<CmdMsg>>> samples() {
    auto text = std::make_shared<TextCmdMsg>();
    text->pTRPAddr = "addr";
    auto record = std::make_shared<RecordCmdMsg>();
    record->pStoragePath = "path";
    record->pParam = kBlock;
    record->dwParamLength = 5;
    auto blob = std::make_shared<BlobCmdMsg>();
    blob->pPara = kBlock;
    blob->dwParaLength = 5;
    auto global = std::make_shared<GlobalParamCmdMsg>();
    global->IRSurls = {"a", "bc"};
    auto report = std::make_shared<StatusReportMsg>();
    report->statusText = "status";
    // The order here is the order of the expected sizes in SizesMatchTheLayouts, so the two lists
    // must change together.
    return {{"plain", std::make_shared<PlainCmdMsg>()},
            {"channel", std::make_shared<ChannelCmdMsg>()},
            {"text", text},
            {"record", record},
            {"blob", blob},
            {"live", std::make_shared<LiveParamCmdMsg>()},
            {"global", global},
            {"query", std::make_shared<ChannelQueryMsg>()},
            {"answer", std::make_shared<AccessorAddrMsg>()},
            {"report", report}};
}

TEST(MessageSerialize, SizesMatchTheLayouts) {
    // The variable parts add to fixed parts: text 12 + "addr" 4 = 16, record 32 + block 5 = 37
    // (the 32 includes "path"), blob 12 + 5 = 17, global 25 + (4 + 1) + (4 + 2) = 36, report 20 +
    // "status" 6 = 26; the rest are fixed.
    const int expected[] = {8, 16, 16, 37, 17, 20, 36, 12, 30, 26};
    auto all = samples();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].first);
        EXPECT_EQ(all[i].second->size(), expected[i]);
    }
}

TEST(MessageSerialize, RefusesNullOrTooSmallBuffers) {
    for (const auto& [name, msg] : samples()) {
        SCOPED_TRACE(name);
        const int size = msg->size();
        // Four spare bytes filled with 0xCC show any write a refused call makes, even a partial
        // one.
        Bytes buf(static_cast<size_t>(size) + 4, 0xCC);
        EXPECT_EQ(msg->serialize(nullptr, size), -1);
        // One byte short is refused as a whole; no message is written in part.
        EXPECT_EQ(msg->serialize(buf.data(), size - 1), -1);
        EXPECT_EQ(msg->serialize(buf.data(), -1), -1);
        EXPECT_EQ(msg->serialize(buf.data(), 0), -1);
        EXPECT_EQ(buf, Bytes(buf.size(), 0xCC)) << "a refused serialize wrote bytes";
    }
}

// Exactly size() bytes are written, whatever room is left behind them.
TEST(MessageSerialize, WritesExactlySizeBytes) {
    for (const auto& [name, msg] : samples()) {
        SCOPED_TRACE(name);
        const int size = msg->size();
        // A capacity equal to size() and one with room to spare must both give size(), and the
        // spare tail stays 0xCC.
        for (int capacity : {size, size + 4}) {
            Bytes buf(static_cast<size_t>(size) + 4, 0xCC);
            EXPECT_EQ(msg->serialize(buf.data(), capacity), size);
            EXPECT_EQ(Bytes(buf.begin() + size, buf.end()), Bytes(4, 0xCC));
        }
    }
}

TEST(MessageSerialize, NullBlockIsRefusedWithMinusTwo) {
    uint8_t buf[kCmdSendBufferSize];
    RecordCmdMsg record;
    record.pStoragePath = "path";
    record.dwParamLength = 3;
    // A null block is refused with -2 whatever the length, even 0.
    EXPECT_EQ(record.serialize(buf, sizeof buf), -2);
    record.dwParamLength = 0;
    EXPECT_EQ(record.serialize(buf, sizeof buf), -2);
    // The buffer checks come first: a null or too-small buffer gives -1 even when the block is
    // also null.
    EXPECT_EQ(record.serialize(nullptr, sizeof buf), -1);
    EXPECT_EQ(record.serialize(buf, record.size() - 1), -1);

    BlobCmdMsg blob;
    blob.dwParaLength = 3;
    EXPECT_EQ(blob.serialize(buf, sizeof buf), -2);
    blob.dwParaLength = 0;
    EXPECT_EQ(blob.serialize(buf, sizeof buf), -2);
    EXPECT_EQ(blob.serialize(nullptr, sizeof buf), -1);
}

// The controller serializes into a 10240-byte buffer: a message of exactly that size goes, one
// byte more does not.
TEST(MessageSerialize, DatagramLimitIsExact) {
    // Static, so the 10240-byte array sits outside the test's stack frame.
    static uint8_t buf[kCmdSendBufferSize];
    // One block as long as the whole buffer, so every length used below stays inside it.
    const std::string block(kCmdSendBufferSize, 'b');

    TextCmdMsg text;
    // 12 fixed bytes + 10228 characters = 10240.
    text.pTRPAddr.assign(kCmdSendBufferSize - 12, 't');
    EXPECT_EQ(text.serialize(buf, kCmdSendBufferSize), kCmdSendBufferSize);
    text.pTRPAddr += 't';
    // size() still counts past the limit; only serialize refuses.
    EXPECT_EQ(text.size(), kCmdSendBufferSize + 1);
    EXPECT_EQ(text.serialize(buf, kCmdSendBufferSize), -1);

    RecordCmdMsg record;
    record.pStoragePath = "path";
    record.pParam = block.data();
    // The 32 fixed bytes include "path", so 10208 block bytes fill the buffer.
    record.dwParamLength = kCmdSendBufferSize - 32;
    EXPECT_EQ(record.serialize(buf, kCmdSendBufferSize), kCmdSendBufferSize);
    record.dwParamLength += 1;
    EXPECT_EQ(record.serialize(buf, kCmdSendBufferSize), -1);

    BlobCmdMsg blob;
    blob.pPara = block.data();
    blob.dwParaLength = kCmdSendBufferSize - 12;
    EXPECT_EQ(blob.serialize(buf, kCmdSendBufferSize), kCmdSendBufferSize);
    blob.dwParaLength += 1;
    EXPECT_EQ(blob.serialize(buf, kCmdSendBufferSize), -1);

    GlobalParamCmdMsg global;  // 25 + 4 + 10207 = 10236, then one more entry of 4 bytes
    global.IRSurls = {std::string(10207, 'u')};
    EXPECT_EQ(global.serialize(buf, kCmdSendBufferSize), 10236);
    // An empty entry adds only its 4-byte length: 10236 + 4 = 10240.
    global.IRSurls.emplace_back();
    EXPECT_EQ(global.serialize(buf, kCmdSendBufferSize), kCmdSendBufferSize);
    // One character in that entry makes 10241, which is refused.
    global.IRSurls.back() = "u";
    EXPECT_EQ(global.serialize(buf, kCmdSendBufferSize), -1);

    StatusReportMsg report;
    // 20 fixed bytes + 10220 characters = 10240.
    report.statusText.assign(kCmdSendBufferSize - 20, 's');
    EXPECT_EQ(report.serialize(buf, kCmdSendBufferSize), kCmdSendBufferSize);
    report.statusText += 's';
    EXPECT_EQ(report.serialize(buf, kCmdSendBufferSize), -1);
}

// A block length far beyond the block is refused by size alone: the block is never read.
TEST(MessageSerialize, HugeBlockLengthsSaturateSizeAndAreRefused) {
    uint8_t buf[kCmdSendBufferSize];
    RecordCmdMsg record;
    record.pStoragePath = "path";
    record.pParam = kBlock;
    // 0xFFFFFFFF + 32 does not fit an int, so size() stops at INT_MAX instead of going negative.
    record.dwParamLength = 0xFFFFFFFF;
    EXPECT_EQ(record.size(), INT_MAX);
    EXPECT_EQ(record.serialize(buf, sizeof buf), -1);

    BlobCmdMsg blob;
    blob.pPara = kBlock;
    // In 32 bits 0xFFFFFFF8 + 12 would wrap to 4; the saturated INT_MAX keeps this far too large.
    blob.dwParaLength = 0xFFFFFFF8;
    EXPECT_EQ(blob.size(), INT_MAX);
    EXPECT_EQ(blob.serialize(buf, sizeof buf), -1);
    // Even a capacity of INT_MAX does not make it fit, so the refusal does not rest on the
    // capacity alone.
    EXPECT_EQ(blob.serialize(buf, INT_MAX), -1);
}

}  // namespace
}  // namespace corvane
