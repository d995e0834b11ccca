#include "archive/writer_async.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "processor/errors_runtime.h"
#include "processor/plain_thread.h"

namespace Archive {

namespace Plain = Processor::Plain;

FileWriteBuffer::FileWriteBuffer(FileWriter* target, bool owns_target, BufferUsurer* pool,
                                 uint64_t* acc1, uint64_t* acc2)
    : semaphore_(Processor::SemaphoreUnx::Create(0)),
      target_(target),
      owns_target_(owns_target),
      acc1_(acc1),
      acc2_(acc2),
      pool_(pool) {
    mutex_.Init();
}

FileWriteBuffer::~FileWriteBuffer() {
    {
        Processor::ScopedLock lock(mutex_);
        queue_.clear();
        if (owns_target_) delete target_;
    }
    mutex_.Destroy();
}

std::unique_ptr<file_backup_stream::raw_data> FileWriteBuffer::GetBuffer(int64_t size) {
    Common::Error error;
    Block block = pool_->Acquire(this, size, &error);
    if (!block) SetError(error);
    return block;
}

void FileWriteBuffer::PutBuffer(std::unique_ptr<raw_data> block) {
    Processor::ScopedLock lock(mutex_);
    if (block && (stopped_ || pump_error_)) {
        // Refused: dropped here. The error goes to the producer's own state,
        // which only the producer's thread touches.
        if (pump_error_ && Succeeded()) SetError(pump_error_);
        return;
    }
    queue_.push_back(std::move(block));
    drained_.Reset();
    semaphore_->Post();
}

Common::Error FileWriteBuffer::Finish() {
    PutBuffer(nullptr);
    return Common::Error();
}

void FileWriteBuffer::SetBufferError(const Common::Error& error) {
    Processor::ScopedLock lock(mutex_);
    if (!pump_error_) pump_error_ = error;
}

Common::Error FileWriteBuffer::BufferError() {
    Processor::ScopedLock lock(mutex_);
    return pump_error_;
}

void FileWriteBuffer::Flush(Block block) {
    if (BufferError()) return;
    target_->PutBuffer(std::move(block));
    if (target_->Failed()) SetBufferError(target_->TakeError());
}

Block FileWriteBuffer::Dequeue() {
    semaphore_->Wait();
    Processor::ScopedLock lock(mutex_);
    if (stopped_ || queue_.empty()) return nullptr;
    Block block = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) drained_.Set();
    return block;
}

Common::Error FileWriteBuffer::FinishTarget() {
    Processor::ScopedLock lock(mutex_);
    return target_->Finish();
}

void FileWriteBuffer::Stop() {
    Processor::ScopedLock lock(mutex_);
    stopped_ = true;
    queue_.clear();
    drained_.Set();
    semaphore_->Post();
}

void FileWriteBuffer::AddStartPosition() {
    if (!acc1_) return;
    const uint64_t at = target_->Tell();
    *acc1_ += at;
    if (acc2_) *acc2_ += at;
}

namespace {

// The record writer handed to callers: destroying it ends the record.
class FileWriterChunkShell final : public FileWriter {
public:
    FileWriterChunkShell(FileWriteBuffer* input, WriterAsyncImpl* writer, BufferUsurer* pool)
        : input_(input), writer_(writer), pool_(pool) {}
    ~FileWriterChunkShell() override { input_->Finish(); }
    FileWriterChunkShell(const FileWriterChunkShell&) = delete;
    FileWriterChunkShell& operator=(const FileWriterChunkShell&) = delete;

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
        if (!block || IsPoolBlock(block.get(), pool_)) {
            input_->PutBuffer(std::move(block));
            return;
        }
        // A caller's own buffer (a wrapped field on its stack) is copied:
        // the worker reads it after this call has returned.
        for (uint32_t at = 0; at < block->count;) {
            const uint32_t n = std::min(block->count - at, BufferUsurerImpl::kDefaultBlock);
            Block copy = GetBuffer(n);
            if (!copy) return;
            std::memcpy(copy->data + copy->offset, block->data + block->offset + at, n);
            copy->count = n;
            input_->PutBuffer(std::move(copy));
            at += n;
        }
    }
    // Errors of a record surface in the next OpenRecord and in Finish.
    Common::Error Finish() override { return Common::Error(); }
    uint64_t Tell() override { return 0; }

private:
    FileWriteBuffer* input_;
    WriterAsyncImpl* writer_;
    BufferUsurer* pool_;
};

}  // namespace

// A compression worker.
struct WriterAsyncImpl::Handler {
    WriterAsyncImpl* writer;
    Processor::Mutex mutex;
    FileWriteBuffer* current = nullptr;
    bool stopped = false;
    Plain::Event wake{false, false};
    Plain::ThreadHandle thread = nullptr;

    explicit Handler(WriterAsyncImpl* w) : writer(w) { mutex.Init(); }
    ~Handler() {
        {
            Processor::ScopedLock lock(mutex);
            stopped = true;
        }
        wake.Set();
        if (thread) {
            Plain::Thread::Join(thread);
            Plain::Thread::Release(thread);
        }
        mutex.Destroy();
    }
    void Stop() {
        Processor::ScopedLock lock(mutex);
        stopped = true;
        if (current) current->Stop();
        wake.Set();
    }
    bool IsStopped() {
        Processor::ScopedLock lock(mutex);
        return stopped;
    }
    void SetCurrent(FileWriteBuffer* buffer) {
        {
            Processor::ScopedLock lock(mutex);
            current = buffer;
        }
        wake.Set();
    }
    FileWriteBuffer* Current() {
        Processor::ScopedLock lock(mutex);
        return current;
    }
};

std::unique_ptr<WriterAsyncImpl> CreateWriter(o_file* output, int level, uint32_t processors) {
    return std::make_unique<WriterAsyncImpl>(output, level, processors);
}

WriterAsyncImpl::WriterAsyncImpl(o_file* output, int level, uint32_t processors)
    : WriterImpl(nullptr, nullptr, level),
      in_flight_(Processor::SemaphoreUnx::Create(
          processors ? processors : std::max(1u, Plain::ProcessorCount()))),
      queue_semaphore_(Processor::SemaphoreUnx::Create(0)) {
    state_mutex_.Init();
    error_mutex_.Init();
    queue_mutex_.Init();
    adapter_ = std::make_unique<UsurerFileWriter>(output, &output_blocks_);
    output_ = adapter_.get();
    WriterImpl::input_pool_ = &input_blocks_;
    if (!Plain::Thread::Start(&output_thread_, &WriterAsyncImpl::OutputMain, this)) {
        output_thread_ = nullptr;
        SetError(Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
    }
}

WriterAsyncImpl::~WriterAsyncImpl() {
    {
        Processor::ScopedLock lock(state_mutex_);
        for (Handler* h : busy_) h->Stop();
    }
    all_idle_.Wait();
    output_drained_.Wait();
    {
        Processor::ScopedLock lock(state_mutex_);
        idle_.clear();
    }
    {
        Processor::ScopedLock lock(queue_mutex_);
        output_stopped_ = true;
    }
    queue_semaphore_->Post();
    if (output_thread_) {
        Plain::Thread::Join(output_thread_);
        Plain::Thread::Release(output_thread_);
    }
    output_queue_.clear();
    queue_mutex_.Destroy();
    error_mutex_.Destroy();
    state_mutex_.Destroy();
}

Common::Error WriterAsyncImpl::GetError() {
    Processor::ScopedLock lock(error_mutex_);
    return first_error_;
}

void WriterAsyncImpl::SetError(const Common::Error& error) {
    Processor::ScopedLock lock(error_mutex_);
    if (!first_error_) first_error_ = error;
}

Common::Error WriterAsyncImpl::OpenRecordOn(FileWriter*, std::unique_ptr<FileWriter>& out,
                                            uint8_t kind, uint64_t* acc1, uint64_t* acc2) {
    out.reset();
    if (Common::Error e = GetError()) return e;
    in_flight_->Wait();
    if (Common::Error e = GetError()) {
        in_flight_->Post();
        return e;
    }
    Processor::ScopedLock lock(state_mutex_);
    if (idle_.empty()) {
        auto handler = std::make_unique<Handler>(this);
        if (!Plain::Thread::Start(&handler->thread, &WriterAsyncImpl::InputMain, handler.get())) {
            handler->thread = nullptr;
            in_flight_->Post();
            Common::Error e(COMMON_HERE, Processor::Err::OutOfMemory);
            SetError(e);
            return e;
        }
        idle_.push_back(std::move(handler));
    }
    auto output = std::make_unique<FileWriteBuffer>(output_, false, &output_blocks_, acc1, acc2);
    std::unique_ptr<FileWriter> deflater;
    Common::Error e = WriterImpl::OpenRecordOn(output.get(), deflater, kind, nullptr, nullptr);
    if (e) {
        in_flight_->Post();
        return e;
    }
    {
        Processor::ScopedLock queue_lock(queue_mutex_);
        output_queue_.push_back(std::move(output));
        output_drained_.Reset();
    }
    queue_semaphore_->Post();
    auto* input = new FileWriteBuffer(deflater.release(), true, &input_blocks_, nullptr, nullptr);
    out = std::make_unique<FileWriterChunkShell>(input, this, &input_blocks_);
    std::unique_ptr<Handler> handler = std::move(idle_.front());
    idle_.pop_front();
    Handler* h = handler.release();
    busy_.insert(h);
    all_idle_.Reset();
    h->SetCurrent(input);
    return Common::Error();
}

void WriterAsyncImpl::Pump(FileWriteBuffer* buffer) {
    buffer->AddStartPosition();
    for (;;) {
        Common::Error first = GetError();
        if (first) buffer->SetBufferError(first);
        Block block = buffer->Dequeue();
        if (!block) return;  // end marker, or the buffer was stopped
        if (!GetError()) {
            buffer->Flush(std::move(block));
            Common::Error e = buffer->BufferError();
            if (e) SetError(e);
        }
    }
}

uint32_t WriterAsyncImpl::InputMain(void* arg) {
    auto* h = static_cast<Handler*>(arg);
    for (;;) {
        h->wake.Wait();
        if (h->IsStopped() && !h->Current()) return 0;
        FileWriteBuffer* buffer = h->Current();
        if (!buffer) continue;
        h->writer->Pump(buffer);
        h->SetCurrent(nullptr);
        buffer->FinishTarget();
        delete buffer;
        h->writer->HandlerDone(h);
        if (h->IsStopped()) return 0;
    }
}

void WriterAsyncImpl::HandlerDone(Handler* h) {
    Processor::ScopedLock lock(state_mutex_);
    busy_.erase(h);
    idle_.push_back(std::unique_ptr<Handler>(h));
    if (busy_.empty()) all_idle_.Set();
    in_flight_->Post();
}

uint32_t WriterAsyncImpl::OutputMain(void* arg) {
    auto* w = static_cast<WriterAsyncImpl*>(arg);
    for (;;) {
        w->queue_semaphore_->Wait();
        std::unique_ptr<FileWriteBuffer> buffer;
        {
            Processor::ScopedLock lock(w->queue_mutex_);
            if (w->output_stopped_) return 0;
            if (w->output_queue_.empty()) continue;
            buffer = std::move(w->output_queue_.front());
            w->output_queue_.pop_front();
        }
        w->output_blocks_.SetFrontOwner(buffer.get());
        w->Pump(buffer.get());
        w->output_blocks_.SetFrontOwner(nullptr);
        buffer.reset();
        Processor::ScopedLock lock(w->queue_mutex_);
        if (w->output_queue_.empty()) w->output_drained_.Set();
    }
}

Common::Error WriterAsyncImpl::Finish() {
    all_idle_.Wait();
    output_drained_.Wait();
    return GetError();
}

}  // namespace Archive
