#include "file/posix_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <vector>

#include "file/deferred_flush.h"
#include "file/dir_watch.h"
#include "file/native_name.h"
#include "file/the_identifier.h"
#include "file/volume_identity.h"
#include "processor/mutex.h"

using namespace Processor;

namespace {

const char kDirTag = 0;
const char kIteratorTag = 0;

int64_t Milliseconds(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1000 + int64_t(t.tv_nsec) / 1000000;
}

uint32_t TypeFromMode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return FileType::Directory;
        case S_IFCHR:
            return FileType::CharDevice;
        case S_IFBLK:
            return FileType::BlockDevice;
        case S_IFIFO:
            return FileType::Fifo;
        case S_IFSOCK:
            return FileType::Socket;
        case S_IFLNK:
            return FileType::SymLink;
        default:
            return FileType::Regular;
    }
}

// The path with a final '/', except for the root itself.
std::string WithSlash(const std::string& path) {
    if (path.size() > 1 && path.back() != '/') return path + "/";
    return path;
}

const the_identifier* LocalIdentifier(const file_identifier* id) {
    if (!id || id->ClassTag() != the_identifier::Tag()) return nullptr;
    return static_cast<const the_identifier*>(id);
}

// The native name bytes of an identifier without their terminator; empty
// when it carries none.
std::string IdentifierBytes(const the_identifier* id) {
    if (!id || !id->Data() || id->DataLength() == 0) return std::string();
    const char* d = reinterpret_cast<const char*>(id->Data());
    return std::string(d, strnlen(d, id->DataLength()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths.

void JoinNativePath(std::string& path, const char* name) {
    const char* p = name;
    if (*p == '/') {
        path = "/";
        ++p;
    }
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != '/') ++p;
        size_t length = size_t(p - start);
        if (length == 1 && start[0] == '.') continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            size_t last = path.rfind('/');
            if (last == 0)
                path = "/";
            else if (last != std::string::npos)
                path.erase(last);
            // A relative path of one component stays as it is.
            continue;
        }
        if (!path.empty() && path != "/") path.push_back('/');
        path.append(start, length);
    }
}

int32_t ComparePaths(const std::string& a, const std::string& b) {
    if (a.size() > b.size()) return 2;
    if (a.size() < b.size() && !a.empty() && a.back() != '/' && b[a.size()] != '/') return 2;
    if (b.compare(0, a.size(), a) != 0) return 2;
    return a.size() == b.size() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The directory.

posix_dir::posix_dir(std::string native_path) : path_(std::move(native_path)) {}

posix_dir::posix_dir(std::string native_path, DirectoryWatch* shared)
    : path_(std::move(native_path)), watch_(shared) {}

posix_dir::~posix_dir() {
    if (watch_) DirectoryWatcher::End(this);
    if (descriptor_ >= 0) ::close(descriptor_);
}

int posix_dir::At(const std::string& child, const char*& name) const {
    name = child.c_str();
    if (descriptor_ < 0 || path_.empty()) return AT_FDCWD;
    // One component below the folder, as the joined path shows.
    const size_t base = path_.size() + (path_.back() == '/' ? 0 : 1);
    const size_t slash = child.rfind('/');
    if (slash == std::string::npos || slash + 1 != base || base >= child.size() ||
        child.compare(0, path_.size(), path_) != 0)
        return AT_FDCWD;
    name = child.c_str() + base;
    return descriptor_;
}

void posix_dir::HoldDescriptor() {
    if (descriptor_ < 0) descriptor_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

const void* posix_dir::Tag() noexcept {
    return &kDirTag;
}
const void* posix_dir::ClassTag() const noexcept {
    return &kDirTag;
}

std::string posix_dir::ChildNativePath(const char16_t* name) {
    bool ok = false;
    std::string native = NativeFromText(name, &ok);
    if (!ok) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return std::string();
    }
    std::string child = path_;
    JoinNativePath(child, native.c_str());
    ResetError();
    return child;
}

posix_file* posix_dir::OpenNative(const std::string& path, int flags, mode_t mode) {
    const char* leaf = nullptr;
    const int at = At(path, leaf);
    int fd = ::openat(at, leaf, flags | O_LARGEFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        SetError(ErrorFromErrno(COMMON_HERE, Err::OpenError));
        return nullptr;
    }
    auto* file = new (std::nothrow) posix_file(fd);
    if (!file) {
        ::close(fd);
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    ResetError();
    return file;
}

std::string posix_dir::EntryPathOf(i_dir::iterator* at) {
    if (!at || at->ClassTag() != &kIteratorTag || at->Failed()) return std::string();
    auto* local = static_cast<stat_iterator*>(at);
    if (!local->NativeName()) return std::string();
    return local->EntryPath();
}

std::string posix_dir::IdentifierPath(const file_identifier* id) {
    std::string bytes = IdentifierBytes(LocalIdentifier(id));
    if (bytes.empty()) return std::string();
    return WithSlash(path_) + bytes;
}

posix_file* posix_dir::OpenChild(const std::string& child, int flags, mode_t mode) {
    if (child.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return OpenNative(child, flags, mode);
}

ri_file* posix_dir::OpenFile(const char16_t* name, bool) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    return OpenNative(child, O_RDONLY, 0);
}
ri_file* posix_dir::OpenFileAt(i_dir::iterator* at, bool) {
    return OpenChild(EntryPathOf(at), O_RDONLY, 0);
}
ri_file* posix_dir::OpenFileById(const file_identifier* id, bool) {
    return OpenChild(IdentifierPath(id), O_RDONLY, 0);
}

ro_file* posix_dir::OpenFileForWrite(const char16_t* name, bool) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    return OpenNative(child, O_WRONLY, 0);
}
ro_file* posix_dir::OpenFileForWriteAt(i_dir::iterator* at, bool) {
    return OpenChild(EntryPathOf(at), O_WRONLY, 0);
}
ro_file* posix_dir::OpenFileForWriteById(const file_identifier* id, bool) {
    return OpenChild(IdentifierPath(id), O_WRONLY, 0);
}

rio_file* posix_dir::OpenFileReadWrite(const char16_t* name, bool) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    return OpenNative(child, O_RDWR, 0);
}
rio_file* posix_dir::OpenFileReadWriteAt(i_dir::iterator* at, bool) {
    return OpenChild(EntryPathOf(at), O_RDWR, 0);
}
rio_file* posix_dir::OpenFileReadWriteById(const file_identifier* id, bool) {
    return OpenChild(IdentifierPath(id), O_RDWR, 0);
}

rio_file* posix_dir::CreateNewFile(const char16_t* name, const file_attributes* attributes) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    mode_t mode = attributes ? mode_t(attributes->mode) : 0644;
    const int fd = ::open(child.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_LARGEFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        const int e = errno;
        SetError(ErrorFromErrnoValue(
            COMMON_HERE, e == EACCES || e == EPERM ? Err::AccessDenied : Err::CreateError, e));
        return nullptr;
    }
    auto* file = new (std::nothrow) posix_file(fd);
    if (!file) {
        ::close(fd);
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    ResetError();
    return file;
}

rio_file* posix_dir::CreateFile(const char16_t* name, bool, const file_attributes* attributes) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    mode_t mode = attributes ? mode_t(attributes->mode) : 0644;
    // A link planted at the name must not make the write land (and truncate)
    // wherever it points.
    posix_file* file = OpenNative(child, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (!file && ErrorCode() == Err::OpenError) {
        Common::Error e = Common::MakeErrorRecord(COMMON_HERE, Err::CreateError);
        Common::Error cause = Error().GetCause();
        if (cause) e.Chain(cause);
        SetError(e);
    }
    return file;
}

posix_dir* posix_dir::OpenDirectory(const char16_t* name) {
    std::string child = ChildNativePath(name);
    if (Failed()) return nullptr;
    auto* d = new (std::nothrow) posix_dir(child);
    if (!d) RecordError(COMMON_HERE, Err::OutOfMemory);
    return d;
}

posix_dir* posix_dir::OpenDirectoryAt(i_dir::iterator* at) {
    std::string child = EntryPathOf(at);
    if (child.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    auto* d = new (std::nothrow) posix_dir(child);
    if (!d) RecordError(COMMON_HERE, Err::OutOfMemory);
    return d;
}

posix_dir* posix_dir::OpenDirectoryById(const file_identifier* id) {
    std::string child = IdentifierPath(id);
    if (child.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    auto* d = new (std::nothrow) posix_dir(child);
    if (!d) RecordError(COMMON_HERE, Err::OutOfMemory);
    return d;
}

posix_dir* posix_dir::OpenPathDirectory(const char16_t** path) {
    if (!path || !*path) return OpenDirectory(u".");
    const char16_t* last = nullptr;
    for (const char16_t* p = *path; *p; ++p)
        if (*p == u'/') last = p;
    if (!last) return OpenDirectory(u".");
    std::u16string head(*path, size_t(last - *path) + 1);
    posix_dir* d = OpenDirectory(head.c_str());
    if (d) *path = last + 1;
    return d;
}

posix_dir* posix_dir::OpenKnownFolder(uint32_t type) {
    std::string where;
    switch (type) {
        case FileType::SystemSettings:
            where = "/etc";
            break;
        case FileType::Home:
        case FileType::HomeAlt: {
            const char* home = getenv("HOME");
            if (!home || home[0] != '/') {
                RecordError(COMMON_HERE, Err::OpenError);
                return nullptr;
            }
            where = home;
            break;
        }
        case FileType::Temporary:
            where = "/tmp";
            break;
        default:
            RecordError(COMMON_HERE, Err::NotSupported);
            return nullptr;
    }
    auto* d = new (std::nothrow) posix_dir(where);
    if (!d) RecordError(COMMON_HERE, Err::OutOfMemory);
    return d;
}

i_dir::iterator* posix_dir::Iterate() {
    DIR* stream = ::opendir(path_.c_str());
    if (!stream) {
        SetError(ErrorFromErrno(COMMON_HERE, Err::OpenError));
        return nullptr;
    }
    auto* it = new (std::nothrow) iterator(WithSlash(path_), stream);
    if (!it) {
        ::closedir(stream);
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    ResetError();
    return it;
}

i_dir::iterator* posix_dir::AdoptSelfIterator(self_iterator* it) {
    if (!it) {
        RecordError(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    SetError(it->TakeError());
    if (Failed()) {
        delete it;
        return nullptr;
    }
    return it;
}

i_dir::iterator* posix_dir::FindEntry(const char16_t* name) {
    std::string child = ChildNativePath(name);
    if (child.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (at != AT_FDCWD) {
        struct stat64 status;
        if (::fstatat64(at, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
            return nullptr;
        }
        return AdoptSelfIterator(new (std::nothrow) self_iterator(child, status));
    }
    return AdoptSelfIterator(new (std::nothrow) self_iterator(child));
}

i_dir::iterator* posix_dir::FindEntryById(const file_identifier* id) {
    std::string child = IdentifierPath(id);
    if (child.empty()) {
        RecordError(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    return AdoptSelfIterator(new (std::nothrow) self_iterator(child));
}

i_dir::iterator* posix_dir::GetOwnEntry() {
    return AdoptSelfIterator(new (std::nothrow) self_iterator(path_));
}

const char16_t* posix_dir::GetNativePath() {
    if (!text_path_made_) {
        bool ok = false;
        text_path_ = TextFromNative(WithSlash(path_).c_str(), &ok);
        if (!ok) return nullptr;
        text_path_made_ = true;
    }
    return text_path_.c_str();
}

int32_t posix_dir::CompareDirectory(i_dir* other) {
    if (!other) return 2;
    if (other == this) return 0;
    if (other->ClassTag() != &kDirTag) return 2;
    return ComparePaths(path_, static_cast<posix_dir*>(other)->path_);
}

int32_t posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    const the_identifier* la = LocalIdentifier(a);
    const the_identifier* lb = LocalIdentifier(b);
    if (!la || !lb) return la == lb ? 0 : 1;
    std::string ba = IdentifierBytes(la), bb = IdentifierBytes(lb);
    int r = strcmp(ba.c_str(), bb.c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void posix_dir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
    struct statfs64 fs;
    if (::statfs64(path_.c_str(), &fs) != 0) {
        if (total) *total = 0;
        if (free) *free = 0;
        if (available) *available = 0;
        SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
        return;
    }
    uint64_t block = uint64_t(fs.f_bsize);
    if (total) *total = block * uint64_t(fs.f_blocks);
    if (free) *free = block * uint64_t(fs.f_bfree);
    if (available) *available = block * uint64_t(fs.f_bavail);
    ResetError();
}

void posix_dir::DeviceOf(DeviceMessage* message) {
    std::string p = WithSlash(path_);
    for (;;) {
        struct stat64 st;
        if (::stat64(p.c_str(), &st) == 0) {
            message->major = major(st.st_dev);
            message->minor = minor(st.st_dev);
            ResetError();
            return;
        }
        int e = errno;
        if ((e == ENOENT || e == ENOTDIR) && p.size() > 2) {
            // Up to the nearest ancestor that exists.
            size_t cut = p.rfind('/', p.size() - 3);
            if (cut != std::string::npos) {
                p.erase(cut + 1);
                continue;
            }
        }
        RecordError(COMMON_HERE, Err::NotSupported);
        return;
    }
}

void posix_dir::Control(control_message* message) {
    if (message && message->tag == ControlTag::Device) {
        DeviceOf(static_cast<DeviceMessage*>(message));
        return;
    }
    if (message && message->tag == ControlTag::VolumeIdentity) {
        auto* m = static_cast<VolumeIdentityMessage*>(message);
        if (!LocalVolumeIdentity(path_, m->identity))
            return RecordError(COMMON_HERE, Err::NotSupported);
        return ResetError();
    }
    if (message && message->tag == ControlTag::DeferFlush) {
        // The folder's file system is noted before files are written into
        // it, so that the final sync answers for all of them.
        auto* m = static_cast<DeferFlushMessage*>(message);
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m->noted = descriptor >= 0 && m->flush && m->flush->NoteDescriptor(descriptor);
        if (descriptor >= 0) ::close(descriptor);
        return;
    }
    rio_dir::Control(message);
}

void posix_dir::Subscribe(notification* target) {
    DirectoryWatcher::Subscribe(this, target);
}
void posix_dir::ResumeWatching() {
    DirectoryWatcher::Resume(this);
}

// ---------------------------------------------------------------------------
// Changing the file system.

void posix_dir::RemoveFile(const char16_t* name) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::DeleteError);
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (::unlinkat(at, leaf, 0) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::DeleteError));
    ResetError();
}

void posix_dir::Rename(const char16_t* old_name, const char16_t* new_name) {
    std::string from = ChildNativePath(old_name);
    std::string to = from.empty() ? std::string() : ChildNativePath(new_name);
    if (from.empty() || to.empty()) return RecordError(COMMON_HERE, Err::RenameError);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::RenameError));
    ResetError();
}

void posix_dir::MakeDirectory(const char16_t* name, const file_attributes* attributes) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::CreateError);
    mode_t mode = attributes ? mode_t(attributes->mode) : 0755;
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (::mkdirat(at, leaf, mode) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::CreateError));
    ResetError();
}

void posix_dir::RemoveDirectory(const char16_t* name) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::DeleteError);
    if (::rmdir(child.c_str()) != 0) return SetError(ErrorFromErrno(COMMON_HERE, Err::DeleteError));
    ResetError();
}

void posix_dir::SetOwner(const char16_t* name, uint32_t user, uint32_t group) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::OpenError);
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (::fchownat(at, leaf, uid_t(user), gid_t(group), AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        // A file system that keeps no owners (a share's mount, FAT): the
        // entry keeps the owner it was made with.
        if (e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP)
            return SetError(ErrorFromErrnoValue(COMMON_HERE, Err::NotSupported, e));
        return SetError(ErrorFromErrnoValue(COMMON_HERE, Err::AccessDenied, e));
    }
    ResetError();
}

void posix_dir::SetMode(const char16_t* name, uint32_t mode) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::OpenError);
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (::fchmodat(at, leaf, mode_t(mode & 07777), AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        // The entry is a symbolic link, whose mode Linux does not keep, or
        // the file system keeps no modes (a share's mount).
        if (e == EOPNOTSUPP || e == ENOTSUP || e == ENOSYS)
            return SetError(ErrorFromErrnoValue(COMMON_HERE, Err::NotSupported, e));
        return SetError(ErrorFromErrnoValue(COMMON_HERE, Err::AccessDenied, e));
    }
    ResetError();
}

namespace {

struct timespec TimeOrOmit(int64_t milliseconds) {
    struct timespec t {};
    if (milliseconds == 0) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    // Floor division, so that times before 1970 keep their sub-second part.
    int64_t seconds = milliseconds / 1000, rest = milliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long(rest) * 1000000L;
    return t;
}

}  // namespace

void posix_dir::SetTimes(const char16_t* name, int64_t modification_time, int64_t access_time) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::OpenError);
    // time_t is 32 bits on some targets: refuse a time it cannot hold.
    for (int64_t t : {modification_time, access_time})
        if (t / 1000 >= int64_t(std::numeric_limits<time_t>::max()) ||
            t / 1000 <= int64_t(std::numeric_limits<time_t>::min()))
            return RecordError(COMMON_HERE, Err::NotSupported);
    const struct timespec times[2] = {TimeOrOmit(access_time), TimeOrOmit(modification_time)};
    const char* leaf = nullptr;
    const int at = At(child, leaf);
    if (::utimensat(at, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
        return SetError(ErrorFromErrnoValue(COMMON_HERE, Err::AccessDenied, errno));
    ResetError();
}

void posix_dir::MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major_number,
                         uint32_t minor_number) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return RecordError(COMMON_HERE, Err::CreateError);
    mode_t kind;
    switch (type) {
        case FileType::Regular:
            kind = S_IFREG;
            break;
        case FileType::CharDevice:
            kind = S_IFCHR;
            break;
        case FileType::BlockDevice:
            kind = S_IFBLK;
            break;
        case FileType::Fifo:
            kind = S_IFIFO;
            break;
        case FileType::Socket:
            kind = S_IFSOCK;
            break;
        default:
            return RecordError(COMMON_HERE, Err::CreateError);
    }
    dev_t device = makedev(major_number, minor_number);
    if (::mknod(child.c_str(), kind | (mode_t(mode) & 07777), device) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::CreateError));
    ResetError();
}

void posix_dir::Link(const char16_t* name, const char16_t* existing) {
    std::string made = ChildNativePath(name);
    std::string old = made.empty() ? std::string() : ChildNativePath(existing);
    if (made.empty() || old.empty()) return RecordError(COMMON_HERE, Err::CreateError);
    if (::link(old.c_str(), made.c_str()) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::CreateError));
    ResetError();
}

void posix_dir::SymLink(const char16_t* name, const char16_t* target) {
    std::string made = ChildNativePath(name);
    if (made.empty()) return RecordError(COMMON_HERE, Err::CreateError);
    bool ok = false;
    // The link text is kept exactly as given, never joined to the folder.
    std::string text = NativeFromText(target, &ok);
    if (!ok) return RecordError(COMMON_HERE, Err::CreateError);
    const char* leaf = nullptr;
    const int at = At(made, leaf);
    if (::symlinkat(text.c_str(), at, leaf) != 0)
        return SetError(ErrorFromErrno(COMMON_HERE, Err::CreateError));
    ResetError();
}

// ---------------------------------------------------------------------------
// Iterators.

const void* posix_dir::stat_iterator::ClassTag() const noexcept {
    return &kIteratorTag;
}

void posix_dir::stat_iterator::ClearEntry() {
    name_.clear();
    name_made_ = false;
    link_target_.clear();
    valid_ = false;
    link_path_.clear();
    link_state_ = 0;
}

bool posix_dir::stat_iterator::StatPath(const std::string& path) {
    if (::lstat64(path.c_str(), &status_) != 0) {
        valid_ = false;
        SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
        return false;
    }
    valid_ = true;
    ResetError();
    if (S_ISLNK(status_.st_mode)) link_path_ = path;
    return true;
}

const struct stat64* posix_dir::stat_iterator::Status() {
    StatStep();
    if (Failed() || !valid_) return nullptr;
    return &status_;
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
    if (Failed()) return nullptr;
    const char* native = NativeName();
    const char16_t* name = GetName();
    if (!native || !name) return nullptr;
    return new (std::nothrow) the_identifier(name, native, strlen(native) + 1);
}

const char16_t* posix_dir::stat_iterator::GetName() {
    if (Failed()) return nullptr;
    if (!name_made_) {
        const char* native = NativeName();
        if (!native) return nullptr;
        bool ok = false;
        name_ = TextFromNative(native, &ok);
        if (!ok) return nullptr;
        name_made_ = true;
    }
    return name_.c_str();
}

int64_t posix_dir::stat_iterator::GetSize() {
    const struct stat64* s = Status();
    return s ? int64_t(s->st_size) : 0;
}
int64_t posix_dir::stat_iterator::GetStoredSize() {
    const struct stat64* s = Status();
    return s ? int64_t(s->st_blocks) * 512 : 0;
}
uint32_t posix_dir::stat_iterator::GetType() {
    const struct stat64* s = Status();
    return s ? TypeFromMode(s->st_mode) : FileType::Regular;
}
int64_t posix_dir::stat_iterator::GetModificationTime() {
    const struct stat64* s = Status();
    return s ? Milliseconds(s->st_mtim) : 0;
}
int64_t posix_dir::stat_iterator::GetChangeTime() {
    const struct stat64* s = Status();
    return s ? Milliseconds(s->st_ctim) : 0;
}
int64_t posix_dir::stat_iterator::GetAccessTime() {
    const struct stat64* s = Status();
    return s ? Milliseconds(s->st_atim) : 0;
}
uint32_t posix_dir::stat_iterator::GetMode() {
    const struct stat64* s = Status();
    return s ? uint32_t(s->st_mode) : 0xFFFFFFFF;
}
bool posix_dir::stat_iterator::IsHidden() {
    if (Failed()) return true;
    const char* native = NativeName();
    return !native || native[0] == '.';
}
uint32_t posix_dir::stat_iterator::GetOwner() {
    const struct stat64* s = Status();
    return s ? uint32_t(s->st_uid) : 0xFFFFFFFF;
}
uint32_t posix_dir::stat_iterator::GetGroup() {
    const struct stat64* s = Status();
    return s ? uint32_t(s->st_gid) : 0xFFFFFFFF;
}
uint64_t posix_dir::stat_iterator::GetLinkCount() {
    const struct stat64* s = Status();
    return s ? uint64_t(s->st_nlink) : 1;
}
uint64_t posix_dir::stat_iterator::GetFileIndex() {
    const struct stat64* s = Status();
    return s ? uint64_t(s->st_ino) : 0;
}
uint32_t posix_dir::stat_iterator::GetDeviceMajor() {
    const struct stat64* s = Status();
    return s ? uint32_t(major(s->st_rdev)) : 0;
}
uint32_t posix_dir::stat_iterator::GetDeviceMinor() {
    const struct stat64* s = Status();
    return s ? uint32_t(minor(s->st_rdev)) : 0;
}

const char16_t* posix_dir::stat_iterator::GetLinkTarget() {
    const struct stat64* s = Status();
    if (!s || !S_ISLNK(s->st_mode)) return nullptr;
    if (link_state_ == 1) return link_target_.c_str();
    if (link_state_ == -1) return nullptr;
    if (link_path_.find('/') == std::string::npos) return nullptr;
    char buffer[4096];
    ssize_t n = ::readlink(link_path_.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        link_state_ = -1;
        return nullptr;
    }
    buffer[n] = 0;
    bool ok = false;
    link_target_ = TextFromNative(buffer, &ok);
    if (!ok) {
        link_state_ = -1;
        return nullptr;
    }
    link_state_ = 1;
    return link_target_.c_str();
}

posix_dir::iterator::iterator(std::string directory_path, void* stream)
    : directory_path_(std::move(directory_path)), stream_(stream) {
    Next();
}

posix_dir::iterator::~iterator() {
    if (stream_) ::closedir(static_cast<DIR*>(stream_));
}

void posix_dir::iterator::Next() {
    // An entry whose status could not be read leaves its error until the
    // next step; only the listing's own end stops the walk.
    if (ended_) return;
    ResetError();
    ClearEntry();
    entry_ = nullptr;
    for (;;) {
        errno = 0;
        struct dirent64* e = ::readdir64(static_cast<DIR*>(stream_));
        if (!e) {
            ended_ = true;
            // A failed read of the folder is no end of it: the entries
            // after it were never seen.
            if (errno != 0)
                SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
            else
                RecordError(COMMON_HERE, Err::EndOfFile);
            return;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        entry_ = e;
        // An entry removed between the listing and its status (a running
        // system's temporary file) is as if never listed.
        StatStep();
        if (Failed() && vanished_) {
            ResetError();
            ClearEntry();
            entry_ = nullptr;
            continue;
        }
        // Any other failure is the entry's, recorded again when it is asked.
        ResetError();
        return;
    }
}

const char* posix_dir::iterator::NativeName() {
    return entry_ ? static_cast<struct dirent64*>(entry_)->d_name : nullptr;
}

std::string posix_dir::iterator::EntryPath() {
    const char* n = NativeName();
    return n ? directory_path_ + n : std::string();
}

void posix_dir::iterator::StatStep() {
    if (Failed()) return;
    if (!entry_) return RecordError(COMMON_HERE, Err::ReadError);
    if (valid_) return;
    // Relative to the listed directory's own descriptor: the same entry as
    // its full path, without walking that path again for every entry.
    vanished_ = false;
    const int directory = ::dirfd(static_cast<DIR*>(stream_));
    if (directory < 0) {
        StatPath(EntryPath());
        return;
    }
    if (::fstatat64(directory, NativeName(), &status_, AT_SYMLINK_NOFOLLOW) != 0) {
        vanished_ = errno == ENOENT;
        SetError(ErrorFromErrno(COMMON_HERE, Err::ReadError));
        return;
    }
    valid_ = true;
    ResetError();
    if (S_ISLNK(status_.st_mode)) link_path_ = EntryPath();
}

uint64_t posix_dir::iterator::ListedIndex() {
    if (Failed() || !entry_) return 0;
    return uint64_t(static_cast<struct dirent64*>(entry_)->d_ino);
}

uint32_t posix_dir::iterator::GetType() {
    if (Failed()) return FileType::Regular;
    if (!valid_ && entry_) {
        // The listing often says the type already; no system call then.
        switch (static_cast<struct dirent64*>(entry_)->d_type) {
            case DT_FIFO:
                return FileType::Fifo;
            case DT_CHR:
                return FileType::CharDevice;
            case DT_DIR:
                return FileType::Directory;
            case DT_BLK:
                return FileType::BlockDevice;
            case DT_REG:
                return FileType::Regular;
            case DT_LNK:
                return FileType::SymLink;
            case DT_SOCK:
                return FileType::Socket;
            default:
                break;
        }
    }
    return stat_iterator::GetType();
}

posix_dir::self_iterator::self_iterator(std::string path) : path_(std::move(path)) {
    size_t last = path_.rfind('/');
    name_bytes_ = last == std::string::npos ? path_ : path_.substr(last + 1);
    if (name_bytes_.empty()) name_bytes_ = "/";
    StatPath(path_);
}

posix_dir::self_iterator::self_iterator(std::string path, const struct stat64& status)
    : path_(std::move(path)) {
    size_t last = path_.rfind('/');
    name_bytes_ = last == std::string::npos ? path_ : path_.substr(last + 1);
    if (name_bytes_.empty()) name_bytes_ = "/";
    status_ = status;
    valid_ = true;
    if (S_ISLNK(status_.st_mode)) link_path_ = path_;
}

void posix_dir::self_iterator::Next() {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

void posix_dir::self_iterator::StatStep() {
    if (Succeeded() && !valid_) RecordError(COMMON_HERE, Err::NotSupported);
}

// ---------------------------------------------------------------------------

namespace {
std::atomic<posix_dir*> g_current_dir{nullptr};
}  // namespace

void ForgetCurrentPosixDirForTests() {
    // Kept alive (and reachable) on purpose: callers hold the pointer
    // without owning it.
    static std::vector<posix_dir*>* retired = new std::vector<posix_dir*>;
    GlobalMutex::Lock();
    if (posix_dir* d = g_current_dir.load(std::memory_order_relaxed)) retired->push_back(d);
    g_current_dir.store(nullptr, std::memory_order_release);
    GlobalMutex::Unlock();
}

posix_dir* GetCurrentPosixDir() {
    std::atomic<posix_dir*>& current = g_current_dir;
    posix_dir* d = current.load(std::memory_order_acquire);
    if (d) return d;
    GlobalMutex::Lock();
    d = current.load(std::memory_order_relaxed);
    if (!d) {
        char buffer[4096];
        const char* cwd = ::getcwd(buffer, sizeof buffer);
        d = new (std::nothrow) posix_dir(cwd ? std::string(cwd) : std::string("/"));
        current.store(d, std::memory_order_release);
    }
    GlobalMutex::Unlock();
    return d;
}
