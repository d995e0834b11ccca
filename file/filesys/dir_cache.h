// The directory caches of a driver and the path operations that involve
// two directories or the caches themselves.
//
// Driver paths are UTF-16, start with "/" and name one directory level per
// component; "/" is the root. Two bounded caches per driver: directory
// objects by id (at most 8 unpinned ones survive a path resolution) and
// directory ids by normalised path (a 257th entry clears them all). A
// directory object's count is its pin count: pinned objects are never
// deleted.
#pragma once

#include <cstdint>

#include "file/filesys/driver.h"

namespace FileSys {

constexpr size_t kPathCacheLimit = 256;
constexpr uint32_t kDirectoryObjectLimit = 8;

// Under the driver lock. The cached object for an id, made on a miss.
FileSystemDriver::DirectoryObject* GetDirectory(FileSystemDriver* driver, uint32_t id);
// Under the driver lock. The directory a path names (not pinned). A path
// that does not start with "/" or has an empty component is 0x40007; a
// missing or non-directory component gives SubdirectoryId's error, and the
// prefixes resolved so far stay cached.
FileSystemDriver::DirectoryObject* ResolvePath(FileSystemDriver* driver, const char16_t* path);

// Under the driver lock. Forgets every cached path (after a change that
// can rename a directory behind the cache's back, such as a new short
// name).
void ClearPathCache(FileSystemDriver* driver);

// These take the driver lock themselves.
void PathSymlink(FileSystemDriver* driver, const char16_t* path, const char16_t* target);
// Link is called on the first path's directory with the first name, the
// second path's directory and the second name.
void PathLink(FileSystemDriver* driver, const char16_t* first, const char16_t* second);
// 0x40009 for the root and for a directory moved into its own subtree.
void PathRename(FileSystemDriver* driver, const char16_t* old_path, const char16_t* new_path);
// 0x40008 for the root, a pinned (open) directory, a directory with an
// entry or whose listing fails.
void PathRemoveDirectory(FileSystemDriver* driver, const char16_t* path);

// Pins a directory object for a scope.
class DirectoryPin {
public:
    explicit DirectoryPin(FileSystemDriver::DirectoryObject* o) noexcept : o_(o) {
        if (o_) o_->AddRef();
    }
    DirectoryPin(const DirectoryPin&) = delete;
    DirectoryPin& operator=(const DirectoryPin&) = delete;
    ~DirectoryPin() {
        if (o_) o_->Release();
    }

private:
    FileSystemDriver::DirectoryObject* o_;
};

}  // namespace FileSys
