/*
 * Answers path questions on one volume through a root folder that Mount opens on first use and
 * keeps in root_ until Unmount. Paths are split at the volume's separator, checked by
 * IsConfinedPath before they reach the root, and opened as folder objects that the calls here
 * release or hand to the caller. Errors left on the shared root by control, space and preload
 * calls are cleared, so that one failure does not show in the next question. OpenFolderCreating
 * also remembers the last folder it walked, and that memory must go whenever the root or the
 * holder changes.
 */
#include "storage/filemove/mounter.h"

#include <vector>

#include "file/control_codes.h"
#include "processor/errors_runtime.h"
#include "storage/volume_local_dir.h"

namespace quarta_operation {

namespace {

const volume_driver_opener* g_driver_opener = nullptr;

// The opener is kept by pointer and read at each mount, so it must outlive every mount made
// through it. Without one installed, the default opening answers null.
rio_dir* OpenThroughVolumeDir(uint32_t holder_id) {
    if (!g_driver_opener) return nullptr;
    std::unique_ptr<i_dir> dir(GetVolumeLocalDir(*g_driver_opener, holder_id, false));
    if (!dir || dir->Failed()) return nullptr;
    return dir->OpenWritable();
}

MounterRootOpener g_root_opener = &OpenThroughVolumeDir;

bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Empty components are dropped, so doubled or trailing separators do no harm: "a//b/" gives "a"
// and "b".
std::vector<std::u16string> Components(const std::u16string& path, char16_t separator) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// Null puts the default back. A root that is already open is not affected; the opener is used at
// the next mount.
void SetMounterRootOpener(MounterRootOpener opener) {
    g_root_opener = opener ? opener : &OpenThroughVolumeDir;
}

void SetMounterDriverOpener(const volume_driver_opener* opener) {
    g_driver_opener = opener;
}

bool IsConfinedPath(const std::u16string& path) {
    if (path.empty()) return true;
    if (IsSep(path[0])) return false;
    size_t start = 0;
    // The loop runs one past the end so that the last component is checked like the others: in
    // "a/..", start is 2 when i reaches 4, and the two characters compared are "..". A name such
    // as "a..b" passes.
    for (size_t i = 0; i <= path.size(); ++i) {
        // Later calls take the path as a C string and would see only the part before a NUL, not
        // the text checked here.
        if (i < path.size() && path[i] == 0) return false;
        if (i == path.size() || IsSep(path[i])) {
            if (path.compare(start, i - start, u"..") == 0) return false;
            // A drive-letter form ("C:") would be absolute to some folders.
            if (i - start >= 2 && path[start + 1] == u':' && start == 0) return false;
            start = i + 1;
        }
    }
    return true;
}

Mounter::~Mounter() = default;

// The id is read only when Mount opens a root, so an open root stays in use until Unmount.
void Mounter::SetHolder(uint32_t id) {
    if (id != holder_id_) {
        holder_id_ = id;
        made_folder_.clear();
    }
}

// A failed opening leaves root_ null, so the next call tries again.
bool Mounter::Mount() {
    if (!root_) root_.reset(g_root_opener(holder_id_));
    return root_ != nullptr;
}

bool Mounter::Unmount() {
    if (!root_) return true;
    control_message release{ControlTag::ReleaseMedium};
    root_->Control(&release);
    // A folder that is no driver's (a kernel mount) has nothing to write.
    const bool ok = root_->Succeeded() || root_->Error().Code() == Processor::Err::NotSupported;
    // The result is taken before this line, because ResetError clears the state it is read from.
    root_->ResetError();
    root_.reset();
    made_folder_.clear();
    return ok;
}

bool Mounter::Flush() {
    if (!root_) return true;
    control_message release{ControlTag::ReleaseMedium};
    root_->Control(&release);
    const bool ok = root_->Succeeded() || root_->Error().Code() == Processor::Err::NotSupported;
    root_->ResetError();
    return ok;
}

// Asking for the separator may mount the volume, and so may SplitPath and EnsureTrailingSeparator,
// which build on it.
char16_t Mounter::GetSeparator() {
    return Mount() ? root_->GetSeparator() : u'/';
}

std::pair<std::u16string, std::u16string> Mounter::SplitPath(const std::u16string& path) {
    if (path.empty()) return {};
    char16_t sep = GetSeparator();
    std::u16string p = path;
    // One final separator is dropped so that a folder path yields the folder's own name. A lone
    // separator becomes empty here and gives two empty parts.
    if (p.back() == sep) p.pop_back();
    size_t cut = p.rfind(sep);
    if (cut == std::u16string::npos) return {std::u16string(), p};
    return {p.substr(0, cut + 1), p.substr(cut + 1)};
}

// An empty path becomes a lone separator, which is no longer the relative root; callers that mean
// the root must test for empty first.
void Mounter::EnsureTrailingSeparator(std::u16string& path) {
    char16_t sep = GetSeparator();
    if (path.empty() || path.back() != sep) path.push_back(sep);
}

// A volume that fails the device message counts as not direct. The mover list then opens objects
// to see whether they can be moved.
bool Mounter::IsDirectAccess() {
    if (!Mount() || root_->Failed()) return false;
    DeviceMessage m;
    root_->Control(&m);
    bool ok = root_->Succeeded();
    root_->ResetError();
    if (!ok) return false;
    return m.sector_device != 0 || (m.reserved3 == 0 && m.major == 0 && m.minor == 0);
}

bool Mounter::Exists(const std::u16string& path) {
    auto [folder, name] = SplitPath(path);
    return Exists(folder, name);
}

bool Mounter::Exists(const std::u16string& folder, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(GetEntry(folder, name));
    return it && it->Succeeded();
}

i_dir::iterator* Mounter::GetEntry(const std::u16string& path) {
    auto [folder, name] = SplitPath(path);
    return GetEntry(folder, name);
}

i_dir::iterator* Mounter::GetEntry(const std::u16string& folder, const std::u16string& name) {
    // OpenFolder checks the folder part alone, so the name is held here to a single component that
    // does not climb.
    if (name == u".." || name.find(GetSeparator()) != std::u16string::npos) return nullptr;
    std::unique_ptr<rio_dir> dir(OpenFolder(folder));
    if (!dir || dir->Failed()) return nullptr;
    // An empty name stands for the folder itself and gives an iterator over its entries; an empty
    // path thus lists the root.
    return name.empty() ? dir->Iterate() : dir->FindEntry(name.c_str());
}

std::u16string Mounter::GetNativePath(const std::u16string& path) {
    auto [folder, name] = SplitPath(path);
    std::unique_ptr<rio_dir> dir(OpenFolder(folder));
    if (!dir || dir->Failed()) return {};
    const char16_t* native = dir->GetNativePath();
    if (!native) return {};
    std::u16string out = native;
    // Native paths are joined with '/' whatever the volume's separator is: "/mnt/x" and "f" give
    // "/mnt/x/f".
    if (!out.empty() && out.back() != u'/' && !name.empty()) out.push_back(u'/');
    return out + name;
}

uint32_t Mounter::GetType(const std::u16string& path) {
    auto [folder, name] = SplitPath(path);
    return GetType(folder, name);
}

uint32_t Mounter::GetType(const std::u16string& folder, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(GetEntry(folder, name));
    // A missing entry, a refused path and a failed lookup all give this same type.
    if (!it || it->Failed()) return FileType::UnspecifiedDirectory;
    return it->GetType();
}

rio_dir* Mounter::OpenFolderCreating(const std::u16string& path) {
    if (!IsConfinedPath(path) || !Mount()) return nullptr;
    const char16_t sep = root_->GetSeparator();
    std::vector<std::u16string> parts;
    std::u16string joined;
    for (std::u16string& part : Components(path, sep)) {
        // Leaving "." out gives "a/./b/" and "a/b/" the same joined form, so both match
        // made_folder_.
        if (part == u".") continue;
        joined += part;
        joined.push_back(sep);
        parts.push_back(std::move(part));
    }
    if (!joined.empty() && joined == made_folder_) {
        // Walked and checked by the last call: the mover never removes or
        // replaces a folder it made, so it is still no link.
        rio_dir* again = root_->OpenDirectory(joined.c_str());
        if (again && again->Succeeded()) return again;
        delete again;
        // The remembered folder no longer opens, so it is forgotten and the full walk below
        // decides.
        made_folder_.clear();
    }
    std::unique_ptr<rio_dir> current(root_->OpenDirectory(u"."));
    if (!current || current->Failed()) return nullptr;
    for (const std::u16string& part : parts) {
        // The result is ignored on purpose, since the folder may exist already; the lookup that
        // follows decides whether a usable folder is there.
        current->MakeDirectory(part.c_str(), nullptr);
        current->ResetError();
        // Never through a link: a link made on the target (or found there)
        // would lead the move out of the volume.
        std::unique_ptr<i_dir::iterator> it(current->FindEntry(part.c_str()));
        if (!it || it->Failed() || it->GetType() < FileType::Directory) return nullptr;
        uint32_t attributes = it->GetAttributes();
        if (attributes != FileAttribute::Unknown && (attributes & 0x400)) return nullptr;
        std::unique_ptr<rio_dir> next(current->OpenDirectory(part.c_str()));
        if (!next || next->Failed()) return nullptr;
        current = std::move(next);
    }
    // Set only after every component passed, as the shortcut above skips the link checks for this
    // path.
    made_folder_ = joined;
    return current.release();
}

rio_dir* Mounter::OpenFolder(const std::u16string& path) {
    if (!IsConfinedPath(path) || !Mount()) return nullptr;
    return root_->OpenDirectory(path.empty() ? u"." : path.c_str());
}

rio_dir* Mounter::OpenFolder(const std::u16string& folder, const std::u16string& name) {
    // The parts are joined as they are, so a folder that is not empty must end with the separator.
    return OpenFolder(folder + name);
}

rio_file* Mounter::OpenFile(const std::u16string& path) {
    // An empty path names the root, which is no file.
    if (path.empty() || !IsConfinedPath(path) || !Mount()) return nullptr;
    return root_->OpenFileReadWrite(path.c_str(), false);
}

rio_file* Mounter::OpenFile(const std::u16string& folder, const std::u16string& name) {
    return OpenFile(folder + name);
}

void Mounter::Preload(const std::u16string& folder, const std::u16string& name, uint64_t length) {
    const std::u16string path = folder + name;
    if (name.empty() || length == 0 || !IsConfinedPath(path) || !Mount()) return;
    std::unique_ptr<si_file> f(root_->OpenFile(path.c_str(), false));
    root_->ResetError();
    if (!f || f->Failed()) return;
    PreloadMessage m;
    m.length = length;
    f->Control(&m);
}

// Gives the available figure, not the free one, and 0 when the volume cannot be mounted.
uint64_t Mounter::GetFreeBytes() {
    if (!Mount()) return 0;
    uint64_t total = 0, free = 0, available = 0;
    root_->GetSpace(&total, &free, &available);
    root_->ResetError();
    return available;
}

// An unconfined path counts as having a link, so callers refuse it; a volume that cannot be
// mounted gives false.
bool Mounter::HasLinkComponent(const std::u16string& path) {
    if (!IsConfinedPath(path)) return true;
    if (!Mount()) return false;
    std::unique_ptr<rio_dir> current(root_->OpenDirectory(u"."));
    for (const std::u16string& part : Components(path, root_->GetSeparator())) {
        if (!current || current->Failed()) return true;
        if (part == u".") continue;
        std::unique_ptr<i_dir::iterator> it(current->FindEntry(part.c_str()));
        if (!it || it->Failed()) return false;  // the rest does not exist
        uint32_t type = it->GetType();
        uint32_t attributes = it->GetAttributes();
        if (type == FileType::SymLink ||
            (attributes != FileAttribute::Unknown && (attributes & 0x400)))
            return true;
        // Nothing can lie below an entry that is not a folder, so the walk ends without a link.
        if (type < FileType::Directory) return false;
        // The new folder is opened from the old one before reset deletes the old one.
        current.reset(current->OpenDirectory(part.c_str()));
    }
    return false;
}

}  // namespace quarta_operation
