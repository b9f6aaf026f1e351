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

    // Reads a report in place, its text left in `buf` (the receive path copies it only once,
    // into the channel's record). Bytes used, or -1 when `buf` holds no whole report.
    struct View {
        uint32_t cmdID = 0;
        ChannelId channelId;
        int32_t statusCode = 0;
        const char* text = nullptr;
        uint32_t textLength = 0;
    };
    static int read(const uint8_t* buf, int length, View* view);

  private:
    uint64_t wireSize() const { return kFixedSize + static_cast<uint64_t>(statusText.size()); }
};

}  // namespace corvane
