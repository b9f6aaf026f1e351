// Hands arbitrary bytes to the controller's receive-side dispatch with a fake of the module behind
// it, and checks what the fake was handed against an independent decode of the bytes; shared by
// the fuzz target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/ChannelId.h"
#include "protocol/CmdMsg.h"
#include "tests/udp/FakeReceiveHandler.h"
#include "udp/UdpCommCtrl.h"

namespace corvane::fuzzing {

// Channels the seed corpus names; answers to queries about them fail at the unbound socket.
inline void registerDispatchChannels(testing::FakeReceiveHandler& handler) {
    const ChannelId channels[] = {ChannelId("ABCD", 12), ChannelId("STAT", 3),
                                  ChannelId("QRY0", -1)};
    uint16_t port = 4000;
    for (const ChannelId& id : channels) {
        handler.addChannel(id, port++);
    }
}

// What the dispatch should hand the fake for one datagram.
struct ExpectedCalls {
    std::vector<ChannelId> queries;
    std::vector<ChannelId> failureReports;
    std::vector<testing::StatusReportCall> statusReports;
};

inline uint32_t readU32Le(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

inline ChannelId readChannel(const uint8_t* bytes) {
    ChannelId id;
    std::memcpy(id.code, bytes, 4);
    id.number = static_cast<int32_t>(readU32Le(bytes + 4));
    return id;
}

// The wire layout read by hand, without the message classes the dispatch uses.
inline ExpectedCalls expectedCalls(const uint8_t* data, size_t size) {
    ExpectedCalls expected;
    // A datagram shorter than a command id reads as if zero-filled, as in the receive buffer.
    uint8_t idBytes[4] = {};
    std::memcpy(idBytes, data, size < 4 ? size : 4);
    const uint32_t cmdID = readU32Le(idBytes);
    // Command id and channel: 12 bytes; bytes after them are not read.
    if (cmdID == RemoteAccessorQuery_ID && size >= 12) {
        expected.queries.push_back(readChannel(data + 4));
    }
    if (cmdID == LocalAccessorEXP_ID && size >= 12) {
        expected.failureReports.push_back(readChannel(data + 4));
    }
    // Command id, channel, status code, text length, and the text; bytes after it are not read.
    if (cmdID == ChannelStatusReport_ID && size >= 20) {
        const uint32_t textLength = readU32Le(data + 16);
        if (textLength <= size - 20) {
            testing::StatusReportCall report;
            report.channel = readChannel(data + 4);
            report.statusCode = static_cast<int32_t>(readU32Le(data + 12));
            report.text.assign(reinterpret_cast<const char*>(data + 20), textLength);
            expected.statusReports.push_back(report);
        }
    }
    return expected;
}

inline std::string compareCalls(const testing::FakeReceiveHandler& handler,
                                const ExpectedCalls& expected) {
    if (handler.queries() != expected.queries) {
        return "the queries handed on differ from the datagram";
    }
    if (handler.failureReports() != expected.failureReports) {
        return "the failure reports handed on differ from the datagram";
    }
    const std::vector<testing::StatusReportCall> reports = handler.statusReports();
    if (reports.size() != expected.statusReports.size()) {
        return "the number of status reports handed on differs from the datagram";
    }
    for (size_t i = 0; i < reports.size(); ++i) {
        const testing::StatusReportCall& got = reports[i];
        const testing::StatusReportCall& want = expected.statusReports[i];
        if (got.channel != want.channel) {
            return "status report handed on for another channel";
        }
        if (got.statusCode != want.statusCode) {
            return "stored status code differs from the report";
        }
        if (got.text != want.text) {
            return "stored status text differs from the report";
        }
    }
    return "";
}

// Empty when the checks hold, otherwise what went wrong. Inputs longer than the receive buffer
// cannot arrive and are skipped.
inline std::string checkDispatch(UdpCommCtrl& controller, testing::FakeReceiveHandler& handler,
                                 const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(kCmdRecvBufferSize)) {
        return "";
    }
    static const uint8_t kEmpty[1] = {0};
    if (data == nullptr) {
        data = kEmpty;
    }
    const int count = static_cast<int>(size);
    const uint16_t sourcePort = 9;
    handler.clearCalls();
    controller.dealRecvedCmd(data, count, "127.0.0.1", &sourcePort);
    return compareCalls(handler, expectedCalls(data, size));
}

}  // namespace corvane::fuzzing
