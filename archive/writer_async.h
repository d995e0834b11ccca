// The asynchronous archive writer: records are written to the archive
// strictly in the order they were opened, while their bytes are compressed
// on worker threads (one per online processor unless told otherwise).
//
// A record's bytes are cut into segments of kSegment bytes, and every
// segment is compressed by whichever worker is free, so that one large file
// keeps all workers busy. The segments of a record still form one raw
// deflate stream, the same framing any reader inflates: each segment but
// the last ends with a sync flush (a byte-aligned empty stored block, not
// final), each segment after the first is compressed with the last 32 KiB of
// the segment before it as its dictionary (so matches reach across the
// cut), and the CRC-32 of the record is combined from the segments' CRCs.
// A record of at most one segment (most files) is one whole-buffer deflate
// by libdeflate, at the level whose output is no larger than zlib's at the
// archive's level; it is the same raw deflate stream format, read by any
// inflate.
//
// Memory: a record writer copies the caller's bytes out of the pool's
// blocks as they come (so the blocks go back at once and stay within the
// pool's default limits). The copied bytes of segments handed over but not
// yet written are bounded by MemoryBound() (kSegment * (2 * workers + 2),
// a tiny record counting 4 KiB); a caller that would go beyond it waits
// until the output catches up. The record being written out (the front
// record) may go 2 * kSegment further, so that it can never wait for
// records behind it. A segment holds either its input or, once
// compressed, its output trimmed to its size (no larger than the deflate
// bound of its input, a few bytes over it), and both only while a worker
// compresses it. So the writer holds at most
//   kSegment * (2 * workers + 4)   in segments handed over, not yet written
//   + workers * kSegment           outputs of segments being compressed
//   + 1 MiB + 32 KiB               gathered for one write of the output
//   + workers deflate states and libdeflate compressors
//   + 64 written records kept for reuse (well under 1 KiB each),
// the segments' bytes taking up to 13 % more in their buffers (a segment
// is cut once it reaches kSegment, so it ends within one pool block past
// it): with 15 workers about 29 MiB and the compressors. Buffers of 64 KiB
// and more are pages of their own (processor/page_buffer.h): freed, they
// serve the next segment or go back to the system (at most 16 MiB are
// kept), so that what the process keeps follows what the writer holds
// rather than what the C allocator's arenas once held.
//
// What has reached the output: a caller's bytes count as written once the
// output worker's write of their compressed form into the output file has
// returned, not when they are handed over nor while they wait gathered
// for a write. A position taken from Handed() is Reached() once every
// byte handed over before it is written (records go out in opening order,
// so a record's bytes are written only after every record opened before
// it). A caller that waits for room or in Finish calls the wait hook on
// its own thread each time the written bytes rise, so that its position
// goes on while it waits.
//
// The first error of any stage stops the pipeline: later OpenRecord calls
// and Finish return it, and every thread still ends. Callers destroy every
// record writer before Finish and before destroying the writer: destroying
// the record writer ends the record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/buffer_pool.h"
#include "archive/record_writer.h"
#include "processor/plain_thread.h"

namespace Archive {

class WriterAsyncImpl;

// Makes the asynchronous writer over the archive's output file (which must
// outlive it).
std::unique_ptr<WriterAsyncImpl> CreateWriter(o_file* output, int level, uint32_t processors = 0);

class WriterAsyncImpl final : public WriterImpl {
public:
    static constexpr uint32_t kSegment = 512 * 1024;

    // processors 0: the online processors.
    WriterAsyncImpl(o_file* output, int level, uint32_t processors);
    ~WriterAsyncImpl() override;
    WriterAsyncImpl(const WriterAsyncImpl&) = delete;
    WriterAsyncImpl& operator=(const WriterAsyncImpl&) = delete;

    // Waits until every record opened so far is written; the first error.
    Common::Error Finish();
    // The stream under the pipeline, for the archive tail after Finish.
    FileWriter* GetOutput() { return output_; }
    Common::Error GetError();
    void SetError(const Common::Error& error);
    BufferUsurerImpl& InputPool() { return input_blocks_; }
    BufferUsurerImpl& OutputPool() { return output_blocks_; }
    uint32_t Workers() const { return workers_; }
    uint64_t MemoryBound() const { return budget_; }

    // A point in the bytes handed over: the record (numbered from 1 in
    // opening order) and the bytes of it.
    struct Mark {
        uint64_t record = 0;
        uint64_t bytes = 0;
    };
    // The newest record opened and the bytes handed to it so far.
    Mark Handed();
    // Whether every byte handed over up to the mark is written.
    bool Reached(const Mark& mark);
    // Called on a waiting caller's thread when the written bytes rise
    // (set before the first record is opened).
    void SetWaitHook(std::function<void()> hook) { wait_hook_ = std::move(hook); }

    struct Record;
    struct Segment;
    // Called by the record writers.
    void Submit(Record* record, std::unique_ptr<Segment> segment, bool last);
    // Counts bytes a record writer took in.
    void Took(const Record* record, uint64_t bytes);

private:
    Common::Error OpenRecordOn(FileWriter* stream, std::unique_ptr<FileWriter>& out, uint8_t kind,
                               uint64_t* acc1, uint64_t* acc2) override;
    static uint32_t WorkerMain(void* writer);
    static uint32_t OutputMain(void* writer);
    void Work();
    void Output();
    void Compress(Segment& segment, struct DeflateState& state);
    void Emit(const uint8_t* bytes, size_t count);
    // Writes what is gathered; once written, what it held counts.
    void FlushPending();
    // The wait hook, called without the lock, which is taken again.
    void CallWaitHook(std::unique_lock<std::mutex>& lock);
    // Wakes a worker for the small segments handed over without one
    // (under the lock).
    void WakeHeld();

    const uint32_t workers_;
    const uint64_t budget_;
    BufferUsurerImpl input_blocks_;
    BufferUsurerImpl output_blocks_;
    std::unique_ptr<UsurerFileWriter> adapter_;

    std::mutex mutex_;
    std::condition_variable work_ready_;           // workers: a segment to compress, or stop
    std::condition_variable output_ready_;         // output: a segment compressed or a record ended
    std::condition_variable room_;                 // callers: memory given back
    std::condition_variable drained_;              // Finish: nothing left to write
    std::deque<Segment*> work_;                    // not owned: their records own them
    std::deque<std::unique_ptr<Record>> records_;  // in opening order
    // Written records, opened again for the next ones: a record and its
    // segment queue were allocated by the caller and freed by the output
    // worker, which glibc serves slowly on both threads, several per file.
    std::vector<std::unique_ptr<Record>> spare_records_;
    uint64_t in_flight_ = 0;  // cost of the segments handed over
    size_t room_waiters_ = 0;
    size_t held_ = 0;          // segments queued since a worker was last woken
    uint64_t held_bytes_ = 0;  // and their bytes
    bool stopping_ = false;
    bool writing_ = false;        // the output worker holds bytes not yet written
    uint64_t opened_ = 0;         // records opened: the newest one's number
    uint64_t newest_handed_ = 0;  // bytes handed to the newest record
    Mark written_;                // what the output file has taken
    uint64_t rises_ = 0;          // times written_ rose
    size_t finish_waiters_ = 0;   // callers in Finish
    std::function<void()> wait_hook_;

    std::mutex error_mutex_;
    Common::Error first_error_;

    // Owned by the output worker: bytes gathered into large writes, and
    // how far they reach in the bytes handed over.
    std::vector<uint8_t> pending_;
    Mark gathered_;

    std::vector<Processor::Plain::ThreadHandle> threads_;
    Processor::Plain::ThreadHandle output_thread_ = nullptr;
};

}  // namespace Archive
