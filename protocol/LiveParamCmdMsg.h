// A channel's live parameter for its accessor (SetChannelLiveParam_ID).
#pragma once

#include "protocol/CmdMsg.h"

namespace corvane {

class LiveParamCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 20;

    ChannelId channelId;
    int32_t maxConnNum = 0;

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return kFixedSize; }
};

}  // namespace corvane
