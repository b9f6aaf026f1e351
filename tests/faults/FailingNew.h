// Test helper: this program's global operator new and new[] (every form), which fail on request.
#pragma once

#include <cstddef>

namespace corvane::testing {

// While it lives, the `n`th allocation from now on the calling thread fails (n = 1: the next
// one), and only that one: the throwing forms throw std::bad_alloc, the nothrow forms give null.
class FailAllocation {
  public:
    explicit FailAllocation(long n);
    ~FailAllocation();
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;

    // Whether the failure came: false when the thread made fewer than n allocations.
    bool failed() const;
};

// While it lives, every allocation of exactly `size` bytes fails, on any thread.
class FailAllocationsOfSize {
  public:
    explicit FailAllocationsOfSize(size_t size);
    ~FailAllocationsOfSize();
    FailAllocationsOfSize(const FailAllocationsOfSize&) = delete;
    FailAllocationsOfSize& operator=(const FailAllocationsOfSize&) = delete;

    // How many allocations failed so far.
    long failures() const;
};

}  // namespace corvane::testing
