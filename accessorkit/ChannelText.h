// The channel an accessor serves, recovered from the text it was started with.
#pragma once

#include <string>

#include "protocol/ChannelId.h"

namespace corvane::kit {

struct ChannelText {
    std::string text;  // as started: four code bytes, then the number in decimal ("ABCD-7")
    // The identifier, when the text holds four code bytes and a decimal number. A code of fewer
    // than four characters ends the starter's text before the number, so it cannot be recovered:
    // then the first bytes of the text (at most four) are the code and the number is 0.
    ChannelId id;
    bool exact = false;

    // Whether a command about `other` is about this channel: compared as text, which works for
    // every text, also one whose identifier could not be recovered.
    bool names(const ChannelId& other) const;
};

ChannelText parseChannelText(const std::string& text);

}  // namespace corvane::kit
