// The POSIX back end's object files as a peer program sees them: where they are, their names and
// permissions, when they go, and the header mappings a process keeps for them.
#ifndef _WIN32

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "named_objects_support.h"
#include "platform/PeerObjects.h"
#include "support/ObjectFiles.h"
#include "support/OpenDescriptors.h"

namespace corvane::platform::testing {
namespace {

using ::corvane::testing::openDescriptors;

const std::string& kDirectory = ::corvane::testing::kObjectDirectory;

std::string pathOf(const std::string& name) {
    return ::corvane::testing::objectFilePath(name);
}

bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

mode_t permissionsOf(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets the umask for one scope; tests run one at a time, so no other thread creates meanwhile.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t m_old;
};

TEST(NamedObjectFiles, FileLivesExactlyAsLongAsTheObject) {
    const std::string name = uniqueName("file\\life");
    const std::string path = pathOf(name);
    KvSecurityAttributes security;
    bool existed = true;
    UniqueHandle first(createNamedMutex(name.c_str(), security.get(), &existed));
    ASSERT_TRUE(first);
    EXPECT_TRUE(exists(path)) << path;
    UniqueHandle second(createNamedMutex(name.c_str(), security.get(), &existed));
    ASSERT_TRUE(second);
    first.reset();
    EXPECT_TRUE(exists(path));
    second.reset();
    EXPECT_FALSE(exists(path));
}

TEST(NamedObjectFiles, EveryLocalUserMayUseThem) {
    const ScopedUmask strict(077);
    KvSecurityAttributes security;
    bool existed = true;
    const std::string shared = uniqueName("for-all");
    UniqueHandle memory(createSharedMemory(shared.c_str(), 64, security.get(), &existed));
    ASSERT_TRUE(memory);
    EXPECT_EQ(permissionsOf(pathOf(shared)), 0666u);
    EXPECT_EQ(permissionsOf(kDirectory), 01777u);  // sticky: only owners remove names

    // Default security: the creator's umask applies, as for any file it makes.
    const std::string own = uniqueName("default");
    UniqueHandle mutex(createNamedMutex(own.c_str(), nullptr, &existed));
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(existed);
    EXPECT_EQ(permissionsOf(pathOf(own)), 0600u);
}

// A holder killed with the last handle leaves its file; the next open or create of the name
// removes it, and so does the sweep of any process's first create.
TEST(NamedObjectFiles, AKilledHoldersFileGoesWithTheNextUseOfTheName) {
    enum class NextUse { Open, Create, Sweep };
    for (const NextUse use : {NextUse::Open, NextUse::Create, NextUse::Sweep}) {
        SCOPED_TRACE(static_cast<int>(use));
        const std::string name = uniqueName("killed");
        const std::string path = pathOf(name);
        {
            ReadySignal ready;
            HolderProcess holder({"event", name, "set", ready.name(), "hang"});
            ASSERT_TRUE(holder.started());
            ASSERT_TRUE(ready.await());
            ASSERT_TRUE(holder.kill());
        }
        struct stat leftover;
        ASSERT_EQ(lstat(path.c_str(), &leftover), 0) << "nothing left behind to remove";
        switch (use) {
            case NextUse::Open:
                EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));
                EXPECT_FALSE(exists(path));
                break;
            case NextUse::Create: {
                KvSecurityAttributes security;
                bool existed = true;
                UniqueHandle fresh(
                    createNamedEvent(name.c_str(), false, false, security.get(), &existed));
                ASSERT_TRUE(fresh);
                EXPECT_FALSE(existed);
                struct stat now;
                ASSERT_EQ(lstat(path.c_str(), &now), 0);
                EXPECT_NE(now.st_ino, leftover.st_ino) << "a new object gets a new file";
                break;
            }
            case NextUse::Sweep: {
                // A new process whose first create is of another name.
                ReadySignal ready;
                HolderProcess sweeper({"event", uniqueName("sweeper"), "set", ready.name()});
                ASSERT_TRUE(sweeper.started());
                ASSERT_TRUE(ready.await());
                EXPECT_EQ(sweeper.exitCode(), 0);
                EXPECT_FALSE(exists(path));
                break;
            }
        }
    }
}

// How many mappings of the object file at `path` this process has.
int mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(path);
        if (at != std::string::npos && (at + path.size() == line.size() ||
                                        line.compare(at + path.size(), 10, " (deleted)") == 0)) {
            ++count;
        }
    }
    return count;
}

// A mutex handle closed while its thread still owns the mutex: the header mapping stays while
// the kernel may still write into it (when the owner dies), and no longer.
TEST(NamedObjectFiles, AMappingKeptForAnOwnerGoesWhenTheOwnerIsDone) {
    KvSecurityAttributes security;
    bool existed = false;
    {
        // The owner thread ends; a later use of any named object lets the mapping go.
        const std::string name = uniqueName("owner-ends");
        const std::string path = pathOf(name);
        std::thread([&] {
            UniqueHandle mutex(createNamedMutex(name.c_str(), security.get(), &existed));
            ASSERT_TRUE(mutex);
            ASSERT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
            mutex.reset();
            EXPECT_EQ(mappingsOf(path), 1);
        }).join();
        // The thread may still be on its way out for a moment after the join.
        const auto start = std::chrono::steady_clock::now();
        while (mappingsOf(path) != 0 && elapsedMs(start) < 10000) {
            UniqueHandle any(createNamedEvent(uniqueName("any").c_str(), false, false,
                                              security.get(), &existed));
            ASSERT_TRUE(any);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(mappingsOf(path), 0);
    }
    {
        // Another process keeps the object; the owner releases through a new handle.
        const std::string name = uniqueName("owner-releases");
        const std::string path = pathOf(name);
        ReadySignal ready;
        HolderProcess holder({"mutex", name, "set", ready.name(), "hang"});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(ready.await());
        UniqueHandle mutex(createNamedMutex(name.c_str(), security.get(), &existed));
        ASSERT_TRUE(mutex);
        ASSERT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
        mutex.reset();
        EXPECT_EQ(mappingsOf(path), 1);
        mutex.reset(createNamedMutex(name.c_str(), security.get(), &existed));
        ASSERT_TRUE(mutex);
        EXPECT_TRUE(existed);
        EXPECT_TRUE(releaseMutex(mutex.get()));
        mutex.reset();
        // Kept for a later handle while the object lives on in the holder; it goes with the file.
        EXPECT_EQ(mappingsOf(path), 1);
        ASSERT_TRUE(holder.kill());
        EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));  // removes the leftover
        EXPECT_EQ(mappingsOf(path), 0);
    }
}

// A peer handle (the master's on an accessor's event) works while the peer holds the event and
// keeps nothing alive: the event vanishes when its holder is killed, though the handle is open.
TEST(NamedObjectFiles, APeerHandleKeepsNothingAlive) {
    const std::string name = uniqueName("peer");
    const std::string path = pathOf(name);
    EXPECT_FALSE(UniqueHandle(openPeerEvent(name.c_str())));
    ReadySignal ready;
    HolderProcess holder({"event", name, "set", ready.name(), "hang"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(ready.await());
    UniqueHandle peer(openPeerEvent(name.c_str()));
    ASSERT_TRUE(peer);
    UniqueHandle held(openNamedEvent(name.c_str()));
    ASSERT_TRUE(held);
    ASSERT_TRUE(resetEvent(peer.get()));
    EXPECT_EQ(waitFor(held.get(), 0), WaitResult::Timeout);
    ASSERT_TRUE(setEvent(held.get()));
    EXPECT_EQ(waitFor(peer.get(), 0), WaitResult::Signaled);  // one object behind both
    held.reset();

    ASSERT_TRUE(holder.kill());
    EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(UniqueHandle(openPeerEvent(name.c_str())));
    peer.reset();
    EXPECT_FALSE(exists(path));
}

// What stays of a peer's object after its handle closes is one descriptor of its file, used
// again by the next open and closed when forgotten.
TEST(NamedObjectFiles, APeerObjectsKeptFileIsOneDescriptorUntilForgotten) {
    forgetPeerObjects();
    const std::string name = uniqueName("kept-peer");
    KvSecurityAttributes security;
    bool existed = true;
    UniqueHandle held(createNamedEvent(name.c_str(), true, false, security.get(), &existed));
    ASSERT_TRUE(held);
    const size_t before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        UniqueHandle peer(openPeerEvent(name.c_str()));
        ASSERT_TRUE(peer);
        EXPECT_EQ(openDescriptors(), before + 1) << i;
    }
    EXPECT_EQ(openDescriptors(), before + 1);
    forgetPeerObjects();
    EXPECT_EQ(openDescriptors(), before);
    // A handle open while its file is forgotten goes on working, and closes it.
    UniqueHandle peer(openPeerEvent(name.c_str()));
    ASSERT_TRUE(peer);
    forgetPeerObjects();
    ASSERT_TRUE(setEvent(peer.get()));
    EXPECT_EQ(waitFor(held.get(), 0), WaitResult::Signaled);
    peer.reset();
    EXPECT_EQ(openDescriptors(), before);
}

// A header mapping kept after its handles closed holds no lock: an accessor's "Condition" still
// vanishes when its holder dies or exits, whichever handle made the mapping, and a new object
// of the name is a new file, not the kept page.
TEST(NamedObjectFiles, AKeptHeaderMappingKeepsNoObjectAlive) {
    for (const bool byForce : {true, false}) {
        SCOPED_TRACE(byForce ? "killed" : "exited");
        const std::string name = uniqueName("kept");
        const std::string path = pathOf(name);
        const std::string quit = uniqueName("quit");
        KvSecurityAttributes security;
        bool existed = false;
        UniqueHandle quitEvent(
            createNamedEvent(quit.c_str(), false, false, security.get(), &existed));
        ASSERT_TRUE(quitEvent);
        ReadySignal ready;
        HolderProcess holder({"event", name, "set", ready.name(), "await", quit});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(ready.await());
        struct stat first;
        ASSERT_EQ(lstat(path.c_str(), &first), 0);
        for (int i = 0; i < 3; ++i) {  // the first handle maps, the others find the mapping
            UniqueHandle event(openNamedEvent(name.c_str()));
            ASSERT_TRUE(event);
            ASSERT_TRUE(setEvent(event.get()));
        }
        EXPECT_EQ(mappingsOf(path), 1);
        if (byForce) {
            ASSERT_TRUE(holder.kill());
        } else {
            ASSERT_TRUE(setEvent(quitEvent.get()));
            EXPECT_EQ(holder.exitCode(), 0);
        }
        EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(mappingsOf(path), 0);

        UniqueHandle fresh(createNamedEvent(name.c_str(), true, false, security.get(), &existed));
        ASSERT_TRUE(fresh);
        EXPECT_FALSE(existed);
        struct stat now;
        ASSERT_EQ(lstat(path.c_str(), &now), 0);
        EXPECT_NE(now.st_ino, first.st_ino);
        EXPECT_EQ(waitFor(fresh.get(), 0), WaitResult::Timeout) << "the old object's state";
    }
}

// A holder that ends normally without closing takes with it the files of the objects it held
// last: memory, an event, a mutex, and a mutex it still owns.
TEST(NamedObjectFiles, ANormalExitRemovesWhatNobodyElseHolds) {
    for (const char* end : {"return", "leave"}) {
        SCOPED_TRACE(end);
        const std::vector<std::string> names = {uniqueName("exit-memory"), uniqueName("exit-event"),
                                                uniqueName("exit-mutex"), uniqueName("exit-owned")};
        HolderProcess holder({"memory", names[0], "204800", "7", "event", names[1], "mutex",
                              names[2], "lock", names[3], "leak", end, "0"});
        ASSERT_TRUE(holder.started());
        EXPECT_EQ(holder.exitCode(), 0);
        for (const std::string& name : names) {
            EXPECT_FALSE(exists(pathOf(name))) << name;
        }
    }
}

TEST(NamedObjectFiles, ANormalExitLeavesWhatAnotherProcessHolds) {
    const std::string memoryName = uniqueName("kept-memory");
    const std::string eventName = uniqueName("kept-event");
    const std::string mutexName = uniqueName("kept-mutex");
    const std::string goName = uniqueName("go");
    KvSecurityAttributes security;
    bool existed = false;
    UniqueHandle go(createNamedEvent(goName.c_str(), false, false, security.get(), &existed));
    ASSERT_TRUE(go);
    ReadySignal ready;
    HolderProcess holder({"memory", memoryName, "64", "7", "event", eventName, "mutex", mutexName,
                          "leak", "set", ready.name(), "await", goName, "leave", "0"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(ready.await());
    UniqueHandle memory(createSharedMemory(memoryName.c_str(), 64, security.get(), &existed));
    ASSERT_TRUE(memory);
    EXPECT_TRUE(existed);
    UniqueHandle event(createNamedEvent(eventName.c_str(), false, false, security.get(), &existed));
    ASSERT_TRUE(event);
    EXPECT_TRUE(existed);
    UniqueHandle mutex(createNamedMutex(mutexName.c_str(), security.get(), &existed));
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(existed);
    ASSERT_TRUE(setEvent(go.get()));
    ASSERT_EQ(holder.exitCode(), 0);

    for (const std::string& name : {memoryName, eventName, mutexName}) {
        EXPECT_TRUE(exists(pathOf(name))) << name;
    }
    // Still the same objects, and still found by name.
    UniqueHandle again(createSharedMemory(memoryName.c_str(), 64, security.get(), &existed));
    ASSERT_TRUE(again);
    EXPECT_TRUE(existed);
    const View view(again.get(), 64);
    ASSERT_TRUE(view);
    EXPECT_EQ(view.bytes()[0], 7);
    EXPECT_EQ(view.bytes()[63], 7);
    UniqueHandle opened(openNamedEvent(eventName.c_str()));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(setEvent(event.get()));
    EXPECT_EQ(waitFor(opened.get(), 0), WaitResult::Signaled);
    EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
    EXPECT_TRUE(releaseMutex(mutex.get()));
}

// The child shares its parent's open file descriptions, so to the child the parent's objects look
// held by nobody else.
TEST(NamedObjectFiles, AForkedChildsNormalExitLeavesItsParentsObjects) {
    const std::string memoryName = uniqueName("parent-memory");
    const std::string eventName = uniqueName("parent-event");
    const std::string mutexName = uniqueName("parent-mutex");
    ReadySignal ready;
    HolderProcess holder({"memory", memoryName, "64", "7", "event", eventName, "mutex", mutexName,
                          "forkexit", "set", ready.name(), "hang"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(ready.await());
    for (const std::string& name : {memoryName, eventName, mutexName}) {
        EXPECT_TRUE(exists(pathOf(name))) << name;
    }
    KvSecurityAttributes security;
    bool existed = false;
    UniqueHandle memory(createSharedMemory(memoryName.c_str(), 64, security.get(), &existed));
    ASSERT_TRUE(memory);
    EXPECT_TRUE(existed);
    const View view(memory.get(), 64);
    ASSERT_TRUE(view);
    EXPECT_EQ(view.bytes()[0], 7);
    EXPECT_TRUE(UniqueHandle(openNamedEvent(eventName.c_str())));
    UniqueHandle mutex(createNamedMutex(mutexName.c_str(), security.get(), &existed));
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(existed);
}

template <class Condition>
bool eventually(Condition condition) {
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (elapsedMs(start) > kLongMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Two unprivileged users besides us; only root can become them.
constexpr uid_t kOwner = 65534;
constexpr uid_t kStranger = 65533;

// Runs `body` in a child forked as `uid`; its result is the child's exit code.
pid_t startAs(uid_t uid, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            _exit(100);
        }
        _exit(body());  // no exit hook: whatever the body still holds stays behind as garbage
    }
    return child;
}

int exitCodeOf(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int runAs(uid_t uid, const std::function<int()>& body) {
    return exitCodeOf(startAs(uid, body));
}

bool makeEvent(const std::string& name, bool* existed) {
    KvSecurityAttributes security;
    return createNamedEvent(name.c_str(), true, false, security.get(), existed) != nullptr;
}

TEST(NamedObjectFiles, ADirectoryOfOursWithoutTheStickyBitGetsIt) {
    bool existed = true;
    UniqueHandle first(createNamedMutex(uniqueName("dir").c_str(), nullptr, &existed));
    ASSERT_TRUE(first);
    struct stat directory;
    ASSERT_EQ(lstat(kDirectory.c_str(), &directory), 0);
    if (directory.st_uid != geteuid()) {
        GTEST_SKIP() << "the directory is another user's";
    }
    ASSERT_EQ(chmod(kDirectory.c_str(), 0777), 0);  // as an older build left it
    UniqueHandle second(createNamedMutex(uniqueName("dir").c_str(), nullptr, &existed));
    ASSERT_TRUE(second);
    EXPECT_EQ(permissionsOf(kDirectory), 01777u);
}

// Another user's file cannot be removed, living or not: a living one keeps its name, a leftover
// one stays for its owner, and the name cannot be made anew until then.
TEST(NamedObjectFiles, AnotherUsersLeftoverIsLeftForItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a second user needs root";
    }
    const std::string name = uniqueName("leftover");
    const std::string path = pathOf(name);
    const pid_t owner = startAs(kOwner, [&] {
        bool existed = true;
        if (!makeEvent(name, &existed) || existed) {
            return 1;
        }
        pause();  // holds the object until killed
        return 0;
    });
    ASSERT_TRUE(eventually([&] { return exists(path); }));
    // Living: not even its file can go.
    EXPECT_EQ(runAs(kStranger, [&] { return unlink(path.c_str()) != 0 && errno == EPERM ? 0 : 1; }),
              0);
    kill(owner, SIGKILL);
    ASSERT_EQ(exitCodeOf(owner), -1);  // killed, holding the last handle
    struct stat leftover;
    ASSERT_EQ(lstat(path.c_str(), &leftover), 0);

    EXPECT_EQ(runAs(kStranger,
                    [&] {
                        if (UniqueHandle(openNamedEvent(name.c_str()))) {
                            return 1;
                        }
                        if (lastError() != ENOENT) {
                            return 2;
                        }
                        bool existed = false;
                        if (makeEvent(name, &existed)) {
                            return 3;
                        }
                        return lastError() == EPERM ? 0 : 4;
                    }),
              0);
    struct stat still;
    ASSERT_EQ(lstat(path.c_str(), &still), 0);
    EXPECT_EQ(still.st_ino, leftover.st_ino);

    // Its owner removes it and makes the name anew.
    EXPECT_EQ(runAs(kOwner,
                    [&] {
                        bool existed = true;
                        return makeEvent(name, &existed) && !existed ? 0 : 1;
                    }),
              0);
    struct stat fresh;
    ASSERT_EQ(lstat(path.c_str(), &fresh), 0);
    EXPECT_NE(fresh.st_ino, leftover.st_ino);
    EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));  // we may remove any: root
    EXPECT_FALSE(exists(path));
}

// The last closer may not be allowed to remove the file: it closes all the same, and the file
// is garbage that an open no longer finds.
TEST(NamedObjectFiles, ALastCloserThatMayNotRemoveStillCloses) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a second user needs root";
    }
    const std::string name = uniqueName("closer");
    const std::string path = pathOf(name);
    const std::string closeNow = uniqueName("close-now");
    KvSecurityAttributes security;
    bool existed = true;
    UniqueHandle go(createNamedEvent(closeNow.c_str(), true, false, security.get(), &existed));
    ASSERT_TRUE(go);
    const pid_t owner = startAs(kOwner, [&] {
        bool made = true;
        if (!makeEvent(name, &made) || made) {
            return 1;
        }
        pause();
        return 0;
    });
    ASSERT_TRUE(eventually([&] { return exists(path); }));
    const pid_t stranger = startAs(kStranger, [&] {
        bool opened = false;
        UniqueHandle event(createNamedEvent(name.c_str(), true, false, nullptr, &opened));
        UniqueHandle wait(openNamedEvent(closeNow.c_str()));
        if (!event || !opened || !wait || !setEvent(event.get())) {
            return 1;
        }
        if (waitFor(wait.get(), kLongMs) != WaitResult::Signaled) {
            return 2;
        }
        event.reset();  // the last handle, of a file it may not remove
        return UniqueHandle(openNamedEvent(name.c_str())) ? 3 : 0;
    });
    UniqueHandle watched;
    ASSERT_TRUE(eventually([&] {
        watched.reset(openNamedEvent(name.c_str()));
        return watched && waitFor(watched.get(), 0) == WaitResult::Signaled;
    }));
    watched.reset();
    kill(owner, SIGKILL);
    EXPECT_EQ(exitCodeOf(owner), -1);
    ASSERT_TRUE(setEvent(go.get()));
    EXPECT_EQ(exitCodeOf(stranger), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(UniqueHandle(openNamedEvent(name.c_str())));  // root may remove it
    EXPECT_FALSE(exists(path));
}

}  // namespace
}  // namespace corvane::platform::testing

#endif  // _WIN32
