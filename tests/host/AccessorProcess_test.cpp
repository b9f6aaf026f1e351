// The demo host's accessor search: only a child of the asker that runs the named program with
// exactly the channel's command line is found, and only what was found is ever ended.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AccessorProcess.h"
#include "platform/Environment.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace {

using namespace corvane::platform;

ApiChannelId channelOf(const char (&code)[4], int32_t number) {
    ApiChannelId id{};
    std::memcpy(id.code, code, sizeof id.code);
    id.number = number;
    return id;
}

// The text AccessorLauncher gives the accessor: the code to its first zero byte, the number only
// after a full code.
TEST(AccessorCommandText, IsTheCodeThenTheNumberOnlyAfterAFullCode) {
    struct Case {
        char code[4];
        int32_t number;
        const char* text;
    } const cases[] = {
        {{'A', 'B', 'C', 'D'}, 12, "ABCD12"},
        {{'A', 'B', 'C', 'D'}, -7, "ABCD-7"},
        {{'C', 'C', 'T', 'V'}, INT32_MIN, "CCTV-2147483648"},
        {{'A', 'B', 0, 0}, 12, "AB"},
        {{'A', 'B', 0, 'D'}, 12, "AB"},
        {{0, 'B', 'C', 'D'}, 12, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::accessorCommandText(channelOf(c.code, c.number)), c.text) << c.text;
    }
}

std::string fakeProgram() {
    return executableFileName("host_fake_accessor");
}

UniqueHandle launchFake(const char* commandText, const char* spawnText) {
    setEnvironmentVariable("HOST_TEST_SPAWN", spawnText);
    const std::string path = executableDirectory() + pathSeparator() + fakeProgram();
    uint32_t error = 0;
    UniqueHandle process(launchProcess(path.c_str(), commandText, &error));
    setEnvironmentVariable("HOST_TEST_SPAWN", "");
    EXPECT_TRUE(process) << "launching " << path << " failed: " << error;
    return process;
}

host::ProcessQuery query(uint32_t parent, const std::string& program, const char* text) {
    host::ProcessQuery q;
    q.parentId = parent;
    q.program = program;
    q.commandText = text;
    return q;
}

// Waits (generously: a busy machine may be slow to start processes) until the query finds
// exactly one process, or one whose command line the system does not show.
std::vector<host::VerifiedProcess> findOne(const host::ProcessQuery& q,
                                           unsigned* unreadable = nullptr) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        unsigned hidden = 0;
        std::vector<host::VerifiedProcess> found = host::findProcesses(q, &hidden);
        if (unreadable) {
            *unreadable = hidden;
        }
        if (found.size() == 1 || hidden > 0 || std::chrono::steady_clock::now() > limit) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class AccessorSearch : public ::testing::Test {
  protected:
    void TearDown() override {
        for (UniqueHandle* process : {&m_child, &m_spawner}) {
            if (*process) {
                terminateProcess(process->get(), 1);
            }
        }
    }

    UniqueHandle m_child;    // runs with "HTST1", our child
    UniqueHandle m_spawner;  // runs with "spawner", our child; its own child runs with "HTST1"
};

TEST_F(AccessorSearch, FindsOnlyTheVerifiedChildAndEndsOnlyIt) {
    const uint32_t self = currentProcessId();
    m_child = launchFake("HTST1", "");
    m_spawner = launchFake("spawner", "HTST1");
    ASSERT_TRUE(m_child && m_spawner);

    unsigned unreadable = 0;
    std::vector<host::VerifiedProcess> spawner =
        findOne(query(self, fakeProgram(), "spawner"), &unreadable);
    if (spawner.empty() && unreadable > 0) {
        GTEST_SKIP() << "this system shows no other process's command line (Wine under a CPU "
                        "emulator): nothing can be verified";
    }
    ASSERT_EQ(spawner.size(), 1u);
    // The right program and command line under another parent: our grandchild.
    std::vector<host::VerifiedProcess> grandchild =
        findOne(query(spawner.front().id(), fakeProgram(), "HTST1"));
    ASSERT_EQ(grandchild.size(), 1u);
    std::vector<host::VerifiedProcess> child = findOne(query(self, fakeProgram(), "HTST1"));
    ASSERT_EQ(child.size(), 1u);
    EXPECT_NE(child.front().id(), grandchild.front().id()) << "a grandchild counted as a child";
    EXPECT_NE(child.front().id(), spawner.front().id());

    // Every process is up now: what these miss, they passed over.
    struct Miss {
        const char* what;
        host::ProcessQuery query;
    } const misses[] = {
        {"another program", query(self, executableFileName("Veltrisk"), "HTST1")},
        {"a command line that only begins with the text", query(self, fakeProgram(), "HTST")},
        {"a text that goes on past the command line", query(self, fakeProgram(), "HTST12")},
        {"a command line of another case", query(self, fakeProgram(), "htst1")},
    };
    for (const Miss& miss : misses) {
        EXPECT_TRUE(host::findProcesses(miss.query).empty()) << miss.what;
    }
    EXPECT_FALSE(processEnded(m_child.get()));
    EXPECT_FALSE(processEnded(m_spawner.get()));

    // Ending the verified child ends it and nothing else.
    ASSERT_TRUE(child.front().kill());
    EXPECT_EQ(waitFor(m_child.get(), 20000), WaitResult::Signaled);
    EXPECT_FALSE(processEnded(m_spawner.get()));
    EXPECT_EQ(host::findProcesses(query(spawner.front().id(), fakeProgram(), "HTST1")).size(), 1u);

    // An ended process is found no more, even before its parent has collected it.
    ASSERT_TRUE(grandchild.front().kill());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!host::findProcesses(query(spawner.front().id(), fakeProgram(), "HTST1")).empty() &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(host::findProcesses(query(spawner.front().id(), fakeProgram(), "HTST1")).empty());
    EXPECT_TRUE(host::findProcesses(query(self, fakeProgram(), "HTST1")).empty());
}

}  // namespace
