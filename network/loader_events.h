// Events of the boot environment's loader, which keeps working while the
// program runs: events from before the start are in the buffer file
// "/tmp/loader.events.buf" (8-byte records, the first 32-bit word the event
// number), later ones arrive one per connection on "/tmp/loader.events".
// The network configuration waits for event 3 before it lists interfaces.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "processor/plain_thread.h"

namespace network {

class LoaderEvents {
public:
    static constexpr const char* kBufferFile = "/tmp/loader.events.buf";
    static constexpr const char* kSocketPath = "/tmp/loader.events";

    LoaderEvents();
    // Stops the listener (the process-wide object is never destroyed).
    ~LoaderEvents();
    LoaderEvents(const LoaderEvents&) = delete;
    LoaderEvents& operator=(const LoaderEvents&) = delete;

    // 0 when events can be waited for; -1 without a loader (no buffer file)
    // or when the socket or its listener cannot be set up (every event then
    // counts as happened).
    int Ensure();
    // Returns once event n (modulo 32) has happened, or at once when Ensure
    // fails.
    void Wait(uint32_t n);
    uint32_t Mask();

private:
    static uint32_t ListenerThread(void* self);
    void Listen();

    pthread_mutex_t mutex_;
    pthread_cond_t changed_;
    uint32_t mask_ = 0;
    int socket_ = -1;
    bool stopping_ = false;
    Processor::Plain::ThreadHandle thread_ = nullptr;
};

// The process's loader events.
int ensureLoaderEventListener();
void waitLoaderEvent(uint32_t n);

}  // namespace network
