// UdpCommCtrl: the master's UDP socket, the commands sent on it and the thread that receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "log/LogRateLimiter.h"
#include "protocol/CmdMsg.h"
#include "sync/WorkerThread.h"
#include "udp/LocalSources.h"
#include "udp/QuerySourceLimit.h"
#include "udp/UdpSocket.h"

namespace corvane {

class ReceiveHandler;

// The receive thread answers where-is queries, wakes the monitor on an agent's failure report
// and stores accessors' status reports. Reports are taken only from this host's addresses, and a
// source other than this host draws a bounded number of answers. A bad datagram is dropped with a
// warning, a failing socket is tried again after a short pause; the thread ends only when the
// controller stops or its socket is gone. Every line a datagram can cause is written at a bounded
// rate, per kind.
class UdpCommCtrl : public WorkerThread {
  public:
    static constexpr int kIpSize = 16;

    // The handler is told what the receive thread takes in; it must outlive the controller.
    // `clock` paces the bounds on the log lines (by default the system tick).
    explicit UdpCommCtrl(ReceiveHandler& handler, LogRateLimiter::Clock clock = nullptr);
    // Stops a thread still receiving, so the socket never goes away under it.
    ~UdpCommCtrl();

    // Binds `ip` (at most 15 characters are kept) and `port`, and starts the receive thread.
    bool start(const char* ip, uint16_t port);
    bool stop();
    // True when the datagram was handed to the system; every failure is logged once.
    bool sendCmd(const CmdMsg& msg, const char* ip, uint16_t port);

    void recvCmdProc(uint32_t argument);
    void dealRecvedCmd(const uint8_t* data, int count, const char* sourceIp,
                       const uint16_t* sourcePort);
    // One line per kind whose refused lines no line has counted yet; the thread ends with it.
    void logSuppressedLines();
    // Reports dropped for coming from another host, and queries left unanswered past the bound
    // of their source, so far.
    uint64_t foreignReports() const { return m_foreignReports; }
    uint64_t limitedQueries() const { return m_limitedQueries; }

    std::atomic<bool> m_bRecving{false};
    UdpSocket m_socket;
    char m_IP[kIpSize] = {};  // NUL-terminated, zero-padded
    uint16_t m_port = 0;
    // The port the socket listens on: m_port, or the one the system chose for a port of 0.
    uint16_t m_boundPort = 0;

  private:
    // Lines about registered channels come with normal traffic (a status report per channel
    // each second): their bound grows with the number of channels.
    class ChannelLineBudget final : public LineBudget {
      public:
        explicit ChannelLineBudget(ReceiveHandler& handler) : m_handler(handler) {}
        uint32_t linesPerWindow() override;

      private:
        ReceiveHandler& m_handler;
    };

    ReceiveHandler& m_handler;
    ChannelLineBudget m_channelBudget;
    // One bound per kind of line; only the thread that handles datagrams uses them. Unknown
    // channels and foreign senders get a fixed bound.
    LogRateLimiter m_badDatagramLines;
    LogRateLimiter m_socketRetryLines;
    LogRateLimiter m_agentReportLines;
    LogRateLimiter m_queryLines;
    LogRateLimiter m_unknownQueryLines;
    LogRateLimiter m_answerFailedLines;
    LogRateLimiter m_statusLines;
    LogRateLimiter m_unknownStatusLines;
    LogRateLimiter m_foreignReportLines;
    LogRateLimiter m_limitedQueryLines;
    LocalSources m_localSources;
    QuerySourceLimit m_querySources;
    std::atomic<uint64_t> m_foreignReports{0};
    std::atomic<uint64_t> m_limitedQueries{0};

    // False, with a bounded line, for a report from another host.
    bool fromThisHost(const char* sourceIp, uint16_t sourcePort, const char* kind);

    void answerQuery(const uint8_t* data, int count, const char* sourceIp, uint16_t sourcePort);
    void storeStatusReport(const uint8_t* data, int count, const char* sourceIp,
                           uint16_t sourcePort);
};

}  // namespace corvane
