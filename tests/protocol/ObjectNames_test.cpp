// Names of the objects shared with accessors and agents.
#include "protocol/ObjectNames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane {
namespace {

TEST(ObjectNames, PerChannelNames) {
    const ChannelId id("ABCD", 12);
    // Each per-channel name is "Global\\", then the channel's text form (ABCD12), then a fixed
    // suffix.
    EXPECT_EQ(objectnames::workParamBlock(id), "Global\\ABCD12masterWriteChannelInfo");
    EXPECT_EQ(objectnames::accessorInfoRecord(id), "Global\\ABCD12masterReadAccessorInfo");
    EXPECT_EQ(objectnames::accessorPortEvent(id), "Global\\ABCD12readAccessorPortEventName");
    EXPECT_EQ(objectnames::commandResultEvent(id), "Global\\ABCD12sendCmdWaitEventName");
    EXPECT_EQ(objectnames::conditionEvent(id), "Global\\ABCD12Condition");
    EXPECT_EQ(objectnames::programMutex(id), "Global\\ABCD12KvprogramID");
}

TEST(ObjectNames, NumbersAndShortCodes) {
    EXPECT_EQ(objectnames::conditionEvent(ChannelId("ABCD", 0)), "Global\\ABCD0Condition");
    EXPECT_EQ(objectnames::conditionEvent(ChannelId("ABCD", -7)), "Global\\ABCD-7Condition");
    // The name part follows channelIdText: zero and negative numbers are printed in full. The code
    // ends at its first zero byte, so the 'Z' after it never appears.
    ChannelId shortCode;
    std::memcpy(shortCode.code, "AB\0Z", 4);
    shortCode.number = 3;
    EXPECT_EQ(objectnames::conditionEvent(shortCode), "Global\\AB3Condition");
}

TEST(ObjectNames, ModuleNames) {
    // Module-wide names take no channel and are fixed strings.
    EXPECT_STREQ(objectnames::kAgentRecordMutex, "Global\\masterCommInfoForAgentMutex");
    EXPECT_STREQ(objectnames::kAgentRecordMapping, "Global\\masterCommInfoForAgentFileMapping");
}

}  // namespace
}  // namespace corvane
