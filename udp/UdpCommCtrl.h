// UdpCommCtrl: the master's UDP socket, the commands sent on it and the thread that receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "sync/WorkerThread.h"
#include "protocol/CmdMsg.h"
#include "udp/UdpSocket.h"

namespace corvane {

class ReceiveHandler;

// The receive thread answers where-is queries, wakes the monitor on an agent's failure report
// and stores accessors' status reports. A bad datagram is dropped with a warning (at a bounded
// rate), a failing socket is tried again after a short pause; the thread ends only when the
// controller stops or its socket is gone.
class UdpCommCtrl : public WorkerThread {
  public:
    static constexpr int kIpSize = 16;

    // The handler is told what the receive thread takes in; it must outlive the controller.
    explicit UdpCommCtrl(ReceiveHandler& handler);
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

    std::atomic<bool> m_bRecving{false};
    UdpSocket m_socket;
    char m_IP[kIpSize] = {};  // NUL-terminated, zero-padded
    uint16_t m_port = 0;

  private:
    ReceiveHandler& m_handler;

    void answerQuery(const uint8_t* data, int count, const char* sourceIp, uint16_t sourcePort);
    void storeStatusReport(const uint8_t* data, int count, const char* sourceIp,
                           uint16_t sourcePort);
};

}  // namespace corvane
