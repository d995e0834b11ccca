// The object collector as a running service: the collector object that owns
// the graph, its background thread, start and stop by handles, the
// synchronous collection used at shutdown, and callbacks run after each
// sweep.
//
// Every program gets its collector from the earliest static initialiser
// (before any other static object can make a member reference) and loses it
// in the last exit handler, which collects, joins the thread and then
// deletes every meta-class.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "processor/gc/graph.h"
#include "processor/object.h"
#include "processor/thread.h"

namespace Processor {

// The public face of a reference-counted object for classes that keep
// RefObject as a virtual base.
class RefObjectPublic : public virtual RefObject {};

namespace GC {

// An event callback run on the collector thread after every sweep.
class Event {
public:
    virtual ~Event() = default;
};

using EventFunction = void (*)(void* data);

// Holds the edge of a member reference and the callback; when the holder
// goes, the member reference drops its target.
class CallbackHolder : public RefObject {
public:
    CallbackHolder(Edge* edge, EventFunction function, void* data) noexcept
        : edge_(edge), function_(function), data_(data) {}
    ~CallbackHolder() override;

    void Call() const {
        if (function_) function_(data_);
    }

private:
    Edge* edge_;
    EventFunction function_;
    void* data_;
};

struct EventRecord : Link {
    void* owner;
    RefPtr<CallbackHolder> holder;
};

class Collector final : public RefObjectPublic {
public:
    Collector();
    ~Collector() override;

    Graph& GetGraph() noexcept { return graph_; }

    // Starts the background thread (when not running).
    void StartThread();
    // Asks the thread to end and joins it (unless called on it). The thread
    // runs a final collection before it ends.
    void StopThread();
    // One sweep: woken thread and wait, inline on the collector thread,
    // nothing while not running.
    void CollectNow();
    void FireEvents();

    bool Running() const noexcept { return running_.load(std::memory_order_acquire); }
    bool OnCollectorThread() const noexcept;

    // Every edge assignment, destroy check and deferred free counts down;
    // reaching zero wakes the thread early.
    void CountDown() noexcept {
        if (countdown_.load(std::memory_order_relaxed) <= 0) return;
        if (countdown_.fetch_sub(1, std::memory_order_relaxed) == 1) wake_.Set();
    }

    EventRecord* RegisterEvent(void* owner, Edge* edge, EventFunction function, void* data);
    void UnregisterEvent(EventRecord* record);

    static constexpr int32_t kWakeCount = 42;
    static constexpr uint32_t kSweepIntervalMs = 1000;

private:
    static uint32_t ThreadEntry(void* self);
    void Run();
    void WakeAndWait();  // state mutex held once
    void ReleaseWaiters() noexcept;

    Graph graph_;
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> waiters_{0};
    std::unique_ptr<ThreadUnx> thread_;
    Plain::Event wake_{false, false};
    sem_t waiter_sem_;
    Mutex state_;
    Mutex events_mutex_;
    std::atomic<int32_t> countdown_{kWakeCount};
    Link events_;
};

// The current collector for object operations, held for the duration of one
// operation; empty when none exists. Taking the collector down waits until
// no operation holds it.
class CurrentCollector {
public:
    CurrentCollector() noexcept;
    ~CurrentCollector();
    CurrentCollector(const CurrentCollector&) = delete;
    CurrentCollector& operator=(const CurrentCollector&) = delete;

    Collector* Get() const noexcept { return c_; }
    explicit operator bool() const noexcept { return c_ != nullptr; }
    Collector* operator->() const noexcept { return c_; }

    // Used by the control module when a collector is created.
    static void Install(Collector* c) noexcept;

private:
    Collector* c_;
};

// Control operations.
// Keeps a handle from Start unless one is kept already.
void Initialize();
// Collects, drops the kept handle (taking the collector down when it was
// the last) and forgets it.
void Shutdown();
// A new start handle; creates the collector when none runs.
uint32_t Start();
// Drops a handle; the last one collects, stops the thread and takes the
// collector down. Unknown handles change nothing.
void Release(uint32_t handle);
// One sweep on the current collector (see Collector::CollectNow).
void Collect();
// Run once by the collector module's static initialiser: starts a thread
// that was pending.
void EnableThreads();
// True while a collector exists / its thread runs (tests, benchmarks).
bool Exists();
bool ThreadRunning();

std::unique_ptr<Event> CreateEvent(void* owner, Edge* edge, EventFunction function, void* data);
EventRecord* RegisterEvent(void* owner, Edge* edge, EventFunction function, void* data);
void UnregisterEvent(EventRecord* record);

// Test and benchmark access to the graph of the current collector.
GraphStats Stats();
void SetPassHook(PassHook hook, void* data);

}  // namespace GC
}  // namespace Processor
