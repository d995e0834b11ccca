/*
 * Moves single objects of a source volume to a target volume, one state change at a time. The
 * first step reads the source entry, clears its read-only bit and makes the target folder; later
 * steps copy or recreate the object and remove the source name, and the last one sets the final
 * metadata on the target. The member state_ selects what the next step does, and meta_ carries
 * times, attributes, owner, mode and security data from source to target. In every kind that
 * moves, the source name goes only after the target object exists. File data passes through one
 * process-wide buffer or is copied by the kernel.
 */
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

// Owns both blocks for the whole process. The destructor frees whatever is still held at exit, and
// freeing a null pointer is harmless when a block was never asked for or was released already.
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
        // The request is narrowed to 32 bits, so size has to stay below 4 GiB. CopyBlock keeps to
        // this by asking for at most 1 << 20 bytes at a time. A count of 0 ends the loop, so the
        // caller recognises the end of the file by a result smaller than size.
        f->Read(buffer + done, uint32_t(size - done), count);
        if (count == 0) break;
        done += count;
    }
    return done;
}

// The counterpart of ReadFull with the same limit on size. A short result is how CopyBlock learns
// that the target took only part of a piece, typically because the volume is full.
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

// The error is reset so that a failed query does not make the next call on the same folder look
// failed. The count starts at 0, so a query that fills in nothing counts as no room.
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

// Hands out one of two shared blocks of kMoveBlock bytes, allocated at the first request and kept
// until released. The pointer reference p lets one path serve both blocks. The result is null
// after a release or when memory is short, and a request after a release allocates again.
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

// The security data is a malloc block made in ReadEntry and owned by the object, so it is released
// with free and not with delete.
MoverObjectBase::~MoverObjectBase() {
    std::free(meta_.security);
}

// Sets the state directly and not through SetObjectState, so changed_ is untouched. Because the
// state is no longer Constructed, a following Step does not call PrepareObject.
bool MoverObjectBase::Prepare() {
    state_ = MoverState::Ready;
    return true;
}

// Handles the two states that are common to all kinds of object: the first step prepares, the step
// after WorkDone finishes. In any other state it returns true and leaves the work to the derived
// Step.
bool MoverObjectBase::Step() {
    if (state_ == MoverState::Constructed) return PrepareObject();
    if (state_ == MoverState::WorkDone) return FinishObject();
    return true;
}

// Opens every derived Step and tells it whether to go on. When the shared part has just prepared
// or finished the object, changed_ is set and the result is false, so one call never does both the
// preparation and the move. In state Ready nothing changes here, the result is true and the
// derived class does its work.
bool MoverObjectBase::BeginStep() {
    changed_ = false;
    if (!MoverObjectBase::Step()) return false;
    if (changed_) {
        changed_ = false;
        return false;
    }
    return true;
}

// The one place that records a state change for BeginStep. States from Finished upwards are final,
// and reaching one puts back a read-only bit that was cleared on the source, so code that ends an
// object has to come through here or through Fail.
void MoverObjectBase::SetObjectState(int32_t state) {
    state_ = state;
    changed_ = true;
    if (state >= MoverState::Finished) RestoreSourceAttributes();
}

// Builds the text before the state changes, in the form "reason: source path -> target path". The
// result is always false, so callers can return it directly from a step.
bool MoverObjectBase::Fail(int32_t state, const char* what) {
    failure_ = std::string(what) + ": " + Text(SourceFolderPath() + source_name_) + " -> " +
               Text(TargetFolderPath() + target_name_);
    SetObjectState(state);
    return false;
}

// Adds the separator to the member itself, so it happens once and source_name_ can be appended to
// the result directly. An empty folder stays empty and does not turn into a lone separator.
std::u16string MoverObjectBase::SourceFolderPath() {
    if (!source_folder_.empty() && source_folder_.back() != source_->GetSeparator())
        source_folder_.push_back(source_->GetSeparator());
    return source_folder_;
}

// Works like SourceFolderPath but with the separator of the target, since the two volumes may
// differ in it.
std::u16string MoverObjectBase::TargetFolderPath() {
    if (!target_folder_.empty() && target_folder_.back() != target_->GetSeparator())
        target_folder_.push_back(target_->GetSeparator());
    return target_folder_;
}

// The source is read before the target folder is created, so an unreadable source leaves nothing
// behind on the target. Derived classes call this first and may still replace the Ready state with
// a failure of their own.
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
    ReadEntry(entry);
    ClearReadOnly(source_folder, entry->GetName());
}

void MoverObjectBase::ReadEntry(i_dir::iterator* entry) {
    meta_.modification_time = entry->GetModificationTime();
    meta_.creation_time = entry->GetCreationTime();
    meta_.access_time = entry->GetAccessTime();
    // Times given to the object beforehand win over those of the entry. A folder needs this:
    // moving its files out changes its modification time before its own turn comes. The order in
    // kept_ is modification, creation, access.
    if (kept_times_) {
        meta_.modification_time = kept_[0];
        meta_.creation_time = kept_[1];
        meta_.access_time = kept_[2];
    }
    meta_.attributes = entry->GetAttributes();
    meta_.mode = entry->GetMode();
    meta_.owner = entry->GetOwner();
    meta_.group = entry->GetGroup();
    // Security data is carried over only between volumes of the same file system. A volume that
    // does not answer the request leaves meta_.security null, which ApplyMetadataFinal takes as
    // nothing to set, so the error is dropped here.
    if (meta_.same_file_system) {
        FileSys::SecurityRequestMessage m;
        entry->Control(&m);
        entry->TakeError();
        // The entry of one object can be read more than once, so the block of an earlier read is
        // freed before the pointer is overwritten.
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
}

void MoverObjectBase::ClearReadOnly(rio_dir* source_folder, const char16_t* name) {
    // The source must be shortened and removed later; the bit goes back
    // when the object ends without moving.
    if (meta_.attributes != FileAttribute::Unknown &&
        (meta_.attributes & FileAttribute::ReadOnly)) {
        source_folder->SetAttributes(name, meta_.attributes & ~uint32_t(FileAttribute::ReadOnly));
        // Remembers only a change that took effect. If the bit could not be cleared,
        // RestoreSourceAttributes has nothing to undo.
        read_only_cleared_ = source_folder->Succeeded();
        source_folder->ResetError();
    }
}

void MoverObjectBase::RestoreSourceAttributes() {
    if (!read_only_cleared_) return;
    // Cleared before any work, so the attributes are put back at most once however often a final
    // state is set.
    read_only_cleared_ = false;
    std::unique_ptr<rio_dir> folder(source_->OpenFolder(SourceFolderPath()));
    if (!folder || folder->Failed()) return;
    std::unique_ptr<i_dir::iterator> entry(folder->FindEntry(source_name_.c_str()));
    if (!entry || entry->Failed()) return;  // moved: nothing to put back
    folder->SetAttributes(source_name_.c_str(), meta_.attributes);
    folder->ResetError();
}

// With on_create the entry gets what must be there before its data, otherwise everything that must
// come after it. Only a missing entry makes this fail, with MetadataFailed; errors of the single
// settings are dropped in the two functions below, so a volume without owners or modes can still
// be a target.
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
    // Encryption is asked of the folder by entry name, while compression below needs the object
    // itself opened, as a file or as a directory according to its type. Both are requested while
    // the object is still empty, so that data written later is stored that way.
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

// The order matters. A regular file is opened for writing to set its times before the attributes
// go on, because a read-only bit set first could refuse that opening. Owner and mode follow, and
// security data comes last. Each error is reset so that one refused setting does not stop the
// next.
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
    // A copy of the name, used by all the calls below; when the entry has none, the name the
    // object was given serves.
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
    // Links are left out because setting a mode by name commonly follows the link and would change
    // the object it points to.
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

// Runs in the step after WorkDone. When ApplyMetadata fails it has set MetadataFailed already, so
// the state is left alone here.
bool MoverObjectBase::FinishObject() {
    if (ApplyMetadata(false)) SetObjectState(MoverState::Finished);
    return false;
}

// ---------------------------------------------------------------------------
// Files.

void MoverFile::TakeEntry(i_dir::iterator* entry) {
    // An entry that cannot be read is ignored, and entry_taken_ stays false, so PrepareObject
    // looks the entry up itself.
    if (!entry || entry->Failed()) return;
    ReadEntry(entry);
    entry->ResetError();
    entry_taken_ = true;
}

// Decides between three ways to go on. With room and no attributes, the first block is copied at
// once. With room and attributes, these are set first and copying starts in the next step. Without
// enough room on the target, an empty target file is made and the object stops in ShortOfSpace, so
// that the volumes can be adjusted before the next step.
bool MoverFile::PrepareObject() {
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    // The entry the list read when it made the object serves, except for
    // security data, which is asked for only now.
    if (!entry_taken_ || meta_.same_file_system) {
        std::unique_ptr<i_dir::iterator> entry(sf->FindEntry(source_name_.c_str()));
        if (!entry || entry->Failed())
            return Fail(MoverState::SourceFailed, "the source entry cannot be read");
        ReadEntry(entry.get());
    }
    // The entry taken at creation serves for one preparation only; a later one would read it
    // again.
    entry_taken_ = false;
    // Has to come before the source is opened below, since that opening asks for write access,
    // which a read-only file may refuse.
    ClearReadOnly(sf.get(), source_name_.c_str());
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
    // The file size plus the reserve. With a reserve of 3 percent, a file of 1000 bytes needs
    // 1030. Floating point keeps a very large size from overflowing in the multiplication.
    long double need = (static_cast<long double>(GetReservePercent()) + 100.0L) / 100.0L *
                       static_cast<long double>(total_);
    bool room = true;
    if (need > static_cast<long double>(ta)) {
        // The source's room matters only for a file the target cannot take:
        // the executor can give the target what the source has free.
        uint64_t sa = AvailableBytes(sf.get());
        // The first 8388608 free bytes of the source are not counted as room that could be given
        // to the target. With 10000000 bytes free there, 1611392 count; with 8000000 free, none
        // do.
        uint64_t sa_beyond = sa <= 8388608 ? 0 : sa - 8388608;
        uint64_t sum = sa_beyond + ta;
        // An unsigned sum that wrapped round is smaller than either part. It is set to the
        // maximum, so that very large volumes are not taken for full ones.
        if (sum < sa_beyond) sum = UINT64_MAX;
        // The file moves as a whole copy beside the source, which stays
        // until the copy is on the disk: without room for that copy the
        // move is refused here, before anything is written.
        if (need > static_cast<long double>(sum))
            return Fail(MoverState::NoSpace,
                        "neither volume has room for a whole copy of the file beside it (the "
                        "file stays whole on the source)");
        room = false;
    }
    if (!room && total_ != 0) {
        // Read while the volumes are adjusted: the first block is asked for
        // now.
        PreloadMessage ahead;
        ahead.length = total_ < kMoveBlock ? total_ : kMoveBlock;
        s->Control(&ahead);
        s->TakeError();
    }
    // The file is created even when room is short, because the next step opens it by name and
    // takes its size, 0, as the place to start.
    std::unique_ptr<rio_file> t(tf->CreateFile(target_name_.c_str(), false, nullptr));
    if (!t || t->Failed())
        return Fail(MoverState::TargetFailed, "the target file cannot be created");
    // Set before the metadata and the first block, because either of them may replace this state
    // with a failure or with the result of the copy.
    SetObjectState(room ? MoverState::Ready : MoverState::ShortOfSpace);
    if (!room) {
        t.reset();
        return ApplyMetadata(true);
    }
    if (meta_.attributes != FileAttribute::Unknown) {
        // The attributes go on by name: the streams are opened again for
        // the data.
        t.reset();
        s.reset();
        return ApplyMetadata(true);
    }
    // With room, the first block goes in this step through the streams
    // already open: a small file is read, written and closed once.
    return CopyStep(sf.get(), tf.get(), s, t, size, 0);
}

// Folders and streams are opened again in every step and closed at its end. Progress is not lost
// by this: CopyStep reads it from the size of the target file.
bool MoverFile::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    std::unique_ptr<rio_file> s(sf->OpenFileReadWrite(source_name_.c_str(), false));
    if (!s || s->Failed())
        return Fail(MoverState::SourceFailed, "the source file cannot be opened");
    std::unique_ptr<rio_file> t(target_->OpenFile(TargetFolderPath(), target_name_));
    if (!t || t->Failed())
        return Fail(MoverState::TargetFailed, "the target file cannot be opened");
    return CopyStep(sf.get(), tf.get(), s, t);
}

// The stream is closed before the name is removed, since some systems refuse to remove an open
// file. The result tells the caller whether a partial copy was left behind, which the failure text
// has to mention.
bool MoverFile::DropTarget(rio_dir* tf, std::unique_ptr<rio_file>& t) {
    t->TakeError();
    t.reset();
    tf->RemoveFile(target_name_.c_str());
    const bool gone = tf->Succeeded();
    tf->ResetError();
    return gone;
}

// Copies n bytes at offset p, first inside the kernel and then, for whatever is left, through the
// move buffer. The result is the number of bytes written. When source_failed is set the object has
// failed already and the caller only returns; a short count without it means that the target
// stopped taking data.
uint64_t MoverFile::CopyBlock(rio_file* s, rio_file* t, int64_t p, uint64_t n, bool positioned,
                              bool& source_failed) {
    source_failed = false;
    uint64_t written = 0;
    if (*route_ != CopyRoute::Caller && n != 0) {
        // Inside the kernel where it allows: the bytes never pass through
        // the move buffer.
        if (!positioned) t->SeekSet(p);
        CopyRangeMessage copy;
        copy.source = s;
        copy.offset = uint64_t(p);
        copy.length = n;
        copy.route = *route_;
        t->Control(&copy);
        *route_ = copy.route;
        // A count above the request is cut to n, so that the subtractions below cannot wrap round.
        written = copy.copied > n ? n : copy.copied;
        if (t->Failed() && t->ErrorCode() != Processor::Err::DiskFull) {
            // A stream of another kind, which does not know the message:
            // this list reads and writes itself.
            t->ResetError();
            *route_ = CopyRoute::Caller;
        }
        // A kernel copy may end early without an error. The rest is then copied below from p +
        // written, and both streams are positioned again because the kernel copy may have moved
        // them. A full disk keeps its error and returns here.
        if (written == n || t->Failed()) return written;
        positioned = false;
    }
    uint8_t* buffer = GetMoveBuffer(false);
    if (!buffer) {
        source_failed = true;
        Fail(MoverState::SourceFailed, "no memory for the move buffer");
        return written;
    }
    const int64_t from = p + int64_t(written);
    if (!positioned || from != 0) {
        s->SeekSet(from);
        t->SeekSet(from);
    }
    // Copies in pieces of at most 1 << 20 bytes. For n = 2621440 these are 1048576, 1048576 and
    // 524288 bytes. A short write ends the loop with the partial piece counted, which makes
    // written smaller than n.
    for (uint64_t at = written; at < n;) {
        const uint64_t piece = std::min<uint64_t>(n - at, 1 << 20);
        if (ReadFull(s, buffer, piece) != piece || s->Failed()) {
            // Cuts off what this block has written so far, so the target again ends where the
            // block began and holds only bytes of complete blocks.
            t->SetSize(p);
            t->TakeError();
            source_failed = true;
            Fail(MoverState::SourceFailed, "the source file cannot be read");
            return written;
        }
        const uint64_t w = WriteFull(t, buffer, piece);
        written += w;
        if (w != piece) break;
        at += piece;
    }
    return written;
}

// Sets owner, mode and times through the open stream and returns true only if the finish step has
// nothing left to do. After false that step sets everything again by name, so a setting already
// made here does no harm.
bool MoverFile::ApplyMetadataToFile(rio_file* t) {
    // Attributes and security data have no place on a local file's stream:
    // where there are any, the finish step sets everything by name.
    if (meta_.attributes != FileAttribute::Unknown ||
        (meta_.same_file_system && meta_.security && meta_.security_length))
        return false;
    // A stream that knows none of these leaves them to the finish step
    // (and holds no error of them).
    auto understood = [t]() {
        // Only NotSupported counts as not understood. Any other error is dropped and the setting
        // taken as tried, the same as when it is made by name.
        const bool known = t->ErrorCode() != Processor::Err::NotSupported;
        t->ResetError();
        return known;
    };
    if (meta_.owner != 0xFFFFFFFF && meta_.group != 0xFFFFFFFF) {
        SetOwnerModeMessage owner;
        owner.owner = meta_.owner;
        owner.group = meta_.group;
        t->Control(&owner);
        if (!understood()) return false;
    }
    if (meta_.mode != 0xFFFFFFFF) {
        // A separate message and not a field of the first one, so that the mode is set after the
        // owner: a change of owner may clear the set-id bits.
        SetOwnerModeMessage mode;
        mode.mode = meta_.mode;
        t->Control(&mode);
        if (!understood()) return false;
    }
    // The times last: nothing is written after them.
    SetTimesMessage times;
    times.modification_time = meta_.modification_time;
    times.creation_time = meta_.creation_time;
    times.access_time = meta_.access_time;
    t->Control(&times);
    return understood();
}

// When the open stream took all the metadata, no folder has to be opened and no name looked up
// again; the object is simply finished.
bool MoverFile::FinishObject() {
    if (!metadata_on_file_) return MoverObjectBase::FinishObject();
    SetObjectState(MoverState::Finished);
    return false;
}

// Copies one block and, after the last one, sees to the sync and the removal of the source. The
// size of the target is the only record of progress, so it must always end at a complete block:
// every failure that can be resumed cuts it back to p. An empty file comes through with n = 0,
// copies nothing and goes straight to the final part.
bool MoverFile::CopyStep(rio_dir* sf, rio_dir* tf, std::unique_ptr<rio_file>& source,
                         std::unique_ptr<rio_file>& target, int64_t source_size,
                         int64_t target_size) {
    rio_file* s = source.get();
    rio_file* t = target.get();
    // Sizes given by the prepare, with both streams just opened at 0.
    const bool fresh = source_size >= 0 && target_size == 0;
    int64_t p = target_size >= 0 ? target_size : t->GetSize();
    if (source_size < 0) source_size = s->GetSize();
    if (p < 0 || source_size < 0 || t->Failed() || s->Failed())
        return Fail(MoverState::SourceFailed, "the file sizes cannot be read");
    // The target can be longer than the source only if the source was cut after its blocks were
    // copied. The two no longer match, so the move ends and the source stays.
    if (p > source_size)
        return Fail(MoverState::SourceFailed, "the source file shrank while it moved");
    uint64_t n = uint64_t(source_size) - uint64_t(p);
    // At most one block a step. A file of two blocks and 10 bytes takes three passes, with p at 0,
    // kMoveBlock and 2 * kMoveBlock, and n = 10 in the last.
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
    bool source_failed = false;
    const uint64_t written = CopyBlock(s, t, p, n, fresh, source_failed);
    if (source_failed) return false;
    if (written == n && t->Succeeded()) {
        // Counted only for a complete block. A block that is cut back and tried again is therefore
        // not counted twice.
        done_ += n;
        if (n == kMoveBlock) {
            // A large file's blocks go to the disk while the next ones are
            // read, not all at the sync.
            WriteBehindMessage behind;
            behind.offset = uint64_t(p);
            behind.length = n;
            t->Control(&behind);
            t->ResetError();
        }
        // The target's size is known from the write; the source's is read
        // again, in case it grew meanwhile.
        if (int64_t(uint64_t(p) + n) != s->GetSize()) {
            SetObjectState(MoverState::Ready);
            return true;
        }
        // Every byte is in: the copy takes its times, owner and mode while
        // it is open, so that the sync below carries them too.
        metadata_on_file_ = ApplyMetadataToFile(t);
        // Every byte is in the target: it goes to the disk, with its entry
        // and the volume's allocation, before the source name goes. Until
        // then a power cut leaves the whole file on the source. A target
        // noted for the list's sync waits for it with its source kept.
        if (defer_ && defer_->Note(t)) {
            target.reset();
            source.reset();
            SetObjectState(MoverState::Copied);
            return true;
        }
        // First the data of the file, then the volume, and only then the removal of the source.
        // The result is taken before the stream is closed, because it cannot be asked afterwards.
        t->Flush();
        const bool flushed = t->Succeeded();
        target.reset();
        if (!flushed || !target_->Flush())
            return Fail(MoverState::TargetFailed,
                        "the copy of the file cannot be written to the target disk (the file "
                        "stays whole on the source)");
        source.reset();
        sf->RemoveFile(source_name_.c_str());
        sf->ResetError();
        SetObjectState(MoverState::WorkDone);
        return true;
    }
    // The error of the failed write is cleared first, so that the cut or the removal below is
    // judged by its own result.
    t->TakeError();
    if (state_ == MoverState::ShortOfSpace) {
        // Still short after the volumes were adjusted: the partial copy
        // goes, the file stays whole on the source.
        if (!DropTarget(tf, target))
            return Fail(MoverState::NoSpace,
                        "the target stays short of space for the file (the file stays whole on the "
                        "source; a partial copy is left in the target file)");
        return Fail(
            MoverState::NoSpace,
            "the target stays short of space for the file (the file stays whole on the source)");
    }
    // The first shortage for this block. The partial block goes, and the next step tries it again
    // from p once room may have been made. If that falls short too, the state is still
    // ShortOfSpace and the branch above gives up.
    t->SetSize(p);
    if (t->Failed()) return Fail(MoverState::TargetFailed, "the target file cannot be cut back");
    SetObjectState(MoverState::ShortOfSpace);
    return true;
}

// Second half of a deferred move, called after the shared sync with its result. It acts only on an
// object in state Copied; for any other it returns false and changes nothing. If the sync failed,
// the source is not touched.
bool MoverFile::Settle(bool flushed) {
    if (state_ != MoverState::Copied) return false;
    if (!flushed)
        return Fail(MoverState::TargetFailed,
                    "the copy of the file cannot be written to the target disk (the file "
                    "stays whole on the source)");
    std::unique_ptr<rio_dir> sf(source_->OpenFolder(SourceFolderPath()));
    if (!sf || sf->Failed())
        return Fail(MoverState::SourceFolderFailed, "the source folder cannot be opened");
    sf->RemoveFile(source_name_.c_str());
    sf->ResetError();
    SetObjectState(MoverState::WorkDone);
    return true;
}

// ---------------------------------------------------------------------------
// Sparse test.

MoverFileSparse::~MoverFileSparse() = default;

// Opens the file and asks for its allocated ranges. Ready means that holes were found,
// NotMovedSparse that there are none or that the volume gave no usable answer. An empty file is
// not asked about and counts as having no holes.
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

// The base class reads the entry and makes the target folder, but the Ready state it sets is
// replaced at once. A failure of the base keeps its own state.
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

// The source folder has to be empty by now, so its files must have moved in earlier steps. The
// final times are set on the target in the step after this one, when the entries made in it can no
// longer change them.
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

// Makes the new name on the target as a link to the first name, which must have moved there
// already. The order is to note the folder's times, make the link, check that it is there, put the
// times back and then remove the source name.
bool MoverHardLink::Step() {
    if (!BeginStep()) return false;
    std::unique_ptr<rio_dir> tf(target_->OpenFolder(TargetFolderPath()));
    if (!tf || tf->Failed())
        return Fail(MoverState::TargetFolderFailed, "the target folder cannot be opened");
    std::u16string existing = target_->GetNativePath(existing_);
    // Both the native form and the stored path are checked, so a link is made only to a path that
    // exists in native form and stays within the volume.
    if (existing.empty() || !IsConfinedPath(existing_))
        return Fail(MoverState::TargetFailed, "the first name of the file has no path");
    // A new name changes the folder's times, which the folder's own mover
    // may have set already: they are put back once the link is made.
    int64_t folder_mtime = 0, folder_atime = 0;
    auto [parent, folder_name] = target_->SplitPath(TargetFolderPath());
    // A folder path without a last name, such as a root, has no entry to read. Its times then stay
    // 0, which below means that nothing is put back.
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
    // Looks the new name up again and does not rely on the call alone, because the source name is
    // removed on the strength of it.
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

// Recreates the link from its text and never opens what it points to. The text is taken over
// unchanged, so a relative link is resolved from its new place.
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
    // An entry without link text ends the move here, before anything is made on the target.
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
    // A link that the source volume reports as a directory has to be removed as one; the others go
    // like files. This removes the link alone, not what it points to.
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
    // Type and device numbers are not part of meta_, so the entry is read a second time. They have
    // to be known before Step, which makes the node from them.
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
    // Keeps the permission, set-id and sticky bits and drops the file type bits, since the type is
    // passed separately: 020644 becomes 0644. When the mode is unknown, only the owner gets
    // access.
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

// Chooses the class by the type of the source entry and returns a new object that the caller owns,
// or null when the entry cannot be read. Nothing is changed on either volume here.
MoverObjectBase* CreateMoverObject(Mounter* source, Mounter* target,
                                   const std::u16string& source_folder,
                                   const std::u16string& source_name,
                                   const std::u16string& target_folder,
                                   const std::u16string& target_name) {
    std::unique_ptr<i_dir::iterator> entry(source->GetEntry(source_folder, source_name));
    if (!entry || entry->Failed()) return nullptr;
    uint32_t type = entry->GetType();
    uint32_t attributes = entry->GetAttributes();
    // Tested first because the tests below go by ranges of type values and could otherwise take a
    // link for something else.
    if (type == FileType::SymLink)
        return new MoverSymbolicLink(source, target, source_folder, source_name, target_folder,
                                     target_name);
    if (type >= FileType::Directory) {
        // A directory with the attribute bit 0x400 moves as a link, by its text. Unknown
        // attributes are tested separately, as their value is a marker and its bits mean nothing.
        if (attributes == FileAttribute::Unknown || !(attributes & 0x400))
            return new MoverDirectory(source, target, source_folder, source_name, target_folder,
                                      target_name);
        return new MoverSymbolicLink(source, target, source_folder, source_name, target_folder,
                                     target_name);
    }
    if (type >= FileType::CharDevice && type <= FileType::Socket)
        return new MoverSpecialFile(source, target, source_folder, source_name, target_folder,
                                    target_name);
    auto* file =
        new MoverFile(source, target, source_folder, source_name, target_folder, target_name);
    // Hands over the entry read above, which saves PrepareObject a second lookup for each file.
    file->TakeEntry(entry.get());
    return file;
}

}  // namespace quarta_operation

// Declared outside the namespace: the list and the sparse test share it.
bool RangesShowHoles(const std::vector<FileSys::AllocatedRange>& ranges, uint64_t file_size) {
    if (ranges.empty()) return false;
    // For a file of 5000 bytes, one range from 0 with length 8192 shows no holes, since allocation
    // may reach past the end. One range from 4096, or one from 0 with length 4096, does.
    return !(ranges.size() == 1 && ranges[0].offset == 0 && ranges[0].length >= file_size);
}
