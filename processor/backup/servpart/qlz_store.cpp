/*
 * Keeps archives of two kinds in one folder, each kind under names that run in a ring from AAA to
 * ZZZ and start over. Scan comes first: it fills the index and the newest positions that
 * appending, creating, listing and deleting work from. Archives are listed by their place on the
 * ring, while the one to give up is picked by the times of the pits inside. Each writer carries a
 * callback that, when the folder is full, gives up an old archive through the store and then
 * answers without an error.
 */
#include "processor/backup/servpart/qlz_store.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "backup/file_writer/multi_volume_appender.h"
#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "processor/backup/file_archive.h"
#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"
#include "resizer/backup/image_reader.h"

namespace DaProcessor {

namespace Err = Processor::Err;

namespace {

constexpr int64_t kNoVolumeLimit = INT64_MAX;
// The image item kind of the archive's item list.
constexpr uint32_t kImageItem = 1;

// Cuts at 13 units to leave room for the terminator. FreeOldestArchive parses this name back, so a
// cut one would lose part of its extension and no longer be recognised.
void CopyName(const std::u16string& name, char16_t (&out)[14]) {
    const size_t n = std::min<size_t>(name.size(), 13);
    std::memcpy(out, name.data(), n * sizeof(char16_t));
    out[n] = 0;
}

// The reader and the pit records number the types differently: 1 and 2 trade places, 3 stays, and
// anything else becomes 0.
uint32_t ImagePitType(uint32_t image_type) {
    switch (image_type) {
        case 2:
            return 1;
        case 3:
            return 3;
        case 1:
            return 2;
        default:
            return 0;
    }
}

Processor::String ImageComment(const std::vector<uint8_t>* bytes) {
    Processor::String text;
    if (!bytes || bytes->empty()) return text;
    // The bytes FF FE mark little-endian UTF-16. Units are put together byte by byte, so neither
    // alignment nor the machine's byte order matters, and an odd last byte is dropped: 7 bytes
    // give (7 - 2) / 2 = 2 units.
    if (bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE) {
        const size_t units = (bytes->size() - 2) / 2;
        std::u16string s(units, u'\0');
        for (size_t i = 0; i < units; ++i)
            s[i] = char16_t((*bytes)[2 + 2 * i] | ((*bytes)[3 + 2 * i] << 8));
        while (!s.empty() && s.back() == 0) s.pop_back();
        return Processor::String(s.data(), int32_t(s.size()));
    }
    // Without the mark the bytes are taken as BOCU-1; if that converter cannot be had, the comment
    // stays empty and the pit is still listed.
    std::unique_ptr<Processor::ConverterICU> converter(Processor::ConverterICU::create("BOCU-1"));
    if (!converter || !converter->HasHandle()) return text;
    size_t n = bytes->size();
    while (n > 0 && (*bytes)[n - 1] == 0) --n;  // a stored terminator is no character
    converter->ToUnicodeString(text, bytes->data(), uint32_t(std::min<size_t>(n, UINT32_MAX)));
    return text;
}

}  // namespace

// Shares ownership of the store, so the index is still there when a writer asks for room after
// CreateHiddenZoneWriter has let go of its own pointer. It remembers the archive being written so
// that this one is not given up to make room for itself.
class QLZArchiveStore::WriteCallback : public MultiFileArchiveCallBack {
public:
    WriteCallback(std::shared_ptr<QLZArchiveStore> store, uint32_t kind, uint32_t index)
        : store_(std::move(store)), kind_(kind), index_(index) {}
    Common::Error RequestVolume(uint32_t, const Common::Error& reason) override {
        // Only a full place is helped by deleting an archive; any other
        // failure (a stale file that cannot be removed, a broken disk)
        // would cost an archive and free nothing.
        if (reason.Code() == Err::DiskFull && store_->FreeOldestArchive(kind_, index_))
            return Common::Error();
        return reason;
    }

private:
    std::shared_ptr<QLZArchiveStore> store_;
    uint32_t kind_;
    uint32_t index_;
};

QLZArchiveStore::QLZArchiveStore(rio_dir* directory, std::string password)
    : password_(std::move(password)), directory_(ReopenDirectory(directory)) {}

QLZArchiveStore::~QLZArchiveStore() = default;

std::shared_ptr<QLZArchiveStore> MakeQLZArchiveStore(rio_dir* directory, std::string password) {
    std::shared_ptr<QLZArchiveStore> store(new QLZArchiveStore(directory, std::move(password)));
    // NewWriteCallback locks this weak reference; a store made without it would give its callbacks
    // no store to free space with.
    store->self_ = store;
    return store;
}

// Adds to the index without clearing it, so a second scan would keep entries whose files have gone
// in the meantime. False means the folder could not be walked, not that it is empty.
bool QLZArchiveStore::Scan() {
    if (!directory_) return false;
    std::unique_ptr<i_dir::iterator> it(directory_->Iterate());
    directory_->ResetError();
    if (!it) return false;
    for (; it->Succeeded(); it->Next()) {
        // Every entry bearing an archive name occupies that name, a folder
        // too: a new archive must never be made over it.
        const std::optional<QLZFileKey> key = ParseQLZFileName(it->GetName());
        if (!key) continue;
        index_[key->kind][key->index].emplace(key->volume, *key);
    }
    for (uint32_t k = 0; k < 2; ++k) newest_[k] = FindNewestIndex(index_[k]);
    return true;
}

// Finds where the ring was last written: the newest index is the one before the widest gap. With
// 0, 1, 17574 and 17575 the gap after 1 is 17573 and the one across the wrap is 0 + 17576 - 17575
// = 1, so 1 is the newest. With 5, 6 and 7 the wrap gap is the widest and 7 is. An empty index
// gives 0, which makes CreateNewArchive start at AAA.
uint32_t QLZArchiveStore::FindNewestIndex(const Archives& archives) {
    if (archives.empty()) return 0;
    const uint32_t first = archives.begin()->first;
    const uint32_t last = archives.rbegin()->first;
    uint32_t gap = 0, before_gap = first, previous = first;
    for (const auto& [index, volumes] : archives) {
        if (index - previous >= gap) {
            gap = index - previous;
            before_gap = previous;
        }
        previous = index;
    }
    return first + kQLZIndexCount - last < gap ? before_gap : last;
}

// Needs the volumes in ascending order, and keeps the first, the second and the highest number. A
// set starts at 0 or 1 and goes on with 2, so a whole one holds as many volumes as its highest
// number: 0, 2, 3 gives last 3. With a hole, as in 0, 2, 4, the count 3 differs from 4 and last
// stays 2. Without a volume 2 in second place, last equals first; a set starting at 2 or above is
// refused.
bool QLZArchiveStore::GetVolumeRange(const Volumes& volumes, uint32_t& first, uint32_t& last) {
    if (volumes.empty()) return false;
    uint32_t v[3] = {0, 0, 0};
    size_t n = 0;
    for (const auto& [volume, key] : volumes) {
        if (n < 3)
            v[n++] = volume;
        else
            v[2] = volume;
    }
    first = last = v[0];
    if (v[0] >= 2) return false;
    if (n >= 2 && v[1] == 2) {
        last = 2;
        if (n >= 3 && v[2] == volumes.size()) last = v[2];
    }
    return true;
}

std::vector<uint32_t> QLZArchiveStore::AgeOrder(uint32_t kind) const {
    const Archives& a = Index(kind);
    std::vector<uint32_t> order;
    if (a.empty()) return order;
    // Starting just after the newest and walking once round puts the oldest first and the newest
    // last: 3, 4 and 17575 with newest 4 come out as 17575, 3, 4.
    auto it = a.upper_bound(Newest(kind));
    for (size_t i = 0; i < a.size(); ++i) {
        if (it == a.end()) it = a.begin();
        order.push_back(it->first);
        ++it;
    }
    return order;
}

std::unique_ptr<MultiFileArchiveCallBack> QLZArchiveStore::NewWriteCallback(uint32_t kind,
                                                                            uint32_t index) {
    return std::make_unique<WriteCallback>(self_.lock(), kind, index);
}

std::unique_ptr<o_file> QLZArchiveStore::OpenNewestForAppend(uint32_t kind) {
    if (kind > 1 || !directory_) return nullptr;
    const uint32_t newest = Newest(kind);
    auto found = Index(kind).find(newest);
    if (found == Index(kind).end()) return nullptr;
    uint32_t first = 0, last = 0;
    if (!GetVolumeRange(found->second, first, last)) return nullptr;
    Common::Error error;
    const std::u16string name = BuildQLZFileName({kind, newest, last});
    std::unique_ptr<backupmedia::MultiFileArchiveAppender> appender =
        backupmedia::CreateMultiFileArchiveAppender(directory_.get(), name.c_str(), nullptr,
                                                    NewWriteCallback(kind, newest), false,
                                                    kNoVolumeLimit, 0, error);
    // The highest volume is tried first; if it cannot be opened, the lowest gets a second try. If
    // both fail the result is null, which CreateHiddenZoneWriter takes as the sign to start a new
    // archive.
    if (!appender && first != last) {
        const std::u16string other = BuildQLZFileName({kind, newest, first});
        appender = backupmedia::CreateMultiFileArchiveAppender(
            directory_.get(), other.c_str(), nullptr, NewWriteCallback(kind, newest), false,
            kNoVolumeLimit, 0, error);
    }
    return std::unique_ptr<o_file>(static_cast<rio_file*>(appender.release()));
}

std::unique_ptr<o_file> QLZArchiveStore::CreateNewArchive(uint32_t kind) {
    if (kind > 1 || !directory_) return nullptr;
    Archives& archives = index_[kind];
    uint32_t next = newest_[kind];
    // The names wrap past ZZZ; a name still in use is never taken.
    if (archives.count(next)) next = (next + 1) % kQLZIndexCount;
    const QLZFileKey key{kind, next, 0};
    // Right after a scan the newest index lies before the widest gap, so a taken successor means
    // that all 17576 names are in use.
    if (archives.count(next)) return nullptr;
    // The name is entered before the writer is made and stays entered if that fails;
    // DeleteQLZArchive copes with a volume that is not there.
    newest_[kind] = next;
    archives[next].emplace(0, key);
    const std::u16string name = BuildQLZFileName(key);
    Common::Error error;
    return backupmedia::CreateMultiFileArchiveWriter(directory_.get(), name.c_str(),
                                                     NewWriteCallback(kind, next), false,
                                                     kNoVolumeLimit, 0, &error);
}

// Appends to the list, oldest archive first. The optional second list gets only the indexes that
// gave at least one pit, in the same order; FreeOldestArchive relies on its last element being the
// newest readable archive.
void QLZArchiveStore::ListArchives(uint32_t kind, PitList& list, std::vector<uint32_t>* listed) {
    if (kind > 1 || !directory_) return;
    for (uint32_t index : AgeOrder(kind)) {
        auto found = Index(kind).find(index);
        if (found == Index(kind).end()) continue;
        uint32_t first = 0, last = 0;
        if (!GetVolumeRange(found->second, first, last)) continue;
        // Five digits are the most that fit a record's 13 characters: F, three letters, 99999 and
        // .TSB make exactly 13.
        if (last > 99999) last = first;
        QLZFileKey key{kind, index, last};
        Common::Error error;
        std::u16string name = BuildQLZFileName(key);
        std::unique_ptr<backupmedia::MultiFileArchiveReader> reader =
            backupmedia::CreateMultiFileArchiveReader(directory_.get(), name.c_str(), nullptr,
                                                      error);
        if (!reader && last != first) {
            // The key changes along with the name, so the records carry the name of the volume
            // that was really opened.
            key.volume = first;
            name = BuildQLZFileName(key);
            reader = backupmedia::CreateMultiFileArchiveReader(directory_.get(), name.c_str(),
                                                               nullptr, error);
        }
        if (!reader) continue;
        const size_t before = list.size();
        ReadArchivePits(std::move(reader), key, list);
        if (listed && list.size() > before) listed->push_back(index);
    }
}

void QLZArchiveStore::ReadArchivePits(std::unique_ptr<ri_file> stream, const QLZFileKey& key,
                                      PitList& list) {
    const std::u16string name = BuildQLZFileName(key);
    const auto* password = reinterpret_cast<const uint8_t*>(password_.data());
    if (key.kind == kPlaceImageArchive) {
        std::unique_ptr<resizer::BackupImageReader> reader;
        if (resizer::CreateBackupImageReader(std::move(stream), reader).Failed() || !reader) return;
        try {
            // The check without a password comes first, so an unprotected archive is listed
            // whatever password was given. One that accepts neither adds no pits.
            if (!reader->CheckPassword(nullptr, 0) &&
                (password_.empty() || !reader->CheckPassword(password, password_.size())))
                return;
            for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
                if (reader->GetItemKind(i) != kImageItem) continue;
                PitRecord r;
                r.kind = kPlaceImageArchive;
                CopyName(name, r.fileName);
                r.item = i;
                r.time = reader->GetImageTime(i);
                if (const uint8_t* id = reader->GetImageId(i)) std::memcpy(r.id, id, 16);
                r.type = ImagePitType(reader->GetImageType(i));
                r.comment = ImageComment(reader->GetImageComment(i));
                list.push_back(std::move(r));
            }
        } catch (const Common::Error&) {
            // A damaged archive contributes the pits read before the damage.
        }
        return;
    }
    FileArchiveFactory* factory = GetFileArchiveFactory();
    if (!factory) return;
    std::unique_ptr<FileBackupReader> reader = factory->CreateReader(stream);
    if (!reader) return;
    if (!reader->CheckPassword(nullptr, 0) &&
        (password_.empty() || !reader->CheckPassword(password, password_.size())))
        return;
    const uint32_t slots = reader->SlotCount();
    // Slots count from 1, whereas image items count from 0; the record's item keeps whichever
    // numbering its kind uses.
    for (uint32_t s = 1; s <= slots; ++s) {
        FileBackupSlot slot;
        if (!reader->GetSlot(s, slot)) continue;
        PitRecord r;
        r.kind = kPlaceFileArchive;
        CopyName(name, r.fileName);
        r.item = s;
        const int64_t seconds = slot.timeMilliseconds / 1000;
        // Milliseconds become whole seconds (1500 gives 1), held within the 32-bit field: a
        // negative time becomes 0 and one too large the maximum, instead of wrapping and upsetting
        // the age comparison.
        r.time = seconds < 0 ? 0 : uint32_t(std::min<int64_t>(seconds, UINT32_MAX));
        std::memcpy(r.id, slot.id, 16);
        r.type = slot.type == 1 || slot.type == 2 ? slot.type : 0;
        r.comment = slot.description;
        list.push_back(std::move(r));
    }
}

// Gives up the whole archive that holds the oldest pit, even if it also holds newer ones. An
// archive that lists no pits, such as one whose password is not accepted, is not a candidate.
// False means nothing was freed, and the write then fails with its own error.
bool QLZArchiveStore::FreeOldestArchive(uint32_t writing_kind, uint32_t writing_index) {
    PitList pits;
    std::vector<uint32_t> listed[2];
    ListArchives(kPlaceImageArchive, pits, &listed[0]);
    ListArchives(kPlaceFileArchive, pits, &listed[1]);
    // The newest archive of each kind that lists pits is the user's last
    // good backup of that kind; it stays until the new one is committed.
    std::set<std::pair<uint32_t, uint32_t>> kept = {{writing_kind, writing_index}};
    for (uint32_t k = 0; k < 2; ++k)
        if (!listed[k].empty()) kept.insert({k, listed[k].back()});
    const PitRecord* oldest = nullptr;
    std::optional<QLZFileKey> oldest_key;
    for (const PitRecord& pit : pits) {
        const std::optional<QLZFileKey> key = ParseQLZFileName(pit.fileName);
        if (!key || kept.count({key->kind, key->index})) continue;
        // On equal times the pit listed first wins, so image archives go before file-level ones.
        if (!oldest || pit.time < oldest->time) {
            oldest = &pit;
            oldest_key = key;
        }
    }
    if (!oldest_key) return false;
    return DeleteQLZArchive(oldest_key->kind, oldest_key->index);
}

bool QLZArchiveStore::DeleteQLZArchive(uint32_t kind, uint32_t index) {
    if (kind > 1 || !directory_) return false;
    auto found = index_[kind].find(index);
    if (found == index_[kind].end()) return false;
    for (const auto& [volume, key] : found->second) {
        const std::u16string name = BuildQLZFileName(key);
        // Cleared first, so that an earlier error is not taken for a failure of this removal.
        directory_->ResetError();
        directory_->RemoveFile(name.c_str());
        const uint32_t code = directory_->ErrorCode();
        directory_->ResetError();
        // A volume already gone counts as removed, which lets a later call finish a deletion that
        // stopped halfway.
        if (code != 0 && code != Err::NotFound)
            return false;  // the rest stays, and so does the entry
    }
    // The newest position stays as it was: AgeOrder needs only a place on the ring, and
    // CreateNewArchive takes the index again if the newest itself was deleted.
    index_[kind].erase(found);
    return true;
}

// On return, append tells which way was taken: it turns false when there was nothing to append to
// and a new archive is tried instead. A failed scan returns null and leaves it unchanged.
std::unique_ptr<o_file> CreateHiddenZoneWriter(rio_dir* directory, uint32_t kind, bool& append) {
    std::shared_ptr<QLZArchiveStore> store = MakeQLZArchiveStore(directory, std::string());
    if (!store->Scan()) return nullptr;
    if (append) {
        if (std::unique_ptr<o_file> appender = store->OpenNewestForAppend(kind)) return appender;
        append = false;
    }
    return store->CreateNewArchive(kind);
}

// The list is emptied before the scan, so a folder that cannot be read gives no pits rather than
// old ones. A null password counts as an empty one, and then only archives that open without a
// password are listed.
void ListPits(rio_dir* directory, uint32_t kind, PitList& list, const char* password) {
    list.clear();
    std::shared_ptr<QLZArchiveStore> store =
        MakeQLZArchiveStore(directory, password ? std::string(password) : std::string());
    if (store->Scan()) store->ListArchives(kind, list);
}

void ListImagePits(rio_dir* directory, PitList& list, const char* password) {
    ListPits(directory, kPlaceImageArchive, list, password);
}

}  // namespace DaProcessor
