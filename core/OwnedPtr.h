// Owning pointer to an object whose class the owner's header only declares.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace corvane {

// The deleter is bound where the object is made, so the owner's header and constructor need only
// a declaration of T. Null until set; reset() destroys.
template <class T>
using OwnedPtr = std::unique_ptr<T, void (*)(T*)>;

template <class T>
OwnedPtr<T> emptyOwned() {
    return OwnedPtr<T>(nullptr, nullptr);
}

// Null when memory runs out; exceptions of T's constructor pass through.
template <class T, class... Args>
OwnedPtr<T> makeOwned(Args&&... args) {
    return OwnedPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...),
                       [](T* object) { delete object; });
}

}  // namespace corvane
