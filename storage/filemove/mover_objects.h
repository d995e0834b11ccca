// Mover objects: each carries one file-system object (a file, a folder, a
// further hard-link name, a symbolic link, a device node) from a folder of
// the source volume to a folder of the target volume, a bounded amount of
// work per Step (at most one 7 MiB block of data), with its times,
// attributes, mode, owner and security data. No file or folder stays open
// between steps: an object keeps only paths, its state and counters, so
// that a step starts from nothing after the volumes were resized.
//
// A file moves as a whole copy: its bytes are written into the target
// file, the target file goes to the disk with its entry (the file's and the
// volume's flush), and only then the source name is removed, so that at
// every moment the file is whole at its old place or its new one. A file
// the target has room for takes its first block in the step that prepares
// it, through the streams that step opened (a small file is opened, copied
// and closed once); a local copy takes its owner, mode and times on its open
// stream once the last byte is in, so that the flush carries them too. A file
// for which neither volume has room for a whole copy beside the source is
// refused (NoSpace) before anything is written; one still short after the
// executor adjusted the volumes ends the same way, its partial copy
// removed.
//
// The rules every object keeps, because these files may be the user's only
// copy:
// - a source name is removed only once its target exists: a further
//   hard-link name once the link is made, a symbolic link once the link is
//   made (a target without links keeps the source link and the object
//   fails), a file once all its bytes were written and flushed (by itself,
//   or by the sync of its file system that a list runs for many copies);
// - the source's read-only bit, cleared while the object works, is put back
//   when the object ends with its source still present;
// - a failure is reported with the paths of the file concerned (FailureText).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file/deferred_flush.h"
#include "file/dir.h"
#include "storage/filemove/mover.h"

namespace quarta_operation {

class Mounter;

// State codes of mover objects; 10 and above are final.
namespace MoverState {
constexpr int32_t Ready = 0;
constexpr int32_t Constructed = 1;
constexpr int32_t WorkDone = 2;
constexpr int32_t ShortOfSpace = 3;
// Every byte is in the target file; it waits for the flush of the target
// (Settle) before its source goes.
constexpr int32_t Copied = 4;
constexpr int32_t Finished = 10;
constexpr int32_t NoSpace = 11;
constexpr int32_t MetadataFailed = 20;
constexpr int32_t SourceFailed = 22;
constexpr int32_t TargetFailed = 23;
constexpr int32_t SourceFolderFailed = 24;
constexpr int32_t TargetFolderFailed = 25;
constexpr int32_t NotMovedSparse = 26;
constexpr int32_t NoHardLinks = 29;
constexpr int32_t ReorderFailed = 30;
}  // namespace MoverState

// Data moves in blocks of this size.
constexpr uint64_t kMoveBlock = 7340032;

// The two process-wide move buffers (read and swap), made on first use.
uint8_t* GetMoveBuffer(bool swap_buffer, bool release = false);
void ReleaseMoveBuffers();

struct ObjectMetadata {
    bool same_file_system = false;
    int64_t modification_time = 0;
    int64_t creation_time = 0;
    int64_t access_time = 0;
    uint32_t attributes = FileAttribute::Unknown;
    uint32_t mode = 0xFFFFFFFF;
    uint32_t owner = 0xFFFFFFFF;
    uint32_t group = 0xFFFFFFFF;
    uint8_t* security = nullptr;  // malloc'ed, owned
    uint32_t security_length = 0;
};

class MoverObjectBase : public virtual Mover {
public:
    MoverObjectBase(Mounter* source, Mounter* target, std::u16string source_folder,
                    std::u16string source_name, std::u16string target_folder,
                    std::u16string target_name);
    MoverObjectBase(const MoverObjectBase&) = delete;
    MoverObjectBase& operator=(const MoverObjectBase&) = delete;
    ~MoverObjectBase() override;

    double GetReservePercent() override { return reserve_; }
    void SetReservePercent(double percent) override { reserve_ = percent; }
    bool Prepare() override;
    bool Step() override;
    uint64_t GetTotalWork() override { return 0; }
    uint64_t GetDoneWork() override { return 0; }

    virtual bool PrepareObject();
    virtual bool FinishObject();
    virtual int32_t GetObjectState() { return state_; }
    virtual void SetObjectState(int32_t state);

    void SetSameFileSystem(bool same) { meta_.same_file_system = same; }
    // Times the object had before the move began, used in place of those
    // read when it is prepared: a folder's times change as its entries
    // leave it.
    void KeepTimes(int64_t modification, int64_t creation, int64_t access) {
        kept_times_ = true;
        kept_[0] = modification;
        kept_[1] = creation;
        kept_[2] = access;
    }
    const ObjectMetadata& Metadata() const { return meta_; }
    // What went wrong, naming the object, once the object failed.
    const std::string& FailureText() const { return failure_; }

    std::u16string SourceFolderPath();
    std::u16string TargetFolderPath();
    const std::u16string& SourceName() const { return source_name_; }
    const std::u16string& TargetName() const { return target_name_; }

protected:
    // The shared start of every derived Step: false when the step was the
    // prepare or finish step (or failed), true when the own work is next.
    bool BeginStep();
    // Sets the state and, on a failure, the text that names the object.
    bool Fail(int32_t state, const char* what);
    void CaptureMetadata(rio_dir* source_folder, i_dir::iterator* entry);
    // The entry's times, attributes, mode, owner (and security data on one
    // file system) into meta_; CaptureMetadata also clears the read-only
    // bit of the source.
    void ReadEntry(i_dir::iterator* entry);
    void ClearReadOnly(rio_dir* source_folder, const char16_t* name);
    bool ApplyMetadata(bool on_create);
    void ApplyMetadataOnCreate(rio_dir* folder, i_dir::iterator* entry);
    void ApplyMetadataFinal(rio_dir* folder, i_dir::iterator* entry);
    // Puts the source's read-only bit back when it was cleared and the
    // source is still there.
    void RestoreSourceAttributes();

    ObjectMetadata meta_;
    double reserve_ = 3.0;
    int32_t state_ = MoverState::Constructed;
    bool changed_ = false;
    bool read_only_cleared_ = false;
    bool kept_times_ = false;
    int64_t kept_[3] = {0, 0, 0};
    Mounter* source_;
    Mounter* target_;
    std::u16string source_folder_, source_name_, target_folder_, target_name_;
    std::string failure_;
};

class MoverFile : public MoverObjectBase {
public:
    using MoverObjectBase::MoverObjectBase;
    bool Step() override;
    uint64_t GetTotalWork() override { return total_; }
    uint64_t GetDoneWork() override { return done_ < total_ ? done_ : total_; }
    bool PrepareObject() override;

    // Copies that reach a local file system are noted in `flush` and wait
    // in state Copied, their sources kept, instead of being flushed one by
    // one: one sync of the file system then answers for all of them.
    // Without it (or for a target that cannot be noted) each copy is
    // flushed before its source goes.
    void DeferFlushTo(deferred_flush* flush) { defer_ = flush; }
    // After the sync of a Copied file's target: flushed, the source name
    // goes (WorkDone); not flushed, the object fails and the source stays.
    bool Settle(bool flushed);
    // The way of copying the kernel accepted for the files before (a
    // CopyRoute value), shared by the files of one list so that a refusal is
    // met once; without it each file starts from the first way.
    void ShareCopyRoute(int32_t* route) { route_ = route ? route : &own_route_; }
    // What the mover list read of the source entry when it made the object:
    // the file is prepared without reading it again.
    void TakeEntry(i_dir::iterator* entry);
    bool FinishObject() override;

private:
    // One block from the source at the target's size (or, right after the
    // prepare, the sizes given and both streams at their start).
    bool CopyStep(rio_dir* source_folder, rio_dir* target_folder, std::unique_ptr<rio_file>& s,
                  std::unique_ptr<rio_file>& t, int64_t source_size = -1, int64_t target_size = -1);
    // n bytes from p on, inside the kernel where the route allows, else
    // through the move buffer; the count written. source_failed (with the
    // object failed) when the source could not be read.
    uint64_t CopyBlock(rio_file* s, rio_file* t, int64_t p, uint64_t n, bool positioned,
                       bool& source_failed);
    // Times, owner and mode on the open copy; whether all of them could be
    // given that way (what is left goes by name in the finish step).
    bool ApplyMetadataToFile(rio_file* t);
    // Closes and removes the target file; whether it went.
    bool DropTarget(rio_dir* target_folder, std::unique_ptr<rio_file>& t);

    uint64_t done_ = 0;
    uint64_t total_ = 0;
    deferred_flush* defer_ = nullptr;
    int32_t own_route_ = 0;
    int32_t* route_ = &own_route_;
    bool entry_taken_ = false;
    bool metadata_on_file_ = false;
};

// Answers in Prepare whether a file really has holes; never moves data.
class MoverFileSparse : public MoverObjectBase {
public:
    using MoverObjectBase::MoverObjectBase;
    ~MoverFileSparse() override;
    bool Prepare() override;
    bool PrepareObject() override;
    bool Step() override;
};

class MoverDirectory : public MoverObjectBase {
public:
    using MoverObjectBase::MoverObjectBase;
    bool PrepareObject() override;
    bool Step() override;
};

// A further name of a file whose first name is on the target already.
class MoverHardLink : public MoverObjectBase {
public:
    MoverHardLink(Mounter* source, Mounter* target, std::u16string source_folder,
                  std::u16string source_name, std::u16string target_folder,
                  std::u16string target_name, std::u16string existing_link);
    bool Step() override;

private:
    std::u16string existing_;
};

class MoverSymbolicLink : public MoverObjectBase {
public:
    using MoverObjectBase::MoverObjectBase;
    bool Step() override;
};

// A character or block device, FIFO or socket: made anew on the target with
// its numbers (its "contents" are never read: reading a device node would
// copy a whole disk, reading a FIFO would wait forever).
class MoverSpecialFile : public MoverObjectBase {
public:
    using MoverObjectBase::MoverObjectBase;
    bool PrepareObject() override;
    bool Step() override;

private:
    uint32_t type_ = 0;
    uint32_t major_ = 0, minor_ = 0;
};

// The mover of the object at the source path, or null when it is missing.
MoverObjectBase* CreateMoverObject(Mounter* source, Mounter* target,
                                   const std::u16string& source_folder,
                                   const std::u16string& source_name,
                                   const std::u16string& target_folder,
                                   const std::u16string& target_name);

}  // namespace quarta_operation
