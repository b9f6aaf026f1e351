// The command table: every ID once with its layout and direction, and decoding by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "protocol/CommandTable.h"
#include "protocol/MessageTestSupport.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::encode;

// One command as this test expects to find it in kCommands, with its ID written as a literal
// number.
struct ExpectedRow {
    uint32_t id;
    const char* name;
    Layout layout;
    Direction direction;
};

// The numbers as the peers send them, not the constants: renumbering one is a fault too.
const ExpectedRow kExpected[] = {
    {100, "LocalAccessorEXP_ID", Layout::ChannelQuery, Direction::AgentToMaster},
    {101, "RemoteAccessorQuery_ID", Layout::ChannelQuery, Direction::RemoteToMaster},
    {102, "RemoteAccessorAnswer_ID", Layout::AccessorAddr, Direction::MasterToRemote},
    {103, "SetChannelRecord_ID", Layout::Record, Direction::MasterToAccessor},
    {104, "CancelChannelRecord_ID", Layout::Channel, Direction::MasterToAccessor},
    {105, "SetTSRECParam_ID", Layout::Text, Direction::MasterToAccessor},
    {106, "SetRecordParameter_ID", Layout::Blob, Direction::MasterToAccessor},
    {107, "SetCorvaneParam_ID", Layout::GlobalParam, Direction::MasterToAccessor},
    {108, "SetChannelLiveParam_ID", Layout::LiveParam, Direction::MasterToAccessor},
    {109, "NotifyUpdataTopology_ID", Layout::Plain, Direction::MasterToAccessor},
    {110, "SyncChannelParam_ID", Layout::Plain, Direction::MasterToAccessor},
    {111, "StopChannel_ID", Layout::Channel, Direction::MasterToAccessor},
    {112, "ChannelStatusReport_ID", Layout::StatusReport, Direction::AccessorToMaster},
};

TEST(CommandTable, EveryIdOnceWithItsLayoutAndDirection) {
    for (const ExpectedRow& row : kExpected) {
        SCOPED_TRACE(row.name);
        // count_if over the whole table catches a duplicated ID, which findCommand alone would
        // hide by returning the first match.
        EXPECT_EQ(std::count_if(std::begin(kCommands), std::end(kCommands),
                                [&](const CommandRow& found) { return found.id == row.id; }),
                  1);
        const CommandRow* found = findCommand(row.id);
        // An ASSERT ends the whole test here, since the lines below dereference found.
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->name, row.name);
        EXPECT_EQ(found->layout, row.layout);
        EXPECT_EQ(found->direction, row.direction);
    }
    // Together with the 13 expected IDs each found exactly once, this range check leaves no room
    // for an extra row. Any additional ID would either repeat one (count 2) or fall outside
    // 100..112.
    for (const CommandRow& each : kCommands) {
        EXPECT_TRUE(each.id >= 100 && each.id <= 112) << each.name << " " << each.id;
    }
}

// 64 zero bytes with the ID written little-endian in the first four. A failure with an unknown ID
// can then come only from the ID, not from missing bytes.
Bytes idThenZeros(uint32_t id) {
    Bytes bytes(64, 0);
    putU32Le(bytes.data(), id);
    return bytes;
}

TEST(CommandTable, UnknownIdsAreNeitherFoundNorDecoded) {
    // 99 and 113 lie just outside 100..112, 0 is the smallest ID and 0xFFFFFFFF is the largest
    // uint32_t.
    for (const uint32_t id : {0u, 99u, 113u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(findCommand(id), nullptr);
        const Bytes bytes = idThenZeros(id);
        bool called = false;
        EXPECT_FALSE(decodeCommand(bytes.data(), bytes.size(),
                                   [&](const CommandRow&, const auto&) { called = true; }));
        EXPECT_FALSE(called);
    }
}

TEST(CommandTable, DecodeRefusesWhatItsLayoutCannotRead) {
    const Bytes report = idThenZeros(ChannelStatusReport_ID);
    Bytes lyingReport(report.begin(), report.begin() + StatusReportMsg::kFixedSize);
    // Offset 16 follows the ID (4 bytes), the channel (8) and the status code (4), so it is where
    // the report's text length sits.
    putU32Le(lyingReport.data() + 16, 1);  // one text byte that is not there
    const struct {
        const char* name;
        const uint8_t* data;
        size_t length;
    } cases[] = {
        {"no buffer", nullptr, 64},
        {"empty", report.data(), 0},
        {"shorter than an ID, zeros would read 112", report.data(), 3},
        {"the ID alone", report.data(), 4},
        {"one byte short of the fixed part", report.data(), StatusReportMsg::kFixedSize - 1},
        {"text length past the end", lyingReport.data(), lyingReport.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool called = false;
        // Both entry points must refuse every case. decodeCommandAs must also write nothing, which
        // statusCode preset to 7 shows.
        EXPECT_FALSE(decodeCommand(c.data, c.length,
                                   [&](const CommandRow&, const auto&) { called = true; }));
        EXPECT_FALSE(called);
        StatusReportMsg message;
        message.statusCode = 7;
        EXPECT_FALSE(decodeCommandAs(c.data, c.length, &message));
        EXPECT_EQ(message.statusCode, 7);
    }
}

// Five characters, matching the lengths of 5 that the record and blob samples declare.
const char kBlock[] = "block";

// Something in every variable part, and the blocks that serialize needs.
template <class Msg>
void fillSample(Msg&) {}
// For these exact types the non-template overloads beat the empty template, so only these layouts
// get variable parts. Every other layout keeps its defaults.
void fillSample(TextCmdMsg& text) {
    text.pTRPAddr = "addr";
}
void fillSample(RecordCmdMsg& record) {
    record.pStoragePath = "path";
    record.pParam = kBlock;
    record.dwParamLength = 5;
}
void fillSample(BlobCmdMsg& blob) {
    blob.pPara = kBlock;
    blob.dwParaLength = 5;
}
void fillSample(GlobalParamCmdMsg& global) {
    global.IRSurls = {"a", "bc"};
}
void fillSample(StatusReportMsg& report) {
    report.statusText = "status";
}

TEST(CommandTable, EveryRowDecodesToAMessageOfItsLayout) {
    for (const CommandRow& row : kCommands) {
        SCOPED_TRACE(row.name);
        // The lambda is generic, so it is instantiated for whatever message type withMessageOf
        // passes for row.layout.
        const Bytes sent = withMessageOf(row.layout, [&](auto& message) {
            message.cmdID = row.id;
            message.tick = 9;
            fillSample(message);
            return encode(message);
        });
        // encode returns an empty vector when serialize fails, so an empty result means this row's
        // message could not be written.
        ASSERT_FALSE(sent.empty());
        int calls = 0;
        // The visitor must receive the very row object from the table, a message type that maps
        // back to the same layout, and a message that re-encodes to exactly the sent bytes.
        EXPECT_TRUE(decodeCommand(sent.data(), sent.size(),
                                  [&](const CommandRow& found, const auto& message) {
                                      using Msg = std::decay_t<decltype(message)>;
                                      ++calls;
                                      EXPECT_EQ(&found, &row);
                                      EXPECT_EQ(kLayoutOf<Msg>, row.layout);
                                      EXPECT_EQ(message.cmdID, row.id);
                                      EXPECT_EQ(testing::hex(encode(message)), testing::hex(sent));
                                  }));
        EXPECT_EQ(calls, 1);
        // With the last byte dropped the decode must fail without calling the visitor, so calls
        // stays at 1.
        EXPECT_FALSE(decodeCommand(sent.data(), sent.size() - 1,
                                   [&](const CommandRow&, const auto&) { ++calls; }));
        EXPECT_EQ(calls, 1);
    }
}

// decodeCommandAs picks its reading from the table row for the ID. Whether enough bytes are
// present is not the only check.
TEST(CommandTable, DecodeAsReadsOnlyTheTypeTheTableGivesTheId) {
    ChannelQueryMsg query;
    query.cmdID = RemoteAccessorQuery_ID;
    query.channelId = ChannelId("ABCD", 12);
    const Bytes sent = encode(query);

    ChannelQueryMsg read;
    ASSERT_TRUE(decodeCommandAs(sent.data(), sent.size(), &read));
    EXPECT_EQ(read.cmdID, RemoteAccessorQuery_ID);
    EXPECT_TRUE(read.channelId == query.channelId);

    // Long enough for a plain command, yet the table reads 101 as a query.
    PlainCmdMsg plain;
    plain.tick = 5;
    EXPECT_FALSE(decodeCommandAs(sent.data(), sent.size(), &plain));
    // A refused decode writes no field: cmdID keeps its default and tick keeps the preset 5.
    EXPECT_EQ(plain.cmdID, 0u);
    EXPECT_EQ(plain.tick, 5u);
}

}  // namespace
}  // namespace corvane
