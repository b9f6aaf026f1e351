// A broadcast to more accessors than one system wait can watch at a time.
#include "e2e/E2eSupport.h"

#include <algorithm>

namespace corvane::testing {
namespace {

constexpr size_t kAccessors = 66;  // more than the 64 handles of one system wait
constexpr size_t kWatchedAtOnce = 64;

class ManyAccessorsTest : public ModuleTest {};

TEST_F(ManyAccessorsTest, AccessorsBeyondTheSixtyFourthAreWatchedFromTheFirstPass) {
    std::vector<ChannelId> ids;
    for (size_t i = 0; i < kAccessors; ++i) {
        ids.push_back(addChannel());
    }
    // In registry order the first 64 answer late; the last ones at once, and a wait that watched
    // only the first 64 events would miss them and send again until the others were done.
    std::sort(ids.begin(), ids.end());
    std::string faults = "*:noStatus";
    for (size_t i = 0; i < kWatchedAtOnce; ++i) {
        faults += ";" + text(ids[i]) + ":cmdDelay=1000";
    }
    setFaults(faults);
    for (const ChannelId& id : ids) {
        ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
    }
    log.clear();

    char url[1024] = "rtsp://many";
    EXPECT_EQ(manager->SetCorvaneParam(1, true, url, 1, 2, 3), ERR_OK);
    EXPECT_TRUE(logged(" 在超时时间（3000 ms）内 成功发送给了" + std::to_string(kAccessors) +
                       " 个频道---ChannelManager::SendGlobalCmdWithTimeOut"));
    for (size_t i = 0; i < kAccessors; ++i) {
        SCOPED_TRACE(text(ids[i]));
        const Journal journal(ids[i]);
        EXPECT_EQ(journal.count("exec 107 "), 1u);
        if (i >= kWatchedAtOnce) {
            EXPECT_EQ(journal.count("recv 107 "), 1u);
        }
    }
}

}  // namespace
}  // namespace corvane::testing
