/*
 * Builds the filtered view of files that a file-level backup reads, and hands it to the builder.
 * Prepare resolves the paths, has the selection tree built over SnapshotCreator, and then
 * translates the exclusions against the snapshots made by then. During the run the tree calls back
 * into AcceptDirectory, AcceptFile and MatchMask, which share the translated exclusions and the
 * environment under one mutex. Masks and attribute flags have to be set before the run, since
 * their setters take no lock.
 */
#include "processor/backup/backup_file/file_backup_process.h"

#include "file/control_codes.h"
#include "file/posix_dir.h"
#include "processor/backup/snapshot_volume.h"
#include "processor/errors_runtime.h"
#include "processor/file/file_mask.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "resizer/backup/volume_info.h"

namespace DaProcessor {

using Processor::String;
using Processor::Variant;

namespace {

constexpr int32_t kWarningLevel = 3;
constexpr uint32_t kTraceModule = 11;

const char16_t kNoPartition[] =
    u"Failed to determine corresponding partition for path '{0}'.\nBackup operation will not "
    u"snapshot that path.";
const char16_t kLogOnFailed[] =
    u"Failed to log on to network path \"{0}\", with the user name \"{1}\". Details:\n{2}";
const char16_t kNothing[] = u"There is nothing to backup.";

// Entry kinds of a volume's root folder.
constexpr uint32_t kFirstVolumeRootKind = 129;
constexpr uint32_t kLastVolumeRootKind = 137;
// Entry kinds that are folders for an exclusion (links to folders too).
constexpr uint32_t kAboveFileKinds = 6;
// Both bounds are exclusive, so kinds 7 to 151 count as folders, the volume root kinds 129 to 137
// among them.
constexpr uint32_t kBelowFolderKinds = 152;

std::u16string NativePath(i_dir* directory) {
    const char16_t* p = directory ? directory->GetNativePath() : nullptr;
    return p ? std::u16string(p) : std::u16string();
}

void Warn(const char16_t* pattern, const Variant* args, uint32_t count) {
    Processor::TraceMessage(kWarningLevel, kTraceModule, 0, String(pattern), args, count);
}

void WarnNoPartition(i_dir* directory) {
    Variant arg = Variant::FromString(String(NativePath(directory).c_str()));
    Warn(kNoPartition, &arg, 1);
}

void WarnNoSnapshot(uint32_t partition, i_dir* directory) {
    TraceNoSnapshot(partition, NativePath(directory));
}

}  // namespace

// The mapper of the tree's rebinding: one snapshot per partition, made the
// first time a folder of that partition is met.
class SnapshotCreator final : public ::Archive::DirSnapshotCreator {
public:
    explicit SnapshotCreator(BackupEnvironment& environment) : environment_(environment) {}

    // Finds the snapshot's counterpart of a live folder by cutting the volume root's path off the
    // folder's path and resolving the rest from the snapshot's root. The result belongs to the
    // caller; null means there is no counterpart. The tag receives the partition even when a later
    // step fails.
    i_dir* MapDirectory(i_dir* directory, uint32_t& tag, bool warn) override {
        tag = environment_.PartitionOf(directory);
        if (tag == 0) {
            if (warn) WarnNoPartition(directory);
            return nullptr;
        }
        i_dir* root = Root(tag, directory);
        if (!root) return nullptr;
        std::unique_ptr<i_dir> top(environment_.FindVolumeRoot(directory));
        if (!top) {
            if (warn) WarnNoSnapshot(tag, directory);
            return nullptr;
        }
        const std::u16string here = NativePath(directory), base = NativePath(top.get());
        // The volume's top folder has no remaining path to resolve. The caller gets a fresh
        // handle, since the root itself stays owned by the map.
        if (top->CompareDirectory(directory) == 0 || here == base) return Reopen(root);
        if (base.empty() || here.compare(0, base.size(), base) != 0) {
            if (warn) WarnNoSnapshot(tag, directory);
            return nullptr;
        }
        std::unique_ptr<i_dir> found;
        std::unique_ptr<file_identifier> id;
        // With the base "/mnt/data" and the folder "/mnt/data/a/b" the rest is "/a/b", and the
        // loop below makes it "a/b", relative to the snapshot's root.
        std::u16string rest = here.substr(base.size());
        while (!rest.empty() && rest.front() == u'/') rest.erase(0, 1);
        if (!::Archive::ResolvePath(root, rest, found, id)) {
            // The root is shared by all later lookups on this partition, so a failed one must not
            // leave its error behind.
            root->ResetError();
            if (warn) WarnNoSnapshot(tag, directory);
            return nullptr;
        }
        // Without an identifier the path resolved to the folder itself. With one, found is the
        // folder that holds the entry, which still has to be opened.
        if (!id) return found.release();
        i_dir* sub = found->OpenDirectoryById(id.get());
        if (!sub && warn) WarnNoSnapshot(tag, directory);
        return sub;
    }

    // The tag is read as well as written: it comes in as the parent's partition and changes only
    // when the subfolder lies on another one or on none.
    i_dir* MapSubdirectory(i_dir* directory, i_dir* parent, uint32_t& tag,
                           const std::u16string& name, bool warn) override {
        const uint32_t partition = environment_.PartitionOf(directory);
        if (partition == 0) {
            if (warn) WarnNoPartition(directory);
            tag = 0;
            return nullptr;
        }
        if (partition != tag || !parent) {
            // Another partition mounted below the parent: its own snapshot.
            tag = partition;
            i_dir* root = Root(partition, directory);
            return root ? Reopen(root) : nullptr;
        }
        // On the same partition the parent is already a snapshot folder, so opening by name stays
        // inside the snapshot.
        i_dir* sub = parent->OpenDirectory(name.c_str());
        parent->ResetError();
        if (!sub && warn) WarnNoSnapshot(tag, directory);
        return sub;
    }

    // True only for partitions whose snapshot was really made; a failed attempt leaves no entry.
    bool Has(uint32_t partition) const { return roots_.count(partition) != 0; }

private:
    static i_dir* Reopen(i_dir* root) {
        i_dir* again = root->OpenDirectory(u".");
        root->ResetError();
        return again;
    }

    // Returns a root that stays owned by the map. A failure is traced here whatever the caller's
    // warn flag says, and is not stored, so the next folder of that partition tries again.
    i_dir* Root(uint32_t partition, i_dir* directory) {
        auto found = roots_.find(partition);
        if (found != roots_.end()) return found->second.get();
        environment_.SnapshotProgress(partition, true);
        Common::Error e;
        std::unique_ptr<i_dir> root(environment_.CreateSnapshot(partition, directory, e));
        // Told before the result is checked, so a failed snapshot also ends its progress.
        environment_.SnapshotProgress(partition, false);
        if (!root) {
            WarnNoSnapshot(partition, directory);
            return nullptr;
        }
        return (roots_[partition] = std::move(root)).get();
    }

    BackupEnvironment& environment_;
    std::map<uint32_t, std::unique_ptr<i_dir>> roots_;
};

FileBackupProcess::FileBackupProcess(FileBackupBuilder& builder, BackupEnvironment& environment)
    : snapshots_(std::make_unique<SnapshotCreator>(environment)),
      builder_(builder),
      environment_(environment) {}

// The explicit order matters: left to the members' own destruction, snapshots_ would go before
// view_ and the selections, because it is declared after them. The translated exclusions go first,
// as they may point to folders that exclusions_ owns.
FileBackupProcess::~FileBackupProcess() {
    // Every folder of the tree goes before the snapshot it lies on.
    translated_.clear();
    view_.reset();
    inclusions_.clear();
    exclusions_.clear();
    nameMasks_.clear();
    pathMasks_.clear();
    snapshots_.reset();
}

// Appends what it finds to out. Only an inclusion can produce an error; for exclusions a failed
// log-on is ignored, which is why Prepare does not look at the result there.
Common::Error FileBackupProcess::Collect(const std::vector<BackupPath>& paths,
                                         std::vector<::Archive::SelectionItem>& out,
                                         bool inclusions) {
    rio_dir* root = environment_.MountRoot();
    if (!root) return Common::Error();
    for (const BackupPath& entry : paths) {
        ::Archive::SelectionItem item;
        if (!::Archive::ResolvePath(root, entry.path.ToU16(), item.directory, item.identifier)) {
            // A path that is not there is passed over.
            root->ResetError();
            continue;
        }
        // The plain pointer survives the move below, which hands over ownership but leaves the
        // folder where it is.
        i_dir* directory = item.directory.get();
        out.push_back(std::move(item));
        // The log-on of a network path: the texts stay in this record only.
        const std::u16string user = entry.user.ToU16(), password = entry.password.ToU16();
        ShareCredentialsMessage logon;
        // The message only points into the two local strings, so they have to live until Control
        // returns.
        logon.user = user.empty() ? nullptr : user.c_str();
        logon.password = password.empty() ? nullptr : password.c_str();
        directory->Control(&logon);
        if (!directory->Failed()) continue;
        const Common::Error e = directory->TakeError();
        if (!inclusions) continue;
        Variant args[] = {Variant::FromString(entry.path), Variant::FromString(entry.user),
                          Variant::FromError(e)};
        // Without a user name the log-on was just an attempt: the path stays selected, and a
        // folder that does not support the request is not even traced. With a user name, a failure
        // ends the preparation.
        if (user.empty()) {
            if (e.Code() != Processor::Err::NotSupported) Warn(kLogOnFailed, args, 3);
            continue;
        }
        return Common::Error::Make(COMMON_HERE, BackupProcessErr::LogOnFailed,
                                   Processor::FormatMessageText(String(kLogOnFailed), args, 3));
    }
    return Common::Error();
}

Common::Error FileBackupProcess::Prepare(const std::vector<BackupPath>& includes,
                                         const std::vector<BackupPath>& excludes,
                                         const String& archive_path) {
    Common::Error e = Collect(includes, inclusions_, true);
    if (e) return e;
    // Fails only when no path was given at all. Given paths that do not exist were passed over by
    // Collect, and the selection tree is still built.
    if (includes.empty() && inclusions_.empty())
        return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound, String(kNothing));
    Collect(excludes, exclusions_, false);
    // The archive being written never goes into itself.
    if (!archive_path.isEmpty()) Collect({BackupPath{archive_path, {}, {}}}, exclusions_, false);
    // The process passes itself as the filter and its snapshot mapper to the tree, so both must
    // outlive the view.
    view_.reset(::Archive::CreateSelectionDir(inclusions_, this, &e, snapshots_.get()));
    // A missing view without a stated reason still becomes an error, so success always means that
    // View() is not null.
    if (!view_ && !e) e = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::OpenError);
    if (e) return e;
    // Has to follow the building of the view, because it asks which partitions have a snapshot by
    // now.
    TranslateExclusions();
    return Common::Error();
}

// Each exclusion ends in one of three ways: as a record on the snapshot, as a record on the live
// folder with partition 0, or dropped because it cannot match or cannot be found. Folder records
// carry no identifier, file records do, and the two Accept methods tell them apart by that.
void FileBackupProcess::TranslateExclusions() {
    translated_.clear();
    for (::Archive::SelectionItem& item : exclusions_) {
        i_dir* live = item.directory.get();
        const file_identifier* id = item.identifier.get();
        std::u16string name;
        bool folder = !id;
        if (id) {
            std::unique_ptr<i_dir::iterator> entry(live->FindEntryById(id));
            live->ResetError();
            if (entry) {
                const uint32_t kind = entry->GetType();
                folder = kind > kAboveFileKinds && kind < kBelowFolderKinds;
                if (const char16_t* n = entry->GetName()) name = n;
            }
        }
        std::unique_ptr<i_dir> opened;
        if (folder && id) {
            // An excluded folder is compared as an open directory, so one named by its parent and
            // an identifier is opened first.
            opened.reset(live->OpenDirectoryById(id));
            live->ResetError();
            if (!opened) continue;
        }
        i_dir* directory = opened ? opened.get() : live;
        const uint32_t partition = environment_.PartitionOf(directory);
        // Nothing of a partition without snapshot is backed up.
        if (partition != 0 && !snapshots_->Has(partition)) continue;
        uint32_t tag = 0;
        std::unique_ptr<i_dir> mapped(snapshots_->MapDirectory(directory, tag, false));
        Exclusion record;
        if (!mapped) {
            // The partition stays 0 here, so the record is compared only with entries judged under
            // partition 0. If nothing was opened above, the folder is borrowed from exclusions_
            // and owned stays empty.
            record.directory = directory;
            record.owned = std::move(opened);
            if (!folder) record.identifier.reset(id->Clone());
        } else {
            record.partition = partition;
            if (!folder) {
                if (name.empty()) continue;
                // The file is looked up by name, since the identifier at hand belongs to the live
                // folder; the one stored is taken from the snapshot's entry.
                std::unique_ptr<i_dir::iterator> there(mapped->FindEntry(name.c_str()));
                mapped->ResetError();
                // The entry's identifier is a new one, the caller's.
                record.identifier.reset(there ? there->GetIdentifier() : nullptr);
                if (!record.identifier) continue;
            }
            record.directory = mapped.get();
            record.owned = std::move(mapped);
        }
        translated_.push_back(std::move(record));
    }
}

bool FileBackupProcess::ExcludedByAttributes(i_dir::iterator* entry) const {
    if (!entry) return false;
    if (excludeHidden_ && entry->IsHidden()) return true;
    if (excludeSystem_) {
        const uint32_t attributes = entry->GetAttributes();
        // The unknown value is ruled out before the bit test, so a file whose attributes cannot be
        // told is not taken for a system file.
        if (attributes != FileAttribute::Unknown && (attributes & FileAttribute::System) != 0)
            return true;
    }
    return false;
}

// Takes the lock for callers from outside. The Accept methods already hold it and must use Match
// instead, since locking this mutex twice on one thread would hang.
bool FileBackupProcess::MatchMask(i_dir* directory, const std::u16string& name,
                                  const std::u16string& mask) {
    std::lock_guard<std::mutex> lock(judging_);
    return Match(directory, name, mask);
}

bool FileBackupProcess::Match(i_dir* directory, const std::u16string& name,
                              const std::u16string& mask) {
    return Processor::MatchFileMask(String(name.c_str()), String(mask.c_str()),
                                    Processor::MaskFlag::FoldCase | Processor::MaskFlag::NoEscape,
                                    directory);
}

bool FileBackupProcess::MatchesAny(i_dir* directory, const std::u16string& text,
                                   const std::vector<std::u16string>& masks) {
    for (const std::u16string& mask : masks)
        if (Match(directory, text, mask)) return true;
    return false;
}

void FileBackupProcess::SetMasks(const std::vector<String>& masks) {
    nameMasks_.clear();
    pathMasks_.clear();
    i_dir* separators = GetCurrentPosixDir();
    for (const String& m : masks) {
        const std::u16string mask = m.ToU16();
        bool path = false;
        for (size_t i = 1; i < mask.size() && !path; ++i)
            path = separators ? separators->IsSeparator(mask[i]) : mask[i] == u'/';
        (path ? pathMasks_ : nameMasks_).push_back(mask);
    }
}

// Trusts the folder's own entry kind first and asks the environment only when that does not settle
// it. A folder without an own entry counts as not being the root.
bool FileBackupProcess::InVolumeRoot(i_dir* directory) {
    std::unique_ptr<i_dir::iterator> self(directory->GetOwnEntry());
    if (!self) {
        directory->ResetError();
        return false;
    }
    const uint32_t kind = self->GetType();
    if (kind >= kFirstVolumeRootKind && kind <= kLastVolumeRootKind) return true;
    // Folders that do not say their kind (POSIX ones): the top of the
    // partition is its root.
    std::unique_ptr<i_dir> top(environment_.FindVolumeRoot(directory));
    return top && top->CompareDirectory(directory) == 0;
}

bool FileBackupProcess::AcceptDirectory(uint32_t partition, i_dir* directory, i_dir::iterator* self,
                                        const std::u16string& path, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(judging_);
    // The partition is compared before the folders, so a live folder is not matched with an
    // exclusion that lies on a snapshot.
    for (const Exclusion& x : translated_)
        if (!x.identifier && x.partition == partition &&
            x.directory->CompareDirectory(directory) == 0)
            return false;
    if (ExcludedByAttributes(self)) return false;
    if (MatchesAny(directory, name, nameMasks_)) return false;
    if (!pathMasks_.empty() && MatchesAny(directory, path, pathMasks_)) return false;
    return true;
}

// Returns false to leave the file out. Explicit exclusions need the same folder and the same
// identifier; attributes, masks and the system file table follow.
bool FileBackupProcess::AcceptFile(uint32_t partition, i_dir* directory, const file_identifier* id,
                                   i_dir::iterator* entry, const std::u16string& path) {
    std::lock_guard<std::mutex> lock(judging_);
    for (const Exclusion& x : translated_)
        if (x.identifier && x.partition == partition &&
            x.directory->CompareDirectory(directory) == 0 &&
            directory->CompareIdentifiers(x.identifier.get(), id) == 0)
            return false;
    if (ExcludedByAttributes(entry)) return false;
    const char16_t* raw = entry ? entry->GetName() : nullptr;
    const std::u16string name = raw ? raw : u"";
    if (MatchesAny(directory, name, nameMasks_)) return false;
    // Path and name are joined as they are, so the path has to bring its own separator at the end.
    if (!pathMasks_.empty() && MatchesAny(directory, path + name, pathMasks_)) return false;
    // Swap and hibernation files: the whole table in a volume's root, the
    // names that are never kept anywhere elsewhere. The names kept elsewhere
    // are part of the root's table, so a name outside it is kept without
    // asking where its folder is (two status reads and a lookup per file).
    if (name.empty() || !resizer::IsSkippedSystemFile(name.c_str(), true)) return true;
    return !resizer::IsSkippedSystemFile(name.c_str(), InVolumeRoot(directory));
}

// Needs a successful Prepare, as there is no view before it. The process must stay alive until the
// builder returns, because the view asks it about entries on the way.
Common::Error FileBackupProcess::Run(const ProgressRef& callback) {
    if (!view_) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    return builder_.Run(view_.get(), callback);
}

}  // namespace DaProcessor
