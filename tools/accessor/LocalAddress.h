// Whether an address belongs to this host, for telling the master's commands from a stranger's.
#pragma once

#include "platform/Socket.h"

namespace corvane::accessor {

// True for a loopback address (127.0.0.0/8) and for an address of one of this host's interfaces.
bool isLocalAddress(platform::Ipv4Address address);

}  // namespace corvane::accessor
