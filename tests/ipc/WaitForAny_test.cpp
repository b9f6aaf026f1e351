// The wait on many events beyond one system wait's reach: every group is watched, and no set is
// lost when several waiters wake at once.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/KvSecurityAttributes.h"
#include "platform/NamedObjects.h"
#include "support/UniqueNames.h"

namespace corvane {
namespace {

using platform::NativeHandle;
using platform::UniqueHandle;

constexpr uint32_t kLongMs = 60000;

// Auto-reset named events, as an accessor would make them.
class Events {
  public:
    explicit Events(size_t count) {
        const platform::KvSecurityAttributes security;
        for (size_t i = 0; i < count; ++i) {
            bool existed = false;
            m_owned.emplace_back(platform::createNamedEvent(
                testing::uniqueObjectName("any").c_str(), false, false, security.get(), &existed));
            handles.push_back(m_owned.back().get());
        }
    }
    bool valid() const {
        for (NativeHandle handle : handles) {
            if (!handle) {
                return false;
            }
        }
        return true;
    }
    std::vector<NativeHandle> handles;

  private:
    std::vector<UniqueHandle> m_owned;
};

// Calls waitForAny until it times out; each index it returned, in a set. A repeat is a failure.
std::set<int> drain(const Events& events, uint32_t timeoutMs, size_t expected) {
    std::set<int> seen;
    for (size_t round = 0; round <= expected + 1; ++round) {
        const int index = platform::waitForAny(events.handles.data(), events.handles.size(),
                                               seen.size() < expected ? timeoutMs : 0);
        if (index < 0) {
            EXPECT_EQ(index, -1);
            break;
        }
        EXPECT_TRUE(seen.insert(index).second) << "index " << index << " returned twice";
    }
    return seen;
}

TEST(WaitForAnyMany, ZeroWaitSeesEventsInEveryGroup) {
    Events events(300);
    ASSERT_TRUE(events.valid());
    const std::set<int> set = {70, 200, 299};  // none in the first group
    for (int index : set) {
        ASSERT_TRUE(platform::setEvent(events.handles[index]));
    }
    EXPECT_EQ(drain(events, 0, set.size()), set);
}

TEST(WaitForAnyMany, NoSetIsLostWhenGroupsWakeTogether) {
    Events events(260);
    ASSERT_TRUE(events.valid());
    const std::set<int> set = {0, 1, 62, 63, 64, 125, 126, 127, 188, 189, 250, 259};
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            for (int index : set) {
                platform::setEvent(events.handles[index]);
            }
        });
        const std::set<int> seen = drain(events, kLongMs, set.size());
        setter.join();
        EXPECT_EQ(seen, set) << "attempt " << attempt;
    }
}

TEST(WaitForAnyMany, NothingToWaitOn) {
    EXPECT_EQ(platform::waitForAny(nullptr, 0, 0), -2);
}

}  // namespace
}  // namespace corvane
