// Hands bytes from one thread to another without a buffer of its own: the
// two sides meet and the bytes are copied straight from the sender's buffer
// into the receiver's. Side 0 receives, side 1 sends; exactly one thread
// uses each side.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "processor/mutex.h"

class BlockChannel {
public:
    static constexpr int kReceive = 0;
    static constexpr int kSend = 1;

    BlockChannel();
    ~BlockChannel();
    BlockChannel(const BlockChannel&) = delete;
    BlockChannel& operator=(const BlockChannel&) = delete;

    // Side 0 fills buffer with up to count received bytes, side 1 offers
    // count bytes from buffer. Blocks until the whole count has moved or the
    // other side closed; false in that case, with moved telling what did
    // move.
    bool Transfer(int side, void* buffer, uint32_t count, uint32_t& moved);
    // Ends this side's use for now (the end of one stream): a pending
    // transfer of the other side answers false; otherwise the close waits
    // until the other side has seen it.
    void Close(int side);
    // Ends this side's use for good, without waiting: a pending transfer or
    // close of the other side is released, and every later one answers at
    // once. Two threads that both close for good can never wait for each
    // other, whoever comes first.
    void Abandon(int side);

private:
    struct Record {
        uint8_t* position;
        uint32_t remaining;
        uint8_t live;  // 1 a transfer, 0 a close notice or an aborted transfer
    };

    Processor::Mutex lock_;
    sem_t wake_[2];  // side s posts wake_[s] and waits on the other's
    Record* pending_ = nullptr;
    bool abandoned_[2] = {false, false};
};
