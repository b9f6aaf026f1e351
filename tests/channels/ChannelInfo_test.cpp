// Channel record: defaults, copies and the copy's own status lock.
#include "channels/ChannelInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "ipc/KvFileMapping.h"

namespace corvane {
namespace {

void expectDefaultsBesidesIdentity(const ChannelInfo& info) {
    EXPECT_EQ(info.m_maxConnNum, 65535);
    EXPECT_FALSE(info.m_bStartCalled);
    EXPECT_EQ(info.m_streamType, 0);
    EXPECT_EQ(info.m_statusCode, 0);
    const char zeros[sizeof info.m_statusText] = {};
    EXPECT_EQ(std::memcmp(info.m_statusText, zeros, sizeof zeros), 0);
    EXPECT_EQ(info.m_hProcess, nullptr);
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

ChannelInfo filledRecord(uint8_t* param, KvFileMapping* mapping) {
    ChannelInfo info(ChannelId("WXYZ", 99));
    info.m_maxConnNum = 12;
    info.m_bStartCalled = true;
    info.m_streamType = 3;
    info.m_statusCode = -5;
    std::memset(info.m_statusText, 'S', kStatusTextLength);
    info.m_hProcess = reinterpret_cast<platform::NativeHandle>(0x1234);
    info.m_remotePort = 4000;
    info.m_localPort = 4001;
    info.m_bRecord = true;
    info.m_nasID = 8;
    info.m_storagePath = "D:\\store";
    info.m_pParam = param;
    info.m_paramLength = 4;
    info.m_pPacketParamFileMap = mapping;
    return info;
}

void expectSameFields(const ChannelInfo& a, const ChannelInfo& b) {
    EXPECT_EQ(a.m_channelId, b.m_channelId);
    EXPECT_EQ(a.m_maxConnNum, b.m_maxConnNum);
    EXPECT_EQ(a.m_bStartCalled, b.m_bStartCalled);
    EXPECT_EQ(a.m_streamType, b.m_streamType);
    EXPECT_EQ(a.m_statusCode, b.m_statusCode);
    EXPECT_EQ(std::memcmp(a.m_statusText, b.m_statusText, sizeof a.m_statusText), 0);
    EXPECT_EQ(a.m_programMutexName, b.m_programMutexName);
    EXPECT_EQ(a.m_hProcess, b.m_hProcess);
    EXPECT_EQ(a.m_remotePort, b.m_remotePort);
    EXPECT_EQ(a.m_localPort, b.m_localPort);
    EXPECT_EQ(a.m_bRecord, b.m_bRecord);
    EXPECT_EQ(a.m_nasID, b.m_nasID);
    EXPECT_EQ(a.m_storagePath, b.m_storagePath);
    EXPECT_EQ(a.m_pParam, b.m_pParam);
    EXPECT_EQ(a.m_paramLength, b.m_paramLength);
    EXPECT_EQ(a.m_pPacketParamFileMap, b.m_pPacketParamFileMap);
}

TEST(ChannelInfo, CopiesEveryFieldAndSharesPointersByValue) {
    uint8_t param[4] = {1, 2, 3, 4};
    KvFileMapping mapping;
    const ChannelInfo source = filledRecord(param, &mapping);
    EXPECT_EQ(source.m_statusText[kStatusTextLength], 0);

    const ChannelInfo constructed(source);
    expectSameFields(constructed, source);
    ChannelInfo assigned;
    assigned = source;
    expectSameFields(assigned, source);
    assigned = assigned;
    expectSameFields(assigned, source);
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

}  // namespace
}  // namespace corvane
