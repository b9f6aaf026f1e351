// Owning pointer to an object whose class the owner's header only declares.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace corvane {

// The deleter is bound where the object is made, so the owner's header and constructor need only
// a declaration of T.
template <class T>
using OwnedPtr = std::unique_ptr<T, void (*)(T*)>;

// Null when memory runs out; exceptions of T's constructor pass through.
template <class T, class... Args>
OwnedPtr<T> makeOwned(Args&&... args) {
    return OwnedPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...),
                       [](T* object) { delete object; });
}

// An OwnedPtr that other threads may read while its owner replaces it: the object is published
// with release and read with acquire, so a reader sees either null or a finished object. The
// owner must still keep the object alive while readers can use it.
template <class T>
class PublishedPtr {
  public:
    PublishedPtr() = default;
    ~PublishedPtr() { reset(); }
    PublishedPtr(const PublishedPtr&) = delete;
    PublishedPtr& operator=(const PublishedPtr&) = delete;

    PublishedPtr& operator=(OwnedPtr<T>&& owned) {
        void (*deleter)(T*) = owned.get_deleter();
        T* object = owned.release();
        replace(object, deleter);
        return *this;
    }
    void reset() { replace(nullptr, nullptr); }

    T* get() const { return m_object.load(std::memory_order_acquire); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    bool operator!=(std::nullptr_t) const { return get() != nullptr; }

  private:
    void replace(T* object, void (*deleter)(T*)) {
        T* old = m_object.exchange(object, std::memory_order_acq_rel);
        void (*oldDeleter)(T*) = m_deleter;
        m_deleter = deleter;
        if (old != nullptr && oldDeleter != nullptr) {
            oldDeleter(old);
        }
    }

    std::atomic<T*> m_object{nullptr};
    void (*m_deleter)(T*) = nullptr;  // written by the owner only
};

}  // namespace corvane
