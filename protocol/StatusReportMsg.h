// An accessor's status report about its channel (ChannelStatusReport_ID); it carries no tick.
#pragma once

#include <string>

#include "protocol/CmdMsg.h"

namespace corvane {

class StatusReportMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 20;

    ChannelId channelId;
    int32_t statusCode = 0;
    std::string statusText;  // sent without a terminating NUL

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return clampedSize(wireSize()); }

  private:
    uint64_t wireSize() const { return kFixedSize + static_cast<uint64_t>(statusText.size()); }
};

}  // namespace corvane
