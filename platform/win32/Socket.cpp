// IPv4 datagram sockets over Winsock 2.
//
// A blocking recvfrom can only be ended by closing its socket, and a closed socket's handle
// value may at once be reused by another thread. So receives wait on two events instead: the
// socket's read event (WSAEventSelect) and a wake event that shutdownSocket sets. The socket
// stays open until closeSocket, which its owner calls once no thread can use it any more.
#include "platform/Socket.h"

#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <new>
#include <vector>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace corvane::platform {

namespace {

struct WinSocket {
    SOCKET socket = INVALID_SOCKET;
    HANDLE readEvent = nullptr;  // manual reset, set by Winsock when a datagram is ready
    HANDLE wakeEvent = nullptr;  // manual reset, set once by shutdownSocket

    ~WinSocket() {
        if (socket != INVALID_SOCKET) {
            ::closesocket(socket);
        }
        if (readEvent) {
            ::CloseHandle(readEvent);
        }
        if (wakeEvent) {
            ::CloseHandle(wakeEvent);
        }
    }
};

// Null for kNoSocket, with the error a closed socket gives.
WinSocket* fromHandle(SocketHandle socket) {
    if (socket == kNoSocket || socket == 0) {
        ::WSASetLastError(WSAENOTSOCK);
        return nullptr;
    }
    return reinterpret_cast<WinSocket*>(socket);
}

sockaddr_in makeAddress(Ipv4Address address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = ::htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

SOCKET createNonInheritable(int type) {
    SOCKET s = ::WSASocketW(AF_INET, type, 0, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 do not know the flag.
        s = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) {
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        }
    }
    return s;
}

bool isShutDown(const WinSocket& s) {
    return ::WaitForSingleObject(s.wakeEvent, 0) == WAIT_OBJECT_0;
}

}  // namespace

bool socketLibraryStartup() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void socketLibraryCleanup() {
    ::WSACleanup();
}

SocketHandle openSocket(SocketType /*type*/) {
    // Called from exported paths, so no exception may leave it.
    auto* s = new (std::nothrow) WinSocket;
    if (!s) {
        ::WSASetLastError(WSAENOBUFS);
        return kNoSocket;
    }
    s->socket = createNonInheritable(SOCK_DGRAM);
    if (s->socket == INVALID_SOCKET) {
        int error = ::WSAGetLastError();
        delete s;
        ::WSASetLastError(error);
        return kNoSocket;
    }
    s->readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s->readEvent || !s->wakeEvent || ::WSAEventSelect(s->socket, s->readEvent, FD_READ) != 0) {
        int error = s->readEvent && s->wakeEvent ? ::WSAGetLastError() : int(::GetLastError());
        delete s;
        ::WSASetLastError(error);
        return kNoSocket;
    }
    return reinterpret_cast<SocketHandle>(s);
}

bool disableUdpConnReset(SocketHandle socket) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    BOOL newBehavior = FALSE;
    DWORD bytesReturned = 0;
    return ::WSAIoctl(s->socket, SIO_UDP_CONNRESET, &newBehavior, sizeof(newBehavior), nullptr, 0,
                      &bytesReturned, nullptr, nullptr) != SOCKET_ERROR;
}

Ipv4Address parseIpv4(const char* text) {
    return ::inet_addr(text);
}

bool bindSocket(SocketHandle socket, Ipv4Address address, uint16_t port) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    sockaddr_in local = makeAddress(address, port);
    return ::bind(s->socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

bool localEndpoint(SocketHandle socket, Ipv4Address* address, uint16_t* port) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    sockaddr_in local{};
    int length = sizeof(local);
    if (::getsockname(s->socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    *address = local.sin_addr.s_addr;
    *port = ::ntohs(local.sin_port);
    return true;
}

int sendDatagram(SocketHandle socket, const void* data, size_t length, Ipv4Address address,
                 uint16_t port) {
    WinSocket* found = fromHandle(socket);
    if (!found) {
        return SOCKET_ERROR;
    }
    WinSocket& s = *found;
    sockaddr_in destination = makeAddress(address, port);
    for (;;) {
        int sent = ::sendto(s.socket, static_cast<const char*>(data), static_cast<int>(length), 0,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
        if (sent != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) {
            return sent;
        }
        // The event selection made the socket non-blocking; wait for room as a blocking send does.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s.socket, &writable);
        if (::select(0, nullptr, &writable, nullptr, nullptr) == SOCKET_ERROR) {
            return SOCKET_ERROR;
        }
    }
}

int receiveDatagram(SocketHandle socket, void* buffer, size_t capacity, Ipv4Address* sourceAddress,
                    uint16_t* sourcePort) {
    WinSocket* found = fromHandle(socket);
    if (!found) {
        return SOCKET_ERROR;
    }
    WinSocket& s = *found;
    for (;;) {
        if (isShutDown(s)) {
            ::WSASetLastError(WSAESHUTDOWN);
            return SOCKET_ERROR;
        }
        // Reset before trying: a datagram that comes after a failed try sets the event again.
        ::ResetEvent(s.readEvent);
        sockaddr_in source{};
        int sourceLength = sizeof(source);
        int received = ::recvfrom(s.socket, static_cast<char*>(buffer), static_cast<int>(capacity),
                                  0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
        int error = received == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        if (received != SOCKET_ERROR || error == WSAEMSGSIZE) {
            *sourceAddress = source.sin_addr.s_addr;
            *sourcePort = ::ntohs(source.sin_port);
            ::WSASetLastError(error);
            return received;
        }
        if (error != WSAEWOULDBLOCK) {
            return SOCKET_ERROR;
        }
        HANDLE events[2] = {s.wakeEvent, s.readEvent};
        DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1) {
            ::WSASetLastError(static_cast<int>(::GetLastError()));
            return SOCKET_ERROR;
        }
    }
}

bool waitReadable(SocketHandle socket, uint32_t timeoutMs) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s->socket, &readable);
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, timeoutMs == 0xFFFFFFFF ? nullptr : &limit) > 0;
}

unsigned waitReadableEither(SocketHandle first, SocketHandle second, uint32_t timeoutMs) {
    WinSocket* sockets[2] = {first == kNoSocket || first == 0 ? nullptr : fromHandle(first),
                             second == kNoSocket || second == 0 ? nullptr : fromHandle(second)};
    fd_set readable;
    FD_ZERO(&readable);
    for (WinSocket* s : sockets) {
        if (s) {
            FD_SET(s->socket, &readable);
        }
    }
    if (readable.fd_count == 0) {
        return 0;
    }
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, timeoutMs == 0xFFFFFFFF ? nullptr : &limit) <= 0) {
        return 0;
    }
    return (sockets[0] && FD_ISSET(sockets[0]->socket, &readable) ? kFirstReadable : 0) |
           (sockets[1] && FD_ISSET(sockets[1]->socket, &readable) ? kSecondReadable : 0);
}

bool shutdownSocket(SocketHandle socket) {
    WinSocket* found = fromHandle(socket);
    if (!found) {
        return false;
    }
    WinSocket& s = *found;
    // A datagram socket that never connected may refuse the shutdown; the wake-up is what counts.
    ::shutdown(s.socket, SD_BOTH);
    return ::SetEvent(s.wakeEvent) != 0;
}

bool closeSocket(SocketHandle socket) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    bool closed = ::closesocket(s->socket) == 0;
    s->socket = INVALID_SOCKET;
    delete s;
    return closed;
}

bool probeSocket(SocketHandle socket) {
    WinSocket* s = fromHandle(socket);
    if (!s) {
        return false;
    }
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s->socket, &failed);
    timeval noWait{0, 0};
    return ::select(0, nullptr, nullptr, &failed, &noWait) != SOCKET_ERROR;
}

int lastSocketError() {
    return ::WSAGetLastError();
}

SocketErrorKind classifySocketError(int error) {
    switch (error) {
        case WSAEWOULDBLOCK:
            return SocketErrorKind::WouldBlock;
        case WSAETIMEDOUT:
            return SocketErrorKind::TimedOut;
        case WSAEMSGSIZE:
            return SocketErrorKind::MessageTooLong;
        case WSAESHUTDOWN:
            return SocketErrorKind::ShutDown;
        default:
            return SocketErrorKind::Other;
    }
}

// The system's table of this host's addresses: a bind probe is no answer, since Wine lets a
// socket bind to an address the host does not have.
bool isLocalAddress(Ipv4Address address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    if (bytes[0] == 127) {
        return true;
    }
    if (address == kAnyAddress || address == kNoAddress) {
        return false;
    }
    try {
        std::vector<unsigned char> buffer(sizeof(MIB_IPADDRTABLE));
        // The table may grow between the two calls: asked again with the size it then needs.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ULONG size = static_cast<ULONG>(buffer.size());
            auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
            const DWORD result = GetIpAddrTable(table, &size, FALSE);
            if (result == ERROR_INSUFFICIENT_BUFFER) {
                buffer.resize(size);
                continue;
            }
            if (result != NO_ERROR) {
                return false;
            }
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                if (table->table[i].dwAddr == address) {
                    return true;
                }
            }
            return false;
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace corvane::platform
