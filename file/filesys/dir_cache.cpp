/*
 * Turns driver paths into directory objects and runs the operations that must keep the caches
 * right. The longest prefix with a cached id is looked up, then the remaining components are
 * resolved one by one through their parent's object. Objects sit in a map by id and also in a list
 * ordered by use, from which unpinned ones are trimmed. A resolved directory comes back unpinned,
 * so a caller that needs it past another resolution must pin it.
 */
#include "file/filesys/dir_cache.h"

#include <string>

#include "file/filesys/errors.h"

class DirectoryCacheAccess {
public:
    using Dir = FileSystemDriver::DirectoryObject;
    static std::map<uint32_t, Dir*>& Set(FileSystemDriver* d) { return d->directories_; }
    static std::map<std::u16string, uint32_t>& Paths(FileSystemDriver* d) { return d->path_cache_; }
    static uint32_t& Count(FileSystemDriver* d) { return d->directory_count_; }
    static void Touch(FileSystemDriver* d, Dir* o) {
        auto& lru = d->lru_;
        // Past this test o has a more recently used neighbour, so o->more_ is not null below.
        if (lru.most == o) return;
        (o->less_ ? o->less_->more_ : lru.least) = o->more_;
        o->more_->less_ = o->less_;
        o->less_ = lru.most;
        o->more_ = nullptr;
        lru.most->more_ = o;
        lru.most = o;
    }
    // Deletes unpinned objects from the least recently used end while more
    // than the limit live.
    static void Trim(FileSystemDriver* d) {
        for (Dir* o = d->lru_.least; o && d->directory_count_ > FileSys::kDirectoryObjectLimit;) {
            // The destructor unlinks o and lowers directory_count_, so the successor is read first
            // and the loop's limit test sees each deletion.
            Dir* next = o->more_;
            if (o->Count() == 0) {
                d->directories_.erase(o->Id());
                delete o;
            }
            o = next;
        }
    }
};

namespace FileSys {
namespace {

using Dir = FileSystemDriver::DirectoryObject;
using Access = DirectoryCacheAccess;

struct Split {
    std::u16string directory;
    std::u16string name;
};

// Cuts at the last slash: "/a/b" gives "/a" and "b", "/a" gives "/" and "a". "/a/" is refused, as
// its name would be empty.
Split SplitPath(const std::u16string& path) {
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || slash + 1 == path.size())
        Raise(COMMON_HERE, Processor::Err::OpenError);
    return {slash == 0 ? std::u16string(u"/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::u16string Text(const char16_t* p) {
    if (!p) Raise(COMMON_HERE, Processor::Err::OpenError);
    return std::u16string(p);
}

// The id of every level of a normalised path (without leading "/"), from
// the root, through the path cache and filling it. Calls visit (id) at
// each level; stops early when it answers true.
template <class Visit>
uint32_t Walk(FileSystemDriver* d, const std::u16string& rest, size_t pos, uint32_t id,
              Visit visit) {
    auto& paths = Access::Paths(d);
    while (pos < rest.size()) {
        size_t slash = rest.find(u'/', pos);
        size_t end = slash == std::u16string::npos ? rest.size() : slash;
        // An empty component, as in "a//b", stops here; a single trailing slash ends the loop
        // instead and is accepted.
        if (end == pos) Raise(COMMON_HERE, Processor::Err::OpenError);
        std::u16string prefix = rest.substr(0, end);
        auto hit = paths.find(prefix);
        if (hit != paths.end()) {
            id = hit->second;
        } else {
            std::u16string component = rest.substr(pos, end - pos);
            // A throw here stores nothing for the failing component, so a missing name or a file
            // gets no cache entry.
            id = GetDirectory(d, id)->SubdirectoryId(component.c_str());
            paths[prefix] = id;
        }
        if (visit(id)) return id;
        pos = slash == std::u16string::npos ? rest.size() : slash + 1;
    }
    return id;
}

std::u16string Normalised(FileSystemDriver* d, const std::u16string& path) {
    if (path.empty() || path[0] != u'/') Raise(COMMON_HERE, Processor::Err::OpenError);
    std::u16string rest = path.substr(1);
    if (!rest.empty()) d->NormalizePath(rest);
    return rest;
}

}  // namespace

Dir* GetDirectory(FileSystemDriver* d, uint32_t id) {
    auto& set = Access::Set(d);
    auto it = set.find(id);
    if (it != set.end()) {
        Access::Touch(d, it->second);
        return it->second;
    }
    // The DirectoryObject constructor appends the new object to the use list, so a miss needs no
    // Touch. The count may pass the limit until ResolvePath trims.
    Dir* o = d->CreateDirectoryObject(id);
    if (!o) Raise(COMMON_HERE, Processor::Err::OpenError);
    set.emplace(id, o);
    return o;
}

Dir* ResolvePath(FileSystemDriver* d, const char16_t* path) {
    std::u16string rest = Normalised(d, Text(path));
    uint32_t id = 0;
    size_t pos = 0;
    auto& paths = Access::Paths(d);
    // The longest cached prefix that ends at a component boundary.
    for (size_t cut = rest.size(); cut > 0;) {
        auto hit = paths.find(rest.substr(0, cut));
        if (hit != paths.end()) {
            id = hit->second;
            // For "a/b/c" with "a/b" cached, cut is 3 and pos becomes 4, the start of "c". A hit
            // on the whole path leaves Walk nothing to do.
            pos = cut == rest.size() ? cut : cut + 1;
            break;
        }
        size_t slash = rest.rfind(u'/', cut - 1);
        if (slash == std::u16string::npos) break;
        cut = slash;
    }
    id = Walk(d, rest, pos, id, [](uint32_t) { return false; });
    Dir* result = GetDirectory(d, id);
    if (paths.size() > kPathCacheLimit) paths.clear();
    if (Access::Count(d) > kDirectoryObjectLimit) {
        // With eight other objects pinned and this one not, nine live and Trim would delete the
        // very object about to be returned.
        DirectoryPin keep(result);
        Access::Trim(d);
    }
    return result;
}

void ClearPathCache(FileSystemDriver* d) {
    Access::Paths(d).clear();
}

void PathSymlink(FileSystemDriver* d, const char16_t* path, const char16_t* target) {
    Processor::ScopedLock lock(d->DriverLock());
    Split s = SplitPath(Text(path));
    Dir* dir = ResolvePath(d, s.directory.c_str());
    DirectoryPin pin(dir);
    dir->Symlink(s.name.c_str(), target);
}

void PathLink(FileSystemDriver* d, const char16_t* first, const char16_t* second) {
    Processor::ScopedLock lock(d->DriverLock());
    Split a = SplitPath(Text(first));
    Split b = SplitPath(Text(second));
    Dir* da = ResolvePath(d, a.directory.c_str());
    DirectoryPin pin_a(da);
    // Resolving the second path may trim the cache, which is why the first directory is already
    // pinned.
    Dir* db = a.directory == b.directory ? da : ResolvePath(d, b.directory.c_str());
    DirectoryPin pin_b(db);
    da->Link(a.name.c_str(), db, b.name.c_str());
}

void PathRename(FileSystemDriver* d, const char16_t* old_path, const char16_t* new_path) {
    Processor::ScopedLock lock(d->DriverLock());
    std::u16string from = Text(old_path), to = Text(new_path);
    if (from.size() < 2 || to.size() < 2) Raise(COMMON_HERE, Processor::Err::RenameError);
    Split a = SplitPath(from);
    Split b = SplitPath(to);
    Dir* da = ResolvePath(d, a.directory.c_str());
    DirectoryPin pin_a(da);
    Dir* db = a.directory == b.directory ? da : ResolvePath(d, b.directory.c_str());
    DirectoryPin pin_b(db);

    // A directory is never moved into itself or below itself.
    auto& paths = Access::Paths(d);
    // Assumed until SubdirectoryId answers OpenError, which is taken to mean that the entry is no
    // directory; other errors end the rename.
    bool is_directory = true;
    uint32_t moved = 0;
    std::u16string key = Normalised(d, from);
    if (auto hit = paths.find(key); hit != paths.end()) {
        moved = hit->second;
    } else {
        try {
            moved = da->SubdirectoryId(a.name.c_str());
            paths[key] = moved;
        } catch (const Common::Error& e) {
            if (e.Code() != Processor::Err::OpenError) throw;
            is_directory = false;
        }
    }
    if (is_directory && da != db && db->Id() != 0) {
        // Starts at the root, not at a cached prefix, because each level's id must be compared.
        // Renaming "/a" to "/a/b/c" meets the id of "/a" at the first level and is refused.
        Walk(d, Normalised(d, b.directory), 0, 0, [&](uint32_t id) {
            if (id == moved) Raise(COMMON_HERE, Processor::Err::RenameError);
            return false;
        });
    }
    // Cached paths through a renamed directory would still lead to its id under the old name. The
    // destructor clears them even when Rename throws, and runs before the lock is released.
    struct ClearAfter {
        std::map<std::u16string, uint32_t>& paths;
        bool on;
        ~ClearAfter() {
            if (on) paths.clear();
        }
    } clear{paths, is_directory};
    da->Rename(a.name.c_str(), db, b.name.c_str());
}

void PathRemoveDirectory(FileSystemDriver* d, const char16_t* path) {
    Processor::ScopedLock lock(d->DriverLock());
    std::u16string text = Text(path);
    if (text.size() < 2) Raise(COMMON_HERE, Processor::Err::DeleteError);
    Split s = SplitPath(text);
    Dir* dir = ResolvePath(d, text.c_str());
    if (dir->Count() != 0 || dir->Id() == 0) Raise(COMMON_HERE, Processor::Err::DeleteError);
    bool empty = false;
    try {
        // An empty directory shows itself by List throwing EndOfFile; an iterator that does come
        // back proves an entry and is deleted at once.
        delete dir->List();
    } catch (const Common::Error& e) {
        if (e.Code() != Processor::Err::EndOfFile)
            RaiseCaused(COMMON_HERE, Processor::Err::DeleteError, e);
        empty = true;
    }
    if (!empty) Raise(COMMON_HERE, Processor::Err::DeleteError);
    uint32_t id = dir->Id();
    // Map entry, cached paths and object go before the removal on the volume, so nothing cached
    // stands for a directory that is gone. If RemoveDirectory throws, a later lookup builds them
    // again.
    Access::Set(d).erase(id);
    auto& paths = Access::Paths(d);
    for (auto it = paths.begin(); it != paths.end();)
        it = it->second == id ? paths.erase(it) : std::next(it);
    delete dir;
    ResolvePath(d, s.directory.c_str())->RemoveDirectory(s.name.c_str());
}

}  // namespace FileSys
