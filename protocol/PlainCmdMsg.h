// A command that carries nothing but its ID and tick (NotifyUpdataTopology_ID,
// SyncChannelParam_ID).
#pragma once

#include "protocol/CmdMsg.h"

namespace corvane {

class PlainCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 8;

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return kFixedSize; }
};

}  // namespace corvane
