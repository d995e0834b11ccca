// The INF processor: for the devices of the machine, the best driver of the
// target's INF folder and of the added locations is ranked and installed
// into the offline Windows system, with its files (also out of the target's
// driver cache cabinets), its services and its critical device entry.
//
// Rules:
// - A driver that goes in decides whether the restored system starts. Each
//   file is written under a temporary name in its destination folder and
//   renamed over the destination only when complete; a file it replaces is
//   kept beside it until the candidate's install ends, and put back when the
//   candidate fails. Service and database keys a failed candidate created
//   are removed again before the next candidate is tried.
// - Every folder or file an INF or the target's registry names (a
//   DestinationDirs subdirectory, a source disk folder, an Include file, a
//   processor instance's InfPath) is opened through the path opener, so
//   nothing outside the driver's or the target's folder is reached.
// - Execute ends by writing the hives back (WindowsRegistry::Commit); a hive
//   not written gives 0x1D0004, never success.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/pci_ids.h"
#include "processor/error.h"

namespace Migrend {

class WinSources;
class WindowsRegistry;
class InfCache;
class DriverSources;

namespace Err {
constexpr uint32_t CannotServeDirectories = 0x1D0190;
constexpr uint32_t RegistryUnavailable = 0x1D0191;
constexpr uint32_t NothingInstalled = 0x1D0192;
constexpr uint32_t NoDriverLine = 0x1D0194;
constexpr uint32_t TargetDirMissing = 0x1D0196;
constexpr uint32_t InfRejected = 0x1D0198;
constexpr uint32_t DependentInfUnreadable = 0x1D0199;
constexpr uint32_t CopyFailed = 0x1D019D;
constexpr uint32_t ServicesFailed = 0x1D019F;
constexpr uint32_t NoInfFiles = 0x1D019B;
constexpr uint32_t NoLocation = 0x1D019C;
}  // namespace Err

// Error numbers of the file layer used by the copy.
namespace FileErr {
constexpr uint32_t NotFound = 0x40011;
constexpr uint32_t MissingSection = 0x40007;
constexpr uint32_t BadEntry = 0x4000D;
}  // namespace FileErr

namespace PlatformCode {
constexpr int32_t X86 = 1;
constexpr int32_t Itanium = 2;
constexpr int32_t X64 = 3;
}  // namespace PlatformCode

class InfFilter {
public:
    virtual ~InfFilter() = default;
    virtual uint32_t AcceptInf(const Inf& inf) = 0;
};

class LocationInfo {
public:
    virtual bool IsForced() = 0;
    virtual bool IsRecursive() = 0;

protected:
    ~LocationInfo() = default;
};

class LocationCallback {
public:
    virtual ~LocationCallback() = default;
    // A folder where the file may be (owned by the caller), or null.
    virtual std::unique_ptr<i_dir> LocateMissingFile(std::u16string_view name) = 0;
};

class CustomInstall {
public:
    virtual ~CustomInstall() = default;
    virtual void PrepareInstall(i_dir* folder, const HardwareIdList& ids, const Section* section,
                                std::u16string_view inf_name) = 0;
    virtual void SetDeviceTexts(std::u16string_view manufacturer,
                                std::u16string_view description) = 0;
    virtual uint32_t RunInstall(WinSources& sources, WindowsRegistry& registry) = 0;
};

class OperationsProgress {
public:
    virtual ~OperationsProgress() = default;
    virtual void OnExamineFile(std::u16string_view) {}
    virtual void OnInstallStep(std::u16string_view) {}
    virtual void OnProgress(int32_t, int32_t) {}
    virtual void OnDriverSelected(const HardwareIdList&, std::u16string_view, std::u16string_view) {
    }
    virtual void OnDeviceDone(const HardwareIdList&, uint32_t) {}
};

struct DeviceCandidates {
    std::map<const Inf*, i_dir*> locations;
    std::map<const Inf*, std::u16string> file_names;
    const HardwareIdList* ids = nullptr;
    std::map<int32_t, const Section*> candidates;
    std::map<int32_t, std::pair<std::u16string, std::u16string>> descriptions;
};

struct TargetPlatform {
    int32_t code = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::u16string pattern;
};

// What the ranking, the install and the copy use of the processor.
class ProcessorContext {
public:
    virtual const TargetPlatform& Target() const = 0;
    virtual bool IsLocationForced(i_dir* folder) = 0;
    virtual LocationCallback* GetLocationCallback() = 0;
    virtual void RaiseInstallStep(std::u16string_view step) = 0;

protected:
    ~ProcessorContext() = default;
};

// The files one candidate replaced or created, so that a failed candidate
// leaves the target as it found it.
class CopyJournal {
public:
    CopyJournal() = default;
    CopyJournal(const CopyJournal&) = delete;
    CopyJournal& operator=(const CopyJournal&) = delete;
    // Ends like RollBack: a candidate that did not say it succeeded failed.
    ~CopyJournal();
    // The destination folder (a new handle is taken), the file name, and the
    // name under which the replaced file is kept (empty: there was none).
    void Record(rio_dir* folder, std::u16string_view name, std::u16string_view kept);
    bool Has(rio_dir* folder, std::u16string_view name) const;
    // The candidate failed: new files removed, replaced files put back.
    void RollBack();
    // The candidate succeeded: the kept files removed.
    void Commit();

private:
    struct Entry {
        std::unique_ptr<rio_dir> folder;
        std::u16string name;
        std::u16string kept;
    };
    std::vector<Entry> entries_;
};

class FileCopyOp {
public:
    virtual ~FileCopyOp() = default;
    virtual void SetDriverSources(const DriverSources* sources) = 0;
    virtual void SetLocationCallback(LocationCallback* callback) = 0;
    // 0x1D0000 when every file was copied or skipped; else 0x1D019D with the
    // cause.
    virtual Common::Error Copy(const Inf& inf, i_dir* source, std::u16string_view value) = 0;
};

// The journal (may be null) receives every file written.
std::unique_ptr<FileCopyOp> CreateFileCopyOp(WinSources& sources, int32_t platform,
                                             CopyJournal* journal = nullptr);

// The newest copy of a file among the cabinets of the driver cache, written
// to the destination (the drivers folder when null) under the name (the
// file's own when empty). False when nothing was extracted.
bool ExtractFromSystemCabinets(WinSources& sources, const DriverSources* driver,
                               std::u16string_view platform, std::u16string_view name,
                               rio_dir* destination, std::u16string_view output,
                               CopyJournal* journal);

// Ranking.
enum class SectionMode { Install, X86Models, Models64 };
const Section* SelectDecoratedSection(const TargetPlatform& target, const Inf& inf,
                                      std::u16string_view base, SectionMode mode, int32_t* level);
bool HasInstallSection(const Inf& inf, std::u16string_view base);
int CompareDriverVersions(const Inf& a, const Inf& b);
bool ParseDriverDate(std::u16string_view text, int32_t& month, int32_t& day, int32_t& year);
bool ParseVersionList(std::u16string_view text, std::vector<int32_t>& numbers);
bool RankInf(ProcessorContext& processor, const Inf& inf, DeviceCandidates& record, bool forced);

// One candidate into the target.
uint32_t Install(ProcessorContext& processor, DeviceCandidates& record, int32_t rank,
                 WinSources& sources, WindowsRegistry& registry, InfCache* cache,
                 CustomInstall* custom, bool dependent, CopyJournal* journal = nullptr);

// Processor instances of the old machine disabled, network adapters that
// are gone cleaned and their TCP/IP settings switched to DHCP. The present
// network devices are those of the list (PCI base class 2).
bool CleanupOldHardware(WindowsRegistry& registry, WinSources& sources, const DeviceList& present);

class InfProcessor {
public:
    virtual ~InfProcessor() = default;
    virtual void AddFilter(InfFilter* filter) = 0;
    virtual void RemoveFilter(InfFilter* filter) = 0;
    virtual bool AddSearchLocation(i_dir* directory, LocationInfo* info) = 0;
    virtual bool RemoveSearchLocation(i_dir* directory) = 0;
    virtual bool Advise(OperationsProgress* listener) = 0;
    virtual void Unadvise(OperationsProgress* listener) = 0;
    virtual void SetLocationCallback(LocationCallback* callback) = 0;
    virtual uint32_t Execute(const DeviceList& devices, rio_dir* root,
                             std::u16string_view windows_name, bool own_inf_folder,
                             CustomInstall* custom) = 0;
};

std::unique_ptr<InfProcessor> CreateInfProcessor(int32_t platform);

}  // namespace Migrend
