// This host's addresses from its interface list (a bind test would pass every address where
// non-local binds are allowed).
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "LocalAddress.h"

namespace corvane::accessor {

bool isLocalAddress(platform::Ipv4Address address) {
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

}  // namespace corvane::accessor
