/*
 * Passes archive bytes to a medium, keeps the position they reach, and raises what the medium
 * reports. After a call on the medium, TakeMediaError moves its error into the wrapper, and Throw
 * converts what the wrapper holds. Write, Commit and Pad raise at once; Lock leaves its error in
 * the wrapper, where the next write or commit raises it.
 */
#include "resizer/backup/stream_wrapper.h"

#include "file/control_codes.h"
#include "processor/errors_runtime.h"
#include "resizer/backup/errors.h"

namespace resizer {

void StreamWrapper::MutexDeleter::operator()(Processor::Mutex* m) const {
    m->Destroy();
    delete m;
}

StreamWrapper::StreamWrapper(std::unique_ptr<o_file> media, uint64_t start)
    : media_(std::move(media)), position_(start) {
    if (!media_) RaiseInternal(COMMON_HERE, "Internal error: stream wrapper without a medium");
    position_ += SendPad();
    TakeMediaError();
    if (Succeeded()) {
        padding_ = true;
    } else if (ErrorCode() == Processor::Err::NotSupported) {
        ResetError();
    } else {
        Throw();
    }
}

StreamWrapper::~StreamWrapper() {
    // The medium goes first because it may still hold the lock's address; left to the members' own
    // reverse order, the lock would go first.
    media_.reset();
    lock_.reset();
}

void StreamWrapper::TakeMediaError(bool keep_first) {
    if (!media_->Failed()) return;
    // The error is taken before keep_first is looked at, so the medium is cleared even when its
    // error is dropped.
    Common::Error e = media_->TakeError();
    if (keep_first && Failed()) return;
    SetError(e);
}

void StreamWrapper::Throw() const {
    ConvertStreamError(Error(), Err::WriteError);
}

uint32_t StreamWrapper::SendPad() {
    WritePaddingMessage message;
    media_->Control(&message);
    return message.written;
}

void StreamWrapper::Write(const void* buffer, uint32_t length, uint32_t& written) {
    written = 0;
    if (Failed()) Throw();
    media_->Write(buffer, length, written);
    // Counted before the failure is judged: 300 of 512 bytes accepted still move the position by
    // 300.
    position_ += written;
    if (!media_->Failed() && written == length) return;
    TakeMediaError();
    Throw();
}

void StreamWrapper::Commit() {
    if (Succeeded()) {
        media_->Flush();
        if (!media_->Failed()) return;
        TakeMediaError();
    }
    Throw();
}

void StreamWrapper::Pad() {
    if (!padding_) return;
    if (Succeeded()) {
        position_ += SendPad();
        TakeMediaError();
        if (Succeeded()) return;
    }
    Throw();
}

Processor::Mutex* StreamWrapper::Lock(bool on) {
    if (!on) {
        if (lock_) {
            // A message without a mutex withdraws the lock; it has to reach the medium before
            // reset destroys the mutex.
            WriteLockMessage message;
            media_->Control(&message);
            TakeMediaError(true);
            lock_.reset();
        }
        return nullptr;
    }
    if (lock_) return lock_.get();
    if (Failed()) return nullptr;
    std::unique_ptr<Processor::Mutex, MutexDeleter> mutex(new Processor::Mutex);
    mutex->Init();
    WriteLockMessage message;
    message.mutex = mutex.get();
    media_->Control(&message);
    TakeMediaError();
    if (Failed()) {
        // A medium that cannot share a lock is no failure: the error is cleared so that writes go
        // on, and the unused mutex is destroyed on return.
        if (ErrorCode() == Processor::Err::NotSupported) {
            ResetError();
        } else {
            // The medium may have kept the address before it failed: take
            // it back before the mutex goes.
            WriteLockMessage release;
            media_->Control(&release);
            TakeMediaError(true);
        }
        return nullptr;
    }
    lock_ = std::move(mutex);
    return lock_.get();
}

}  // namespace resizer
