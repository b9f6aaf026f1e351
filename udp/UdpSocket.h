// UdpSocket: one IPv4 datagram socket whose failures are thrown as Kv exceptions.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Socket.h"
#include "udp/KvExceptions.h"

namespace corvane {

// What recvFrom throws for one datagram it could not take (an empty one, or one longer than the
// buffer): the datagram is consumed and the socket stays usable, unlike other receive failures.
class KvBadDatagramException : public KvSocketException {
  public:
    using KvSocketException::KvSocketException;
};

// One thread may block in recvFrom while others send or close. close wakes that receiver at
// once; the descriptor itself is released only when no call is using it any more, so a call
// that raced with close can never reach a descriptor the system has handed out again.
class UdpSocket {
  public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool create(platform::SocketType type);
    // False when there is no socket or the system no longer knows it. Never waits.
    bool isValid();
    // Binds to `ip`, except that "127.0.0.1" and texts that are no address bind every
    // interface. False when there is no socket; throws KvSocketException when the bind fails.
    bool bind(uint16_t port, const char* ip);
    // The byte count sent, or -1 when the system would block; throws on other failures.
    int sendTo(const void* data, int length, const char* ip, uint16_t port);
    // Waits for one datagram and returns its length, or -1 when the system would block; throws
    // on other outcomes. `sourceIp` (16 bytes, may be null) and `sourcePort` get the sender of a
    // datagram, also of an empty or an over-long one, whose exception is a KvBadDatagramException.
    int recvFrom(void* buffer, int capacity, char* sourceIp, uint16_t* sourcePort);
    // Shuts the socket down and wakes a blocked recvFrom. False when there is no socket.
    bool close();

    // The port the socket is bound to (0 when none), and the address as dotted text.
    uint16_t boundPort();
    bool boundAddress(char ip[16]);
    // Waits up to `timeoutMs` for a datagram to be ready for recvFrom.
    bool waitReadable(uint32_t timeoutMs);
    // The same over two sockets in one system call: platform::kFirstReadable and
    // kSecondReadable for those with a datagram ready, 0 on timeout.
    static unsigned waitReadableEither(UdpSocket& first, UdpSocket& second, uint32_t timeoutMs);
    // The calls now using the socket, a blocked recvFrom among them.
    int users();

    // The process-wide reference count of the socket library.
    static bool winsockAddRef();
    static void winsockRelease();
    static bool disableUdpConnReset(platform::SocketHandle socket);

    // -1 until create succeeds, 0 after close: both mean no socket. Changed under m_useLock.
    platform::SocketHandle handle;

  private:
    class Use;

    void leave();
    bool reserveRetiredSlot();
    void releaseRetired();

    std::mutex m_useLock;
    int m_users = 0;                                // calls now using the socket
    std::vector<platform::SocketHandle> m_retired;  // closed, waiting for their users to leave
};

}  // namespace corvane
