/*
 * Reaches folders from a root directory in two ways. PathComponents splits a relative path and
 * OpenFolderBelow walks it one component at a time, while OpenShareFolder hands a share path whole
 * to the root's own lookup. Failure is answered as null.
 */
#include "file/dir_path.h"

// Empty components vanish: "a//b\c/" gives a, b, c, and a path of separators alone gives nothing.
std::vector<std::u16string> PathComponents(const std::u16string& path) {
    std::vector<std::u16string> out;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'/' || c == u'\\') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

std::unique_ptr<rio_dir> OpenFolderBelow(rio_dir* root, const std::vector<std::u16string>& parts,
                                         size_t count) {
    if (!root || count > parts.size()) return nullptr;
    std::unique_ptr<rio_dir> at(root->OpenDirectory(u"."));
    // Clears whatever root holds, including an error from before the call. With count 0 the
    // reopened root itself is the result.
    root->ResetError();
    for (size_t i = 0; at && i < count; ++i) {
        if (parts[i] == u"." || parts[i] == u"..") return nullptr;
        std::unique_ptr<rio_dir> next(at->OpenDirectory(parts[i].c_str()));
        at->ResetError();
        if (!next || next->Failed()) return nullptr;
        // An opened directory object is not yet taken as proof that the folder exists; it must
        // also produce its own entry before the walk goes on.
        std::unique_ptr<i_dir::iterator> self(next->GetOwnEntry());
        if (!self || self->Failed()) return nullptr;
        at = std::move(next);
    }
    return at;
}

bool IsSharePath(const std::u16string& path) {
    return path.size() > 2 && (path[0] == u'\\' || path[0] == u'/') &&
           (path[1] == u'\\' || path[1] == u'/');
}

namespace {

// The writable view of a folder when it has one, else the folder.
std::unique_ptr<rio_dir> Writable(std::unique_ptr<rio_dir> folder) {
    std::unique_ptr<rio_dir> writable(folder->OpenWritable());
    folder->ResetError();
    if (writable && writable->Succeeded()) return writable;
    return folder;
}

// The folder of the whole path (it ends in a separator), null when the
// lookup leaves a name over or fails.
std::unique_ptr<rio_dir> LookUp(rio_dir* root, const std::u16string& path) {
    // The closing separator leaves an empty last component, so a full lookup opens the named
    // folder itself and rest ends at the terminator.
    const char16_t* rest = path.c_str();
    std::unique_ptr<rio_dir> folder(root->OpenPathDirectory(&rest));
    root->ResetError();
    if (!folder || folder->Failed() || (rest && *rest)) return nullptr;
    return folder;
}

}  // namespace

std::unique_ptr<rio_dir> OpenShareFolder(rio_dir* root, const std::u16string& path, bool create) {
    if (!root || !IsSharePath(path)) return nullptr;
    std::u16string whole = path;
    while (whole.size() > 2 && (whole.back() == u'\\' || whole.back() == u'/')) whole.pop_back();
    // For "\\SRV\share\new\" the trimmed text has its last separator at 11, so the name is "new"
    // and the parent path "\\SRV\share\".
    const size_t cut = whole.find_last_of(u"/\\");
    const std::u16string name = whole.substr(cut + 1);
    if (name == u"." || name == u"..") return nullptr;
    if (std::unique_ptr<rio_dir> folder = LookUp(root, whole + u"\\"))
        return Writable(std::move(folder));
    // In "\\SRV" the last separator is at 1, part of the leading pair: there is no parent to
    // create anything in.
    if (!create || cut < 2) return nullptr;
    // The last folder is made in its parent, then looked up as a whole.
    std::unique_ptr<rio_dir> parent = LookUp(root, whole.substr(0, cut + 1));
    if (!parent) return nullptr;
    parent->MakeDirectory(name.c_str(), nullptr);
    const bool made = parent->Succeeded();
    parent->ResetError();
    if (!made) return nullptr;
    std::unique_ptr<rio_dir> folder = LookUp(root, whole + u"\\");
    return folder ? Writable(std::move(folder)) : nullptr;
}
