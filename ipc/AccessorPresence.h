// Whether a channel's accessor runs, told by its "Condition" event.
#pragma once

#include "protocol/ChannelId.h"

namespace corvane {

// True while some process holds the channel's "Condition" event, which an accessor creates
// first and holds for its whole life. The same answer as opening it, without holding it even
// for a moment: on Linux a look costs a few system calls instead of a whole open and close.
bool accessorConditionLives(const ChannelId& id);

}  // namespace corvane
