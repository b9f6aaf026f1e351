// The registry's count read without its lock follows every add and erase, including an add of a
// channel already there.
#include "channels/ChannelRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvane {
namespace {

ChannelId channel(int number) {
    ChannelId id;
    std::memcpy(id.code, "REGI", 4);
    id.number = number;
    return id;
}

struct Step {
    bool add;  // else erase
    int number;
    size_t count;  // countNow() after the step
};

TEST(ChannelRegistry, CountNowFollowsAddsAndErases) {
    const std::vector<Step> steps = {
        {true, 1, 1},  {true, 2, 2}, {true, 1, 2},  // the same channel again adds nothing
        {false, 1, 1}, {true, 3, 2}, {false, 2, 1}, {false, 3, 0}, {true, 2, 1},
    };
    ChannelRegistry registry;
    EXPECT_EQ(registry.countNow(), 0u);
    for (const Step& step : steps) {
        {
            ExclusiveRegistry shape = registry.exclusive();
            if (step.add) {
                shape.add(channel(step.number));
            } else {
                auto found = shape.find(channel(step.number));
                ASSERT_NE(found, shape.end());
                shape.erase(found);
            }
        }
        EXPECT_EQ(registry.countNow(), step.count)
            << (step.add ? "after adding " : "after erasing ") << step.number;
        SharedRegistry held = registry.shared();
        EXPECT_EQ(registry.sizeHeld(), step.count);
    }
}

}  // namespace
}  // namespace corvane
