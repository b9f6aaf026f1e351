// Named shared memory: new blocks, existing ones, view sizes, names and lifetime across processes.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "named_objects_support.h"

namespace corvane::platform::testing {
namespace {

// Tests named shared memory through createSharedMemory, which either makes a block or, when the
// name is taken, opens the living one and says so through existed. Each test takes a fresh name
// from uniqueName, maps blocks with View and checks that bytes written through one handle are read
// through another. Tests that involve another process start a HolderProcess with a list of step
// words and wait on a ReadySignal it sets, so the block exists before the test looks for it.
// Whether a block has ended is judged by a later create reporting a new block, full of zeros.
UniqueHandle createMemory(const std::string& name, uint32_t size, bool* existed) {
    KvSecurityAttributes security;
    return UniqueHandle(createSharedMemory(name.c_str(), size, security.get(), existed));
}

// Compares against a buffer of zeros of the same length; a size of 0 compares nothing and gives
// true.
bool allZero(const unsigned char* bytes, size_t size) {
    const std::vector<unsigned char> zeros(size, 0);
    return std::memcmp(bytes, zeros.data(), size) == 0;
}

TEST(NamedMemory, NewBlockReadsZerosAndASecondCreateOpensIt) {
    const std::string name = uniqueName("zeros");
    constexpr uint32_t kSize = 204800;
    bool existed = true;
    UniqueHandle first = createMemory(name, kSize, &existed);
    ASSERT_TRUE(first) << lastError();
    EXPECT_FALSE(existed);
    View view(first.get(), kSize);
    ASSERT_TRUE(view) << lastError();
    EXPECT_TRUE(allZero(view.bytes(), kSize));
    // Marking the first and last byte lets the second view prove that it maps the same block along
    // its whole length.
    view.bytes()[0] = 0x5A;
    view.bytes()[kSize - 1] = 0xA5;

    UniqueHandle second = createMemory(name, kSize, &existed);
    ASSERT_TRUE(second) << lastError();
    EXPECT_TRUE(existed);
    View other(second.get(), kSize);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.bytes()[0], 0x5A);
    EXPECT_EQ(other.bytes()[kSize - 1], 0xA5);
}

TEST(NamedMemory, AViewMayNotExceedWhatTheCreatorAskedFor) {
    struct Case {
        uint32_t openSize;
        uint32_t mapSize;
        bool maps;
    };
    // The creator asks for 28 bytes. A later create's size does not enlarge the block: opening
    // with 204800 still gives the 28-byte block, so a 204800-byte view fails, while 28 and 16 map;
    // a view of 8192 fails too.
    const Case cases[] = {
        {28, 28, true}, {16, 16, true}, {28, 12, true}, {204800, 204800, false}, {28, 8192, false},
    };
    const std::string name = uniqueName("sizes");
    bool existed = true;
    UniqueHandle creator = createMemory(name, 28, &existed);
    ASSERT_TRUE(creator);
    for (const Case& c : cases) {
        // Every create after the first opens the living block whatever size it asks for, so
        // existed must come back true.
        UniqueHandle opened = createMemory(name, c.openSize, &existed);
        ASSERT_TRUE(opened) << c.openSize;
        EXPECT_TRUE(existed);
        View view(opened.get(), c.mapSize);
        EXPECT_EQ(static_cast<bool>(view), c.maps) << c.openSize << " " << c.mapSize;
    }
}

TEST(NamedMemory, ZeroSizeIsRefused) {
    bool existed = false;
    // A refused create gives an empty handle, so the test needs no error code.
    EXPECT_FALSE(createMemory(uniqueName("empty"), 0, &existed));
}

TEST(NamedMemory, ClosingTheHandleLeavesTheViewUsable) {
    const std::string name = uniqueName("view");
    bool existed = false;
    // keeper holds the block, so closing mapping below cannot end it; only the view's survival
    // past its own handle is tested.
    UniqueHandle keeper = createMemory(name, 64, &existed);
    ASSERT_TRUE(keeper);
    UniqueHandle mapping = createMemory(name, 64, &existed);
    ASSERT_TRUE(mapping);
    void* raw = mapSharedMemory(mapping.get(), 64);
    ASSERT_NE(raw, nullptr);
    // The handle closes before any write, so the write through raw shows the mapping stands on its
    // own.
    mapping.reset();

    auto* bytes = static_cast<unsigned char*>(raw);
    bytes[10] = 0x77;
    View view(keeper.get(), 64);
    ASSERT_TRUE(view);
    EXPECT_EQ(view.bytes()[10], 0x77);
    // raw came straight from mapSharedMemory, so it is unmapped by hand; a View unmaps nothing for
    // it.
    EXPECT_TRUE(unmapSharedMemory(raw, 64));
}

TEST(NamedObjects, AllKindsShareOneNamespace) {
    KvSecurityAttributes security;
    bool existed = false;
    const std::string eventName = uniqueName("kind-event");
    UniqueHandle event(createNamedEvent(eventName.c_str(), true, false, security.get(), &existed));
    ASSERT_TRUE(event);
    // A create on a name held by another kind fails instead of opening or replacing that object.
    EXPECT_FALSE(createNamedMutex(eventName.c_str(), security.get(), &existed));
    EXPECT_FALSE(createMemory(eventName, 16, &existed));

    const std::string mutexName = uniqueName("kind-mutex");
    UniqueHandle mutex(createNamedMutex(mutexName.c_str(), security.get(), &existed));
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(UniqueHandle(openNamedEvent(mutexName.c_str())));
    // Even an event create on a mutex's name fails, with default security as with our own.
    EXPECT_FALSE(UniqueHandle(createNamedEvent(mutexName.c_str(), true, false, nullptr, &existed)));
}

// Any text but a second backslash is a name; look-alikes stay distinct objects.
TEST(NamedObjects, OddNamesAreDistinctObjects) {
    // One unique base makes every variant unique to this run, so existed must be false for each on
    // the first pass.
    const std::string base = uniqueName("");
    const std::vector<std::string> names = {
        base + "A",
        base + "%41",
        base + "a",
        base + "../../tmp/x",
        base + "..",
        base + ".",
        base + "with space",
        base + ":*?\"<>|/",
        base + "\xE4\xB8\xAD\xE6\x96\x87",
        base + std::string(150, 'n'),
    };
    std::vector<UniqueHandle> handles;
    bool existed = true;
    for (size_t i = 0; i < names.size(); ++i) {
        handles.push_back(createMemory(names[i], 16, &existed));
        ASSERT_TRUE(handles.back()) << names[i] << " error " << lastError();
        EXPECT_FALSE(existed) << names[i];
        View view(handles.back().get(), 16);
        ASSERT_TRUE(view);
        // Block i holds i+1, so two look-alike names sharing one block would show the wrong number
        // in the second pass; "A" and "a" sharing one would already fail the existed check.
        view.bytes()[0] = static_cast<unsigned char>(i + 1);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        UniqueHandle again = createMemory(names[i], 16, &existed);
        ASSERT_TRUE(again) << names[i];
        EXPECT_TRUE(existed) << names[i];
        View view(again.get(), 16);
        ASSERT_TRUE(view);
        EXPECT_EQ(view.bytes()[0], i + 1) << names[i];
    }
}

// Opens and closes racing each other never end an object that a handle keeps. The threads only
// open and close: mapping from many threads at once upsets the emulator that runs Wine here.
TEST(NamedMemory, RacingOpensAndClosesKeepAHeldBlock) {
    const std::string name = uniqueName("race");
    bool existed = true;
    UniqueHandle keeper = createMemory(name, 64, &existed);
    ASSERT_TRUE(keeper);
    {
        View marked(keeper.get(), 64);
        ASSERT_TRUE(marked);
        marked.bytes()[0] = 0xC3;
    }
    // Counts creates that fail or that report a new block; a new block would mean the held one had
    // ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                bool found = false;
                // The temporary handle closes at the end of the statement, so each round is one
                // open and one close.
                if (!createMemory(name, 64, &found) || !found) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    UniqueHandle again = createMemory(name, 64, &existed);
    ASSERT_TRUE(again);
    EXPECT_TRUE(existed);
    View view(again.get(), 64);
    ASSERT_TRUE(view);
    // The mark written before the race is still there, so no new block replaced the held one.
    EXPECT_EQ(view.bytes()[0], 0xC3);
}

// Two processes create and close one name over and over with nobody else holding it, so its
// life keeps ending and starting while the other opens it. Every create succeeds and reports
// either a new block of zeros or the living one; never two blocks at once (object_holder churn).
TEST(NamedMemory, TwoProcessesCreatingAndClosingOneNameAgreeOnItsLife) {
    const std::string name = uniqueName("churn");
    const std::string witnessName = uniqueName("witness");
    const std::string go = uniqueName("go");
    KvSecurityAttributes security;
    bool existed = false;
    // The witness block and each holder's slot, 0 or 1, go to the churn step.
    UniqueHandle witness = createMemory(witnessName, 8, &existed);
    UniqueHandle goEvent(createNamedEvent(go.c_str(), true, false, security.get(), &existed));
    ASSERT_TRUE(witness && goEvent);
    ReadySignal firstReady;
    ReadySignal secondReady;
    const auto steps = [&](const ReadySignal& ready, const char* slot) {
        return std::vector<std::string>{"set", ready.name(), "await", go,          "churn",
                                        name,  "65536",      "500",   witnessName, slot};
    };
    HolderProcess first(steps(firstReady, "0"));
    HolderProcess second(steps(secondReady, "1"));
    ASSERT_TRUE(first.started() && second.started()) << lastError();
    ASSERT_TRUE(firstReady.await() && secondReady.await());
    ASSERT_TRUE(setEvent(goEvent.get()));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);

    // Both are gone, and the last close ended the block.
    UniqueHandle after = createMemory(name, 65536, &existed);
    // Both holders have exited and nothing here holds the name, so this create must make a new
    // block.
    ASSERT_TRUE(after);
    EXPECT_FALSE(existed);
}

TEST(NamedMemory, LivesExactlyAsLongAsAHandleInAnyProcess) {
    const std::string name = uniqueName("held");
    ReadySignal ready;
    // The fourth word is the byte the holder fills its block with, as the reads of bytes 0 and
    // 4095 below expect 171.
    HolderProcess holder({"memory", name, "4096", "171", "set", ready.name(), "hang"});
    ASSERT_TRUE(holder.started()) << lastError();
    ASSERT_TRUE(ready.await());
    bool existed = false;
    {
        // The inner scope closes our view and handle before the kill, leaving the holder as the
        // only one keeping the block.
        UniqueHandle opened = createMemory(name, 4096, &existed);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(existed);
        View view(opened.get(), 4096);
        ASSERT_TRUE(view);
        EXPECT_EQ(view.bytes()[0], 171);
        EXPECT_EQ(view.bytes()[4095], 171);
    }
    // Our handle is closed and the holder dies by force: nothing may keep the block alive.
    ASSERT_TRUE(holder.kill());
    UniqueHandle fresh = createMemory(name, 4096, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    View view(fresh.get(), 4096);
    ASSERT_TRUE(view);
    // Zeros rather than 171 show this is a new block, not the old one reopened.
    EXPECT_TRUE(allZero(view.bytes(), 4096));
}

}  // namespace
}  // namespace corvane::platform::testing
