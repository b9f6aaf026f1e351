// What holds for every kind of named object alike: existence seen across processes, no handle
// passed on to a child, and creation with default security.
#include <string>
#include <vector>

#include "named_objects_support.h"

namespace corvane::platform::testing {
namespace {

// One kind of object; its label is also the object_holder step that creates one.
struct Kind {
    const char* label;
    NativeHandle (*create)(const std::string& name, const void* security, bool* existed);
};

const Kind kKinds[] = {
    {"memory",
     [](const std::string& name, const void* security, bool* existed) {
         return createSharedMemory(name.c_str(), 4096, security, existed);
     }},
    {"mutex", [](const std::string& name, const void* security,
                 bool* existed) { return createNamedMutex(name.c_str(), security, existed); }},
    {"event",
     [](const std::string& name, const void* security, bool* existed) {
         return createNamedEvent(name.c_str(), false, false, security, existed);
     }},
};

UniqueHandle createKind(const Kind& kind, const std::string& name, bool* existed) {
    KvSecurityAttributes security;
    return UniqueHandle(kind.create(name, security.get(), existed));
}

// The holder's steps that create `name` as `kind` and check what its create reported.
std::vector<std::string> holderCreates(const Kind& kind, const std::string& name, bool existing) {
    std::vector<std::string> steps = {kind.label, name};
    if (std::string(kind.label) == "memory") {
        steps.insert(steps.end(), {"4096", "0"});
    }
    steps.insert(steps.end(), {"existed", existing ? "1" : "0"});
    return steps;
}

// Sets an event when the scope ends, so that a process waiting for it ends even after a failure.
struct QuitOnExit {
    NativeHandle event;
    ~QuitOnExit() { setEvent(event); }
};

// Whether an object of this name lives, probed without keeping it: events are opened; for the
// others a create that finds nothing makes a new object, which goes again with its handle.
bool lives(const Kind& kind, const std::string& name) {
    if (std::string(kind.label) == "event") {
        return static_cast<bool>(UniqueHandle(openNamedEvent(name.c_str())));
    }
    bool existed = false;
    UniqueHandle probe = createKind(kind, name, &existed);
    EXPECT_TRUE(probe) << kind.label << " error " << lastError();
    return probe && existed;
}

TEST(NamedObjects, ACreateInAnotherProcessReportsAnExistingObject) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        {
            // The holder made it: ours is the second create.
            const std::string name = uniqueName(std::string("theirs-") + kind.label);
            ReadySignal ready;
            std::vector<std::string> steps = holderCreates(kind, name, false);
            steps.insert(steps.end(), {"set", ready.name(), "hang"});
            HolderProcess holder(steps);
            ASSERT_TRUE(holder.started()) << lastError();
            ASSERT_TRUE(ready.await());
            bool existed = false;
            EXPECT_TRUE(createKind(kind, name, &existed));
            EXPECT_TRUE(existed);
        }
        {
            // We made it: the holder's create must find it.
            const std::string name = uniqueName(std::string("ours-") + kind.label);
            bool existed = true;
            UniqueHandle ours = createKind(kind, name, &existed);
            ASSERT_TRUE(ours);
            EXPECT_FALSE(existed);
            HolderProcess holder(holderCreates(kind, name, true));
            ASSERT_TRUE(holder.started()) << lastError();
            EXPECT_EQ(holder.exitCode(), 0) << "101: its create reported a new object";
        }
    }
}

// A child started while a process holds an object gets no handle to it: the object ends with
// its holder's handle, closed or dropped by the holder's death, while the child still runs.
TEST(NamedObjects, AChildProcessInheritsNoHandle) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        {
            // We hold it and close our handle.
            const std::string name = uniqueName(std::string("inherit-") + kind.label);
            bool existed = true;
            UniqueHandle ours = createKind(kind, name, &existed);
            ASSERT_TRUE(ours);
            EXPECT_FALSE(existed);
            ReadySignal ready;
            HolderProcess child({"set", ready.name(), "hang"});
            ASSERT_TRUE(child.started()) << lastError();
            ASSERT_TRUE(ready.await());
            ours.reset();
            EXPECT_FALSE(lives(kind, name));
            EXPECT_TRUE(child.running());
        }
        {
            // A holder starts a child of its own, then is killed. The grandchild shows that it
            // runs by holding an event of its own, and ends when told to.
            const std::string name = uniqueName(std::string("inherit-killed-") + kind.label);
            const std::string alive = uniqueName("alive");
            const std::string quit = uniqueName("quit");
            KvSecurityAttributes security;
            bool existed = false;
            UniqueHandle quitEvent(
                createNamedEvent(quit.c_str(), true, false, security.get(), &existed));
            ASSERT_TRUE(quitEvent);
            const QuitOnExit quitAtEnd{quitEvent.get()};
            ReadySignal holderReady;
            ReadySignal childReady;
            std::vector<std::string> steps = holderCreates(kind, name, false);
            steps.insert(steps.end(), {"spawn", "6", "event", alive, "set", childReady.name(),
                                       "await", quit, "set", holderReady.name(), "hang"});
            HolderProcess holder(steps);
            ASSERT_TRUE(holder.started()) << lastError();
            ASSERT_TRUE(holderReady.await() && childReady.await());
            ASSERT_TRUE(holder.kill());
            EXPECT_FALSE(lives(kind, name));
            EXPECT_TRUE(UniqueHandle(openNamedEvent(alive.c_str()))) << "the grandchild ended";
        }
    }
}

// Null attributes stand for the system's default security, good enough for our own objects.
TEST(NamedObjects, NullSecurityAttributesCreateFine) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        const std::string name = uniqueName(std::string("default-") + kind.label);
        bool existed = true;
        UniqueHandle first(kind.create(name, nullptr, &existed));
        ASSERT_TRUE(first) << lastError();
        EXPECT_FALSE(existed);
        UniqueHandle second(kind.create(name, nullptr, &existed));
        ASSERT_TRUE(second) << lastError();
        EXPECT_TRUE(existed);
    }
    const std::string name = uniqueName("default-memory-view");
    bool existed = true;
    UniqueHandle memory(createSharedMemory(name.c_str(), 64, nullptr, &existed));
    ASSERT_TRUE(memory);
    View view(memory.get(), 64);
    ASSERT_TRUE(view);
    view.bytes()[63] = 1;
    UniqueHandle mutex(
        createNamedMutex(uniqueName("default-mutex-own").c_str(), nullptr, &existed));
    ASSERT_TRUE(mutex);
    EXPECT_EQ(waitFor(mutex.get(), 0), WaitResult::Signaled);
    EXPECT_TRUE(releaseMutex(mutex.get()));
}

}  // namespace
}  // namespace corvane::platform::testing
