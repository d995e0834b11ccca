// Recursive mutexes, the lock guard, the two process-wide mutexes and the
// base of objects that own a lock.
#pragma once

#include <pthread.h>

namespace Processor {

// One recursive POSIX mutex: the same thread may lock it again and must
// unlock it as often.
struct Mutex {
    pthread_mutex_t m;

    void Init() noexcept;
    void Destroy() noexcept { pthread_mutex_destroy(&m); }
    void Lock() noexcept { pthread_mutex_lock(&m); }
    bool TryLock() noexcept { return pthread_mutex_trylock(&m) == 0; }
    void Unlock() noexcept { pthread_mutex_unlock(&m); }
};

class ScopedLock {
public:
    explicit ScopedLock(Mutex* m) noexcept : m_(m) { m_->Lock(); }
    explicit ScopedLock(Mutex& m) noexcept : m_(&m) { m_->Lock(); }
    // Locks only when m is set.
    static ScopedLock LockIfSet(Mutex* m) noexcept { return ScopedLock(m, 0); }
    ScopedLock(ScopedLock&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() {
        if (m_) m_->Unlock();
    }

private:
    ScopedLock(Mutex* m, int) noexcept : m_(m) {
        if (m_) m_->Lock();
    }
    Mutex* m_;
};

// Process-wide recursive mutexes, built in static storage on first use
// (usable during static initialisation, never destroyed).
struct GlobalMutex {
    static Mutex& Get() noexcept;
    static void Lock() noexcept { Get().Lock(); }
    static void Unlock() noexcept { Get().Unlock(); }
};

struct NodeMutex {
    static Mutex& Get() noexcept;
    static void Lock() noexcept { Get().Lock(); }
    static void Unlock() noexcept { Get().Unlock(); }
};

// Base of objects that need a lock of their own.
class ProtectedObject {
public:
    ProtectedObject();
    ProtectedObject(const ProtectedObject&) : ProtectedObject() {}
    ProtectedObject& operator=(const ProtectedObject&) { return *this; }
    virtual ~ProtectedObject();

    void Lock() const noexcept { mutex_->Lock(); }
    void Unlock() const noexcept { mutex_->Unlock(); }
    Mutex* GetMutex() const noexcept { return mutex_; }

private:
    Mutex* mutex_;
};

}  // namespace Processor
