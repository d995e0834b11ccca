#include "migrend/impl/win_sources.h"

#include "file/dir.h"
#include "file/list_union_dir.h"
#include "file/target_path.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/windows_registry.h"

namespace Migrend {

namespace {

std::unique_ptr<rio_dir> Fresh(rio_dir* dir) {
    if (!dir) return nullptr;
    std::unique_ptr<rio_dir> own(dir->OpenDirectory(u"."));
    dir->ResetError();
    if (!own || own->Failed()) return nullptr;
    return own;
}

// The folders DevicePath names, in its order.
std::vector<std::unique_ptr<rio_dir>> DevicePathFolders(rio_dir* root, rio_dir* windows) {
    std::vector<std::unique_ptr<rio_dir>> found;
    // A registry of its own, read-only and gone before the answer: the
    // installation's registry writes the same file.
    std::unique_ptr<WindowsRegistry> registry = WindowsRegistry::Create(windows, true);
    RegistryKey* software = registry ? registry->GetSoftwareKey() : nullptr;
    std::unique_ptr<RegistryKey> version =
        software ? software->OpenKey(u"Microsoft\\Windows\\CurrentVersion") : nullptr;
    if (!version) return found;
    uint32_t type = 0, size = 0;
    if (!version->QueryValue(u"DevicePath", type, nullptr, size) || size < 2 ||
        (type != RegType::String && type != RegType::ExpandString))
        return found;
    std::optional<std::vector<std::u16string>> texts = version->QueryTexts(u"DevicePath");
    if (!texts || texts->empty()) return found;
    std::vector<std::u16string> pieces;
    if (!SplitText(texts->front(), u";", pieces)) return found;
    for (const std::u16string& piece : pieces) {
        std::unique_ptr<rio_dir> dir = ResolveTargetPath(root, windows, piece);
        if (dir) found.push_back(std::move(dir));
    }
    return found;
}

}  // namespace

bool SplitText(std::u16string_view text, std::u16string_view separators,
               std::vector<std::u16string>& pieces) {
    if (text.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (separators.find(text[i]) == std::u16string_view::npos) continue;
        pieces.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    pieces.emplace_back(text.substr(start));
    return true;
}

std::unique_ptr<rio_dir> ResolveTargetPath(rio_dir* root, rio_dir* windows,
                                           std::u16string_view path) {
    std::vector<std::u16string> pieces;
    if (!SplitText(path, u"\\/", pieces)) return nullptr;
    rio_dir* start = nullptr;
    if (pieces[0].empty()) {
        // "\" alone or "\\server": not a folder of this volume.
        if (pieces.size() < 2 || pieces[1].empty()) return nullptr;
        start = root;
    } else if (EqualIgnoringCase(pieces[0], u"%SystemDrive%")) {
        start = root;
    } else if (EqualIgnoringCase(pieces[0], u"%SystemRoot%")) {
        start = windows;
    } else {
        return nullptr;  // a drive letter, another variable, a relative name
    }
    std::u16string rest;
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        // ".." and the like would lead out of the volume.
        if (!TargetPath::IsPlainComponent(pieces[i])) return nullptr;
        if (!rest.empty()) rest += u'\\';
        rest += pieces[i];
    }
    if (rest.empty()) return Fresh(start);
    return TargetPath::OpenDirectory(start, rest);
}

std::unique_ptr<WinSources> WinSources::Create(rio_dir* root, const std::u16string& windows_name) {
    std::unique_ptr<WinSources> sources(new WinSources());
    sources->root_ = Fresh(root);
    if (sources->root_) sources->windows_ = TargetPath::OpenDirectory(root, windows_name);
    return sources;
}

WinSources::~WinSources() {
    color_.reset();
    system_.reset();
    drivers_.reset();
    driver_cache_.reset();
    inf_search_.reset();
    windows_.reset();
    root_.reset();
}

rio_dir* WinSources::Open(std::unique_ptr<rio_dir>& slot, rio_dir* base, std::u16string_view path) {
    if (!slot && base) slot = TargetPath::OpenDirectory(base, path);
    return slot.get();
}

rio_dir* WinSources::GetSystemDir() {
    return Open(system_, windows_.get(), u"system32");
}

rio_dir* WinSources::GetDriversDir() {
    return Open(drivers_, windows_.get(), u"system32\\drivers");
}

rio_dir* WinSources::GetDriverCacheDir() {
    return Open(driver_cache_, windows_.get(), u"Driver Cache");
}

rio_dir* WinSources::GetColorDir() {
    return Open(color_, GetSystemDir(), u"spool\\drivers\\color");
}

rio_dir* WinSources::GetInfSearchDir() {
    if (inf_search_ || !windows_) return inf_search_.get();
    std::vector<std::unique_ptr<rio_dir>> found = DevicePathFolders(root_.get(), windows_.get());
    if (found.size() == 1) {
        inf_search_ = std::move(found.front());
    } else if (found.size() > 1) {
        std::vector<rio_dir*> members;
        for (auto& dir : found) members.push_back(dir.release());
        inf_search_ = std::make_unique<list_union_dir>(std::move(members));
    } else {
        inf_search_ = TargetPath::OpenDirectory(windows_.get(), u"inf");
    }
    return inf_search_.get();
}

}  // namespace Migrend
