// A channel's recording settings for its accessor (SetChannelRecord_ID).
#pragma once

#include <string>

#include "protocol/CmdMsg.h"

namespace corvane {

class RecordCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 28;

    ChannelId channelId;
    int32_t NasID = 0;
    std::string pStoragePath;  // sent without a terminating NUL
    // Not owned: the sender's block, or after deserialize a view into the received buffer, which
    // must outlive the message.
    const char* pParam = nullptr;
    uint32_t dwParamLength = 0;

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return clampedSize(wireSize()); }

  private:
    uint64_t wireSize() const {
        return kFixedSize + static_cast<uint64_t>(pStoragePath.size()) + dwParamLength;
    }
};

}  // namespace corvane
