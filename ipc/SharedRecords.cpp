// Reading the accessor info record out of its named shared memory.
#include "ipc/SharedRecords.h"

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
    if (created == 0 || !mapping.map()) {
        mapping.close();
        return false;
    }
    record->decode(mapping.view());
    mapping.unmap();
    mapping.close();
    return true;
}

}  // namespace corvane
