/*
 * Compresses records onto an output stream in constant memory. OpenRecordOn writes the kind byte
 * itself and returns a FileWriter2; blocks put there are added to the CRC, deflated into blocks of
 * the output and given back to the input pool. Finish then writes the end of the deflate stream
 * and the CRC, in that order, because the reader looks for the CRC right behind the final block.
 * The output and the pool are borrowed and must outlive the record.
 */
#include "archive/record_writer.h"

#include <new>

#include "archive/crc32.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace Archive {

FileWriter2::FileWriter2(FileWriter* output, BufferUsurer* input_pool, int level)
    : level_(level), output_(output), input_pool_(input_pool) {}

namespace {

// One finished deflate stream per thread, reset and kept for the thread's
// next record: a new stream costs a quarter of a megabyte of fresh memory,
// which a backup of many small files would otherwise pay per record.
struct KeptStream {
    z_stream* stream = nullptr;
    int level = 0;
    ~KeptStream() {
        if (stream) {
            deflateEnd(stream);
            delete stream;
        }
    }
};
thread_local KeptStream t_kept;

}  // namespace

bool FileWriter2::Initialise() {
    // Made on first use: the asynchronous writer opens records on the
    // caller's thread and compresses them on its workers, so the stream's
    // set-up cost is paid there, in parallel.
    if (stream_) return true;
    if (initialised_) return false;  // failed before
    initialised_ = true;
    // A reset stream keeps the level it was made with, so it serves only records of the same
    // level.
    if (t_kept.stream && t_kept.level == level_) {
        stream_ = t_kept.stream;
        // Emptying the slot hands over ownership; a second record compressing on this thread
        // meanwhile makes its own stream.
        t_kept.stream = nullptr;
        return true;
    }
    auto* s = new (std::nothrow) z_stream{};
    if (!s || deflateInit2(s, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete s;
        SetError(Common::Error(COMMON_HERE, Processor::Err::CreateError));
        return false;
    }
    stream_ = s;
    return true;
}

// The stream goes to the thread that runs this, which need not be the one that opened the record.
// If that thread's slot is taken, even by a stream of another level, this one is freed.
void FileWriter2::ReleaseStream() {
    if (!stream_) return;
    if (!t_kept.stream && deflateReset(stream_) == Z_OK) {
        t_kept.stream = stream_;
        t_kept.level = level_;
    } else {
        deflateEnd(stream_);
        delete stream_;
    }
    stream_ = nullptr;
}

// Completes a record that was not finished, but the error Finish returns is dropped here. Callers
// that need the result must call Finish themselves.
FileWriter2::~FileWriter2() {
    Finish();
    ReleaseStream();
}

std::unique_ptr<file_backup_stream::raw_data> FileWriter2::GetBuffer(int64_t size) {
    if (!input_pool_) return file_backup_stream::GetBuffer(size);
    Common::Error error;
    Block block = input_pool_->Acquire(this, size, &error);
    if (!block) SetError(error);
    return block;
}

// After a failure or Finish the bytes are skipped, yet the block still goes back to the pool so
// that it can be used again.
void FileWriter2::PutBuffer(std::unique_ptr<raw_data> block) {
    if (!block) return;
    if (block->count != 0 && Succeeded() && !finished_) {
        crc_ = Crc32(crc_, block->data + block->offset, block->count);
        Deflate(block->data + block->offset, block->count, Z_NO_FLUSH);
    }
    if (input_pool_) input_pool_->Release(std::move(block));
}

void FileWriter2::ReturnBuffer(std::unique_ptr<raw_data> block) {
    if (input_pool_) input_pool_->Release(std::move(block));
}

void FileWriter2::Deflate(const uint8_t* data, uint32_t length, int flush) {
    if (!Initialise()) return;
    stream_->next_in = const_cast<Bytef*>(data);
    stream_->avail_in = length;
    while (Succeeded()) {
        if (!current_) {
            current_ = output_->GetBuffer(-1);
            if (!current_) {
                if (output_->Failed())
                    SetError(output_->TakeError());
                else
                    SetError(Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
                return;
            }
        }
        // A count already set in a fresh block is taken as the room it offers; otherwise the room
        // is the capacity behind offset.
        const uint32_t room =
            current_->count ? current_->count : current_->capacity - current_->offset;
        stream_->next_out = current_->data + current_->offset;
        stream_->avail_out = room;
        const int result = deflate(stream_, flush);
        // Z_BUF_ERROR is let through: when the last output block was filled exactly, the extra
        // round may find nothing to do, which is no failure.
        if (result == Z_STREAM_ERROR) {
            SetError(Common::Error(COMMON_HERE, Processor::Err::Corrupted));
            return;
        }
        const uint32_t left = stream_->avail_out;
        const uint32_t produced = room - left;
        // deflate often keeps small input to itself. The untouched block then stays in current_
        // for the next call.
        if (produced != 0) {
            current_->count = produced;
            output_->PutBuffer(std::move(current_));
            if (output_->Failed()) {
                SetError(output_->TakeError());
                return;
            }
        }
        // Space left means all input was taken (or the stream is complete).
        if (left != 0) return;
    }
}

void FileWriter2::WriteChecksum() {
    Block block = output_->GetBuffer(4);
    if (!block) {
        SetError(output_->Failed() ? output_->TakeError()
                                   : Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
        return;
    }
    Processor::Bytes::PutLe32(block->data + block->offset, crc_);
    block->count = 4;
    output_->PutBuffer(std::move(block));
    if (output_->Failed()) SetError(output_->TakeError());
}

Common::Error FileWriter2::Finish() {
    if (!finished_) {
        // Set first, so that a second call, such as the destructor's, writes nothing and only
        // returns the kept error.
        finished_ = true;
        if (Succeeded()) {
            Deflate(nullptr, 0, Z_FINISH);
            if (Succeeded()) WriteChecksum();
        }
        ReleaseStream();
        // The output is finished even after a failure; its error counts only when none came
        // before.
        Common::Error ended = output_->Finish();
        if (ended && Succeeded()) SetError(ended);
        current_.reset();
    }
    return Error();
}

Common::Error WriterImpl::OpenRecordOn(FileWriter* stream, std::unique_ptr<FileWriter>& out,
                                       uint8_t kind, uint64_t* acc1, uint64_t* acc2) {
    // Destroying a FileWriter2 still held in out finishes that record, so its tail is written
    // before the position is read below.
    out.reset();
    if (stream->Succeeded()) {
        if (acc1) {
            // Taken before the kind byte goes out, so the position added is that of the kind byte
            // itself.
            const uint64_t at = stream->Tell();
            *acc1 += at;
            if (acc2) *acc2 += at;
        }
        Block block = stream->GetBuffer(1);
        if (!block) {
            if (stream->Succeeded())
                stream->SetError(Common::Error(COMMON_HERE, Processor::Err::OutOfMemory));
        } else {
            block->data[block->offset] = kind;
            block->count = 1;
            stream->PutBuffer(std::move(block));
        }
        if (stream->Succeeded()) out = std::make_unique<FileWriter2>(stream, input_pool_, level_);
    }
    return stream->TakeError();
}

}  // namespace Archive
