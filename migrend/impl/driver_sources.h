// The files a driver brings, for one INF install section: the INF, its
// catalog, and every file its CopyFiles directives (and those of its
// .CoInstallers section) name, each with the source disk and folder that
// SourceDisksFiles and SourceDisksNames give.
//
// Driver disks are outside input and the layers above copy what these
// records name: a file name must be a plain entry name (else the INF is
// invalid, 0x1D019A), and a disk path or subdirectory must be relative with
// plain components (else that listing gives no record).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/dir.h"
#include "migrend/impl/inf.h"

namespace Migrend {

struct SourceDiskInfo {
    std::u16string description;  // %name% substituted
    std::u16string tag_file;
    std::u16string path;  // relative; empty for the disk's root
};

struct SourceFileInfo {
    std::u16string name;
    uint64_t size = 0;  // 0 when unknown
    std::u16string subdirectory;
    SourceDiskInfo disk;
    std::u16string platform;  // decoration of the SourceDisksFiles section
};

class DriverSources {
public:
    virtual ~DriverSources() = default;
    virtual int64_t GetCount() const = 0;
    virtual const SourceFileInfo* GetAt(int64_t index) const = 0;
    // Adds the other's records that are not present yet.
    virtual void Merge(const DriverSources* other) = 0;
    virtual std::unique_ptr<DriverSources> Clone() const = 0;
};

// Equal: names and subdirectories and disk paths ignoring case, platforms
// exactly. Appends unless an equal record is present; answers whether it did.
bool AddSourceFileUnique(std::vector<SourceFileInfo>& list, const SourceFileInfo& record);

// Leading and trailing '\', '/' and '"' dropped; none when what remains is
// not a relative path of plain components.
std::optional<std::u16string> ConfinedRelativePath(std::u16string_view text);

// The file names the CopyFiles directives of a section name. Throws
// Common::Error 0x1D019A for a missing file-list section (unless the section
// has an Include entry), an entry without names, or a name that is not a
// plain entry name.
void LocateSourcesImpl(const Section& section, std::vector<std::u16string>& names);

// The records of one file as the INF's SourceDisksFiles sections describe
// it. Throws 0x1D019A for an entry without values.
void LocateSourceFile(const Inf& inf, std::u16string_view name,
                      std::vector<SourceFileInfo>& results);

// None (level-4 trace) without a folder or an install section. The folder
// holds the INF; the layout INF is consulted too; an empty INF name leaves
// out the INF and catalog records. Throws 0x1D019A for an inconsistent INF.
std::unique_ptr<DriverSources> CreateDriverSources(i_dir* folder, const Inf* layout,
                                                   const Section* install,
                                                   std::u16string_view inf_name);

}  // namespace Migrend
