// Waiting for a named object: seen when made before arming or after it, and a wait that times out.
#include "platform/NamedObjectWatch.h"

#include <string>
#include <thread>

#include "named_objects_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane::platform::testing {
namespace {

UniqueHandle makeEvent(const std::string& name) {
    KvSecurityAttributes security;
    bool existed = false;
    return UniqueHandle(createNamedEvent(name.c_str(), true, false, security.get(), &existed));
}

UniqueHandle openEvent(const std::string& name) {
    return UniqueHandle(openNamedEvent(name.c_str()));
}

TEST(NamedObjectWatch, AnObjectMadeBeforeArmingIsSeenAtOnce) {
    const std::string name = uniqueName("before");
    const UniqueHandle made = makeEvent(name);
    ASSERT_TRUE(made);
    NamedObjectWatch watch(name.c_str());
    EXPECT_TRUE(watch.waitForObject(0));
    EXPECT_TRUE(openEvent(name));
}

// Made by another thread while the watch waits; opening at every wake, as the launcher does.
TEST(NamedObjectWatch, WakesForAnObjectMadeAfterArming) {
    const std::string name = uniqueName("after");
    NamedObjectWatch watch(name.c_str());
    UniqueHandle made;
    std::thread maker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        made = makeEvent(name);
    });
    const auto start = std::chrono::steady_clock::now();
    UniqueHandle opened;
    int wakes = 0;
    while (!opened && elapsedMs(start) < kLongMs) {
        if (watch.waitForObject(kLongMs)) {
            ++wakes;
            opened = openEvent(name);
        }
    }
    maker.join();
    ASSERT_TRUE(made);
    EXPECT_TRUE(opened);
    EXPECT_GE(wakes, 1);
#if !defined(_WIN32)
    // Told by the kernel: one wake, once the object could be opened.
    EXPECT_TRUE(watch.notified());
    EXPECT_EQ(wakes, 1);
#endif
}

TEST(NamedObjectWatch, TimesOutWithoutTheObject) {
    const std::string name = uniqueName("never");
    NamedObjectWatch watch(name.c_str());
#if defined(_WIN32)
    EXPECT_TRUE(watch.waitForObject(200));  // the first look is at once, whatever is there
    EXPECT_FALSE(watch.waitForObject(0));
#else
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.waitForObject(200));
    EXPECT_GE(elapsedMs(start), 150);
#endif
    EXPECT_FALSE(openEvent(name));
}

#if !defined(_WIN32)
// A creator makes the object's file, then sizes and fills it under the file's gate. A file not
// sized yet may still be ungated, and an opener would take it for garbage and remove it: the
// watch waits for the size. A sized file that did not open is offered again only after a step,
// a new file under the name at once.
TEST(NamedObjectWatch, WaitsForTheFileToBeSizedAndOffersAFileThatFailedAgain) {
    const std::string name = uniqueName("sized");
    NamedObjectWatch watch(name.c_str());  // makes the object directory
    ASSERT_TRUE(watch.notified());
    const std::string path = "/dev/shm/corvane-objects/Global%5C" + name.substr(7);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << path;
    // The gate, as a creator takes it: the sweep of any process of ours started meanwhile (other
    // tests run beside this one) would otherwise remove the file nobody holds.
    struct flock gate = {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = 1;
    gate.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &gate), 0);
    EXPECT_FALSE(watch.waitForObject(200));
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << "the watch must not touch the file";

    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    EXPECT_TRUE(watch.waitForObject(kLongMs));
    // Nobody holds it, so it does not open; an open can also fail for want of memory, so it is
    // offered again, and it still lies there untouched.
    EXPECT_TRUE(watch.waitForObject(kLongMs));
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    ::close(fd);
    ASSERT_EQ(::unlink(path.c_str()), 0);

    const UniqueHandle made = makeEvent(name);
    ASSERT_TRUE(made);
    EXPECT_TRUE(watch.waitForObject(kLongMs));
    EXPECT_TRUE(openEvent(name));
}
#endif

}  // namespace
}  // namespace corvane::platform::testing
