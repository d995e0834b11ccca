// A volume of the storage model reached by path, for the executor that
// moves files between volumes: on first use the mounter opens the root
// folder of its holder and answers path-based questions on it. Paths are
// relative to the volume root, in UTF-16, with the volume's separator;
// folder paths end with it. The executor unmounts before every partition
// change; the next use mounts again.
//
// Paths that reach the mounter come from the journal and from batch texts
// and so are not trusted: every operation refuses an absolute path and a
// ".." component (answering as for a missing object), and
// OpenFolderCreating never passes through a component that is a symbolic
// link or a reparse point. HasLinkComponent lets a caller refuse a path
// whose existing components include one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "file/dir.h"

struct volume_driver_opener;

namespace quarta_operation {

// Opens the root folder of a holder (owned by the caller), or null. The
// default opens it through GetVolumeLocalDir with the driver opener below.
using MounterRootOpener = rio_dir* (*)(uint32_t holder_id);
void SetMounterRootOpener(MounterRootOpener opener);
// The general file-system driver opener the default root opener passes on;
// the layer that owns the drivers installs it.
void SetMounterDriverOpener(const volume_driver_opener* opener);

// Whether a path given from outside stays inside the volume lexically: not
// absolute, no ".." component, no NUL. Both '/' and '\' count as separators
// here, whatever the volume's own is.
bool IsConfinedPath(const std::u16string& path);

class Mounter {
public:
    explicit Mounter(uint32_t holder_id = 0) : holder_id_(holder_id) {}
    Mounter(const Mounter&) = delete;
    Mounter& operator=(const Mounter&) = delete;
    virtual ~Mounter();

    virtual void SetHolder(uint32_t id);
    uint32_t Holder() const { return holder_id_; }
    virtual bool IsDirectAccess();
    virtual bool Exists(const std::u16string& path);
    virtual bool Exists(const std::u16string& folder, const std::u16string& name);
    // New iterators owned by the caller, or null.
    virtual i_dir::iterator* GetEntry(const std::u16string& path);
    virtual i_dir::iterator* GetEntry(const std::u16string& folder, const std::u16string& name);
    virtual std::u16string GetNativePath(const std::u16string& path);
    virtual uint32_t GetType(const std::u16string& path);
    virtual uint32_t GetType(const std::u16string& folder, const std::u16string& name);
    virtual rio_dir* OpenFolderCreating(const std::u16string& path);
    virtual rio_dir* OpenFolder(const std::u16string& path);
    virtual rio_dir* OpenFolder(const std::u16string& folder, const std::u16string& name);
    virtual rio_file* OpenFile(const std::u16string& path);
    virtual rio_file* OpenFile(const std::u16string& folder, const std::u16string& name);
    virtual uint64_t GetFreeBytes();
    // Asks the volume to read the start of a file ahead (a hint: opened for
    // reading only, nothing reported).
    virtual void Preload(const std::u16string& folder, const std::u16string& name, uint64_t length);
    // Writes what the volume's driver still holds, then closes the root:
    // the partition may be resized or deleted next, and a driver that
    // wrote its cache after that would overwrite the changed file system.
    // False if the write failed (the root is closed all the same).
    virtual bool Unmount();
    // Writes what the volume's driver holds and keeps the root open: what
    // was written so far is on the disk afterwards. True as well for a
    // folder that is no driver's (a kernel mount has its own), or when no
    // root is open.
    virtual bool Flush();

    // Whether the root is open (or could be opened now).
    bool Mount();
    // '/' when the volume cannot be opened.
    char16_t GetSeparator();
    // a/b/ -> (a/, b); b -> ("", b); "" -> ("", "").
    std::pair<std::u16string, std::u16string> SplitPath(const std::u16string& path);
    void EnsureTrailingSeparator(std::u16string& path);
    std::u16string ParentOf(const std::u16string& path) { return SplitPath(path).first; }
    std::u16string NameOf(const std::u16string& path) { return SplitPath(path).second; }
    // Whether an existing component of the path is a symbolic link or a
    // reparse point (or cannot be examined).
    bool HasLinkComponent(const std::u16string& path);

private:
    uint32_t holder_id_;
    std::unique_ptr<rio_dir> root_;
    // The folder the last OpenFolderCreating walked and checked, in the
    // volume's separators with a final one; forgotten with the root.
    std::u16string made_folder_;
};

}  // namespace quarta_operation
