// Turning the starter's text back into a channel identifier.
#include "accessorkit/ChannelText.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvane::kit {

bool ChannelText::names(const ChannelId& other) const {
    return channelIdText(other) == text;
}

ChannelText parseChannelText(const std::string& text) {
    ChannelText parsed;
    parsed.text = text;
    std::memcpy(parsed.id.code, text.data(), text.size() < 4 ? text.size() : 4);
    if (text.size() < 5) {
        return parsed;
    }
    const std::string number = text.substr(4);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    const bool wellFormed = (number[0] == '-' || (number[0] >= '0' && number[0] <= '9')) &&
                            errno == 0 && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
    if (wellFormed) {
        ChannelId candidate = parsed.id;
        candidate.number = static_cast<int32_t>(value);
        // Only the master's own spelling ("%d": no leading zeros, no "-0") names this channel.
        if (channelIdText(candidate) == text) {
            parsed.id = candidate;
            parsed.exact = true;
        }
    }
    return parsed;
}

}  // namespace corvane::kit
