// Named shared memory: create results, views, close and unmap order, sizes.
#include "ipc/KvFileMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipc/SharedRecords.h"
#include "platform/NamedObjects.h"
#include "protocol/ObjectNames.h"
#include "support/ObjectFiles.h"
#include "support/UniqueNames.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvane {
namespace {

using testing::objectFilePath;
using testing::uniqueObjectName;

// Sixteen 4096-byte pages; the shrink test below cuts the file to 4096 + kSize / 2 = 36864 bytes,
// still short of a full block.
constexpr uint32_t kSize = 64 * 1024;

// Compares against a fresh zero buffer, so a size of 0 always passes; the copies test relies on
// that when its offset is 0.
bool allZero(const uint8_t* bytes, size_t size) {
    const std::vector<uint8_t> zeros(size, 0);
    return std::memcmp(bytes, zeros.data(), size) == 0;
}

// Before create, every query and call reports nothing held, and close on a never-opened mapping
// must be harmless.
TEST(KvFileMapping, NothingBeforeCreate) {
    KvFileMapping mapping;
    EXPECT_FALSE(mapping.isOpen());
    EXPECT_FALSE(mapping.map());
    EXPECT_FALSE(mapping.unmap());
    mapping.close();
    EXPECT_EQ(mapping.view(), nullptr);
    EXPECT_EQ(mapping.size(), 0u);
}

// create returns 0 when it makes the block and 1 when it joins one that exists; both holders see
// one memory.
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
    // Writing the first and the last byte checks that both views cover the whole kSize range.
    first.view()[0] = 0x5A;
    first.view()[kSize - 1] = 0xA5;
    EXPECT_EQ(second.view()[0], 0x5A);
    EXPECT_EQ(second.view()[kSize - 1], 0xA5);

    EXPECT_TRUE(second.unmap());
    second.close();
    EXPECT_TRUE(first.unmap());
    first.close();
}

// Any second create on an open mapping returns -1, whether the name is the same or another, and
// leaves the size and the block untouched.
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

    // The peer reading 7 at byte 100 shows the first block, not a new one, stayed held.
    KvFileMapping peer;
    ASSERT_EQ(peer.create(name.c_str(), kSize), 1);
    ASSERT_TRUE(peer.map());
    EXPECT_EQ(peer.view()[100], 7);
    EXPECT_TRUE(peer.unmap());
    peer.close();
    EXPECT_TRUE(mapping.unmap());
    mapping.close();
}

// close gives up the name but not the view: view() keeps its pointer, and the mapped bytes still
// reach the shared block.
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

    // After close, unmap returns false and releases nothing; the view stays usable until the
    // process unmaps it.
    EXPECT_FALSE(mapping.unmap());
    EXPECT_EQ(mapping.view(), view);
    view[11] = 0x43;
    EXPECT_EQ(peer.view()[11], 0x43);

    EXPECT_TRUE(peer.unmap());
    peer.close();
}

// A joiner may map less than the block but not more. A kSize / 4 view maps; kSize * 16 makes
// create still return 1 but map fail with view() null.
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

// Once the only holder closes, the name is free: the next create returns 0 and finds zeros, not
// the 0xEE written before.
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

// A reader opens a peer's block only when the peer made it, and never makes one itself: a name
// not there stays free for its owner.
TEST(KvFileMapping, OpenFindsOnlyAnExistingBlock) {
    // A whole page: Windows rounds a section up to one, so only its end is an end on both.
    constexpr uint32_t kBlock = 4096;
    // open returns -1 for a missing name and makes nothing, so the later create still returns 0.
    const std::string name = uniqueObjectName("peer");
    KvFileMapping reader;
    EXPECT_EQ(reader.open(name.c_str(), kBlock), -1);
    EXPECT_FALSE(reader.isOpen());

    KvFileMapping owner;
    ASSERT_EQ(owner.create(name.c_str(), kBlock), 0);  // new: the failed open left nothing behind
    const uint8_t written[4] = {1, 2, 3, 4};
    // Writing the last four bytes lets the reader's copy prove it reaches the block's very end.
    ASSERT_TRUE(owner.write(kBlock - 4, written, sizeof written));
    ASSERT_EQ(reader.open(name.c_str(), kBlock), 1);
    EXPECT_EQ(reader.open(name.c_str(), kBlock), -1);  // already open
    uint8_t read[4] = {};
    ASSERT_TRUE(reader.read(kBlock - 4, read, sizeof read));
    EXPECT_EQ(std::memcmp(read, written, sizeof read), 0);
    // Offset kBlock - 2 plus 4 bytes ends at kBlock + 2, two bytes past the block, so the read is
    // refused.
    EXPECT_FALSE(reader.read(kBlock - 2, read, sizeof read));  // past what the owner made

    reader.close();
    owner.close();
    KvFileMapping again;
    // With both holders closed the block is gone, and open fails as before it existed.
    EXPECT_EQ(again.open(name.c_str(), kBlock), -1);
}

#if defined(__linux__)
// The master reads an accessor's record without keeping it alive: it ends with the accessor even
// while the master has it open.
TEST(KvFileMapping, AnOpenedPeerBlockEndsWithItsOwner) {
    // The owner's close removes the backing file while the reader still has it open, so the name
    // is free for a new block at once.
    const std::string name = uniqueObjectName("peer-ends");
    KvFileMapping owner;
    ASSERT_EQ(owner.create(name.c_str(), 16), 0);
    KvFileMapping reader;
    ASSERT_EQ(reader.open(name.c_str(), 16), 1);
    owner.close();
    // access failing with F_OK means nothing is left at the object's path.
    EXPECT_NE(access(objectFilePath(name).c_str(), F_OK), 0);
    KvFileMapping again;
    EXPECT_EQ(again.open(name.c_str(), 16), -1);
    ASSERT_EQ(again.create(name.c_str(), 16), 0);  // a new block, the reader's not counting
    reader.close();
    again.close();
}

// A block recreated under the same name is the new block to the next open, never the old one.
TEST(KvFileMapping, APeerOpenSeesTheBlockNowNamed) {
    // Two rounds with different fill values; a stale view of the first block would read 0x11 in
    // the second round.
    const std::string name = uniqueObjectName("peer-again");
    for (const uint8_t value : {uint8_t{0x11}, uint8_t{0x22}}) {
        KvFileMapping owner;
        ASSERT_EQ(owner.create(name.c_str(), 16), 0);
        const uint8_t written[16] = {value, value, value, value};
        ASSERT_TRUE(owner.write(0, written, sizeof written));
        KvFileMapping reader;
        ASSERT_EQ(reader.open(name.c_str(), 16), 1);
        uint8_t read[4] = {};
        ASSERT_TRUE(reader.read(0, read, sizeof read));
        EXPECT_EQ(read[0], value);
        EXPECT_EQ(read[3], value);
        reader.close();
        owner.close();
    }
}

// A held file under a block's name that is no block is not opened as one, whatever it is: the
// open reads the header without looking at the file first.
TEST(KvFileMapping, APeerOpenRefusesWhatIsNoBlock) {
    // Each case puts a raw file at a block's path and locks it as a living holder would, so only
    // its contents can make open refuse it.
    struct Case {
        const char* what;
        bool fifo;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", false, {}},
        {"shorter than a header", false, {'C', 'V', 'O', 'B', 1, 0, 0, 0}},
        {"no magic", false, std::vector<uint8_t>(8192, 0x5A)},
        {"fifo", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueObjectName("not-a-block");
        const std::string path = objectFilePath(name);
        // Any successful create makes the objects' directory, so the raw file can be made beside
        // it.
        KvFileMapping made;  // makes the directory
        ASSERT_EQ(made.create(uniqueObjectName("dir").c_str(), 16), 0);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        // O_NONBLOCK keeps opening the FIFO case from waiting on another end.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
        }
        struct flock life = {};  // held, as a living object's file is
        life.l_type = F_RDLCK;
        life.l_whence = SEEK_SET;
        life.l_start = 0;
        life.l_len = 1;
        // F_OFD_SETLK takes an open-file-description lock, tied to this descriptor rather than the
        // process.
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &life), 0);
        KvFileMapping reader;
        EXPECT_EQ(reader.open(name.c_str(), 16), -1);
        EXPECT_FALSE(reader.isOpen());
        close(fd);
        unlink(path.c_str());
    }
    // Nor is an object of another kind.
    const std::string name = uniqueObjectName("event-not-block");
    // An event made under a name is another kind of object: open must not take it for a block.
    bool existed = false;
    const platform::UniqueHandle event(
        platform::createNamedEvent(name.c_str(), true, false, nullptr, &existed));
    ASSERT_TRUE(event);
    KvFileMapping reader;
    EXPECT_EQ(reader.open(name.c_str(), 16), -1);
}
#endif

// A closed mapping can create again under another name and size; size() then reports the new 4096,
// not kSize.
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

// Copies must lie wholly inside the block and move at least one byte. Case {0xFFFFFFFF, 2}: in 32
// bits the end wraps to 1, which a bounds check that adds before it compares would pass.
TEST(KvFileMapping, CopiesReachTheBlockWithinItsBoundsOnly) {
    struct Case {
        uint32_t offset;
        uint32_t size;
        bool fits;
    };
    const Case cases[] = {
        {0, kSize, true},  {kSize - 1, 1, true}, {100, 28, true},        {kSize, 1, false},
        {1, kSize, false}, {0, 0, false},        {0xFFFFFFFF, 2, false},
    };
    const std::string name = uniqueObjectName("copies");
    KvFileMapping mapping;
    // mapping never calls map(): its write and read reach the block without a view of its own, and
    // the peer's view is used to inspect the result.
    ASSERT_EQ(mapping.create(name.c_str(), kSize), 0);
    KvFileMapping peer;
    ASSERT_EQ(peer.create(name.c_str(), kSize), 1);
    ASSERT_TRUE(peer.map());
    std::vector<uint8_t> bytes(kSize, 0x3C);
    std::vector<uint8_t> back(kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        // Zeroing first lets a refused copy be checked as having written nothing, not even a
        // partial prefix.
        std::memset(peer.view(), 0, kSize);
        EXPECT_EQ(mapping.write(c.offset, bytes.data(), c.size), c.fits);
        EXPECT_EQ(mapping.read(c.offset, back.data(), c.size), c.fits);
        if (c.fits) {
            EXPECT_EQ(peer.view()[c.offset], 0x3C);
            EXPECT_EQ(peer.view()[c.offset + c.size - 1], 0x3C);
            EXPECT_EQ(back[c.size - 1], 0x3C);
            // Bytes before the copy stay zero; with offset 0 this check is empty.
            EXPECT_TRUE(allZero(peer.view(), c.offset));
        } else {
            EXPECT_TRUE(allZero(peer.view(), kSize));
        }
    }
    EXPECT_TRUE(peer.unmap());
    peer.close();
    mapping.close();
    // After close, copies fail even at offset 0 with one byte.
    EXPECT_FALSE(mapping.write(0, bytes.data(), 1));
    EXPECT_FALSE(mapping.read(0, back.data(), 1));
}

#if defined(__linux__)
// Truncates the object's backing file by path, as any local user with write access could; true
// only when both open and ftruncate succeed.
bool shrink(const std::string& name, off_t length) {
    const int fd = open(objectFilePath(name).c_str(), O_RDWR | O_CLOEXEC);
    const bool shrunk = fd >= 0 && ftruncate(fd, length) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return shrunk;
}

// Any local user may truncate the file; through a view the next access would be SIGBUS.
TEST(KvFileMapping, AShrunkBlockFailsCopiesInsteadOfFaulting) {
    // Lengths 0, 4096 and 36864 all leave the file shorter than the block's full kSize bytes.
    for (const off_t length : {off_t{0}, off_t{4096}, off_t{4096 + kSize / 2}}) {
        SCOPED_TRACE(length);
        const std::string name = uniqueObjectName("shrunk");
        KvFileMapping mapping;
        ASSERT_EQ(mapping.create(name.c_str(), kSize), 0);
        std::vector<uint8_t> bytes(kSize, 0x77);
        ASSERT_TRUE(mapping.write(0, bytes.data(), kSize));
        ASSERT_TRUE(shrink(name, length));
        EXPECT_FALSE(mapping.write(0, bytes.data(), kSize));
        // The refusal is reported as EPROTO through lastError, not as a fault.
        EXPECT_EQ(platform::lastError(), static_cast<uint32_t>(EPROTO));
        EXPECT_FALSE(mapping.read(kSize - 4, bytes.data(), 4));
        EXPECT_EQ(platform::lastError(), static_cast<uint32_t>(EPROTO));
        // Bytes still inside the file stay readable; a failed write did not grow it back.
        if (length > 4096) {
            EXPECT_TRUE(mapping.read(0, bytes.data(), 4));
        }
        mapping.close();
    }
}

// readAccessorInfoRecord finds the record by the channel's name; reading 4321 back shows the
// accessor's bytes arrive through that name.
TEST(SharedRecords, AShrunkAccessorRecordReadsAsMissing) {
    const ChannelId id = testing::uniqueChannelId();
    const std::string name = objectnames::accessorInfoRecord(id);
    KvFileMapping accessor;  // the accessor's side
    ASSERT_EQ(accessor.create(name.c_str(), AccessorInfoRecord::kSize), 0);
    AccessorInfoRecord published;
    published.localPort = 4321;
    uint8_t bytes[AccessorInfoRecord::kSize];
    published.encode(bytes);
    ASSERT_TRUE(accessor.write(0, bytes, sizeof bytes));
    AccessorInfoRecord read;
    ASSERT_TRUE(readAccessorInfoRecord(id, &read));
    EXPECT_EQ(read.localPort, 4321);

    // Cut to 4106 bytes, the record reads as missing instead of faulting the reader.
    ASSERT_TRUE(shrink(name, 4096 + 10));
    EXPECT_FALSE(readAccessorInfoRecord(id, &read));
    accessor.close();
}
#endif

}  // namespace
}  // namespace corvane
