// Turning the caller's 12-byte ApiChannelId into the ChannelId the manager works with.
#pragma once

#include <cstring>

#include "corvane/Corvane.h"
#include "protocol/ChannelId.h"

namespace corvane {

// Bytes 0 to 3 are the code and bytes 8 to 11 the number; bytes 4 to 7 are never read.
inline ChannelId toChannelId(const ApiChannelId* apiId) {
    ChannelId id;
    std::memcpy(id.code, reinterpret_cast<const unsigned char*>(apiId), sizeof id.code);
    std::memcpy(&id.number, reinterpret_cast<const unsigned char*>(apiId) + 8, sizeof id.number);
    return id;
}

}  // namespace corvane
