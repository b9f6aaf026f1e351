// UdpSocket over the platform socket layer.
#include "udp/UdpSocket.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace corvane {

namespace {

// Start and clean-up follow the count under the lock, so they never interleave.
std::atomic<int32_t> g_winsockRefs{0};
// Set only after the library startup succeeds, so cleanup runs only for a startup that happened;
// it is read and written only under g_winsockLock.
bool g_winsockStarted = false;
std::mutex g_winsockLock;

// Both kNoSocket (before create succeeds) and 0 (after close) mean no socket.
bool isSocket(platform::SocketHandle socket) {
    return socket != platform::kNoSocket && socket != 0;
}

// Dotted decimal without printf: it runs for every datagram received.
void formatIpv4(platform::Ipv4Address address, char text[16]) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));
    char* out = text;
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        const unsigned value = bytes[i];
        if (value >= 100) {
            *out++ = static_cast<char>('0' + value / 100);
        }
        if (value >= 10) {
            *out++ = static_cast<char>('0' + value / 10 % 10);
        }
        *out++ = static_cast<char>('0' + value % 10);
        *out++ = i + 1 < sizeof(bytes) ? '.' : '\0';
    }
}

}  // namespace

// Holds the socket open for the length of one call.
class UdpSocket::Use {
  public:
    // Copies the handle and counts a user in the same critical section as close, so close either
    // sees this user or this call sees no socket. With no socket, m_socket stays kNoSocket and the
    // count is untouched.
    explicit Use(UdpSocket& owner) : m_owner(owner) {
        std::lock_guard<std::mutex> guard(owner.m_useLock);
        if (isSocket(owner.handle)) {
            m_socket = owner.handle;
            ++owner.m_users;
        }
    }
    // Only a Use that counted itself leaves, so m_users never drops below the number of live
    // users.
    ~Use() {
        if (m_socket != platform::kNoSocket) {
            m_owner.leave();
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    platform::SocketHandle socket() const { return m_socket; }

  private:
    UdpSocket& m_owner;
    platform::SocketHandle m_socket = platform::kNoSocket;
};

// Every object holds one library reference from construction until destruction, even if create is
// never called or fails.
UdpSocket::UdpSocket() : handle(platform::kNoSocket) {
    winsockAddRef();
}

// close shuts down or retires the handle first. Any retired handles are then closed before this
// object's library reference is dropped.
UdpSocket::~UdpSocket() {
    close();
    {
        std::lock_guard<std::mutex> guard(m_useLock);
        releaseRetired();
    }
    winsockRelease();
}

// The new socket is opened before the lock is taken, so a failed open leaves the current handle as
// it was.
bool UdpSocket::create(platform::SocketType type) {
    platform::SocketHandle created = platform::openSocket(type);
    if (created == platform::kNoSocket) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_useLock);
    if (isSocket(handle)) {
        if (!reserveRetiredSlot()) {
            platform::closeSocket(created);
            return false;
        }
        // Replacing an open socket must not leak it.
        platform::shutdownSocket(handle);
        // Shutting it down wakes any blocked receiver. It is closed at once if no call uses it;
        // otherwise the last leave closes it.
        m_retired.push_back(handle);
        if (m_users == 0) {
            releaseRetired();
        }
    }
    handle = created;
    return true;
}

bool UdpSocket::reserveRetiredSlot() {
    // Reserved before any state changes, so that running out of memory leaves the socket as it
    // was instead of throwing out of an exported call.
    try {
        m_retired.reserve(m_retired.size() + 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool UdpSocket::isValid() {
    Use use(*this);
    // Holding the Use keeps close from releasing the handle while the probe runs.
    return use.socket() != platform::kNoSocket && platform::probeSocket(use.socket());
}

bool UdpSocket::bind(uint16_t port, const char* ip) {
    Use use(*this);
    if (use.socket() == platform::kNoSocket || !platform::probeSocket(use.socket())) {
        return false;
    }
    platform::Ipv4Address address = platform::kAnyAddress;
    if (ip && std::strcmp(ip, "127.0.0.1") != 0) {
        platform::Ipv4Address parsed = platform::parseIpv4(ip);
        if (parsed != platform::kNoAddress) {
            address = parsed;
        }
    }
    if (!platform::bindSocket(use.socket(), address, port)) {
        char message[1024];
        std::snprintf(message, sizeof(message),
                      "Socket Exception: bind ip %s:%d error, ErrCode: %d. please check.",
                      ip ? ip : "", port, platform::lastSocketError());
        throw KvSocketException(message, 1);
    }
    return true;
}

// The error code is read inside the Use scope, right after the system call. Leaving the Use can
// close retired handles, which could overwrite the last error.
int UdpSocket::sendTo(const void* data, int length, const char* ip, uint16_t port) {
    int sent;
    int error;
    {
        Use use(*this);
        platform::Ipv4Address destination = platform::parseIpv4(ip ? ip : "");
        // A negative length is sent as 0 bytes. A null ip is parsed from the empty string.
        sent = platform::sendDatagram(use.socket(), data, length < 0 ? 0 : size_t(length),
                                      destination, port);
        error = platform::lastSocketError();
    }
    if (sent >= 0) {
        return sent;
    }
    switch (platform::classifySocketError(error)) {
        case platform::SocketErrorKind::WouldBlock:
            return -1;
        case platform::SocketErrorKind::TimedOut:
            throw KvTimeOutException("Timeout Exception: send Data Timeout", 1);
        default: {
            char message[1024];
            std::snprintf(message, sizeof(message),
                          "Socket Exception: Error occured while sending Data. ErrCode: %d", error);
            throw KvSocketException(message, 1);
        }
    }
}

int UdpSocket::recvFrom(void* buffer, int capacity, char* sourceIp, uint16_t* sourcePort) {
    platform::Ipv4Address address = 0;
    uint16_t port = 0;
    int received;
    int error;
    {
        Use use(*this);
        received = platform::receiveDatagram(use.socket(), buffer,
                                             capacity < 0 ? 0 : size_t(capacity), &address, &port);
        error = platform::lastSocketError();
    }
    // On success, kind is set to Other, so it is only meaningful for a failed receive.
    platform::SocketErrorKind kind =
        received < 0 ? platform::classifySocketError(error) : platform::SocketErrorKind::Other;
    // The sender is also reported for an over-long datagram, so the caller can name the source of
    // the bad datagram. sourcePort is written in both cases.
    if (received >= 0 || kind == platform::SocketErrorKind::MessageTooLong) {
        if (sourceIp) {
            formatIpv4(address, sourceIp);
        }
        *sourcePort = port;
    }
    if (received > 0) {
        return received;
    }
    if (received == 0) {
        // A zero-length datagram has been consumed like any other, so it is thrown as a bad
        // datagram and the socket stays usable.
        throw KvBadDatagramException("Udp Socket has closed by Remote", 1);
    }
    switch (kind) {
        case platform::SocketErrorKind::WouldBlock:
            return -1;
        case platform::SocketErrorKind::TimedOut:
            throw KvTimeOutException("Timeout Exception: recv Data Timeout", 1);
        default: {
            char message[1024];
            std::snprintf(message, sizeof(message),
                          "Socket Exception: Error occured while receiving Data. ErrCode:%d",
                          error);
            // An over-long datagram is dropped by the system, and only this error kind leaves the
            // socket usable for the next receive.
            if (kind == platform::SocketErrorKind::MessageTooLong) {
                throw KvBadDatagramException(message, 1);
            }
            throw KvSocketException(message, 1);
        }
    }
}

bool UdpSocket::close() {
    std::lock_guard<std::mutex> guard(m_useLock);
    // When the system no longer knows the handle, the handle is left as it is and nothing is
    // retired.
    if (!isSocket(handle) || !platform::probeSocket(handle)) {
        return false;
    }
    // With users present, the slot is reserved before handle is cleared. This way a failed
    // allocation returns false with the socket still open, and the push_back below cannot throw.
    if (m_users > 0 && !reserveRetiredSlot()) {
        return false;
    }
    platform::SocketHandle closing = handle;
    // Setting 0 under the lock makes every later Use see no socket.
    handle = 0;
    platform::shutdownSocket(closing);
    if (m_users > 0) {
        // The last call to leave releases it.
        m_retired.push_back(closing);
        return true;
    }
    return platform::closeSocket(closing);
}

uint16_t UdpSocket::boundPort() {
    Use use(*this);
    platform::Ipv4Address address;
    uint16_t port = 0;
    // Without a socket, kNoSocket is passed on and the failed query gives 0.
    if (!platform::localEndpoint(use.socket(), &address, &port)) {
        return 0;
    }
    return port;
}

bool UdpSocket::boundAddress(char ip[16]) {
    Use use(*this);
    platform::Ipv4Address address;
    uint16_t port;
    if (!platform::localEndpoint(use.socket(), &address, &port)) {
        return false;
    }
    formatIpv4(address, ip);
    return true;
}

bool UdpSocket::waitReadable(uint32_t timeoutMs) {
    Use use(*this);
    return use.socket() != platform::kNoSocket && platform::waitReadable(use.socket(), timeoutMs);
}

unsigned UdpSocket::waitReadableEither(UdpSocket& first, UdpSocket& second, uint32_t timeoutMs) {
    // Both sockets are held for the whole wait. If only one exists, kNoSocket stands in for the
    // other in the platform call.
    Use useFirst(first);
    Use useSecond(second);
    if (useFirst.socket() == platform::kNoSocket && useSecond.socket() == platform::kNoSocket) {
        return 0;
    }
    return platform::waitReadableEither(useFirst.socket(), useSecond.socket(), timeoutMs);
}

int UdpSocket::users() {
    std::lock_guard<std::mutex> guard(m_useLock);
    return m_users;
}

void UdpSocket::leave() {
    std::lock_guard<std::mutex> guard(m_useLock);
    // The last user to leave closes every handle retired while calls were using it.
    if (--m_users == 0) {
        releaseRetired();
    }
}

void UdpSocket::releaseRetired() {
    for (platform::SocketHandle socket : m_retired) {
        platform::closeSocket(socket);
    }
    m_retired.clear();
}

bool UdpSocket::winsockAddRef() {
    std::lock_guard<std::mutex> guard(g_winsockLock);
    // The count rises even when startup then fails, so the matching winsockRelease in the
    // destructor stays balanced.
    g_winsockRefs.fetch_add(1);
    if (g_winsockStarted) {
        return true;
    }
    if (!platform::socketLibraryStartup()) {
        return false;
    }
    g_winsockStarted = true;
    return true;
}

void UdpSocket::winsockRelease() {
    std::lock_guard<std::mutex> guard(g_winsockLock);
    // fetch_sub returns the old count. For example, with two sockets the first release leaves 1
    // and does nothing, and the second leaves 0 and cleans up, but only if startup had succeeded.
    if (g_winsockRefs.fetch_sub(1) - 1 < 1 && g_winsockStarted) {
        platform::socketLibraryCleanup();
        g_winsockStarted = false;
    }
}

bool UdpSocket::disableUdpConnReset(platform::SocketHandle socket) {
    return platform::disableUdpConnReset(socket);
}

}  // namespace corvane
