// Process-wide objects created on first use.
//
// StaticObject<T>: an object built in place in static storage on its first
// use under a spin guard and never destroyed, so that it can be used during
// static initialisation and at exit in any order (the collector's control
// mutex, the class mutex of each singleton).
//
// Singleton<T>: one reference-counted instance of T that lives as long as
// somebody holds a counted reference to it. The first Instance() creates it,
// the release of the last reference destroys it, a later Instance() makes a
// new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "processor/mutex.h"
#include "processor/object.h"

namespace Processor {

template <class T>
class StaticObject {
public:
    constexpr StaticObject() noexcept {}
    StaticObject(const StaticObject&) = delete;
    StaticObject& operator=(const StaticObject&) = delete;

    T& Get() noexcept {
        T* p = ptr_.load(std::memory_order_acquire);
        if (p) return *p;
        int expected = 0;
        while (!guard_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
        p = ptr_.load(std::memory_order_relaxed);
        if (!p) {
            p = new (storage_) T();
            ptr_.store(p, std::memory_order_release);
        }
        guard_.fetch_sub(1, std::memory_order_release);
        return *p;
    }

private:
    std::atomic<int> guard_{0};
    std::atomic<T*> ptr_{nullptr};
    alignas(T) unsigned char storage_[sizeof(T)] = {};
};

// A recursive mutex that initialises itself (for StaticObject).
struct RecursiveMutex : Mutex {
    RecursiveMutex() noexcept { Init(); }
};

template <bool B>
class SingletonBase {};

template <class T, bool B>
class SingletonShutdown : public T, public SingletonBase<B> {};

template <class T, bool B = false>
class Singleton final : public SingletonShutdown<T, B> {
public:
    // A counted reference to the one instance, created when none exists.
    static RefPtr<T> Instance();

    // Called when the count drops to zero: clears the instance pointer and
    // deletes the object, unless Instance() took it again meanwhile.
    int32_t Destroy() override;

    static Mutex& ClassMutex() noexcept { return class_mutex_.Get(); }

    // The current instance without taking a reference (tests).
    static const T* Peek() noexcept { return instance_.load(std::memory_order_acquire); }

private:
    Singleton() = default;

    static std::atomic<Singleton*> instance_;
    static StaticObject<RecursiveMutex> class_mutex_;

    // Zero counts undone by Instance(): each one stands for a Destroy call
    // still on its way, which must keep the object. Under the class mutex.
    uint32_t revived_ = 0;
};

template <class T, bool B>
std::atomic<Singleton<T, B>*> Singleton<T, B>::instance_{nullptr};

template <class T, bool B>
constinit StaticObject<RecursiveMutex> Singleton<T, B>::class_mutex_;

template <class T, bool B>
RefPtr<T> Singleton<T, B>::Instance() {
    ScopedLock lock(ClassMutex());
    Singleton* s = instance_.load(std::memory_order_acquire);
    if (s) {
        // A count that was zero means a Destroy is pending for it; it will
        // find the revival and keep the object.
        if (s->AddRef() == 1) ++s->revived_;
        RefPtr<T> r(static_cast<T*>(s));
        s->Release();  // never the last: r holds one
        return r;
    }
    s = new Singleton();
    instance_.store(s, std::memory_order_release);
    return RefPtr<T>(static_cast<T*>(s));
}

template <class T, bool B>
int32_t Singleton<T, B>::Destroy() {
    {
        ScopedLock lock(ClassMutex());
        if (revived_ > 0) {
            --revived_;
            return 0;
        }
        if (this->RefCount() != 0) return 0;
        Singleton* self = this;
        if (!instance_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) return 0;
    }
    return RefObject::Destroy();
}

}  // namespace Processor
