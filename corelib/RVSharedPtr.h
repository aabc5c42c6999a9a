// Non-intrusive shared ownership for values that derive from nothing (cancellation tokens, XML
// nodes, extraction targets, tree nodes). The count lives in its own small block, allocated even for
// an empty pointer, and is changed atomically: copies of one group may be made and dropped on any
// thread. A single RVSharedPtr object is not itself thread-safe: don't assign it on one thread while
// another reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "corelib/RVException.h"

namespace rv {

// Counter policy: owns a pointer to the shared count block.
class RVReferenceCounter {
public:
    void create() { count = new std::atomic<int32_t>(1); }
    void increment() noexcept { count->fetch_add(1, std::memory_order_seq_cst); }
    // Returns the count after the decrement; the caller that sees 0 destroys the group.
    int32_t decrement() noexcept { return count->fetch_sub(1, std::memory_order_seq_cst) - 1; }
    void destroy() noexcept {
        delete count;
        count = nullptr;
    }
    int32_t value() const noexcept { return count ? count->load() : 0; }
    void swap(RVReferenceCounter& other) noexcept { std::swap(count, other.count); }
    bool sameBlock(const RVReferenceCounter& other) const noexcept { return count == other.count; }

private:
    std::atomic<int32_t>* count = nullptr;
};

template <class T>
struct RVReleasePolicy {
    static void release(T* value) noexcept { delete value; }
};

template <class T, class Counter = RVReferenceCounter, class Release = RVReleasePolicy<T>>
class RVSharedPtr {
public:
    RVSharedPtr() : RVSharedPtr(static_cast<T*>(nullptr)) {}
    RVSharedPtr(std::nullptr_t) : RVSharedPtr(static_cast<T*>(nullptr)) {}

    // Takes ownership of value. Should the count block not be allocated, value is deleted and the
    // allocation failure propagates, so nothing leaks.
    explicit RVSharedPtr(T* value) : pointer(value) {
        try {
            counter.create();
        } catch (...) {
            Release::release(value);
            throw;
        }
    }

    RVSharedPtr(const RVSharedPtr& other) noexcept : counter(other.counter), pointer(other.pointer) {
        counter.increment();
    }

    template <class U, class UR, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RVSharedPtr(const RVSharedPtr<U, Counter, UR>& other) noexcept
        : counter(other.counter), pointer(other.pointer) {
        // Whichever holder drops the group last deletes through T*.
        static_assert(std::has_virtual_destructor_v<T>, "sharing a derived value needs a virtual destructor");
        counter.increment();
    }

    ~RVSharedPtr() { release(); }

    RVSharedPtr& operator=(const RVSharedPtr& other) noexcept {
        assign(other);
        return *this;
    }

    void assign(const RVSharedPtr& other) noexcept {
        if (this == &other)
            return;
        RVSharedPtr copy(other);
        counter.swap(copy.counter);
        std::swap(pointer, copy.pointer);
        // copy now holds the previous pair and releases it on leaving.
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
    int32_t useCount() const noexcept { return counter.value(); }
    bool sharesGroupWith(const RVSharedPtr& other) const noexcept {
        return counter.sameBlock(other.counter);
    }

private:
    template <class U, class UC, class UR>
    friend class RVSharedPtr;

    void release() noexcept {
        if (counter.decrement() != 0)
            return;
        if (pointer)
            Release::release(pointer);
        pointer = nullptr;
        counter.destroy();
    }

    Counter counter;
    T* pointer = nullptr;
};

}  // namespace rv
