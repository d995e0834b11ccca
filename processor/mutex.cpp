#include "processor/mutex.h"

#include <atomic>
#include <new>

namespace Processor {

void Mutex::Init() noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
}

namespace {

// The one-time construction is guarded by a spin on an atomic word; it is
// held only for the few instructions that build the mutex in place.
struct StaticMutex {
    std::atomic<int> guard;
    std::atomic<Mutex*> ptr;
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];

    Mutex& Get() noexcept {
        Mutex* m = ptr.load(std::memory_order_acquire);
        if (m) return *m;
        int expected = 0;
        while (!guard.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
        }
        m = ptr.load(std::memory_order_relaxed);
        if (!m) {
            m = new (storage) Mutex;
            m->Init();
            ptr.store(m, std::memory_order_release);
        }
        guard.fetch_sub(1, std::memory_order_release);
        return *m;
    }
};

// Zero-initialised static storage: no constructor has to run first.
StaticMutex g_global;
StaticMutex g_node;

}  // namespace

Mutex& GlobalMutex::Get() noexcept {
    return g_global.Get();
}
Mutex& NodeMutex::Get() noexcept {
    return g_node.Get();
}

ProtectedObject::ProtectedObject() : mutex_(new Mutex) {
    mutex_->Init();
}

ProtectedObject::~ProtectedObject() {
    if (mutex_) {
        mutex_->Destroy();
        delete mutex_;
    }
}

}  // namespace Processor
