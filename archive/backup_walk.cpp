/*
 * Walks an item tree and a source directory tree in step, marking each item's state against what
 * the source holds now. Each open folder is a Level, linked to its parent's Level through child,
 * and the deepest one holds the current entry. Advance either opens a Level for the current folder
 * or steps the deepest Level, climbing when one runs out. A Level first follows the source listing
 * and matches items by name, then goes through the items left over. Folders that fail to open or
 * list are queued for TakeFailure while the walk goes on.
 */
#include "archive/backup_walk.h"

#include <zlib.h>

#include <algorithm>

#include "file/volume_identity.h"
#include "file/volume_requests.h"
#include "processor/byte_order.h"

namespace Archive {

namespace {

std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// The file identity of a plain file with more than one link: u32 low and
// high halves of the file index, the volume number, the link count.
void RecordIdentity(Header::Item* item, i_dir::iterator* entry, uint32_t volume) {
    // Clearing first drops an identity kept from an earlier walk. A link count word of 0 then
    // means the file has no identity.
    std::memset(item->identity, 0, sizeof item->identity);
    const uint64_t index = entry->GetFileIndex();
    const uint64_t links = entry->GetLinkCount();
    if (item->file_type != FileType::Regular || links < 2 || index == 0) return;
    Processor::Bytes::PutLe32(item->identity, uint32_t(index));
    Processor::Bytes::PutLe32(item->identity + 4, uint32_t(index >> 32));
    Processor::Bytes::PutLe32(item->identity + 8, volume);
    Processor::Bytes::PutLe32(item->identity + 12, uint32_t(std::min<uint64_t>(links, UINT32_MAX)));
}

}  // namespace

// Mark compares this value with the stored one, so a change of mode, attributes or security block
// alone makes an item Changed. An unreadable security block adds nothing to the sum.
uint32_t IdentityChecksum(i_dir::iterator* entry) {
    FileSys::SecurityRequestMessage security;
    entry->Control(&security);
    uint32_t crc = 0;
    if (entry->Succeeded() && security.data)
        crc = uint32_t(crc32(crc, security.data.get(), security.length));
    // The walk takes Succeeded on this iterator to mean that it stands on an entry, so a failed
    // request must not leave its error behind.
    entry->ResetError();
    uint8_t words[8];
    Processor::Bytes::PutLe32(words, entry->GetMode());
    Processor::Bytes::PutLe32(words + 4, entry->GetAttributes());
    return uint32_t(crc32(crc, words, 8));
}

// One folder of the walk. children points to items owned by slot, sorted by name, and keeps only
// those not yet visited. While the source has entries, position is the index of the matching item,
// or children.size() when there is none; after that it runs over the leftovers.
struct BackupWalk::Level {
    std::unique_ptr<i_dir::iterator> source;
    Entry current;
    bool has_current = false;
    std::unique_ptr<file_identifier> id;
    size_t position = 0;
    std::unique_ptr<i_dir> directory;
    uint32_t depth = 0;
    std::vector<Header::Item*> children;
    Header::Slot* slot = nullptr;
    std::unique_ptr<Level> child;
    uint32_t volume = 0;
    BackupWalk* walk = nullptr;
    bool listing_checked = false;

    // The listing stopped on an error of its own, not at its end.
    void CheckListing() {
        // The error stays on the iterator once the listing has ended, and Step calls this again
        // for each leftover item; the flag keeps the failure from being queued more than once.
        if (!source || source->Succeeded() || listing_checked) return;
        listing_checked = true;
        const Common::Error e = source->Error();
        if (e.Code() != Processor::Err::EndOfFile && directory)
            walk->Fail(directory.get(), nullptr, e);
    }

    bool SourceGood() const { return source && source->Succeeded(); }
    bool AtEnd() const { return position >= children.size() && !SourceGood(); }

    // The binary search relies on the sort done in Start. A missing name gives children.size(),
    // which MakeCurrent takes as a new entry.
    size_t Lookup(const std::u16string& name) const {
        auto it = std::lower_bound(
            children.begin(), children.end(), name,
            [](const Header::Item* a, const std::u16string& b) { return a->name < b; });
        if (it == children.end() || (*it)->name != name) return children.size();
        return size_t(it - children.begin());
    }

    // The item still exists in the source, though not at this position.
    bool StillPresent(const Header::Item* item) const {
        // Asked by name because a listing that broke off may have missed an entry that is still
        // there; such an item must not become Absent. Without a directory, the parent's state
        // decides.
        if (directory) {
            std::unique_ptr<i_dir::iterator> found(directory->FindEntry(item->name.c_str()));
            directory->ResetError();
            return found && found->Succeeded() && Text(found->GetName()) == item->name;
        }
        const Header::Item* parent = slot->AsItem();
        return parent && parent->state == ItemState::Unchanged;
    }

    // In flags, 1 means the tree has the item, 2 that the source stands on its entry, and 4 that
    // the entry was found by name only. 2 outweighs 4. An Unchanged item with neither becomes
    // Absent, and AbsentBefore on the next such walk.
    void Mark(Header::Item* item, uint32_t flags) {
        const uint32_t old = item->state;
        if (flags & 2) {
            const uint32_t checksum = IdentityChecksum(source.get());
            const uint64_t mtime = uint64_t(source->GetModificationTime());
            const uint64_t size = uint64_t(source->GetSize());
            item->name = Text(source->GetName());
            item->display_name = Text(source->GetSecondaryName());
            if (old == ItemState::Absent || old == ItemState::AbsentBefore) {
                item->state = ItemState::New;
                item->size = size;
                item->modification_time = mtime;
            } else if (old == ItemState::Split) {
                // A split file keeps its way of storing.
                item->size = size;
                item->modification_time = mtime;
                item->identity_checksum = checksum;
            } else if (item->modification_time != mtime || item->identity_checksum != checksum) {
                item->state = ItemState::Changed;
                item->size = size;
                item->modification_time = mtime;
                item->identity_checksum = checksum;
            } else {
                item->state = ItemState::Unchanged;
            }
        } else if (flags & 4) {
            if (old == ItemState::Absent)
                item->state = ItemState::AbsentBefore;
            else if (old == ItemState::New || old == ItemState::Changed)
                item->state = ItemState::Unchanged;
        } else {
            if (old == ItemState::Unchanged || old == ItemState::New || old == ItemState::Changed)
                item->state = ItemState::Absent;
            else if (old == ItemState::Absent)
                item->state = ItemState::AbsentBefore;
        }
    }

    void MakeCurrent() {
        has_current = false;
        id.reset();
        if (AtEnd()) return;
        Header::Item* item = nullptr;
        uint32_t flags = 0;
        if (position < children.size()) {
            item = children[position];
            flags = 1;
            if (StillPresent(item)) flags |= 4;
        }
        if (SourceGood()) {
            id.reset(source->GetIdentifier());
            flags |= 2;
        }
        if (item) {
            Mark(item, flags);
        } else {
            auto made = std::make_unique<Header::Item>(
                Text(source->GetName()), Text(source->GetSecondaryName()),
                uint64_t(source->GetModificationTime()), IdentityChecksum(source.get()), 0,
                source->GetType(), uint64_t(source->GetSize()), ItemState::New, 0);
            item = made.get();
            // The new item goes to slot but not to children, or it would come up a second time
            // among the leftovers.
            slot->AddChild(std::move(made));
        }
        if (SourceGood()) RecordIdentity(item, source.get(), volume);
        // The entry borrows id and directory from this level, so it holds good only until the next
        // step.
        current = Entry{id.get(), depth, item, directory.get()};
        has_current = true;
    }

    // A matched item is erased, so what remains when the source ends is what it did not list. With
    // items a, b, c and a source listing c then a, position goes 2, 0, and then 0 again for the
    // leftover b.
    void Step() {
        has_current = false;
        id.reset();
        if (!SourceGood()) {
            CheckListing();
            ++position;
        } else {
            if (position < children.size())
                children.erase(children.begin() + std::ptrdiff_t(position));
            source->Next();
            CheckListing();
            position = SourceGood() ? Lookup(Text(source->GetName())) : 0;
        }
        MakeCurrent();
    }
};

// The walk iterates over a reopened directory, leaving the caller's own untouched. Parent volume 0
// matches no real one, as VolumeOf counts from 1.
BackupWalk::BackupWalk(Header::Slot* root, i_dir* source) {
    top_ = Start(root, source ? ReopenDirectory(source) : nullptr, 0, 0);
}

BackupWalk::~BackupWalk() = default;

std::unique_ptr<BackupWalk::Level> BackupWalk::Start(Header::Slot* slot, i_dir* directory,
                                                     uint32_t depth, uint32_t parent_volume) {
    auto level = std::make_unique<Level>();
    level->walk = this;
    level->slot = slot;
    level->depth = depth;
    for (const auto& c : slot->Children()) level->children.push_back(c.get());
    std::sort(level->children.begin(), level->children.end(),
              [](const Header::Item* a, const Header::Item* b) { return a->name < b->name; });
    if (directory) {
        level->directory.reset(directory);
        level->volume = VolumeOf(directory);
        Header::Item* folder = depth > 0 ? slot->AsItem() : nullptr;
        if (folder && folder->file_type == FileType::Directory) {
            // Cleared even when nothing replaces it, so a folder that is no longer the top of a
            // volume loses its old identity.
            folder->text.clear();
            VolumeIdentityMessage identity;
            if (level->volume != parent_volume) directory->Control(&identity);
            if (level->volume != parent_volume && directory->Succeeded())
                folder->text = EncodeVolumeIdentity(identity.identity);
            directory->ResetError();
        }
        level->source.reset(directory->Iterate());
        if (!level->source) {
            // The error has to be taken before ResetError below clears it; ReadError stands in
            // when the directory gave none.
            Common::Error e = directory->TakeError();
            if (!e) e = Common::Error(COMMON_HERE, Processor::Err::ReadError);
            Fail(directory, nullptr, e);
        }
        directory->ResetError();
        level->CheckListing();
    }
    // The position must be set before MakeCurrent, which would otherwise pair the first source
    // entry with the first item whatever their names.
    if (level->SourceGood()) level->position = level->Lookup(Text(level->source->GetName()));
    level->MakeCurrent();
    return level;
}

uint32_t BackupWalk::VolumeOf(i_dir* directory) {
    DeviceMessage device;
    directory->Control(&device);
    std::vector<uint32_t> key;
    if (directory->Succeeded())
        key = {device.sector_device, device.major, device.minor};
    else
        key = {0xFFFFFFFF, uint32_t(volumes_.size())};  // a volume of its own
    directory->ResetError();
    auto it = volumes_.find(key);
    if (it != volumes_.end()) return it->second;
    const uint32_t number = uint32_t(volumes_.size()) + 1;
    volumes_.emplace(std::move(key), number);
    return number;
}

// Keeps a reopened directory and a cloned identifier, because the level they came from may be gone
// before the failure is taken.
void BackupWalk::Fail(i_dir* directory, const file_identifier* entry, const Common::Error& error) {
    Failure f;
    f.directory.reset(ReopenDirectory(directory));
    if (entry) f.entry.reset(entry->Clone());
    f.error = error;
    failures_.push_back(std::move(f));
}

bool BackupWalk::TakeFailure(Failure& out) {
    if (failures_.empty()) return false;
    out = std::move(failures_.front());
    failures_.pop_front();
    return true;
}

// A folder stays current in its level while its subtree is walked, so the top level alone tells
// whether the walk is over.
bool BackupWalk::AtEnd() const {
    return !top_ || !top_->has_current;
}

const BackupWalk::Entry& BackupWalk::Current() const {
    const Level* l = top_.get();
    while (l->child) l = l->child.get();
    return l->current;
}

void BackupWalk::Advance() {
    if (AtEnd()) return;
    // The chain of levels down to the deepest.
    std::vector<Level*> chain{top_.get()};
    while (chain.back()->child) chain.push_back(chain.back()->child.get());
    Level* deepest = chain.back();
    Header::Item* item = deepest->current.item;
    if (item->file_type >= FileType::Directory) {
        // Into the folder.
        i_dir* sub = nullptr;
        if (deepest->SourceGood() && deepest->directory) {
            sub = deepest->directory->OpenDirectoryAt(deepest->source.get());
            if (!sub) {
                Common::Error e = deepest->directory->TakeError();
                if (!e) e = Common::Error(COMMON_HERE, Processor::Err::OpenError);
                Fail(deepest->directory.get(), deepest->id.get(), e);
            }
            deepest->directory->ResetError();
        }
        // A folder that is gone or did not open is still entered when its item has children, so
        // that their states are marked too.
        if (sub || !item->Children().empty()) {
            auto child = Start(item, sub, deepest->depth + 1, deepest->volume);
            // A level with no entry at all is dropped here, and the walk goes on beside the
            // folder.
            if (child->has_current) {
                deepest->child = std::move(child);
                return;
            }
        }
    }
    // Next at this level, climbing while levels end.
    for (size_t i = chain.size(); i-- > 0;) {
        // After the last file of a folder, its level has nothing current and is freed, and the
        // parent steps off the folder's entry. At index 0 the top level is kept, and AtEnd reads
        // its has_current.
        Level* l = chain[i];
        l->Step();
        if (l->has_current || i == 0) return;
        chain[i - 1]->child.reset();
    }
}

// The entries below are still walked one by one, so their states are marked and missing items
// created. From a folder at depth 1 it passes depths 2 and deeper and stops at the next entry of
// depth 1 or 0.
void BackupWalk::SkipSubtree() {
    if (AtEnd()) return;
    const uint32_t depth = Current().depth;
    do {
        Advance();
    } while (!AtEnd() && Current().depth > depth);
}

}  // namespace Archive
