// A where-is query or an agent's failure report about a channel (RemoteAccessorQuery_ID,
// LocalAccessorEXP_ID); it carries no tick.
#pragma once

#include "protocol/CmdMsg.h"

namespace corvane {

class ChannelQueryMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 12;

    ChannelId channelId;

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return kFixedSize; }
};

}  // namespace corvane
