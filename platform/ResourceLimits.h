// Limits the system sets on this process.
#pragma once

namespace corvane::platform {

// Raises this process's soft limit on open descriptors (RLIMIT_NOFILE) to its hard limit, as
// language runtimes do at start-up: every channel holds descriptors, and the usual soft limit of
// 1024 runs out long before the hard one. Children inherit the raised limit. True when the soft
// limit is now as high as it may go; Windows has no such limit: true, nothing done.
bool raiseDescriptorLimit();

}  // namespace corvane::platform
