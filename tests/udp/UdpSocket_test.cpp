// The UDP socket over real loopback sockets: binding, sending, receiving, closing, exceptions.
#include "udp/UdpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TimedThread.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Process.h"

namespace corvane {
namespace {

using testing::TimedThread;

// Timeout in milliseconds shared by every readability wait in these tests and by the wait for the
// child process to end.
constexpr uint32_t kWaitMs = 20000;  // generous: Wine runs emulated here

// A socket bound to a free loopback port.
struct Peer {
    // Bound and created in the constructor; its destructor closes the port at the end of each
    // Peer's scope.
    UdpSocket socket;
    // Port the system picked for the socket, read back after binding to port 0.
    uint16_t port = 0;

    // Uses EXPECT rather than ASSERT because fatal assertions cannot be used in a constructor, so
    // a failure is recorded and construction carries on. Binding to port 0 lets the system choose
    // a free port, and boundPort then reads it back.
    explicit Peer(const char* ip = "127.0.0.2") {
        EXPECT_TRUE(socket.create(platform::SocketType::Datagram));
        EXPECT_TRUE(socket.bind(0, ip));
        port = socket.boundPort();
        EXPECT_NE(port, 0);
    }

    // The ASSERT returns only from this helper, not from the calling test. sendTo must report that
    // every byte was sent, so a short send also fails.
    void send(const std::string& bytes, uint16_t to, const char* ip = "127.0.0.1") {
        ASSERT_EQ(socket.sendTo(bytes.data(), int(bytes.size()), ip, to), int(bytes.size()));
    }

    // Waits for a datagram, then reads one. Any length of zero or less comes back as an empty
    // string, so callers compare only the text.
    std::string receive() {
        EXPECT_TRUE(socket.waitReadable(kWaitMs));
        char buffer[4116] = {};
        char ip[16] = {};
        uint16_t port = 0;
        int length = socket.recvFrom(buffer, sizeof(buffer), ip, &port);
        return length > 0 ? std::string(buffer, size_t(length)) : std::string();
    }
};

// ip is the text given to bind; bound is the text boundAddress must then report.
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
                                           BindCase{"127.0.0.2", "127.0.0.2"},
                                           // Every width of a part, and a zero inside.
                                           BindCase{"127.10.100.255", "127.10.100.255"},
                                           BindCase{"127.255.0.30", "127.255.0.30"}));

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

// A taken port makes bind throw instead of returning false. The text starts with the ip:port
// prefix, the error code follows it, and it contains ". please check."; the exception's code field
// is 1.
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
        // Calling rfind with position 0 returns 0 only when the text starts with expected.
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(". please check."), std::string::npos);
        EXPECT_EQ(e.code, 1);
    }
}

// Without create, the handle stays kNoSocket, and bind and close return false instead of throwing.
TEST(UdpSocket, WithoutASocketBindAndCloseReturnFalse) {
    UdpSocket socket;
    EXPECT_EQ(socket.handle, platform::kNoSocket);
    EXPECT_FALSE(socket.isValid());
    EXPECT_FALSE(socket.bind(0, "127.0.0.1"));
    EXPECT_FALSE(socket.close());
    EXPECT_EQ(socket.handle, platform::kNoSocket);
}

// After close the handle holds 0, not kNoSocket. A second close still returns false and leaves it
// at 0.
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
    // The length 3 keeps the embedded zero byte, which checks that data is passed by length and
    // not as C text.
    sender.send(std::string("a\0b", 3), receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    char buffer[16] = {};
    char ip[16];
    // Filling ip with 'x' makes EXPECT_STREQ prove that recvFrom writes its own terminator.
    std::memset(ip, 'x', sizeof(ip));
    uint16_t port = 0;
    ASSERT_EQ(receiver.socket.recvFrom(buffer, sizeof(buffer), ip, &port), 3);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, sender.port);

    sender.send("again", receiver.port, "127.0.0.2");
    ASSERT_TRUE(receiver.socket.waitReadable(kWaitMs));
    // A null ip pointer is accepted; only the port is reported then.
    EXPECT_EQ(receiver.socket.recvFrom(buffer, sizeof(buffer), nullptr, &port), 5);
}

// An empty datagram makes recvFrom throw KvBadDatagramException. The sender's address and port are
// still filled in first, and the following datagram is read normally.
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
        EXPECT_NE(dynamic_cast<const KvBadDatagramException*>(&e), nullptr);
    }
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, sender.port);
    EXPECT_EQ(receiver.receive(), "next");
}

// A 5000-byte datagram overflows the 4116-byte buffer and throws KvBadDatagramException. The port
// is still reported, and the overlong datagram is dropped whole, so the next read returns "next"
// and no leftover bytes.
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
        EXPECT_NE(dynamic_cast<const KvBadDatagramException*>(&e), nullptr);
    }
    EXPECT_EQ(port, sender.port);
    EXPECT_EQ(receiver.receive(), "next");
}

// gone closes at the end of its scope, so deadPort has no listener. After disableUdpConnReset
// succeeds, sending there must not disturb master's next receive.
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

// A close on the test thread must end a recvFrom blocked on another thread. It throws the general
// receive error, not KvBadDatagramException.
TEST(UdpSocket, CloseWakesABlockedReceiver) {
    UdpSocket socket;
    ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
    ASSERT_TRUE(socket.bind(0, "127.0.0.2"));
    const uint16_t port = socket.boundPort();
    std::string caught;
    bool aboutADatagram = false;
    TimedThread receiver([&] {
        char buffer[64];
        uint16_t source;
        try {
            socket.recvFrom(buffer, sizeof(buffer), nullptr, &source);
        } catch (const KvSocketException& e) {
            caught = e.what();
            aboutADatagram = dynamic_cast<const KvBadDatagramException*>(&e) != nullptr;
        }
    });
    // The close is only made after awaitUser reports true.
    ASSERT_TRUE(testing::awaitUser(socket));
    // Let it reach the system's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(socket.close());
    testing::joinWokenReceiver(receiver, "127.0.0.2", port);
    EXPECT_EQ(caught.rfind("Socket Exception: Error occured while receiving Data. ErrCode:", 0), 0u)
        << caught;
    EXPECT_FALSE(aboutADatagram);
}

// A descriptor the system hands out again right after a close must never be read by a receive
// that was on its way into the closed socket.
TEST(UdpSocket, ReceiverOfAClosedSocketNeverGetsTheNextSocketsDatagram) {
    Peer sender("127.0.0.3");
    // Fifty rounds. Even rounds close while the receive is in progress; odd rounds close straight
    // away, so the close can come before recvFrom starts.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        UdpSocket closing;
        ASSERT_TRUE(closing.create(platform::SocketType::Datagram));
        ASSERT_TRUE(closing.bind(0, "127.0.0.2"));
        const uint16_t closingPort = closing.boundPort();
        bool threw = false;
        std::string received;
        TimedThread receiver([&] {
            char buffer[64];
            uint16_t source;
            try {
                int length = closing.recvFrom(buffer, sizeof(buffer), nullptr, &source);
                received.assign(buffer, size_t(length > 0 ? length : 0));
            } catch (const KvSocketException&) {
                threw = true;
            }
        });
        // Closed while the receive is under way, or at any moment around its start.
        if (round % 2 == 0) {
            ASSERT_TRUE(testing::awaitUser(closing));
        }
        ASSERT_TRUE(closing.close());
        // Made right after the close so it can get the descriptor just released. Its datagram must
        // reach only next, while the old receiver throws and reads nothing.
        Peer next;
        const std::string datagram = "for the next socket " + std::to_string(round);
        sender.send(datagram, next.port, "127.0.0.2");
        testing::joinWokenReceiver(receiver, "127.0.0.2", closingPort);
        EXPECT_TRUE(threw);
        EXPECT_EQ(received, "");
        EXPECT_EQ(next.receive(), datagram);
        // Stops at the first failing round so one fault does not repeat fifty times.
        if (HasFailure()) {
            return;
        }
    }
}

// Ends the child when the test does.
struct ChildProcess {
    platform::UniqueHandle process;
    ~ChildProcess() {
        if (process) {
            platform::killProcess(process.get());
            platform::waitFor(process.get(), kWaitMs);
        }
    }
};

// The child is started while the socket is open, then the socket is closed at the end of its
// scope. Binding the same port again must succeed while the child is still running.
TEST(UdpSocket, ChildProcessDoesNotKeepTheSocket) {
#ifdef _WIN32
    const char* program = "object_holder.exe";
#else
    const char* program = "object_holder";
#endif
    // One argument, matching the count of 1 passed to startSiblingProcess.
    const char* const arguments[] = {"hang"};
    ChildProcess child;
    uint16_t port;
    {
        UdpSocket socket;
        ASSERT_TRUE(socket.create(platform::SocketType::Datagram));
        ASSERT_TRUE(socket.bind(0, "127.0.0.2"));
        port = socket.boundPort();
        child.process.reset(platform::startSiblingProcess(program, arguments, 1));
        ASSERT_TRUE(child.process);
    }
    // Had the child inherited the socket, the port would still be taken.
    UdpSocket again;
    ASSERT_TRUE(again.create(platform::SocketType::Datagram));
    try {
        EXPECT_TRUE(again.bind(port, "127.0.0.2"));
    } catch (const KvSocketException& e) {
        ADD_FAILURE() << e.what();
    }
    uint32_t exitCode = 0;
    // processExitCode returning false means the child has not ended, so the bind above was checked
    // while the child was still alive.
    EXPECT_FALSE(platform::processExitCode(child.process.get(), &exitCode)) << "the child ended";
}

// Both an address that gets rejected and a closed socket throw with the same send prefix.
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

// second is destroyed without ever calling create. Once both sockets are gone, create on a new
// socket must still succeed.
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

TEST(UdpSocket, DestroyingOneSocketLeavesTheOtherWorking) {
    // Runs both destruction orders, so neither creation order nor destruction order affects the
    // remaining socket.
    for (bool firstGoes : {true, false}) {
        SCOPED_TRACE(firstGoes ? "the first made goes" : "the second made goes");
        auto first = std::make_unique<Peer>();
        auto second = std::make_unique<Peer>();
        Peer& kept = firstGoes ? *second : *first;
        (firstGoes ? first : second).reset();
        // The kept socket sends to its own port, so it needs no other socket.
        kept.send("to myself", kept.port, "127.0.0.2");
        EXPECT_EQ(kept.receive(), "to myself");
    }
}

// A 2000-character text is cut to 1023 characters. A copy keeps the code and the text, and
// KvSocketException can be caught as KvGeneralException.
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
