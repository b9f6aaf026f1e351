// Reading and laying out the accessor info record.
#include "ipc/AccessorInfoRecord.h"

#include <cstring>

#include "ipc/KvFileMapping.h"
#include "ipc/ObjectNames.h"
#include "udp/ByteCodec.h"

namespace corvane {

void AccessorInfoRecord::decode(const uint8_t* bytes) {
    remotePort = getU16Le(bytes);
    localPort = getU16Le(bytes + 2);
    cmdResult = getI32Le(bytes + kCmdResultOffset);
    startError = getI32Le(bytes + 8);
    std::memcpy(accessorIP, bytes + 12, sizeof accessorIP);
}

void AccessorInfoRecord::encode(uint8_t* bytes) const {
    putU16Le(bytes, remotePort);
    putU16Le(bytes + 2, localPort);
    putI32Le(bytes + kCmdResultOffset, cmdResult);
    putI32Le(bytes + 8, startError);
    std::memcpy(bytes + 12, accessorIP, sizeof accessorIP);
}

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
