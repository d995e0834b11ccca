// Counted references of the partition manager. Sector devices, device
// mappers and observers are owned through shared references (with weak
// references beside them); a few objects carry their own count and are held
// through intrusive references.
//
// Shared references are the standard library's: the count block holds a use
// count and a weak count, copies change them atomically, and locking an
// expired weak reference throws BadWeakPtr.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace Fdisk {

template <class T>
using SharedPtr = std::shared_ptr<T>;
template <class T>
using WeakPtr = std::weak_ptr<T>;
using BadWeakPtr = std::bad_weak_ptr;

// Weak to shared; throws BadWeakPtr when the object is gone.
template <class T>
SharedPtr<T> LockStrict(const WeakPtr<T>& weak) {
    return SharedPtr<T>(weak);
}

// Base of objects held through IntrusivePtr. An object starts with count 0
// and is handed to its first reference; the last release deletes it.
class RefObject {
public:
    RefObject() = default;
    RefObject(const RefObject&) {}
    RefObject& operator=(const RefObject&) { return *this; }
    virtual ~RefObject() = default;

    void AddRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The virtual destructor frees the whole object from wherever
            // this base lies in it; optimised builds see only the base's
            // offset and warn wrongly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
            delete this;
#pragma GCC diagnostic pop
        }
    }
    int32_t RefCount() const noexcept {
        return count_.load(std::memory_order_relaxed);
    }

private:
    mutable std::atomic<int32_t> count_{0};
};

template <class T>
class IntrusivePtr {
public:
    IntrusivePtr() noexcept = default;
    IntrusivePtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    IntrusivePtr(const IntrusivePtr& o) noexcept : IntrusivePtr(o.p_) {}
    IntrusivePtr(IntrusivePtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    IntrusivePtr(const IntrusivePtr<U>& o) noexcept : IntrusivePtr(o.get()) {}
    ~IntrusivePtr() {
        if (p_) p_->Release();
    }
    IntrusivePtr& operator=(IntrusivePtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { IntrusivePtr().swap(*this); }
    void swap(IntrusivePtr& o) noexcept { std::swap(p_, o.p_); }

private:
    T* p_ = nullptr;
};

}  // namespace Fdisk
