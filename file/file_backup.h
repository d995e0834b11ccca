// File backup element streams: one file or folder travels between a
// directory and a file-level backup (or another directory) as a sequence of
// typed elements: its attributes, its contents, its times and its POSIX
// identity. backup_entry reads one directory entry into a sequence,
// restore_entry recreates one from it. A directory that can do better
// receives the whole job first as a "BKUP" or "RSTR" control message and
// answers 0x4000e when the generic routine is to run.
//
// All integers inside elements are little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "processor/page_buffer.h"
#include "processor/string.h"

// Element kinds.
namespace BackupElement {
constexpr uint8_t Attributes = 1;    // u32 Windows attribute word; 0x10 marks a folder
constexpr uint8_t BackupStream = 2;  // the data in the Windows backup-stream layout
constexpr uint8_t Other = 3;         // only accepted (and skipped) after a folder or node
constexpr uint8_t Data = 4;          // the plain contents
constexpr uint8_t Times = 5;         // u64 modification time, u64 creation time (ms since 1970)
constexpr uint8_t Posix = 6;         // owner, mode, device numbers, link target
}  // namespace BackupElement

// The output stream of one element.
class file_backup_stream : public virtual file_object {
public:
    // A byte buffer: the valid bytes run from data + offset for count bytes.
    struct raw_data {
        uint8_t* data = nullptr;
        uint32_t count = 0;
        uint32_t offset = 0;
        uint32_t capacity = 0;
        bool owned = false;

        raw_data() = default;
        raw_data(const raw_data&) = delete;
        raw_data& operator=(const raw_data&) = delete;
        // Virtual: blocks lent by a pool go back to it when destroyed.
        virtual ~raw_data();
    };

    ~file_backup_stream() override;
    // A buffer of the requested capacity (-1: 4096 bytes); null when there
    // is no memory for it.
    virtual std::unique_ptr<raw_data> GetBuffer(int64_t size);
    // Hands over a filled buffer.
    virtual void PutBuffer(std::unique_ptr<raw_data> buffer) = 0;
    // Gives back a buffer of GetBuffer that carries nothing (the read that
    // found the end of a file): a stream that lends pool blocks keeps it for
    // the next request instead of freeing and allocating one per file. The
    // default drops it.
    virtual void ReturnBuffer(std::unique_ptr<raw_data> buffer);

    // A holder whose valid bytes are exactly these (not copied, not owned).
    static std::unique_ptr<raw_data> Wrap(const void* bytes, uint32_t count);
};

// Where the elements of one entry go.
class file_backup_writer : public virtual file_object {
public:
    // A new stream for one element, owned by the caller; null with the
    // writer's error set.
    virtual file_backup_stream* OpenElement(uint8_t kind) = 0;
    ~file_backup_writer() override;
};

// Where the elements of one entry come from.
class file_backup_reader : public virtual file_object {
public:
    // The next element's bytes, owned by the caller, or null at the end of
    // the elements (or with the reader's error set).
    virtual i_file* NextElement(uint8_t& kind) = 0;
    ~file_backup_reader() override;
};

// Progress and cancellation of one entry's backup or restore.
class backup_callback {
public:
    virtual ~backup_callback();
    // Bytes of the current entry processed so far.
    virtual void report_progress(uint64_t done) = 0;
    virtual bool is_cancelled() { return false; }
    // item: the caller's own meaning; answers 0 abort, 1 retry, 2 ignore.
    virtual int32_t on_error(void* item, const char16_t* path) = 0;
};

// The contents of a regular file read before its entry is backed up (on
// another thread, ahead of the backup), with the status they were read
// under. backup_entry uses them only while the entry's own status still
// names the same file: the same file index, size and modification time;
// otherwise it reads the file itself, and a file it cannot read fails as
// ever.
struct backup_contents {
    // Pages of their own when large: see processor/page_buffer.h.
    Processor::PageBuffer bytes;
    uint64_t file_index = 0;
    int64_t modification_time = 0;
};

struct backup_context {
    file_backup_writer* writer = nullptr;  // required
    backup_callback* callback = nullptr;   // may be null
    uint32_t flags = 0;
    const backup_contents* contents = nullptr;  // may be null
};

// Restore flags.
namespace RestoreFlag {
constexpr uint32_t NoOwnerAndMode = 0x1;
constexpr uint32_t NoTimes = 0x2;
}  // namespace RestoreFlag

class deferred_flush;

struct restore_context {
    file_backup_reader* reader = nullptr;  // required
    backup_callback* callback = nullptr;   // may be null
    uint32_t flags = 0;
    // Null: each restored file is flushed to its disk before restore_entry
    // returns. Otherwise its file system is noted here and the caller
    // flushes all of them once at the end (and fails when that fails).
    deferred_flush* flush = nullptr;
};

// "BKUP" to the source directory: it may take over the backup of an entry
// (a null identifier means the folder itself).
struct BackupEntryMessage : control_message {
    backup_context context;
    const file_identifier* entry = nullptr;
    BackupEntryMessage() : control_message{ControlTag::Backup} {}
};

// "RSTR" to the target directory: it may take over the restore of a name.
struct RestoreEntryMessage : control_message {
    restore_context context;
    const char16_t* name = nullptr;
    RestoreEntryMessage() : control_message{ControlTag::Restore} {}
};

// "PDRN" to the target directory: replace final by temporary later (when
// the final entry is busy now).
struct ReplaceLaterMessage : control_message {
    const char16_t* temporary = nullptr;
    const char16_t* final_name = nullptr;
    ReplaceLaterMessage() : control_message{ControlTag::ReplaceLater} {}
};

// Writes the elements of one entry (null identifier: the folder itself). A
// source that cannot be read fails the entry.
Common::Error backup_entry(i_dir* source, const file_identifier* entry,
                           const backup_context& context);

// Recreates one entry under name from the reader's elements; a failure
// removes what was made. The name must be one entry of the target folder
// (is_confined_entry_name); a folder is made 0700 until its own mode
// arrives, and an existing entry that is not a folder (a symbolic link
// among them) is refused as the folder to restore into.
Common::Error restore_entry(o_dir* target, const char16_t* name, const restore_context& context);

// restore_entry, optionally under a temporary name that then replaces the
// final one; replaced_later is set when the final move was handed to the
// directory as a "PDRN" request. The final entry is replaced only by a
// complete restore.
Common::Error restore_entry_replacing(o_dir* target, const char16_t* name,
                                      const restore_context& context, bool use_temporary,
                                      bool* replaced_later);

// The contents of an element sequence: the first data element, or the
// first backup-stream element read as plain data. Null with 0x40002 in
// error when the elements end first.
i_file* open_entry_data(file_backup_reader* reader, Common::Error& error);

// 8 characters of "0123456789ABCDEFGHIJKLMNOPQRSTUV" and ".TMP".
Processor::String make_temporary_name();

namespace ControlTag {
// Asks a new, empty file to keep holes from now on: where its file system
// makes holes only in files so marked (NTFS), the restore sends it before
// the first hole. Outputs that know no such mark refuse it.
constexpr uint32_t Sparse = MakeControlTag("SPRS");
}  // namespace ControlTag

// Copies until the input's end.
Common::Error copy_plain_data(i_file* input, o_file* output, backup_callback* callback);
// Writes plain contents into a new, empty regular file, each block of
// zeros at a multiple of 4 KiB as a hole where the file system has them
// (elsewhere the file system fills it with zeros all the same).
Common::Error restore_plain_data(i_file* input, ro_file* output, backup_callback* callback);
// Writes the file data of a backup-stream element into a regular file,
// sparse blocks as holes.
Common::Error restore_stream_data(i_file* input, ro_file* output, backup_callback* callback);

// The file data of a backup-stream element as a plain sequential stream (a
// hole cannot be represented and fails with 0x4000d). Owns its input.
class NTBackupStreamData : public i_file {
public:
    NTBackupStreamData(i_file* input, backup_callback* callback)
        : input_(input), callback_(callback) {}
    ~NTBackupStreamData() override;
    NTBackupStreamData(const NTBackupStreamData&) = delete;
    NTBackupStreamData& operator=(const NTBackupStreamData&) = delete;
    void Read(void* buffer, uint32_t size, uint32_t& count) override;

private:
    bool NextRecord(bool delivered_some, bool& end);

    i_file* input_;
    backup_callback* callback_;
    uint64_t left_ = 0;
    uint64_t position_ = 0;
    bool ended_ = false;
    bool truncated_ = false;  // a record header broke off after data was delivered
};
