// An opaque recording parameter block for a channel's accessor (SetRecordParameter_ID).
#pragma once

#include "protocol/CmdMsg.h"

namespace corvane {

class BlobCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 12;

    // Names the channel for the sender only: the accessor serves one channel, so it is not sent.
    ChannelId channelId;
    // Not owned: the sender's block, or after deserialize a view into the received buffer, which
    // must outlive the message.
    const char* pPara = nullptr;
    uint32_t dwParaLength = 0;

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return clampedSize(wireSize()); }

  private:
    uint64_t wireSize() const { return kFixedSize + static_cast<uint64_t>(dwParaLength); }
};

}  // namespace corvane
