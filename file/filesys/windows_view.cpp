/*
 * Presents a driver's volume as a Windows directory tree under "C:\". A view holds just an
 * absolute path and a counted driver pointer; each call combines the caller's name with that path,
 * checks the drive, turns the result into a driver path and looks the directory up again. Calls go
 * through a short-lived ViewCalls object with WindowsPaths as its path rules, or, where the steps
 * differ, through Guarded with the steps written out. Path checks inside those leave by Raise,
 * while code outside them records the error on the view itself.
 */
#include "file/filesys/windows_view.h"

#include "file/filesys/view_support.h"
#include "file/the_identifier.h"

namespace {

using FileSys::Guarded;
using FileSys::Raise;
using Dir = FileSystemDriver::DirectoryObject;
namespace Err = Processor::Err;

// Compared with path_ as a whole to recognise the drive root, so it has to keep the trailing
// backslash that combined paths carry.
constexpr char16_t kRoot[] = u"C:\\";

// Exact test for a capital "C:\" at the start: "C:" without the backslash, "c:\" and a server path
// such as "\\srv\" all fail. An empty path, which stands for the place above the drives, fails by
// its length.
bool OnDrive(const std::u16string& p) {
    return p.size() >= 3 && p[0] == u'C' && p[1] == u':' && p[2] == u'\\';
}

using Split = FileSys::ViewSplit;

// An entry path below the drive root, split at its last component.
Split SplitPath(const std::u16string& p, uint32_t error) {
    // The root "C:\" is on the drive but has no last component, so it is refused here with the
    // caller's error number.
    if (!OnDrive(p) || p.size() <= 3) Raise(COMMON_HERE, error);
    // The search starts before the trailing backslash, which would otherwise be found first. For
    // "C:\dir\sub\" (11 characters) it starts at 9 and finds 6, giving "C:\dir\" and a leaf of 11
    // - 6 - 2 = 3 characters, "sub".
    size_t last = p.rfind(u'\\', p.size() - 2);
    return {p.substr(0, last + 1), p.substr(last + 1, p.size() - last - 2)};
}

// Resolves the path on the volume anew at each call, so a view keeps no directory object that
// could go stale between calls.
Dir* DirectoryOf(FileSystemDriver* d, const std::u16string& p) {
    if (!OnDrive(p)) Raise(COMMON_HERE, Err::OpenError);
    std::u16string path = FileSystemDriverWindows::ToDriverPath(p);
    return FileSys::ResolvePath(d, path.c_str());
}

// The path rules of the view for the calls both flavours share.
struct WindowsPaths {
    // Borrowed, like the driver below; both need to outlive only the single call for which Calls
    // builds this object.
    const FileSystemDriverWindows::DirReference* view;
    FileSystemDriver* driver;
    std::u16string Full(const char16_t* name, uint32_t error) const {
        return view->Combined(name, error);
    }
    Split SplitFull(const std::u16string& full, uint32_t error) const {
        return SplitPath(full, error);
    }
    Dir* Directory(const std::u16string& full) const { return DirectoryOf(driver, full); }
    std::u16string DriverPath(const std::u16string& full) const {
        return FileSystemDriverWindows::ToDriverPath(full);
    }
};

// Each caller uses the result within the same expression, so the pointer to the view and the
// reference to its path_ stay valid throughout.
FileSys::ViewCalls<WindowsPaths> Calls(FileSystemDriverWindows::DirReference& view,
                                       FileSystemDriver* driver, const std::u16string& path) {
    return FileSys::ViewCalls<WindowsPaths>(view, driver, path, WindowsPaths{&view, driver});
}

}  // namespace

rio_dir* FileSystemDriverWindows::RootDirectory() {
    return new DirReference(this, kRoot);
}

// Works on the text alone: the view is made without asking the volume, so a directory that does
// not exist shows up at the first call that resolves it.
rio_dir* FileSystemDriverWindows::OpenDirectory(const char16_t* path) {
    std::u16string r;
    if (!windows_dir::CombinePath(kRoot, path, r)) return nullptr;
    // Above the drive is the drive, as for the view's own OpenDirectory.
    if (r.empty()) r = kRoot;
    return new DirReference(this, r);
}

std::u16string FileSystemDriverWindows::ToDriverPath(const std::u16string& path) {
    // The shortest path below the root that can be turned has four characters or more; "C:\" has
    // three and becomes the driver's root.
    if (path.size() < 4) return u"/";
    // Drops the two characters of "C:" and the trailing backslash. For "C:\dir\sub\" that is 11 -
    // 3 = 8 characters from position 2, "\dir\sub", which the loop turns into "/dir/sub".
    std::u16string r = path.substr(2, path.size() - 3);
    for (char16_t& c : r)
        if (c == u'\\') c = u'/';
    return r;
}

// The view.

FileSystemDriverWindows::DirReference::DirReference(FileSystemDriver* driver, std::u16string path)
    : driver_(driver) {
    path_ = std::move(path);
    // Paired with ReleaseDriver in the destructor: the view uses driver_ in nearly every call and
    // must keep it alive.
    AddRefDriver(driver_);
}

FileSystemDriverWindows::DirReference::~DirReference() {
    ReleaseDriver(driver_);
}

const void* FileSystemDriverWindows::DirReference::Tag() noexcept {
    // The address is the tag, not the value. It differs from that of any other object, so an equal
    // ClassTag proves the class before a static_cast.
    static const char tag = 0;
    return &tag;
}

// Raises instead of returning a status, so it may be called only inside Guarded or a ViewCalls
// call, as its users here do. An empty result, the place above the drives, is refused too;
// OpenDirectory accepts that case and therefore combines for itself.
std::u16string FileSystemDriverWindows::DirReference::Combined(const char16_t* name,
                                                               uint32_t error) const {
    std::u16string r;
    if (!CombinePath(name, r) || r.empty() || !OnDrive(r)) Raise(COMMON_HERE, error);
    return r;
}

// The three private openers return a FileReference, which serves as ri_file, ro_file and rio_file
// alike. The public methods below only choose the write flag and the interface the caller sees.
FileSystemDriver::FileReference* FileSystemDriverWindows::DirReference::Open(const char16_t* name,
                                                                             bool write,
                                                                             bool flag) {
    return Calls(*this, driver_, path_).Open(name, write, flag);
}

FileSystemDriver::FileReference* FileSystemDriverWindows::DirReference::OpenAt(iterator* at,
                                                                               bool write,
                                                                               bool flag) {
    return Calls(*this, driver_, path_).OpenAt(at, write, flag);
}

FileSystemDriver::FileReference* FileSystemDriverWindows::DirReference::OpenById(
    const file_identifier* id, bool write, bool flag) {
    return Calls(*this, driver_, path_).OpenById(id, write, flag);
}

ri_file* FileSystemDriverWindows::DirReference::OpenFile(const char16_t* name, bool flag) {
    return Open(name, false, flag);
}
ri_file* FileSystemDriverWindows::DirReference::OpenFileAt(iterator* at, bool flag) {
    return OpenAt(at, false, flag);
}
ri_file* FileSystemDriverWindows::DirReference::OpenFileById(const file_identifier* id, bool flag) {
    return OpenById(id, false, flag);
}
ro_file* FileSystemDriverWindows::DirReference::OpenFileForWrite(const char16_t* name, bool flag) {
    return Open(name, true, flag);
}
ro_file* FileSystemDriverWindows::DirReference::OpenFileForWriteAt(iterator* at, bool flag) {
    return OpenAt(at, true, flag);
}
ro_file* FileSystemDriverWindows::DirReference::OpenFileForWriteById(const file_identifier* id,
                                                                     bool flag) {
    return OpenById(id, true, flag);
}
// Passes the same write = true as OpenFileForWrite; the two differ in the interface returned, not
// in what is asked of the driver.
rio_file* FileSystemDriverWindows::DirReference::OpenFileReadWrite(const char16_t* name,
                                                                   bool flag) {
    return Open(name, true, flag);
}
rio_file* FileSystemDriverWindows::DirReference::OpenFileReadWriteAt(iterator* at, bool flag) {
    return OpenAt(at, true, flag);
}
rio_file* FileSystemDriverWindows::DirReference::OpenFileReadWriteById(const file_identifier* id,
                                                                       bool flag) {
    return OpenById(id, true, flag);
}

// The attributes are not used: the name and the flag are all that is passed on.
rio_file* FileSystemDriverWindows::DirReference::CreateFile(const char16_t* name, bool flag,
                                                            const file_attributes*) {
    return Calls(*this, driver_, path_).Create(name, flag);
}

// Runs outside Guarded, so failures are recorded and answered with null. Only path text is
// handled; success does not show that the directory exists on the volume.
rio_dir* FileSystemDriverWindows::DirReference::OpenDirectory(const char16_t* name) {
    std::u16string r;
    // The empty result has to be let through before r[0] is looked at; it becomes the drive root
    // below. A server path starts with a backslash and is refused by the same test as another
    // drive letter.
    if (!CombinePath(name, r) || (!r.empty() && r[0] != u'C')) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    if (r.empty()) r = kRoot;
    ResetError();
    return new DirReference(driver_, std::move(r));
}

// Goes by the entry's name, not its identity, so the name is combined with this view's path
// whichever directory the iterator came from.
rio_dir* FileSystemDriverWindows::DirReference::OpenDirectoryAt(iterator* at) {
    if (!at || at->Failed() || !at->GetName()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return OpenDirectory(at->GetName());
}

i_dir::iterator* FileSystemDriverWindows::DirReference::Iterate() {
    return Calls(*this, driver_, path_).Iterate();
}

i_dir::iterator* FileSystemDriverWindows::DirReference::FindEntry(const char16_t* name) {
    return Guarded(*this, driver_, [&] {
        if (!IsSingleName(name)) Raise(COMMON_HERE, Err::OpenError);
        // The name is combined first so that the leaf has the form the path rules give it; as a
        // single name, it is then looked up in this view's own directory.
        Split s = SplitPath(Combined(name, Err::OpenError), Err::OpenError);
        Dir* dir = DirectoryOf(driver_, path_);
        return FileSys::WrapIterator(driver_, dir->Find(s.leaf.c_str()));
    });
}

i_dir::iterator* FileSystemDriverWindows::DirReference::FindEntryById(const file_identifier* id) {
    return Calls(*this, driver_, path_).FindById(id);
}

i_dir::iterator* FileSystemDriverWindows::DirReference::GetOwnEntry() {
    // The shortest path below the root, "C:\a\", has five characters. The root has no containing
    // directory in which its entry could be found, so it gets an iterator of its own.
    if (path_.size() < 5) {
        ResetError();
        return new RootSelfIterator;
    }
    return Calls(*this, driver_, path_).OwnEntry();
}

// Null, a foreign class and a view of another driver all give 2. The tag has to be compared before
// the cast that reads driver_.
int32_t FileSystemDriverWindows::DirReference::CompareDirectory(i_dir* other) {
    ResetError();
    if (!other) return 2;
    if (other == this) return 0;
    // Every volume of this flavour is "C:": only views of one driver can
    // be compared by their paths.
    if (other->ClassTag() != Tag() || static_cast<DirReference*>(other)->driver_ != driver_)
        return 2;
    // Copies, because NormalizePath changes its argument in place and path_ must keep the spelling
    // it was opened with.
    std::u16string p = path_, q = static_cast<DirReference*>(other)->path_;
    {
        Processor::ScopedLock lock(driver_->DriverLock());
        driver_->NormalizePath(p);
        driver_->NormalizePath(q);
    }
    // The other path must start with this whole path. With p "C:\dir\", q "C:\dir\sub\" matches
    // and is longer, so the answer is 1; "C:\dir2\" differs at the seventh character, where p has
    // its backslash, and gives 2.
    if (q.size() < p.size() || q.compare(0, p.size(), p) != 0) return 2;
    return q.size() == p.size() ? 0 : 1;
}

int32_t FileSystemDriverWindows::DirReference::CompareIdentifiers(const file_identifier* a,
                                                                  const file_identifier* b) {
    return Calls(*this, driver_, path_).CompareIdentifiers(a, b);
}

void FileSystemDriverWindows::DirReference::GetSpace(uint64_t* total, uint64_t* free,
                                                     uint64_t* available) {
    Calls(*this, driver_, path_).GetSpace(total, free, available);
}

void FileSystemDriverWindows::DirReference::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    Calls(*this, driver_, path_).GetVolumeLabel(path_ == kRoot, buffer, capacity);
}

void FileSystemDriverWindows::DirReference::RemoveFile(const char16_t* name) {
    Calls(*this, driver_, path_)
        .OnEntry(name, Err::DeleteError,
                 [](Dir* dir, const char16_t* leaf) { dir->RemoveFile(leaf); });
}

void FileSystemDriverWindows::DirReference::RemoveDirectory(const char16_t* name) {
    Guarded(*this, driver_, [&] {
        std::u16string r = Combined(name, Err::DeleteError);
        // Catches names such as ".." that lead back to the drive root, whose three characters are
        // below the five of the shortest directory path.
        if (r.size() <= 4) Raise(COMMON_HERE, Err::DeleteError);
        FileSys::PathRemoveDirectory(driver_, ToDriverPath(r).c_str());
    });
}

void FileSystemDriverWindows::DirReference::MakeDirectory(const char16_t* name,
                                                          const file_attributes*) {
    Calls(*this, driver_, path_).MakeDirectory(name);
}

// Both names are combined with this view's path, so an entry can move between directories of the
// volume but not off it.
void FileSystemDriverWindows::DirReference::Rename(const char16_t* old_name,
                                                   const char16_t* new_name) {
    Calls(*this, driver_, path_)
        .OnTwoPaths(
            old_name, new_name, Err::RenameError,
            [&](const char16_t* a, const char16_t* b) { FileSys::PathRename(driver_, a, b); });
}

void FileSystemDriverWindows::DirReference::Link(const char16_t* name, const char16_t* existing) {
    Calls(*this, driver_, path_)
        .OnTwoPaths(name, existing, Err::CreateError, [&](const char16_t* a, const char16_t* b) {
            FileSys::PathLink(driver_, a, b);
        });
}

// Only the link's own name follows the path rules. The target is passed on as written, neither
// combined nor translated, and only null is refused.
void FileSystemDriverWindows::DirReference::SymLink(const char16_t* name, const char16_t* target) {
    Guarded(*this, driver_, [&] {
        std::u16string a = Combined(name, Err::CreateError);
        if (!target) Raise(COMMON_HERE, Err::CreateError);
        FileSys::PathSymlink(driver_, ToDriverPath(a).c_str(), target);
    });
}

void FileSystemDriverWindows::DirReference::SetAttributes(const char16_t* name,
                                                          uint32_t attributes) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->SetAttributes(leaf, attributes);
    });
}

void FileSystemDriverWindows::DirReference::SetTimes(const char16_t* name,
                                                     int64_t modification_time,
                                                     int64_t access_time) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->SetTimes(leaf, modification_time, access_time);
    });
}

// The tag alone tells which message structure the pointer leads to, so each case casts without a
// further check and a sender must pair the two correctly.
void FileSystemDriverWindows::DirReference::Control(control_message* message) {
    if (!message) {
        RecordError(COMMON_HERE, Err::OpenError);
        return;
    }
    Guarded(*this, driver_, [&] {
        switch (message->tag) {
            case ControlTag::Backup: {
                const auto& m = *static_cast<BackupEntryMessage*>(message);
                // Before looking for the entry: a driver without backup
                // answers "not supported" so that the generic backup runs.
                if (!driver_->SupportsBackup()) Raise(COMMON_HERE, Err::NotSupported);
                if (m.entry) {
                    // An identifier in the message names an entry of this directory.
                    Dir* dir = DirectoryOf(driver_, path_);
                    FileSys::RunBackup(driver_, dir, FileSys::Found(dir->FindId(m.entry)), m);
                } else if (path_ == kRoot) {
                    // The root has no entry in a containing directory, so null stands in for it.
                    FileSys::RunBackup(driver_, DirectoryOf(driver_, path_), nullptr, m);
                } else {
                    // Without an identifier the directory itself is meant, and its entry lies one
                    // level up: for "C:\dir\sub\" it is "sub" in "C:\dir\".
                    Split s = SplitPath(path_, Err::OpenError);
                    Dir* dir = DirectoryOf(driver_, s.containing);
                    FileSys::RunBackup(driver_, dir, FileSys::Found(dir->Find(s.leaf.c_str())), m);
                }
                return;
            }
            case ControlTag::Restore: {
                const auto& m = *static_cast<RestoreEntryMessage*>(message);
                std::u16string r;
                // Only a single name is taken, so the entry is restored directly into this
                // directory and not along a path.
                if (!IsSingleName(m.name) || !CombinePath(m.name, r) || !OnDrive(r))
                    Raise(COMMON_HERE, Err::NotFound);
                Split s = SplitPath(r, Err::NotFound);
                FileSys::RestoreEntry(driver_, DirectoryOf(driver_, path_), s.leaf.c_str(),
                                      m.context);
                return;
            }
            case ControlTag::SetSecurity: {
                const auto& m = *static_cast<FileSys::SetSecurityMessage*>(message);
                // The name may be a path here, hence the lookup in s.containing: "sub\a.txt" seen
                // from "C:\dir\" is "a.txt" in "C:\dir\sub\".
                Split s = SplitPath(Combined(m.name, Err::OpenError), Err::OpenError);
                DirectoryOf(driver_, s.containing)->SetSecurity(s.leaf.c_str(), m.data, m.length);
                return;
            }
            case ControlTag::SetShortName: {
                const auto& m = *static_cast<FileSys::SetShortNameMessage*>(message);
                if (!IsSingleName(m.name) || !IsSingleName(m.short_name))
                    Raise(COMMON_HERE, Err::RenameError);
                Split s = SplitPath(Combined(m.name, Err::RenameError), Err::RenameError);
                DirectoryOf(driver_, s.containing)->SetShortName(s.leaf.c_str(), m.short_name);
                // A new short name changes which paths lead to the entry, so cached lookups are
                // dropped once the driver has taken it.
                FileSys::ClearPathCache(driver_);
                return;
            }
            case ControlTag::MakeFilesFirst:
                // Concerns the volume as a whole, so a view on a directory below the root refuses
                // it.
                if (path_ != kRoot) Raise(COMMON_HERE, Err::NotSupported);
                driver_->Control(message);
                return;
            default:
                // Tags not handled above are left for the driver to answer.
                driver_->Control(message);
        }
    });
}

// The root's own entry.

void FileSystemDriverWindows::RootSelfIterator::Next() {
    // There is just one entry, so the first step ends the iteration by failing; further steps
    // leave that error as it is.
    if (Succeeded()) RecordError(COMMON_HERE, Err::NotSupported);
}

file_identifier* FileSystemDriverWindows::RootSelfIterator::GetIdentifier() {
    return new the_identifier(nullptr, nullptr, 0);
}
