// Security attributes for the objects we create: they must build, or every object silently gets
// the creating account's default access and peers under other accounts cannot open it.
#include "platform/KvSecurityAttributes.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(KvSecurityAttributes, BuildsEveryTime) {
    for (int i = 0; i < 100; ++i) {
        const platform::KvSecurityAttributes security;
        ASSERT_NE(security.get(), nullptr) << "build " << i;
        EXPECT_EQ(security.get(), security.get());
    }
}

}  // namespace
}  // namespace corvane
