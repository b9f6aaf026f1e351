// Identifier of the calling thread.
#include "sync/ThreadId.h"

#include "platform/Thread.h"

namespace corvane {

ThreadId ThreadId::currentThreadId() {
    return ThreadId(platform::currentThreadId());
}

}  // namespace corvane
