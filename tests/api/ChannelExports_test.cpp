// Registering, starting and stopping through the exported functions, as a host calls them.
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

// The module of this program is never started (other tests here need it so): the refusals a
// host meets before StartCorvane, through the library's own exports.
TEST(ChannelExports, StartAndStopBeforeTheModuleIsStarted) {
    const ApiChannelId id = apiIdOf(corvane::testing::uniqueChannelId(), 0);
    ASSERT_EQ(AddChannel(&id, 1), ERR_OK);
    EXPECT_EQ(StartChannel(&id), ERR_NOT_STARTED);
    EXPECT_EQ(StopChannel(&id), ERR_NOT_STARTED);
    EXPECT_EQ(StartChannel(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(StopChannel(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(StopCorvane(), ERR_OK);
}

TEST(ChannelExports, InitCorvaneRefusesWhatCannotBeAnAddress) {
    EXPECT_EQ(InitCorvane(nullptr, 5000), ERR_BAD_PARAM);
    EXPECT_EQ(InitCorvane("127.0.0.1", 0), ERR_BAD_PARAM);
    EXPECT_EQ(InitCorvane("1234567890123456", 5000), ERR_BAD_PARAM);
    EXPECT_EQ(InitCorvane("127.0.0.1", 5000), ERR_OK);
}

}  // namespace
