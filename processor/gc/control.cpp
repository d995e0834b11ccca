// Start and stop of the collector by handles, and its life from the
// earliest static initialiser to the last exit handler.
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "processor/gc/collector.h"
#include "processor/singleton.h"

namespace Processor::GC {

namespace {

struct ControlBlock {
    uint32_t counter = 0;
    std::set<uint32_t> handles;
};

// Both live in static storage and are built on first use, so that they work
// before any other static object exists and after all are gone.
constinit StaticObject<RecursiveMutex> g_control_mutex;
constinit StaticObject<ControlBlock> g_control;

// Under the control mutex.
Collector* g_control_collector = nullptr;
bool g_start_pending = false;
uint32_t g_kept_handle = 0;

std::atomic<bool> g_threads_enabled{false};

Mutex& ControlMutex() noexcept {
    return g_control_mutex.Get();
}

class EventImpl final : public Event {
public:
    explicit EventImpl(EventRecord* record) noexcept : record_(record) {}
    ~EventImpl() override { UnregisterEvent(record_); }

private:
    EventRecord* record_;
};

}  // namespace

uint32_t Start() {
    ScopedLock lock(ControlMutex());
    ControlBlock& control = g_control.Get();
    if (control.handles.empty() && !g_control_collector) {
        auto* c = new Collector;
        c->AddRef();  // held by the two current pointers together
        g_control_collector = c;
        CurrentCollector::Install(c);
        if (g_threads_enabled.load(std::memory_order_acquire))
            c->StartThread();
        else
            g_start_pending = true;
    }
    uint32_t handle = ++control.counter;
    control.handles.insert(handle);
    return handle;
}

void Release(uint32_t handle) {
    ScopedLock lock(ControlMutex());
    ControlBlock& control = g_control.Get();
    control.handles.erase(handle);
    if (!control.handles.empty() || !g_control_collector) return;
    RefPtr<Collector> c(g_control_collector);
    g_control_collector = nullptr;
    g_start_pending = false;
    c->CollectNow();
    c->StopThread();
    c->Release();  // the reference taken by Start
    // The last reference goes with c: the destructor withdraws the collector
    // from object operations and frees the graph.
}

void EnableThreads() {
    g_threads_enabled.store(true, std::memory_order_release);
    ScopedLock lock(ControlMutex());
    if (g_start_pending) {
        g_start_pending = false;
        if (g_control_collector) g_control_collector->StartThread();
    }
}

void Collect() {
    RefPtr<Collector> c;
    {
        ScopedLock lock(ControlMutex());
        c = RefPtr<Collector>(g_control_collector);
    }
    if (c) c->CollectNow();
}

void Initialize() {
    ScopedLock lock(ControlMutex());
    if (!g_kept_handle) g_kept_handle = Start();
}

void Shutdown() {
    uint32_t handle;
    {
        ScopedLock lock(ControlMutex());
        handle = g_kept_handle;
    }
    if (!handle) return;
    Collect();
    ScopedLock lock(ControlMutex());
    if (g_kept_handle != handle) return;
    Release(handle);
    g_kept_handle = 0;
}

bool Exists() {
    CurrentCollector c;
    return bool(c);
}

bool ThreadRunning() {
    CurrentCollector c;
    return c && c->Running();
}

EventRecord* RegisterEvent(void* owner, Edge* edge, EventFunction function, void* data) {
    CurrentCollector c;
    if (!c) return nullptr;
    return c->RegisterEvent(owner, edge, function, data);
}

void UnregisterEvent(EventRecord* record) {
    if (!record) return;
    CurrentCollector c;
    if (c) c->UnregisterEvent(record);
}

std::unique_ptr<Event> CreateEvent(void* owner, Edge* edge, EventFunction function, void* data) {
    return std::make_unique<EventImpl>(RegisterEvent(owner, edge, function, data));
}

GraphStats Stats() {
    CurrentCollector c;
    return c ? c->GetGraph().Stats() : GraphStats{};
}

void SetPassHook(PassHook hook, void* data) {
    CurrentCollector c;
    if (c) c->GetGraph().SetPassHook(hook, data);
}

namespace {

// Registered first, so it runs last: after every static destructor, when no
// member reference is left, the collector collects, joins its thread and
// goes; then the meta-classes go.
// A child forked without exec that calls exit runs the handler too: it
// holds a copy of the collector but not its thread, and waiting for that
// thread would never end; the child's memory goes with it.
pid_t g_owner_process = 0;

void LastExitHandler() {
    if (getpid() != g_owner_process) return;
    Shutdown();
    MetaClass::DeleteAll();
}

struct EarlyStart {
    EarlyStart() {
        Initialize();
        g_owner_process = getpid();
        std::atexit(&LastExitHandler);
    }
};

__attribute__((init_priority(101))) EarlyStart g_early_start;

}  // namespace

}  // namespace Processor::GC
