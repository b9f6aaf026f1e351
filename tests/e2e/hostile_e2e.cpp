// What a hostile local user can no longer do: stop an accessor with a datagram of its own, or
// make the host fault by shrinking a channel's work parameter block.
#include "e2e/E2eSupport.h"
#include "protocol/ChannelCmdMsg.h"
#include "protocol/CommandTable.h"
#include "support/ObjectFiles.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvane::testing {
namespace {

class HostileTest : public ModuleTest {
  protected:
    // A local stranger's stop is dropped; the master's own still ends the accessor.
    void strangersStopIsDroppedAndTheMastersWorks() {
        const ChannelId id = addChannel();
        ASSERT_EQ(manager->StartChannel(&id), ERR_OK);
        const uint16_t localPort =
            withRecord(id, [](const ChannelInfo* channel) { return channel->m_localPort; });
        ASSERT_NE(localPort, 0);

        ChannelCmdMsg stop;
        stop.cmdID = StopChannel_ID;
        stop.tick = 4242;
        stop.channelId = id;
        uint8_t bytes[ChannelCmdMsg::kFixedSize];
        ASSERT_EQ(stop.serialize(bytes, sizeof bytes), ChannelCmdMsg::kFixedSize);
        // A local stranger: the right address, but a port that is not the master's.
        UdpSocket stranger;
        ASSERT_TRUE(stranger.create(platform::SocketType::Datagram));
        ASSERT_TRUE(stranger.bind(0, "127.0.0.1"));
        ASSERT_NE(stranger.boundPort(), port);
        ASSERT_EQ(stranger.sendTo(bytes, sizeof bytes, "127.0.0.1", localPort),
                  static_cast<int>(sizeof bytes));

        const Journal journal(id);
        const std::vector<std::string> blocks = journal.linesStartingWith("block ");
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back().find(" masterPort=0 "), std::string::npos) << blocks.back();
        ASSERT_TRUE(eventually([&] { return journal.count("drop 111 4242 foreign") == 1; }));
        EXPECT_EQ(journal.count("exec 111 "), 0u);
        EXPECT_EQ(journal.count("stop"), 0u);
        EXPECT_TRUE(accessorRuns(id));

        EXPECT_EQ(manager->StopChannel(&id), ERR_OK);
        EXPECT_EQ(journal.count("stop"), 1u);
        EXPECT_TRUE(logged("通知退出成功，accessor自己退出，频道ID：" + std::string(id.code, 4) +
                           std::to_string(id.number) + "---ChannelManager::StopChannel_noLock"));
    }
};

TEST_F(HostileTest, AStrangersStopIsDroppedAndTheMastersStillWorks) {
    strangersStopIsDroppedAndTheMastersWorks();
}

// A stop resets the port; a start without InitCorvane then listens on a port the system chose.
// The block must name that port, or the accessor could not tell the master from a stranger.
TEST_F(HostileTest, AfterARestartOnASystemChosenPortStrangersAreStillDropped) {
    ASSERT_EQ(manager->StopCorvane(), ERR_OK);
    ASSERT_EQ(manager->StartCorvane(), ERR_OK);
    strangersStopIsDroppedAndTheMastersWorks();
}

#if defined(__linux__)
std::string blockFile(const ChannelId& id) {
    return objectFilePath(objectnames::workParamBlock(id).c_str());
}

// Where the master used to serialise straight into its view, a shrunk file meant SIGBUS.
TEST_F(HostileTest, AShrunkWorkParamBlockFailsTheStartInsteadOfFaulting) {
    for (const off_t length : {off_t{0}, off_t{4096}, off_t{4096 + 1000}}) {
        SCOPED_TRACE(length);
        const ChannelId id = addChannel();
        const int fd = open(blockFile(id).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << blockFile(id);
        EXPECT_EQ(ftruncate(fd, length), 0);
        close(fd);
        EXPECT_EQ(manager->StartChannel(&id), ERR_MAPPING);
        EXPECT_FALSE(accessorRuns(id));
        EXPECT_EQ(Journal(id).count("start "), 0u);
        EXPECT_EQ(manager->RemoveChannel(&id), ERR_OK);
    }
}
#endif

}  // namespace
}  // namespace corvane::testing
