// Who the receive thread listens to: reports only from this host, where-is answers bounded per
// source. Sources are given at the dispatch, as no test can send from another host's address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeReceiveHandler.h"
#include "support/LogCapture.h"
#include "udp/QuerySourceLimit.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {
namespace {

using testing::FakeReceiveHandler;
using testing::LogCapture;
using testing::LogLine;

// Addresses set aside for documentation: no host has them.
const char* const kForeign = "198.51.100.23";
const char* const kOtherForeign = "203.0.113.9";

uint32_t g_now = 0;

uint32_t testClock() {
    return g_now;
}

std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::string channelBytes(const ChannelId& id) {
    return std::string(id.code, 4) + le32(uint32_t(id.number));
}

// A controller that is never started: the test hands it datagrams and moves its clock. Its
// answers fail to go out, so an answer shows as the lookup made for it.
struct Receiver {
    FakeReceiveHandler handler;
    LogCapture log;
    UdpCommCtrl ctrl{handler, &testClock};
    const ChannelId channel{"SRCE", 7};

    Receiver() {
        std::memcpy(ctrl.m_IP, "127.0.0.1", sizeof "127.0.0.1");
        handler.addChannel(channel, 5007);
    }

    void deliver(const std::string& datagram, const char* sourceIp) {
        const uint16_t sourcePort = 4000;
        ctrl.dealRecvedCmd(reinterpret_cast<const uint8_t*>(datagram.data()), int(datagram.size()),
                           sourceIp, &sourcePort);
    }
    std::string statusReport() const {
        return le32(112) + channelBytes(channel) + le32(3) + le32(2) + "ok";
    }
    std::string failureReport() const { return le32(100) + channelBytes(channel); }
    std::string query() const { return le32(101) + channelBytes(channel); }

    size_t linesContaining(const std::string& part) const {
        size_t count = 0;
        for (const LogLine& line : log.lines()) {
            count += line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

// "，来源不是本机地址，丢弃" in GBK.
const std::string kForeignDropped =
    "\xA3\xAC\xC0\xB4\xD4\xB4\xB2\xBB\xCA\xC7\xB1\xBE\xBB\xFA\xB5\xD8\xD6\xB7\xA3\xAC\xB6\xAA"
    "\xC6\xFA";

TEST(ReportSources, ReportsFromAnotherHostAreDroppedWithABoundedLine) {
    g_now = 1000;
    Receiver receiver;
    receiver.deliver(receiver.statusReport(), kForeign);
    receiver.deliver(receiver.failureReport(), kForeign);
    EXPECT_TRUE(receiver.handler.statusReports().empty());
    EXPECT_TRUE(receiver.handler.failureReports().empty());
    EXPECT_EQ(receiver.ctrl.foreignReports(), 2u);
    EXPECT_EQ(receiver.linesContaining(std::string(kForeign) + " , 4000 \xB5\xC4"), 2u);

    // From this host they are taken, whatever came before.
    receiver.deliver(receiver.statusReport(), "127.0.0.1");
    receiver.deliver(receiver.failureReport(), "127.0.0.1");
    ASSERT_EQ(receiver.handler.statusReports().size(), 1u);
    EXPECT_EQ(receiver.handler.statusReports()[0].statusCode, 3);
    EXPECT_EQ(receiver.handler.failureReports().size(), 1u);

    // A flood from ever other addresses: none taken, a bounded number of lines, all counted.
    receiver.handler.clearCalls();
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        const std::string source = "198.51.100." + std::to_string(i % 250 + 1);
        receiver.deliver(i % 2 ? receiver.statusReport() : receiver.failureReport(),
                         source.c_str());
    }
    EXPECT_TRUE(receiver.handler.statusReports().empty());
    EXPECT_TRUE(receiver.handler.failureReports().empty());
    EXPECT_EQ(receiver.ctrl.foreignReports(), 2u + kFlood);
    EXPECT_LE(receiver.linesContaining(kForeignDropped), 10u);
    // And still from this host.
    receiver.deliver(receiver.statusReport(), "127.0.0.1");
    EXPECT_EQ(receiver.handler.statusReports().size(), 1u);
}

TEST(ReportSources, AFloodOfWhereIsQueriesFromOneSourceDrawsBoundedAnswers) {
    constexpr uint32_t kAnswersPerSecond = 200;
    constexpr int kFlood = 5000;
    g_now = 0xFFFFFC00u;  // across the tick counter's wrap
    Receiver receiver;
    for (int i = 0; i < kFlood; ++i) {
        receiver.deliver(receiver.query(), kForeign);
    }
    EXPECT_EQ(receiver.handler.queries().size(), kAnswersPerSecond);
    EXPECT_EQ(receiver.ctrl.limitedQueries(), uint64_t{kFlood - kAnswersPerSecond});
    // Another source is not held back by the first.
    receiver.deliver(receiver.query(), kOtherForeign);
    EXPECT_EQ(receiver.handler.queries().size(), kAnswersPerSecond + 1);
    // This host's own queries are answered: no one else receives those answers.
    for (int i = 0; i < kFlood; ++i) {
        receiver.deliver(receiver.query(), "127.0.0.1");
    }
    EXPECT_EQ(receiver.handler.queries().size(), kAnswersPerSecond + 1 + kFlood);

    // A second later the source is answered again, as boundedly.
    g_now += 1000;
    receiver.handler.clearCalls();
    for (int i = 0; i < kFlood; ++i) {
        receiver.deliver(receiver.query(), kForeign);
    }
    EXPECT_EQ(receiver.handler.queries().size(), kAnswersPerSecond);
    EXPECT_EQ(receiver.ctrl.limitedQueries(), uint64_t{2 * (kFlood - kAnswersPerSecond)});
    // The refusals' lines are bounded too, and the rest counted at the end.
    receiver.ctrl.logSuppressedLines();
    EXPECT_LE(receiver.log.lines().size(), 100u);
}

TEST(ReportSources, TheTableOfSourcesStaysBounded) {
    g_now = 5;
    QuerySourceLimit limit(2, 1000, 64, &testClock);
    auto address = [](uint32_t i) { return platform::Ipv4Address(0x0A000000u + i); };
    for (uint32_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(limit.allow(address(i)), i < 64) << i;
    }
    EXPECT_EQ(limit.heldSources(), 64u);
    // Those held keep their bound while their window lasts.
    EXPECT_TRUE(limit.allow(address(0)));
    EXPECT_FALSE(limit.allow(address(0)));
    // Once their windows ended, new sources take their room.
    g_now += 1000;
    for (uint32_t i = 1000; i < 2000; ++i) {
        EXPECT_EQ(limit.allow(address(i)), i < 1064) << i;
    }
    EXPECT_EQ(limit.heldSources(), 64u);
    EXPECT_EQ(limit.refused(), uint64_t{1 + (1000 - 64) + (1000 - 64)});
}

}  // namespace
}  // namespace corvane
