// The UDP controller over real loopback sockets with a fake of the module behind it: commands out,
// queries answered, reports handed on, bad datagrams survived, and its start and stop.
#include "udp/UdpCommCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeReceiveHandler.h"
#include "TimedThread.h"
#include "platform/Socket.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/StatusReportMsg.h"
#include "support/LogCapture.h"

namespace corvane {
namespace {

using testing::FakeReceiveHandler;
using testing::LogCapture;
using testing::LogLine;
using testing::StatusReportCall;
using testing::TimedThread;

// Log texts as the library writes them (GBK).
const std::string kSendSocketError =
    "\xB7\xA2\xCB\xCD\xC3\xFC\xC1\xEE\xCA\xB1"
    " socket\xD2\xEC\xB3\xA3"
    " \xD0\xC5\xCF\xA2\xA3\xBA";
const std::string kStopFailed =
    "\xBD\xD3\xCA\xD5\xC3\xFC\xC1\xEE\xCF\xDF\xB3\xCC"
    " \xCD\xA3\xD6\xB9"
    " \xCA\xA7\xB0\xDC"
    "  [IP:127.0.0.1 Port:0]--UdpCommCtrl::stop";
const std::string kStopDone =
    "\xBD\xD3\xCA\xD5\xC3\xFC\xC1\xEE\xCF\xDF\xB3\xCC"
    " \xCD\xA3\xD6\xB9"
    " \xB3\xC9\xB9\xA6"
    "  [IP:127.0.0.1 Port:0]--UdpCommCtrl::stop";
const std::string kLoopEnded =
    "\xBD\xD3\xCA\xD5\xC3\xFC\xC1\xEE\xCF\xDF\xB3\xCC"
    " \xBC\xB4\xBD\xAB"
    " \xCD\xCB\xB3\xF6"
    " [IP:127.0.0.1 Port:0]--UdpCommCtrl::recvCmdProc";
const std::string kLeaving =
    "\xBD\xD3\xCA\xD5\xCA\xB1\xA3\xAC"
    "socket\xD2\xEC\xB3\xA3\xA3\xAC\xD4\xB4"
    "IP\xA3\xBA"
    " \xD4\xB4"
    "Port:0 ,\xB4\xED\xCE\xF3"
    ":";
const std::string kDropped =
    "\xBD\xD3\xCA\xD5\xCA\xB1\xA3\xAC\xB6\xAA\xC6\xFA\xD2\xBB\xB8\xF6\xCE\xDE\xB7\xA8\xB4\xA6\xC0"
    "\xED\xB5\xC4\xCA\xFD\xBE\xDD\xB1\xA8\xA3\xAC\xD4\xB4"
    "IP\xA3\xBA"
    "127.0.0.1 \xD4\xB4"
    "Port:";
const std::string kRetrying =
    "\xBD\xD3\xCA\xD5\xCA\xB1\xA3\xAC"
    "socket\xD2\xEC\xB3\xA3\xA3\xAC\xB4\xED\xCE\xF3"
    ":";
const std::string kRetryingEnd =
    ",\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4"
    "--UdpCommCtrl::recvCmdProc";
const std::string kStarted =
    "\xC6\xF4\xB6\xAF\xBD\xD3\xCA\xD5\xC3\xFC\xC1\xEE\xCF\xDF\xB3\xCC"
    " \xB3\xC9\xB9\xA6"
    " [IP:127.0.0.1 Port:0]--UdpCommCtrl::start";
const std::string kFailureReport =
    "\xBD\xD3\xCA\xD5\xB5\xBD"
    "agent\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6"
    "LocalAccessorEXP_ID  \xB1\xA8\xB4\xED\xC3\xFC\xC1\xEE\xA3\xAC\xD7\xBC\xB1\xB8\xBB\xBD\xD0\xD1"
    "monitor\xCF\xDF\xB3\xCC"
    "--UdpCommCtrl::dealRecvedCmd";
const std::string kQueryTaken =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD4\xB6\xB3\xCC"
    "accessor\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6"
    "RemoteAccessorQuery_ID \xB2\xE9\xD1\xAF"
    " \xC3\xFC\xC1\xEE\xA3\xAC\xD7\xBC\xB1\xB8\xBB\xD8\xD3\xA6"
    "--UdpCommCtrl::dealRecvedCmd";
const std::string kQueryFound =
    "RemoteAccessorQuery_ID \xC3\xFC\xC1\xEE"
    ",\xD5\xD2\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5\xC0\xA3\xAC\xB7\xA2\xCB\xCD\xBB\xD8\xD3"
    "\xA6\xC3\xFC\xC1\xEE\xC4\xDA\xC8\xDD\xA3\xBA"
    "accessorIP:127.0.0.1  accessorPort:48879--UdpCommCtrl::dealRecvedCmd";
const std::string kDroppedError =
    " ,\xB4\xED\xCE\xF3"
    ":";
const std::string kSerializeFailed =
    "\xBC\xB4\xBD\xAB\xB7\xA2\xCB\xCD\xC3\xFC\xC1\xEE\xA3\xBA"
    "cmdID:112 IP:127.0.0.2 Port:9  \xB5\xAB\xD0\xF2\xC1\xD0\xBB\xAF\xCA\xA7\xB0\xDC"
    " --UdpCommCtrl::sendCmd";
const std::string kNotFound =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xD4\xB6\xB3\xCC"
    "accessor\xB7\xA2\xC0\xB4\xB5\xC4\xD2\xBB\xB8\xF6"
    "RemoteAccessorQuery_ID \xB2\xE9\xD1\xAF"
    " \xC3\xFC\xC1\xEE"
    ",\xD5\xD2\xB2\xBB\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xC6\xB5\xB5\xC0"
    " NONE5\xA3\xAC\xCA\xB2\xC3\xB4\xB6\xBC\xB2\xBB\xD7\xF6"
    "--UdpCommCtrl::dealRecvedCmd";
const std::string kReportFrom =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xC0\xB4\xD7\xD4"
    "127.0.0.1 , ";
const std::string kReportChannel =
    " \xB5\xC4\xBB\xD8\xB1\xA8\xC6\xB5\xB5\xC0\xD0\xC5\xCF\xA2"
    ",\xC6\xB5\xB5\xC0\xA3\xBA"
    "STAT  3,\xC4\xDA\xC8\xDD\xA3\xBA";
const std::string kBindFailed =
    "\xCE\xAA"
    "udpsocket\xB0\xF3\xB6\xA8"
    "IP\xBA\xCD"
    "Port\xCA\xA7\xB0\xDC"
    "[IP:127.0.0.2 Port:";
const std::string kBindFailedText =
    "], \xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA"
    "Socket Exception: bind ip 127.0.0.2:";
const std::string kBindPrinted =
    "\xCE\xAA"
    "udpsocket\xB0\xF3\xB6\xA8"
    "IP\xBA\xCD"
    "Port\xCA\xA7\xB0\xDC"
    ", \xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA"
    "Socket Exception: bind ip 127.0.0.2:";
const std::string kSent =
    "\xB7\xA2\xCB\xCD\xC3\xFC\xC1\xEE\xA3\xBA"
    "cmdID:111 IP:127.0.0.2 Port:";
const std::string kSentEnd =
    " \xB3\xC9\xB9\xA6"
    "  --UdpCommCtrl::sendCmd";

constexpr uint32_t kWaitMs = 20000;  // generous: Wine runs emulated here

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<LogLine> linesStartingWith(const LogCapture& log, const std::string& prefix) {
    std::vector<LogLine> found;
    for (const LogLine& line : log.lines()) {
        if (startsWith(line.text, prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

ChannelId channelOf(const char code[4], int32_t number) {
    ChannelId id;
    std::memcpy(id.code, code, 4);
    id.number = number;
    return id;
}

// Identifiers as text, so a failed comparison reads well.
std::vector<std::string> texts(const std::vector<ChannelId>& ids) {
    std::vector<std::string> result;
    for (const ChannelId& id : ids) {
        result.push_back(channelIdText(id));
    }
    return result;
}

std::string channelBytes(const char code[4], int32_t number) {
    return std::string(code, 4) + le32(uint32_t(number));
}

std::string queryBytes(uint32_t cmdID, const char code[4], int32_t number) {
    return le32(cmdID) + channelBytes(code, number);
}

std::string reportBytes(const char code[4], int32_t number, int32_t status,
                        const std::string& text) {
    return le32(112) + channelBytes(code, number) + le32(uint32_t(status)) +
           le32(uint32_t(text.size())) + text;
}

// The test's side of the wire: an accessor or agent. Bound to every interface, so it sends from
// 127.0.0.1 on every target.
struct Peer {
    UdpSocket socket;
    uint16_t port = 0;

    Peer() {
        EXPECT_TRUE(socket.create(platform::SocketType::Datagram));
        EXPECT_TRUE(socket.bind(0, "127.0.0.1"));
        port = socket.boundPort();
    }

    void send(const std::string& bytes, uint16_t to) {
        ASSERT_EQ(socket.sendTo(bytes.data(), int(bytes.size()), "127.0.0.1", to),
                  int(bytes.size()));
    }

    // The next datagram, or nothing within `timeoutMs`.
    bool receive(std::string* bytes, uint32_t timeoutMs = kWaitMs, uint16_t* from = nullptr) {
        if (!socket.waitReadable(timeoutMs)) {
            return false;
        }
        char buffer[4116] = {};
        uint16_t sourcePort = 0;
        int length = socket.recvFrom(buffer, sizeof(buffer), nullptr, &sourcePort);
        bytes->assign(buffer, size_t(length > 0 ? length : 0));
        if (from) {
            *from = sourcePort;
        }
        return true;
    }
};

class UdpCommCtrlTest : public ::testing::Test {
  protected:
    static constexpr char kSyncCode[4] = {'S', 'Y', 'N', 'C'};

    void SetUp() override {
        handler.addChannel(channelOf(kSyncCode, 1), 4242);
        ASSERT_TRUE(ctrl.start("127.0.0.1", 0));
        port = ctrl.m_socket.boundPort();
        ASSERT_NE(port, 0);
        auto started = linesStartingWith(log, kStarted);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].level, LogLevel::Warning);
        EXPECT_EQ(started[0].text, kStarted);
    }

    void TearDown() override {
        if (ctrl.isRunning()) {
            stopWithinLimit();
        }
    }

    // A stop that does not wake the receive thread fails the test instead of hanging the run.
    bool stopWithinLimit() {
        bool stopped = false;
        TimedThread stopping([&] { stopped = ctrl.stop(); });
        testing::joinWokenReceiver(stopping, "127.0.0.1", port);
        return stopped;
    }

    // Every datagram the peer sent before has been handled once the answer to this one is in:
    // one thread handles them in order.
    void roundTrip() {
        peer.send(queryBytes(101, kSyncCode, 1), port);
        std::string answer;
        ASSERT_TRUE(peer.receive(&answer));
        ASSERT_EQ(answer.size(), 30u);
        ASSERT_EQ(answer.substr(4, 8), channelBytes(kSyncCode, 1));
    }

    FakeReceiveHandler handler;  // outlives the controller
    LogCapture log;
    UdpCommCtrl ctrl{handler};
    uint16_t port = 0;
    Peer peer;
};

TEST_F(UdpCommCtrlTest, QueryForARegisteredChannelIsAnsweredToItsSource) {
    handler.addChannel(channelOf("QRYA", -2), 0xBEEF);
    // Sent to another loopback address: a master started on 127.0.0.1 listens everywhere.
    std::string query = queryBytes(101, "QRYA", -2);
    ASSERT_EQ(peer.socket.sendTo(query.data(), int(query.size()), "127.0.0.3", port), 12);
    std::string answer;
    uint16_t from = 0;
    ASSERT_TRUE(peer.receive(&answer, kWaitMs, &from));
    const std::string expected = le32(102) + channelBytes("QRYA", -2) +
                                 std::string("127.0.0.1\0\0\0\0\0\0\0", 16) + "\xEF\xBE";
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(from, port);
    for (const std::string& text : {kQueryTaken, kQueryFound}) {
        auto lines = linesStartingWith(log, text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].level, LogLevel::Warning);
        EXPECT_EQ(lines[0].text, text);
    }
    EXPECT_EQ(texts(handler.queries()), std::vector<std::string>{"QRYA-2"});
}

TEST_F(UdpCommCtrlTest, QueryForAnUnknownChannelOrTooShortIsNotAnswered) {
    peer.send(queryBytes(101, "NONE", 5), port);
    peer.send(queryBytes(101, kSyncCode, 1).substr(0, 11), port);
    // The next answer is the one to the round trip.
    roundTrip();
    std::string nothing;
    EXPECT_FALSE(peer.receive(&nothing, 300));
    EXPECT_EQ(linesStartingWith(log, kNotFound).size(), 1u);
    // The short query never reached the handler.
    EXPECT_EQ(texts(handler.queries()), (std::vector<std::string>{"NONE5", "SYNC1"}));
}

TEST_F(UdpCommCtrlTest, FailureReportIsHandedOnOnlyWhenComplete) {
    // The channel need not be registered: what a report means is the handler's business.
    peer.send(queryBytes(100, "FAIL", 1), port);
    roundTrip();
    EXPECT_EQ(texts(handler.failureReports()), std::vector<std::string>{"FAIL1"});

    peer.send(queryBytes(100, "FAIL", 1).substr(0, 11), port);
    roundTrip();
    EXPECT_EQ(handler.failureReports().size(), 1u);

    peer.send(queryBytes(100, "FAIL", 1), port);
    roundTrip();
    EXPECT_EQ(texts(handler.failureReports()), (std::vector<std::string>{"FAIL1", "FAIL1"}));
    // One line for each complete report, none for the short one.
    auto reports = linesStartingWith(log, kFailureReport);
    ASSERT_EQ(reports.size(), 2u);
    for (const LogLine& line : reports) {
        EXPECT_EQ(line.level, LogLevel::Warning);
        EXPECT_EQ(line.text, kFailureReport);
    }
}

TEST_F(UdpCommCtrlTest, StatusReportsAreHandedOnWithEveryByteOfTheirText) {
    handler.addChannel(channelOf("STAT", 3), 0);
    struct Case {
        int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {7, "running"},
        // The largest the receive buffer holds: all of it but the 20 bytes before the text.
        {-9, std::string(size_t(kCmdRecvBufferSize - 20), 'a')},
        {0, ""},
        {5, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        handler.clearCalls();
        peer.send(reportBytes("STAT", 3, c.status, c.text), port);
        roundTrip();
        const std::vector<StatusReportCall> reports = handler.statusReports();
        ASSERT_EQ(reports.size(), 1u) << c.text.size();
        EXPECT_EQ(channelIdText(reports[0].channel), "STAT3");
        EXPECT_EQ(reports[0].statusCode, c.status);
        EXPECT_EQ(reports[0].text, c.text);
        EXPECT_TRUE(reports[0].stored);
    }

    // A text longer than any record keeps arrives only by other means than the receive buffer;
    // cutting it is the record's business, so the handler gets all of it.
    handler.clearCalls();
    std::string longReport = reportBytes("STAT", 3, 11, std::string(5000, 'b'));
    uint16_t source = 1;
    ctrl.dealRecvedCmd(reinterpret_cast<const uint8_t*>(longReport.data()), int(longReport.size()),
                       "127.0.0.1", &source);
    const std::vector<StatusReportCall> reports = handler.statusReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].statusCode, 11);
    EXPECT_EQ(reports[0].text, std::string(5000, 'b'));
}

TEST_F(UdpCommCtrlTest, StatusTextIsLoggedAsTextNotAsFormat) {
    handler.addChannel(channelOf("STAT", 3), 0);
    peer.send(reportBytes("STAT", 3, 1, "%s%n%x"), port);
    // A report about an unknown channel, and one whose declared length lies, change nothing.
    peer.send(reportBytes("GONE", 1, 1, "x"), port);
    std::string lying = reportBytes("STAT", 3, 99, "abc");
    lying[16] = 4;
    peer.send(lying, port);
    roundTrip();
    const std::string expected = kReportFrom + std::to_string(peer.port) + kReportChannel +
                                 "%s%n%x--UdpCommCtrl::dealRecvedCmd";
    auto lines = linesStartingWith(log, kReportFrom);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, LogLevel::Message);
    EXPECT_EQ(lines[0].text, expected);
    EXPECT_EQ(lines[1].level, LogLevel::Message);  // the unknown channel's report ...
    EXPECT_EQ(lines[2].level, LogLevel::Error);    // ... is refused
    // The lying report never reached the handler.
    const std::vector<StatusReportCall> reports = handler.statusReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(channelIdText(reports[0].channel), "STAT3");
    EXPECT_EQ(reports[0].statusCode, 1);
    EXPECT_EQ(reports[0].text, "%s%n%x");
    EXPECT_TRUE(reports[0].stored);
    EXPECT_EQ(channelIdText(reports[1].channel), "GONE1");
    EXPECT_FALSE(reports[1].stored);
}

// The receive buffer keeps an earlier, longer datagram's bytes; a logged text ends where its
// report does, or at its first zero byte.
TEST_F(UdpCommCtrlTest, LoggedStatusTextEndsWithItsReport) {
    handler.addChannel(channelOf("STAT", 3), 0);
    const std::string texts[] = {std::string(300, 'L'), "ab", std::string("c\0d", 3), ""};
    for (const std::string& text : texts) {
        peer.send(reportBytes("STAT", 3, 1, text), port);
    }
    roundTrip();
    const std::string prefix = kReportFrom + std::to_string(peer.port) + kReportChannel;
    const std::string suffix = "--UdpCommCtrl::dealRecvedCmd";
    auto lines = linesStartingWith(log, kReportFrom);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, prefix + std::string(300, 'L') + suffix);
    EXPECT_EQ(lines[1].text, prefix + "ab" + suffix);
    EXPECT_EQ(lines[2].text, prefix + "c" + suffix);
    EXPECT_EQ(lines[3].text, prefix + suffix);
}

TEST_F(UdpCommCtrlTest, BadDatagramsAreDroppedAndTheThreadKeepsAnswering) {
    peer.send("", port);                         // empty
    peer.send(std::string(5000, '\x70'), port);  // longer than the receive buffer
    peer.send(std::string(kCmdRecvBufferSize + 1, '\x65'), port);
    peer.send(std::string(1, '\x65'), port);     // shorter than any layout
    peer.send(le32(0xDEADBEEF) + "junk", port);  // no such command
    roundTrip();
    EXPECT_TRUE(ctrl.isRunning());
    auto dropped = linesStartingWith(log, kDropped + std::to_string(peer.port) + kDroppedError);
    ASSERT_EQ(dropped.size(), 3u);
    EXPECT_EQ(dropped[0].level, LogLevel::Warning);
    EXPECT_NE(dropped[0].text.find("Udp Socket has closed by Remote"), std::string::npos);
    EXPECT_NE(dropped[1].text.find("Error occured while receiving Data. ErrCode:"),
              std::string::npos);
    EXPECT_TRUE(linesStartingWith(log, kLeaving).empty());
    // Only the round trip's query got through.
    EXPECT_EQ(texts(handler.queries()), std::vector<std::string>{"SYNC1"});
    EXPECT_TRUE(handler.failureReports().empty());
    EXPECT_TRUE(handler.statusReports().empty());
}

TEST_F(UdpCommCtrlTest, SendCmdSendsTheSerializedMessage) {
    ChannelCmdMsg stop;
    stop.cmdID = 111;
    stop.tick = 0x01020304;
    std::memcpy(stop.channelId.code, "SEND", 4);
    stop.channelId.number = 258;
    ASSERT_TRUE(ctrl.sendCmd(stop, "127.0.0.2", peer.port));
    std::string datagram;
    uint16_t from = 0;
    ASSERT_TRUE(peer.receive(&datagram, kWaitMs, &from));
    EXPECT_EQ(datagram, le32(111) + le32(0x01020304) + channelBytes("SEND", 258));
    EXPECT_EQ(from, port);
    EXPECT_EQ(linesStartingWith(log, kSent + std::to_string(peer.port) + kSentEnd).size(), 1u);
}

TEST_F(UdpCommCtrlTest, SendFailuresAreLoggedOnceAndReturnFalse) {
    StatusReportMsg tooBig;
    tooBig.cmdID = 112;
    tooBig.statusText.assign(kCmdSendBufferSize, 'x');
    log.clear();
    EXPECT_FALSE(ctrl.sendCmd(tooBig, "127.0.0.2", 9));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
    EXPECT_EQ(log.lines()[0].text, kSerializeFailed);

    ChannelCmdMsg stop;
    stop.cmdID = 111;
    log.clear();
    // Not an address: it becomes the broadcast address, which the socket may not send to.
    EXPECT_FALSE(ctrl.sendCmd(stop, "bogus", 9));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
    EXPECT_TRUE(startsWith(
        log.lines()[0].text,
        kSendSocketError + "Socket Exception: Error occured while sending Data. ErrCode: "))
        << log.lines()[0].text;
}

TEST_F(UdpCommCtrlTest, StopWakesTheBlockedThread) {
    // No datagram came, so the thread is the socket's only user: in its receive.
    ASSERT_TRUE(testing::awaitUser(ctrl.m_socket));
    // Let it reach the system's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(stopWithinLimit());
    EXPECT_FALSE(ctrl.isRunning());
    // Woken inside its receive, the thread leaves through the socket error.
    EXPECT_EQ(linesStartingWith(log, kLeaving).size(), 1u);
    EXPECT_TRUE(linesStartingWith(log, kLoopEnded).empty());
    auto done = linesStartingWith(log, kStopDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].text, kStopDone);
    // Commands fail cleanly now.
    ChannelCmdMsg stop;
    stop.cmdID = 111;
    EXPECT_FALSE(ctrl.sendCmd(stop, "127.0.0.2", peer.port));
}

TEST_F(UdpCommCtrlTest, FailingSocketIsRetriedQuietlyAndStopStillEndsTheThread) {
    roundTrip();
    log.clear();
    // Shut down yet still open: every receive now fails at once, though the socket is valid.
    ASSERT_TRUE(platform::shutdownSocket(ctrl.m_socket.handle));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (log.lines().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Many more tries fail meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ctrl.isRunning());
    const std::vector<LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string() : lines.back().text);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    const std::string& text = lines[0].text;
    EXPECT_TRUE(startsWith(text, kRetrying + "Socket Exception: Error occured while receiving "
                                             "Data. ErrCode:"))
        << text;
    EXPECT_TRUE(endsWith(text, kRetryingEnd)) << text;

    EXPECT_TRUE(stopWithinLimit());
    EXPECT_FALSE(ctrl.isRunning());
    EXPECT_EQ(linesStartingWith(log, kRetrying).size(), 1u);
}

TEST_F(UdpCommCtrlTest, StopAfterTheThreadEndedFails) {
    // The socket going away under the thread ends it.
    ASSERT_TRUE(ctrl.m_socket.close());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (ctrl.isRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ctrl.isRunning());
    EXPECT_EQ(linesStartingWith(log, kLeaving).size(), 1u);
    EXPECT_FALSE(ctrl.stop());
    auto failed = linesStartingWith(log, kStopFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, LogLevel::Error);
    EXPECT_EQ(failed[0].text, kStopFailed);
}

TEST(UdpCommCtrl, StartOnATakenPortFailsWithTheBindTexts) {
    Peer holder;
    LogCapture log;
    FakeReceiveHandler handler;
    UdpCommCtrl ctrl(handler);
    ::testing::internal::CaptureStdout();
    bool started = ctrl.start("127.0.0.2", holder.port);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_FALSE(ctrl.isRunning());
    const std::string port = std::to_string(holder.port);
    EXPECT_TRUE(startsWith(printed, kBindPrinted + port + " error, ErrCode: ")) << printed;
    auto failed =
        linesStartingWith(log, kBindFailed + port + kBindFailedText + port + " error, ErrCode: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, LogLevel::Error);
}

// What a dropped datagram's line adds when lines went unwritten before it, and the line that
// counts the rest when the thread ends.
const std::string kSuppressedBefore = ",\xB4\xCB\xC7\xB0\xD2\xD1\xD2\xD6\xD6\xC6";
const std::string kSuppressedBeforeEnd =
    "\xCC\xF5\xCD\xAC\xC0\xE0\xC8\xD5\xD6\xBE"
    "--UdpCommCtrl::recvCmdProc";
const std::string kSuppressedAtEnd =
    "\xBD\xD3\xCA\xD5\xCA\xB1\xA3\xAC\xB4\xCB\xC7\xB0\xD2\xD1\xD2\xD6\xD6\xC6";
const std::string kSuppressedAtEndEnd =
    "\xCC\xF5\xB6\xAA\xC6\xFA\xCA\xFD\xBE\xDD\xB1\xA8\xB5\xC4\xCD\xAC\xC0\xE0\xC8\xD5\xD6\xBE"
    "--UdpCommCtrl::recvCmdProc";

// The count between `marker` and `end` in `text`; -1 when the text does not carry one.
long long countAfter(const std::string& text, const std::string& marker, const std::string& end) {
    const size_t at = text.find(marker);
    if (at == std::string::npos || !endsWith(text, end)) {
        return -1;
    }
    const std::string digits =
        text.substr(at + marker.size(), text.size() - end.size() - at - marker.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(digits);
}

TEST_F(UdpCommCtrlTest, AFloodOfBadDatagramsIsLoggedAtABoundedRateWithTheRestCounted) {
    constexpr int kFlood = 5000;
    // Few enough that the socket's receive buffer loses none, so every drop can be accounted for.
    constexpr int kBatch = 20;
    // The thread's own bound: 10 lines in each window of 10 s.
    constexpr int64_t kLinesPerWindow = 10;
    constexpr int64_t kWindowMs = 10000;
    const auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < kFlood; sent += kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            peer.send("", port);
        }
        roundTrip();  // still answering
    }
    const int64_t floodMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    EXPECT_TRUE(ctrl.isRunning());
    ASSERT_TRUE(stopWithinLimit());

    const auto dropped =
        linesStartingWith(log, kDropped + std::to_string(peer.port) + kDroppedError);
    // The tick never runs ahead of the clock, so the flood spanned at most this many windows.
    EXPECT_LE(int64_t(dropped.size()), kLinesPerWindow * (floodMs / kWindowMs + 2)) << floodMs;
    long long accounted = 0;
    for (const LogLine& line : dropped) {
        EXPECT_EQ(line.level, LogLevel::Warning);
        ++accounted;
        if (line.text.find(kSuppressedBefore) != std::string::npos) {
            const long long count = countAfter(line.text, kSuppressedBefore, kSuppressedBeforeEnd);
            EXPECT_GT(count, 0) << line.text;
            accounted += count;
        }
    }
    // The round trips' queries are a kind of their own, counted in a line of their own.
    std::vector<LogLine> atEnd;
    for (const LogLine& line : linesStartingWith(log, kSuppressedAtEnd)) {
        if (endsWith(line.text, kSuppressedAtEndEnd)) {
            atEnd.push_back(line);
        }
    }
    ASSERT_LE(atEnd.size(), 1u);
    if (!atEnd.empty()) {
        const long long count = countAfter(atEnd[0].text, kSuppressedAtEnd, kSuppressedAtEndEnd);
        EXPECT_GT(count, 0) << atEnd[0].text;
        accounted += count;
    }
    EXPECT_EQ(accounted, kFlood);
}

}  // namespace
}  // namespace corvane
