// The accessor's presence probe.
#include "ipc/AccessorPresence.h"

#include "platform/Handle.h"
#include "platform/PeerObjects.h"
#include "protocol/ObjectNames.h"

namespace corvane {

// openPeerEvent gives a null handle when no process holds the event. Any handle it does give is
// closed as `condition` leaves scope.
bool accessorConditionLives(const ChannelId& id) {
    const platform::UniqueHandle condition(
        platform::openPeerEvent(objectnames::conditionEvent(id).c_str()));
    return static_cast<bool>(condition);
}

}  // namespace corvane
