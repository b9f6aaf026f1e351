// The shared records read through named shared memory.
#pragma once

#include "protocol/AccessorInfoRecord.h"
#include "protocol/ChannelId.h"

namespace corvane {

// Opens the channel's record as a reader: the accessor must have made it. Returns false when it
// does not exist or cannot be opened or mapped; nothing the call made is left behind.
bool readAccessorInfoRecord(const ChannelId& id, AccessorInfoRecord* record);

}  // namespace corvane
