// The one place where the image engine writes into a medium: it owns the
// medium's writable stream, counts the bytes of the archive stream that
// this image stream has reached, asks the medium for its padding, and hands
// the medium the lock that the engine and the medium share.
//
// The medium keeps its failures in its stream error state; the wrapper
// moves each one into its own state (the medium is left clear) and raises
// it as the engine's error: 0x40006 NotEnoughMemory, 0x40004 "Disk is
// full", 0x4000f "Operation canceled by user", anything else (also no
// error at all, a short write) "Write error", the stream error attached as
// the cause. Once the wrapper holds an error every write, pad and commit
// raises it again without touching the medium.
//
// Forward only: the position only grows, by the bytes the medium accepted
// and the padding it reports; nothing is ever sought or rewritten.
#pragma once

#include <cstdint>
#include <memory>

#include "file/file_object.h"
#include "processor/mutex.h"

namespace resizer {

class StreamWrapper : public o_file {
public:
    // Asks the medium for its padding at once ("WPAD"): a medium that does
    // not pad (0x4000e) leaves padding off, any other error raises. A
    // padding count is added to the position even when the medium then
    // says it does not pad (a tape appender answers both).
    StreamWrapper(std::unique_ptr<o_file> media, uint64_t start);
    // Destroys the medium, then the lock; nothing is committed or padded.
    ~StreamWrapper() override;
    StreamWrapper(const StreamWrapper&) = delete;
    StreamWrapper& operator=(const StreamWrapper&) = delete;

    // Raises unless the medium accepted every byte; the position keeps the
    // bytes it did accept. A short write without an error of the medium
    // leaves the wrapper clear, so a later write reaches the medium again.
    void Write(const void* buffer, uint32_t length, uint32_t& written) override;
    // The medium's commit (its flush).
    void Commit();
    void Flush() override { Commit(); }

    // Writes the padding the medium wants here; nothing when it does not
    // pad.
    void Pad();

    // on: the shared recursive lock, made on the first request and handed
    // to the medium ("SWLK"); none when the medium refuses it or the
    // wrapper holds an error. off: takes the lock away from the medium and
    // destroys it; answers none.
    Processor::Mutex* Lock(bool on);
    // The lock now in force, or none (the writer's scoped lock accepts
    // none).
    Processor::Mutex* CurrentLock() const { return lock_.get(); }

    uint64_t Position() const { return position_; }
    bool Padding() const { return padding_; }
    file_object* MediaStream() const { return media_.get(); }

private:
    struct MutexDeleter {
        void operator()(Processor::Mutex* m) const;
    };
    // Moves the medium's error into the wrapper's state; keep_first leaves
    // an error the wrapper holds already in place.
    void TakeMediaError(bool keep_first = false);
    [[noreturn]] void Throw() const;
    uint32_t SendPad();

    std::unique_ptr<o_file> media_;
    uint64_t position_;
    bool padding_ = false;
    std::unique_ptr<Processor::Mutex, MutexDeleter> lock_;
};

}  // namespace resizer
