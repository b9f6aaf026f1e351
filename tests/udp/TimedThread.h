// Test helpers: a thread a test waits for with a time limit, so a broken wake-up fails the test
// instead of hanging the whole run; and a wait for a socket call to be under way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "udp/UdpSocket.h"

namespace corvane::testing {

constexpr uint32_t kWakeLimitMs = 10000;  // generous: Wine runs emulated here

class TimedThread {
  public:
    // m_done named in the list: clang takes it for uninitialised there otherwise (templates only).
    template <class Body>
    explicit TimedThread(Body body) : m_done(), m_ended(m_done.get_future()) {
        m_thread = std::thread([this, body = std::move(body)]() mutable {
            body();
            m_done.set_value();
        });
    }
    ~TimedThread() {
        if (!joinWithin(kWakeLimitMs)) {
            giveUp();
        }
    }
    TimedThread(const TimedThread&) = delete;
    TimedThread& operator=(const TimedThread&) = delete;

    // True once the body has returned (and the thread is joined) within `ms`.
    bool joinWithin(uint32_t ms) {
        if (!m_thread.joinable()) {
            return true;
        }
        if (m_ended.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
            return false;
        }
        m_thread.join();
        return true;
    }

    // Ends the run: a thread still blocked cannot be left behind, it uses the test's objects.
    [[noreturn]] static void giveUp() {
        std::fprintf(stderr, "a test thread is still blocked; giving up\n");
        std::fflush(nullptr);
        std::_Exit(3);
    }

  private:
    std::promise<void> m_done;
    std::future<void> m_ended;
    std::thread m_thread;
};

// Waits until some thread is inside a call on `socket` (for a receiving thread: in recvFrom).
inline bool awaitUser(UdpSocket& socket, uint32_t ms = kWakeLimitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (socket.users() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Joins a thread that was blocked receiving on the socket at `ip`:`port` once that socket was
// closed. When the close did not wake it in time the test fails, and a datagram ends the wait
// where the system still delivers one to a shut-down socket (Wine does not: the run then ends).
inline void joinWokenReceiver(TimedThread& thread, const char* ip, uint16_t port) {
    if (thread.joinWithin(kWakeLimitMs)) {
        return;
    }
    ADD_FAILURE() << "the blocked receiver did not wake within " << kWakeLimitMs << " ms";
    UdpSocket rescuer;
    if (rescuer.create(platform::SocketType::Datagram)) {
        try {
            rescuer.sendTo("wake", 4, ip, port);
        } catch (const KvGeneralException&) {
        }
    }
    if (!thread.joinWithin(kWakeLimitMs)) {
        TimedThread::giveUp();
    }
}

}  // namespace corvane::testing
