#include "storage/filemove/mover_objects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "file/control_codes.h"
#include "processor/byte_order.h"
#include "processor/utf8.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_messages.h"

namespace quarta_operation {

namespace {

struct MoveBuffers {
    std::mutex lock;
    uint8_t* read = nullptr;
    uint8_t* swap = nullptr;
    ~MoveBuffers() {
        std::free(read);
        std::free(swap);
    }
};

MoveBuffers& Buffers() {
    static MoveBuffers buffers;
    return buffers;
}

// Reads or writes exactly size bytes as far as the stream allows; the count
// done.
uint64_t ReadFull(i_file* f, uint8_t* buffer, uint64_t size) {
    uint64_t done = 0;
    while (done < size && f->Succeeded()) {
        uint32_t count = 0;
        f->Read(buffer + done, uint32_t(size - done), count);
        if (count == 0) break;
        done += count;
    }
    return done;
}

uint64_t WriteFull(o_file* f, const uint8_t* buffer, uint64_t size) {
    uint64_t done = 0;
    while (done < size && f->Succeeded()) {
        uint32_t count = 0;
        f->Write(buffer + done, uint32_t(size - done), count);
        if (count == 0) break;
        done += count;
    }
    return done;
}

uint64_t AvailableBytes(i_dir* folder) {
    uint64_t total = 0, free = 0, available = 0;
    folder->GetSpace(&total, &free, &available);
    folder->ResetError();
    return available;
}

std::string Text(const std::u16string& s) {
    return Processor::Utf16ToUtf8(s);
}

}  // namespace

uint8_t* GetMoveBuffer(bool swap_buffer, bool release) {
    MoveBuffers& b = Buffers();
    std::lock_guard<std::mutex> guard(b.lock);
    uint8_t*& p = swap_buffer ? b.swap : b.read;
    if (release) {
        std::free(p);
        p = nullptr;
        return nullptr;
    }
    if (!p) p = static_cast<uint8_t*>(std::malloc(size_t(kMoveBlock)));
    return p;
}

void ReleaseMoveBuffers() {
    GetMoveBuffer(false, true);
    GetMoveBuffer(true, true);
}

// ---------------------------------------------------------------------------
// The base.

MoverObjectBase::MoverObjectBase(Mounter* source, Mounter* target, std::u16string source_folder,
                                 std::u16string source_name, std::u16string target_folder,
                                 std::u16string target_name)
    : source_(source),
      target_(target),
      source_folder_(std::move(source_folder)),
      source_name_(std::move(source_name)),
      target_folder_(std::move(target_folder)),
      target_name_(std::move(target_name)) {}

MoverObjectBase::~MoverObjectBase() {
    std::free(meta_.security);
}

bool MoverObjectBase::Prepare() {
    state_ = MoverState::Ready;
    return true;
}

bool MoverObjectBase::Step() {
    if (state_ == MoverState::Constructed) return PrepareObject();
    if (state_ == MoverState::WorkDone) return FinishObject();
    return true;
}

bool MoverObjectBase::BeginStep() {
    changed_ = false;
    if (!MoverObjectBase::Step()) return false;
    if (changed_) {
        changed_ = false;
        return false;
    }
    return true;
}

void MoverObjectBase::SetObjectState(int32_t state) {
    state_ = state;
    changed_ = true;
    if (state >= MoverState::Finished) RestoreSourceAttributes();
}

bool MoverObjectBase::Fail(int32_t state, const char* what) {
    failure_ = std::string(what) + ": " + Text(SourceFolderPath() + source_name_) + " -> " +
               Text(TargetFolderPath() + target_name_);
    SetObjectState(state);
    return false;
}

std::u16string MoverObjectBase::SourceFolderPath() {
    if (!source_folder_.empty() && source_folder_.back() != source_->GetSeparator())
        source_folder_.push_back(source_->GetSeparator());
    return source_folder_;
}

std::u16string MoverObjectBase::TargetFolderPath() {
    if (!target_folder_.empty() && target_folder_.back() != target_->GetSeparator())
        target_folder_.push_back(target_->GetSeparator());
    return target_folder_;
}

bool MoverObjectBase::PrepareObject() {
    std::unique_ptr<rio_dir> folder(source_->OpenFolder(SourceFolderPath()));
    if (!folder || folder->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    std::unique_ptr<i_dir::iterator> entry(folder->FindEntry(source_name_.c_str()));
    if (!entry || entry->Failed())
        return Fail(MoverState::SourceFailed, "the source entry cannot be read");
    CaptureMetadata(folder.get(), entry.get());
    std::unique_ptr<rio_dir> target(target_->OpenFolderCreating(TargetFolderPath()));
    if (!target || target->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be made");
    SetObjectState(MoverState::Ready);
    return true;
}

void MoverObjectBase::CaptureMetadata(rio_dir* source_folder, i_dir::iterator* entry) {
    meta_.modification_time = entry->GetModificationTime();
    meta_.creation_time = entry->GetCreationTime();
    meta_.access_time = entry->GetAccessTime();
    if (kept_times_) {
        meta_.modification_time = kept_[0];
        meta_.creation_time = kept_[1];
        meta_.access_time = kept_[2];
    }
    meta_.attributes = entry->GetAttributes();
    meta_.mode = entry->GetMode();
    meta_.owner = entry->GetOwner();
    meta_.group = entry->GetGroup();
    if (meta_.same_file_system) {
        FileSys::SecurityRequestMessage m;
        entry->Control(&m);
        entry->TakeError();
        std::free(meta_.security);
        meta_.security = nullptr;
        meta_.security_length = 0;
        if (m.data && m.length != 0) {
            meta_.security = static_cast<uint8_t*>(std::malloc(m.length));
            if (meta_.security) {
                std::memcpy(meta_.security, m.data.get(), m.length);
                meta_.security_length = m.length;
            }
        }
    }
    // The source must be shortened and removed later; the bit goes back
    // when the object ends without moving.
    if (meta_.attributes != FileAttribute::Unknown &&
        (meta_.attributes & FileAttribute::ReadOnly)) {
        source_folder->SetAttributes(entry->GetName(),
                                     meta_.attributes & ~uint32_t(FileAttribute::ReadOnly));
        read_only_cleared_ = source_folder->Succeeded();
        source_folder->ResetError();
    }
}

void MoverObjectBase::RestoreSourceAttributes() {
    if (!read_only_cleared_) return;
    read_only_cleared_ = false;
    std::unique_ptr<rio_dir> folder(source_->OpenFolder(SourceFolderPath()));
    if (!folder || folder->Failed()) return;
    std::unique_ptr<i_dir::iterator> entry(folder->FindEntry(source_name_.c_str()));
    if (!entry || entry->Failed()) return;  // moved: nothing to put back
    folder->SetAttributes(source_name_.c_str(), meta_.attributes);
    folder->ResetError();
}

bool MoverObjectBase::ApplyMetadata(bool on_create) {
    // Without attributes nothing is set on creation: the entry the caller
    // has just made needs no lookup.
    if (on_create && meta_.attributes == FileAttribute::Unknown) return true;
    std::unique_ptr<rio_dir> folder(target_->OpenFolder(TargetFolderPath()));
    std::unique_ptr<i_dir::iterator> entry;
    if (folder && folder->Succeeded()) entry.reset(folder->FindEntry(target_name_.c_str()));
    if (!entry || entry->Failed()) {
        Fail(MoverState::MetadataFailed, "the target entry cannot be found");
        return false;
    }
    if (on_create)
        ApplyMetadataOnCreate(folder.get(), entry.get());
    else
        ApplyMetadataFinal(folder.get(), entry.get());
    return true;
}

void MoverObjectBase::ApplyMetadataOnCreate(rio_dir* folder, i_dir::iterator* entry) {
    uint32_t a = meta_.attributes;
    if (a == FileAttribute::Unknown) return;
    constexpr uint32_t kEncrypted = 0x4000, kCompressed = 0x800;
    if (a & kEncrypted) {
        EncryptMessage m;
        m.name = entry->GetName();
        folder->Control(&m);
        folder->ResetError();
    }
    if (a & kCompressed) {
        if (entry->GetType() < FileType::Directory) {
            std::unique_ptr<rio_file> f(folder->OpenFileReadWriteAt(entry, false));
            if (f && f->Succeeded()) {
                CompressMessage m;
                f->Control(&m);
            }
        } else {
            std::unique_ptr<rio_dir> d(folder->OpenDirectoryAt(entry));
            if (d && d->Succeeded()) {
                CompressMessage m;
                d->Control(&m);
            }
        }
        folder->ResetError();
    }
    // Without the read-only bit until the data is in: the final step sets
    // the whole word.
    folder->SetAttributes(entry->GetName(), a & ~uint32_t(FileAttribute::ReadOnly));
    folder->ResetError();
}

void MoverObjectBase::ApplyMetadataFinal(rio_dir* folder, i_dir::iterator* entry) {
    // Only a regular file is opened for its times: opening a link would set
    // the times of what it points to, opening a device node would touch the
    // device.
    if (entry->GetType() == FileType::Regular) {
        std::unique_ptr<rio_file> f(folder->OpenFileReadWriteAt(entry, false));
        if (f && f->Succeeded()) {
            SetTimesMessage m;
            m.modification_time = meta_.modification_time;
            m.creation_time = meta_.creation_time;
            m.access_time = meta_.access_time;
            f->Control(&m);
        }
        folder->ResetError();
    }
    const char16_t* name = entry->GetName();
    std::u16string kept = name ? name : target_name_;
    if (entry->GetType() != FileType::Regular) {
        // Folders, links and nodes by name, on the entry itself.
        folder->SetTimes(kept.c_str(), meta_.modification_time, meta_.access_time);
        folder->ResetError();
    }
    if (meta_.attributes != FileAttribute::Unknown) {
        folder->SetAttributes(kept.c_str(), meta_.attributes);
        folder->ResetError();
    }
    // The owner before the mode: a change of owner clears the set-id bits.
    if (meta_.owner != 0xFFFFFFFF && meta_.group != 0xFFFFFFFF) {
        folder->SetOwner(kept.c_str(), meta_.owner, meta_.group);
        folder->ResetError();
    }
    if (meta_.mode != 0xFFFFFFFF && entry->GetType() != FileType::SymLink) {
        folder->SetMode(kept.c_str(), meta_.mode);
        folder->ResetError();
    }
    if (meta_.same_file_system && meta_.security && meta_.security_length) {
        FileSys::SetSecurityMessage m;
        m.name = kept.c_str();
        m.data = meta_.security;
        m.length = meta_.security_length;
        folder->Control(&m);
        folder->ResetError();
    }
}

bool MoverObjectBase::FinishObject() {
    if (ApplyMetadata(false)) SetObjectState(MoverState::Finished);
    return false;
}

// ---------------------------------------------------------------------------
// Files.

bool MoverFile::PrepareObject() {
    if (!MoverObjectBase::PrepareObject()) return false;
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    std::unique_ptr<rio_dir> tf(target_->OpenFolderCreating(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be made");
    std::unique_ptr<rio_file> s(sf->OpenFileReadWrite(source_name_.c_str(), false));
    if (!s || s->Failed())
        return Fail(MoverState::SourceFailed, "the source file cannot be opened");
    uint64_t ta = AvailableBytes(tf.get());
    int64_t size = s->GetSize();
    if (s->Failed() || size < 0)
        return Fail(MoverState::SourceFailed, "the size of the source file cannot be read");
    total_ = uint64_t(size);
    if (total_ != 0) {
        // Read while the target is made: the first block is asked for now.
        PreloadMessage ahead;
        ahead.length = total_ < kMoveBlock ? total_ : kMoveBlock;
        s->Control(&ahead);
        s->TakeError();
    }
    long double need = (static_cast<long double>(GetReservePercent()) + 100.0L) / 100.0L *
                       static_cast<long double>(total_);
    if (need <= static_cast<long double>(ta)) {
        SetObjectState(MoverState::Ready);
    } else {
        // The source's room matters only for a file the target cannot take.
        uint64_t sa = AvailableBytes(sf.get());
        uint64_t sa_beyond = sa <= 8388608 ? 0 : sa - 8388608;
        uint64_t sum = sa_beyond + ta;
        if (sum < sa_beyond) sum = UINT64_MAX;
        if (sum <= kMoveBlock - 1)
            return Fail(MoverState::NoSpace, "neither volume has room for the file");
        if (need <= static_cast<long double>(sum)) {
            SetObjectState(MoverState::ShortOfSpace);
        } else {
            in_place_ = true;
            SetObjectState(MoverState::Ready);
        }
    }
    s.reset();
    std::unique_ptr<rio_file> t(tf->CreateFile(target_name_.c_str(), false, nullptr));
    if (!t || t->Failed())
        return Fail(MoverState::TargetFailed, "the target file cannot be created");
    t.reset();
    if (!ApplyMetadata(true)) return false;
    source_consumed_ = false;
    return true;
}

bool MoverFile::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    std::unique_ptr<rio_file> s(sf->OpenFileReadWrite(source_name_.c_str(), false));
    if (!s || s->Failed()) {
        s.reset();
        if (!(in_place_ && source_consumed_))
            return Fail(MoverState::SourceFailed, "the source file cannot be opened");
    }
    std::unique_ptr<rio_file> t(target_->OpenFile(TargetFolderPath(), target_name_));
    if ((!t || t->Failed()) && in_place_ && !source_consumed_) {
        // The tail move starts with an empty target file of its own.
        t.reset(tf->CreateFile(target_name_.c_str(), false, nullptr));
    }
    if (!t || t->Failed())
        return Fail(MoverState::TargetFailed, "the target file cannot be opened");
    if (!in_place_) return CopyStep(sf.get(), s, t.get());
    if (!source_consumed_) return TailStep(sf.get(), tf.get(), s, t.get());
    s.reset();
    return ReorderStep(t.get());
}

bool MoverFile::CopyStep(rio_dir* sf, std::unique_ptr<rio_file>& source, rio_file* t) {
    rio_file* s = source.get();
    uint8_t* buffer = GetMoveBuffer(false);
    if (!buffer) return Fail(MoverState::SourceFailed, "no memory for the move buffer");
    int64_t p = t->GetSize();
    int64_t source_size = s->GetSize();
    if (p < 0 || source_size < 0 || t->Failed() || s->Failed())
        return Fail(MoverState::SourceFailed, "the file sizes cannot be read");
    s->SeekSet(p);
    t->SeekSet(p);
    uint64_t n = uint64_t(source_size) - uint64_t(p);
    if (n > kMoveBlock - 1) n = kMoveBlock;
    if (n == kMoveBlock) {
        // This block and the next are read ahead while the pieces are
        // written: reading and writing overlap.
        PreloadMessage ahead;
        ahead.offset = uint64_t(p);
        ahead.length = 2 * kMoveBlock;
        s->Control(&ahead);
        s->TakeError();
    }
    uint64_t written = 0;
    for (uint64_t at = 0; at < n;) {
        const uint64_t piece = std::min<uint64_t>(n - at, 1 << 20);
        if (ReadFull(s, buffer + at, piece) != piece || s->Failed()) {
            t->SetSize(p);
            t->TakeError();
            return Fail(MoverState::SourceFailed, "the source file cannot be read");
        }
        const uint64_t w = WriteFull(t, buffer + at, piece);
        written += w;
        if (w != piece) break;
        at += piece;
    }
    if (written == n && t->Succeeded()) {
        done_ += n;
        // The target's size is known from the write; the source's is read
        // again, in case it grew meanwhile.
        if (int64_t(uint64_t(p) + n) == s->GetSize()) {
            // Every byte is on the target: only now the source name goes.
            source.reset();
            sf->RemoveFile(source_name_.c_str());
            sf->ResetError();
            SetObjectState(MoverState::WorkDone);
        } else {
            SetObjectState(MoverState::Ready);
        }
        return true;
    }
    t->TakeError();
    if (state_ == MoverState::ShortOfSpace) {
        // Still short after the volumes were adjusted: move from the tail.
        in_place_ = true;
        t->SetSize(0);
        t->TakeError();
        SetObjectState(MoverState::Ready);
        return true;
    }
    t->SetSize(p);
    if (t->Failed()) return Fail(MoverState::TargetFailed, "the target file cannot be cut back");
    SetObjectState(MoverState::ShortOfSpace);
    return true;
}

bool MoverFile::TailStep(rio_dir* sf, rio_dir* tf, std::unique_ptr<rio_file>& source, rio_file* t) {
    rio_file* s = source.get();
    uint8_t* buffer = GetMoveBuffer(false);
    if (!buffer) return Fail(MoverState::SourceFailed, "no memory for the move buffer");
    int64_t source_size = s->GetSize();
    if (source_size < 0 || s->Failed())
        return Fail(MoverState::SourceFailed, "the source size cannot be read");
    uint64_t n;
    if (uint64_t(source_size) > kMoveBlock - 1) {
        n = kMoveBlock;
        s->SeekSet(source_size - int64_t(kMoveBlock));
    } else {
        n = uint64_t(source_size);
        s->SeekSet(0);
    }
    auto shortage = [&]() {
        if (state_ == MoverState::ShortOfSpace) {
            // The object ends here: the tail moved so far goes back, so that
            // the file is whole on one volume again.
            if (GiveBackTail(tf, s, t))
                return Fail(MoverState::NoSpace,
                            "the target stays short of space for the file (the file stays whole "
                            "on the source)");
            return Fail(MoverState::NoSpace,
                        "the target stays short of space for the file, and the source has no "
                        "room to take its tail back: the front of the file is in the source "
                        "file, its tail (blocks of 7 MiB, last block first) in the target file");
        }
        SetObjectState(MoverState::ShortOfSpace);
        return true;
    };
    uint64_t a = AvailableBytes(tf);
    if (int64_t(a) < int64_t(n)) return shortage();
    if (ReadFull(s, buffer, n) != n || s->Failed())
        return Fail(MoverState::SourceFailed, "the source file cannot be read");
    int64_t p = t->GetSize();
    t->SeekSet(p);
    if (WriteFull(t, buffer, n) != n || t->Failed()) {
        t->TakeError();
        t->SetSize(p);
        t->TakeError();
        return shortage();
    }
    done_ += n / 2;
    // The block is in the target: now the source may give it up.
    s->SetSize(source_size - int64_t(n));
    if (s->Failed()) return Fail(MoverState::SourceFailed, "the source file cannot be shortened");
    if (s->GetSize() == 0) {
        reorder_offset_ = 0;
        source_consumed_ = true;
        source.reset();
        sf->RemoveFile(source_name_.c_str());
        sf->ResetError();
    }
    SetObjectState(MoverState::Ready);
    return true;
}

bool MoverFile::GiveBackTail(rio_dir* tf, rio_file* s, rio_file* t) {
    uint8_t* buffer = GetMoveBuffer(false);
    if (!buffer) return false;
    // The target holds whole blocks taken from the source's end, the last
    // of them the one that joins the source's present end.
    for (;;) {
        int64_t ts = t->GetSize();
        int64_t ss = s->GetSize();
        if (ts < 0 || ss < 0 || t->Failed() || s->Failed()) return false;
        if (ts == 0) break;
        uint64_t n = uint64_t(ts) < kMoveBlock ? uint64_t(ts) : kMoveBlock;
        t->SeekSet(ts - int64_t(n));
        if (ReadFull(t, buffer, n) != n || t->Failed()) return false;
        s->SeekSet(ss);
        if (WriteFull(s, buffer, n) != n || s->Failed()) {
            s->TakeError();
            s->SetSize(ss);
            s->TakeError();
            return false;
        }
        // On the source again: only now the target gives it up.
        t->SetSize(ts - int64_t(n));
        if (t->Failed()) return false;
        done_ = done_ > n / 2 ? done_ - n / 2 : 0;
    }
    tf->RemoveFile(target_name_.c_str());
    tf->ResetError();
    return true;
}

bool MoverFile::ReorderStep(rio_file* t) {
    const uint64_t B = kMoveBlock;
    uint8_t* rb = GetMoveBuffer(false);
    uint8_t* sb = GetMoveBuffer(true);
    if (!rb || !sb) return Fail(MoverState::ReorderFailed, "no memory for the move buffers");
    int64_t size = t->GetSize();
    if (size < 0 || t->Failed())
        return Fail(MoverState::ReorderFailed, "the target size cannot be read");
    const uint64_t S = uint64_t(size), r = S % B, w = S / B, o = reorder_offset_;
    if (w == 0) {
        // Shorter than one block: the single piece is in order already.
        done_ = total_;
        SetObjectState(MoverState::WorkDone);
        return true;
    }
    const uint64_t k = o / B, q = (w - 1) / 2;
    const bool m = w % 2 == 0;
    auto fail = [this, o]() {
        std::string what = "the target file is partly reordered (" + std::to_string(o) +
                           " bytes in order from its front); the source is gone";
        return Fail(MoverState::ReorderFailed, what.c_str());
    };
    t->SeekSet(int64_t(o));
    if (ReadFull(t, rb, B) != B) return fail();
    uint64_t d;
    if (o == 0) {
        d = B;
        if (r != 0) {
            t->SeekSet(int64_t(S - r));
            uint64_t got = ReadFull(t, sb, r);
            d = B + got;
            if (got != r) return fail();
            t->SeekSet(0);
            if (WriteFull(t, sb, r) != r) return fail();
        }
    } else {
        t->SeekSet(int64_t(r + o - B));
        if (WriteFull(t, sb, B) != B) return fail();
        d = B;
    }
    if (k < q || m) {
        t->SeekSet(int64_t(S - r - o - B));
        uint64_t got = ReadFull(t, sb, B);
        d += got;
        if (got != B) return fail();
    }
    t->SeekSet(int64_t(S - o - B));
    if (WriteFull(t, rb, B) != B) return fail();
    reorder_offset_ = o + B;
    done_ += d / 2;
    if (k < q) {
        SetObjectState(MoverState::Ready);
        return true;
    }
    if (m) {
        t->SeekSet(int64_t(r + reorder_offset_ - B));
        if (WriteFull(t, sb, B) != B) return fail();
    }
    done_ = total_;
    SetObjectState(MoverState::WorkDone);
    return true;
}

// ---------------------------------------------------------------------------
// Sparse test.

MoverFileSparse::~MoverFileSparse() = default;

bool MoverFileSparse::Prepare() {
    std::unique_ptr<rio_file> f(source_->OpenFile(SourceFolderPath(), source_name_));
    if (!f || f->Failed()) {
        SetObjectState(MoverState::SourceFailed);
        return false;
    }
    int64_t size = f->GetSize();
    FileSys::AllocationMapMessage m;
    if (size > 0) {
        m.length = uint64_t(size);
        f->Control(&m);
    }
    if (f->Succeeded() && size > 0 && RangesShowHoles(m.ranges, uint64_t(size))) {
        SetObjectState(MoverState::Ready);
        return true;
    }
    SetObjectState(MoverState::NotMovedSparse);
    return false;
}

bool MoverFileSparse::PrepareObject() {
    if (MoverObjectBase::PrepareObject()) SetObjectState(MoverState::NotMovedSparse);
    return false;
}

bool MoverFileSparse::Step() {
    if (!BeginStep()) return false;
    SetObjectState(MoverState::NotMovedSparse);
    return false;
}

// ---------------------------------------------------------------------------
// Folders, links and device nodes.

bool MoverDirectory::PrepareObject() {
    if (!MoverObjectBase::PrepareObject()) return false;
    std::unique_ptr<rio_dir> made(target_->OpenFolderCreating(TargetFolderPath() + target_name_));
    if (!made || made->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be made");
    made.reset();
    return ApplyMetadata(true);
}

bool MoverDirectory::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    // A folder that still holds entries (excluded ones) stays.
    sf->RemoveDirectory(source_name_.c_str());
    sf->ResetError();
    SetObjectState(MoverState::WorkDone);
    return true;
}

MoverHardLink::MoverHardLink(Mounter* source, Mounter* target, std::u16string source_folder,
                             std::u16string source_name, std::u16string target_folder,
                             std::u16string target_name, std::u16string existing_link)
    : MoverObjectBase(source, target, std::move(source_folder), std::move(source_name),
                      std::move(target_folder), std::move(target_name)),
      existing_(std::move(existing_link)) {}

bool MoverHardLink::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    std::u16string existing = target_->GetNativePath(existing_);
    if (existing.empty() || !IsConfinedPath(existing_))
        return Fail(MoverState::TargetFailed, "the first name of the file has no path");
    // A new name changes the folder's times, which the folder's own mover
    // may have set already: they are put back once the link is made.
    int64_t folder_mtime = 0, folder_atime = 0;
    auto [parent, folder_name] = target_->SplitPath(TargetFolderPath());
    if (!folder_name.empty()) {
        std::unique_ptr<i_dir::iterator> own(target_->GetEntry(parent, folder_name));
        if (own && own->Succeeded()) {
            folder_mtime = own->GetModificationTime();
            folder_atime = own->GetAccessTime();
        }
    }
    tf->Link(target_name_.c_str(), existing.c_str());
    if (tf->Failed()) {
        uint32_t number = tf->TakeError().Code();
        if (number == Processor::Err::NotSupported)
            return Fail(MoverState::NoHardLinks,
                        "the target makes no hard links; the source name is kept");
        return Fail(MoverState::TargetFailed, "the hard link cannot be made");
    }
    std::unique_ptr<i_dir::iterator> made(tf->FindEntry(target_name_.c_str()));
    if (!made || made->Failed())
        return Fail(MoverState::TargetFailed, "the hard link is missing after it was made");
    made.reset();
    if (folder_mtime != 0) {
        std::unique_ptr<rio_dir> pf(target_->OpenFolder(parent));
        if (pf && pf->Succeeded()) {
            pf->SetTimes(folder_name.c_str(), folder_mtime, folder_atime);
            pf->ResetError();
        }
    }
    // The link exists: only now the source name goes.
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    sf->RemoveFile(source_name_.c_str());
    sf->ResetError();
    SetObjectState(MoverState::WorkDone);
    return true;
}

bool MoverSymbolicLink::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    std::unique_ptr<i_dir::iterator> entry(sf->FindEntry(source_name_.c_str()));
    if (!entry || entry->Failed())
        return Fail(MoverState::SourceFailed, "the source link cannot be read");
    const char16_t* text = entry->GetLinkTarget();
    if (!text) return Fail(MoverState::SourceFailed, "the source link's text cannot be read");
    std::u16string link_text = text;
    tf->SymLink(target_name_.c_str(), link_text.c_str());
    if (tf->Failed()) {
        uint32_t number = tf->TakeError().Code();
        if (number == Processor::Err::NotSupported)
            return Fail(MoverState::TargetFailed,
                        "the target has no symbolic links; the source link is kept");
        return Fail(MoverState::TargetFailed, "the symbolic link cannot be made");
    }
    uint32_t type = source_->GetType(SourceFolderPath(), source_name_);
    if (type < FileType::Directory)
        sf->RemoveFile(source_name_.c_str());
    else
        sf->RemoveDirectory(source_name_.c_str());
    sf->ResetError();
    SetObjectState(MoverState::WorkDone);
    return true;
}

bool MoverSpecialFile::PrepareObject() {
    if (!MoverObjectBase::PrepareObject()) return false;
    std::unique_ptr<i_dir::iterator> entry(source_->GetEntry(SourceFolderPath(), source_name_));
    if (!entry || entry->Failed())
        return Fail(MoverState::SourceFailed, "the source entry cannot be read");
    type_ = entry->GetType();
    major_ = entry->GetDeviceMajor();
    minor_ = entry->GetDeviceMinor();
    return true;
}

bool MoverSpecialFile::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    uint32_t mode = meta_.mode == 0xFFFFFFFF ? 0600 : (meta_.mode & 07777);
    tf->MakeNode(target_name_.c_str(), type_, mode, major_, minor_);
    if (tf->Failed()) {
        tf->TakeError();
        return Fail(MoverState::TargetFailed, "the device node cannot be made");
    }
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    sf->RemoveFile(source_name_.c_str());
    sf->ResetError();
    SetObjectState(MoverState::WorkDone);
    return true;
}

MoverObjectBase* CreateMoverObject(Mounter* source, Mounter* target,
                                   const std::u16string& source_folder,
                                   const std::u16string& source_name,
                                   const std::u16string& target_folder,
                                   const std::u16string& target_name) {
    std::unique_ptr<i_dir::iterator> entry(source->GetEntry(source_folder, source_name));
    if (!entry || entry->Failed()) return nullptr;
    uint32_t type = entry->GetType();
    uint32_t attributes = entry->GetAttributes();
    entry.reset();
    if (type == FileType::SymLink)
        return new MoverSymbolicLink(source, target, source_folder, source_name, target_folder,
                                     target_name);
    if (type >= FileType::Directory) {
        if (attributes == FileAttribute::Unknown || !(attributes & 0x400))
            return new MoverDirectory(source, target, source_folder, source_name, target_folder,
                                      target_name);
        return new MoverSymbolicLink(source, target, source_folder, source_name, target_folder,
                                     target_name);
    }
    if (type >= FileType::CharDevice && type <= FileType::Socket)
        return new MoverSpecialFile(source, target, source_folder, source_name, target_folder,
                                    target_name);
    return new MoverFile(source, target, source_folder, source_name, target_folder, target_name);
}

}  // namespace quarta_operation

// Declared outside the namespace: the list and the sparse test share it.
bool RangesShowHoles(const std::vector<FileSys::AllocatedRange>& ranges, uint64_t file_size) {
    if (ranges.empty()) return false;
    return !(ranges.size() == 1 && ranges[0].offset == 0 && ranges[0].length >= file_size);
}
