// The INF files of one folder, each parsed once and handed out on every
// later request for the same path (compared ignoring case).
//
// Paths come from outside (driver disks, and INFs naming other INFs with
// LayoutFile or Include): only a relative path of plain components is
// opened, so no INF outside the folder is ever read through the cache.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "file/dir.h"
#include "migrend/impl/inf.h"

namespace Migrend {

class InfCache {
public:
    // The folder is not owned and must outlive the cache. With checksum,
    // the INFs carry their files' checksums.
    InfCache(i_dir* folder, bool checksum);
    InfCache(const InfCache&) = delete;
    InfCache& operator=(const InfCache&) = delete;

    i_dir* GetDirectory() const { return folder_; }
    // The path under which the cache first opened an INF; none for an INF
    // it did not hand out.
    const std::u16string* GetInfPath(const Inf* inf) const;
    // The INF of a name or a relative path inside the folder (either
    // separator); none, with a level-4 trace, when the path leaves the
    // folder or the file cannot be opened or parsed. Failures are not
    // remembered: a later call tries again. The cache owns what it gives.
    const Inf* OpenInf(std::u16string_view path);

private:
    struct Less {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    i_dir* folder_;
    uint32_t flags_;
    std::map<std::u16string, std::unique_ptr<Inf>, Less> infs_;
};

// None for no folder.
std::unique_ptr<InfCache> CreateInfCache(i_dir* folder, bool checksum);

// Splits a relative path at '/' and '\' into plain components (each passes
// is_confined_entry_name); false for an absolute path, a drive form, an
// empty component, "." or "..".
bool SplitConfinedPath(std::u16string_view path, std::vector<std::u16string>& parts);

}  // namespace Migrend
