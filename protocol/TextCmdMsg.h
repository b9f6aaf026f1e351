// The recording server address for accessors (SetTSRECParam_ID).
#pragma once

#include <string>

#include "protocol/CmdMsg.h"

namespace corvane {

class TextCmdMsg final : public CmdMsg {
  public:
    static constexpr int kFixedSize = 12;

    std::string pTRPAddr;  // sent without a terminating NUL

    int serialize(uint8_t* buf, int capacity) const override;
    int deserialize(const uint8_t* buf, int length) override;
    int size() const override { return clampedSize(wireSize()); }

  private:
    uint64_t wireSize() const { return kFixedSize + static_cast<uint64_t>(pTRPAddr.size()); }
};

}  // namespace corvane
