// Reading the accessor info record out of its named shared memory.
#include "ipc/SharedRecords.h"

#include <cstdint>

#include "platform/NamedObjects.h"
#include "protocol/ObjectNames.h"

namespace corvane {

bool readAccessorInfoRecord(const ChannelId& id, AccessorInfoRecord* record) {
    AccessorInfoRecordView view;
    if (view.open(id) != AccessorInfoRecordView::Opened) {
        return false;
    }
    return view.read(record);
}

AccessorInfoRecordView::~AccessorInfoRecordView() {
    m_mapping.close();
}

AccessorInfoRecordView::Opening AccessorInfoRecordView::open(const ChannelId& id) {
    const int32_t created =
        m_mapping.create(objectnames::accessorInfoRecord(id).c_str(), AccessorInfoRecord::kSize);
    if (created < 0) {
        return platform::isOutOfMemoryError(platform::lastError()) ? OutOfMemory : Failed;
    }
    // 0: the accessor has not made it; the empty block just made vanishes with the close.
    if (created == 0) {
        m_mapping.close();
        return Failed;
    }
    return Opened;
}

bool AccessorInfoRecordView::read(AccessorInfoRecord* record) {
    // Read through the file, not a view: a record a local user shrank fails the read instead of
    // faulting the host.
    uint8_t bytes[AccessorInfoRecord::kSize];
    if (!m_mapping.read(0, bytes, sizeof bytes)) {
        return false;
    }
    record->decode(bytes);
    return true;
}

}  // namespace corvane
