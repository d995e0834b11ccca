/*
 * Queues the replacement of a file by one written beside it, and supplies the file access that
 * later carries such operations out. da_queue_file_replacement resolves both paths, checks that
 * they share a folder on one holder, and hands the layer a delete and a rename relative to that
 * file system's top. DirectoryOpener gives a holder's files as a FolderFiles, over the kernel's
 * mount or a built-in driver. Directory objects keep an error state, so the code here reads the
 * result and then resets it before the next operation.
 */
#include "processor/diskadm/da_file_replacement.h"

#include <vector>

#include "file/dir.h"
#include "file/dir_path.h"
#include "file/filesys/probe/driver_probe.h"
#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_find_dir.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/string.h"
#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/holder_of_device.h"
#include "storage/volume_local_dir.h"

using namespace DaProcessor;

namespace {

// Folder removal goes no deeper than this.
constexpr int kMaxDepth = 256;

std::u16string Join(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (const std::u16string& p : parts) {
        if (!out.empty()) out += u'/';
        out += p;
    }
    return out;
}

// Empty when there is no directory or it has no native path.
std::u16string NativePath(i_dir* d) {
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    return p ? std::u16string(p) : std::u16string();
}

// The folder's components below the top of its file system; false when
// the top's path does not lead to it.
bool RelativeToTop(i_dir* folder, i_dir* top, std::vector<std::u16string>* out) {
    // Compares whole components, so /mnt/v is no prefix of /mnt/vol. With top /mnt/v and folder
    // /mnt/v/a/b the answer is a, b; for the top itself it is empty, which still counts as
    // success.
    const std::vector<std::u16string> here = PathComponents(NativePath(folder));
    const std::vector<std::u16string> base = PathComponents(NativePath(top));
    if (base.size() > here.size()) return false;
    for (size_t i = 0; i < base.size(); ++i)
        if (base[i] != here[i]) return false;
    out->assign(here.begin() + std::ptrdiff_t(base.size()), here.end());
    return true;
}

// Unknown stands for a missing entry. The reset keeps a failed lookup from being taken for the
// failure of a later operation on the same folder.
uint32_t EntryType(rio_dir* folder, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(folder->FindEntry(name.c_str()));
    const bool found = it && it->Succeeded();
    const uint32_t type = found ? it->GetType() : FileType::Unknown;
    folder->ResetError();
    return type;
}

// Unknown needs its own test because the range check alone does not rule it out.
bool IsFolderType(uint32_t type) {
    return type >= FileType::Directory && type != FileType::Unknown;
}

// The files of a holder below a folder of its file system.
class FolderFiles final : public VolumeFiles {
public:
    // A driver key of 0 means there is no built-in driver to write back, as with a kernel mount.
    FolderFiles(std::unique_ptr<rio_dir> root, uint32_t driver_key)
        : root_(std::move(root)), driverKey_(driver_key) {}
    ~FolderFiles() override {
        // What the built-in driver still holds goes to the volume now, not
        // at the end of the process.
        if (volume_fs_driver* d = driverKey_ ? FindVolumeLocalDriver(driverKey_) : nullptr)
            d->write_back();
    }

    // Looks the last component up in its parent folder. An empty path would name the root itself
    // and is answered kOther, which the callers of KindOf refuse to act on.
    Kind KindOf(const std::u16string& path) override {
        std::vector<std::u16string> parts = PathComponents(path);
        if (parts.empty()) return Kind::kOther;
        std::unique_ptr<rio_dir> folder = OpenFolderBelow(root_.get(), parts, parts.size() - 1);
        if (!folder) return Kind::kMissing;
        const uint32_t type = EntryType(folder.get(), parts.back());
        if (type == FileType::Unknown) return Kind::kMissing;
        if (type == FileType::Regular) return Kind::kFile;
        if (IsFolderType(type)) return Kind::kDirectory;
        return Kind::kOther;
    }

    bool Remove(const std::u16string& path) override {
        std::vector<std::u16string> parts = PathComponents(path);
        if (parts.empty()) return false;
        std::unique_ptr<rio_dir> folder = OpenFolderBelow(root_.get(), parts, parts.size() - 1);
        return folder && RemoveEntry(folder.get(), parts.back(), 0);
    }

    bool Rename(const std::u16string& path, const std::u16string& new_name) override {
        std::vector<std::u16string> parts = PathComponents(path);
        if (parts.empty()) return false;
        std::unique_ptr<rio_dir> folder = OpenFolderBelow(root_.get(), parts, parts.size() - 1);
        if (!folder) return false;
        // The new name is a bare name, so the entry stays in its folder.
        folder->Rename(parts.back().c_str(), new_name.c_str());
        const bool ok = folder->Succeeded();
        folder->ResetError();
        return ok;
    }

private:
    // A link is removed itself; a folder with its content.
    static bool RemoveEntry(rio_dir* folder, const std::u16string& name, int depth) {
        if (IsFolderType(EntryType(folder, name))) {
            // The entry named by the caller is depth 0, so folders at depths 0 to 255 are opened
            // and one at 256 fails the removal.
            if (depth >= kMaxDepth) return false;
            std::unique_ptr<rio_dir> sub(folder->OpenDirectory(name.c_str()));
            folder->ResetError();
            if (!sub) return false;
            // Names are gathered first and the iterator released, so that entries are not removed
            // from a folder still being iterated.
            std::vector<std::u16string> names;
            std::unique_ptr<i_dir::iterator> it(sub->Iterate());
            for (; it && it->Succeeded(); it->Next()) {
                const char16_t* n = it->GetName();
                if (n && std::u16string(n) != u"." && std::u16string(n) != u"..")
                    names.push_back(n);
            }
            it.reset();
            sub->ResetError();
            // Stops at the first failure; what was removed before it stays removed.
            for (const std::u16string& n : names)
                if (!RemoveEntry(sub.get(), n, depth + 1)) return false;
            // The folder's own handle is closed before the folder is removed through its parent.
            sub.reset();
            folder->RemoveDirectory(name.c_str());
        } else {
            folder->RemoveFile(name.c_str());
        }
        const bool ok = folder->Succeeded();
        folder->ResetError();
        return ok;
    }

    std::unique_ptr<rio_dir> root_;
    uint32_t driverKey_;
};

class DirectoryOpener final : public VolumeFilesOpener {
public:
    std::unique_ptr<VolumeFiles> Open(uint32_t holder_id) override {
        holder* h = find_holder_by_id(holder_id);
        if (!h) return nullptr;
        // The kernel's mount comes first, so a mounted device is not also written by a built-in
        // driver.
        const std::string mounted = kernel_mount_point_of_holder(h);
        if (!mounted.empty())
            return std::make_unique<FolderFiles>(std::make_unique<posix_dir>(mounted), 0);
        std::unique_ptr<i_dir> top(GetVolumeLocalDir(FileSys::kAnyDriverOpener, holder_id, false));
        if (!top) return nullptr;
        std::unique_ptr<rio_dir> writable(top->OpenWritable());
        top->ResetError();
        if (!writable) return nullptr;
        // The holder's id doubles as the driver key, which makes the destructor write the driver
        // back.
        return std::make_unique<FolderFiles>(std::move(writable), holder_id);
    }
};

}  // namespace

namespace DaProcessor {

VolumeFilesOpener& DirectoryFilesOpener() {
    // Built on first use and kept until the program ends, so callers may hold its address.
    static DirectoryOpener opener;
    return opener;
}

std::unique_ptr<VolumeFiles> FilesBelow(rio_dir* root) {
    if (!root) return nullptr;
    // Reopening "." gives FolderFiles a directory object of its own to delete, while the caller
    // keeps root.
    std::unique_ptr<rio_dir> again(root->OpenDirectory(u"."));
    root->ResetError();
    return again ? std::make_unique<FolderFiles>(std::move(again), 0) : nullptr;
}

}  // namespace DaProcessor

int da_queue_file_replacement(rio_dir* root, const std::u16string& written,
                              const std::u16string& final_path) {
    const std::vector<std::u16string> w = PathComponents(written), f = PathComponents(final_path);
    if (!root || w.empty() || f.empty()) return 0;
    // Opens the parent folders only; the last components are looked up by name. The final file
    // need not exist, but the written one must.
    std::unique_ptr<rio_dir> wfolder = OpenFolderBelow(root, w, w.size() - 1);
    std::unique_ptr<rio_dir> ffolder = OpenFolderBelow(root, f, f.size() - 1);
    if (!wfolder || !ffolder) return 0;
    // The written file replaces the final one by a rename in their folder.
    if (EntryType(wfolder.get(), w.back()) != FileType::Regular) return 0;
    if (wfolder->CompareDirectory(ffolder.get()) != 0) return 0;
    // Id 0 means the folder lies on no known holder.
    const uint32_t id = HolderIdOfDirectory(wfolder.get());
    if (id == 0 || HolderIdOfDirectory(ffolder.get()) != id) return 0;
    std::unique_ptr<i_dir> top(FindVolumeTop(ffolder.get(), id));
    std::vector<std::u16string> inside;
    if (!top || !RelativeToTop(ffolder.get(), top.get(), &inside)) return 0;
    // One prefix serves both, as the folders were found to be the same. With inside "etc", written
    // "conf.tmp" and final "conf", the texts are "etc/conf" and "etc/conf.tmp|conf".
    std::vector<std::u16string> final_parts = inside, written_parts = inside;
    final_parts.push_back(f.back());
    written_parts.push_back(w.back());
    const std::u16string delete_text = Join(final_parts);
    const std::u16string rename_text = Join(written_parts) + u"|" + f.back();
    // Both texts are tested before either is handed over, so a refused name, such as one with a
    // colon or a bar, cannot leave a delete queued without its rename.
    if (!FileOperationAcceptable(DaParam::kFileDelete, delete_text) ||
        !FileOperationAcceptable(DaParam::kFileRename, rename_text))
        return 0;
    // The id selects the holder the two operations apply to, so it goes first and its error is
    // checked before they follow.
    da_set_param(DaParam::kId, id);
    if (da_get_param(DaParam::kError) != 0) return 0;
    // Delete precedes rename so that the final name is free when the written file takes it.
    da_set_param(DaParam::kFileDelete, da_make_text(delete_text));
    da_set_param(DaParam::kFileRename, da_make_text(rename_text));
    return 1;
}

int da_queue_file_replacement(const std::u16string& written, const std::u16string& final_path) {
    if (rio_dir* root = ProgramMountRoot())
        return da_queue_file_replacement(root, written, final_path);
    // Without a mount root, paths are taken from the local root; this object lives until the call
    // below has returned.
    posix_dir local("/");
    return da_queue_file_replacement(&local, written, final_path);
}
