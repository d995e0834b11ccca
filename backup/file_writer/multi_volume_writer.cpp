#include "backup/file_writer/multi_volume_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/control_codes.h"
#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "processor/random.h"

namespace backupmedia {

using namespace Processor;

namespace {
constexpr uint64_t kStageBlock = 0x400000;  // 4 MiB
constexpr uint32_t kMinimumVolume = 1024;
constexpr uint32_t kCacheExtra = 11;
}  // namespace

MultiFileArchiveWriter::MultiFileArchiveWriter(std::unique_ptr<ExtendedFileSpace> space,
                                               const std::u16string& base,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback,
                                               bool same_medium)
    : names_(base),
      space_(std::move(space)),
      callback_(std::move(callback)),
      block_(space_ && space_->BlockSize() ? space_->BlockSize() : 1),
      stage_limit_(kStageBlock),
      cache_(uint64_t(block_) + kStageBlock + kCacheExtra, kVolumeHeaderSize),
      same_medium_(same_medium) {
    if (!space_ || base.empty() || base.find(u'\0') != std::u16string::npos) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return;
    }
    uint8_t id[4];
    try {
        RandomBytes(id, sizeof id);
    } catch (const Common::Error& e) {
        SetError(e);
        return;
    }
    header_.archive_id = Bytes::GetLe32(id);
    header_.volume = 1;
}

MultiFileArchiveWriter::~MultiFileArchiveWriter() {
    if (!space_) return;
    if (file_) {
        space_->CloseVolumeFile(file_);
        file_ = nullptr;
    }
    // Only what this writer made since its last commit goes; an older
    // archive of the same name is still where it was. A file made before
    // the person was asked for another medium may still be at hand (the
    // same folder, told to go on): it goes when its header says it is that
    // volume of this archive, and a file of its name on another medium,
    // which is not ours, stays.
    for (size_t i = made_.size(); i-- > 0;) {
        const MadeFile& made = made_[i];
        bool ours = made.medium == medium_;
        if (!ours) {
            VolumeHeader h;
            ours = space_->ReadVolumeHeader(made.name.c_str(), h) &&
                   h.archive_id == header_.archive_id &&
                   h.volume == (made.number == 0 ? 1 : made.number);
            space_->ResetError();
        }
        if (ours) space_->RemoveVolumeFile(made.name.c_str());
        space_->ResetError();
    }
    space_->ResetError();
    if (medium_in_use_) space_->ReleaseMedium();
}

std::u16string MultiFileArchiveWriter::NameOf(uint32_t n) {
    const char16_t* name = names_.Name(n);
    return name ? std::u16string(name) : std::u16string();
}

std::u16string MultiFileArchiveWriter::TemporaryName(const std::u16string& name) const {
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string t = name + u".~";
    for (int shift = 28; shift >= 0; shift -= 4) t += kHex[(header_.archive_id >> shift) & 15];
    return t;
}

void MultiFileArchiveWriter::TakeSpaceError() {
    if (space_->Failed()) SetError(space_->TakeError());
}

uint64_t MultiFileArchiveWriter::StageRoom() const {
    const uint64_t held = cache_.Held();
    uint64_t room = stage_limit_ > held ? stage_limit_ - held : 0;
    return std::min(room, kStageBlock);
}

void MultiFileArchiveWriter::Write(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (Failed()) return;
    if (closing_ != INT64_MAX) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        if (length >= kStageBlock && WriteThrough(p, length, written)) continue;
        const uint64_t room = StageRoom();
        if (room == 0) {
            if (!FlushVolume(false, std::move(pending_))) return;
            pending_ = TakeError();
            continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(length, room));
        if (!cache_.Append(p, n)) {
            RecordError(COMMON_HERE, Err::OutOfMemory);
            return;
        }
        p += n;
        length -= n;
        written += n;
    }
}

// A whole chunk straight from the caller's bytes, when nothing is staged
// before it and the volume has its header already: the same write the
// staging area would make, without copying the bytes first. What the
// volume does not take is staged, and the next flush closes the volume.
bool MultiFileArchiveWriter::WriteThrough(const uint8_t*& data, uint32_t& length,
                                          uint32_t& written) {
    if (cache_.Held() != 0 || !file_ || volume_bytes_ == 0 || pending_ || block_ != 1 ||
        stage_limit_ != kStageBlock || space_->BufferAlignment() != 1)
        return false;
    const uint32_t chunk = uint32_t(kStageBlock);
    uint32_t wrote = 0;
    {
        auto guard = ScopedLock::LockIfSet(lock_);
        file_->Write(data, chunk, wrote);
    }
    if (file_->Failed()) SetError(file_->TakeError());
    if (wrote > chunk) wrote = chunk;
    volume_bytes_ += wrote;
    data += wrote;
    length -= wrote;
    written += wrote;
    if (Failed()) {
        // As a failed write into a volume that holds bytes: writing stops.
        length = 0;
        return true;
    }
    if (wrote < chunk) {
        const uint32_t rest = chunk - wrote;
        if (!cache_.Append(data, rest)) {
            RecordError(COMMON_HERE, Err::OutOfMemory);
            length = 0;
            return true;
        }
        data += rest;
        length -= rest;
        written += rest;
    }
    return true;
}

bool MultiFileArchiveWriter::OpenVolume(bool final, Common::Error pending) {
    const bool same = same_medium_;
    same_medium_ = false;
    if (!same) {
        space_->ReleaseMedium();
        space_->ResetError();
        medium_in_use_ = false;
        SetError(pending);
        if (callback_) SetError(callback_->RequestVolume(closed_ + 1, Error()));
        if (ErrorCode() == Err::NoText18) {
            ResetError();
            medium_in_use_ = true;
            space_->EraseMedium();
            TakeSpaceError();
            if (Failed()) return true;
        } else if (Failed()) {
            return false;
        }
        // Once somebody was asked, the files of this writer may lie on
        // another medium from here on.
        if (callback_) ++medium_;
    }
    medium_in_use_ = true;
    space_->BeginMedium();
    TakeSpaceError();
    if (Failed()) return true;

    // What bears the archive's names now is looked at before this writer
    // makes a file of one of them.
    if (!replaced_known_ && committed_ == 0) {
        ReplacedVolume(0);
        stage_all_ = space_->CanReadBack() && (space_->VolumeFileExists(NameOf(0).c_str()) ||
                                               space_->VolumeFileExists(NameOf(1).c_str()));
        space_->ResetError();
    }
    uint32_t n = closed_ + 1;
    // From the second volume on the archive bears numbered names only:
    // each must be free or a volume of the archive replaced.
    if (n >= 2 && ((n == 2 && NameInTheWay(1)) || NameInTheWay(n))) return true;
    uint64_t minimum = minimum_;
    int64_t maximum = closing_;
    const int64_t r = space_->SpaceForVolume(NameOf(n).c_str(), final);
    space_->ResetError();
    if (r != INT64_MAX) {
        maximum = std::min(maximum, r < 0 ? 0 : r);
        if (minimum > uint64_t(maximum)) {
            RecordError(COMMON_HERE, Err::DiskFull);
            return true;
        }
        if (!final) {
            const uint64_t t = uint64_t(block_) + uint64_t(maximum) - kVolumeHeaderSize;
            if (cache_.Held() < t) {
                // The whole volume is staged before its file is made.
                stage_limit_ = t;
                same_medium_ = true;
                return true;
            }
        } else if (closed_ == 0) {
            n = 0;
        }
        minimum = uint64_t(maximum);
    }

    const std::u16string name = NameOf(n);
    MadeFile made{n, name, false, medium_};
    const bool taken = space_->VolumeFileExists(name.c_str());
    space_->ResetError();
    if (stage_all_ || taken) {
        made.name = TemporaryName(name);
        made.temporary = true;
        space_->ResetError();
        if (space_->VolumeFileExists(made.name.c_str())) {
            space_->ResetError();
            RecordNameInTheWay(made.name);
            return true;
        }
    }
    space_->ResetError();
    o_file* file = space_->CreateVolumeFile(made.name.c_str(), int64_t(minimum), maximum);
    if (file && made.temporary && !taken && !rename_tried_) {
        // A staging name only pays where the folder can rename; one that
        // cannot would never give the archive its names at commit, so the
        // volumes whose names are free go under those names there.
        rename_tried_ = true;
        const std::u16string probe = made.name + u"~";
        space_->RenameVolumeFile(made.name.c_str(), probe.c_str());
        if (space_->Failed()) {
            space_->ResetError();
            space_->CloseVolumeFile(file);
            space_->RemoveVolumeFile(made.name.c_str());
            space_->ResetError();
            stage_all_ = false;
            made.name = name;
            made.temporary = false;
            file = space_->CreateVolumeFile(made.name.c_str(), int64_t(minimum), maximum);
        } else {
            space_->RenameVolumeFile(probe.c_str(), made.name.c_str());
            if (space_->Failed()) made.name = probe;
            space_->ResetError();
        }
    }
    if (!file) {
        TakeSpaceError();
        if (Succeeded()) RecordError(COMMON_HERE, Err::CreateError);
        return true;
    }
    file_ = file;
    open_number_ = n;
    made_.push_back(std::move(made));
    return true;
}

bool MultiFileArchiveWriter::FlushVolume(bool final, Common::Error pending) {
    if (!file_) {
        if (!OpenVolume(final, std::move(pending))) return false;
        if (!file_) return true;
    }

    // Writing: whole blocks out of the staging area, the header in the
    // room in front of the first chunk of a volume.
    const uint32_t h = volume_bytes_ == 0 ? kVolumeHeaderSize : 0;
    const uint64_t total = (h + cache_.Held()) / block_ * block_;
    const uint32_t alignment = std::max<uint32_t>(space_->BufferAlignment(), 1);
    uint64_t done = 0;
    bool full = false;
    uint8_t encoded[kVolumeHeaderSize];
    header_.Encode(encoded);
    while (done < total) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(total - done, kStageBlock));
        uint8_t* run;
        if (done == 0) {
            run = cache_.Window(0, chunk - h, h, alignment);
            if (run && h) {
                run -= h;
                std::memcpy(run, encoded, h);
            }
        } else {
            run = cache_.Window(done - h, chunk, 0, alignment);
        }
        if (!run) {
            RecordError(COMMON_HERE, Err::OutOfMemory);
            break;
        }
        uint32_t wrote = 0;
        {
            auto guard = ScopedLock::LockIfSet(lock_);
            file_->Write(run, chunk, wrote);
        }
        if (file_->Failed()) SetError(file_->TakeError());
        done += wrote;
        if (Failed()) break;
        if (wrote < chunk) {
            if (volume_bytes_ == 0 && done < minimum_)
                RecordError(COMMON_HERE, Err::DiskFull);
            else
                full = true;
            break;
        }
    }

    const bool close = full || final;
    if (Succeeded() && final && open_number_ == 1 && space_->RenameAtFinalFlush()) {
        // The real rename waits for the commit; a file written beside an
        // older one keeps its temporary name until then.
        MadeFile& made = made_.back();
        if (!made.temporary) {
            const std::u16string base = NameOf(0);
            space_->RenameVolumeFile(made.name.c_str(), base.c_str());
            TakeSpaceError();
            if (Succeeded()) made.name = base;
        }
        if (Succeeded()) {
            made.number = 0;
            open_number_ = 0;
        }
        if (ErrorCode() == Err::DiskFull || ErrorCode() == Err::NotSupported) ResetError();
    }
    if (Succeeded() && close) {
        file_->Flush();
        if (file_->Failed()) SetError(file_->TakeError());
    }
    if (Failed() && volume_bytes_ == 0) {
        // Nothing of this volume counts: its file goes, and the next flush
        // asks for this volume again with the error.
        space_->CloseVolumeFile(file_);
        file_ = nullptr;
        space_->RemoveVolumeFile(made_.back().name.c_str());
        space_->ResetError();
        made_.pop_back();
        return true;
    }
    volume_bytes_ += done;
    cache_.DropFront(done > h ? done - h : 0);
    if (Failed()) return false;
    if (!close) return true;

    const bool same = space_->CloseVolumeFile(file_);
    file_ = nullptr;
    TakeSpaceError();
    sizes_.push_back(volume_bytes_ - kVolumeHeaderSize);
    volume_bytes_ = 0;
    stage_limit_ = kStageBlock;
    ++closed_;
    header_.volume = closed_ + 1;
    same_medium_ = same;
    if (Failed()) return false;
    if (same || final) return true;
    space_->EndMedium();
    TakeSpaceError();
    return Succeeded();
}

bool MultiFileArchiveWriter::StageBytes(const uint8_t* data, uint64_t length,
                                        Common::Error& pending, bool& flush_result) {
    if (Failed()) return false;
    while (length > 0) {
        const uint64_t room = StageRoom();
        if (room == 0) {
            flush_result = FlushVolume(false, std::move(pending));
            pending.Reset();
            if (!flush_result || Failed() || !file_) return false;
            continue;
        }
        const uint64_t n = std::min(length, room);
        if (!(data ? cache_.Append(data, n) : cache_.AppendZeros(n))) {
            RecordError(COMMON_HERE, Err::OutOfMemory);
            flush_result = false;
            return false;
        }
        if (data) data += n;
        length -= n;
    }
    return true;
}

bool MultiFileArchiveWriter::CommitPasses() {
    for (;;) {
        Common::Error pending = TakeError();
        if (pending_) {
            if (!pending) pending = pending_;
            pending_.Reset();
        }
        const uint32_t n = closed_;
        const uint64_t held = cache_.Held();
        const uint64_t current =
            volume_bytes_ + held + (volume_bytes_ == 0 ? kVolumeHeaderSize : 0);
        const uint64_t total = current + uint64_t(kVolumeTableEntrySize) * n +
                               kVolumeTableEntrySize + kVolumeEndMarkSize;
        uint64_t closing = Processor::RoundUpTo(total, block_);
        if (file_) {
            const uint64_t left = closing - volume_bytes_;
            closing += space_->ClosingExtra(uint32_t(std::min<uint64_t>(left, UINT32_MAX)));
        }
        if (closing > uint64_t(INT64_MAX)) {
            RecordError(COMMON_HERE, Err::CreateError);
            return false;
        }
        closing_ = int64_t(closing);
        minimum_ = current < kMinimumVolume ? closing : kMinimumVolume;
        uint64_t payload = current - kVolumeHeaderSize;

        bool flush_result = true;
        bool final_made = false;
        bool staged = StageBytes(nullptr, closing - total, pending, flush_result);
        uint8_t field[8];
        for (uint32_t k = 0; staged && k < n; ++k) {
            Bytes::PutLe64(field, sizes_[k]);
            staged = StageBytes(field, 8, pending, flush_result);
        }
        if (staged) {
            Bytes::PutLe64(field, payload);
            staged = StageBytes(field, 8, pending, flush_result);
        }
        if (staged) {
            Bytes::PutLe32(field, kVolumeEndMark);
            staged = StageBytes(field, 4, pending, flush_result);
        }
        if (staged) {
            flush_result = FlushVolume(true, std::move(pending));
            final_made = true;
        }
        const bool succeeded = final_made && Succeeded() && cache_.Held() == 0;
        if (!flush_result) return false;
        if (closed_ != n) {
            // The volume open at the start of the pass was closed: its
            // recorded size must count only stream bytes, and what is
            // still held of the stream goes into the next volume.
            uint64_t& recorded = sizes_[n];
            if (recorded > payload) {
                recorded = payload;
                payload = 0;
            } else {
                payload -= recorded;
            }
        } else if (volume_bytes_ > kVolumeHeaderSize) {
            payload -= volume_bytes_ - kVolumeHeaderSize;
        }
        const uint64_t now_held = cache_.Held();
        cache_.DropBack(now_held > payload ? now_held - payload : 0);
        if (succeeded) return true;
    }
}

void MultiFileArchiveWriter::Commit() {
    if (Failed() || closing_ != INT64_MAX) return;
    if (!CommitPasses() || Failed()) return;
    // A single volume bears the base name.
    if (!made_.empty() && made_.back().number == 1 && closed_ == 1 && committed_ == 0 &&
        !space_->KeepNumberedName())
        made_.back().number = 0;
    if (!PlaceFiles()) return;
    if (committed_ == 0) {
        const uint32_t last = made_.empty() ? 0 : made_.back().number;
        RemoveStaleFirstName();
        if (Succeeded()) RemoveStaleVolumesAbove(last == 0 ? 1 : last);
        if (Succeeded()) RemoveKilledRunsStaging();
    }
    if (Failed()) {
        // The new archive is in place; only the stale name stayed.
        committed_ = closed_;
        made_.clear();
        return;
    }
    space_->EndMedium();
    TakeSpaceError();
    if (Failed()) return;
    minimum_ = kMinimumVolume;
    closing_ = INT64_MAX;
    committed_ = closed_;
    made_.clear();
}

bool MultiFileArchiveWriter::PlaceFiles() {
    // Every file must be at hand before anything is renamed (a volume
    // written under a temporary name on a medium that was exchanged is
    // not): otherwise the old archive is left alone and the commit fails.
    // (Only those: a medium that cannot tell which files it holds still
    // renames the one volume it wrote under its own name.)
    for (const MadeFile& made : made_) {
        if (!made.temporary || made.name == NameOf(made.number)) continue;
        if (made.number != 0 && NameInTheWay(made.number)) return false;
        const bool here = space_->VolumeFileExists(made.name.c_str());
        space_->ResetError();
        if (!here) {
            RecordError(COMMON_HERE, Err::NotFound);
            return false;
        }
    }
    // The highest number first: when the first rename is refused nothing
    // has changed yet.
    for (size_t i = made_.size(); i-- > 0;) {
        MadeFile& made = made_[i];
        const std::u16string target = NameOf(made.number);
        if (made.name == target) continue;
        space_->RenameVolumeFile(made.name.c_str(), target.c_str());
        TakeSpaceError();
        if (Failed() && made.number == 0 &&
            (ErrorCode() == Err::DiskFull || ErrorCode() == Err::NotSupported)) {
            // The folder cannot give it the base name: it keeps number 1.
            ResetError();
            made.number = 1;
            const std::u16string numbered = NameOf(1);
            if (made.name != numbered) {
                space_->RenameVolumeFile(made.name.c_str(), numbered.c_str());
                TakeSpaceError();
            }
            if (Succeeded()) made.name = numbered;
        } else if (Succeeded()) {
            made.name = target;
        }
        if (Failed()) return false;
        made.temporary = false;
    }
    return true;
}

void MultiFileArchiveWriter::RemoveStaleFirstName() {
    const uint32_t first = (!made_.empty() && made_.front().number == 0) ? 0 : 1;
    RemoveStale(first == 0 ? 1 : 0);
}

void MultiFileArchiveWriter::RemoveStaleVolumesAbove(uint32_t last) {
    // An archive's volumes bear consecutive numbers: the first one missing
    // ends the older archive.
    for (uint32_t n = last + 1; n != 0; ++n) {
        const bool there = space_->VolumeFileExists(NameOf(n).c_str());
        space_->ResetError();
        if (!there || !ReplacedVolume(n) || !RemoveStale(n)) return;
    }
}

bool MultiFileArchiveWriter::ReplacedVolume(uint32_t n) {
    if (!replaced_known_) {
        // The base name, when taken, holds what is replaced (a one-volume
        // archive, perhaps with increments appended as volumes 2, 3 ...).
        // Only without a base-name file is volume 1 the start of the
        // archive replaced.
        replaced_known_ = true;
        VolumeHeader h;
        const std::u16string base = NameOf(0);
        const bool base_there = space_->VolumeFileExists(base.c_str());
        space_->ResetError();
        if (base_there) {
            if (space_->ReadVolumeHeader(base.c_str(), h)) {
                replaced_found_ = true;
                replaced_id_ = h.archive_id;
            }
        } else if (space_->ReadVolumeHeader(NameOf(1).c_str(), h) && h.volume == 1) {
            replaced_found_ = true;
            replaced_id_ = h.archive_id;
        }
        space_->ResetError();
    }
    // A medium that cannot be read back: a file of the name is taken for
    // the older archive's, as before headers could be read.
    if (!space_->CanReadBack()) {
        const bool there = space_->VolumeFileExists(NameOf(n).c_str());
        space_->ResetError();
        return there;
    }
    if (!replaced_found_) return false;
    VolumeHeader h;
    const bool read = space_->ReadVolumeHeader(NameOf(n).c_str(), h);
    space_->ResetError();
    return read && h.archive_id == replaced_id_ && h.archive_id != header_.archive_id &&
           (n == 0 || h.volume == n);
}

void MultiFileArchiveWriter::RecordNameInTheWay(const std::u16string& name) {
    const icu::UnicodeString text =
        icu::UnicodeString(u"The file ") +
        icu::UnicodeString(reinterpret_cast<const UChar*>(name.data()), int32_t(name.size())) +
        icu::UnicodeString(
            u" has the name of a volume of the new archive and belongs to no "
            u"volume set of it; it was left as it is.");
    SetError(Common::Error(COMMON_HERE, Err::AlreadyExists, text));
}

bool MultiFileArchiveWriter::NameInTheWay(uint32_t n) {
    // A continued archive adds to its own set; only a new one meets others.
    if (committed_ != 0 || n == 0) return false;
    const std::u16string name = NameOf(n);
    const bool there = space_->VolumeFileExists(name.c_str());
    space_->ResetError();
    if (!there) return false;
    // One of this writer's own volumes, by its header (a medium may have
    // been exchanged since it was made).
    VolumeHeader h;
    const bool ours = space_->ReadVolumeHeader(name.c_str(), h) &&
                      h.archive_id == header_.archive_id && h.volume == n;
    space_->ResetError();
    if (ours || ReplacedVolume(n)) return false;
    RecordNameInTheWay(name);
    return true;
}

void MultiFileArchiveWriter::RemoveKilledRunsStaging() {
    if (!space_->CanReadBack()) return;
    // A staging name is a volume name (prefix, decimal number, suffix),
    // ".~" and eight hex digits.
    const std::u16string base = NameOf(0), one = NameOf(1);
    size_t at = 0;
    while (at < base.size() && base[at] == one[at]) ++at;
    const std::u16string prefix = base.substr(0, at), suffix = base.substr(at);
    constexpr size_t kTail = 10;
    for (const std::u16string& name : space_->VolumeFileNames()) {
        if (name.size() < prefix.size() + 1 + suffix.size() + kTail) continue;
        const size_t tail = name.size() - kTail;
        if (name.compare(0, prefix.size(), prefix) != 0 || name[tail] != u'.' ||
            name[tail + 1] != u'~' ||
            name.compare(tail - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        uint32_t id = 0;
        bool hex = true;
        for (size_t i = tail + 2; i < name.size() && hex; ++i) {
            const char16_t c = name[i];
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : -1;
            hex = digit >= 0;
            id = (id << 4) | uint32_t(digit < 0 ? 0 : digit);
        }
        uint64_t number = 0;
        bool digits = name[prefix.size()] != u'0';
        for (size_t i = prefix.size(); i < tail - suffix.size() && digits; ++i) {
            const char16_t c = name[i];
            digits = c >= u'0' && c <= u'9' && number < 100000000;
            number = number * 10 + uint64_t(c - u'0');
        }
        if (!hex || !digits || number == 0 || id == header_.archive_id) continue;
        VolumeHeader h;
        const bool staged = space_->ReadVolumeHeader(name.c_str(), h) && h.archive_id == id &&
                            h.volume == number && h.magic == kVolumeMagic;
        space_->ResetError();
        if (!staged) continue;
        space_->RemoveVolumeFile(name.c_str());
        space_->ResetError();
    }
}

bool MultiFileArchiveWriter::RemoveStale(uint32_t n) {
    // The base name is the one the archive was asked for: what bore it is
    // replaced. Any other name goes only when it is a replaced volume.
    if (n != 0 && !ReplacedVolume(n)) return true;
    const std::u16string stale = NameOf(n);
    if (!space_->VolumeFileExists(stale.c_str())) {
        space_->ResetError();
        return true;
    }
    space_->ResetError();
    space_->RemoveVolumeFile(stale.c_str());
    if (!space_->Failed()) return true;
    Common::Error e = space_->TakeError();
    if (e.Code() == Err::NotFound) return true;
    if (e.Code() == Err::DeleteError) {
        Common::Error create = Common::MakeErrorRecord(COMMON_HERE, Err::CreateError);
        Common::Error cause = e.GetCause();
        if (cause) create.Chain(cause);
        SetError(create);
        return false;
    }
    SetError(e);
    return false;
}

void MultiFileArchiveWriter::Control(control_message* message) {
    if (!message) return;
    switch (message->tag) {
        case ControlTag::WriteLock:
            lock_ = static_cast<WriteLockMessage*>(message)->mutex;
            return;
        case ControlTag::WritePadding: {
            auto* m = static_cast<WritePaddingMessage*>(message);
            m->written = 0;
            if (Failed()) return;
            if (!space_->CanPad()) {
                RecordError(COMMON_HERE, Err::NotSupported);
                return;
            }
            if (closing_ != INT64_MAX || !file_) return;
            uint64_t remaining = space_->PaddingRequest();
            if (remaining == 0) return;
            uint64_t staged = 0;
            while (remaining > 0 && Succeeded() && file_) {
                const uint64_t n = std::min(StageRoom(), remaining);
                if (n && !cache_.AppendZeros(n)) {
                    RecordError(COMMON_HERE, Err::OutOfMemory);
                    break;
                }
                staged += n;
                remaining -= n;
                FlushVolume(false, Common::Error());
            }
            // Zeros that reached the medium: those staged less those still
            // held (the stream bytes before them went first).
            const uint64_t keep = std::min(cache_.Held(), staged);
            cache_.DropBack(keep);
            m->written = uint32_t(staged - keep);
            return;
        }
        case ControlTag::Device:
            if (Failed()) return;
            space_->Control(message);
            TakeSpaceError();
            // Then the staging area's own directory, which it has none of.
            if (ErrorCode() == Err::NotSupported)
                RecordError(COMMON_HERE, VolumeWriteCache::Control(message));
            return;
        case ControlTag::Split: {
            auto* m = static_cast<SplitMessage*>(message);
            same_medium_ = m->same_medium != 0;
            space_->Control(message);
            if (space_->Failed()) SetError(space_->TakeError());
            return;
        }
        default:
            if (Failed()) return;
            space_->Control(message);
            TakeSpaceError();
            return;
    }
}

void MultiFileArchiveWriter::ContinueFrom(MultiFileArchiveReader& reader) {
    if (reader.HeaderMagic() == kBaseNamedVolumeMagic) {
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
    names_ = reader.Names();
    const std::vector<uint64_t>& offsets = reader.Offsets();
    const uint32_t n = reader.VolumeCount();
    closed_ = committed_ = n;
    header_.archive_id = reader.ArchiveId();
    header_.volume = n + 1;
    sizes_.clear();
    for (uint32_t k = 0; k < n; ++k) sizes_.push_back(offsets[k + 1] - offsets[k]);
}

std::unique_ptr<MultiFileArchiveWriter> CreateMultiFileArchiveWriter(
    o_dir* directory, const char16_t* path, std::unique_ptr<MultiFileArchiveCallBack> callback,
    bool same_medium, int64_t volume_limit, int64_t speed, Common::Error* error) {
    auto fail = [&](const Common::Error& e) {
        if (error) *error = e;
        return nullptr;
    };
    if (!directory || !path) return fail(Common::MakeErrorRecord(COMMON_HERE, Err::OpenError));
    const char16_t* last = path;
    std::unique_ptr<o_dir> folder(directory->OpenPathDirectoryForWrite(&last));
    if (!folder) {
        Common::Error e = directory->TakeError();
        return fail(e ? e : Common::MakeErrorRecord(COMMON_HERE, Err::OpenError));
    }
    Common::Error e;
    std::unique_ptr<ExtendedFileSpace> space =
        CreateFileSpace(std::move(folder), volume_limit, speed, &e);
    if (!space) return fail(e);
    std::unique_ptr<MultiFileArchiveWriter> writer(new (std::nothrow) MultiFileArchiveWriter(
        std::move(space), std::u16string(last), std::move(callback), same_medium));
    if (!writer) return fail(Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory));
    if (writer->Failed()) return fail(writer->TakeError());
    if (error) error->Reset();
    return writer;
}

}  // namespace backupmedia
