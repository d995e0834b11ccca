// The asynchronous archive writer: each open record is compressed by its
// own worker (at most one per online processor), and one output worker
// writes the compressed records to the archive strictly in the order they
// were opened. The first error of any stage stops the pipeline: later
// OpenRecord calls and Finish return it, and every thread still ends.
//
// Callers destroy every record writer before Finish and before destroying
// the writer: destroying the record writer ends the record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "archive/buffer_pool.h"
#include "archive/record_writer.h"
#include "processor/thread.h"

namespace Archive {

// A block queue bound to a target stream: one producer, one consumer.
class FileWriteBuffer final : public FileWriter {
public:
    FileWriteBuffer(FileWriter* target, bool owns_target, BufferUsurer* pool, uint64_t* acc1,
                    uint64_t* acc2);
    ~FileWriteBuffer() override;
    FileWriteBuffer(const FileWriteBuffer&) = delete;
    FileWriteBuffer& operator=(const FileWriteBuffer&) = delete;

    std::unique_ptr<raw_data> GetBuffer(int64_t size) override;
    // Refuses (drops) data once stopped or failed; the end marker (null)
    // always goes in, so the consumer still ends.
    void PutBuffer(std::unique_ptr<raw_data> block) override;
    Common::Error Finish() override;
    uint64_t Tell() override { return 0; }

    void SetBufferError(const Common::Error& error);
    Common::Error BufferError();
    void Flush(Block block);
    // Waits for the next entry; null at the end marker or once stopped.
    Block Dequeue();
    Common::Error FinishTarget();
    void Stop();
    void WaitDrained() { drained_.Wait(); }
    void AddStartPosition();

private:
    Processor::Mutex mutex_;
    std::unique_ptr<Processor::Semaphore> semaphore_;
    std::deque<Block> queue_;
    bool stopped_ = false;
    // Errors met by the consumer; the file_object state belongs to the
    // producer.
    Common::Error pump_error_;
    Processor::Plain::Event drained_{true, true};
    FileWriter* target_;
    bool owns_target_;
    uint64_t* acc1_;
    uint64_t* acc2_;
    BufferUsurer* pool_;
};

class WriterAsyncImpl;

// Makes the asynchronous writer over the archive's output file (which must
// outlive it).
std::unique_ptr<WriterAsyncImpl> CreateWriter(o_file* output, int level, uint32_t processors = 0);

class WriterAsyncImpl final : public WriterImpl {
public:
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

    struct Handler;

private:
    Common::Error OpenRecordOn(FileWriter* stream, std::unique_ptr<FileWriter>& out, uint8_t kind,
                               uint64_t* acc1, uint64_t* acc2) override;
    friend struct Handler;
    static uint32_t InputMain(void* handler);
    static uint32_t OutputMain(void* writer);
    void Pump(FileWriteBuffer* buffer);
    void HandlerDone(Handler* handler);

    BufferUsurerImpl input_blocks_;
    BufferUsurerImpl output_blocks_;
    std::unique_ptr<UsurerFileWriter> adapter_;
    std::set<Handler*> busy_;
    std::deque<std::unique_ptr<Handler>> idle_;
    std::unique_ptr<Processor::Semaphore> in_flight_;
    Processor::Mutex state_mutex_;
    Processor::Plain::Event all_idle_{true, true};
    Processor::Mutex error_mutex_;
    Common::Error first_error_;

    // The output worker.
    Processor::Mutex queue_mutex_;
    std::deque<std::unique_ptr<FileWriteBuffer>> output_queue_;
    std::unique_ptr<Processor::Semaphore> queue_semaphore_;
    Processor::Plain::Event output_drained_{true, true};
    bool output_stopped_ = false;
    Processor::Plain::ThreadHandle output_thread_ = nullptr;
};

}  // namespace Archive
