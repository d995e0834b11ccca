#include "file/dir_path.h"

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
    root->ResetError();
    for (size_t i = 0; at && i < count; ++i) {
        if (parts[i] == u"." || parts[i] == u"..") return nullptr;
        std::unique_ptr<rio_dir> next(at->OpenDirectory(parts[i].c_str()));
        at->ResetError();
        if (!next || next->Failed()) return nullptr;
        std::unique_ptr<i_dir::iterator> self(next->GetOwnEntry());
        if (!self || self->Failed()) return nullptr;
        at = std::move(next);
    }
    return at;
}
