/*
 * Implements the directory, iterator and file objects that the driver hands to the framework. A
 * directory keeps only its inode number and rereads its inode and entries on each call, while a
 * file holds its inode record in memory and registers itself in the driver's open-file map.
 * Operations by name resolve the name with Lookup, change entries and link counts, then store the
 * inodes; where a file may be open they go through LoadInode and SaveInode. Iterators walk a list
 * taken when they were made and load each inode when it is first asked for.
 */
#include "file/filesys/ext2/ext2_objects.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "file/filesys/errors.h"
#include "file/filesys/ext2/backup.h"
#include "file/native_name.h"
#include "file/the_identifier.h"

namespace ext2 {

using FileSys::Raise;
namespace Err = Processor::Err;

namespace {

// True for "." and ".." but not for "..." or ".x". Null gives false, so callers must test for null
// themselves.
bool IsDot(const char16_t* name) {
    return name && name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// The returned text belongs to the identifier and lives no longer than it does.
const char16_t* IdText(const file_identifier* id) {
    auto t = dynamic_cast<const the_identifier*>(id);
    if (!t) Raise(COMMON_HERE, Err::Corrupted);
    return t->Text();
}

}  // namespace

uint32_t KindOf(uint16_t mode) {
    switch (mode & kTypeMask) {
        case kTypeRegular:
            return FileType::Regular;
        case kTypeCharDevice:
            return FileType::CharDevice;
        case kTypeBlockDevice:
            return FileType::BlockDevice;
        case 0x1000:
            return FileType::Fifo;
        case 0xC000:
            return FileType::Socket;
        case kTypeSymlink:
            return FileType::SymLink;
        case kTypeDirectory:
            return FileType::Directory;
        default:
            return FileType::UnspecifiedDirectory;
    }
}

// Directory

ext2Driver::Directory::Directory(ext2Driver* driver, uint32_t id)
    : DirectoryObject(driver, id), ext2_(driver), inode_(id == 0 ? kRootInode : id) {
    if (driver->Vol().ReadInode(inode_).Type() != kTypeDirectory)
        Raise(COMMON_HERE, Err::Corrupted);
}

// The listing holds every entry except the two dot entries. One name that cannot be converted
// fails the whole listing, rather than leaving out a file that the caller would then not know
// about.
std::vector<ListedEntry> ext2Driver::Directory::Entries() {
    Volume& v = ext2_->Vol();
    std::vector<ListedEntry> out;
    for (DirEntry& e : ReadDirectory(v, v.ReadInode(inode_))) {
        if (e.name == "." || e.name == "..") continue;
        bool ok = false;
        ListedEntry l;
        l.name = TextFromNative(e.name.c_str(), &ok);
        // An embedded NUL cannot be named through the file layer.
        if (!ok || l.name.empty() || e.name.find('\0') != std::string::npos)
            Raise(COMMON_HERE, Err::Corrupted);
        l.inode = e.inode;
        out.push_back(std::move(l));
    }
    std::sort(out.begin(), out.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return out;
}

// Compares native bytes exactly, so case matters. It returns the raw inode number, and a missing
// name raises NotFound, which several callers catch as the sign that the name is free.
uint32_t ext2Driver::Directory::Lookup(const char16_t* name) {
    if (!name || !*name || IsDot(name)) Raise(COMMON_HERE, Err::DeleteError);
    const std::string native = NativeName(name);
    Volume& v = ext2_->Vol();
    for (const DirEntry& e : ReadDirectory(v, v.ReadInode(inode_)))
        if (e.name == native && e.name != "." && e.name != "..") return e.inode;
    Raise(COMMON_HERE, Err::NotFound);
}

// An empty directory is reported as EndOfFile, the same error that Next raises after the last
// entry, so an iterator always stands on an entry.
FileSystemDriver::IteratorObject* ext2Driver::Directory::List() {
    std::vector<ListedEntry> all = Entries();
    if (all.empty()) Raise(COMMON_HERE, Err::EndOfFile);
    return new Iterator(ext2_, std::move(all), 0);
}

// The iterator holds this single entry, so its Next raises EndOfFile at once.
FileSystemDriver::IteratorObject* ext2Driver::Directory::Find(const char16_t* name) {
    const uint32_t n = Lookup(name);
    ListedEntry e;
    e.name = name;
    e.inode = n;
    return new Iterator(ext2_, {std::move(e)}, 0);
}

FileSystemDriver::IteratorObject* ext2Driver::Directory::FindId(const file_identifier* id) {
    if (!id) Raise(COMMON_HERE, Err::Corrupted);
    return Find(IdText(id));
}

uint32_t ext2Driver::Directory::SubdirectoryId(const char16_t* name) {
    const uint32_t n = Lookup(name);
    if (ext2_->Vol().ReadInode(n).Type() != kTypeDirectory) Raise(COMMON_HERE, Err::OpenError);
    // Directory ids show the root as 0; the Directory constructor turns it back into the inode
    // number.
    return n == kRootInode ? 0 : n;
}

FileSystemDriver::FileObject* ext2Driver::Directory::OpenFile(const char16_t* name) {
    const uint32_t n = Lookup(name);
    auto it = ext2_->OpenFiles().find(n);
    // An inode has one file object at a time, shared by all its opens. A second object would keep
    // its own size and block record, and the two would overwrite each other.
    if (it != ext2_->OpenFiles().end()) return it->second;
    return new File(ext2_, n);
}

FileSystemDriver::FileObject* ext2Driver::Directory::OpenFileAt(IteratorObject* at) {
    if (!at) Raise(COMMON_HERE, Err::Corrupted);
    return OpenFile(at->Name());
}

FileSystemDriver::FileObject* ext2Driver::Directory::OpenFileId(const file_identifier* id) {
    if (!id) Raise(COMMON_HERE, Err::Corrupted);
    return OpenFile(IdText(id));
}

namespace {

// Permissions of new entries: owner read-write, group read (0640);
// folders owner all, group read and search (0750). Links keep 0777, as
// every Linux tool makes them: their permissions are never used, and a
// moved or restored tree (which cannot set a link's mode) keeps its links
// as they were.
constexpr uint16_t kNewEntryPermissions = 0640;
constexpr uint16_t kNewFolderPermissions = 0750;
constexpr uint16_t kNewLinkPermissions = 0777;

// Reads the clock once, so the three times of a new inode are equal.
void Stamp(Inode& i) {
    const uint32_t now = uint32_t(::time(nullptr));
    i.atime = i.mtime = i.ctime = now;
}

// A new inode of mode entered under name; freed again when the entry
// cannot be added, so a failure leaves no orphan.
Inode MakeEntry(Volume& v, uint32_t dir_number, const std::string& name, uint16_t mode,
                uint16_t links, const std::function<void(Inode&)>& fill) {
    Inode dir = v.ReadInode(dir_number);
    Inode i = v.AllocateInode(dir_number, mode, links);
    try {
        // The inode is filled before its entry is added, so a name never leads to a half-built
        // directory or link. An empty fill is allowed and means nothing more to set up.
        Stamp(i);
        if (fill) fill(i);
        AddEntry(v, dir, name, i.number, mode);
    } catch (...) {
        // Covers a failure in fill as well as in AddEntry. The link count is cleared first because
        // no entry names this inode.
        i.links = 0;
        try {
            v.FreeInode(i);
        } catch (const Common::Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
    // The ".." of a new folder refers to its parent, which gains a link for it. The folder's own
    // two links, its entry and its ".", were given when it was allocated.
    if ((mode & kTypeMask) == kTypeDirectory) v.IncLinks(dir);
    v.StoreInode(i);
    v.StoreInode(dir);
    return i;
}

}  // namespace

std::string ext2Driver::Directory::Checked(const char16_t* name) {
    if (!name || !*name || IsDot(name)) Raise(COMMON_HERE, Err::DeleteError);
    return NativeName(name);
}

// An existing file is opened and cut to length 0, keeping its inode, mode and owner. Only when the
// name is not found is a new inode made.
FileSystemDriver::FileObject* ext2Driver::Directory::CreateFile(const char16_t* name) {
    const std::string native = Checked(name);
    try {
        FileObject* f = OpenFile(name);
        try {
            f->SetSize(0);
        } catch (...) {
            // With no opens counted nobody else holds the object, so it is deleted here; one that
            // is already open elsewhere must survive the failure.
            if (f->opens == 0) delete f;
            throw;
        }
        return f;
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
    }
    const Inode i =
        MakeEntry(ext2_->Vol(), inode_, native, kTypeRegular | kNewEntryPermissions, 1, nullptr);
    return new File(ext2_, i.number);
}

void ext2Driver::Directory::RemoveFile(const char16_t* name) {
    try {
        const std::string native = Checked(name);
        Volume& v = ext2_->Vol();
        const uint32_t n = Lookup(name);
        Inode target = ext2_->LoadInode(n);
        if (target.Type() == kTypeDirectory) Raise(COMMON_HERE, Err::DeleteError);
        Inode dir = v.ReadInode(inode_);
        // The entry goes before the link count drops, so an error between the two leaves a count
        // too high rather than a name for a freed inode.
        RemoveEntry(v, dir, native);
        v.StoreInode(dir);
        v.DecLinks(target);
        target.ctime = uint32_t(::time(nullptr));
        // When the last name goes while the file is open, the inode is saved with 0 links instead
        // of freed. The open object receives that count, and its destructor then frees the inode.
        if (target.links == 0 && !ext2_->OpenFiles().count(n))
            v.FreeInode(target);
        else
            ext2_->SaveInode(target);
    } catch (const Common::Error& e) {
        // A read-only or damaged volume is reported as such. Everything else, a missing name
        // included, becomes DeleteError.
        if (e.Code() == Err::ReadOnly || e.Code() == Err::Corrupted) throw;
        Raise(COMMON_HERE, Err::DeleteError);
    }
}

// Deletes the whole tree below the folder first, depth first and in reverse name order, then the
// folder itself. There is no rollback: if an entry cannot be removed, those already deleted stay
// deleted.
void ext2Driver::Directory::RemoveDirectory(const char16_t* name) {
    const std::string native = Checked(name);
    Volume& v = ext2_->Vol();
    const uint32_t n = Lookup(name);
    {
        Directory sub(ext2_, n);
        const std::vector<ListedEntry> all = sub.Entries();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (v.ReadInode(it->inode).Type() == kTypeDirectory)
                sub.RemoveDirectory(it->name.c_str());
            else
                sub.RemoveFile(it->name.c_str());
        }
    }
    // Read only now, because removing each subfolder lowered this folder's link count on the
    // volume. An emptied folder has exactly two links, its entry and its "."; any other count
    // stops the removal.
    Inode target = v.ReadInode(n);
    if (target.links != 2) Raise(COMMON_HERE, Err::DeleteError);
    Inode dir = v.ReadInode(inode_);
    RemoveEntry(v, dir, native);
    // The removed folder's ".." no longer refers to this directory.
    v.DecLinks(dir);
    v.StoreInode(dir);
    target.links = 0;
    v.FreeInode(target);
    ext2_->ForgetDirectory(n);
}

void ext2Driver::Directory::MakeDirectory(const char16_t* name) {
    const std::string native = Checked(name);
    try {
        Lookup(name);
        // This is thrown inside the try on purpose: the handler passes on everything but NotFound,
        // so only a free name reaches the creation below.
        Raise(COMMON_HERE, Err::AlreadyExists);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
    }
    MakeEntry(ext2_->Vol(), inode_, native, kTypeDirectory | kNewFolderPermissions, 2,
              [&](Inode& i) { InitDirectory(ext2_->Vol(), i, inode_); });
}

// Moves an entry within a directory or between two, without copying data. The inode keeps its
// number; only entries, the folder's ".." and the parents' link counts change. An existing new
// name is refused, not replaced.
void ext2Driver::Directory::Rename(const char16_t* name, DirectoryObject* target_object,
                                   const char16_t* new_name) {
    auto target = dynamic_cast<Directory*>(target_object);
    if (!target || IsDot(name) || IsDot(new_name)) Raise(COMMON_HERE, Err::DeleteError);
    try {
        Volume& v = ext2_->Vol();
        const std::string from = Checked(name);
        const std::string to = Checked(new_name);
        const uint32_t n = Lookup(name);
        bool exists = true;
        try {
            target->Lookup(new_name);
        } catch (const Common::Error& e) {
            if (e.Code() != Err::NotFound) throw;
            exists = false;
        }
        if (exists) Raise(COMMON_HERE, Err::AlreadyExists);
        Inode moved = ext2_->LoadInode(n);
        const bool folder = moved.Type() == kTypeDirectory;
        const bool across = target->InodeNumber() != inode_;
        // Moving a into a/b/c would cut the tree loose from the root. The walk goes from c to b to
        // a, meets the moved inode and refuses. The step limit ends the walk when damaged ".."
        // entries form a circle.
        if (folder && across) {
            // Not into itself or below it: walk up from the target.
            for (uint32_t up = target->InodeNumber(), steps = 0; up != kRootInode; ++steps) {
                if (up == n || steps > v.Geo().inodes_count) Raise(COMMON_HERE, Err::RenameError);
                bool found = false;
                for (const DirEntry& e : ReadDirectory(v, v.ReadInode(up)))
                    if (e.name == "..") {
                        up = e.inode;
                        found = true;
                        break;
                    }
                if (!found) Raise(COMMON_HERE, Err::Corrupted);
            }
        }
        // The new name first: when it cannot be added, the old one is
        // still there with its data.
        Inode to_dir = v.ReadInode(target->InodeNumber());
        AddEntry(v, to_dir, to, n, moved.mode);
        v.StoreInode(to_dir);
        // Read after the target was stored, because both may be the same directory. A copy taken
        // earlier would lack a block that AddEntry had just appended, and storing it would lose
        // the new name.
        Inode from_dir = v.ReadInode(inode_);
        RemoveEntry(v, from_dir, from);
        // Only a folder that changes parents affects link counts: its ".." now refers to the new
        // parent, so the old one loses a link and the new one gains it.
        if (folder && across) {
            SetParentEntry(v, moved, target->InodeNumber());
            v.DecLinks(from_dir);
            to_dir = v.ReadInode(target->InodeNumber());
            v.IncLinks(to_dir);
            v.StoreInode(to_dir);
        }
        v.StoreInode(from_dir);
        moved.ctime = uint32_t(::time(nullptr));
        ext2_->SaveInode(moved);
        if (folder) ext2_->ForgetPaths();
    } catch (const Common::Error& e) {
        // Other failures become RenameError, including a missing source and a new name that
        // already exists.
        if (e.Code() == Err::ReadOnly || e.Code() == Err::Corrupted) throw;
        Raise(COMMON_HERE, Err::RenameError);
    }
}

// Adds a second name for an existing inode. The source must exist and the new name must be free.
void ext2Driver::Directory::Link(const char16_t* name, DirectoryObject* source_object,
                                 const char16_t* source_name) {
    auto source = dynamic_cast<Directory*>(source_object);
    if (!source) Raise(COMMON_HERE, Err::DeleteError);
    const std::string native = Checked(name);
    source->Checked(source_name);
    Volume& v = ext2_->Vol();
    const uint32_t n = source->Lookup(source_name);
    bool exists = true;
    try {
        Lookup(name);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
        exists = false;
    }
    if (exists) Raise(COMMON_HERE, Err::AlreadyExists);
    Inode i = ext2_->LoadInode(n);
    // Folders cannot have further names, and an inode with no links is already on its way out.
    // These tests and the link limit come before AddEntry, so a refusal leaves the directory
    // unchanged.
    if (i.Type() == kTypeDirectory || i.links == 0) Raise(COMMON_HERE, Err::CreateError);
    if (i.links >= kMaxLinks) Raise(COMMON_HERE, Err::CreateError);
    Inode dir = v.ReadInode(inode_);
    // The entry is added before the count rises, so a directory that cannot take it leaves the
    // count as it was.
    AddEntry(v, dir, native, n, i.mode);
    v.StoreInode(dir);
    v.IncLinks(i);
    i.ctime = uint32_t(::time(nullptr));
    ext2_->SaveInode(i);
}

// Creates a link or, when the name already belongs to one, replaces its target in place and keeps
// the inode. A name of any other kind is refused.
void ext2Driver::Directory::Symlink(const char16_t* name, const char16_t* target) {
    const std::string native = Checked(name);
    bool ok = false;
    const std::string bytes = target ? NativeFromText(target, &ok) : std::string();
    // A null target leaves ok false and is refused here with the empty ones. The text must stay
    // shorter than one block.
    if (!ok || bytes.empty() || bytes.size() >= ext2_->Vol().Geo().block_size ||
        bytes.find('\0') != std::string::npos)
        Raise(COMMON_HERE, Err::OpenError);
    Volume& v = ext2_->Vol();
    uint32_t n = 0;
    try {
        n = Lookup(name);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
    }
    // The number stays 0 only when the lookup found nothing; a stored entry with inode 0 is never
    // listed.
    if (n != 0) {
        Inode i = v.ReadInode(n);
        if (i.Type() != kTypeSymlink) Raise(COMMON_HERE, Err::Corrupted);
        v.SetLinkTarget(i, bytes);
        i.ctime = uint32_t(::time(nullptr));
        v.StoreInode(i);
        return;
    }
    MakeEntry(v, inode_, native, kTypeSymlink | kNewLinkPermissions, 1,
              [&](Inode& i) { v.SetLinkTarget(i, bytes); });
}

void ext2Driver::Directory::SetMode(const char16_t* name, uint32_t mode) {
    Inode i = ext2_->LoadInode(Lookup(name));
    // Only the low 12 bits, permissions and the special bits above them, come from the caller. The
    // type bits stay, so a file cannot be turned into a folder: 0100640 with 0755 becomes 0100755.
    i.mode = uint16_t((i.mode & kTypeMask) | (mode & 0x0FFF));
    i.ctime = uint32_t(::time(nullptr));
    ext2_->SaveInode(i);
}

void ext2Driver::Directory::SetTimes(const char16_t* name, int64_t modified, int64_t accessed) {
    Inode i = ext2_->LoadInode(Lookup(name));
    for (int64_t t : {modified, accessed})
        if (t < 0 || t / 1000 > int64_t(UINT32_MAX)) Raise(COMMON_HERE, Err::NotSupported);
    if (modified) i.mtime = uint32_t(modified / 1000);
    if (accessed) i.atime = uint32_t(accessed / 1000);
    i.ctime = uint32_t(::time(nullptr));
    // Through the driver, so that an open file of the inode keeps them.
    ext2_->SaveInode(i);
}

void ext2Driver::Directory::SetOwner(const char16_t* name, uint32_t uid, uint32_t gid) {
    Inode i = ext2_->LoadInode(Lookup(name));
    i.uid = uid;
    i.gid = gid;
    i.ctime = uint32_t(::time(nullptr));
    ext2_->SaveInode(i);
}

void ext2Driver::Directory::SetSecurity(const char16_t* name, const void* data, uint32_t length) {
    Inode i = ext2_->LoadInode(Lookup(name));
    // The call may change the inode record as well as the block, so the record is saved afterwards
    // through the driver.
    ext2_->Vol().SetAttributeBlock(i, static_cast<const uint8_t*>(data), length);
    ext2_->SaveInode(i);
}

// Makes device nodes, FIFOs and sockets. Other types are refused before an inode is allocated.
void ext2Driver::Directory::MakeNode(const char16_t* name, uint32_t type, uint32_t mode,
                                     uint32_t major, uint32_t minor) {
    const std::string native = Checked(name);
    bool exists = true;
    try {
        Lookup(name);
    } catch (const Common::Error& e) {
        if (e.Code() != Err::NotFound) throw;
        exists = false;
    }
    if (exists) Raise(COMMON_HERE, Err::CreateError);
    uint16_t kind = 0;
    switch (type) {
        case FileType::CharDevice:
            kind = kTypeCharDevice;
            break;
        case FileType::BlockDevice:
            kind = kTypeBlockDevice;
            break;
        case FileType::Fifo:
            kind = 0x1000;
            break;
        case FileType::Socket:
            kind = 0xC000;
            break;
        default:
            Raise(COMMON_HERE, Err::CreateError);
    }
    Volume& v = ext2_->Vol();
    MakeEntry(v, inode_, native, uint16_t(kind | (mode & 0x0FFF)), 1, [&](Inode& i) {
        // Only the two device kinds carry a major and minor number; for the others both arguments
        // are ignored.
        if (kind == kTypeCharDevice || kind == kTypeBlockDevice) v.SetDeviceNumber(i, major, minor);
    });
}

FileSystemDriver::BackupObject* ext2Driver::Directory::CreateBackupObject(IteratorObject* at,
                                                                          uint32_t) {
    // Without an iterator the backup is of this directory itself. Regular files are refused here
    // and go through File::CreateBackupObject instead.
    const uint32_t n = at ? Lookup(at->Name()) : inode_;
    if (ext2_->Vol().ReadInode(n).Type() == kTypeRegular) Raise(COMMON_HERE, Err::NotSupported);
    return new InodeBackup(ext2_, n);
}

void ext2Driver::Directory::SetAttributes(const char16_t*, uint32_t) {
    Raise(COMMON_HERE, Err::NotSupported);
}

// Iterator

ext2Driver::Iterator::Iterator(ext2Driver* driver, std::vector<ListedEntry> entries, size_t index)
    : ext2_(driver), entries_(std::move(entries)), index_(index) {}

// Loads the inode on first use and keeps it until Next moves on, so listing names alone reads no
// inodes. Methods that use inode_ directly must call this first.
const Inode& ext2Driver::Iterator::Current() {
    if (!loaded_) {
        inode_ = ext2_->Vol().ReadInode(entries_.at(index_).inode);
        loaded_ = true;
    }
    return inode_;
}

void ext2Driver::Iterator::Request(FileSys::SecurityRequestMessage* request) {
    // Cleared before anything can fail, so the request never keeps data from an earlier entry. No
    // attributes means a null pointer and length 0.
    request->data.reset();
    request->length = 0;
    const Inode& i = Current();
    // Also the attributes kept in the inode record: a copy of the block
    // alone lost them.
    const std::vector<uint8_t> block = ext2_->Vol().AllAttributes(i);
    if (block.empty()) return;
    request->data = std::make_unique<uint8_t[]>(block.size());
    std::memcpy(request->data.get(), block.data(), block.size());
    request->length = uint32_t(block.size());
}

// On the last entry it raises EndOfFile and stays there, so the current entry remains readable.
void ext2Driver::Iterator::Next() {
    if (index_ + 1 >= entries_.size()) Raise(COMMON_HERE, Err::EndOfFile);
    ++index_;
    loaded_ = false;
}

file_identifier* ext2Driver::Iterator::MakeId() {
    return new the_identifier(entries_.at(index_).name.c_str(), nullptr, 0);
}

// The pointer refers to the iterator's own list and stays valid after Next, until the iterator is
// deleted.
const char16_t* ext2Driver::Iterator::Name() {
    return entries_.at(index_).name.c_str();
}

uint64_t ext2Driver::Iterator::Size() {
    return Current().size;
}

uint64_t ext2Driver::Iterator::AllocatedSize() {
    // Sectors count 512 bytes whatever the block size, so 8 sectors are 4096 bytes. For a sparse
    // file this can be less than Size.
    return uint64_t(Current().sectors) * 512;
}

uint32_t ext2Driver::Iterator::Kind() {
    return KindOf(Current().mode);
}

int64_t ext2Driver::Iterator::ModifyTime() {
    // Widened to 64 bits before multiplying, as seconds times 1000 do not fit in 32.
    return int64_t(Current().mtime) * 1000;
}

// Reports the inode's change time as the creation time.
int64_t ext2Driver::Iterator::CreateTime() {
    return int64_t(Current().ctime) * 1000;
}

int64_t ext2Driver::Iterator::AccessTime() {
    return int64_t(Current().atime) * 1000;
}

bool ext2Driver::Iterator::Hidden() {
    // Reading the first character needs a non-empty name, which Entries and Lookup both ensure.
    return entries_.at(index_).name[0] == u'.';
}

uint64_t ext2Driver::Iterator::RecordPosition() {
    return entries_.at(index_).inode;
}

uint32_t ext2Driver::Iterator::Mode() {
    return Current().mode;
}

uint64_t ext2Driver::Iterator::LinkCount() {
    return Current().links;
}

uint32_t ext2Driver::Iterator::Uid() {
    return Current().uid;
}

uint32_t ext2Driver::Iterator::Gid() {
    return Current().gid;
}

// Gives 0 for anything but a device node. The call to Current also loads inode_, which is passed
// on below.
uint32_t ext2Driver::Iterator::DeviceMajor() {
    const uint16_t t = Current().Type();
    if (t != kTypeCharDevice && t != kTypeBlockDevice) return 0;
    uint32_t major = 0, minor = 0;
    ext2_->Vol().DeviceNumber(inode_, major, minor);
    return major;
}

uint32_t ext2Driver::Iterator::DeviceMinor() {
    const uint16_t t = Current().Type();
    if (t != kTypeCharDevice && t != kTypeBlockDevice) return 0;
    uint32_t major = 0, minor = 0;
    ext2_->Vol().DeviceNumber(inode_, major, minor);
    return minor;
}

const char16_t* ext2Driver::Iterator::LinkTarget() {
    if (Current().Type() != kTypeSymlink) return nullptr;
    const std::string bytes = ext2_->Vol().LinkTarget(inode_);
    bool ok = false;
    // Kept in a member so that the returned pointer outlives the call; the next LinkTarget call on
    // a link replaces it.
    target_ = TextFromNative(bytes.c_str(), &ok);
    if (!ok) Raise(COMMON_HERE, Err::Corrupted);
    return target_.c_str();
}

// File

ext2Driver::File::File(ext2Driver* driver, uint32_t inode)
    : ext2_(driver), inode_(driver->Vol().ReadInode(inode)) {
    if (inode_.Type() != kTypeRegular) Raise(COMMON_HERE, Err::Corrupted);
    // Registered only after the type check: a constructor that throws runs no destructor, and the
    // map would be left with a dangling pointer.
    ext2_->OpenFiles()[inode_.number] = this;
}

ext2Driver::File::~File() {
    // Removed from the map first, so that no lookup can find an object being destroyed, even if
    // the work below fails.
    ext2_->OpenFiles().erase(inode_.number);
    try {
        // Removed while open: its blocks and number go with the last open.
        if (inode_.links == 0)
            ext2_->Vol().FreeInode(inode_);
        else
            Flush();
    } catch (const Common::Error&) {
        // Only a read-only or damaged volume refuses; nothing was changed
        // then.
    }
}

uint64_t ext2Driver::File::GetSize() {
    return inode_.size;
}

uint64_t ext2Driver::File::SectorOf(uint64_t offset) {
    return ext2_->Vol().SectorOf(inode_, offset);
}

std::vector<FileSys::AllocatedRange> ext2Driver::File::Allocate(uint64_t start, uint64_t length) {
    return ext2_->Vol().AllocationMap(inode_, start, length);
}

void ext2Driver::File::ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    // A read reaching past the end stops there, as the adapters expect.
    done = 0;
    if (offset >= inode_.size || length == 0) return;
    // With a size of 1000, a read of 200 bytes at 900 returns 100. At or past the end it returns 0
    // bytes and no error.
    const uint64_t n = std::min<uint64_t>(length, inode_.size - offset);
    ext2_->Vol().ReadFile(inode_, offset, buffer, n);
    done = uint32_t(n);
}

// A write can fail part way, on a full volume for instance. The bytes that did get written are
// still reported and the inode is marked changed before the error goes on, so a grown size or new
// blocks are not forgotten.
void ext2Driver::File::WriteAt(const void* buffer, uint64_t offset, uint32_t length,
                               uint32_t& done) {
    uint64_t written = 0;
    done = 0;
    try {
        ext2_->Vol().WriteFile(inode_, offset, buffer, length, written);
    } catch (...) {
        done = uint32_t(written);
        if (written) Touched();
        throw;
    }
    done = uint32_t(written);
    if (written) Touched();
}

void ext2Driver::File::SetSize(uint64_t length) {
    ext2_->Vol().SetSize(inode_, length);
    // Also for the same size: the file was set, as a truncating open does.
    Touched();
}

void ext2Driver::File::Touched() {
    // The data changed: a backup that compares modification times must see
    // it. The change time stays, it is shown as the creation time.
    inode_.mtime = uint32_t(::time(nullptr));
    modified_ = true;
}

void ext2Driver::File::SetTimes(int64_t modified, int64_t created, int64_t accessed) {
    ext2_->Vol().SetTimes(inode_, modified, accessed, created);
    modified_ = true;
}

FileSystemDriver::BackupObject* ext2Driver::File::CreateBackupObject(uint32_t) {
    // The backup object is given only the inode number, so changes held in this object are stored
    // on the volume first.
    Flush();
    return new InodeBackup(ext2_, inode_.number);
}

// The mark is cleared only after the store succeeds, so a failed one is tried again at the next
// flush.
void ext2Driver::File::Flush() {
    if (!modified_) return;
    ext2_->Vol().StoreInode(inode_);
    modified_ = false;
}

}  // namespace ext2
