// The settings every channel's accessor receives, as the host last gave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct GlobalParams {
    std::string m_TRPAddr;  // the recording server address
    int32_t m_regionalID = -1;
    bool m_isParseKeyFrame = false;
    std::vector<std::string> m_IRSurls;
    int32_t m_maxBandPower = 0xFFFFFF;
    int32_t m_waitTimeForDisorder = 300;
};

}  // namespace corvane
