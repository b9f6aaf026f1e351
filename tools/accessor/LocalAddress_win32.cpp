// This host's addresses: Windows lets a socket bind only to an address of its own.
#include "LocalAddress.h"

namespace corvane::accessor {

bool isLocalAddress(platform::Ipv4Address address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    if (bytes[0] == 127) {
        return true;
    }
    if (address == platform::kAnyAddress || address == platform::kNoAddress) {
        return false;
    }
    const platform::SocketHandle probe = platform::openSocket(platform::SocketType::Datagram);
    if (probe == platform::kNoSocket) {
        return false;
    }
    const bool bound = platform::bindSocket(probe, address, 0);
    platform::closeSocket(probe);
    return bound;
}

}  // namespace corvane::accessor
