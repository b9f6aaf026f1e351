// UdpCommCtrl: start and stop, sending commands, and the receive thread with its dispatch.
#include "udp/UdpCommCtrl.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "log/Console.h"
#include "log/LogRateLimiter.h"
#include "log/LogSink.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "protocol/CommandTable.h"
#include "udp/ReceiveHandler.h"

namespace corvane {

namespace {

// How long the receive thread waits before trying again after a failure of its socket.
constexpr uint32_t kRetryPauseMs = 50;

const char* textOrEmpty(const char* text) {
    return text ? text : "";
}

// The receive thread reads an agent's report and a remote query as ChannelQueryMsg and a status
// report as StatusReportMsg, straight after the dispatch found the row; a command toward the
// master in any other layout needs a reader here.
constexpr bool readsEveryCommandTowardMaster() {
    for (const CommandRow& row : kCommands) {
        const bool query =
            row.direction == Direction::AgentToMaster || row.direction == Direction::RemoteToMaster;
        if ((query && row.layout != kLayoutOf<ChannelQueryMsg>) ||
            (row.direction == Direction::AccessorToMaster &&
             row.layout != kLayoutOf<StatusReportMsg>)) {
            return false;
        }
    }
    return true;
}
static_assert(readsEveryCommandTowardMaster(),
              "a command toward the master has a layout dealRecvedCmd does not read");

// Anyone on the network can send datagrams as fast as the wire goes; the log must not fill with
// the lines they cause. Each kind gets this many lines in a window ...
constexpr uint32_t kLinesPerWindow = 10;
constexpr uint32_t kLineWindowMs = 10000;
// ... and a kind about registered channels as many again as they may report in it: an accessor
// reports once a second, twice that leaves room for jitter.
constexpr uint32_t kLinesPerChannelPerWindow = 2 * kLineWindowMs / 1000;

// A remote accessor asks where a channel's accessor listens when it starts to pull the channel:
// even a host with thousands of accessors, all restarted at once, asks far less often than
// this per second. The table of sources is bounded.
constexpr uint32_t kAnswersPerSource = 200;
constexpr uint32_t kAnswerWindowMs = 1000;
constexpr size_t kQuerySources = 1024;

}  // namespace

uint32_t UdpCommCtrl::ChannelLineBudget::linesPerWindow() {
    const uint64_t lines =
        kLinesPerWindow + uint64_t{kLinesPerChannelPerWindow} * m_handler.registeredChannelCount();
    return lines < UINT32_MAX ? static_cast<uint32_t>(lines) : UINT32_MAX;
}

UdpCommCtrl::UdpCommCtrl(ReceiveHandler& handler, LogRateLimiter::Clock clock)
    : WorkerThread(this, &bodyOf<UdpCommCtrl, &UdpCommCtrl::recvCmdProc>, 0),
      m_handler(handler),
      m_channelBudget(handler),
      m_badDatagramLines(kLinesPerWindow, kLineWindowMs, clock),
      m_socketRetryLines(kLinesPerWindow, kLineWindowMs, clock),
      m_agentReportLines(kLinesPerWindow, kLineWindowMs, clock),
      m_queryLines(m_channelBudget, kLineWindowMs, clock),
      m_unknownQueryLines(kLinesPerWindow, kLineWindowMs, clock),
      m_answerFailedLines(kLinesPerWindow, kLineWindowMs, clock),
      m_statusLines(m_channelBudget, kLineWindowMs, clock),
      m_unknownStatusLines(kLinesPerWindow, kLineWindowMs, clock),
      m_foreignReportLines(kLinesPerWindow, kLineWindowMs, clock),
      m_limitedQueryLines(kLinesPerWindow, kLineWindowMs, clock),
      m_localSources(clock),
      m_querySources(kAnswersPerSource, kAnswerWindowMs, kQuerySources, clock) {}

UdpCommCtrl::~UdpCommCtrl() {
    if (isRunning()) {
        m_bRecving = false;
        m_socket.close();
        join(0xFFFFFFFF);
    }
}

bool UdpCommCtrl::start(const char* ip, uint16_t port) {
    // Kept terminated: the text goes into logs and answers, and no IPv4 text needs 16 bytes.
    std::memset(m_IP, 0, sizeof(m_IP));
    if (ip) {
        std::memcpy(m_IP, ip, strnlen(ip, kIpSize - 1));
    }
    m_port = port;

    if (!m_socket.create(platform::SocketType::Datagram)) {
        consoleLine("创建udpsocket失败--UdpCommCtrl::start\n");
        logError("创建udpsocket失败[IP:%s Port:%d]--UdpCommCtrl::start", m_IP, m_port);
        return false;
    }
    bool bound;
    try {
        bound = m_socket.bind(m_port, m_IP);
    } catch (const KvGeneralException& e) {
        consoleLine("为udpsocket绑定IP和Port失败, 错误信息：%s--UdpCommCtrl::start\n", e.what());
        logError("为udpsocket绑定IP和Port失败[IP:%s Port:%d], 错误信息：%s--UdpCommCtrl::start",
                 m_IP, m_port, e.what());
        return false;
    }
    if (!bound) {
        consoleLine("为udpsocket绑定IP和Port失败--UdpCommCtrl::start\n");
        logError("为udpsocket绑定IP和Port失败[IP:%s Port:%d]--UdpCommCtrl::start", m_IP, m_port);
        return false;
    }
    m_localSources.setOwnAddress(platform::parseIpv4(m_IP));
    const uint16_t chosen = m_socket.boundPort();
    m_boundPort = chosen != 0 ? chosen : m_port;
    if (!UdpSocket::disableUdpConnReset(m_socket.handle)) {
        logError("为udpsocket设置 重连模式 失败[IP:%s Port:%d]--UdpCommCtrl::start", m_IP, m_port);
        return false;
    }
    m_bRecving = true;
    if (!WorkerThread::start()) {
        m_bRecving = false;
        consoleLine("启动接收命令线程失败--UdpCommCtrl::start\n");
        logError("启动接收命令线程失败  [IP:%s Port:%d]--UdpCommCtrl::start", m_IP, m_port);
        return false;
    }
    logWarning("启动接收命令线程 成功 [IP:%s Port:%d]--UdpCommCtrl::start", m_IP, m_port);
    return true;
}

bool UdpCommCtrl::stop() {
    // A thread that already ended on a socket error is a failed stop, however join reports it.
    const bool wasRunning = isRunning();
    m_bRecving = false;
    // Wakes the receive thread out of its blocked receive.
    m_socket.close();
    const bool joined = join(0xFFFFFFFF);
    if (wasRunning && joined) {
        logWarning("接收命令线程 停止 成功  [IP:%s Port:%d]--UdpCommCtrl::stop", m_IP, m_port);
        return true;
    }
    logError("接收命令线程 停止 失败  [IP:%s Port:%d]--UdpCommCtrl::stop", m_IP, m_port);
    return false;
}

bool UdpCommCtrl::sendCmd(const CmdMsg& msg, const char* ip, uint16_t port) {
    const int cmdID = static_cast<int>(msg.cmdID);
    ip = textOrEmpty(ip);
    uint8_t buffer[kCmdSendBufferSize] = {};
    int length = msg.serialize(buffer, sizeof(buffer));
    if (length <= 0) {
        logError("即将发送命令：cmdID:%d IP:%s Port:%d  但序列化失败 --UdpCommCtrl::sendCmd", cmdID,
                 ip, port);
        return false;
    }
    int sent;
    try {
        sent = m_socket.sendTo(buffer, length, ip, port);
    } catch (const KvGeneralException& e) {
        logError("发送命令时 socket异常 信息：%s ：cmdID:%d IP:%s Port:%d--UdpCommCtrl::sendCmd",
                 e.what(), cmdID, ip, port);
        return false;
    }
    if (sent <= 0) {
        logError("发送命令失败 ：cmdID:%d IP:%s Port:%d--UdpCommCtrl::sendCmd", cmdID, ip, port);
        return false;
    }
    logWarning("发送命令：cmdID:%d IP:%s Port:%d 成功  --UdpCommCtrl::sendCmd", cmdID, ip, port);
    return true;
}

void UdpCommCtrl::recvCmdProc(uint32_t /*argument*/) {
    uint8_t buffer[kCmdRecvBufferSize];
    char sourceIp[16];
    uint16_t sourcePort;
    // The text of a socket failure that keeps coming back; empty when the last receive was fine.
    char repeating[sizeof(KvGeneralException::message)] = {};
    // The buffer is not cleared between datagrams: nothing reads past the bytes received.
    while (m_bRecving) {
        std::memset(sourceIp, 0, sizeof(sourceIp));
        sourcePort = 0;
        int received;
        try {
            received = m_socket.recvFrom(buffer, sizeof(buffer), sourceIp, &sourcePort);
        } catch (const KvGeneralException& e) {
            if (!m_bRecving || !m_socket.isValid()) {
                logSuppressedLines();
                logWarning(
                    "接收时，socket异常，源IP：%s 源Port:%d ,错误:%s,即将退出recvCmdProc线程",
                    sourceIp, sourcePort, e.what());
                return;
            }
            if (dynamic_cast<const KvBadDatagramException*>(&e)) {
                // One bad datagram from anyone on the network must not end the thread.
                uint32_t suppressed = 0;
                if (m_badDatagramLines.allow(&suppressed)) {
                    if (suppressed == 0) {
                        logWarning(
                            "接收时，丢弃一个无法处理的数据报，源IP：%s 源Port:%d ,错误:%s--"
                            "UdpCommCtrl::recvCmdProc",
                            sourceIp, sourcePort, e.what());
                    } else {
                        logWarning(
                            "接收时，丢弃一个无法处理的数据报，源IP：%s 源Port:%d ,错误:%s,"
                            "此前已抑制%u条同类日志--UdpCommCtrl::recvCmdProc",
                            sourceIp, sourcePort, e.what(), suppressed);
                    }
                }
                repeating[0] = '\0';
                continue;
            }
            // A failure of the socket itself may come back at once on every try: pause, so the
            // thread neither spins nor floods the log, yet still sees a stop soon.
            if (std::strcmp(repeating, e.what()) != 0) {
                uint32_t suppressed = 0;
                if (m_socketRetryLines.allow(&suppressed)) {
                    if (suppressed == 0) {
                        logWarning("接收时，socket异常，错误:%s,稍后重试--UdpCommCtrl::recvCmdProc",
                                   e.what());
                    } else {
                        logWarning(
                            "接收时，socket异常，错误:%s,稍后重试,此前已抑制%u条同类日志--"
                            "UdpCommCtrl::recvCmdProc",
                            e.what(), suppressed);
                    }
                }
                std::memcpy(repeating, e.message, sizeof(repeating));
            }
            platform::sleepMs(kRetryPauseMs);
            continue;
        }
        repeating[0] = '\0';
        if (received > 0) {
            try {
                dealRecvedCmd(buffer, received, sourceIp, &sourcePort);
            } catch (const std::exception&) {
                // Out of memory while handling it: this datagram is dropped, the thread lives on.
                uint32_t suppressed = 0;
                if (m_badDatagramLines.allow(&suppressed)) {
                    logWarning(
                        "接收时，处理数据报时发生异常（如分配内存失败），丢弃，源IP：%s 源Port:%d,"
                        "此前已抑制%u条同类日志--UdpCommCtrl::recvCmdProc",
                        sourceIp, sourcePort, suppressed);
                }
            }
        }
    }
    logSuppressedLines();
    logWarning("接收命令线程 即将 退出 [IP:%s Port:%d]--UdpCommCtrl::recvCmdProc", m_IP, m_port);
}

void UdpCommCtrl::logSuppressedLines() {
    struct Kind {
        LogRateLimiter UdpCommCtrl::*lines;
        const char* name;
    };
    static const Kind kKinds[] = {
        {&UdpCommCtrl::m_badDatagramLines, "丢弃数据报"},
        {&UdpCommCtrl::m_socketRetryLines, "socket异常重试"},
        {&UdpCommCtrl::m_agentReportLines, "agent报错命令"},
        {&UdpCommCtrl::m_queryLines, "查询命令"},
        {&UdpCommCtrl::m_unknownQueryLines, "找不到频道的查询命令"},
        {&UdpCommCtrl::m_answerFailedLines, "发送查询回应失败"},
        {&UdpCommCtrl::m_statusLines, "回报频道信息"},
        {&UdpCommCtrl::m_unknownStatusLines, "找不到频道的回报频道信息"},
        {&UdpCommCtrl::m_foreignReportLines, "非本机来源的报告"},
        {&UdpCommCtrl::m_limitedQueryLines, "超出来源限制的查询命令"},
    };
    for (const Kind& kind : kKinds) {
        if (const uint32_t suppressed = (this->*kind.lines).takeSuppressed()) {
            logWarning("接收时，此前已抑制%u条%s的同类日志--UdpCommCtrl::recvCmdProc", suppressed,
                       kind.name);
        }
    }
}

void UdpCommCtrl::dealRecvedCmd(const uint8_t* data, int count, const char* sourceIp,
                                const uint16_t* sourcePort) {
    if (!data || count <= 0) {
        return;
    }
    sourceIp = textOrEmpty(sourceIp);
    const uint16_t port = sourcePort ? *sourcePort : 0;
    // Bytes past a short datagram read as zero, as in the zero-filled receive buffer.
    uint8_t idBytes[4] = {};
    std::memcpy(idBytes, data, std::min(count, 4));
    const CommandRow* row = findCommand(getU32Le(idBytes));
    if (row == nullptr) {
        return;
    }
    switch (row->direction) {
        case Direction::AgentToMaster: {
            if (!fromThisHost(sourceIp, port, "LocalAccessorEXP_ID 报错命令")) {
                return;
            }
            ChannelQueryMsg report;
            if (report.deserialize(data, count) < 0) {
                return;
            }
            uint32_t suppressed = 0;
            if (m_agentReportLines.allow(&suppressed)) {
                if (suppressed == 0) {
                    logWarning(
                        "接收到agent发来的一个LocalAccessorEXP_ID  "
                        "报错命令，准备唤醒monitor线程--UdpCommCtrl::dealRecvedCmd");
                } else {
                    logWarning(
                        "接收到agent发来的一个LocalAccessorEXP_ID  "
                        "报错命令，准备唤醒monitor线程,此前已抑制%u条同类日志--UdpCommCtrl::"
                        "dealRecvedCmd",
                        suppressed);
                }
            }
            m_handler.takeFailureReport(report.channelId);
            return;
        }
        case Direction::RemoteToMaster:
            answerQuery(data, count, sourceIp, port);
            return;
        case Direction::AccessorToMaster:
            if (!fromThisHost(sourceIp, port, "回报频道信息")) {
                return;
            }
            storeStatusReport(data, count, sourceIp, port);
            return;
        case Direction::MasterToRemote:
        case Direction::MasterToAccessor:
            // Not ours to read: not even decoded.
            return;
    }
}

bool UdpCommCtrl::fromThisHost(const char* sourceIp, uint16_t sourcePort, const char* kind) {
    if (m_localSources.isLocal(platform::parseIpv4(sourceIp))) {
        return true;
    }
    ++m_foreignReports;
    uint32_t suppressed = 0;
    if (m_foreignReportLines.allow(&suppressed)) {
        if (suppressed == 0) {
            logWarning("接收到来自%s , %d 的%s，来源不是本机地址，丢弃--UdpCommCtrl::dealRecvedCmd",
                       sourceIp, sourcePort, kind);
        } else {
            logWarning(
                "接收到来自%s , %d 的%s，来源不是本机地址，丢弃,此前已抑制%u条同类日志--"
                "UdpCommCtrl::dealRecvedCmd",
                sourceIp, sourcePort, kind, suppressed);
        }
    }
    return false;
}

void UdpCommCtrl::answerQuery(const uint8_t* data, int count, const char* sourceIp,
                              uint16_t sourcePort) {
    ChannelQueryMsg query;
    if (query.deserialize(data, count) < 0) {
        return;
    }
    // This host's own addresses are not bound: an answer to them reaches no one else.
    const platform::Ipv4Address source = platform::parseIpv4(sourceIp);
    if (!m_localSources.isLocal(source) && !m_querySources.allow(source)) {
        const uint64_t limited = ++m_limitedQueries;
        uint32_t suppressed = 0;
        if (m_limitedQueryLines.allow(&suppressed)) {
            if (suppressed == 0) {
                logWarning(
                    "接收到来自%s , %d 的RemoteAccessorQuery_ID 查询命令，超出每个来源每秒%u个的"
                    "限制，不回应，累计%llu个--UdpCommCtrl::dealRecvedCmd",
                    sourceIp, sourcePort, kAnswersPerSource,
                    static_cast<unsigned long long>(limited));
            } else {
                logWarning(
                    "接收到来自%s , %d 的RemoteAccessorQuery_ID 查询命令，超出每个来源每秒%u个的"
                    "限制，不回应，累计%llu个,此前已抑制%u条同类日志--UdpCommCtrl::dealRecvedCmd",
                    sourceIp, sourcePort, kAnswersPerSource,
                    static_cast<unsigned long long>(limited), suppressed);
            }
        }
        return;
    }
    // Looked up before the first line, which is bound by whether the channel is known; the
    // lines of one query share their bound, the first of them tells what went unwritten.
    uint16_t remotePort = 0;
    const bool found = m_handler.findAccessorPort(query.channelId, &remotePort);
    uint32_t suppressed = 0;
    const bool logged = (found ? m_queryLines : m_unknownQueryLines).allow(&suppressed);
    if (logged) {
        if (suppressed == 0) {
            logWarning(
                "接收到远程accessor发来的一个RemoteAccessorQuery_ID 查询 "
                "命令，准备回应--UdpCommCtrl::dealRecvedCmd");
        } else {
            logWarning(
                "接收到远程accessor发来的一个RemoteAccessorQuery_ID 查询 "
                "命令，准备回应,此前已抑制%u条同类日志--UdpCommCtrl::dealRecvedCmd",
                suppressed);
        }
    }
    if (!found) {
        if (logged) {
            logError(
                "接收到远程accessor发来的一个RemoteAccessorQuery_ID 查询 命令,找不到对应的频道 "
                "%s，什么都不做--UdpCommCtrl::dealRecvedCmd",
                query.channelId.toString().c_str());
        }
        return;
    }
    AccessorAddrMsg answer;
    answer.cmdID = RemoteAccessorAnswer_ID;
    answer.channelId = query.channelId;
    std::memcpy(answer.accessorIP, m_IP, sizeof(answer.accessorIP));
    answer.accessorPort = remotePort;
    if (logged) {
        logWarning(
            "RemoteAccessorQuery_ID "
            "命令,找到对应的频道，发送回应命令内容：accessorIP:%s  accessorPort:%d--UdpCommCtrl::"
            "dealRecvedCmd",
            m_IP, answer.accessorPort);
    }
    uint8_t buffer[kCmdSendBufferSize] = {};
    int length = answer.serialize(buffer, sizeof(buffer));
    if (length <= 0) {
        return;
    }
    try {
        m_socket.sendTo(buffer, length, sourceIp, sourcePort);
    } catch (const KvGeneralException& e) {
        // The source address is the sender's to choose: a failing one may come every time.
        if (!m_answerFailedLines.allow(&suppressed)) {
            return;
        }
        if (suppressed == 0) {
            logError(
                "接收到远程accessor发来的remoteAccessorQuery_ID "
                "命令,找到对应的频道%s，发送回应信息时，socket出错，错误信息：%s--UdpCommCtrl::"
                "dealRecvedCmd",
                query.channelId.toString().c_str(), e.what());
        } else {
            logError(
                "接收到远程accessor发来的remoteAccessorQuery_ID "
                "命令,找到对应的频道%s，发送回应信息时，socket出错，错误信息：%s,此前已抑制%u条"
                "同类日志--UdpCommCtrl::dealRecvedCmd",
                query.channelId.toString().c_str(), e.what(), suppressed);
        }
    }
}

void UdpCommCtrl::storeStatusReport(const uint8_t* data, int count, const char* sourceIp,
                                    uint16_t sourcePort) {
    StatusReportMsg::View report;
    if (StatusReportMsg::read(data, count, &report) < 0) {
        return;
    }
    // Stored before its lines, which are bound by whether the channel is known; the lines of one
    // report share their bound, the first of them tells what went unwritten.
    const bool stored = m_handler.storeStatusReport(report.channelId, report.statusCode,
                                                    report.text, report.textLength);
    uint32_t suppressed = 0;
    if (!(stored ? m_statusLines : m_unknownStatusLines).allow(&suppressed)) {
        return;
    }
    // The peer's text is only ever an argument, never a format; "%.*s" ends it at its first zero
    // byte, as a C string would, and never reads past the report.
    const int shown = static_cast<int>(report.textLength);
    if (suppressed == 0) {
        logMessage(
            "接收到来自%s , %d 的回报频道信息,频道：%.4s  "
            "%d,内容：%.*s--UdpCommCtrl::dealRecvedCmd",
            sourceIp, sourcePort, report.channelId.code, report.channelId.number, shown,
            report.text);
    } else {
        logMessage(
            "接收到来自%s , %d 的回报频道信息,频道：%.4s  %d,内容：%.*s,此前已抑制%u条同类日志--"
            "UdpCommCtrl::dealRecvedCmd",
            sourceIp, sourcePort, report.channelId.code, report.channelId.number, shown,
            report.text, suppressed);
    }
    if (!stored) {
        logError(
            "接收到来自%s , %d 的回报频道信息,频道：%.4s  %d  "
            "但master找不到对应的频道，什么都不做--UdpCommCtrl::dealRecvedCmd",
            sourceIp, sourcePort, report.channelId.code, report.channelId.number);
    }
}

}  // namespace corvane
