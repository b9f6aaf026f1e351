// Reading the accessor info record out of its named shared memory.
#include "ipc/SharedRecords.h"

#include <cstdint>

#include "ipc/KvFileMapping.h"
#include "protocol/ObjectNames.h"

namespace corvane {

bool readAccessorInfoRecord(const ChannelId& id, AccessorInfoRecord* record) {
    KvFileMapping mapping;
    const int32_t created =
        mapping.create(objectnames::accessorInfoRecord(id).c_str(), AccessorInfoRecord::kSize);
    if (created < 0) {
        return false;
    }
    // 0: the accessor has not made it; the empty block just made vanishes with the close.
    uint8_t bytes[AccessorInfoRecord::kSize];
    const bool read = created == 1 && mapping.read(0, bytes, sizeof bytes);
    mapping.close();
    if (read) {
        record->decode(bytes);
    }
    return read;
}

}  // namespace corvane
