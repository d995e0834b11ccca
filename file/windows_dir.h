// The base of every directory with Windows path semantics: "\" separators
// ("/" accepted too), drive letters and reserved device names matched
// without regard to case, and the Windows naming restrictions. It carries
// its own absolute path, normalised and always ending with "\":
//   - empty: the root above the drives;
//   - drive form "X:\" and components (X upper-case);
//   - server form "\\" and components ("\\server\", "\\server\share\dir\");
//   - raw form "\\?\" and at least one component.
// Every name given to a derived directory is resolved by CombinePath, which
// holds all the rules.
#pragma once

#include <cstdint>
#include <string>

#include "file/dir.h"

class windows_dir : public rio_dir {
public:
    class root_iterator;

    windows_dir() = default;
    windows_dir(const windows_dir&) = delete;
    windows_dir& operator=(const windows_dir&) = delete;
    ~windows_dir() override;

    // Combines this directory's path with name into a normalised absolute
    // path; false (result untouched) when the name is invalid.
    bool CombinePath(const char16_t* name, std::u16string& result) const;
    // The same rules from any base path.
    static bool CombinePath(const std::u16string& base, const char16_t* name,
                            std::u16string& result);
    // One name that CombinePath appends as one component: not empty, no
    // separator or forbidden character, not only dots and spaces.
    static bool IsSingleName(const char16_t* name);

    // Null (0x40007) for a null identifier or one without a name text;
    // otherwise OpenDirectory of the identifier's name.
    rio_dir* OpenDirectoryById(const file_identifier* id) override;
    // Opens the directory up to the last "/", "\" or ":" of *path and moves
    // *path past it; without one, a new directory at this same path.
    rio_dir* OpenPathDirectory(const char16_t** path) override;
    // The path text (empty at the root above the drives).
    const char16_t* GetNativePath() override { return path_.c_str(); }

    const std::u16string& Path() const noexcept { return path_; }

protected:
    std::u16string path_;
};

// The entry of the root above the drives: an empty name of kind 138.
class windows_dir::root_iterator : public i_dir::iterator {
public:
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u""; }
    int64_t GetSize() override { return 0; }
    uint32_t GetType() override { return FileType::DriveLetterRoot; }
};
