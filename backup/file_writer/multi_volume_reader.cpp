/*
 * Presents a set of numbered volume files as one continuous stream. Open finds the last volume by
 * its end mark and loads the size table there into offsets_, where entry k is the stream position
 * at which the volume with index k begins and the last entry is the total size. Read and Control
 * map positions to volumes through these offsets and get their files from OpenVolume, which keeps
 * them in cache_ until CloseVolumes. An error stays held until it is reset or taken, so the search
 * clears expected failures before its next step. The free functions build a reader, turn a chosen
 * volume into the archive's name, or decide between a plain file and a volume set.
 */
#include "backup/file_writer/multi_volume_reader.h"

#include <algorithm>
#include <new>

#include "file/control_codes.h"
#include "processor/byte_order.h"

namespace backupmedia {

using namespace Processor;

namespace {
// Size tables are read in pieces of this many bytes.
constexpr uint32_t kTablePiece = 1 << 20;
// Read marks volumes it has read ahead in a 32-bit mask, one bit per volume, so a larger value
// needs a wider mask.
constexpr uint32_t kAheadVolumes = 32;
}  // namespace

MultiFileArchiveReader::MultiFileArchiveReader(std::unique_ptr<rio_dir> directory,
                                               const std::u16string& name,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback)
    : names_(name), directory_(std::move(directory)), callback_(std::move(callback)) {
    if (!directory_) RecordError(COMMON_HERE, Err::OpenError);
}

MultiFileArchiveReader::~MultiFileArchiveReader() {
    CloseVolumes();
}

// cache_ owns its raw file pointers, and this is where they are released together. The offsets,
// the count and the position stay, so a later Read can open the volumes again; the remembered file
// position goes, because a reopened file does not stand there.
void MultiFileArchiveReader::CloseVolumes() {
    for (auto& entry : cache_) delete entry.second;
    cache_.clear();
    expected_volume_ = -1;
}

std::u16string MultiFileArchiveReader::NameOf(uint32_t n) {
    const char16_t* name = names_.Name(n);
    return name ? std::u16string(name) : std::u16string();
}

// Moves the directory's error into the reader on failure. Success clears the reader's own error
// too, so a caller that still needs an earlier error has to take it first.
ri_file* MultiFileArchiveReader::OpenFile(const char16_t* name) {
    ri_file* file = directory_->OpenFile(name, false);
    if (!file) {
        Common::Error e = directory_->TakeError();
        SetError(e ? e : Common::MakeErrorRecord(COMMON_HERE, Err::OpenError));
        return nullptr;
    }
    directory_->ResetError();
    ResetError();
    return file;
}

void MultiFileArchiveReader::TakeFileError(ri_file* file) {
    if (file->Failed()) SetError(file->TakeError());
}

bool MultiFileArchiveReader::ReadHeader(ri_file* file, VolumeHeader& header) {
    uint8_t bytes[kVolumeHeaderSize];
    file->SeekSet(0);
    uint32_t got = 0;
    if (file->Succeeded()) file->Read(bytes, sizeof bytes, got);
    if (file->Failed()) {
        TakeFileError(file);
        return false;
    }
    if (!header.Decode(bytes, got)) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return false;
    }
    return true;
}

// Once the table is known, every volume must be long enough for its entry.
bool MultiFileArchiveReader::FitsTable(uint32_t index, ri_file* file) {
    // While Open is still searching there are no offsets and each volume passes; ReadTable repeats
    // the check for the cached ones once the table is loaded.
    if (offsets_.empty() || index >= count_) return true;
    const int64_t size = file->SeekEnd(0);
    if (file->Failed()) {
        TakeFileError(file);
        return false;
    }
    // With offsets 0, 1000 and 1500, index 1 needs 500 bytes after its header. The size is
    // compared with the header first, because the unsigned subtraction would wrap for a shorter
    // file.
    const uint64_t payload = offsets_[index + 1] - offsets_[index];
    if (size < int64_t(kVolumeHeaderSize) || payload > uint64_t(size) - kVolumeHeaderSize) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return false;
    }
    return true;
}

// Takes a zero-based index, while headers and file names count from 1. The returned file belongs
// to cache_ and must not be deleted by the caller. magic_ and archive_id_ must be set before a
// volume is looked up on disk, as its header is compared with them.
ri_file* MultiFileArchiveReader::OpenVolume(uint32_t index) {
    if (Failed()) return nullptr;
    auto it = cache_.find(index);
    if (it != cache_.end()) return it->second;
    // The number index + 1 would wrap to 0, which stands for the base name.
    if (index == UINT32_MAX) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return nullptr;
    }
    uint32_t number = index + 1;
    // In this format the last volume bears the base name: with count_ 3, index 2 opens number 0
    // instead of 3. This takes effect once an end mark has set count_.
    if (magic_ == kBaseNamedVolumeMagic && index + 1 == count_) number = 0;
    for (;;) {
        ri_file* file = OpenFile(NameOf(number).c_str());
        if (file) {
            VolumeHeader header;
            const bool read = ReadHeader(file, header);
            if (read && header.magic == magic_ && header.volume == index + 1 &&
                header.archive_id == archive_id_ && FitsTable(index, file)) {
                expected_volume_ = -1;
                cache_[index] = file;
                return file;
            }
            // A header that reads well but belongs elsewhere counts as corruption; an error
            // FitsTable has already recorded is kept.
            if (read && Succeeded()) RecordError(COMMON_HERE, Err::Corrupted);
            delete file;
        }
        // Volume 1 of a split archive may be stored under the base name, so that is tried second.
        // With number 0 the test fails next time, which ends the loop after two attempts, and the
        // error reported is that of the base name.
        if (number == 1 && magic_ == kVolumeMagic) {
            ResetError();
            number = 0;
            continue;
        }
        return nullptr;
    }
}

// Tests whether this volume can be the last one and returns the number of bytes between its header
// and the size table. As 0 is a valid result, callers must look at the error state to recognise a
// failure.
uint64_t MultiFileArchiveReader::ReadSizeTable(uint32_t index) {
    ri_file* file = OpenVolume(index);
    if (!file) return 0;
    // The seeks below move the file position, so the next read may not assume it continues where
    // the previous one ended.
    expected_volume_ = -1;
    const int64_t size = file->SeekEnd(0);
    if (file->Failed()) {
        TakeFileError(file);
        return 0;
    }
    const int64_t p = size - int64_t(kVolumeEndMarkSize);
    const uint64_t least = uint64_t(kVolumeTableEntrySize) * index + 20;
    // Also keeps the subtraction in the return value from wrapping. A volume number too large for
    // the file's length is refused here, before ReadTable allocates memory by it.
    if (p < 0 || uint64_t(p) < least) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return 0;
    }
    uint8_t mark[kVolumeEndMarkSize];
    file->SeekSet(p);
    i_file::ReadExact(file, mark, sizeof mark);
    if (file->Failed()) {
        TakeFileError(file);
        return 0;
    }
    if (Bytes::GetLe32(mark) != kVolumeEndMark) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return 0;
    }
    count_ = index + 1;
    return uint64_t(p) - least;
}

// Relies on ReadSizeTable having accepted this volume, which bounds the table by the file's real
// length. On success offsets_ holds one entry more than there are volumes, so index + 1 is valid
// for the last one too.
bool MultiFileArchiveReader::ReadTable(uint32_t last, uint64_t before_table) {
    ri_file* file = OpenVolume(last);
    if (!file) return false;
    const uint64_t count = uint64_t(last) + 1;
    std::vector<uint8_t> table;
    try {
        table.resize(size_t(count * kVolumeTableEntrySize));
    } catch (const std::exception&) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return false;
    }
    expected_volume_ = -1;
    file->SeekSet(int64_t(kVolumeHeaderSize + before_table));
    for (size_t done = 0; done < table.size() && file->Succeeded();) {
        // A table of 2.5 MiB is read as 1, 1 and 0.5 MiB; the loop stops at the first failed
        // piece.
        const uint32_t n = uint32_t(std::min<size_t>(table.size() - done, kTablePiece));
        i_file::ReadExact(file, table.data() + done, n);
        done += n;
    }
    if (file->Failed()) {
        TakeFileError(file);
        return false;
    }
    std::vector<uint64_t> offsets;
    // The last volume holds its payload and the table in one file, so the payload the table claims
    // for it cannot exceed the bytes before the table.
    if (!SizeTableOffsets(table.data(), uint32_t(count), offsets) ||
        offsets[count] - offsets[count - 1] > before_table) {
        RecordError(COMMON_HERE, Err::Corrupted);
        return false;
    }
    count_ = uint32_t(count);
    offsets_ = std::move(offsets);
    // The volumes opened while the set was searched are judged too.
    for (auto it = cache_.begin(); it != cache_.end();) {
        // The upward search may have opened volumes beyond the last one with a table; they are
        // closed here, and erase supplies the next iterator because the current one becomes
        // invalid.
        if (it->first >= count_) {
            delete it->second;
            it = cache_.erase(it);
            continue;
        }
        if (!FitsTable(it->first, it->second)) {
            // Without offsets Read returns nothing and Control works with a size of 0, so a set
            // that failed the check cannot be read by a table it does not match.
            offsets_.clear();
            return false;
        }
        ++it;
    }
    expected_volume_ = -1;
    return true;
}

void MultiFileArchiveReader::Open() {
    if (Failed()) return;
    CloseVolumes();
    offsets_.clear();
    count_ = 0;
    ignored_ = 0;
    bool direct = true;
    ri_file* file = OpenFile(NameOf(0).c_str());
    VolumeHeader header;
    if (!file) {
        // A missing base name is normal for a split archive; another error, such as a failed read,
        // ends the attempt with its own cause.
        if (ErrorCode() != Err::NotFound) return;
        ResetError();
        // The base name of a split archive is no file: volume 1 is.
        file = OpenFile(NameOf(1).c_str());
        if (!file) return;
        if (!ReadHeader(file, header)) {
            delete file;
            return;
        }
        if (header.magic != kVolumeMagic || header.volume != 1) {
            delete file;
            RecordError(COMMON_HERE, Err::NotLastVolume);
            return;
        }
        direct = false;
    } else if (!ReadHeader(file, header)) {
        delete file;
        return;
    }
    // From here on the first file decides which archive is meant: OpenVolume accepts volumes with
    // this magic and id.
    magic_ = header.magic;
    archive_id_ = header.archive_id;
    const uint32_t v = header.volume;
    const uint32_t i = v - 1;
    // The cache owns the file from this point, so the returns below need no delete.
    cache_[i] = file;

    uint32_t last = 0;
    uint64_t result = 0;
    if (magic_ == kBaseNamedVolumeMagic) {
        result = ReadSizeTable(i);
        last = i;
        if (Failed()) {
            // The given file is not the last volume, so the base name has to be found. If x2 says
            // it is volume 2, stripping gives x; should x then say volume 5, index 4 becomes the
            // last. The base file must carry the same id and a higher volume number.
            if (!names_.Strip(v)) return;
            ResetError();
            ri_file* base = OpenFile(NameOf(0).c_str());
            if (!base) {
                if (ErrorCode() == Err::NotFound) {
                    Common::Error cause = Error().GetCause();
                    Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::NotLastVolume);
                    if (cause) e.Chain(cause);
                    SetError(e);
                }
                return;
            }
            VolumeHeader h;
            if (!ReadHeader(base, h) || h.magic != magic_ || h.archive_id != archive_id_ ||
                h.volume <= v) {
                delete base;
                if (Succeeded()) RecordError(COMMON_HERE, Err::Corrupted);
                return;
            }
            last = h.volume - 1;
            cache_[last] = base;
            result = ReadSizeTable(last);
            if (Failed()) return;
        }
        // The base-name file's time identifies the archive.
        if (i_dir::iterator* entry = directory_->FindEntry(NameOf(0).c_str())) {
            modification_time_ = entry->GetModificationTime();
            delete entry;
        }
        // A look-up that finds no entry leaves modification_time_ as it was and must not make Open
        // fail.
        directory_->ResetError();
    } else {
        // A volume other than the first must have its own number at the end of its name, as the
        // names of its neighbours are formed from what remains.
        if (i != 0 && !names_.Strip(v)) {
            RecordError(COMMON_HERE, Err::Corrupted);
            return;
        }
        bool found = false;
        uint32_t stop = 0;
        uint32_t reached = i;
        // Climbs from the given volume as long as the next one opens. A volume without a table
        // does not stop the climb, and a later table replaces an earlier one, so the highest
        // volume with a valid table wins.
        for (uint32_t j = i;; ++j) {
            reached = j;
            const uint64_t r = ReadSizeTable(j);
            if (Succeeded()) {
                found = true;
                last = j;
                result = r;
            } else {
                ResetError();
            }
            // The next index would be UINT32_MAX, which OpenVolume refuses.
            if (j == UINT32_MAX - 1) break;
            ri_file* next = OpenVolume(j + 1);
            // Strip changes names_ in place, so the copy is needed to go back if the second
            // reading of the name fails as well.
            const ArchiveNameGenerator unstripped = names_;
            if (!next && j == 0 && direct && names_.Strip(1)) {
                // The given name's stem ended in 1: perhaps it was volume 1
                // of x, not the base name x1 (whose volume 2 would be x12).
                Common::Error first = TakeError();
                // Taking the error first is essential, since OpenVolume returns null at once while
                // one is held. For a given x1, x12 has been tried by now and x2 is tried here.
                next = OpenVolume(1);
                if (!next) {
                    // Neither: the name stays the base name.
                    names_ = unstripped;
                    SetError(first);
                }
            }
            if (!next) {
                stop = ErrorCode();
                break;
            }
        }
        ResetError();
        if (!found) {
            // Back down to volume 1; a volume that is not there ends the
            // search (the volumes of a set are consecutive, and a volume
            // number read from a hostile header must not cost billions of
            // look-ups).
            for (uint32_t j = i; j-- > 0;) {
                const uint64_t r = ReadSizeTable(j);
                if (Succeeded()) {
                    found = true;
                    last = j;
                    result = r;
                    break;
                }
                // A volume that exists but has no valid table lets the descent go on. Starting
                // from volume 4, the order is 3, 2, 1.
                const bool missing = ErrorCode() == Err::NotFound;
                ResetError();
                if (missing) break;
            }
        }
        if (!found) {
            // A file that is no volume of this archive where the next one
            // should be says more than "incomplete".
            RecordError(COMMON_HERE, stop == Err::Corrupted ? Err::Corrupted : Err::NotLastVolume);
            return;
        }
        count_ = last + 1;
        // Volumes found after the last table are left out of the stream but counted for the
        // IgnoredTail message: with index 2 as the last and index 4 reached, the count is 2.
        if (reached > last) ignored_ = reached - last;
    }
    ReadTable(last, result);
}

// Searches the volumes' end offsets for the first one beyond the position, which steps over empty
// volumes. With offsets 0, 100, 100 and 250, position 99 gives index 0 and position 100 gives
// index 2. The total size itself gives count_, so callers check the position first; offsets_ must
// not be empty.
uint32_t MultiFileArchiveReader::VolumeOf(uint64_t position) const {
    auto it = std::upper_bound(offsets_.begin() + 1, offsets_.end(), position);
    return uint32_t(it - (offsets_.begin() + 1));
}

// The volume must be in cache_ already and the range must lie within it. Returns the bytes read
// even when an error is recorded, so that the caller can count them.
uint64_t MultiFileArchiveReader::ReadFromVolume(uint32_t index, uint8_t* buffer, uint64_t position,
                                                uint64_t length) {
    ri_file* file = cache_.at(index);
    // The seek is left out when the read goes on exactly where the last one in the same volume
    // ended.
    if (position == offsets_[index] || expected_volume_ != int64_t(index) ||
        position != expected_) {
        file->SeekSet(int64_t(kVolumeHeaderSize + position - offsets_[index]));
        if (file->Failed()) {
            TakeFileError(file);
            expected_volume_ = -1;
            return 0;
        }
    }
    uint64_t done = 0;
    while (done < length) {
        uint32_t got = 0;
        // The cast loses nothing, because length is part of a Read request of at most 32 bits.
        file->Read(buffer + done, uint32_t(length - done), got);
        if (file->Failed()) {
            TakeFileError(file);
            break;
        }
        if (got == 0) break;
        done += got;
    }
    expected_volume_ = int64_t(index);
    expected_ = position + done;
    // The table promised these bytes, so a file that ends early is corrupt, not a normal end of
    // data.
    if (Succeeded() && done < length) RecordError(COMMON_HERE, Err::Corrupted);
    return done;
}

ri_file* MultiFileArchiveReader::OpenVolumeAsking(uint32_t index) {
    for (;;) {
        ri_file* file = OpenVolume(index);
        if (file) return file;
        // Closes the whole cache, not just the missing volume, so that no volume file is open
        // while the callback is asked for another medium. The loop has no limit on attempts: it
        // ends when the volume opens or the callback answers with an error.
        CloseVolumes();
        if (!callback_) return nullptr;
        // Clears the held error as well, without which the next OpenVolume would return at once.
        Common::Error reason = TakeError();
        Common::Error answer = callback_->RequestVolume(index + 1, reason);
        if (answer) {
            SetError(answer);
            return nullptr;
        }
    }
}

// Works in two passes: first what the open volumes hold, then the gaps, for which a medium may be
// requested. Reading at or past the end gives a count of 0 without an error.
void MultiFileArchiveReader::Read(void* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    if (Failed() || length == 0 || position_ < 0 || offsets_.empty()) return;
    const uint64_t size = offsets_.back();
    if (uint64_t(position_) >= size) return;
    const uint64_t start = uint64_t(position_);
    // Cuts the request at the end of the archive: size 1000, position 900 and length 200 give an
    // end of 1000.
    const uint64_t end = start + std::min<uint64_t>(length, size - start);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The share of volume j in the request, in stream positions; it is empty when the first value
    // is not below the second.
    auto part = [&](uint32_t j, uint64_t from) {
        return std::pair<uint64_t, uint64_t>(std::max(offsets_[j], from),
                                             std::min(offsets_[j + 1], end));
    };
    uint64_t done_to = start;  // everything before it is read
    uint32_t k = VolumeOf(start);
    auto finish = [&] {
        count = uint32_t(done_to - start);
        position_ = int64_t(done_to);
    };
    // What the volumes already open hold, up to 32 ahead, so that a medium
    // is asked for only when its part is needed, and in order.
    const uint32_t first = k;
    // Bit n means that volume first + n is already in the buffer although an earlier one is
    // missing. With indexes 0 and 2 open and 1 closed, the first pass reads 0 and 2 and sets bit
    // 2; the second fetches 1 and then just moves done_to past 2. Otherwise a request for 1, which
    // closes the cache, could make 2 be asked for again.
    uint32_t mask = 0;
    for (uint32_t j = k; j < count_ && offsets_[j] < end && j - first < kAheadVolumes; ++j) {
        auto [from, to] = part(j, start);
        if (from >= to) {
            if (j == k) ++k;
            continue;
        }
        if (!cache_.count(j)) continue;
        const uint64_t got = ReadFromVolume(j, out + (from - start), from, to - from);
        if (Failed()) {
            // The count covers the unbroken run from the start, so bytes read ahead of a gap are
            // not reported when a later step fails.
            if (j == k) done_to = from + got;
            finish();
            return;
        }
        if (j == k) {
            ++k;
            done_to = to;
        } else {
            mask |= 1u << (j - first);
        }
    }
    for (; k < count_ && done_to < end; ++k) {
        auto [from, to] = part(k, done_to);
        if (from >= to) continue;
        // The range test comes first because a shift by 32 or more is undefined for a 32-bit mask.
        if (k - first < kAheadVolumes && (mask >> (k - first)) & 1) {
            done_to = to;
            continue;
        }
        if (!OpenVolumeAsking(k)) break;
        const uint64_t got = ReadFromVolume(k, out + (from - start), from, to - from);
        done_to = from + got;
        if (Failed()) break;
    }
    finish();
}

// A null message is ignored. Several requests return silently while an error is held, leaving
// their message fields untouched, so the sender has to look at the error state.
void MultiFileArchiveReader::Control(control_message* message) {
    if (!message) return;
    const uint64_t size = offsets_.empty() ? 0 : offsets_.back();
    switch (message->tag) {
        case ControlTag::Preload: {
            auto* m = static_cast<PreloadMessage*>(message);
            if (Failed() || m->length == 0 || offsets_.empty()) return;
            // Written as a subtraction so that a huge offset plus length cannot overflow. With
            // size 1000 and offset 900, a length of 200 exceeds the remaining 100 and is refused.
            if (m->offset > size || m->length > size - m->offset) {
                RecordError(COMMON_HERE, Err::EndOfFile);
                return;
            }
            const uint64_t end = m->offset + m->length;
            for (uint32_t k = VolumeOf(m->offset); k < count_; ++k) {
                // Uses OpenVolume directly, so a missing volume ends the preload with an error
                // instead of a request to the callback.
                if (!OpenVolume(k)) return;
                if (offsets_[k + 1] >= end) return;
            }
            return;
        }
        case ControlTag::IgnoredTail:
            static_cast<IgnoredTailMessage*>(message)->volumes = ignored_;
            return;
        case ControlTag::VolumeRange: {
            auto* m = static_cast<VolumeRangeMessage*>(message);
            if (Failed()) return;
            if (position_ < 0 || uint64_t(position_) >= size) {
                RecordError(COMMON_HERE, Err::EndOfFile);
                return;
            }
            // Reports the run of open volumes around the current position. With offsets 0, 100,
            // 200 and 300, position 150 and indexes 0 and 1 open, the start is 0 and the length
            // 200. The current volume is included even if it is not open.
            const uint32_t k = VolumeOf(uint64_t(position_));
            uint32_t j = k;
            while (j > 0 && cache_.count(j - 1)) --j;
            uint32_t m_end = k + 1;
            while (m_end < count_ && cache_.count(m_end)) ++m_end;
            m->start = offsets_[j];
            m->length = offsets_[m_end] - offsets_[j];
            return;
        }
        case ControlTag::ArchiveIdentity: {
            auto* m = static_cast<ArchiveIdentityMessage*>(message);
            if (Failed()) return;
            m->time_ms = modification_time_;
            m->archive_id = archive_id_;
            m->format_magic = magic_;
            return;
        }
        case ControlTag::VolumeCount:
            if (Failed()) return;
            static_cast<VolumeCountMessage*>(message)->count = count_;
            return;
        case ControlTag::ReleaseMedium:
            if (Failed()) return;
            // The table survives, so the next Read opens its volumes again, asking for them if
            // necessary.
            CloseVolumes();
            return;
        default:
            // The appender depends on exactly this error to pass the message on to its writer
            // part.
            RecordFirstError(COMMON_HERE, Err::NotSupported);
            return;
    }
}

std::unique_ptr<MultiFileArchiveReader> CreateMultiFileArchiveReader(
    rio_dir* root, const char16_t* name, std::unique_ptr<MultiFileArchiveCallBack> callback,
    Common::Error& error) {
    error.Reset();
    if (!root || !name) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    const char16_t* last = name;
    std::unique_ptr<rio_dir> folder(root->OpenPathDirectory(&last));
    if (!folder) {
        error = root->TakeError();
        if (!error) error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    std::unique_ptr<MultiFileArchiveReader> reader(new (std::nothrow) MultiFileArchiveReader(
        std::move(folder), std::u16string(last), std::move(callback)));
    if (!reader) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    reader->Open();
    if (reader->Failed()) {
        error = reader->TakeError();
        return nullptr;
    }
    return reader;
}

// Rewrites name from the chosen volume to the name under which the archive is opened, and sets
// volume to the number in the chosen file's header. On an error name is unchanged and volume is 0.
Common::Error ProbeArchiveVolume(rio_dir* root, std::u16string& name, uint32_t& volume) {
    volume = 0;
    if (!root) return Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
    const char16_t* last = name.c_str();
    std::unique_ptr<rio_dir> folder(root->OpenPathDirectory(&last));
    if (!folder) {
        Common::Error e = root->TakeError();
        return e ? e : Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
    }
    // Length of the folder part, which is put back unchanged in front of the new file name.
    const size_t head = size_t(last - name.c_str());
    const std::u16string chosen(last);
    ArchiveNameGenerator names(chosen);
    auto read_header = [&](const std::u16string& file_name, VolumeHeader& header,
                           std::unique_ptr<ri_file>& file) -> Common::Error {
        file.reset(folder->OpenFile(file_name.c_str(), false));
        if (!file) {
            Common::Error e = folder->TakeError();
            return e ? e : Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        }
        uint8_t bytes[kVolumeHeaderSize];
        uint32_t got = 0;
        file->Read(bytes, sizeof bytes, got);
        if (file->Failed()) return file->TakeError();
        if (!header.Decode(bytes, got)) return Common::MakeErrorRecord(COMMON_HERE, Err::Corrupted);
        return Common::Error();
    };
    VolumeHeader header;
    std::unique_ptr<ri_file> file;
    if (Common::Error e = read_header(chosen, header, file)) return e;
    const uint32_t v = header.volume;
    // The number to form the result with: 0 gives the base name, v the numbered name on the
    // stripped stem. For a chosen x2 that is volume 2, these are x and x2.
    uint32_t r = 0;
    const bool stripped = names.Strip(v);
    if (stripped) {
        if (header.magic == kBaseNamedVolumeMagic) {
            const int64_t size = file->SeekEnd(0);
            const int64_t p = size - int64_t(kVolumeEndMarkSize);
            uint8_t mark[kVolumeEndMarkSize];
            if (file->Succeeded() && p >= 0 &&
                uint64_t(p) >= uint64_t(kVolumeTableEntrySize) * v + kVolumeHeaderSize) {
                file->SeekSet(p);
                i_file::ReadExact(file.get(), mark, sizeof mark);
                // The chosen file carries the end mark, so it is the last volume and bears the
                // base name itself; the digits at its end belong to that name and must stay.
                if (file->Succeeded() && Bytes::GetLe32(mark) == kVolumeEndMark) r = v;
            }
        } else if (v == 1) {
            // Volume 2 of an archive whose base name is the chosen name.
            ArchiveNameGenerator as_base(chosen);
            VolumeHeader second;
            std::unique_ptr<ri_file> other;
            if (!read_header(as_base.Name(2), second, other) && second.magic == kVolumeMagic &&
                second.archive_id == header.archive_id && second.volume == 2)
                r = 1;
        }
    }
    volume = v;
    const char16_t* final_name = names.Name(r);
    name = name.substr(0, head) + (final_name ? final_name : chosen.c_str());
    return Common::Error();
}

// Returns the file itself when its start is no volume header; otherwise the name is opened as a
// volume set. The callback is used in the second case and is destroyed unused in the first.
std::unique_ptr<ri_file> OpenArchiveStream(rio_dir* folder, const std::u16string& name,
                                           std::unique_ptr<MultiFileArchiveCallBack> callback,
                                           Common::Error& error) {
    error.Reset();
    if (folder && !name.empty()) {
        std::unique_ptr<ri_file> file(folder->OpenFile(name.c_str(), false));
        // A failed look-up is expected here, as a split archive need not have a file under its
        // base name; the volume reader searches again and reports its own error.
        folder->ResetError();
        if (file && file->Succeeded()) {
            uint8_t bytes[kVolumeHeaderSize];
            uint32_t got = 0;
            file->SeekSet(0);
            if (file->Succeeded()) file->Read(bytes, sizeof bytes, got);
            VolumeHeader header;
            // A file that cannot be read is left to the volume reader, which
            // reports why.
            if (file->Succeeded() && !header.Decode(bytes, got)) {
                // The header check has moved the position, and the caller expects a plain file
                // from its beginning.
                file->SeekSet(0);
                if (file->Succeeded()) return file;
            }
        }
    }
    return CreateMultiFileArchiveReader(folder, name.c_str(), std::move(callback), error);
}

}  // namespace backupmedia
