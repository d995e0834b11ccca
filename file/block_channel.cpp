/*
 * Copies bytes directly between two threads that meet under a lock. The side that comes first
 * leaves a record on its own stack in pending_ and sleeps; the side that comes second copies,
 * updates that record and posts its own semaphore to wake the sleeper. Close and Abandon use the
 * same record to tell the other side that the stream has ended.
 */
#include "file/block_channel.h"

#include <string.h>

#include "processor/thread.h"

using Processor::Sem::Destroy;
using Processor::Sem::InitCount;
using Processor::Sem::Post;
using Processor::Sem::Wait;

BlockChannel::BlockChannel() {
    lock_.Init();
    InitCount(&wake_[0], 0);
    InitCount(&wake_[1], 0);
}

BlockChannel::~BlockChannel() {
    Destroy(&wake_[0]);
    Destroy(&wake_[1]);
    lock_.Destroy();
}

bool BlockChannel::Transfer(int side, void* buffer, uint32_t count, uint32_t& moved) {
    moved = count;
    Record mine{static_cast<uint8_t*>(buffer), count, 1};
    lock_.Lock();
    if (abandoned_[1 - side]) {
        lock_.Unlock();
        moved = 0;
        return false;
    }
    if (pending_) {
        Record* other = pending_;
        if (!other->live) {
            // The other side has closed.
            pending_ = nullptr;
            Post(&wake_[side]);
            lock_.Unlock();
            moved = 0;
            return false;
        }
        // A receiver waiting for 30 bytes meets a sender with 100: 30 are copied, the receiver is
        // woken, and the sender waits with 70 left.
        uint32_t n = mine.remaining < other->remaining ? mine.remaining : other->remaining;
        if (n) {
            if (side == kReceive)
                memcpy(mine.position, other->position, n);
            else
                memcpy(other->position, mine.position, n);
        }
        mine.position += n;
        mine.remaining -= n;
        other->position += n;
        other->remaining -= n;
        if (mine.remaining == 0) {
            if (other->remaining == 0) {
                pending_ = nullptr;
                Post(&wake_[side]);
            }
            lock_.Unlock();
            return true;
        }
        // The waiting side is served; it goes, and this call waits for the
        // rest.
        pending_ = nullptr;
        Post(&wake_[side]);
    }
    // The record lives in this stack frame, which stays valid until the wait ends; the other side
    // therefore stops using it before it posts.
    pending_ = &mine;
    lock_.Unlock();
    Wait(&wake_[1 - side]);
    moved -= mine.remaining;
    return mine.live != 0;
}

void BlockChannel::Close(int side) {
    lock_.Lock();
    if (abandoned_[1 - side]) {
        lock_.Unlock();
        return;
    }
    if (!pending_) {
        Record notice{nullptr, 0, 0};
        pending_ = &notice;
        lock_.Unlock();
        Wait(&wake_[1 - side]);
        return;
    }
    pending_->live = 0;
    pending_ = nullptr;
    Post(&wake_[side]);
    lock_.Unlock();
}

void BlockChannel::Abandon(int side) {
    lock_.Lock();
    // Set under the lock and never cleared, so later calls of the other side return before they
    // could wait.
    abandoned_[side] = true;
    if (pending_) {
        pending_->live = 0;
        pending_ = nullptr;
        Post(&wake_[side]);
    }
    lock_.Unlock();
}
