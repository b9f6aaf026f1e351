// Registering channels: the record, its work parameter block, and every refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelManager.h"
#include "corvane/Corvane.h"
#include "ipc/KvFileMapping.h"
#include "ipc/KvNamedMutex.h"
#include "platform/named_objects_support.h"
#include "support/LogCapture.h"
#include "support/UniqueNames.h"

namespace corvane {
namespace {

using testing::LogCapture;
using testing::uniqueChannelId;

// Size every block is expected to have; peers and probes open the name with this same size, and
// the registration test checks the record's mapping against it.
constexpr uint32_t kBlockSize = 204800;

// The library's log texts, GBK.
// clang-format off
constexpr const char kPreparing[] = " \xD7\xBC\xB1\xB8\xCC\xED\xBC\xD3\xC6\xB5\xB5\xC0\xA3\xA8ID:%.4s %d\xA3\xA9\xC1\xF7\xC0\xE0\xD0\xCD\xA3\xBA%d ---ChannelManager::AddChannel";  // 准备添加频道（ID:%.4s %d）流类型：%d
constexpr const char kAlreadyAdded[] = " \xB8\xC3\xC6\xB5\xB5\xC0\xA3\xA8ID:%.4s %d\xA3\xA9\xD2\xD1\xBE\xAD\xCC\xED\xBC\xD3\xB9\xFD---ChannelManager::AddChannel";  // 该频道（ID:%.4s %d）已经添加过
constexpr const char kCreateFailed[] = " \xCC\xED\xBC\xD3\xC6\xB5\xB5\xC0\xA3\xA8ID:%.4s %d\xA3\xA9\xCA\xB1\xA3\xAC\xD7\xBC\xB1\xB8\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\xCA\xB1\xA3\xAC" "create\xCA\xA7\xB0\xDC---ChannelManager::AddChannel";  // 添加频道（ID:%.4s %d）时，准备共享内存时，create失败
constexpr const char kBlockFailed[] = " \xCC\xED\xBC\xD3\xC6\xB5\xB5\xC0\xA3\xA8ID:%.4s %d\xA3\xA9\xC7\xB0\xA3\xAC\xCE\xAA\xB8\xC3\xC6\xB5\xB5\xC0\xB6\xD4\xD3\xA6" "accessor\xBD\xF8\xB3\xCC\xD7\xBC\xB1\xB8\xB9\xA4\xD7\xF7\xB2\xCE\xCA\xFD\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\xCA\xB1\xA3\xAC\xCA\xA7\xB0\xDC---ChannelManager::AddChannel";  // 添加频道（ID:%.4s %d）前，为该频道对应accessor进程准备工作参数共享内存时，失败
constexpr const char kNullId[] = " \xCC\xED\xBC\xD3\xC6\xB5\xB5\xC0\xCA\xB1\xA3\xAC\xC6\xB5\xB5\xC0" "ID\xCE\xAA\xBF\xD5\xD6\xB8\xD5\xEB---ChannelManager::AddChannel";  // 添加频道时，频道ID为空指针
constexpr const char kAdded[] = " \xCC\xED\xBC\xD3\xC6\xB5\xB5\xC0\xA3\xA8ID:%.4s %d\xA3\xA9\xB3\xC9\xB9\xA6,\xC1\xF7\xC0\xE0\xD0\xCD\xA3\xBA%d ---ChannelManager::AddChannel";  // 添加频道（ID:%.4s %d）成功,流类型：%d
// clang-format on

template <class... Args>
std::string formatted(const char* format, Args... args) {
    // Formats into a fixed 512-byte buffer; snprintf cuts anything longer and still ends it with a
    // null, so the returned string stops at the cut.
    char line[512];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

// A test can reach the record's block only by this name: a peer that creates it gets the existing
// object and sees the record's bytes.
std::string blockName(const ChannelId& id) {
    return "Global\\" + channelIdText(id) + "masterWriteChannelInfo";
}

// Checks one byte at a time and returns true for a size of zero.
bool allZero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// inspectChannel hands the lambda null when no record exists, and returns whatever the lambda
// returns.
bool registered(ChannelManager& manager, const ChannelId& id) {
    return manager.inspectChannel(id,
                                  [](const ChannelInfo* channel) { return channel != nullptr; });
}

// -1 marks a missing record, so a caller can tell it apart from a real stream type.
int32_t streamTypeOf(ChannelManager& manager, const ChannelId& id) {
    return manager.inspectChannel(
        id, [](const ChannelInfo* channel) { return channel ? channel->m_streamType : -1; });
}

// The channel's work parameter block as its record holds it (null when none).
KvFileMapping* blockOf(ChannelManager& manager, const ChannelId& id) {
    // The raw pointer is owned by the record's unique holder and stays valid only while that
    // record lives.
    return manager.inspectChannel(id, [](const ChannelInfo* channel) {
        return channel ? channel->m_pPacketParamFileMap.get() : nullptr;
    });
}

// After a failed AddChannel nothing of ours may keep the block: once the test's own holder
// closes, the name must be free again.
void expectBlockNameFree(const ChannelId& id) {
    // create returns 1 when it opens an object that already exists, as the peers below show, and 0
    // when it makes a new one, so 0 proves nothing else still holds the name.
    KvFileMapping probe;
    EXPECT_EQ(probe.create(blockName(id).c_str(), kBlockSize), 0) << "block still held open";
    probe.close();
}

class AddChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The manager is one instance shared by every test in this program, so each test uses a
        // fresh channel id to keep its records apart.
        manager = ChannelManager::getInstance();
        ASSERT_NE(manager, nullptr);
    }
    ChannelManager* manager = nullptr;
    // Collects the log lines written while the test runs; tests call clear() to drop lines from
    // their own setup.
    LogCapture log;
};

TEST_F(AddChannelTest, RegistersTheChannelWithAZeroBlockBeforeTheModuleStarts) {
    // Precondition: nothing in this program has started the module before this test.
    ASSERT_FALSE(manager->moduleState().started);
    const ChannelId id = uniqueChannelId();
    EXPECT_EQ(manager->AddChannel(&id, 7), ERR_OK);

    manager->inspectChannel(id, [&](const ChannelInfo* info) {
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->m_channelId, id);
        EXPECT_EQ(info->m_streamType, 7);
        EXPECT_FALSE(info->m_bStartCalled);
        EXPECT_FALSE(info->m_hProcess);
        EXPECT_EQ(info->m_programMutexName, "Global\\" + channelIdText(id) + "KvprogramID");
        ASSERT_NE(info->m_pPacketParamFileMap, nullptr);
        ASSERT_NE(info->m_pPacketParamFileMap->view(), nullptr);
        EXPECT_EQ(info->m_pPacketParamFileMap->size(), kBlockSize);
        EXPECT_TRUE(allZero(info->m_pPacketParamFileMap->view(), kBlockSize));
    });

    // The block is the named one a peer opens: what the peer writes, the record's view shows.
    KvFileMapping peer;
    ASSERT_EQ(peer.create(blockName(id).c_str(), kBlockSize), 1);
    ASSERT_TRUE(peer.map());
    // Writing the very last byte through the peer proves the record's mapping covers the full size
    // and is the same object, not a copy.
    peer.view()[kBlockSize - 1] = 0x77;
    EXPECT_EQ(blockOf(*manager, id)->view()[kBlockSize - 1], 0x77);
    EXPECT_TRUE(peer.unmap());
    peer.close();

    const auto lines = log.lines();
    // A successful add writes exactly two Warning lines, one before and one after, both carrying
    // the id and the stream type.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[0].text, formatted(kPreparing, id.code, id.number, 7));
    EXPECT_EQ(lines[1].level, LogLevel::Warning);
    EXPECT_EQ(lines[1].text, formatted(kAdded, id.code, id.number, 7));
}

TEST_F(AddChannelTest, NullIdentifierIsRefusedWithOneErrorLine) {
    // A snapshot of the count, so the test can check that the refusal adds no record.
    const size_t channels = manager->channelCount();
    EXPECT_EQ(manager->AddChannel(nullptr, 1), ERR_BAD_PARAM);
    EXPECT_EQ(manager->channelCount(), channels);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].text, kNullId);
}

TEST_F(AddChannelTest, SecondAddIsRefusedAndLeavesTheFirstRecordAlone) {
    const ChannelId id = uniqueChannelId();
    ASSERT_EQ(manager->AddChannel(&id, 1), ERR_OK);
    KvFileMapping* mapping = blockOf(*manager, id);
    ASSERT_NE(mapping, nullptr);
    {
        // A mark in the first record's block, made through the name as a peer would.
        KvFileMapping peer;
        ASSERT_EQ(peer.create(blockName(id).c_str(), kBlockSize), 1);
        ASSERT_TRUE(peer.map());
        peer.view()[0] = 0x11;
        EXPECT_TRUE(peer.unmap());
        peer.close();
    }
    const size_t channels = manager->channelCount();
    // Clears the log so only the second add's lines are counted.
    log.clear();

    // The second add asks for stream type 2; its preparing line shows 2, but the record must keep
    // the 1 from the first add.
    EXPECT_EQ(manager->AddChannel(&id, 2), ERR_ALREADY_DONE);
    EXPECT_EQ(manager->channelCount(), channels);
    EXPECT_EQ(streamTypeOf(*manager, id), 1);
    // Same pointer, still open, and the mark still visible: the refused add neither replaced nor
    // zeroed the existing block.
    EXPECT_EQ(blockOf(*manager, id), mapping);
    EXPECT_TRUE(mapping->isOpen());
    EXPECT_EQ(mapping->view()[0], 0x11);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, formatted(kPreparing, id.code, id.number, 2));
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].text, formatted(kAlreadyAdded, id.code, id.number));
}

// Another process (an accessor of an earlier run) holds the block open.
TEST_F(AddChannelTest, BlockHeldByAnotherProcessIsRefusedAndNothingStaysOpen) {
    const ChannelId id = uniqueChannelId();
    const size_t channels = manager->channelCount();
    const std::string quit = testing::uniqueObjectName("quit");
    // The holder opens the block name itself, signals `ready`, then waits on the quit event, so it
    // keeps the block open for the whole AddChannel call.
    platform::testing::ReadySignal ready;
    platform::KvSecurityAttributes security;
    bool existed = false;
    const platform::UniqueHandle quitEvent(
        platform::createNamedEvent(quit.c_str(), false, false, security.get(), &existed));
    ASSERT_TRUE(quitEvent);
    platform::testing::HolderProcess holder({"memory", blockName(id), std::to_string(kBlockSize),
                                             "85", "set", ready.name(), "await", quit});
    ASSERT_TRUE(holder.started());
    // Waiting for ready makes sure the block already exists, held by another process, before
    // AddChannel runs.
    ASSERT_TRUE(ready.await());
    log.clear();

    // This failure reports ERR_FAILED, unlike the ERR_MAPPING of a name taken by another kind of
    // object.
    EXPECT_EQ(manager->AddChannel(&id, 3), ERR_FAILED);
    EXPECT_FALSE(registered(*manager, id));
    EXPECT_EQ(manager->channelCount(), channels);
    {
        KvFileMapping look;
        ASSERT_EQ(look.create(blockName(id).c_str(), kBlockSize), 1);
        ASSERT_TRUE(look.map());
        EXPECT_EQ(look.view()[5], 85);  // the holder's data is not ours to zero
        EXPECT_TRUE(look.unmap());
        look.close();
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, formatted(kPreparing, id.code, id.number, 3));
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].text, formatted(kBlockFailed, id.code, id.number));

    // Once the holder exits with 0, a free name shows that the failed AddChannel kept no handle of
    // its own.
    ASSERT_TRUE(platform::setEvent(quitEvent.get()));
    EXPECT_EQ(holder.exitCode(), 0);
    expectBlockNameFree(id);

    // Once the other holder is gone the channel can be added.
    EXPECT_EQ(manager->AddChannel(&id, 3), ERR_OK);
}

TEST_F(AddChannelTest, BlockNameTakenByAnotherKindOfObjectIsAMappingFailure) {
    const ChannelId id = uniqueChannelId();
    {
        KvNamedMutex squatter;
        // A named mutex takes the block's name, so making a mapping under that name fails; the
        // inner scope closes the mutex before the name is probed.
        ASSERT_GE(squatter.create(blockName(id).c_str()), 0);
        EXPECT_EQ(manager->AddChannel(&id, 4), ERR_MAPPING);
        EXPECT_FALSE(registered(*manager, id));
    }
    expectBlockNameFree(id);
    // The first line is the usual preparing line; only the second, the error, is checked here.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].text, formatted(kCreateFailed, id.code, id.number));
}

// Six threads add the same id at once; exactly one may succeed and the other five must see
// ERR_ALREADY_DONE.
TEST_F(AddChannelTest, RacingAddsOfOneChannelRegisterItOnce) {
    const ChannelId id = uniqueChannelId();
    constexpr int kThreads = 6;
    std::atomic<int> added{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            const int result = manager->AddChannel(&id, 0);
            // Any other result is counted in neither total, so the two checks below catch it.
            if (result == ERR_OK) {
                ++added;
            } else if (result == ERR_ALREADY_DONE) {
                ++refused;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(refused.load(), kThreads - 1);
    EXPECT_TRUE(registered(*manager, id));
}

TEST_F(AddChannelTest, ChannelsWithDifferentCodesAreSeparateRecords) {
    ChannelId first = uniqueChannelId();
    ChannelId second = first;
    // Bumps the last code character, stepping back from 'Z' instead, so the two ids share a number
    // and differ only in code.
    second.code[3] = static_cast<char>(second.code[3] == 'Z' ? 'Y' : second.code[3] + 1);
    ASSERT_EQ(manager->AddChannel(&first, 1), ERR_OK);
    ASSERT_EQ(manager->AddChannel(&second, 2), ERR_OK);
    EXPECT_EQ(streamTypeOf(*manager, first), 1);
    EXPECT_EQ(streamTypeOf(*manager, second), 2);
    // Different mapping pointers show that each record got a block of its own, since the block
    // names differ with the code.
    EXPECT_NE(blockOf(*manager, first), blockOf(*manager, second));
}

}  // namespace
}  // namespace corvane
