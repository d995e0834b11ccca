// The files a restored Windows reads before the boot-time restore driver
// runs, which must be on the target beforehand: fixed lists of loader,
// kernel, hive and NTFS metadata files, the NLS and BIOS files the registry
// names, and the drivers the registry makes necessary (service groups in
// load order, the network stack of safe mode with networking, the devices
// of its classes, filters, and every dependency of those services).
//
// The registry is untrusted: each service and each group is expanded once
// (a hive whose services depend on each other in a circle ends), on a work
// list rather than the stack, and directory walks go at most 64 levels deep
// and skip a directory already walked.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <unicode/uchar.h>

#include "processor/string.h"
#include "recovery/flitback/service_enumerator.h"

class i_dir;
class ri_file;

namespace Flitback {

// A text whose equality and order ignore case (full Unicode case folding).
class CaseString : public Processor::String {
public:
    CaseString() = default;
    CaseString(const Processor::String& s) : Processor::String(s) {}
    CaseString(const char* s) : Processor::String(s) {}
    friend bool operator<(const CaseString& a, const CaseString& b) {
        return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
    }
    friend bool operator==(const CaseString& a, const CaseString& b) {
        return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
    }
};

struct BootFileEntry {
    ServiceInfo info;
    CaseString name;
    // The path the read pass opens: the ImagePath, or the name without one.
    Processor::String Path() const { return info.ImagePath.isEmpty() ? name : info.ImagePath; }
};

// Entries with an ImagePath are one per ImagePath (in any letter case),
// whatever their names; entries without are one per name. (A strict order:
// the two kinds never compare equal to each other.)
struct BootFileOrder {
    bool operator()(const BootFileEntry& a, const BootFileEntry& b) const;
};
using BootFileSet = std::set<BootFileEntry, BootFileOrder>;

class BootFileCollector {
public:
    // Depth of directory walks.
    static constexpr uint32_t kMaxDepth = 64;

    explicit BootFileCollector(const ServiceEnumerator& registry) : registry_(registry) {}

    // Pass 1 (the system volume) and pass 2 (the boot volume, whose root is
    // given for the "Boot" folder of the winload loader). With winload,
    // pass 1 also reads "system32\winload.exe" and pass 2 "\bootmgr": both
    // run before the restore driver can fetch anything.
    void BuildPass1(bool ntfs_meta, bool winload);
    void BuildPass2(i_dir* root, bool winload);

    const BootFileSet& Set() const { return set_; }
    BootFileSet Take() { return std::move(set_); }

    void AddFileTable(const char* const* names, const char* const* paths, size_t count);
    void AddSystemFiles();
    void AddWinloadFiles();
    void AddNtldrFiles();
    void AddNtfsMetaFiles();
    void AddBiosInfoInf();
    void AddNlsFiles();
    // Every entry below the subdirectory of dir, as "<dir_path>\sub\...\name"
    // (a file without an extension with a trailing "." as in the fixed lists);
    // dir_path is dir's own path from the volume root ("\WINDOWS"; empty
    // for the root), so that every name opens from the volume root.
    void AddDirectoryTree(i_dir* dir, const Processor::String& subdirectory,
                          const Processor::String& dir_path = Processor::String());

    // The wider collection (wide_file_set.cpp): the "system32\drivers",
    // "Fonts" and "WinSxS" trees of the Windows directory, the files of
    // layout.inf's [SourceDisksFiles], and with a boot file list its names
    // and four files of system32. The trees' names start at the volume root
    // (windows_path is the Windows folder's path there), the others are
    // relative to the Windows folder.
    void AddWindowsFileSet(i_dir* windows, const Processor::String& windows_path,
                           const uint8_t* list, uint64_t size);
    // A boot file list: lines ended by CR LF, up to the block's end, a zero
    // byte or an empty line; each name by the system32 rule.
    void AddFileList(const uint8_t* list, uint64_t size);
    // The lines of an INF section, read from where the stream stands up to
    // an empty line or the end of the stream, by the system32 rule.
    void AddInfSectionFiles(ri_file* stream);
    // The fixed system file table alone (no BIOS INF, no NLS files).
    void AddSystemFileTable();
    // "system32\drivers\f" when f contains ".sys" (letter case counts),
    // "system32\f" otherwise.
    static Processor::String System32Name(const Processor::String& file);

    // A service by the name it is looked up under, then what it depends on.
    void AddServices(const MultiSz& names);
    void AddGroup(const Processor::String& group);
    void AddDeviceClass(const Processor::String& class_id);
    void CollectSafeBootNetwork(std::vector<CaseString>& classes, std::set<CaseString>& names);
    void CollectGroupOrder(const Processor::String& first, const Processor::String& last,
                           std::set<CaseString>& names);

private:
    void Insert(const CaseString& name, const ServiceInfo& info);
    void InsertFile(const Processor::String& path);
    // Queues a service (by lookup name) or a group; Drain expands the queue.
    void QueueService(const Processor::String& lookup);
    void QueueGroup(const Processor::String& group);
    void QueueDependencies(const ServiceInfo& info);
    void Drain();
    void AddDeviceDrivers(Processor::RegKey* key);
    void AddClassFilters(const Processor::String& class_id);
    void AddClassDevices(const Processor::String& class_id);

    const ServiceEnumerator& registry_;
    BootFileSet set_;
    std::set<CaseString> services_seen_;
    std::set<CaseString> groups_seen_;
    std::vector<Processor::String> pending_services_;
    std::vector<Processor::String> pending_groups_;
};

}  // namespace Flitback
