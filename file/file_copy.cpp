#include "file/file_copy.h"

#include <atomic>
#include <new>

#include "file/block_channel.h"
#include "processor/plain_thread.h"

using namespace Processor;

namespace {

// What the two threads of one copy share.
struct CopyContext {
    BlockChannel channel;
    backup_context backup;
    i_dir* source = nullptr;
    const file_identifier* entry = nullptr;
    // Written by the worker before it closes its side, read by the reader
    // after the channel said so (the channel's lock orders the two).
    Common::Error backup_result;
    std::atomic<bool> backup_failed{false};
};

class FileWriter : public file_backup_writer {
public:
    explicit FileWriter(BlockChannel& channel) : channel_(channel) {}
    file_backup_stream* OpenElement(uint8_t kind) override;
    bool Ready() const { return ready_; }
    void SetReady() { ready_ = true; }
    BlockChannel& Channel() { return channel_; }

private:
    BlockChannel& channel_;
    bool ready_ = true;
};

class OutputFile : public file_backup_stream {
public:
    explicit OutputFile(FileWriter& writer) : writer_(writer) {}
    ~OutputFile() override {
        // Closing the sending side ends the element for the reader.
        if (open_) writer_.Channel().Close(BlockChannel::kSend);
        writer_.SetReady();
    }
    void PutBuffer(std::unique_ptr<raw_data> buffer) override {
        if (Failed() || !open_ || !buffer) return;
        uint32_t moved = 0;
        if (!writer_.Channel().Transfer(BlockChannel::kSend, buffer->data + buffer->offset,
                                        buffer->count, moved)) {
            open_ = false;
            RecordError(COMMON_HERE, Err::PipeReaderGone);
        }
    }

private:
    FileWriter& writer_;
    bool open_ = true;
};

file_backup_stream* FileWriter::OpenElement(uint8_t kind) {
    if (Failed()) return nullptr;
    if (!ready_) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return nullptr;
    }
    ready_ = false;
    uint32_t moved = 0;
    if (!channel_.Transfer(BlockChannel::kSend, &kind, 1, moved)) {
        RecordError(COMMON_HERE, Err::PipeReaderGone);
        return nullptr;
    }
    ResetError();
    auto* element = new (std::nothrow) OutputFile(*this);
    if (!element) RecordError(COMMON_HERE, Err::OutOfMemory);
    return element;
}

class FileReader : public file_backup_reader {
public:
    FileReader(CopyContext& copy) : copy_(copy) {}
    i_file* NextElement(uint8_t& kind) override;
    bool Ready() const { return ready_; }
    void SetReady() { ready_ = true; }
    BlockChannel& Channel() { return copy_.channel; }

private:
    CopyContext& copy_;
    bool ready_ = true;
};

class InputFile : public i_file {
public:
    explicit InputFile(FileReader& reader) : reader_(reader) {}
    ~InputFile() override {
        // An element left unfinished stops the writing side for good.
        if (open_) reader_.Channel().Abandon(BlockChannel::kReceive);
        reader_.SetReady();
    }
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || !open_) return;
        uint32_t moved = 0;
        // A false answer is the element's end; what moved still counts.
        if (!reader_.Channel().Transfer(BlockChannel::kReceive, buffer, size, moved)) open_ = false;
        count = moved;
    }

private:
    FileReader& reader_;
    bool open_ = true;
};

i_file* FileReader::NextElement(uint8_t& kind) {
    kind = 0;
    if (Failed()) return nullptr;
    if (!ready_) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return nullptr;
    }
    ready_ = false;
    ResetError();
    uint32_t moved = 0;
    if (!copy_.channel.Transfer(BlockChannel::kReceive, &kind, 1, moved)) {
        // The sequence ended. When it ended because the backup failed, the
        // elements seen so far are not the whole entry: say so, so that the
        // restore does not keep (or rename into place) a truncated copy.
        if (copy_.backup_failed.load(std::memory_order_acquire)) SetError(copy_.backup_result);
        return nullptr;
    }
    auto* element = new (std::nothrow) InputFile(*this);
    if (!element) RecordError(COMMON_HERE, Err::OutOfMemory);
    return element;
}

// Hides the backup side's progress so that each byte is counted once.
class NullBackupCallback : public backup_callback {
public:
    explicit NullBackupCallback(backup_callback* wrapped) : wrapped_(wrapped) {}
    void report_progress(uint64_t) override {}
    bool is_cancelled() override { return wrapped_ && wrapped_->is_cancelled(); }
    int32_t on_error(void* item, const char16_t* path) override {
        return wrapped_ ? wrapped_->on_error(item, path) : 0;
    }

private:
    backup_callback* wrapped_;
};

struct Worker {
    CopyContext* copy;
    FileWriter* writer;
};

uint32_t BackupSide(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    CopyContext& copy = *w->copy;
    copy.backup_result = backup_entry(copy.source, copy.entry, copy.backup);
    if (copy.backup_result) copy.backup_failed.store(true, std::memory_order_release);
    // The end of the sequence; the worker does not wait for the reader to
    // see it, so that a reader that has gone cannot hold the worker.
    if (w->writer->Ready()) copy.channel.Abandon(BlockChannel::kSend);
    return 0;
}

}  // namespace

Common::Error copy_entry(i_dir* source, const file_identifier* source_entry, o_dir* target,
                         const char16_t* target_name, bool use_temporary, bool* replaced_later,
                         backup_callback* callback, uint32_t restore_flags) {
    if (replaced_later) *replaced_later = false;
    CopyContext copy;
    FileReader reader(copy);
    FileWriter writer(copy.channel);
    NullBackupCallback quiet(callback);
    copy.backup.writer = &writer;
    copy.backup.callback = callback ? &quiet : nullptr;
    copy.source = source;
    copy.entry = source_entry;

    Worker worker{&copy, &writer};
    Plain::ThreadHandle thread = nullptr;
    if (!Plain::Thread::Start(&thread, BackupSide, &worker))
        return Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);

    restore_context restore;
    restore.reader = &reader;
    restore.callback = callback;
    restore.flags = restore_flags;
    Common::Error restored =
        restore_entry_replacing(target, target_name, restore, use_temporary, replaced_later);

    // A backup still writing fails its next transfer.
    if (reader.Ready()) copy.channel.Abandon(BlockChannel::kReceive);
    Plain::Thread::Join(thread);
    Plain::Thread::Release(thread);

    const Common::Error& backed = copy.backup_result;
    if (backed && backed.Code() != Err::PipeReaderGone &&
        backed.GetCause().Code() != Err::PipeReaderGone)
        return backed;
    return restored;
}

Common::Error copy_entry_plain(i_dir* source, const file_identifier* source_entry, o_dir* target,
                               const char16_t* target_name, backup_callback* callback,
                               uint32_t restore_flags) {
    return copy_entry(source, source_entry, target, target_name, false, nullptr, callback,
                      restore_flags);
}
