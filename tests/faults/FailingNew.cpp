// The replacement operators. A static program (the Windows build links everything statically)
// routes every allocation of the C++ library and of the module's code through them.
#include "faults/FailingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace corvane::testing {
namespace {

// Plain values only: reading them allocates nothing, on either toolchain.
thread_local long t_countdown = 0;  // 0: not armed
// Set when the countdown reaches zero and kept until the next FailAllocation is constructed, so
// failed() can still report it after the failing allocation has returned.
thread_local bool t_failed = false;
// Shared by every thread, so it is atomic; a failing allocation on any thread reads it.
std::atomic<size_t> g_failSize{0};  // 0: none
// Counts the failures caused by a size match only; countdown failures are not added here.
std::atomic<long> g_sizeFailures{0};

// The countdown is checked first and returns early, so an allocation that fails by countdown is
// not counted in g_sizeFailures even if its size also matches. For n = 3 the counter goes 3→2, 2→1
// and 1→0, so the third call fails. After that the counter stays at 0 and nothing more fails by
// countdown.
bool failHere(size_t size) {
    if (t_countdown > 0 && --t_countdown == 0) {
        t_failed = true;
        return true;
    }
    const size_t failSize = g_failSize.load(std::memory_order_relaxed);
    if (failSize != 0 && size == failSize) {
        g_sizeFailures.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void* allocate(size_t size) noexcept {
    if (failHere(size)) {
        return nullptr;
    }
    // A zero-byte request asks malloc for one byte, so operator new gets a real block rather than
    // whatever malloc gives for zero.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(size_t size, std::align_val_t alignment) noexcept {
    // Matches on the size as requested, before zero is raised to 1.
    if (failHere(size)) {
        return nullptr;
    }
    const size_t align = static_cast<size_t>(alignment);
    if (size == 0) {
        size = 1;
    }
#if defined(_WIN32)
    return _aligned_malloc(size, align);
#else
    void* memory = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller ones are
    // raised to it. It reports failure by its return code, which is turned into null here.
    return posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align, size) == 0
               ? memory
               : nullptr;
#endif
}

void release(void* memory) noexcept {
    std::free(memory);
}

// Memory from allocateAligned must come back here: on Windows, _aligned_malloc blocks have to be
// freed with _aligned_free, not free.
void releaseAligned(void* memory) noexcept {
#if defined(_WIN32)
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

// Gives the throwing forms their std::bad_alloc; the nothrow forms return allocate's null
// directly.
void* orThrow(void* memory) {
    if (!memory) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

// Clears any earlier failure before arming. An n of 0 or less never passes the t_countdown > 0
// test, so nothing fails.
FailAllocation::FailAllocation(long n) {
    t_failed = false;
    t_countdown = n;
}

FailAllocation::~FailAllocation() {
    // Only disarms; t_failed is left as it was.
    t_countdown = 0;
}

bool FailAllocation::failed() const {
    return t_failed;
}

FailAllocationsOfSize::FailAllocationsOfSize(size_t size) {
    // The count is reset before the size is stored, so failures() counts only allocations that
    // fail while this object lives.
    g_sizeFailures.store(0);
    g_failSize.store(size);
}

FailAllocationsOfSize::~FailAllocationsOfSize() {
    // Stops further failures; the failure count keeps its last value.
    g_failSize.store(0);
}

long FailAllocationsOfSize::failures() const {
    return g_sizeFailures.load();
}

}  // namespace corvane::testing

using corvane::testing::allocate;
using corvane::testing::allocateAligned;
using corvane::testing::orThrow;
using corvane::testing::release;
using corvane::testing::releaseAligned;

void* operator new(std::size_t size) {
    return orThrow(allocate(size));
}
void* operator new[](std::size_t size) {
    return orThrow(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return orThrow(allocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return orThrow(allocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

// The sized and nothrow forms of delete ignore their extra arguments and free in the same way.
void operator delete(void* memory) noexcept {
    release(memory);
}
void operator delete[](void* memory) noexcept {
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}
// Every aligned delete goes to releaseAligned, matching the allocateAligned behind the aligned new
// forms.
void operator delete(void* memory, std::align_val_t) noexcept {
    releaseAligned(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    releaseAligned(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    releaseAligned(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    releaseAligned(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(memory);
}
