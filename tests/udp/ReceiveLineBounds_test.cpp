// The bounds on the log lines datagrams cause, on a clock the test moves: a flood of any kind
// writes at most its bound and counts the rest, normal traffic of many channels loses no line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FakeReceiveHandler.h"
#include "support/LogCapture.h"
#include "udp/UdpCommCtrl.h"

namespace corvane {
namespace {

using testing::FakeReceiveHandler;
using testing::LogCapture;
using testing::LogLine;

// Log texts as the library writes them (GBK).
const std::string kAgentReport =
    "\xBD\xD3\xCA\xD5\xB5\xBD"
    "agent\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6LocalAccessorEXP_ID  \xB1\xA8\xB4\xED\xC3\xFC"
    "\xC1\xEE\xA3\xAC\xD7\xBC\xB1\xB8\xBB\xBD\xD0\xD1monitor\xCF\xDF\xB3\xCC";
const std::string kQueryTaken =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD4\xB6\xB3\xCC"
    "accessor\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6RemoteAccessorQuery_ID \xB2\xE9\xD1\xAF "
    "\xC3\xFC\xC1\xEE\xA3\xAC\xD7\xBC\xB1\xB8\xBB\xD8\xD3\xA6";
const std::string kQueryUnknown =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD4\xB6\xB3\xCC"
    "accessor\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6RemoteAccessorQuery_ID \xB2\xE9\xD1\xAF "
    "\xC3\xFC\xC1\xEE,\xD5\xD2\xB2\xBB\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5\xC0 NONE1\xA3"
    "\xAC\xCA\xB2\xC3\xB4\xB6\xBC\xB2\xBB\xD7\xF6--UdpCommCtrl::dealRecvedCmd";
const std::string kQueryFound =
    "RemoteAccessorQuery_ID \xC3\xFC\xC1\xEE,\xD5\xD2\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5"
    "\xC0\xA3\xAC\xB7\xA2\xCB\xCD\xBB\xD8\xD3\xA6\xC3\xFC\xC1\xEE\xC4\xDA\xC8\xDD\xA3\xBA";
const std::string kAnswerFailed =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD4\xB6\xB3\xCC"
    "accessor\xB7\xA2\xC0\xB4\xB5\xC4remoteAccessorQuery_ID \xC3\xFC\xC1\xEE,\xD5\xD2\xB5\xBD\xB6"
    "\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5\xC0REGD1\xA3\xAC\xB7\xA2\xCB\xCD\xBB\xD8\xD3\xA6\xD0\xC5\xCF"
    "\xA2\xCA\xB1\xA3\xACsocket\xB3\xF6\xB4\xED\xA3\xAC\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA";
const std::string kStatusFrom =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xC0\xB4\xD7\xD4"
    "127.0.0.1 , 9 \xB5\xC4\xBB\xD8\xB1\xA8\xC6\xB5\xB5\xC0\xD0\xC5\xCF\xA2,\xC6\xB5\xB5\xC0\xA3"
    "\xBA";
const std::string kStatusRefusedEnd =
    "  \xB5\xABmaster\xD5\xD2\xB2\xBB\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5\xC0\xA3\xAC\xCA"
    "\xB2\xC3\xB4\xB6\xBC\xB2\xBB\xD7\xF6--UdpCommCtrl::dealRecvedCmd";
const std::string kStatusText = ",\xC4\xDA\xC8\xDD\xA3\xBA";
// The form of a line that tells how many went unwritten before it ...
const std::string kSuppressed = ",\xB4\xCB\xC7\xB0\xD2\xD1\xD2\xD6\xD6\xC6";
const std::string kSuppressedEnd =
    "\xCC\xF5\xCD\xAC\xC0\xE0\xC8\xD5\xD6\xBE"
    "--UdpCommCtrl::dealRecvedCmd";
const std::string kPlainEnd = "--UdpCommCtrl::dealRecvedCmd";
// ... and the line that counts the rest of a kind at the end.
const std::string kAtEnd =
    "\xBD\xD3\xCA\xD5\xCA\xB1\xA3\xAC\xB4\xCB\xC7\xB0\xD2\xD1\xD2\xD6\xD6\xC6";
const std::string kAtEndEnd =
    "\xB5\xC4\xCD\xAC\xC0\xE0\xC8\xD5\xD6\xBE"
    "--UdpCommCtrl::recvCmdProc";
const std::string kAgentKind =
    "\xCC\xF5"
    "agent\xB1\xA8\xB4\xED\xC3\xFC\xC1\xEE";
const std::string kQueryKind = "\xCC\xF5\xB2\xE9\xD1\xAF\xC3\xFC\xC1\xEE";
const std::string kUnknownQueryKind =
    "\xCC\xF5\xD5\xD2\xB2\xBB\xB5\xBD\xC6\xB5\xB5\xC0\xB5\xC4\xB2\xE9\xD1\xAF\xC3\xFC\xC1\xEE";
const std::string kAnswerKind =
    "\xCC\xF5\xB7\xA2\xCB\xCD\xB2\xE9\xD1\xAF\xBB\xD8\xD3\xA6\xCA\xA7\xB0\xDC";
const std::string kStatusKind = "\xCC\xF5\xBB\xD8\xB1\xA8\xC6\xB5\xB5\xC0\xD0\xC5\xCF\xA2";
const std::string kUnknownStatusKind =
    "\xCC\xF5\xD5\xD2\xB2\xBB\xB5\xBD\xC6\xB5\xB5\xC0\xB5\xC4\xBB\xD8\xB1\xA8\xC6\xB5\xB5\xC0\xD0"
    "\xC5\xCF\xA2";

// The controller's own bounds: 10 lines of a kind per window of 10 s, and for lines about
// registered channels 20 more per channel.
constexpr uint32_t kWindowMs = 10000;
constexpr uint32_t kFixedLines = 10;
constexpr uint32_t kLinesPerChannel = 20;

uint32_t g_now = 0;

uint32_t testClock() {
    return g_now;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The decimal count between `marker` (its last occurrence) and `end`; -1 when there is none.
long long countBetween(const std::string& text, const std::string& marker, const std::string& end) {
    const size_t at = text.rfind(marker);
    if (at == std::string::npos || !endsWith(text, end) ||
        at + marker.size() > text.size() - end.size()) {
        return -1;
    }
    const std::string digits =
        text.substr(at + marker.size(), text.size() - end.size() - at - marker.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(digits);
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

std::string queryBytes(uint32_t cmdID, const ChannelId& id) {
    return le32(cmdID) + channelBytes(id);
}

std::string reportBytes(const ChannelId& id, const std::string& text) {
    return le32(112) + channelBytes(id) + le32(0) + le32(uint32_t(text.size())) + text;
}

// A controller that is never started: the test hands it datagrams and moves its clock.
struct Receiver {
    FakeReceiveHandler handler;
    LogCapture log;
    UdpCommCtrl ctrl{handler, &testClock};

    explicit Receiver(int channels) {
        std::memcpy(ctrl.m_IP, "127.0.0.1", sizeof "127.0.0.1");
        for (int i = 0; i < channels; ++i) {
            handler.addChannel(ChannelId("REGD", i + 1), uint16_t(5000 + i));
        }
    }

    void deliver(const std::string& datagram) {
        const uint16_t sourcePort = 9;
        ctrl.dealRecvedCmd(reinterpret_cast<const uint8_t*>(datagram.data()), int(datagram.size()),
                           "127.0.0.1", &sourcePort);
    }
};

struct Flood {
    const char* kind;
    std::string datagram;
    // A line of the kind starts with this; a plain one ends with kPlainEnd.
    std::string firstLine;
    // Each line of the kind comes with one starting with this (empty: none).
    std::string companion;
    const std::string* endKind;
    bool scalesWithChannels;
};

TEST(ReceiveLineBounds, AFloodOfAnyKindWritesAtMostItsBoundAndCountsTheRest) {
    constexpr int kChannels = 30;
    const ChannelId known("REGD", 1);
    const ChannelId unknown("NONE", 1);
    // The controller is not bound: every answer fails to go out, a kind of its own.
    const Flood floods[] = {
        {"agent report", queryBytes(100, known), kAgentReport, "", &kAgentKind, false},
        {"query", queryBytes(101, known), kQueryTaken, kQueryFound, &kQueryKind, true},
        {"unanswerable query", queryBytes(101, unknown), kQueryTaken, kQueryUnknown,
         &kUnknownQueryKind, false},
        {"failed answer", queryBytes(101, known), kAnswerFailed, "", &kAnswerKind, false},
        {"status report", reportBytes(known, "ok"), kStatusFrom + "REGD  1" + kStatusText + "ok",
         "", &kStatusKind, true},
        {"status report, unknown channel", reportBytes(unknown, "ok"),
         kStatusFrom + "NONE  1" + kStatusText + "ok", kStatusFrom + "NONE  1" + kStatusRefusedEnd,
         &kUnknownStatusKind, false},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.kind);
        Receiver receiver(kChannels);
        const uint32_t bound =
            kFixedLines + (flood.scalesWithChannels ? kLinesPerChannel * kChannels : 0);
        // Three times the bound in one window, twice in the next.
        const uint32_t perWindow[] = {3 * bound, 2 * bound};
        g_now = 0xFFFFF000u;  // the windows run across the tick counter's wrap
        for (uint32_t count : perWindow) {
            for (uint32_t i = 0; i < count; ++i) {
                receiver.deliver(flood.datagram);
            }
            g_now += kWindowMs + 500;
        }
        receiver.ctrl.logSuppressedLines();

        long long accounted = 0;
        long long firstLines = 0;
        long long companions = 0;
        long long told = 0;
        std::vector<long long> counts;
        for (const LogLine& line : receiver.log.lines()) {
            if (!flood.companion.empty() && startsWith(line.text, flood.companion)) {
                ++companions;
            } else if (startsWith(line.text, flood.firstLine)) {
                ++firstLines;
                ++accounted;
                const long long count = countBetween(line.text, kSuppressed, kSuppressedEnd);
                if (count >= 0) {
                    EXPECT_GT(count, 0) << line.text;
                    counts.push_back(count);
                    accounted += count;
                } else {
                    EXPECT_TRUE(endsWith(line.text, kPlainEnd)) << line.text;
                }
            } else if (startsWith(line.text, kAtEnd) &&
                       line.text.find(*flood.endKind) != std::string::npos) {
                ++told;
                const long long count = countBetween(line.text, kAtEnd, *flood.endKind + kAtEndEnd);
                EXPECT_GT(count, 0) << line.text;
                accounted += count;
            }
        }
        EXPECT_EQ(firstLines, 2 * bound) << "the bound of each window, all of it";
        if (!flood.companion.empty()) {
            EXPECT_EQ(companions, firstLines) << "the lines of one datagram share their bound";
        }
        // The first line of the second window counts the first window's refused lines.
        EXPECT_EQ(counts, std::vector<long long>{2 * bound});
        EXPECT_EQ(told, 1) << "the second window's refused lines are counted at the end";
        EXPECT_EQ(accounted, 5 * bound);
    }
}

// Accessors of many channels report about once a second each, unevenly; more channels come
// while they do. None of their lines is held back.
TEST(ReceiveLineBounds, NormalTrafficOfManyChannelsIsNeverSuppressed) {
    constexpr int kFirstChannels = 100;
    constexpr int kLaterChannels = 300;
    constexpr uint32_t kAddedAtMs = 35000;  // within a window
    constexpr uint32_t kRunMs = 60000;
    Receiver receiver(kFirstChannels);
    struct Report {
        uint32_t at;
        int channel;
    };
    std::vector<Report> reports;
    for (int channel = 0; channel < kFirstChannels + kLaterChannels; ++channel) {
        uint32_t at = (channel < kFirstChannels ? 0 : kAddedAtMs) + uint32_t(channel * 37 % 1000);
        for (uint32_t k = 0; at < kRunMs; ++k) {
            reports.push_back({at, channel});
            // 700 to 1300 ms apart.
            at += 700 + (k * 7919 + uint32_t(channel) * 104729) % 601;
        }
    }
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Report& a, const Report& b) { return a.at < b.at; });
    const uint32_t origin = 0xFFFF0000u;
    bool added = false;
    size_t delivered = 0;
    for (const Report& report : reports) {
        if (!added && report.at >= kAddedAtMs) {
            for (int i = kFirstChannels; i < kFirstChannels + kLaterChannels; ++i) {
                receiver.handler.addChannel(ChannelId("REGD", i + 1), uint16_t(5000 + i));
            }
            added = true;
        }
        g_now = origin + report.at;
        receiver.deliver(reportBytes(ChannelId("REGD", report.channel + 1), "ok"));
        if (++delivered % 1000 == 0) {
            receiver.handler.clearCalls();
        }
    }
    receiver.ctrl.logSuppressedLines();

    size_t reportLines = 0;
    for (const LogLine& line : receiver.log.lines()) {
        ASSERT_EQ(line.text.find(kSuppressed), std::string::npos) << line.text;
        ASSERT_FALSE(startsWith(line.text, kAtEnd)) << line.text;
        if (startsWith(line.text, kStatusFrom)) {
            ++reportLines;
        }
    }
    EXPECT_EQ(reportLines, reports.size());
}

}  // namespace
}  // namespace corvane
