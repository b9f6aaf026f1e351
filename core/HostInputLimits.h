// The largest lengths and counts a host can hand over: what a work parameter block or one command
// datagram can carry. Each is checked before anything of the host's is read, copied or sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/AccessorWorkParam.h"
#include "protocol/BlobCmdMsg.h"
#include "protocol/CmdMsg.h"
#include "protocol/ObjectNames.h"
#include "protocol/RecordCmdMsg.h"

namespace corvane::hostlimits {

// A recording channel's block beside nothing else: no URL, empty texts. The recording block, the
// storage path and the server address share this room.
constexpr uint64_t kStoredRecordingBytes = objectnames::kWorkParamBlockSize -
                                           AccessorWorkParam::kFixedSize -
                                           AccessorWorkParam::kRecordFixedSize;

// What one command to a running accessor carries besides its fixed part.
constexpr uint64_t kRecordCmdBytes = kCmdSendBufferSize - RecordCmdMsg::kFixedSize;
constexpr uint64_t kRecordParameterBytes = kCmdSendBufferSize - BlobCmdMsg::kFixedSize;

// The URL slots of one call: a block lists each stored URL with a length field at least, so more
// than this many could only be repeats.
constexpr int kUrlSlots =
    static_cast<int>((objectnames::kWorkParamBlockSize - AccessorWorkParam::kFixedSize) / 4);

// A host text's length, read no further than one byte past `limit`: a longer text is refused
// without being read to its end.
inline size_t boundedLength(const char* text, uint64_t limit) {
    size_t length = 0;
    while (length <= limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace corvane::hostlimits
