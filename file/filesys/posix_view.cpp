/*
 * Gives a driver's tree the shape of directory objects addressed by slash-separated paths. A
 * DirReference holds a counted reference to the driver and a path, not an open directory; names
 * are joined to that path as text, and the driver's directory is resolved when a call needs it.
 * Most calls go through a short-lived ViewCalls helper, which PosixPaths supplies with the path
 * rules, while others run directly under Guarded. Code inside those raises its errors; the few
 * methods outside them record the error on the view and return null.
 */
#include "file/filesys/posix_view.h"

#include "file/filesys/view_support.h"
#include "file/the_identifier.h"

namespace {

using FileSys::Guarded;
using FileSys::Raise;
using Dir = FileSystemDriver::DirectoryObject;
namespace Err = Processor::Err;

using Split = FileSys::ViewSplit;

// A joined path at its last component; the root has none.
Split SplitPath(const std::u16string& p, uint32_t error) {
    // "/a/b" gives "/a" and "b", and "/a" gives "/" and "a", since cutting at position 0 would
    // leave an empty parent. "/" itself, or a path ending in a slash, has no last component and
    // raises the caller's error.
    size_t last = p.rfind(u'/');
    if (last == std::u16string::npos || last + 1 == p.size()) Raise(COMMON_HERE, error);
    return {last == 0 ? std::u16string(u"/") : p.substr(0, last), p.substr(last + 1)};
}

// The view stores no directory object, so this is how a call gets from its path to the object it
// works on.
Dir* DirectoryOf(FileSystemDriver* d, const std::u16string& p) {
    return FileSys::ResolvePath(d, p.c_str());
}

// The path rules of the view for the calls both flavours share.
struct PosixPaths {
    // Both pointers are borrowed. Calls builds this struct for a single view call, and the view,
    // which holds a reference to the driver, outlives it.
    const FileSystemDriverPosix::DirReference* view;
    FileSystemDriver* driver;
    std::u16string Full(const char16_t* name, uint32_t error) const {
        return view->Joined(name, error);
    }
    Split SplitFull(const std::u16string& full, uint32_t error) const {
        return SplitPath(full, error);
    }
    Dir* Directory(const std::u16string& full) const { return DirectoryOf(driver, full); }
    // The joined path is already in the form the driver takes, so no conversion is needed here.
    std::u16string DriverPath(const std::u16string& full) const { return full; }
};

// The class tag is compared before the downcast, because an identifier from another kind of view
// would not have this layout. Null and foreign identifiers both give null, which callers report as
// an open error.
const char16_t* NameOf(const file_identifier* id) {
    if (!id || id->ClassTag() != the_identifier::Tag()) return nullptr;
    return static_cast<const the_identifier*>(id)->Text();
}

// Made anew for each call, so the helper carries no state from one operation to the next.
FileSys::ViewCalls<PosixPaths> Calls(FileSystemDriverPosix::DirReference& view,
                                     FileSystemDriver* driver, const std::u16string& path) {
    return FileSys::ViewCalls<PosixPaths>(view, driver, path, PosixPaths{&view, driver});
}

}  // namespace

rio_dir* FileSystemDriverPosix::RootDirectory() {
    return new DirReference(this, u"/");
}

// The path is stored as given, without joining or lookup, so a caller should pass an absolute path
// in normal form. Null means the root.
rio_dir* FileSystemDriverPosix::OpenDirectory(const char16_t* path) {
    return new DirReference(this, path ? path : u"/");
}

// Works on the text alone, changing path in place. "/a/b" joined with "../c//./d" gives "/a/c/d":
// the parent step cuts to "/a", and empty and "." parts drop out. A leading slash discards the old
// path, and ".." at the root stays there. Since the disk is not consulted, ".." after a symbolic
// link removes the link's name and does not go to the parent of its target.
void FileSystemDriverPosix::JoinPath(std::u16string& path, const char16_t* name) {
    if (!name) return;
    const char16_t* p = name;
    if (*p == u'/') {
        path = u"/";
        ++p;
    }
    while (*p) {
        if (*p == u'/') {
            ++p;
            continue;
        }
        const char16_t* end = p;
        while (*end && *end != u'/') ++end;
        std::u16string c(p, size_t(end - p));
        p = end;
        if (c == u".") continue;
        if (c == u"..") {
            size_t last = path.rfind(u'/');
            // "/a/b" has its last slash at 2 and becomes "/a"; "/a" has it at 0, where one
            // character is kept so that the root's slash survives.
            path.resize(last == std::u16string::npos || last == 0 ? 1 : last);
            // Restores the leading slash if the path handed in had none, as "a" would after the
            // step above.
            if (path.empty() || path[0] != u'/') path = u"/";
            continue;
        }
        // The root already ends in a slash; adding another would give "//a", which would no longer
        // compare equal to "/a".
        if (path.size() > 1) path += u'/';
        path += c;
    }
}

// Accepts a single component only. Callers use it where a name is looked up or created directly in
// this directory without joining, so a slash or a dot name would bypass the path rules.
bool FileSystemDriverPosix::IsPlainName(const char16_t* name) {
    if (!name || !name[0]) return false;
    std::u16string n(name);
    return n.find(u'/') == std::u16string::npos && n != u"." && n != u"..";
}

// The view.

FileSystemDriverPosix::DirReference::DirReference(FileSystemDriver* driver, std::u16string path)
    : driver_(driver), path_(std::move(path)) {
    // Paired with the release in the destructor: the driver stays alive as long as any view of it
    // exists.
    AddRefDriver(driver_);
}

FileSystemDriverPosix::DirReference::~DirReference() {
    ReleaseDriver(driver_);
}

// The address of the static is the identity, not its value. CompareDirectory relies on it before
// casting another directory to this class.
const void* FileSystemDriverPosix::DirReference::Tag() noexcept {
    static const char tag = 0;
    return &tag;
}

// Works on a copy, so the view's own path is unchanged. An absolute name leaves the view's
// directory altogether. An empty name raises the error the caller chose, so this must run where
// raised errors are caught, as inside Guarded.
std::u16string FileSystemDriverPosix::DirReference::Joined(const char16_t* name,
                                                           uint32_t error) const {
    if (!name || !name[0]) Raise(COMMON_HERE, error);
    std::u16string p = path_;
    JoinPath(p, name);
    return p;
}

FileSystemDriver::FileReference* FileSystemDriverPosix::DirReference::Open(const char16_t* name,
                                                                           bool write, bool flag) {
    return Calls(*this, driver_, path_).Open(name, write, flag);
}

FileSystemDriver::FileReference* FileSystemDriverPosix::DirReference::OpenAt(iterator* at,
                                                                             bool write,
                                                                             bool flag) {
    return Calls(*this, driver_, path_).OpenAt(at, write, flag);
}

FileSystemDriver::FileReference* FileSystemDriverPosix::DirReference::OpenById(
    const file_identifier* id, bool write, bool flag) {
    return Calls(*this, driver_, path_).OpenById(id, write, flag);
}

// The public open calls differ only in how the entry is named and in the write argument: false for
// reading, true for writing. Write-only and read-write opens make the same request and return it
// under different interfaces.
ri_file* FileSystemDriverPosix::DirReference::OpenFile(const char16_t* name, bool flag) {
    return Open(name, false, flag);
}
ri_file* FileSystemDriverPosix::DirReference::OpenFileAt(iterator* at, bool flag) {
    return OpenAt(at, false, flag);
}
ri_file* FileSystemDriverPosix::DirReference::OpenFileById(const file_identifier* id, bool flag) {
    return OpenById(id, false, flag);
}
ro_file* FileSystemDriverPosix::DirReference::OpenFileForWrite(const char16_t* name, bool flag) {
    return Open(name, true, flag);
}
ro_file* FileSystemDriverPosix::DirReference::OpenFileForWriteAt(iterator* at, bool flag) {
    return OpenAt(at, true, flag);
}
ro_file* FileSystemDriverPosix::DirReference::OpenFileForWriteById(const file_identifier* id,
                                                                   bool flag) {
    return OpenById(id, true, flag);
}
rio_file* FileSystemDriverPosix::DirReference::OpenFileReadWrite(const char16_t* name, bool flag) {
    return Open(name, true, flag);
}
rio_file* FileSystemDriverPosix::DirReference::OpenFileReadWriteAt(iterator* at, bool flag) {
    return OpenAt(at, true, flag);
}
rio_file* FileSystemDriverPosix::DirReference::OpenFileReadWriteById(const file_identifier* id,
                                                                     bool flag) {
    return OpenById(id, true, flag);
}

// The attributes argument is not used; only the name and the flag reach the helper.
rio_file* FileSystemDriverPosix::DirReference::CreateFile(const char16_t* name, bool flag,
                                                          const file_attributes*) {
    return Calls(*this, driver_, path_).Create(name, flag);
}

// Nothing is looked up: the new view is just a longer path. A directory that does not exist is
// therefore noticed at the first call that resolves it, not here.
rio_dir* FileSystemDriverPosix::DirReference::OpenDirectory(const char16_t* name) {
    if (!name || !name[0]) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    std::u16string p = path_;
    JoinPath(p, name);
    ResetError();
    return new DirReference(driver_, std::move(p));
}

// Goes on by the entry's name, so the result is again a path and does not depend on the iterator
// afterwards.
rio_dir* FileSystemDriverPosix::DirReference::OpenDirectoryAt(iterator* at) {
    if (!at || at->Failed() || !at->GetName()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return OpenDirectory(at->GetName());
}

rio_dir* FileSystemDriverPosix::DirReference::OpenDirectoryById(const file_identifier* id) {
    const char16_t* name = NameOf(id);
    if (!name) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return OpenDirectory(name);
}

// Splits the text at its last slash and moves the caller's pointer to the rest. "sub/x/file" opens
// "sub/x" and leaves "file"; a plain "file" gives a second view of this directory and leaves the
// pointer alone. After a trailing slash the rest is empty.
rio_dir* FileSystemDriverPosix::DirReference::OpenPathDirectory(const char16_t** path) {
    if (!path || !*path) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    const char16_t* text = *path;
    const char16_t* last = nullptr;
    for (const char16_t* p = text; *p; ++p)
        if (*p == u'/') last = p;
    if (!last) {
        ResetError();
        return new DirReference(driver_, path_);
    }
    // The slash is kept in the head so that "/file" opens "/"; without it the head would be empty
    // and OpenDirectory would refuse it.
    std::u16string head(text, size_t(last - text) + 1);
    rio_dir* d = OpenDirectory(head.c_str());
    // Moved only on success, so after a failure the caller still has the whole text.
    if (d) *path = last + 1;
    return d;
}

i_dir::iterator* FileSystemDriverPosix::DirReference::Iterate() {
    return Calls(*this, driver_, path_).Iterate();
}

i_dir::iterator* FileSystemDriverPosix::DirReference::FindEntry(const char16_t* name) {
    return Guarded(*this, driver_, [&] {
        // The name goes straight to this directory's Find, so paths are refused here although the
        // open calls accept them.
        if (!IsPlainName(name)) Raise(COMMON_HERE, Err::OpenError);
        return FileSys::WrapIterator(driver_, DirectoryOf(driver_, path_)->Find(name));
    });
}

i_dir::iterator* FileSystemDriverPosix::DirReference::FindEntryById(const file_identifier* id) {
    return Calls(*this, driver_, path_).FindById(id);
}

i_dir::iterator* FileSystemDriverPosix::DirReference::GetOwnEntry() {
    // The root has no parent directory in which its entry could be found, so a stand-alone
    // iterator answers for it.
    if (path_ == u"/") {
        ResetError();
        return new RootSelfIterator;
    }
    return Calls(*this, driver_, path_).OwnEntry();
}

const char16_t* FileSystemDriverPosix::DirReference::GetNativePath() {
    // Built at the first request and kept in the view, so the returned pointer lasts as long as
    // the view does. "/a" is shown as "/a/", while the root already has its slash.
    if (text_.empty()) text_ = path_ == u"/" ? path_ : path_ + u"/";
    return text_.c_str();
}

// Answers 0 for the same directory, 1 when the other lies below this one, and 2 for anything else:
// null, another class, another driver, or a directory above or beside it. Swapping the two
// therefore turns a 1 into a 2.
int32_t FileSystemDriverPosix::DirReference::CompareDirectory(i_dir* other) {
    ResetError();
    if (!other) return 2;
    if (other == this) return 0;
    if (other->ClassTag() != Tag()) return 2;
    auto* o = static_cast<DirReference*>(other);
    if (o->driver_ != driver_) return 2;
    const std::u16string &p = path_, &q = o->path_;
    if (p == q) return 0;
    // A common prefix is not enough: "/ab" starts with "/a" but is not below it, so the next
    // character must be a slash. The root ends in its own slash, which the second test covers.
    if (q.size() > p.size() && q.compare(0, p.size(), p) == 0 &&
        (q[p.size()] == u'/' || p.back() == u'/'))
        return 1;
    return 2;
}

int32_t FileSystemDriverPosix::DirReference::CompareIdentifiers(const file_identifier* a,
                                                                const file_identifier* b) {
    return Calls(*this, driver_, path_).CompareIdentifiers(a, b);
}

void FileSystemDriverPosix::DirReference::GetSpace(uint64_t* total, uint64_t* free,
                                                   uint64_t* available) {
    Calls(*this, driver_, path_).GetSpace(total, free, available);
}

void FileSystemDriverPosix::DirReference::GetVolumeLabel(char16_t* buffer, uint32_t capacity) {
    // The helper is told whether this view is the root, as the label belongs to the volume and not
    // to a directory.
    Calls(*this, driver_, path_).GetVolumeLabel(path_ == u"/", buffer, capacity);
}

void FileSystemDriverPosix::DirReference::RemoveFile(const char16_t* name) {
    // OnEntry hands the callback the containing directory and the last component, so a name with
    // slashes works here too. The mode, time, owner and node calls below follow the same pattern.
    Calls(*this, driver_, path_)
        .OnEntry(name, Err::DeleteError,
                 [](Dir* dir, const char16_t* leaf) { dir->RemoveFile(leaf); });
}

// Unlike RemoveFile, this passes the whole joined path on instead of splitting it into parent and
// leaf.
void FileSystemDriverPosix::DirReference::RemoveDirectory(const char16_t* name) {
    Guarded(*this, driver_,
            [&] { FileSys::PathRemoveDirectory(driver_, Joined(name, Err::DeleteError).c_str()); });
}

void FileSystemDriverPosix::DirReference::MakeDirectory(const char16_t* name,
                                                        const file_attributes*) {
    Calls(*this, driver_, path_).MakeDirectory(name);
}

void FileSystemDriverPosix::DirReference::Rename(const char16_t* old_name,
                                                 const char16_t* new_name) {
    Calls(*this, driver_, path_)
        .OnTwoPaths(
            old_name, new_name, Err::RenameError,
            [&](const char16_t* a, const char16_t* b) { FileSys::PathRename(driver_, a, b); });
}

// The new name comes first and the existing file second, the reverse of Rename's old-then-new
// order. Both are joined to this directory's path.
void FileSystemDriverPosix::DirReference::Link(const char16_t* name, const char16_t* existing) {
    Calls(*this, driver_, path_)
        .OnTwoPaths(name, existing, Err::CreateError, [&](const char16_t* a, const char16_t* b) {
            FileSys::PathLink(driver_, a, b);
        });
}

// Only the link's own name is joined. The target is stored text and is passed on unchanged, so
// "../x" stays relative to the link.
void FileSystemDriverPosix::DirReference::SymLink(const char16_t* name, const char16_t* target) {
    Guarded(*this, driver_, [&] {
        std::u16string a = Joined(name, Err::CreateError);
        if (!target || !target[0]) Raise(COMMON_HERE, Err::CreateError);
        FileSys::PathSymlink(driver_, a.c_str(), target);
    });
}

void FileSystemDriverPosix::DirReference::SetMode(const char16_t* name, uint32_t mode) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->SetMode(leaf, mode);
    });
}

void FileSystemDriverPosix::DirReference::SetTimes(const char16_t* name, int64_t modification_time,
                                                   int64_t access_time) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->SetTimes(leaf, modification_time, access_time);
    });
}

void FileSystemDriverPosix::DirReference::SetOwner(const char16_t* name, uint32_t user,
                                                   uint32_t group) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->SetOwner(leaf, user, group);
    });
}

void FileSystemDriverPosix::DirReference::MakeNode(const char16_t* name, uint32_t type,
                                                   uint32_t mode, uint32_t major, uint32_t minor) {
    Calls(*this, driver_, path_).OnEntry(name, Err::OpenError, [&](Dir* dir, const char16_t* leaf) {
        dir->MakeNode(leaf, type, mode, major, minor);
    });
}

void FileSystemDriverPosix::DirReference::Control(control_message* message) {
    if (!message) {
        RecordError(COMMON_HERE, Err::OpenError);
        return;
    }
    Guarded(*this, driver_, [&] {
        // The tag decides which message type the pointer is cast to, so a sender must pair the tag
        // with its matching structure.
        switch (message->tag) {
            case ControlTag::Backup: {
                const auto& m = *static_cast<BackupEntryMessage*>(message);
                // Before looking for the entry: a driver without backup
                // answers "not supported" so that the generic backup runs.
                if (!driver_->SupportsBackup()) Raise(COMMON_HERE, Err::NotSupported);
                Dir* dir = DirectoryOf(driver_, path_);
                FileSystemDriver::IteratorObject* entry = nullptr;
                // Three cases: an identifier picks an entry in this directory; without one, the
                // view's own entry is looked up in its parent; for the root the entry stays null
                // and the run starts from the root directory itself.
                if (m.entry) {
                    entry = FileSys::Found(dir->FindId(m.entry));
                } else if (path_ != u"/") {
                    Split s = SplitPath(path_, Err::OpenError);
                    // The entry is found in the parent, so the run works
                    // in the parent's object.
                    dir = DirectoryOf(driver_, s.containing);
                    entry = FileSys::Found(dir->Find(s.leaf.c_str()));
                }
                FileSys::RunBackup(driver_, dir, entry, m);
                return;
            }
            case ControlTag::Restore: {
                const auto& m = *static_cast<RestoreEntryMessage*>(message);
                // The entry is restored directly into this directory, so its name must be a single
                // component.
                if (!IsPlainName(m.name)) Raise(COMMON_HERE, Err::NotFound);
                FileSys::RestoreEntry(driver_, DirectoryOf(driver_, path_), m.name, m.context);
                return;
            }
            case ControlTag::SetSecurity: {
                const auto& m = *static_cast<FileSys::SetSecurityMessage*>(message);
                // Here the name may be a path: it is joined, then split, and the security data is
                // set on the leaf in its containing directory.
                Split s = SplitPath(Joined(m.name, Err::OpenError), Err::OpenError);
                DirectoryOf(driver_, s.containing)->SetSecurity(s.leaf.c_str(), m.data, m.length);
                return;
            }
            default:
                // Messages this view does not handle go to the driver unchanged, still under
                // Guarded.
                driver_->Control(message);
        }
    });
}

// There is just the one entry, so any step forward fails. The check keeps an error recorded
// earlier from being overwritten.
void FileSystemDriverPosix::RootSelfIterator::Next() {
    if (Succeeded()) RecordError(COMMON_HERE, Err::NotSupported);
}

// The root has no name within a parent, so its identifier is made without text.
file_identifier* FileSystemDriverPosix::RootSelfIterator::GetIdentifier() {
    return new the_identifier(nullptr, nullptr, 0);
}
