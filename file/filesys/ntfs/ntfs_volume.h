// The built-in NTFS driver: an NTFS volume served as drive "C:" through the
// driver framework's Windows view, with the NTFS core (records, attributes,
// indexes, allocators) running over the framework's block cache.
//
// Rules that keep the user's data:
// - the boot sector is judged whole before anything else is read: the
//   signature, the OEM name, a power-of-two cluster, record and index
//   sizes from 1 to 127 clusters or 2^9 to 2^16 bytes and never below a
//   sector, $MFT and its mirror distinct and inside the volume, and the
//   clusters it claims inside the partition; all 64-bit, so volumes from
//   2 TiB up are served (0x4000d otherwise);
// - a volume that Windows did not leave consistent is served read-only:
//   $Volume's dirty flag, a hibernated or fast-started Windows (hiberfil.sys
//   beginning with "hibr"/"HIBR"), or a $LogFile with transactions still
//   to replay. Reads work; the first write is refused with 0x4000c and a
//   text saying why, and nothing at all is written;
// - before the first change, $LogFile's restart pages are checked and
//   reset (log_file.h) so that Windows replays nothing over our changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "file/file_object.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/windows_view.h"
#include "storage/volume_local_dir.h"

namespace ntfs {

class DirectoryRecord;
class NTFSDirectory;
class NTFSFile;

constexpr uint32_t kTagSystemProtection = MakeControlTag("SYPR");
constexpr uint32_t kTagReadAttributes = MakeControlTag("IBSI");

// "SYPR": asks (set = 0: value is answered) or sets the system-file
// protection flag, under which $MFT and the other system files cannot be
// opened by name.
struct SystemProtectionMessage : control_message {
    uint8_t set = 0;
    uint8_t value = 0;
    SystemProtectionMessage() : control_message{kTagSystemProtection} {}
};
// "IBSI" to a file: every attribute other than its data is read through
// (pulls them into the cache ahead of a backup).
struct ReadAttributesMessage : control_message {
    ReadAttributesMessage() : control_message{kTagReadAttributes} {}
};

// The boot-sector checks of the driver (sector 0 of the volume, at least
// 512 bytes); 0x4000d with the failed check's text.
void CheckBootSector(const uint8_t* sector, uint32_t sector_size, uint64_t volume_sectors);

class NTFSVolumeDriver final : public FileSystemDriverWindows, public NTFSDriver {
public:
    // The driver, or null when the volume is no NTFS volume it can serve.
    static NTFSVolumeDriver* TryCreate(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                       const uint8_t* first_sector);
    NTFSVolumeDriver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                     const uint8_t* first_sector);
    // Writes back what the cache holds; failures are traced by the base.
    ~NTFSVolumeDriver() override;

    // FileSystemDriver
    void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void VolumeLabel(char16_t* buffer, uint32_t capacity) override;
    int32_t CompareNames(const file_identifier* a, const file_identifier* b) override;
    void NormalizePath(std::u16string& path) override;
    void Control(control_message* request) override;
    bool SupportsBackup() override { return true; }
    bool SupportsRestore() override { return true; }
    DirectoryObject* CreateDirectoryObject(uint32_t id) override;

    // NTFSDriver
    void ReadVolumeSectors(uint64_t first, uint64_t count, uint8_t* out) override;
    void ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) override;
    void WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) override;
    void MarkVolumeChanged() override;
    uint32_t DeviceSectorSize() const override { return SectorSize(); }

    // Empty when the volume may be written; else why it may not.
    const std::string& ReadOnlyReason() const { return read_only_; }
    bool SystemProtection() const { return protect_system_; }
    void SetSystemProtection(bool on) { protect_system_ = on; }
    const uint8_t* VolumeObjectId() const { return volume_object_id_; }

    // The open file objects by record number (not owned).
    NTFSFile* FindOpenFile(uint64_t record) const;
    void RegisterOpenFile(uint64_t record, NTFSFile* file);
    void UnregisterOpenFile(uint64_t record, NTFSFile* file);
    // Directory objects alive; they let go of their records before the
    // core is taken down.
    void RegisterDirectory(NTFSDirectory* d) { directories_.insert(d); }
    void UnregisterDirectory(NTFSDirectory* d) { directories_.erase(d); }
    // The one record-and-index object of a directory: every directory
    // object, iterator and entry update of that directory shares it, so no
    // two index caches of one directory can overwrite each other.
    std::shared_ptr<DirectoryRecord> DirectoryRecordFor(uint64_t record);

private:
    void JudgeConsistency();
    void RefuseWrite() const;

    uint32_t chunk_ = 1;  // sectors per cache block
    std::string read_only_;
    bool protect_system_ = true;
    uint8_t volume_object_id_[16] = {};
    std::map<uint64_t, NTFSFile*> open_files_;
    std::set<NTFSDirectory*> directories_;
    std::map<uint64_t, std::weak_ptr<DirectoryRecord>> directory_records_;
};

// The NTFS driver and no other, for the volume lookup.
extern const volume_driver_opener kNtfsDriverOpener;

}  // namespace ntfs
