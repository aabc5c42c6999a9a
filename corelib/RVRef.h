// Intrusive reference counting for the objects that implement interfaces (listeners, modules,
// commands, streams, statements). A new object starts with a count of 1, so wrapping it in an
// RVAutoPtr adopts that one reference. The count is atomic: an object may be handed between threads
// and released on any of them; the thread that drops the last reference deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "corelib/RVException.h"

namespace rv {

class RVRef {
public:
    RVRef() = default;
    // A copy is a new object, owned once; the count is never copied.
    RVRef(const RVRef&) noexcept {}
    RVRef& operator=(const RVRef&) noexcept { return *this; }
    virtual ~RVRef() = default;

    void addRef() const noexcept { referenceCount.fetch_add(1, std::memory_order_relaxed); }

    void releaseRef() const noexcept {
        // acq_rel: the deleting thread must see every write made by the other holders.
        if (referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // For diagnostics and tests only: another thread may change it at any moment.
    int32_t useCount() const noexcept { return referenceCount.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> referenceCount{1};
};

// A counted object with a second construction step that may fail.
class RVObjectRef : public RVRef {
public:
    virtual bool init() { return true; }
};

// Owning pointer to an RVRef object. C is the type through which the count is reached.
template <class T, class C = T>
class RVAutoPtr {
public:
    RVAutoPtr() noexcept = default;
    RVAutoPtr(std::nullptr_t) noexcept {}
    // Adopts the reference the caller holds: the count is not changed.
    RVAutoPtr(T* object) noexcept : pointer(object) {}

    RVAutoPtr(const RVAutoPtr& other) noexcept : pointer(other.pointer) { acquire(pointer); }
    RVAutoPtr(RVAutoPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}

    template <class U, class D, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RVAutoPtr(const RVAutoPtr<U, D>& other) noexcept : pointer(other.get()) {
        acquire(pointer);
    }

    ~RVAutoPtr() { release(pointer); }

    // Adopts the new object; the old one is released only after the new one is held.
    RVAutoPtr& operator=(T* object) noexcept {
        if (object != pointer) {
            T* old = std::exchange(pointer, object);
            release(old);
        }
        return *this;
    }

    // The new reference is taken before the old one is dropped, so `p = p->next` is safe even when
    // p holds the last reference to the object that owns `next`.
    RVAutoPtr& operator=(const RVAutoPtr& other) noexcept {
        if (this != &other) {
            T* incoming = other.pointer;
            acquire(incoming);
            T* old = std::exchange(pointer, incoming);
            release(old);
        }
        return *this;
    }

    RVAutoPtr& operator=(RVAutoPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(pointer, std::exchange(other.pointer, nullptr));
            release(old);
        }
        return *this;
    }

    T* operator->() const {
        if (!pointer)
            throw RVNullPointerException(0);
        return pointer;
    }
    T& operator*() const { return *operator->(); }

    T* get() const noexcept { return pointer; }
    bool isNull() const noexcept { return pointer == nullptr; }
    explicit operator bool() const noexcept { return pointer != nullptr; }

    void swap(RVAutoPtr& other) noexcept { std::swap(pointer, other.pointer); }

private:
    static void acquire(T* object) noexcept {
        if (object)
            static_cast<const C*>(object)->addRef();
    }
    static void release(T* object) noexcept {
        if (object)
            static_cast<const C*>(object)->releaseRef();
    }

    T* pointer = nullptr;
};

template <class T, class C, class U, class D>
bool operator==(const RVAutoPtr<T, C>& a, const RVAutoPtr<U, D>& b) noexcept {
    return a.get() == b.get();
}
template <class T, class C, class U, class D>
bool operator!=(const RVAutoPtr<T, C>& a, const RVAutoPtr<U, D>& b) noexcept {
    return a.get() != b.get();
}

}  // namespace rv
