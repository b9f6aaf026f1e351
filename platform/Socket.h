// IPv4 datagram sockets: the system's socket library behind one small interface.
//
// Error numbers are the system's own (Winsock numbers on Windows, errno on Linux): they are
// what log texts show. classifySocketError tells the few that callers act on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::platform {

// A socket of this layer; kNoSocket (-1) means none. On Windows it refers to the socket and the
// two events its receive waits on; on Linux it is the descriptor. Never 0.
using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// An IPv4 address as four bytes in network order, as inet_addr gives it.
using Ipv4Address = uint32_t;
constexpr Ipv4Address kAnyAddress = 0;
constexpr Ipv4Address kNoAddress = 0xFFFFFFFF;

enum class SocketType { Datagram };

enum class SocketErrorKind {
    WouldBlock,
    TimedOut,
    MessageTooLong,  // a datagram longer than the receive buffer; it is consumed
    ShutDown,        // the socket was shut down with shutdownSocket
    Other,
};

// The process-wide start and clean-up of the socket library (WSAStartup/WSACleanup).
bool socketLibraryStartup();
void socketLibraryCleanup();

// A blocking socket that no child process inherits. kNoSocket on failure.
SocketHandle openSocket(SocketType type);

// Stops the answers of unreachable ports from failing later receives (Windows only).
bool disableUdpConnReset(SocketHandle socket);

// The dotted text's address, or kNoAddress when the text is not one (inet_addr rules).
Ipv4Address parseIpv4(const char* text);

bool bindSocket(SocketHandle socket, Ipv4Address address, uint16_t port);
// True for a loopback address (127.0.0.0/8) and for an address of one of this host's interfaces.
bool isLocalAddress(Ipv4Address address);

// The address and port (host order) the socket is bound to.
bool localEndpoint(SocketHandle socket, Ipv4Address* address, uint16_t* port);

// Sends one datagram; the byte count, or -1 (see lastSocketError).
int sendDatagram(SocketHandle socket, const void* data, size_t length, Ipv4Address address,
                 uint16_t port);

// Receives one datagram, waiting for it without limit: its length (0 for an empty datagram), or
// -1 (see lastSocketError). The source is written on success, and also when the datagram was
// longer than `capacity` (MessageTooLong; its first bytes are in `buffer`). After
// shutdownSocket a blocked or later call fails with ShutDown.
int receiveDatagram(SocketHandle socket, void* buffer, size_t capacity, Ipv4Address* sourceAddress,
                    uint16_t* sourcePort);

// Waits up to `timeoutMs` for a datagram to be ready to receive. True when one is.
bool waitReadable(SocketHandle socket, uint32_t timeoutMs);
// The same over two sockets in one call: kFirstReadable and kSecondReadable for the sockets
// with a datagram ready, 0 on timeout or failure. kNoSocket stands for a socket never ready.
constexpr unsigned kFirstReadable = 1;
constexpr unsigned kSecondReadable = 2;
unsigned waitReadableEither(SocketHandle first, SocketHandle second, uint32_t timeoutMs);

// Shuts both directions down and wakes every thread blocked in receiveDatagram, keeping the
// socket itself open, so another thread may still hold and use it safely.
bool shutdownSocket(SocketHandle socket);

// Releases the socket. No thread may use it any more.
bool closeSocket(SocketHandle socket);

// A zero-wait probe: false when the system no longer knows the socket.
bool probeSocket(SocketHandle socket);

// The error number of the last failed call of this layer on the calling thread.
int lastSocketError();
SocketErrorKind classifySocketError(int error);

}  // namespace corvane::platform
