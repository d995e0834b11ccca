// The services the NTFS structures need of their driver, and the core
// objects a mount sets up over them.
//
// A driver implements four sector services (straight reads, reads and
// writes through its sector cache, and the notice that the volume is about
// to change); Mount then reads the boot sector, opens the MFT record store
// and the allocators and loads the upcase and attribute-definition tables.
// The file-system driver implements the services over its block cache; an
// image or a plain sector device can use SimpleDiskDriver (disk_driver.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "file/filesys/ntfs/tables.h"
#include "processor/error.h"

namespace ntfs {

class Mft;
class RecordCache;
class ClusterAllocator;
class FileRecordHandle;
class SecurityStore;
class ObjectIdIndex;
class ReparseIndex;

struct VolumeGeometry {
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t bytes_per_cluster = 0;
    uint32_t bytes_per_record = 0;
    uint32_t sectors_per_record = 0;  // 0 when a record is smaller than a sector
    uint32_t index_buffer_bytes = 0;
    uint32_t index_buffer_sectors = 0;
    uint64_t total_sectors = 0;
    uint64_t total_clusters = 0;
    uint64_t mft_cluster = 0;
    uint64_t mftmirr_cluster = 0;
    uint16_t version = 0;  // major * 256 + minor, from $Volume
};

// Checks the boot sector and derives the geometry (0x4000d when it is not a
// sound NTFS boot sector).
VolumeGeometry ParseBootSector(const uint8_t* sector, size_t size);

class NTFSDriver {
public:
    NTFSDriver();
    NTFSDriver(const NTFSDriver&) = delete;
    NTFSDriver& operator=(const NTFSDriver&) = delete;
    virtual ~NTFSDriver();

    // Sector services, in volume sectors; failures throw Common::Error
    // (0x40001 reading, 0x40003 writing, the disk's error as cause).
    // Straight from the disk, bypassing the cache.
    virtual void ReadVolumeSectors(uint64_t first, uint64_t count, uint8_t* out) = 0;
    virtual void ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) = 0;
    virtual void WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) = 0;
    // Called before the first change of a mount and before others; only the
    // first call needs to do anything.
    virtual void MarkVolumeChanged() = 0;
    // Bytes per sector of the device under the volume.
    virtual uint32_t DeviceSectorSize() const = 0;

    using ClusterAllocator = ::ntfs::ClusterAllocator;

    // Sets the core up; throws when the volume is not sound NTFS.
    void Mount();
    // Drops every core object (records are written as they change, so
    // nothing is lost). A driver's destructor calls it while its sector
    // services still work.
    void Unmount();
    bool Mounted() const { return mft_ != nullptr; }

    const VolumeGeometry& Geometry() const { return geometry_; }
    Mft& RecordStore() { return *mft_; }
    RecordCache& Records() { return *records_; }
    ClusterAllocator& Clusters() { return *clusters_; }
    const UpcaseTable& Upcase() const { return upcase_; }
    const AttrDefTable& AttrDefs() const { return attrdefs_; }
    uint16_t UpcaseLookup(uint16_t c) const { return upcase_.Lookup(c); }

    // The volume-wide indexes of NTFS 3.x volumes, opened on first use and
    // kept until Unmount; null on older volumes. A damaged $Secure or
    // $Extend file fails here (0x4000d), not the mount.
    SecurityStore* Security();
    ObjectIdIndex* ObjectIds();
    ReparseIndex* Reparse();

    // Byte-granular access through the sector cache (partial sectors are
    // read first); used for records smaller than a sector.
    void ReadBytes(uint64_t offset, uint64_t count, uint8_t* out);
    void WriteBytes(uint64_t offset, uint64_t count, const uint8_t* data);

protected:
    // For MarkVolumeChanged: the log rules of log_file.h, once per mount
    // (the log's own write passes through). When the first call refused,
    // every later one refuses again, so nothing is ever written.
    void PrepareLogForChange();

private:
    enum class LogState { Untouched, Resetting, Ready, Refused };
    LogState log_state_ = LogState::Untouched;
    bool closing_ = false;
    std::optional<Common::Error> log_refusal_;
    VolumeGeometry geometry_;
    std::unique_ptr<RecordCache> records_;
    std::unique_ptr<Mft> mft_;
    std::unique_ptr<FileRecordHandle> bitmap_record_;
    std::unique_ptr<ClusterAllocator> clusters_;
    UpcaseTable upcase_;
    AttrDefTable attrdefs_;
    std::unique_ptr<SecurityStore> security_;
    std::unique_ptr<ObjectIdIndex> object_ids_;
    std::unique_ptr<ReparseIndex> reparse_;
};

}  // namespace ntfs
