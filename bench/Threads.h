// Other threads of this process and the processes it started, looked at from outside, as the
// benchmark needs them to measure the library without changing it. Linux only: elsewhere nothing
// is found and nothing is held.
#pragma once

#include <cstddef>
#include <cstdint>

// This thread's system-wide identifier.
uint64_t benchThreadId();

// The one thread of this process other than `except` that is blocked receiving a datagram; 0
// when there is not exactly one.
uint64_t receivingThread(uint64_t except);
// The descriptor `thread` is blocked receiving on, or -1.
int receivingDescriptor(uint64_t thread);
// Sets a socket's receive buffer (as far as the system allows); false if refused.
bool growReceiveBuffer(int descriptor, int bytes);

// The one thread of this process blocked polling at least `descriptors` descriptors; 0 when there
// is not exactly one.
uint64_t pollingThread(size_t descriptors);

// The CPU time a thread of this process has had so far, in milliseconds; negative if unknown.
double threadCpuMs(uint64_t thread);

// When process `pid` started and what time it is now, in milliseconds on the same clock (since
// boot, to the system's clock tick); negative if unknown.
double processStartMs(uint32_t pid);
double sinceBootMs();

// Holds one thread of this process still (it waits inside a signal handler) until released, so
// that its work piles up for it meanwhile. Holds one thread at a time.
class ThreadHold {
  public:
    ThreadHold();
    ~ThreadHold();
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    // False when the thread could not be stopped within a second.
    bool hold(uint64_t thread);
    void release();

  private:
    int m_pipe[2] = {-1, -1};
    bool m_holding = false;
};
