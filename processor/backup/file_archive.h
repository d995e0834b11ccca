// The file-level archive as the archive locations, the operations and the
// place store see it: a builder made on a media writer, a reader made on a
// media reader, and the slot through which the file-level archive's library
// installs their makers. Until it is installed no file-level archive is
// made or read: writing asks for the image kind, and reading offers every
// stream to the image reader.
//
// Pits are numbered from 1 (the oldest) to the pit count (the newest);
// every operation that takes a pit number treats 0 as the newest pit.
// A reader of an archive with a password stays locked until the right one
// is given: it shows no pits and restores nothing (0x40014).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "file/file_object.h"
#include "processor/error.h"
#include "processor/progress.h"
#include "processor/string.h"

namespace Archive {
class Essence;
}
namespace Processor {
class InterfaceIterator;
}

namespace DaProcessor {

using PitHandle = uint64_t;

// BackupOptionFlags.
namespace BackupOptionFlag {
constexpr uint32_t SkipSecurity = 0x1;
constexpr uint32_t IgnoreEncryption = 0x2;
}  // namespace BackupOptionFlag

// RestoreOptionFlags (OnlyOlder and Never are never both set; neither:
// always overwrite).
namespace RestoreOptionFlag {
constexpr uint32_t OriginalLocation = 0x1;
constexpr uint32_t SkipSecurity = 0x2;
constexpr uint32_t RenewTimes = 0x4;
constexpr uint32_t OnlyOlder = 0x8;
constexpr uint32_t Never = 0x10;
}  // namespace RestoreOptionFlag

// Overwrite modes as the restore script gives them.
namespace OverwriteMode {
constexpr int Never = 0;
constexpr int Older = 1;
constexpr int Always = 2;
}  // namespace OverwriteMode

// Compression choices as the backup script gives them.
namespace CompressionChoice {
constexpr int None = 0;
constexpr int Normal = 1;
constexpr int High = 2;
constexpr int Maximum = 3;
}  // namespace CompressionChoice

// Pit kinds at this interface.
namespace FilePitKind {
constexpr int Full = 0;
constexpr int Incremental = 1;
constexpr int Differential = 2;
constexpr int Unknown = -1;
}  // namespace FilePitKind

// Where a volume root that a pit names lies on the running machine (the
// wizards answer it; the interactive program answers none).
class RestorerResolver {
public:
    virtual ~RestorerResolver() = default;
    // text: the stored volume text; the pit's version pair. An owned
    // directory or none (then the error slot, when given, may say why).
    virtual i_dir* Resolve(const std::vector<uint8_t>& text, uint32_t major, uint32_t minor,
                           Common::Error* error) = 0;
};

// Files the restore could only write under another name (the original in
// use): {written path, final path}.
using PendingReplacements = std::vector<std::pair<Processor::String, Processor::String>>;

using ProgressRef = Processor::AutoRef<Processor::ProgressCommit>;

class FileBackupBuilder {
public:
    virtual ~FileBackupBuilder() = default;
    // Length 0: no password; false when refused (an append whose password
    // does not open the archive).
    virtual bool SetPassword(const uint8_t* text, size_t length) = 0;
    // Backs up the source (not owned) into a new archive or a new pit.
    virtual Common::Error Run(i_dir* source, const ProgressRef& callback);
    // CompressionChoice; any other value counts as normal.
    virtual void SetCompression(int choice);
    virtual void SetComment(const Processor::String& comment);
    virtual void SetBackupSecurity(bool on);
    virtual void SetIgnoreEncryption(bool on);
    // Closes the output (unless it holds an error) and gives its error.
    virtual Common::Error Close();
    // From any thread: the running work ends with 0x4000f.
    virtual void Cancel();
    // Writes the listed pits (numbers from 1) of another archive into
    // this new archive; appending builders refuse it (0x40019).
    virtual Common::Error CloneFrom(::Archive::Essence* source, const std::vector<uint32_t>& pits,
                                    const ProgressRef& callback);
};

struct FileBackupSlot {
    int64_t timeMilliseconds = 0;
    uint8_t id[16] = {};
    uint32_t type = 0;  // 1 incremental, 2 differential, others full
    Processor::String description;
};

class FileBackupReader {
public:
    virtual ~FileBackupReader() = default;
    // Length 0: the empty password; false when refused.
    virtual bool CheckPassword(const uint8_t* text, size_t length) = 0;
    virtual uint32_t SlotCount() = 0;
    // Slots count from 1.
    virtual bool GetSlot(uint32_t slot, FileBackupSlot& out) = 0;
    // The handle (the pit number) of the pit with the identifier; 0 for
    // none.
    virtual PitHandle FindPit(const uint8_t (&id)[16]) = 0;

    // Restores the selected pit into target: the selection (null: all)
    // lists what; deferred replacements go to pending (may be null); the
    // resolver is taken. 0x40014 when the archive is locked; the pit's
    // error when it does not exist.
    virtual Common::Error Restore(rio_dir* target, const ProgressRef& callback, i_dir* selection,
                                  PendingReplacements* pending,
                                  std::unique_ptr<RestorerResolver> resolver);
    // The same for the contents of one folder of the pit (named by the
    // names that lead to it from the pit's top) into target; the selection
    // lists items at that folder's level. 0x40011 when the pit has no
    // such folder.
    virtual Common::Error RestoreBelow(const std::vector<std::u16string>& folder, rio_dir* target,
                                       const ProgressRef& callback, i_dir* selection,
                                       PendingReplacements* pending,
                                       std::unique_ptr<RestorerResolver> resolver);
    virtual Common::Error CopyPitsTo(FileBackupBuilder& target, const std::vector<uint32_t>& pits,
                                     const ProgressRef& callback);
    virtual Common::Error Verify(const ProgressRef& callback);
    // From any thread.
    virtual void Cancel();
    virtual void SetRestoreSecurity(bool on);
    virtual void SetOriginalLocation(bool on);
    virtual void SetRenewTime(bool on);
    // OverwriteMode; any other value changes nothing.
    virtual void SetOverwriteMode(int mode);
    // 0 selects the newest pit.
    virtual void SelectPit(int number);
    virtual Processor::String GetPitComment(int number);
    // An owned directory over the pit's files; null when it does not exist.
    virtual i_dir* OpenPitContents(int number);
    virtual i_dir* OpenSelectedPitContents();
    virtual uint32_t GetPitCount();
    // Milliseconds since 1970; 0 without the pit.
    virtual uint64_t GetPitTime(int number);
    // All zero without the pit.
    virtual void GetPitId(int number, uint8_t (&id)[16]);
    // FilePitKind.
    virtual int GetPitKind(int number);
    // The pits as browser items (DaProcessor::ArchivePit), oldest first,
    // skipping pits that cannot be read; owned by the caller, must not
    // outlive the reader. Null when there is no archive to walk.
    virtual std::unique_ptr<Processor::InterfaceIterator> CreatePitIterator();
    // The archive under the reader (for copying pits); null when none.
    virtual ::Archive::Essence* GetEssence() { return nullptr; }
};

// The number of the newest pit whose identifier is id; 0 when none is.
int FindPitById(FileBackupReader& reader, const uint8_t (&id)[16]);

// Traces an operation's error (module and code from its number): its own
// message when it has one, else the caption and the error.
void ReportOperationError(const Common::Error& error, const Processor::String& caption);

class FileArchiveFactory {
public:
    virtual ~FileArchiveFactory() = default;
    // mode 0 a new archive, 1 incremental, 2 differential on the stream
    // (an appender's stream for 1 and 2). The stream is taken only when a
    // builder is made; otherwise it stays with the caller.
    virtual std::unique_ptr<FileBackupBuilder> CreateBuilder(std::unique_ptr<o_file>& media,
                                                             uint32_t mode) = 0;
    // A reader when the stream holds a readable file-level archive (the
    // stream is then taken), else none and the stream stays.
    virtual std::unique_ptr<FileBackupReader> CreateReader(std::unique_ptr<ri_file>& media) = 0;
};

// The installed makers (null: none). Not owned.
void SetFileArchiveFactory(FileArchiveFactory* factory);
FileArchiveFactory* GetFileArchiveFactory();

}  // namespace DaProcessor
