#include "file/filesys/ext2/ext2_objects.h"

#include <algorithm>

#include "file/filesys/errors.h"
#include "file/native_name.h"
#include "file/the_identifier.h"

namespace ext2 {

using FileSys::Raise;
namespace Err = Processor::Err;

namespace {

[[noreturn]] void NoDirectoryChanges(uint64_t where) {
    Raise(where, Err::ReadOnly);
}

bool IsDot(const char16_t* name) {
    return name && name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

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

uint32_t ext2Driver::Directory::Lookup(const char16_t* name) {
    if (!name || !*name || IsDot(name)) Raise(COMMON_HERE, Err::DeleteError);
    const std::string native = NativeName(name);
    Volume& v = ext2_->Vol();
    for (const DirEntry& e : ReadDirectory(v, v.ReadInode(inode_)))
        if (e.name == native && e.name != "." && e.name != "..") return e.inode;
    Raise(COMMON_HERE, Err::NotFound);
}

FileSystemDriver::IteratorObject* ext2Driver::Directory::List() {
    std::vector<ListedEntry> all = Entries();
    if (all.empty()) Raise(COMMON_HERE, Err::EndOfFile);
    return new Iterator(ext2_, std::move(all), 0);
}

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
    return n == kRootInode ? 0 : n;
}

FileSystemDriver::FileObject* ext2Driver::Directory::OpenFile(const char16_t* name) {
    const uint32_t n = Lookup(name);
    auto it = ext2_->OpenFiles().find(n);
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

FileSystemDriver::FileObject* ext2Driver::Directory::CreateFile(const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::RemoveFile(const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::RemoveDirectory(const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::MakeDirectory(const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::Rename(const char16_t*, DirectoryObject*, const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::Link(const char16_t*, DirectoryObject*, const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::Symlink(const char16_t*, const char16_t*) {
    NoDirectoryChanges(COMMON_HERE);
}
void ext2Driver::Directory::SetAttributes(const char16_t*, uint32_t) {
    Raise(COMMON_HERE, Err::NotSupported);
}

// Iterator

ext2Driver::Iterator::Iterator(ext2Driver* driver, std::vector<ListedEntry> entries, size_t index)
    : ext2_(driver), entries_(std::move(entries)), index_(index) {}

const Inode& ext2Driver::Iterator::Current() {
    if (!loaded_) {
        inode_ = ext2_->Vol().ReadInode(entries_.at(index_).inode);
        loaded_ = true;
    }
    return inode_;
}

void ext2Driver::Iterator::Next() {
    if (index_ + 1 >= entries_.size()) Raise(COMMON_HERE, Err::EndOfFile);
    ++index_;
    loaded_ = false;
}

file_identifier* ext2Driver::Iterator::MakeId() {
    return new the_identifier(entries_.at(index_).name.c_str(), nullptr, 0);
}

const char16_t* ext2Driver::Iterator::Name() {
    return entries_.at(index_).name.c_str();
}

uint64_t ext2Driver::Iterator::Size() {
    return Current().size;
}

uint64_t ext2Driver::Iterator::AllocatedSize() {
    return uint64_t(Current().sectors) * 512;
}

uint32_t ext2Driver::Iterator::Kind() {
    return KindOf(Current().mode);
}

int64_t ext2Driver::Iterator::ModifyTime() {
    return int64_t(Current().mtime) * 1000;
}

int64_t ext2Driver::Iterator::CreateTime() {
    return int64_t(Current().ctime) * 1000;
}

int64_t ext2Driver::Iterator::AccessTime() {
    return int64_t(Current().atime) * 1000;
}

bool ext2Driver::Iterator::Hidden() {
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
    target_ = TextFromNative(bytes.c_str(), &ok);
    if (!ok) Raise(COMMON_HERE, Err::Corrupted);
    return target_.c_str();
}

// File

ext2Driver::File::File(ext2Driver* driver, uint32_t inode)
    : ext2_(driver), inode_(driver->Vol().ReadInode(inode)) {
    if (inode_.Type() != kTypeRegular) Raise(COMMON_HERE, Err::Corrupted);
    ext2_->OpenFiles()[inode_.number] = this;
}

ext2Driver::File::~File() {
    ext2_->OpenFiles().erase(inode_.number);
    try {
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

void ext2Driver::File::ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) {
    // A read reaching past the end stops there, as the adapters expect.
    done = 0;
    if (offset >= inode_.size || length == 0) return;
    const uint64_t n = std::min<uint64_t>(length, inode_.size - offset);
    ext2_->Vol().ReadFile(inode_, offset, buffer, n);
    done = uint32_t(n);
}

void ext2Driver::File::WriteAt(const void* buffer, uint64_t offset, uint32_t length,
                               uint32_t& done) {
    uint64_t written = 0;
    done = 0;
    try {
        ext2_->Vol().WriteFile(inode_, offset, buffer, length, written);
    } catch (...) {
        done = uint32_t(written);
        if (written) modified_ = true;
        throw;
    }
    done = uint32_t(written);
    modified_ = true;
}

void ext2Driver::File::SetSize(uint64_t length) {
    ext2_->Vol().SetSize(inode_, length);
    modified_ = true;
}

void ext2Driver::File::SetTimes(int64_t modified, int64_t created, int64_t accessed) {
    ext2_->Vol().SetTimes(inode_, modified, accessed, created);
    modified_ = true;
}

void ext2Driver::File::Flush() {
    if (!modified_) return;
    ext2_->Vol().StoreInode(inode_);
    modified_ = false;
}

}  // namespace ext2
