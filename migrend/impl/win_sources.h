// The folders of the Windows system being prepared: its Windows folder,
// system32, system32\drivers, the driver cabinet cache, the colour-profile
// folder, and the folder (or the union of folders) in which its INF files
// are looked up. Folders are opened on first use and kept; one that cannot
// be opened is tried again at the next call. Every getter's folder stays
// owned by the WinSources.
//
// Every path, the Windows folder's name included, is opened through
// file/target_path.h: found ignoring case, never above the volume's root.
// The INF search path comes from the system's own registry ("DevicePath"
// of Microsoft\Windows\CurrentVersion in SOFTWARE): each of its pieces
// must begin with "%SystemRoot%", "%SystemDrive%" or one separator and
// continue with plain names only; any other piece resolves to nothing.
// Nothing here throws.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class rio_dir;

namespace Migrend {

class WinSources {
public:
    // Over the root folder of the restored volume and the name of its
    // Windows folder; without a root every getter gives none.
    static std::unique_ptr<WinSources> Create(rio_dir* root, const std::u16string& windows_name);
    ~WinSources();
    WinSources(const WinSources&) = delete;
    WinSources& operator=(const WinSources&) = delete;

    rio_dir* GetWindowsDir() { return windows_.get(); }
    rio_dir* GetSystemDir();
    rio_dir* GetDriversDir();
    rio_dir* GetDriverCacheDir();
    // The folders of "DevicePath" that exist (a union, in the value's order,
    // when there are several), else the "inf" folder of the Windows folder.
    rio_dir* GetInfSearchDir();
    rio_dir* GetColorDir();

private:
    WinSources() = default;
    rio_dir* Open(std::unique_ptr<rio_dir>& slot, rio_dir* base, std::u16string_view path);

    std::unique_ptr<rio_dir> root_;
    std::unique_ptr<rio_dir> windows_;
    std::unique_ptr<rio_dir> inf_search_;
    std::unique_ptr<rio_dir> driver_cache_;
    std::unique_ptr<rio_dir> drivers_;
    std::unique_ptr<rio_dir> system_;
    std::unique_ptr<rio_dir> color_;
};

// Cuts the text at every character of separators, appending each piece
// (empty ones too) to pieces. False, with nothing appended, for an empty
// text.
bool SplitText(std::u16string_view text, std::u16string_view separators,
               std::vector<std::u16string>& pieces);

// The folder of one INF search path piece of the target (see above); none
// when it does not resolve.
std::unique_ptr<rio_dir> ResolveTargetPath(rio_dir* root, rio_dir* windows,
                                           std::u16string_view path);

}  // namespace Migrend
