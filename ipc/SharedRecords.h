// The shared records read through named shared memory.
#pragma once

#include "ipc/KvFileMapping.h"
#include "protocol/AccessorInfoRecord.h"
#include "protocol/ChannelId.h"

namespace corvane {

// Opens the channel's record as a reader: the accessor must have made it. Returns false when it
// does not exist or cannot be opened or read; nothing the call made is left behind.
bool readAccessorInfoRecord(const ChannelId& id, AccessorInfoRecord* record);

// The channel's record held open as a reader, so that reading it later needs no memory: a
// command's result is read after the accessor has acted on the command.
class AccessorInfoRecordView {
  public:
    enum Opening { Opened, Failed, OutOfMemory };

    AccessorInfoRecordView() = default;
    ~AccessorInfoRecordView();
    AccessorInfoRecordView(const AccessorInfoRecordView&) = delete;
    AccessorInfoRecordView& operator=(const AccessorInfoRecordView&) = delete;

    // Failed when the record does not exist or cannot be opened, OutOfMemory when that
    // was for want of memory; nothing the call made is left behind then.
    Opening open(const ChannelId& id);
    // The record as it is now; only after open gave Opened. False when it cannot be read (a
    // record shrunk by someone else).
    bool read(AccessorInfoRecord* record);

  private:
    KvFileMapping m_mapping;
};

}  // namespace corvane
