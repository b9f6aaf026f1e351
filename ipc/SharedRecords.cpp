// Reading the accessor info record out of its named shared memory.
#include "ipc/SharedRecords.h"

#include "platform/NamedObjects.h"
#include "protocol/ObjectNames.h"

namespace corvane {

bool readAccessorInfoRecord(const ChannelId& id, AccessorInfoRecord* record) {
    AccessorInfoRecordView view;
    if (view.open(id) != AccessorInfoRecordView::Opened) {
        return false;
    }
    view.read(record);
    return true;
}

AccessorInfoRecordView::~AccessorInfoRecordView() {
    m_mapping.unmap();
    m_mapping.close();
}

AccessorInfoRecordView::Opening AccessorInfoRecordView::open(const ChannelId& id) {
    const int32_t created =
        m_mapping.create(objectnames::accessorInfoRecord(id).c_str(), AccessorInfoRecord::kSize);
    if (created < 0) {
        return platform::isOutOfMemoryError(platform::lastError()) ? OutOfMemory : Failed;
    }
    // 0: the accessor has not made it; the empty block just made vanishes with the close.
    if (created == 0 || !m_mapping.map()) {
        m_mapping.close();
        return Failed;
    }
    return Opened;
}

void AccessorInfoRecordView::read(AccessorInfoRecord* record) const {
    record->decode(m_mapping.view());
}

}  // namespace corvane
