#include "archive/backuper.h"

#include <atomic>
#include <functional>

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
    Capacity(const Header::Slot& root, i_dir* source) : directory_(ReopenDirectory(source)) {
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

Common::Error Backuper::Entry(WriterAsyncImpl& writer, BackupContext& context, BackupWalk& walk,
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
    bool retried = false;
    for (;;) {
        if (IsCancelled()) return Common::Error(COMMON_HERE, Processor::Err::Cancelled);
        if (retried) writer.Finish();  // the earlier attempt's positions are in
        retried = true;
        item->MoveDataStart(base_offset_);
        std::unique_ptr<FileWriter> record;
        Common::Error e = writer.OpenRecord(record, RecordKind::File, &item->data_start,
                                            previous ? &previous->data_end : nullptr);
        if (!e) {
            std::vector<uint8_t> body;
            B::AppendLe32(body, uint32_t(item->name.size()));
            for (char16_t c : item->name) B::AppendLe16(body, uint16_t(c));
            body.push_back(EntryKind(*item));
            B::AppendLe32(body, entry.depth);
            PutBytes(record.get(), body);
            if (record->Failed()) e = record->TakeError();
            record.reset();
        }
        if (!e && first_link) {
            item->link = first_link;
            item->link_group = first_link->link_group;
            walk.Advance();
            return e;
        }
        if (!e) {
            if (!entry.id || !entry.directory) {
                e = Common::Error(COMMON_HERE, Processor::Err::NotFound);
            } else {
                std::unique_ptr<i_dir::iterator> found(entry.directory->FindEntryById(entry.id));
                const uint64_t size = found ? uint64_t(found->GetSize()) : 0;
                found.reset();
                entry.directory->ResetError();
                context.StartItem(size);
                DataWriter data(&writer);
                backup_context c;
                c.writer = &data;
                c.callback = &context;
                c.flags = options_ & (BackupOption::SkipSecurity | BackupOption::IgnoreEncryption);
                e = backup_entry(entry.directory, entry.id, c);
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
            return e;
        }
        if (e.Code() == Processor::Err::Cancelled && IsCancelled()) return e;
        const int32_t answer = context.Ask(entry.directory, entry.id, e);
        if (answer == BackupAnswer::Abort) return e;
        if (answer == BackupAnswer::Ignore) {
            Ignore(writer, context, walk);
            return Common::Error();
        }
    }
}

Common::Error Backuper::RunLoop(WriterAsyncImpl& writer, BackupContext& context) {
    BackupWalk walk(&pit_->Root(), source_);
    PathBuffer path;
    Header::Item* previous = nullptr;
    while (!walk.AtEnd() && !IsCancelled()) {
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
            walk.Advance();
            previous = item;
            continue;
        }
        const size_t dropped_before = dropped_.size();
        const bool known = base_.count(item) != 0;
        Common::Error e = Entry(writer, context, walk, previous, name);
        if (e) return e;
        // An ignored entry gives no upper bound to the next one.
        previous = (dropped_.size() != dropped_before || (known && !IsWritten(item->state)))
                       ? nullptr
                       : item;
    }
    return Common::Error();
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
    auto writer = CreateWriter(output_, level_);
    SetContext(new BackupContext(ReopenDirectory(source_), callback_, &grand_total_));
    BackupContext& context = *GetContext();

    Common::Error e = RunLoop(*writer, context);
    if (!e && IsCancelled()) e = Common::Error(COMMON_HERE, Processor::Err::Cancelled);
    if (!e) e = writer->Finish();
    if (!e) {
        // Items of a failed attempt that are new in this pit leave the tree.
        std::function<void(Header::Slot&)> prune = [&](Header::Slot& s) {
            s.RemoveChildren([&](const Header::Item* c) { return dropped_.count(c) != 0; });
            for (const auto& c : s.Children()) prune(*c);
        };
        if (!dropped_.empty()) prune(root);
        control_message done{kHeaderDoneTag};
        output_->Control(&done);
        output_->ResetError();
        uint64_t header_position = 0;
        pit_->WriteHeaderSection(*writer, writer->GetOutput(), base_offset_, header_position, e,
                                 true);
        if (!e) e = writer->Finish();
        if (!e) e = WriteTrailer(writer->GetOutput(), header_position);
        if (!e) {
            output_->Flush();
            if (output_->Failed()) e = output_->TakeError();
        }
    }
    capacity_.reset();
    writer.reset();  // every worker ends here
    if (e) CutBack();
    return e;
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
