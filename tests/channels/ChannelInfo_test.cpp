// Channel record: defaults, copies that own nothing of the source, the copy's own lock, and the
// stored status report.
#include "channels/ChannelInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "ipc/KvFileMapping.h"
#include "platform/Event.h"

namespace corvane {
namespace {

void expectDefaultsBesidesIdentity(const ChannelInfo& info) {
    EXPECT_EQ(info.m_maxConnNum, 65535);
    EXPECT_FALSE(info.m_bStartCalled);
    EXPECT_EQ(info.m_streamType, 0);
    EXPECT_EQ(info.m_statusCode, 0);
    const char zeros[sizeof info.m_statusText] = {};
    EXPECT_EQ(std::memcmp(info.m_statusText, zeros, sizeof zeros), 0);
    EXPECT_FALSE(info.m_hProcess);
    EXPECT_EQ(info.m_remotePort, 0);
    EXPECT_EQ(info.m_localPort, 0);
    EXPECT_FALSE(info.m_bRecord);
    EXPECT_EQ(info.m_nasID, -1);
    EXPECT_TRUE(info.m_storagePath.empty());
    EXPECT_EQ(info.m_pParam, nullptr);
    EXPECT_EQ(info.m_paramLength, 0u);
    EXPECT_EQ(info.m_pPacketParamFileMap, nullptr);
}

TEST(ChannelInfo, BuiltFromAnIdentifier) {
    const ChannelInfo info(ChannelId("ABCD", -7));
    EXPECT_EQ(info.m_channelId, ChannelId("ABCD", -7));
    EXPECT_EQ(info.m_programMutexName, "Global\\ABCD-7KvprogramID");
    expectDefaultsBesidesIdentity(info);
    EXPECT_EQ(sizeof info.m_statusText, 4097u);
}

TEST(ChannelInfo, MutexNameStopsAtTheCodesFirstZero) {
    ChannelId id;
    std::memcpy(id.code, "AB\0D", 4);
    id.number = 12;
    EXPECT_EQ(ChannelInfo(id).m_programMutexName, "Global\\AB12KvprogramID");
}

TEST(ChannelInfo, DefaultSlot) {
    const ChannelInfo info;
    EXPECT_EQ(info.m_channelId, ChannelId());
    EXPECT_TRUE(info.m_programMutexName.empty());
    expectDefaultsBesidesIdentity(info);
}

// A record holding every resource a record can own: a live process handle, a mapping and a
// black-box block.
void fillRecord(ChannelInfo& info) {
    info.m_maxConnNum = 12;
    info.m_bStartCalled = true;
    info.m_streamType = 3;
    const std::string text(kStatusTextLength, 'S');
    info.storeStatus(-5, text.data(), text.size());
    info.m_hProcess.reset(platform::createEvent(true, false));
    info.m_remotePort = 4000;
    info.m_localPort = 4001;
    info.m_bRecord = true;
    info.m_nasID = 8;
    info.m_storagePath = "D:\\store";
    const uint8_t param[4] = {1, 2, 3, 4};
    info.setParam(param, sizeof param);
    info.m_pPacketParamFileMap.reset(new KvFileMapping());
}

void expectPlainFieldsCopied(const ChannelInfo& copy, const ChannelInfo& source) {
    EXPECT_EQ(copy.m_channelId, source.m_channelId);
    EXPECT_EQ(copy.m_maxConnNum, source.m_maxConnNum);
    EXPECT_EQ(copy.m_bStartCalled, source.m_bStartCalled);
    EXPECT_EQ(copy.m_streamType, source.m_streamType);
    EXPECT_EQ(copy.m_statusCode, source.m_statusCode);
    EXPECT_EQ(std::memcmp(copy.m_statusText, source.m_statusText, sizeof copy.m_statusText), 0);
    EXPECT_EQ(copy.m_programMutexName, source.m_programMutexName);
    EXPECT_EQ(copy.m_remotePort, source.m_remotePort.load());
    EXPECT_EQ(copy.m_localPort, source.m_localPort);
    EXPECT_EQ(copy.m_bRecord, source.m_bRecord);
    EXPECT_EQ(copy.m_nasID, source.m_nasID);
    EXPECT_EQ(copy.m_storagePath, source.m_storagePath);
}

// Owned resources are never shared: the copy has its own black-box bytes and neither the
// process handle nor the mapping, so destroying either record releases nothing of the other.
void expectOwnResources(const ChannelInfo& copy, const ChannelInfo& source) {
    ASSERT_EQ(copy.m_paramLength, source.m_paramLength);
    ASSERT_NE(copy.m_pParam, nullptr);
    EXPECT_NE(copy.m_pParam.get(), source.m_pParam.get());
    EXPECT_EQ(std::memcmp(copy.m_pParam.get(), source.m_pParam.get(), copy.m_paramLength), 0);
    EXPECT_FALSE(copy.m_hProcess);
    EXPECT_EQ(copy.m_pPacketParamFileMap, nullptr);
    EXPECT_TRUE(source.m_hProcess);
    EXPECT_NE(source.m_pPacketParamFileMap, nullptr);
}

TEST(ChannelInfo, CopiesPlainFieldsAndNeverSharesOwnedResources) {
    ChannelInfo source(ChannelId("WXYZ", 99));
    fillRecord(source);
    EXPECT_EQ(source.m_statusText[kStatusTextLength], 0);

    {
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is under test
        const ChannelInfo constructed(source);
        expectPlainFieldsCopied(constructed, source);
        expectOwnResources(constructed, source);
    }
    ChannelInfo assigned(ChannelId("ABCD", 1));
    fillRecord(assigned);  // its own resources are released by the assignment
    assigned = source;
    expectPlainFieldsCopied(assigned, source);
    expectOwnResources(assigned, source);
    const uint8_t* before = assigned.m_pParam.get();
    const ChannelInfo& itself = assigned;  // through a reference: a plain `x = x` draws a warning
    assigned = itself;
    EXPECT_EQ(assigned.m_pParam.get(), before);
    // The source still works with everything it owns.
    EXPECT_TRUE(platform::setEvent(source.m_hProcess.get()));
}

TEST(ChannelInfo, SetParamReplacesOrClearsTheBlock) {
    ChannelInfo info(ChannelId("ABCD", 1));
    const uint8_t first[3] = {1, 2, 3};
    info.setParam(first, sizeof first);
    ASSERT_EQ(info.m_paramLength, 3u);
    EXPECT_NE(info.m_pParam.get(), first);
    const uint8_t second[1] = {9};
    info.setParam(second, sizeof second);
    ASSERT_EQ(info.m_paramLength, 1u);
    EXPECT_EQ(info.m_pParam[0], 9);
    info.setParam(nullptr, 5);
    EXPECT_EQ(info.m_pParam, nullptr);
    EXPECT_EQ(info.m_paramLength, 0u);
}

TEST(ChannelInfo, CopyHasALockOfItsOwn) {
    ChannelInfo source(ChannelId("ABCD", 1));
    source.m_statusLock.lock();
    ChannelInfo copied(source);
    ChannelInfo assigned;
    assigned = source;

    for (ChannelInfo* copy : {&copied, &assigned}) {
        std::promise<void> locked;
        std::thread holder([copy, &locked] {
            copy->m_statusLock.lock();
            locked.set_value();
            copy->m_statusLock.unlock();
        });
        const bool acquired =
            locked.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!acquired) {
            source.m_statusLock.unlock();  // let the thread finish before failing
        }
        holder.join();
        ASSERT_TRUE(acquired) << "locking the copy waited for the source's holder";
    }
    source.m_statusLock.unlock();
}

// The text is cut to the field and zero-filled behind; the field's final byte is never written,
// so a marker there stays.
TEST(ChannelInfo, StoreStatusCutsTheTextAndNeverWritesTheFinalByte) {
    ChannelInfo info(ChannelId("STAT", 3));
    info.m_statusText[kStatusTextLength] = 'Z';
    const size_t lengths[] = {
        0, 7, kStatusTextLength - 1, kStatusTextLength, kStatusTextLength + 1, 5000};
    for (size_t length : lengths) {
        // What an earlier, longer report left behind.
        const std::string longer(kStatusTextLength, 'x');
        info.storeStatus(1, longer.data(), longer.size());
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            text[i] = i % 100 == 50 ? '\0' : char('a' + i % 26);  // zero bytes are text too
        }
        info.storeStatus(-static_cast<int32_t>(length), text.data(), text.size());
        std::string expected = text.substr(0, std::min(length, kStatusTextLength));
        expected.resize(kStatusTextLength, '\0');
        EXPECT_EQ(info.m_statusCode, -static_cast<int32_t>(length));
        EXPECT_EQ(std::string(info.m_statusText, kStatusTextLength), expected) << length;
        EXPECT_EQ(info.m_statusText[kStatusTextLength], 'Z') << length;
    }
}

// A copy carries how far its text reaches: a shorter text stored into it clears the rest.
TEST(ChannelInfo, AShorterTextStoredIntoACopyLeavesNothingOfTheLongerOne) {
    ChannelInfo source(ChannelId("STAT", 3));
    const std::string longer(kStatusTextLength, 'x');
    source.storeStatus(1, longer.data(), longer.size());
    ChannelInfo copy(source);
    copy.storeStatus(2, "up", 2);
    std::string expected = "up";
    expected.resize(kStatusTextLength, '\0');
    EXPECT_EQ(std::string(copy.m_statusText, kStatusTextLength), expected);
}

TEST(ChannelInfo, StoreStatusWaitsForTheStatusLock) {
    ChannelInfo info(ChannelId("STAT", 3));
    info.m_statusLock.lock();
    std::atomic<bool> stored{false};
    std::thread reporter([&info, &stored] {
        info.storeStatus(4, "up", 2);
        stored = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool storedWhileHeld = stored;
    info.m_statusLock.unlock();
    reporter.join();
    EXPECT_FALSE(storedWhileHeld);
    EXPECT_EQ(info.m_statusCode, 4);
    EXPECT_STREQ(info.m_statusText, "up");
}

}  // namespace
}  // namespace corvane
