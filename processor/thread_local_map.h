// Per-thread object table: every thread keeps its own ordered map from a
// numeric key to an object and its release function. The map is made on the
// thread's first use and torn down, releasing every object, when the thread
// ends or asks for it. Keys come from one process-wide counter.
#pragma once

#include <cstdint>
#include <memory>

namespace Processor {

using ReleaseFn = void (*)(void* object);

class PerThreadTable {
public:
    // The next key (the first is 0).
    static int32_t newKey();
    // The calling thread's object for key, or null; makes the thread's table.
    static void* get(int32_t key);
    // Stores object under key for the calling thread. An entry already there
    // is replaced without being released: the caller owns the old object.
    static void set(int32_t key, void* object, ReleaseFn release);
    // Releases and removes the calling thread's entry for key, if any.
    static void erase(int32_t key);
    // Releases every object of the calling thread and drops its table; the
    // next get makes a fresh one.
    static void clear();
    // Number of entries in the calling thread's table, 0 without one (tests).
    static size_t size();
};

// The names the runtime's own per-thread objects use.
struct ThreadLocalMap {
    static int32_t CreateKey() { return PerThreadTable::newKey(); }
    static void* Get(int32_t key) { return PerThreadTable::get(key); }
    static void Set(int32_t key, void* value, ReleaseFn release) {
        PerThreadTable::set(key, value, release);
    }
    static void DeleteKey(int32_t key) { PerThreadTable::erase(key); }
};

// A handle to one object per thread, made by a factory on the thread's first
// Get and deleted when the thread ends (or, for the destroying thread, when
// the handle goes).
template <class T>
class TlsRef {
public:
    class FactoryBase {
    public:
        virtual T* create() = 0;
        virtual ~FactoryBase() = default;
    };

    template <class Fn, class Arg>
    class Factory final : public FactoryBase {
    public:
        Factory(Fn fn, Arg arg) : fn_(fn), arg_(arg) {}
        T* create() override { return fn_(arg_); }

    private:
        Fn fn_;
        Arg arg_;
    };

    template <class Fn, class Arg>
    TlsRef(Fn fn, Arg arg)
        : key_(ThreadLocalMap::CreateKey()), factory_(new Factory<Fn, Arg>(fn, arg)) {}
    explicit TlsRef(T* (*fn)()) : key_(ThreadLocalMap::CreateKey()), factory_(new Plain(fn)) {}
    ~TlsRef() { ThreadLocalMap::DeleteKey(key_); }
    TlsRef(const TlsRef&) = delete;
    TlsRef& operator=(const TlsRef&) = delete;

    // The calling thread's object (borrowed); null when the factory made none.
    T* Get() {
        if (void* v = ThreadLocalMap::Get(key_)) return static_cast<T*>(v);
        T* made = factory_->create();
        if (made) ThreadLocalMap::Set(key_, made, &Destroy);
        return made;
    }

private:
    class Plain final : public FactoryBase {
    public:
        explicit Plain(T* (*fn)()) : fn_(fn) {}
        T* create() override { return fn_(); }

    private:
        T* (*fn_)();
    };
    static void Destroy(void* p) { delete static_cast<T*>(p); }

    int32_t key_;
    std::unique_ptr<FactoryBase> factory_;
};

}  // namespace Processor
