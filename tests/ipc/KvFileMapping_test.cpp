// Named shared memory: create results, views, close and unmap order, sizes.
#include "ipc/KvFileMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/UniqueNames.h"

namespace corvane {
namespace {

using testing::uniqueObjectName;

constexpr uint32_t kSize = 64 * 1024;

bool allZero(const uint8_t* bytes, size_t size) {
    const std::vector<uint8_t> zeros(size, 0);
    return std::memcmp(bytes, zeros.data(), size) == 0;
}

TEST(KvFileMapping, NothingBeforeCreate) {
    KvFileMapping mapping;
    EXPECT_FALSE(mapping.isOpen());
    EXPECT_FALSE(mapping.map());
    EXPECT_FALSE(mapping.unmap());
    mapping.close();
    EXPECT_EQ(mapping.view(), nullptr);
    EXPECT_EQ(mapping.size(), 0u);
}

TEST(KvFileMapping, NewBlockIsZeroAndSharedBetweenHolders) {
    const std::string name = uniqueObjectName("block");
    KvFileMapping first;
    ASSERT_EQ(first.create(name.c_str(), kSize), 0);
    EXPECT_TRUE(first.isOpen());
    EXPECT_EQ(first.size(), kSize);
    ASSERT_TRUE(first.map());
    ASSERT_NE(first.view(), nullptr);
    EXPECT_TRUE(allZero(first.view(), kSize));

    KvFileMapping second;
    ASSERT_EQ(second.create(name.c_str(), kSize), 1);
    ASSERT_TRUE(second.map());
    first.view()[0] = 0x5A;
    first.view()[kSize - 1] = 0xA5;
    EXPECT_EQ(second.view()[0], 0x5A);
    EXPECT_EQ(second.view()[kSize - 1], 0xA5);

    EXPECT_TRUE(second.unmap());
    second.close();
    EXPECT_TRUE(first.unmap());
    first.close();
}

TEST(KvFileMapping, SecondCreateFailsAndKeepsTheFirst) {
    const std::string name = uniqueObjectName("twice");
    KvFileMapping mapping;
    ASSERT_EQ(mapping.create(name.c_str(), kSize), 0);
    EXPECT_EQ(mapping.create(name.c_str(), kSize), -1);
    EXPECT_EQ(mapping.create(uniqueObjectName("other").c_str(), 16), -1);
    EXPECT_TRUE(mapping.isOpen());
    EXPECT_EQ(mapping.size(), kSize);
    ASSERT_TRUE(mapping.map());
    mapping.view()[100] = 7;

    KvFileMapping peer;
    ASSERT_EQ(peer.create(name.c_str(), kSize), 1);
    ASSERT_TRUE(peer.map());
    EXPECT_EQ(peer.view()[100], 7);
    EXPECT_TRUE(peer.unmap());
    peer.close();
    EXPECT_TRUE(mapping.unmap());
    mapping.close();
}

TEST(KvFileMapping, CloseLeavesTheViewMappedAndUnmapAfterCloseDoesNothing) {
    const std::string name = uniqueObjectName("close");
    KvFileMapping mapping;
    ASSERT_EQ(mapping.create(name.c_str(), kSize), 0);
    ASSERT_TRUE(mapping.map());
    uint8_t* view = mapping.view();

    KvFileMapping peer;  // keeps the block alive to look through
    ASSERT_EQ(peer.create(name.c_str(), kSize), 1);
    ASSERT_TRUE(peer.map());

    mapping.close();
    EXPECT_FALSE(mapping.isOpen());
    EXPECT_EQ(mapping.view(), view);
    view[10] = 0x42;  // still mapped: writable and seen by the peer
    EXPECT_EQ(peer.view()[10], 0x42);

    EXPECT_FALSE(mapping.unmap());
    EXPECT_EQ(mapping.view(), view);
    view[11] = 0x43;
    EXPECT_EQ(peer.view()[11], 0x43);

    EXPECT_TRUE(peer.unmap());
    peer.close();
}

TEST(KvFileMapping, ViewLengthIsTheSizeAskedFor) {
    const std::string name = uniqueObjectName("sizes");
    KvFileMapping creator;
    ASSERT_EQ(creator.create(name.c_str(), kSize), 0);

    KvFileMapping smaller;
    ASSERT_EQ(smaller.create(name.c_str(), kSize / 4), 1);
    EXPECT_TRUE(smaller.map());
    EXPECT_TRUE(smaller.unmap());
    smaller.close();

    KvFileMapping larger;
    ASSERT_EQ(larger.create(name.c_str(), kSize * 16), 1);
    EXPECT_FALSE(larger.map());
    EXPECT_EQ(larger.view(), nullptr);
    larger.close();

    creator.close();
}

TEST(KvFileMapping, BlockVanishesWithItsLastHolder) {
    const std::string name = uniqueObjectName("vanish");
    {
        KvFileMapping mapping;
        ASSERT_EQ(mapping.create(name.c_str(), kSize), 0);
        ASSERT_TRUE(mapping.map());
        std::memset(mapping.view(), 0xEE, kSize);
        EXPECT_TRUE(mapping.unmap());
        mapping.close();
    }
    KvFileMapping again;
    ASSERT_EQ(again.create(name.c_str(), kSize), 0);  // a new block, not the old one
    ASSERT_TRUE(again.map());
    EXPECT_TRUE(allZero(again.view(), kSize));
    EXPECT_TRUE(again.unmap());
    again.close();
}

TEST(KvFileMapping, ReopensAfterClose) {
    KvFileMapping mapping;
    ASSERT_EQ(mapping.create(uniqueObjectName("a").c_str(), kSize), 0);
    ASSERT_TRUE(mapping.map());
    EXPECT_TRUE(mapping.unmap());
    mapping.close();
    ASSERT_EQ(mapping.create(uniqueObjectName("b").c_str(), 4096), 0);
    EXPECT_EQ(mapping.size(), 4096u);
    ASSERT_TRUE(mapping.map());
    EXPECT_TRUE(mapping.unmap());
    mapping.close();
}

}  // namespace
}  // namespace corvane
