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
    // Opened, never created: a record the accessor has not made yet is simply not there.
    if (m_mapping.open(objectnames::accessorInfoRecord(id).c_str(), AccessorInfoRecord::kSize) <
        0) {
        return platform::isOutOfMemoryError(platform::lastError()) ? OutOfMemory : Failed;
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
