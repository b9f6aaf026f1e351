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

TEST(ChannelExports, StatusOfAnUnknownChannelAndNullPointers) {
    const ApiChannelId unknown = apiIdOf(corvane::testing::uniqueChannelId(), 0);
    ChannelStatusInfo status;
    std::memset(&status, 0xFF, sizeof status);
    GetChannelStatus(&unknown, &status);
    EXPECT_EQ(status.status, -1);
    // "该频道未添加", 12 bytes without a terminating zero; the rest is the caller's.
    EXPECT_EQ(
        std::memcmp(status.statusText, "\xB8\xC3\xC6\xB5\xB5\xC0\xCE\xB4\xCC\xED\xBC\xD3", 12), 0);
    EXPECT_EQ(static_cast<unsigned char>(status.statusText[12]), 0xFF);
    EXPECT_EQ(status.bRecord, 0xFF);
    // Refused without reading or writing through the null pointer.
    GetChannelStatus(nullptr, &status);
    GetChannelStatus(&unknown, nullptr);
}

TEST(ChannelExports, SettersRefuseNullsAndNeedAStartedModule) {
    const ApiChannelId id = apiIdOf(corvane::testing::uniqueChannelId(), 0);
    ASSERT_EQ(AddChannel(&id, 1), ERR_OK);
    const char block[] = "x";
    EXPECT_EQ(SetChannelLiveParam(nullptr, 5), ERR_BAD_PARAM);
    EXPECT_EQ(SetChannelLiveParam(&id, 5), ERR_NOT_STARTED);
    EXPECT_EQ(SetChannelRecord(nullptr, 1, "/tmp", block, 1), ERR_BAD_PARAM);
    EXPECT_EQ(SetChannelRecord(&id, 1, nullptr, block, 1), ERR_BAD_PARAM);
    EXPECT_EQ(SetChannelRecord(&id, 1, "/tmp", block, 1), ERR_NOT_STARTED);
    EXPECT_EQ(CancelChannelRecord(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(SetRecordParameter(&id, nullptr, 1), ERR_BAD_PARAM);
    EXPECT_EQ(RemoveChannel(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(RemoveChannel(&id), ERR_OK);
    EXPECT_EQ(RemoveChannel(&id), ERR_NO_CHANNEL);
    EXPECT_EQ(SetTSRECParam(nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(SetCorvaneParam(1, false, nullptr, 1, 2, 3), ERR_BAD_PARAM);
    NotifyUpdataTopology();  // only logged while the module is stopped
}

}  // namespace
