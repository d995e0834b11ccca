// The plain thread kit: threads held through a reference-counted record, an
// event, a recursive shared/exclusive lock, thread-local keys and a few
// process-level calls.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "processor/event_core.h"

namespace Processor::Plain {

class Event {
public:
    Event(bool manual_reset, bool signalled)
        : core_(manual_reset, signalled), manual_(manual_reset) {}
    void Set() { core_.Set(); }
    void Reset() { core_.Reset(); }
    // Wakes the current waiters (manual reset) or the longest waiting one
    // (automatic reset) without marking the event; clears a signalled one.
    void Pulse() { core_.Pulse(!manual_); }
    void Wait() { core_.Wait(-1); }
    bool WaitFor(uint32_t ms) { return core_.Wait(int64_t(ms)); }

private:
    detail::EventCore core_;
    const bool manual_;
};

struct ThreadRecord;
using ThreadHandle = ThreadRecord*;
using ThreadFn = uint32_t (*)(void* arg);

struct Thread {
    // Starts fn(arg) on a new thread with every signal blocked. False (and a
    // null handle) when the platform could not create it.
    static bool Start(ThreadHandle* out, ThreadFn fn, void* arg);
    static void Join(ThreadHandle h);
    // True when the thread has finished within ms milliseconds.
    static bool WaitFor(ThreadHandle h, uint32_t ms);
    // Cancels the thread (at its next cancellation point) and waits for it;
    // called by the thread itself, ends the calling thread.
    static void Cancel(ThreadHandle h);
    // Drops the starter's reference; a thread not yet joined is detached.
    static void Release(ThreadHandle h);
    static void SetPriority(ThreadHandle h, int level);
    static int GetPriority(ThreadHandle h);
    static void SetCurrentPriority(int level);
    static int GetCurrentPriority();
    static void Sleep(uint32_t ms);
    static pthread_t CurrentId() { return pthread_self(); }
    static pthread_t Id(ThreadHandle h);
    static bool Finished(ThreadHandle h);
};

uint32_t ProcessorCount();
// Physical and available memory in bytes; available never exceeds total.
void MemorySize(uint64_t* total, uint64_t* available);

enum class MachineAction { Reboot, PowerOff };
// Restart or power-off of the machine. The hook (tests replace it) does the
// work; the default runs "reboot" or "poweroff" and ends the process with
// status 1.
using MachineControlHook = std::function<void(MachineAction)>;
void SetMachineControlHook(MachineControlHook hook);
void RebootMachine();
void PowerOffMachine();

struct TlsKey {
    pthread_key_t key;
    static TlsKey Create(void (*destructor)(void*));
    static void Delete(TlsKey k);
    static void* Get(TlsKey k);
    static void Set(TlsKey k, void* value);
};

// Recursive shared/exclusive lock: readers share, a writer excludes; a thread
// holding it exclusively may take it again either way.
class SharedLock {
public:
    SharedLock();
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    void LockShared();
    void LockExclusive();
    void Unlock();

private:
    struct Node {
        Node* next;
        pthread_t thread;
        uint32_t count;  // 0 shared, n >= 1 exclusive taken n times
    };
    Node* NewNode(pthread_t t, uint32_t count);
    void FreeNode(Node* n);

    uint32_t waiting_writers_ = 0;
    Node* pending_readers_ = nullptr;
    Node* holders_ = nullptr;
    Node* free_ = nullptr;
    sem_t writer_wake_;
    Event reader_wake_{true, false};
    pthread_mutex_t guard_;
};

}  // namespace Processor::Plain

namespace Processor {
// Sleeps for the time through nanosleep; a sleep interrupted by a signal
// is not resumed, so that the signal's handler is seen at once.
void SleepMicroseconds(uint64_t microseconds);
}  // namespace Processor
