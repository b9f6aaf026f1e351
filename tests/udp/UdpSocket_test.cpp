// The UDP socket over real loopback sockets: binding, sending, receiving, closing, exceptions.
#include "udp/UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

constexpr uint32_t kWaitMs = 20000;  // generous: Wine runs emulated here

// A socket bound to a free loopback port.
struct Peer {
    UdpSocket socket;
    uint16_t port = 0;

    explicit Peer(const char* ip = "127.0.0.2") {
        EXPECT_TRUE(socket.create(platform::SocketType::Datagram));
        EXPECT_TRUE(socket.bind(0, ip));
        port = socket.boundPort();
        EXPECT_NE(port, 0);
    }

    void send(const std::string& bytes, uint16_t to, const char* ip = "127.0.0.1") {
        ASSERT_EQ(socket.sendTo(bytes.data(), int(bytes.size()), ip, to), int(bytes.size()));
    }

    std::string receive() {
        EXPECT_TRUE(socket.waitReadable(kWaitMs));
        char buffer[4116] = {};
        char ip[16] = {};
        uint16_t port = 0;
        int length = socket.recvFrom(buffer, sizeof(buffer), ip, &port);
        return length > 0 ? std::string(buffer, size_t(length)) : std::string();
    }
};

struct BindCase {
    const char* ip;
    const char* bound;
};

class BindRule : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindRule, ChoosesTheLocalAddress) {
    UdpSocket socket;
    ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
    ASSERT_TRUE(socket.bind(0, GetParam().ip));
    char bound[16] = {};
    ASSERT_TRUE(socket.boundAddress(bound));
    EXPECT_STREQ(bound, GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(Texts, BindRule,
                         ::testing::Values(BindCase{"127.0.0.1", "0.0.0.0"},
                                           BindCase{"no.such.address", "0.0.0.0"},
                                           BindCase{"", "0.0.0.0"},
                                           BindCase{"127.0.0.2", "127.0.0.2"}));

TEST(UdpSocket, LoopbackTextListensOnEveryInterface) {
    Peer listener("127.0.0.1");
    Peer sender;
    sender.send("via .3", listener.port, "127.0.0.3");
    EXPECT_EQ(listener.receive(), "via .3");
}

TEST(UdpSocket, OtherAddressListensOnlyThere) {
    Peer listener("127.0.0.2");
    Peer sender("127.0.0.3");
#ifndef _WIN32
    // Wine binds such a socket to the whole interface, so only a native run can see this.
    sender.send("lost", listener.port, "127.0.0.1");
#endif
    sender.send("kept", listener.port, "127.0.0.2");
    EXPECT_EQ(listener.receive(), "kept");
}

TEST(UdpSocket, BindOnATakenPortThrowsWithTheText) {
    Peer first;
    UdpSocket second;
    ASSERT_TRUE(second.create(platform::SocketType::Datagram));
    try {
        second.bind(first.port, "127.0.0.2");
        FAIL() << "bind did not throw";
    } catch (const KvSocketException& e) {
        std::string expected = "Socket Exception: bind ip 127.0.0.2:" + std::to_string(first.port) +
                               " error, ErrCode: ";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(". please check."), std::string::npos);
        EXPECT_EQ(e.code, 1);
    }
}

TEST(UdpSocket, WithoutASocketBindAndCloseReturnFalse) {
    UdpSocket socket;
    EXPECT_EQ(socket.handle, platform::kNoSocket);
    EXPECT_FALSE(socket.isValid());
    EXPECT_FALSE(socket.bind(0, "127.0.0.1"));
    EXPECT_FALSE(socket.close());
    EXPECT_EQ(socket.handle, platform::kNoSocket);
}

TEST(UdpSocket, CloseTwiceReturnsFalseTheSecondTime) {
    UdpSocket socket;
    ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
    EXPECT_TRUE(socket.isValid());
    EXPECT_TRUE(socket.close());
    EXPECT_EQ(socket.handle, 0);
    EXPECT_FALSE(socket.isValid());
    EXPECT_FALSE(socket.close());
    EXPECT_EQ(socket.handle, 0);
}

TEST(UdpSocket, ReceivesWithTheSender) {
    Peer receiver;
    // Bound to every interface: the system then sends from 127.0.0.1. (Wine does that for a
    // socket bound to one loopback address too.)
    Peer sender("127.0.0.1");
    sender.send(std::string("a\0b", 3), receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    char buffer[16] = {};
    char ip[16];
    std::memset(ip, 'x', sizeof(ip));
    uint16_t port = 0;
    ASSERT_EQ(receiver.socket.recvFrom(buffer, sizeof(buffer), ip, &port), 3);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, sender.port);

    sender.send("again", receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    EXPECT_EQ(receiver.socket.recvFrom(buffer, sizeof(buffer), nullptr, &port), 5);
}

TEST(UdpSocket, EmptyDatagramThrowsAndLeavesTheSocketUsable) {
    Peer receiver;
    Peer sender("127.0.0.1");
    sender.send("", receiver.port, "127.0.0.2");
    sender.send("next", receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    char buffer[16];
    char ip[16] = {};
    uint16_t port = 0;
    try {
        receiver.socket.recvFrom(buffer, sizeof(buffer), ip, &port);
        FAIL() << "an empty datagram did not throw";
    } catch (const KvSocketException& e) {
        EXPECT_STREQ(e.what(), "Udp Socket has closed by Remote");
    }
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, sender.port);
    EXPECT_EQ(receiver.receive(), "next");
}

TEST(UdpSocket, DatagramLongerThanTheBufferThrowsAndLeavesTheSocketUsable) {
    Peer receiver;
    Peer sender("127.0.0.3");
    sender.send(std::string(5000, 'L'), receiver.port, "127.0.0.2");
    sender.send("next", receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    std::vector<char> buffer(4116);
    uint16_t port = 0;
    try {
        receiver.socket.recvFrom(buffer.data(), int(buffer.size()), nullptr, &port);
        FAIL() << "an over-long datagram did not throw";
    } catch (const KvSocketException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Socket Exception: Error occured while receiving "
                                              "Data. ErrCode:",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(port, sender.port);
    EXPECT_EQ(receiver.receive(), "next");
}

TEST(UdpSocket, SendToAPortWithoutListenerLeavesReceivingAlone) {
    uint16_t deadPort;
    {
        Peer gone;
        deadPort = gone.port;
    }
    Peer master("127.0.0.1");
    ASSERT_TRUE(UdpSocket::disableUdpConnReset(master.socket.handle));
    master.send("nobody", deadPort, "127.0.0.2");
    Peer sender;
    sender.send("still here", master.port, "127.0.0.1");
    EXPECT_EQ(master.receive(), "still here");
}

TEST(UdpSocket, CloseWakesABlockedReceiver) {
    UdpSocket socket;
    ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
    ASSERT_TRUE(socket.bind(0, "127.0.0.2"));
    std::string caught;
    std::thread receiver([&] {
        char buffer[64];
        uint16_t port;
        try {
            socket.recvFrom(buffer, sizeof(buffer), nullptr, &port);
        } catch (const KvSocketException& e) {
            caught = e.what();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(socket.close());
    receiver.join();
    EXPECT_EQ(caught.rfind("Socket Exception: Error occured while receiving Data. ErrCode:", 0), 0u)
        << caught;
}

TEST(UdpSocket, SendFailuresThrowTheSendText) {
    const std::string prefix = "Socket Exception: Error occured while sending Data. ErrCode: ";
    UdpSocket socket;
    ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
    // An unparsable text turns into the broadcast address, which a plain socket may not use.
    try {
        socket.sendTo("x", 1, "bogus", 9);
        FAIL() << "send to the broadcast address did not throw";
    } catch (const KvSocketException& e) {
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
    ASSERT_TRUE(socket.close());
    try {
        socket.sendTo("x", 1, "127.0.0.2", 9);
        FAIL() << "send on a closed socket did not throw";
    } catch (const KvSocketException& e) {
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
}

TEST(UdpSocket, SocketLibraryRestartsAfterTheLastRelease) {
    {
        UdpSocket first;
        UdpSocket second;
        ASSERT_TRUE(first.create(platform::SocketType::Datagram));
    }
#ifdef _WIN32
    // Nothing holds the library now: the system refuses new sockets.
    EXPECT_EQ(platform::openSocket(platform::SocketType::Datagram), platform::kNoSocket);
#endif
    UdpSocket again;
    EXPECT_TRUE(again.create(platform::SocketType::Datagram));
}

TEST(KvExceptions, CarryTextAndCodeAndCutLongTexts) {
    std::string longText(2000, 'x');
    KvTimeOutException timeout(longText.c_str(), 1);
    EXPECT_EQ(std::strlen(timeout.what()), 1023u);
    KvTimeOutException copy = timeout;
    EXPECT_EQ(copy.code, 1);
    EXPECT_STREQ(copy.what(), timeout.what());
    try {
        throw KvSocketException("text", 1);
    } catch (const KvGeneralException& e) {
        EXPECT_STREQ(e.what(), "text");
    }
}

}  // namespace
}  // namespace corvane
