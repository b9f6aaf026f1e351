// The registry's count read without its lock follows every add and erase, including an add of a
// channel already there; a walk in slices, the lock let go between them, visits every record
// once in order, and between two slices sees a record added ahead of it and not one erased.
#include "channels/ChannelRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Every record's number, walked in slices of `limit`; `between(slice)` runs with the lock let go.
template <class Between>
std::vector<int> walk(ChannelRegistry& registry, size_t limit, Between between) {
    std::vector<int> seen;
    ChannelId position;
    bool more = true;
    for (int slice = 0; more; ++slice) {
        {
            SharedRegistry held = registry.shared();
            more = held.forEachInSlice(
                slice == 0 ? nullptr : &position, limit,
                [&](ChannelInfo& record) { seen.push_back(record.m_channelId.number); }, &position);
        }
        between(slice);
    }
    return seen;
}

void add(ChannelRegistry& registry, int number) {
    ExclusiveRegistry shape = registry.exclusive();
    shape.add(channel(number));
}

TEST(ChannelRegistry, WalkInSlicesVisitsEveryRecordOnceInOrder) {
    struct Case {
        int records;
        size_t limit;
    };
    for (const Case& c : {Case{0, 4}, Case{3, 4}, Case{4, 4}, Case{9, 4}, Case{5, 1}}) {
        ChannelRegistry registry;
        std::vector<int> expected;
        for (int number = 1; number <= c.records; ++number) {
            add(registry, number);
            expected.push_back(number);
        }
        int slices = 0;
        EXPECT_EQ(walk(registry, c.limit, [&](int) { ++slices; }), expected)
            << c.records << " records, " << c.limit << " a slice";
        // An empty registry still takes one slice; a full last slice ends the walk only when
        // nothing follows it.
        EXPECT_EQ(slices, std::max(1, (c.records + static_cast<int>(c.limit) - 1) /
                                          static_cast<int>(c.limit)));
    }
}

TEST(ChannelRegistry, WalkInSlicesFollowsChangesBetweenSlices) {
    ChannelRegistry registry;
    for (int number : {10, 20, 30, 40, 50}) {
        add(registry, number);
    }
    const std::vector<int> seen = walk(registry, 2, [&](int slice) {
        if (slice != 0) {
            return;
        }
        // After 10 and 20: one record behind the walk, one ahead of it, one erased ahead.
        add(registry, 5);
        add(registry, 35);
        ExclusiveRegistry shape = registry.exclusive();
        shape.erase(shape.find(channel(40)));
    });
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 35, 50}));
}

}  // namespace
}  // namespace corvane
