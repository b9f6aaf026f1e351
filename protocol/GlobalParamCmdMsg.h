// The settings that concern every channel, broadcast to every running accessor
// (SetCorvaneParam_ID).
#pragma once

#include <string>
#include <vector>

#include "protocol/CmdMsg.h"

namespace corvane {

class GlobalParamCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 25;

    int32_t regionalID = 0;
    bool isParseKeyFrame = false;  // one byte, 1 or 0; any other received byte reads as true
    int32_t maxBandPower = 0;
    int32_t waitTimeForDisorder = 0;
    std::vector<std::string> IRSurls;  // each sent as its length and bytes, in list order

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return clampedSize(wireSize()); }

  private:
    uint64_t wireSize() const;
};

}  // namespace corvane
