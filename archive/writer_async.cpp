#include "archive/writer_async.h"

#include "processor/page_buffer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/crc32.h"
#include "processor/byte_order.h"
#include "processor/deflate_levels.h"
#include "processor/errors_runtime.h"
#include "processor/page_buffer.h"

namespace Archive {

namespace Plain = Processor::Plain;

namespace {
constexpr uint32_t kWindow = 32768;      // what deflate may look back
constexpr uint64_t kSmallCost = 4096;    // what a tiny segment counts
constexpr size_t kWriteSize = 1u << 20;  // the output gathered per write
// Small segments are handed to the workers in batches: waking a worker
// costs more than compressing a few hundred bytes.
constexpr size_t kBatchCount = 16;
constexpr uint64_t kBatchBytes = 128 * 1024;
constexpr size_t kSpareRecords = 64;  // written records kept for reuse
}  // namespace

// A part of one record: handed over by the record writer, compressed by a
// worker, written by the output worker.
struct WriterAsyncImpl::Segment {
    // The caller's bytes, copied out of its blocks: the blocks go back to
    // the pool at once (and are used again while they are in the cache),
    // and a small file never pins a whole block until it is compressed.
    Processor::PageBuffer bytes;
    uint64_t length = 0;
    std::vector<uint8_t> dictionary;  // the end of the segment before
    bool first = true;
    bool last = false;
    uint64_t cost = 0;
    // Answers of the worker: no larger than they need (a segment waits
    // with them until the output worker writes it).
    Processor::PageBuffer output;
    uint32_t crc = 0;
    bool done = false;
};

struct WriterAsyncImpl::Record {
    uint8_t kind = 0;
    uint64_t* acc1 = nullptr;
    uint64_t* acc2 = nullptr;
    std::deque<std::unique_ptr<Segment>> segments;  // handed over, not yet written
    bool started = false;                           // its kind byte is out
    uint32_t crc = 0;                               // of the segments written
    uint64_t number = 0;                            // in opening order, from 1
    uint64_t emitted = 0;  // the caller's bytes of its segments gathered (output worker)
};

// One deflate stream per worker, reset for every segment.
// A record of one segment is compressed whole by libdeflate, a few times
// faster than zlib; segments of larger records need zlib's dictionary and
// sync flush.
struct DeflateState {
    z_stream stream{};
    bool ready = false;
    bool failed = false;
    libdeflate_compressor* whole = nullptr;
    ~DeflateState() {
        if (ready) deflateEnd(&stream);
        if (whole) libdeflate_free_compressor(whole);
    }
};

namespace {

// The libdeflate level for the writer's zlib level; level 0 (and any level
// outside 1-9) stays with zlib, which stores.
int WholeLevel(int zlib_level) {
    int level = Processor::LibdeflateLevel(zlib_level);
    return level > 0 ? level : 0;
}

}  // namespace

namespace {

// The record writer handed to callers: it cuts the record into segments;
// destroying it ends the record.
class RecordWriter final : public FileWriter {
public:
    RecordWriter(WriterAsyncImpl* writer, WriterAsyncImpl::Record* record, BufferUsurer* pool)
        : writer_(writer), record_(record), pool_(pool) {
        current_ = std::make_unique<WriterAsyncImpl::Segment>();
    }
    ~RecordWriter() override { writer_->Submit(record_, std::move(current_), true); }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    std::unique_ptr<raw_data> GetBuffer(int64_t size) override {
        Common::Error error;
        Block block = pool_->Acquire(this, size, &error);
        if (!block) SetError(error);
        return block;
    }
    void PutBuffer(std::unique_ptr<raw_data> block) override {
        Common::Error first = writer_->GetError();
        if (first) {
            SetError(first);
            return;
        }
        if (!block || block->count == 0) return;
        Processor::PageBuffer& bytes = current_->bytes;
        // A segment that grows past one block takes its full size at once.
        if (!bytes.empty() && bytes.capacity() < WriterAsyncImpl::kSegment)
            bytes.Reserve(WriterAsyncImpl::kSegment + BufferUsurerImpl::kDefaultBlock);
        bytes.Append(block->data + block->offset, block->count);
        current_->length += block->count;
        writer_->Took(record_, block->count);
        // A caller's own buffer (a wrapped field on its stack) is only
        // dropped; it was copied like the rest.
        pool_->Release(std::move(block));
        if (current_->length >= WriterAsyncImpl::kSegment) Cut();
    }
    void ReturnBuffer(std::unique_ptr<raw_data> block) override {
        pool_->Release(std::move(block));
    }
    // Errors of a record surface in the next OpenRecord and in Finish.
    Common::Error Finish() override { return Common::Error(); }
    uint64_t Tell() override { return 0; }

private:
    // Hands the full segment over; the next one starts with its end as the
    // dictionary.
    void Cut() {
        auto next = std::make_unique<WriterAsyncImpl::Segment>();
        const Processor::PageBuffer& bytes = current_->bytes;
        const size_t keep = std::min<size_t>(kWindow, bytes.size());
        const uint8_t* end = bytes.data() + bytes.size();
        next->dictionary.assign(end - keep, end);
        next->first = false;
        writer_->Submit(record_, std::move(current_), false);
        current_ = std::move(next);
    }

    WriterAsyncImpl* writer_;
    WriterAsyncImpl::Record* record_;
    BufferUsurer* pool_;
    std::unique_ptr<WriterAsyncImpl::Segment> current_;
};

uint32_t WorkerCount(uint32_t processors) {
    return processors ? processors : std::max(1u, Plain::ProcessorCount());
}

uint64_t Budget(uint32_t workers) {
    return uint64_t(WriterAsyncImpl::kSegment) * (2 * uint64_t(workers) + 2);
}

}  // namespace

std::unique_ptr<WriterAsyncImpl> CreateWriter(o_file* output, int level, uint32_t processors) {
    return std::make_unique<WriterAsyncImpl>(output, level, processors);
}

WriterAsyncImpl::WriterAsyncImpl(o_file* output, int level, uint32_t processors)
    : WriterImpl(nullptr, nullptr, level),
      workers_(WorkerCount(processors)),
      budget_(Budget(workers_)) {
    adapter_ = std::make_unique<UsurerFileWriter>(output, &output_blocks_);
    output_ = adapter_.get();
    WriterImpl::input_pool_ = &input_blocks_;
    pending_.reserve(kWriteSize + kWindow);
    if (!Plain::Thread::Start(&output_thread_, &WriterAsyncImpl::OutputMain, this)) {
        output_thread_ = nullptr;
        SetError(Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
        return;
    }
    for (uint32_t i = 0; i < workers_; ++i) {
        Plain::ThreadHandle thread = nullptr;
        if (!Plain::Thread::Start(&thread, &WriterAsyncImpl::WorkerMain, this)) break;
        threads_.push_back(thread);
    }
    if (threads_.empty()) SetError(Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
}

WriterAsyncImpl::~WriterAsyncImpl() {
    {
        // Every record handed over is still written (or, after an error,
        // dropped by the output worker).
        std::unique_lock<std::mutex> lock(mutex_);
        WakeHeld();
        if (output_thread_ && !threads_.empty())
            drained_.wait(lock, [this] { return records_.empty() && !writing_; });
        stopping_ = true;
    }
    work_ready_.notify_all();
    output_ready_.notify_all();
    for (Plain::ThreadHandle thread : threads_) {
        Plain::Thread::Join(thread);
        Plain::Thread::Release(thread);
    }
    if (output_thread_) {
        Plain::Thread::Join(output_thread_);
        Plain::Thread::Release(output_thread_);
    }
    records_.clear();
}

Common::Error WriterAsyncImpl::GetError() {
    std::lock_guard<std::mutex> lock(error_mutex_);
    return first_error_;
}

void WriterAsyncImpl::SetError(const Common::Error& error) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(error_mutex_);
        if (!first_error_) {
            first_error_ = error;
            first = true;
        }
    }
    // Callers waiting for room no longer wait (the lock orders this after
    // a waiter's look at the error).
    if (first) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        room_.notify_all();
    }
}

Common::Error WriterAsyncImpl::OpenRecordOn(FileWriter*, std::unique_ptr<FileWriter>& out,
                                            uint8_t kind, uint64_t* acc1, uint64_t* acc2) {
    out.reset();
    if (Common::Error e = GetError()) return e;
    Record* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Record> record;
        if (!spare_records_.empty()) {
            record = std::move(spare_records_.back());
            spare_records_.pop_back();
        } else {
            record = std::make_unique<Record>();
        }
        // A spare record's segments are all written: only its fields are
        // set again.
        record->kind = kind;
        record->acc1 = acc1;
        record->acc2 = acc2;
        record->started = false;
        record->crc = 0;
        record->number = ++opened_;
        record->emitted = 0;
        newest_handed_ = 0;
        r = record.get();
        records_.push_back(std::move(record));
        writing_ = true;
    }
    out = std::make_unique<RecordWriter>(this, r, &input_blocks_);
    return Common::Error();
}

void WriterAsyncImpl::Submit(Record* record, std::unique_ptr<Segment> segment, bool last) {
    segment->last = last;
    segment->cost = std::max(segment->length, kSmallCost);
    Segment* raw = segment.get();
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The front record may go a little further, so that it never waits
        // for records behind it. A caller that had to wait goes on once a
        // quarter of the bound is free again, not at the first segment
        // written.
        auto fits = [&](uint64_t share) {
            const uint64_t limit = records_.front().get() == record
                                       ? budget_ + 2 * uint64_t(kSegment)
                                       : budget_ / 4 * share;
            return in_flight_ == 0 || in_flight_ + raw->cost <= limit || GetError();
        };
        if (!fits(4)) {
            WakeHeld();
            ++room_waiters_;
            for (;;) {
                const uint64_t seen = rises_;
                room_.wait(lock, [&] { return fits(3) || (wait_hook_ && rises_ != seen); });
                if (fits(3)) break;
                CallWaitHook(lock);
            }
            --room_waiters_;
        }
        in_flight_ += raw->cost;
        record->segments.push_back(std::move(segment));
        work_.push_back(raw);
        held_bytes_ += raw->length;
        wake = ++held_ >= kBatchCount || held_bytes_ >= kBatchBytes;
        if (wake) held_ = held_bytes_ = 0;
    }
    if (wake) work_ready_.notify_one();
}

void WriterAsyncImpl::Took(const Record* record, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes of an older record are covered by the newest one's mark: it
    // is reached only once every record before it is written.
    if (record->number == opened_) newest_handed_ += bytes;
}

WriterAsyncImpl::Mark WriterAsyncImpl::Handed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Mark{opened_, newest_handed_};
}

bool WriterAsyncImpl::Reached(const Mark& mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    return mark.record < written_.record ||
           (mark.record == written_.record && mark.bytes <= written_.bytes);
}

void WriterAsyncImpl::CallWaitHook(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    wait_hook_();
    lock.lock();
}

void WriterAsyncImpl::WakeHeld() {
    if (held_ == 0) return;
    held_ = held_bytes_ = 0;
    work_ready_.notify_one();
}

uint32_t WriterAsyncImpl::WorkerMain(void* writer) {
    static_cast<WriterAsyncImpl*>(writer)->Work();
    return 0;
}

uint32_t WriterAsyncImpl::OutputMain(void* writer) {
    static_cast<WriterAsyncImpl*>(writer)->Output();
    return 0;
}

void WriterAsyncImpl::Work() {
    DeflateState state;
    std::vector<Segment*> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            // A large segment alone, or a batch of small ones.
            uint64_t bytes = 0;
            while (!work_.empty() && batch.size() < kBatchCount && bytes < kBatchBytes) {
                Segment* next = work_.front();
                if (!batch.empty() && bytes + next->length > kBatchBytes) break;
                batch.push_back(next);
                bytes += next->length;
                work_.pop_front();
            }
            // What is left wakes the next worker.
            if (!work_.empty()) work_ready_.notify_one();
        }
        for (Segment* segment : batch) {
            if (!GetError()) Compress(*segment, state);
            segment->bytes.Clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Segment* segment : batch) segment->done = true;
        }
        output_ready_.notify_one();
    }
}

void WriterAsyncImpl::Compress(Segment& segment, DeflateState& state) {
    // An empty record stays with zlib: two bytes instead of libdeflate's
    // empty stored block.
    if (segment.first && segment.last && !segment.bytes.empty() && WholeLevel(level_) > 0) {
        if (!state.whole) state.whole = libdeflate_alloc_compressor(WholeLevel(level_));
        if (state.whole) {
            const size_t count = segment.bytes.size();
            segment.output.Resize(libdeflate_deflate_compress_bound(state.whole, count));
            const size_t n =
                libdeflate_deflate_compress(state.whole, count ? segment.bytes.data() : nullptr,
                                            count, segment.output.data(), segment.output.size());
            if (n != 0) {
                segment.output.Resize(n);
                segment.output.Shrink();
                segment.crc = Crc32(0, segment.bytes.data(), count);
                return;
            }
        }
        // Without memory for libdeflate, zlib writes the same format.
    }
    z_stream& z = state.stream;
    if (!state.ready && !state.failed) {
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK)
            state.ready = true;
        else
            state.failed = true;
    }
    if (!state.ready || deflateReset(&z) != Z_OK ||
        (!segment.dictionary.empty() &&
         deflateSetDictionary(&z, segment.dictionary.data(), uInt(segment.dictionary.size())) !=
             Z_OK)) {
        SetError(Common::Error(COMMON_HERE, Processor::Err::CreateError));
        return;
    }
    Processor::PageBuffer& out = segment.output;
    // Room for what deflate can make of the segment (and its sync flush)
    // at once: growing a large buffer by copying costs more than pages
    // that are never touched.
    out.Resize(size_t(deflateBound(&z, uLong(segment.length))) + 64);
    size_t produced = 0;
    auto run = [&](const uint8_t* data, uint32_t count, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = count;
        for (;;) {
            if (produced == out.size()) out.Resize(out.size() * 2);
            z.next_out = out.data() + produced;
            z.avail_out = uInt(out.size() - produced);
            const int r = deflate(&z, flush);
            produced = out.size() - z.avail_out;
            if (r == Z_STREAM_ERROR) return false;
            if (flush == Z_FINISH ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
                return true;
        }
    };
    uint32_t crc = 0;
    bool ok = true;
    if (!segment.bytes.empty()) {
        crc = Crc32(crc, segment.bytes.data(), segment.bytes.size());
        ok = run(segment.bytes.data(), uint32_t(segment.bytes.size()), Z_NO_FLUSH);
    }
    ok = ok && run(nullptr, 0, segment.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (!ok) {
        SetError(Common::Error(COMMON_HERE, Processor::Err::CreateError));
        return;
    }
    out.Resize(produced);
    out.Shrink();
    segment.crc = crc;
}

void WriterAsyncImpl::Emit(const uint8_t* bytes, size_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
}

void WriterAsyncImpl::FlushPending() {
    if (pending_.empty()) return;
    if (!GetError()) {
        // Exact transfers of at most 4 GiB: pending_ stays far below.
        adapter_->PutBuffer(file_backup_stream::Wrap(pending_.data(), uint32_t(pending_.size())));
        if (adapter_->Failed()) SetError(adapter_->TakeError());
    }
    pending_.clear();
    if (GetError()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = gathered_;
        ++rises_;
        wake = wait_hook_ && (room_waiters_ || finish_waiters_);
    }
    if (wake) {
        room_.notify_all();
        drained_.notify_all();
    }
}

void WriterAsyncImpl::Output() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Record* record = records_.empty() ? nullptr : records_.front().get();
        const bool ready = record && !record->segments.empty() && record->segments.front()->done;
        if (!ready) {
            if (!pending_.empty()) {
                // Nothing to add now: what is gathered goes out.
                lock.unlock();
                FlushPending();
                lock.lock();
                continue;
            }
            if (stopping_) return;
            if (!record) {
                writing_ = false;
                drained_.notify_all();
            }
            output_ready_.wait(lock);
            continue;
        }
        std::unique_ptr<Segment> segment = std::move(record->segments.front());
        record->segments.pop_front();
        lock.unlock();

        if (!GetError()) {
            if (!record->started) {
                // Positions count from the writer's first byte: the kind
                // byte's position is the record's.
                const uint64_t at = adapter_->Tell() + pending_.size();
                if (record->acc1) {
                    *record->acc1 += at;
                    if (record->acc2) *record->acc2 += at;
                }
                Emit(&record->kind, 1);
                record->started = true;
            }
            Emit(segment->output.data(), segment->output.size());
            record->crc =
                uint32_t(crc32_combine(record->crc, segment->crc, z_off_t(segment->length)));
            if (segment->last) {
                uint8_t crc[4];
                Processor::Bytes::PutLe32(crc, record->crc);
                Emit(crc, 4);
            }
            // The segment's bytes are gathered whole before a write: they
            // count once the write that holds them is made.
            record->emitted += segment->length;
            gathered_ = Mark{record->number, record->emitted};
            if (pending_.size() >= kWriteSize) FlushPending();
        }
        const bool last = segment->last;
        const uint64_t cost = segment->cost;
        segment.reset();

        lock.lock();
        in_flight_ -= cost;
        if (last) {
            std::unique_ptr<Record> written = std::move(records_.front());
            records_.pop_front();
            if (spare_records_.size() < kSpareRecords) spare_records_.push_back(std::move(written));
        }
        if (room_waiters_) room_.notify_all();
    }
}

Common::Error WriterAsyncImpl::Finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        WakeHeld();
        if (output_thread_ && !threads_.empty()) {
            ++finish_waiters_;
            for (;;) {
                const uint64_t seen = rises_;
                drained_.wait(lock, [&] {
                    return (records_.empty() && !writing_) || (wait_hook_ && rises_ != seen);
                });
                if (records_.empty() && !writing_) break;
                CallWaitHook(lock);
            }
            --finish_waiters_;
        }
        // The last rise too.
        if (wait_hook_) CallWaitHook(lock);
    }
    return GetError();
}

}  // namespace Archive
