// Opaque operating-system handle and the RAII owner used for every handle of this layer.
#pragma once

#include <utility>

namespace corvane::platform {

// A HANDLE on Windows; on Linux a pointer to a LinuxObject. Null means "no object".
using NativeHandle = void*;

// Closes any handle this layer hands out (events, mutexes, shared memory, threads, processes).
void closeHandle(NativeHandle handle);

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) : m_handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    NativeHandle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    NativeHandle release() { return std::exchange(m_handle, nullptr); }
    void reset(NativeHandle handle = nullptr) {
        NativeHandle old = std::exchange(m_handle, handle);
        if (old) {
            closeHandle(old);
        }
    }

  private:
    NativeHandle m_handle = nullptr;
};

}  // namespace corvane::platform
