// IPv4 datagram sockets over BSD sockets.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

int toFd(SocketHandle socket) {
    return static_cast<int>(socket);
}

sockaddr_in makeAddress(Ipv4Address address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

}  // namespace

bool socketLibraryStartup() {
    return true;
}

void socketLibraryCleanup() {}

SocketHandle openSocket(SocketType /*type*/) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == 0) {
        // 0 means "no socket" to our callers; with standard input closed the system may hand it
        // out, so move the socket elsewhere.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        int error = errno;
        ::close(fd);
        errno = error;
        fd = moved;
    }
    return fd < 0 ? kNoSocket : fd;
}

bool disableUdpConnReset(SocketHandle /*socket*/) {
    // An unconnected datagram socket here never reports the answers of unreachable ports.
    return true;
}

Ipv4Address parseIpv4(const char* text) {
    return ::inet_addr(text);
}

bool bindSocket(SocketHandle socket, Ipv4Address address, uint16_t port) {
    sockaddr_in local = makeAddress(address, port);
    return ::bind(toFd(socket), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

bool localEndpoint(SocketHandle socket, Ipv4Address* address, uint16_t* port) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(toFd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    *address = local.sin_addr.s_addr;
    *port = ntohs(local.sin_port);
    return true;
}

int sendDatagram(SocketHandle socket, const void* data, size_t length, Ipv4Address address,
                 uint16_t port) {
    sockaddr_in destination = makeAddress(address, port);
    ssize_t sent;
    do {
        sent = ::sendto(toFd(socket), data, length, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

int receiveDatagram(SocketHandle socket, void* buffer, size_t capacity, Ipv4Address* sourceAddress,
                    uint16_t* sourcePort) {
    sockaddr_in source{};
    socklen_t sourceLength;
    ssize_t received;
    do {
        sourceLength = sizeof(source);
        // MSG_TRUNC returns the datagram's real length, so a cut one is told from a full one.
        received = ::recvfrom(toFd(socket), buffer, capacity, MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&source), &sourceLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return -1;
    }
    if (received == 0 && sourceLength == 0) {
        // No datagram came, so no sender: the socket was shut down.
        errno = ESHUTDOWN;
        return -1;
    }
    *sourceAddress = source.sin_addr.s_addr;
    *sourcePort = ntohs(source.sin_port);
    if (static_cast<size_t>(received) > capacity) {
        errno = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(received);
}

bool waitReadable(SocketHandle socket, uint32_t timeoutMs) {
    pollfd entry{toFd(socket), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeoutMs > 0x7FFFFFFF ? -1 : timeoutMs));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

unsigned waitReadableEither(SocketHandle first, SocketHandle second, uint32_t timeoutMs) {
    // poll skips negative descriptors.
    pollfd entries[2] = {{first == kNoSocket ? -1 : toFd(first), POLLIN, 0},
                         {second == kNoSocket ? -1 : toFd(second), POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(entries, 2, static_cast<int>(timeoutMs > 0x7FFFFFFF ? -1 : timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return 0;
    }
    return ((entries[0].revents & POLLIN) != 0 ? kFirstReadable : 0) |
           ((entries[1].revents & POLLIN) != 0 ? kSecondReadable : 0);
}

bool shutdownSocket(SocketHandle socket) {
    // An unconnected socket answers ENOTCONN, yet the shutdown takes effect and wakes receivers.
    return ::shutdown(toFd(socket), SHUT_RDWR) == 0 || errno == ENOTCONN;
}

bool closeSocket(SocketHandle socket) {
    return ::close(toFd(socket)) == 0;
}

bool probeSocket(SocketHandle socket) {
    // poll, unlike select, has no limit on descriptor numbers.
    pollfd entry{toFd(socket), 0, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready >= 0 && (entry.revents & POLLNVAL) == 0;
}

int lastSocketError() {
    return errno;
}

SocketErrorKind classifySocketError(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return SocketErrorKind::WouldBlock;
    }
    switch (error) {
        case ETIMEDOUT:
            return SocketErrorKind::TimedOut;
        case EMSGSIZE:
            return SocketErrorKind::MessageTooLong;
        case ESHUTDOWN:
            return SocketErrorKind::ShutDown;
        default:
            return SocketErrorKind::Other;
    }
}

// From the interface list: a bind test would pass every address where non-local binds are allowed.
bool isLocalAddress(Ipv4Address address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    if (bytes[0] == 127) {
        return true;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = interfaces; entry && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            found =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address;
        }
    }
    freeifaddrs(interfaces);
    return found;
}

}  // namespace corvane::platform
