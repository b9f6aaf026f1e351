// A dynamic library loaded by path, with symbol lookup; freed when its owner goes.
#pragma once

#include <string>
#include <utility>

namespace corvane::platform {

// Any function pointer converts to and from this one; callers cast to the real type.
using LibrarySymbol = void (*)();

// Null on failure.
void* loadLibrary(const std::string& path);
LibrarySymbol findSymbol(void* library, const char* name);
void freeLibrary(void* library);

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { reset(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept : m_library(other.release()) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            reset();
            m_library = other.release();
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool load(const std::string& path) {
        reset();
        m_library = loadLibrary(path);
        return m_library != nullptr;
    }
    bool isLoaded() const { return m_library != nullptr; }
    // Null when not loaded or not found.
    LibrarySymbol symbol(const char* name) const {
        return m_library ? findSymbol(m_library, name) : nullptr;
    }
    void reset() {
        if (void* old = release()) {
            freeLibrary(old);
        }
    }

  private:
    void* release() { return std::exchange(m_library, nullptr); }

    void* m_library = nullptr;
};

}  // namespace corvane::platform
