// Registering channels through the exported functions, as a host calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "corvane/Corvane.h"
#include "support/UniqueNames.h"

namespace {

ApiChannelId apiIdOf(const corvane::ChannelId& id, int32_t reserved) {
    ApiChannelId apiId;
    std::memcpy(apiId.code, id.code, sizeof apiId.code);
    apiId.reserved = reserved;
    apiId.number = id.number;
    return apiId;
}

TEST(ChannelExports, AddChannelReadsCodeAndNumberOnly) {
    const corvane::ChannelId id = corvane::testing::uniqueChannelId();
    const ApiChannelId first = apiIdOf(id, 0);
    const ApiChannelId sameButReserved = apiIdOf(id, 0x7A7A7A7A);
    EXPECT_EQ(AddChannel(&first, 1), ERR_OK);
    EXPECT_EQ(AddChannel(&sameButReserved, 1), ERR_ALREADY_DONE);
}

TEST(ChannelExports, AddChannelRefusesANullIdentifier) {
    EXPECT_EQ(AddChannel(nullptr, 0), ERR_BAD_PARAM);
}

}  // namespace
