/*
 * Collects event numbers in a 32-bit mask and lets threads block until a given bit is set. Ensure
 * merges the buffer file into the mask, then opens the socket and starts the listener thread if no
 * socket is open yet. That thread adds a bit for each full record it receives and wakes the
 * threads sleeping in Wait. Bits are never cleared, so an event that came earlier also satisfies
 * later waits.
 */
#include "network/loader_events.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "network/local_socket.h"
#include "processor/byte_order.h"
#include "processor/platform.h"

namespace network {

LoaderEvents::LoaderEvents() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&changed_, nullptr);
}

LoaderEvents::~LoaderEvents() {
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    const int fd = socket_;
    pthread_mutex_unlock(&mutex_);
    if (thread_) {
        // Wakes the accept; the thread sees the stop flag and ends.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        // The join comes before the close because the listener may still be using socket_ until it
        // has ended.
        Processor::Plain::Thread::Join(thread_);
        Processor::Plain::Thread::Release(thread_);
    }
    if (socket_ >= 0) ::close(socket_);
    pthread_cond_destroy(&changed_);
    pthread_mutex_destroy(&mutex_);
}

int LoaderEvents::Ensure() {
    const int buffer = ::open(Platform::Path(kBufferFile).c_str(), O_RDONLY | O_CLOEXEC);
    // Without the buffer file the mask is left alone; Wait then returns because of the -1, not
    // because of a bit.
    if (buffer < 0) return -1;
    uint32_t seen = 0;
    for (;;) {
        uint8_t record[8];
        const ssize_t n = ::read(buffer, record, sizeof(record));
        if (n < 0 && errno == EINTR) continue;
        // End of file, an error or a partial last record ends the loop. Numbers count modulo 32,
        // so events 3 and 35 both set 0x8.
        if (n != ssize_t(sizeof(record))) break;
        seen |= 1u << (Processor::Bytes::GetLe32(record) % 32);
    }
    ::close(buffer);

    pthread_mutex_lock(&mutex_);
    mask_ |= seen;
    if (seen) pthread_cond_broadcast(&changed_);
    // The socket exists from an earlier call, so this one only adds what the buffer file holds;
    // reading a record again just sets the same bit.
    if (socket_ >= 0) {
        pthread_mutex_unlock(&mutex_);
        return 0;
    }
    socket_ = ListenLocal(Platform::Path(kSocketPath), 16);
    if (socket_ < 0) {
        // Nobody may wait for events that can never arrive.
        mask_ = ~0u;
        pthread_cond_broadcast(&changed_);
        pthread_mutex_unlock(&mutex_);
        return -1;
    }
    pthread_mutex_unlock(&mutex_);
    if (Processor::Plain::Thread::Start(&thread_, &LoaderEvents::ListenerThread, this)) return 0;
    // Nobody would ever take an event off the socket: as when it cannot be
    // made, so that a later call does not find it and wait for good.
    pthread_mutex_lock(&mutex_);
    ::close(socket_);
    socket_ = -1;
    mask_ = ~0u;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    return -1;
}

void LoaderEvents::Wait(uint32_t n) {
    if (Ensure() != 0) return;
    pthread_mutex_lock(&mutex_);
    while (!(mask_ & (1u << (n % 32)))) pthread_cond_wait(&changed_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}

uint32_t LoaderEvents::Mask() {
    pthread_mutex_lock(&mutex_);
    const uint32_t m = mask_;
    pthread_mutex_unlock(&mutex_);
    return m;
}

uint32_t LoaderEvents::ListenerThread(void* self) {
    static_cast<LoaderEvents*>(self)->Listen();
    return 0;
}

void LoaderEvents::Listen() {
    for (;;) {
        const int connection = AcceptLocal(socket_, [this] {
            pthread_mutex_lock(&mutex_);
            const bool stop = stopping_;
            pthread_mutex_unlock(&mutex_);
            return stop;
        });
        if (connection < 0) return;
        uint8_t record[8];
        size_t got = 0;
        // A stream may deliver the 8 bytes in pieces, so they are gathered here; if the peer
        // closes early, got stays short and the record is ignored.
        while (got < sizeof(record)) {
            const ssize_t n = ::read(connection, record + got, sizeof(record) - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        if (got == sizeof(record)) {
            pthread_mutex_lock(&mutex_);
            mask_ |= 1u << (Processor::Bytes::GetLe32(record) % 32);
            pthread_cond_broadcast(&changed_);
            pthread_mutex_unlock(&mutex_);
        }
        ::close(connection);
    }
}

namespace {
LoaderEvents& Process() {
    // Made on first use and never deleted, so the listener thread cannot outlive the object while
    // the process exits.
    static LoaderEvents* events = new LoaderEvents;
    return *events;
}
}  // namespace

int ensureLoaderEventListener() {
    return Process().Ensure();
}
void waitLoaderEvent(uint32_t n) {
    Process().Wait(n);
}

}  // namespace network
