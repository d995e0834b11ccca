#include "archive/backup_read_ahead.h"

#include <set>
#include <typeinfo>

#include "archive/backup_walk.h"
#include "archive/path_errors.h"
#include "archive/selection_tree.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "processor/byte_order.h"

namespace Archive {

namespace Plain = Processor::Plain;
namespace B = Processor::Bytes;

struct BackupReadAhead::Slot {
    std::u16string path;
    std::unique_ptr<si_file> file;  // opened by the scout, closed by a reader
    uint64_t size = 0;
    backup_contents contents;
    bool claimed = false;  // a reader has it
    bool done = false;     // read, or failed
    bool good = false;     // read whole
};

BackupReadAhead::BackupReadAhead(const Header::Slot& root, i_dir* directory)
    : directory_(directory) {
    for (const auto& c : root.Children()) copy_.AddChild(c->Clone(true));
}

std::unique_ptr<BackupReadAhead> BackupReadAhead::Start(const Header::Slot& root, i_dir* source,
                                                        uint32_t readers) {
    // A folder of another kind (an archive's, a volume driver's, one that
    // answers for its entries itself) may not be read from other threads.
    // A selection view is walked through a copy of its own: its nodes
    // keep what they read, and may not be shared between threads.
    if (!source) return nullptr;
    i_dir* directory =
        typeid(*source) == typeid(posix_dir) ? ReopenDirectory(source) : CopySelectionDir(source);
    if (!directory) return nullptr;
    std::unique_ptr<BackupReadAhead> self(new BackupReadAhead(root, directory));
    Plain::ThreadHandle handle = nullptr;
    if (!Plain::Thread::Start(&handle, &BackupReadAhead::ScoutMain, self.get())) return nullptr;
    self->threads_.push_back(handle);
    for (uint32_t i = 0; i < std::max<uint32_t>(readers, 1); ++i) {
        if (!Plain::Thread::Start(&handle, &BackupReadAhead::ReaderMain, self.get())) break;
        self->threads_.push_back(handle);
    }
    return self;
}

BackupReadAhead::~BackupReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    work_.notify_all();
    ready_.notify_all();
    for (auto handle : threads_) {
        Plain::Thread::Join(handle);
        Plain::Thread::Release(handle);
    }
}

uint32_t BackupReadAhead::ScoutMain(void* self) {
    static_cast<BackupReadAhead*>(self)->Scout();
    return 0;
}

uint32_t BackupReadAhead::ReaderMain(void* self) {
    static_cast<BackupReadAhead*>(self)->Read();
    return 0;
}

void BackupReadAhead::Scout() {
    BackupWalk walk(&copy_, directory_.get());
    PathBuffer path;
    std::set<std::vector<uint8_t>> links;
    for (; !walk.AtEnd(); walk.Advance()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
        const BackupWalk::Entry& entry = walk.Current();
        const Header::Item* item = entry.item;
        while (path.Depth() > entry.depth) path.Pop();
        if (item->file_type >= FileType::Directory) {
            path.Push(item->display_name);
            continue;
        }
        // What the backup writes data for, as it does.
        if (item->state != ItemState::New && item->state != ItemState::Changed) continue;
        if (item->file_type != FileType::Regular || !entry.id || !entry.directory) continue;
        if (B::GetLe32(item->identity + 12) != 0 &&
            !links.insert(std::vector<uint8_t>(item->identity, item->identity + 12)).second)
            continue;
        std::unique_ptr<i_dir::iterator> found(entry.directory->FindEntryById(entry.id));
        entry.directory->ResetError();
        if (!found || found->Failed() || found->GetType() != FileType::Regular) continue;
        auto slot = std::make_shared<Slot>();
        slot->size = uint64_t(found->GetSize());
        slot->contents.file_index = found->GetFileIndex();
        slot->contents.modification_time = found->GetModificationTime();
        if (found->Failed() || slot->size > kLargest) continue;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto room = [&] {
                return stopping_ ||
                       (held_ + slot->size <= kBudget && slots_.size() < kAhead && open_ < kOpen);
            };
            // Whoever wakes the scout clears the flag; it sets it again
            // while there is still no room, so that WaitIdle sees it wait.
            while (!room()) {
                scout_waits_ = true;
                ready_.notify_all();
                room_.wait(lock);
            }
            scout_waits_ = false;
            if (stopping_) break;
        }
        slot->file.reset(entry.directory->OpenFileAt(found.get(), true));
        entry.directory->ResetError();
        // Only a plain local file is read on a reader's thread.
        if (!slot->file || typeid(*slot->file) != typeid(posix_file)) continue;
        slot->path = JoinPath(path.Text(), item->display_name);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ += slot->size;
            most_held_ = std::max(most_held_, held_);
            most_open_ = std::max(most_open_, ++open_);
            slots_.push_back(std::move(slot));
        }
        work_.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scouted_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
}

void BackupReadAhead::Read() {
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stopping_) return;
                // Files are claimed in the walk's order: those before
                // unclaimed_ are claimed (or were taken by the backup).
                while (unclaimed_ < slots_.size() && slots_[unclaimed_]->claimed) ++unclaimed_;
                if (unclaimed_ < slots_.size()) break;
                if (scouted_) return;
                work_.wait(lock);
            }
            slot = slots_[unclaimed_++];
            slot->claimed = true;
        }
        // Exactly the size the status gave, then the end: a file that grew
        // or shrank meanwhile is left to the backup.
        Processor::PageBuffer& bytes = slot->contents.bytes;
        bytes.Resize(size_t(slot->size) + 1);
        size_t got = 0;
        bool good = true;
        while (got < bytes.size()) {
            uint32_t n = 0;
            slot->file->Read(bytes.data() + got, uint32_t(bytes.size() - got), n);
            if (slot->file->Failed()) {
                good = false;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        slot->file.reset();
        good = good && got == slot->size;
        if (good) {
            bytes.Resize(got);
            bytes.Shrink();
        } else {
            bytes.Clear();
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->good = good;
            slot->done = true;
            --open_;
            wake = scout_waits_;
            scout_waits_ = false;
        }
        ready_.notify_all();
        if (wake) room_.notify_one();
    }
}

std::unique_ptr<backup_contents> BackupReadAhead::Take(const std::u16string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = 0;
    while (at < slots_.size() && slots_[at]->path != path) ++at;
    if (at == slots_.size()) return nullptr;
    // Only this thread removes slots, so the index holds while waiting. A
    // file no reader has started is read by the backup itself at once.
    std::shared_ptr<Slot> slot = slots_[at];
    if (!slot->claimed) {
        slot->claimed = true;
        --open_;  // closed with the slot, unread
    } else {
        ready_.wait(lock, [&] { return stopping_ || slot->done; });
    }
    for (size_t i = 0; i < at; ++i)
        if (!slots_[i]->claimed) --open_;  // closed as they go, unread
    for (size_t i = 0; i <= at; ++i) held_ -= slots_[i]->size;
    slots_.erase(slots_.begin(), slots_.begin() + std::ptrdiff_t(at + 1));
    unclaimed_ = unclaimed_ > at + 1 ? unclaimed_ - (at + 1) : 0;
    const bool wake = scout_waits_;
    scout_waits_ = false;
    lock.unlock();
    if (wake) room_.notify_one();
    if (!slot->done || !slot->good) return nullptr;
    return std::make_unique<backup_contents>(std::move(slot->contents));
}

uint64_t BackupReadAhead::Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

size_t BackupReadAhead::MostOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_open_;
}

uint64_t BackupReadAhead::MostHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_held_;
}

}  // namespace Archive

namespace Archive {

void BackupReadAhead::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] {
        if (!scouted_ && !scout_waits_) return false;
        for (const auto& slot : slots_)
            if (!slot->done) return false;
        return true;
    });
}

}  // namespace Archive
