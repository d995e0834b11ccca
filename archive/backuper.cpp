#include "archive/backuper.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include <zlib.h>

#include "archive/errors.h"
#include "archive/selection_tree.h"
#include "file/file_backup.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "processor/plain_thread.h"

namespace Archive {

namespace B = Processor::Bytes;
namespace Plain = Processor::Plain;

namespace {

constexpr uint32_t kHeaderDoneTag = MakeControlTag("HDST");

// Opens one record per element of an entry.
class DataWriter final : public file_backup_writer {
public:
    explicit DataWriter(WriterImpl* writer) : writer_(writer) {}
    file_backup_stream* OpenElement(uint8_t kind) override {
        std::unique_ptr<FileWriter> record;
        Common::Error e = writer_->OpenRecord(record, kind);
        if (e) {
            SetError(e);
            return nullptr;
        }
        return record.release();
    }

private:
    WriterImpl* writer_;
};

// A field of exactly its size in one block of the stream.
void PutBytes(FileWriter* record, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size() && record->Succeeded()) {
        const size_t n = std::min<size_t>(bytes.size() - at, BufferUsurerImpl::kDefaultBlock);
        auto block = record->GetBuffer(int64_t(n));
        if (!block) return;
        std::memcpy(block->data + block->offset, bytes.data() + at, n);
        block->count = uint32_t(n);
        record->PutBuffer(std::move(block));
        at += n;
    }
}

uint8_t EntryKind(const Header::Item& item) {
    if (item.state == ItemState::Split) return 2;
    return item.file_type >= FileType::Directory ? 1 : 0;
}

// The file record's payload: name, entry kind, depth.
void WriteFileRecordBody(FileWriter* record, const Header::Item& item, uint32_t depth) {
    std::vector<uint8_t> body;
    B::AppendLe32(body, uint32_t(item.name.size()));
    for (char16_t c : item.name) B::AppendLe16(body, uint16_t(c));
    body.push_back(EntryKind(item));
    B::AppendLe32(body, depth);
    PutBytes(record, body);
}

// A split file's contents as numbered chunks of at most 128 KiB, each an
// item of its own under the split file with a file record, a kind-1 record
// holding 0 and a kind-4 record of the chunk's bytes. The bytes are the
// file's elements, each as its kind byte, then [u32 length][bytes] blocks,
// closed by two u32 zeros.
class BackupDataSplitter final : public file_backup_writer {
public:
    static constexpr uint32_t kChunkBytes = 0x20000;

    BackupDataSplitter(WriterImpl* writer, Header::Item* file, uint32_t depth)
        : writer_(writer), file_(file), depth_(depth) {}
    ~BackupDataSplitter() override { FinishChunk(); }

    file_backup_stream* OpenElement(uint8_t kind) override;

    // Through the current chunk, starting new ones as each fills; false
    // with the splitter's error set on failure.
    bool Write(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (!CurrentChunk()) return false;
            const size_t room = kChunkBytes - chunk_bytes_;
            const size_t part = std::min(n, room);
            chunk_item_->identity_checksum =
                uint32_t(crc32(chunk_item_->identity_checksum, data, static_cast<uInt>(part)));
            chunk_bytes_ += uint32_t(part);
            PutBytes(chunk_.get(), std::vector<uint8_t>(data, data + part));
            if (chunk_->Failed()) {
                SetError(chunk_->TakeError());
                return false;
            }
            data += part;
            n -= part;
            if (n > 0) FinishChunk();
        }
        return true;
    }

    // Closes the last chunk; its error stays the splitter's.
    void Finish() { FinishChunk(); }

    bool Write32(uint32_t value) {
        uint8_t b[4];
        B::PutLe32(b, value);
        return Write(b, 4);
    }

private:
    bool CurrentChunk() {
        if (chunk_) return true;
        chunk_bytes_ = 0;
        ++counter_;
        char name[16];
        std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(counter_));
        auto item = std::make_unique<Header::Item>(std::u16string(name, name + std::strlen(name)),
                                                   file_->display_name, file_->modification_time, 0,
                                                   0, 0, 0, ItemState::New, file_->reserved);
        item->data_end = 0;
        Header::Item* chunk_item = item.get();
        file_->AddChild(std::move(item));
        std::unique_ptr<FileWriter> record;
        Common::Error e = writer_->OpenRecord(record, RecordKind::File);
        if (!e) {
            WriteFileRecordBody(record.get(), *chunk_item, depth_);
            if (record->Failed()) e = record->TakeError();
            record.reset();
        }
        if (!e) e = writer_->OpenRecord(record, BackupElement::Attributes);
        if (!e) {
            PutBytes(record.get(), std::vector<uint8_t>(4, 0));
            if (record->Failed()) e = record->TakeError();
            record.reset();
        }
        if (!e) e = writer_->OpenRecord(chunk_, BackupElement::Data);
        if (e) {
            chunk_.reset();
            SetError(e);
            return false;
        }
        chunk_item_ = chunk_item;
        return true;
    }

    void FinishChunk() {
        if (!chunk_) return;
        chunk_item_->size = chunk_bytes_;
        if (chunk_->Failed() && Succeeded()) SetError(chunk_->TakeError());
        chunk_.reset();
        chunk_item_ = nullptr;
    }

    WriterImpl* writer_;
    Header::Item* file_;
    uint32_t depth_;
    std::unique_ptr<FileWriter> chunk_;
    Header::Item* chunk_item_ = nullptr;
    uint32_t chunk_bytes_ = 0;
    uint32_t counter_ = 0;
};

// The stream one element of a split file is written through.
class ChunkWriter final : public file_backup_stream {
public:
    explicit ChunkWriter(BackupDataSplitter* splitter) : splitter_(splitter) {}
    ~ChunkWriter() override {
        if (Succeeded() && splitter_->Succeeded()) {
            splitter_->Write32(0);
            splitter_->Write32(0);
        }
    }
    void PutBuffer(std::unique_ptr<raw_data> block) override {
        if (!block || Failed()) return;
        if (block->count > 0 && splitter_->Write32(block->count))
            splitter_->Write(block->data + block->offset, block->count);
        if (splitter_->Failed()) SetError(splitter_->Error());
    }

private:
    BackupDataSplitter* splitter_;
};

file_backup_stream* BackupDataSplitter::OpenElement(uint8_t kind) {
    ResetError();
    if (!Write(&kind, 1)) return nullptr;
    return new ChunkWriter(this);
}

bool HasIdentity(const Header::Item& item) {
    return B::GetLe32(item.identity + 12) != 0;
}

std::vector<uint8_t> LinkKey(const Header::Item& item) {
    return std::vector<uint8_t>(item.identity, item.identity + 12);
}

}  // namespace

// Adds up what the run will write, on a thread of its own over a copy of
// the tree and a directory of its own.
class Backuper::Capacity {
public:
    // A selection view's nodes keep what they read: the thread walks a copy
    // of its own, whatever its folders (it reads no file).
    Capacity(const Header::Slot& root, i_dir* source)
        : directory_(CopySelectionDir(source, false)) {
        if (!directory_) directory_.reset(ReopenDirectory(source));
        for (const auto& c : root.Children()) copy_.AddChild(c->Clone(true));
        if (!Plain::Thread::Start(&thread_, &Capacity::Main, this)) thread_ = nullptr;
    }
    ~Capacity() {
        stop_ = true;
        if (thread_) {
            Plain::Thread::Join(thread_);
            Plain::Thread::Release(thread_);
        }
    }
    Capacity(const Capacity&) = delete;
    Capacity& operator=(const Capacity&) = delete;

    // The total once the thread has it; read on the run's thread only, so
    // the slider never shares its total with another thread.
    bool Take(uint64_t& total) {
        if (!done_.load()) return false;
        total = sum_.load();
        return true;
    }

private:
    static uint32_t Main(void* arg) {
        auto* self = static_cast<Capacity*>(arg);
        uint64_t sum = 0;
        BackupWalk walk(&self->copy_, self->directory_.get());
        for (; !walk.AtEnd() && !self->stop_; walk.Advance()) {
            const auto& e = walk.Current();
            if (e.item->state == ItemState::New || e.item->state == ItemState::Changed)
                sum += e.item->size;
        }
        if (!self->stop_) {
            self->sum_.store(sum);
            self->done_.store(true);
        }
        return 0;
    }

    Header::Slot copy_;
    std::unique_ptr<i_dir> directory_;
    std::atomic<uint64_t> sum_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    Plain::ThreadHandle thread_ = nullptr;
};

uint64_t BackupContext::Shown(uint64_t taken) {
    if (!writer_) return taken;
    // A retried entry takes its bytes again: the position never goes back.
    if (taken > written_ && (marks_.empty() || taken > marks_.back().position))
        marks_.push_back(Taken{writer_->Handed(), taken});
    while (!marks_.empty() && writer_->Reached(marks_.front().mark)) {
        written_ = std::max(written_, marks_.front().position);
        marks_.pop_front();
    }
    return written_;
}

Backuper::Backuper(o_file* output, i_dir* source, std::unique_ptr<PitData> pit,
                   uint64_t base_offset, uint64_t cut_back, int level, uint32_t options,
                   BackupCallback* callback)
    : output_(output),
      source_(source),
      pit_(std::move(pit)),
      base_offset_(base_offset),
      cut_back_(cut_back),
      level_(level),
      options_(options),
      callback_(callback) {}

Backuper::~Backuper() = default;

void Backuper::Restore(Header::Item* item) {
    auto it = base_.find(item);
    if (it == base_.end()) {
        dropped_.insert(item);
        return;
    }
    item->state = it->second.state;
    item->data_start = it->second.data_start;
    item->data_end = it->second.data_end;
    item->link_group = it->second.link_group;
    item->link = nullptr;
}

void Backuper::Ignore(WriterAsyncImpl& writer, BackupContext& context, BackupWalk& walk) {
    ignored_ = true;
    // The failed attempt's positions are filled in by the writer: wait for
    // them before the item gets its earlier values back.
    writer.Finish();
    const uint32_t depth = walk.Current().depth;
    uint64_t skipped = 0;
    for (;;) {
        Header::Item* item = walk.Current().item;
        if (item->state == ItemState::New || item->state == ItemState::Changed)
            skipped += item->size;
        Restore(item);
        walk.Advance();
        if (walk.AtEnd() || walk.Current().depth <= depth) break;
    }
    context.AddDone(skipped);
}

void Backuper::Entry(WriterAsyncImpl& writer, BackupContext& context, BackupWalk& walk,
                     Header::Item* previous, const std::u16string& path) {
    const BackupWalk::Entry entry = walk.Current();
    Header::Item* item = entry.item;
    context.SetName(path);
    // A second link of a file written already gets its file record only.
    Header::Item* first_link = nullptr;
    if (HasIdentity(*item)) {
        auto found = links_.find(LinkKey(*item));
        if (found != links_.end()) first_link = found->second;
    }
    // The chunks a split file has from the base pit, given back when the
    // entry is ignored (its earlier version stays what this pit stores).
    std::vector<std::unique_ptr<Header::Item>> earlier_chunks;
    if (item->state == ItemState::Split) earlier_chunks = item->TakeChildren();
    // Contents read ahead serve the first attempt only; a retry reads anew.
    std::unique_ptr<backup_contents> ahead;
    if (read_ahead_ && !first_link && item->state != ItemState::Split &&
        item->file_type == FileType::Regular)
        ahead = read_ahead_->Take(path);
    bool retried = false;
    for (;;) {
        if (IsCancelled()) Raise(COMMON_HERE, Processor::Err::Cancelled);
        if (retried) writer.Finish();  // the earlier attempt's positions are in
        // The entry written before ends where the first attempt begins;
        // this entry's own end is added when the next entry opens (or set
        // when the data area ends). An earlier pit's range is no measure.
        uint64_t* bound = retried ? nullptr : (previous ? &previous->data_end : nullptr);
        retried = true;
        item->data_start = base_offset_;
        item->data_end = base_offset_;
        std::unique_ptr<FileWriter> record;
        Common::Error e = writer.OpenRecord(record, RecordKind::File, &item->data_start, bound);
        if (!e) {
            WriteFileRecordBody(record.get(), *item, entry.depth);
            if (record->Failed()) e = record->TakeError();
            record.reset();
        }
        if (!e && first_link) {
            item->link = first_link;
            item->link_group = first_link->link_group;
            walk.Advance();
            return;
        }
        if (!e) {
            if (!entry.id || !entry.directory) {
                e = Common::Error(COMMON_HERE, Processor::Err::NotFound);
            } else {
                // The size the walk just read, for the progress: backup_entry
                // reads the entry's status itself.
                context.StartItem(item->size);
                // A split file's chunks are made anew for this pit; a failed
                // attempt's chunks go.
                if (item->state == ItemState::Split) item->TakeChildren();
                DataWriter data(&writer);
                BackupDataSplitter split(&writer, item, entry.depth);
                backup_context c;
                if (item->state == ItemState::Split)
                    c.writer = &split;
                else
                    c.writer = &data;
                c.callback = &context;
                c.flags = options_ & (BackupOption::SkipSecurity | BackupOption::IgnoreEncryption);
                c.contents = ahead.get();
                e = backup_entry(entry.directory, entry.id, c);
                ahead.reset();
                if (item->state == ItemState::Split) {
                    split.Finish();
                    if (!e && split.Failed()) e = split.Error();
                }
                context.FinishItem();
            }
        }
        if (!e) {
            item->link = nullptr;
            item->link_group = 0;
            if (HasIdentity(*item)) {
                links_.emplace(LinkKey(*item), item);
                item->link_group = ++link_counter_;
            }
            walk.Advance();
            return;
        }
        if (e.Code() == Processor::Err::Cancelled && IsCancelled()) throw e;
        const int32_t answer = context.Ask(entry.directory, entry.id, e);
        if (answer == BackupAnswer::Abort) throw e;
        if (answer == BackupAnswer::Ignore) {
            if (item->state == ItemState::Split) {
                item->TakeChildren();
                for (auto& chunk : earlier_chunks) item->AddChild(std::move(chunk));
            }
            Ignore(writer, context, walk);
            return;
        }
    }
}

void Backuper::RunLoop(WriterAsyncImpl& writer, BackupContext& context) {
    BackupWalk walk(&pit_->Root(), source_);
    PathBuffer path;
    Header::Item* previous = nullptr;
    for (;;) {
        AskListingFailures(walk, context);
        if (walk.AtEnd() || IsCancelled()) break;
        uint64_t total = 0;
        if (capacity_ && grand_total_ == 0 && capacity_->Take(total)) grand_total_ = total;
        const BackupWalk::Entry& entry = walk.Current();
        Header::Item* item = entry.item;
        while (path.Depth() > entry.depth) path.Pop();
        const std::u16string name = JoinPath(path.Text(), item->display_name);
        const bool folder = item->file_type >= FileType::Directory;
        const bool written = IsWritten(item->state);
        if (folder) path.Push(item->display_name);
        if (!written) {
            // Writes nothing: the next written entry still follows the
            // last written one in the file.
            walk.Advance();
            continue;
        }
        ignored_ = false;
        Entry(writer, context, walk, previous, name);
        // An ignored entry leaves the tree or keeps what the base pit
        // stored (its data lies before this pit), and gives no bound to the
        // next one. A written entry's positions are the writer thread's to
        // fill in: they are not read here.
        previous = ignored_ ? nullptr : item;
        last_written_ = previous;
    }
}

void Backuper::AskListingFailures(BackupWalk& walk, BackupContext& context) {
    BackupWalk::Failure failure;
    while (walk.TakeFailure(failure)) {
        // A retry cannot list again what the walk has passed: any answer
        // but abort goes on without the folder's rest, as the user chose.
        if (context.Ask(failure.directory.get(), failure.entry.get(), failure.error) ==
            BackupAnswer::Abort)
            throw failure.error;
    }
}

Common::Error Backuper::Run() {
    Header::Slot& root = pit_->Root();
    // The values of the base pit, for entries that are ignored.
    std::function<void(const Header::Slot&)> save = [&](const Header::Slot& s) {
        for (const auto& c : s.Children()) {
            base_[c.get()] = Saved{c->state, c->data_start, c->data_end, c->link_group};
            save(*c);
        }
    };
    save(root);
    grand_total_ = 0;
    capacity_ = std::make_unique<Capacity>(root, source_);
    read_ahead_ = BackupReadAhead::Start(root, source_, kReaders);
    auto writer = CreateWriter(output_, level_);
    SetContext(new BackupContext(ReopenDirectory(source_), callback_, &grand_total_));
    BackupContext& context = *GetContext();
    context.Follow(writer.get());
    writer->SetWaitHook([&context] { context.Refresh(); });

    const Common::Error e = Answered([&] { WritePit(*writer, context); });
    capacity_.reset();
    read_ahead_.reset();
    writer.reset();  // every worker ends here
    context.Follow(nullptr);
    if (e) CutBack();
    return e;
}

void Backuper::WritePit(WriterAsyncImpl& writer, BackupContext& context) {
    RunLoop(writer, context);
    if (IsCancelled()) Raise(COMMON_HERE, Processor::Err::Cancelled);
    RaiseIfFailed(writer.Finish());
    // The writer can still hold megabytes when the walk ends; a cancel
    // that comes while they go out is honoured until the header commits
    // the pit, or the run would report a success the user refused.
    if (IsCancelled()) Raise(COMMON_HERE, Processor::Err::Cancelled);
    // The last entry ends where the header section begins.
    if (last_written_) last_written_->data_end = base_offset_ + writer.GetOutput()->Tell();
    // Items of a failed attempt that are new in this pit leave the tree.
    std::function<void(Header::Slot&)> prune = [&](Header::Slot& s) {
        s.RemoveChildren([&](const Header::Item* c) { return dropped_.count(c) != 0; });
        for (const auto& c : s.Children()) prune(*c);
    };
    if (!dropped_.empty()) prune(pit_->Root());
    control_message done{kHeaderDoneTag};
    output_->Control(&done);
    output_->ResetError();
    uint64_t header_position = 0;
    Common::Error e;
    if (!pit_->WriteHeaderSection(writer, writer.GetOutput(), base_offset_, header_position, e,
                                  true))
        throw e;
    RaiseIfFailed(writer.Finish());
    if (IsCancelled()) Raise(COMMON_HERE, Processor::Err::Cancelled);
    WriteTrailer(writer.GetOutput(), header_position);
    output_->Flush();
    if (output_->Failed()) throw output_->TakeError();
}

void Backuper::CutBack() {
    auto* file = dynamic_cast<ro_file*>(output_);
    if (!file) return;
    file->ResetError();
    file->SetSize(int64_t(cut_back_));
    file->SeekSet(int64_t(cut_back_));
    file->ResetError();
}

}  // namespace Archive
