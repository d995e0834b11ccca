// The boot-configuration code's view of the machine: computers, their disks
// and the partitions of each disk, with identifiers that tell whether two
// partitions (or disks) are the same object. Two kinds:
// - the live view (create_computers_workspace) answers every question by
//   selecting the object in the disk-administration state and reading a
//   parameter, so its answers follow the journal position of the moment;
// - the snapshot (create_offline_computers_workspace) is a copy of what a
//   workspace showed at one moment, taken before a restore and compared
//   with the live view afterwards.
//
// Rules:
// - Every operation that returns an object hands a new one to the caller;
//   lookups that find nothing answer null, never throw.
// - Sectors are 64-bit everywhere: a partition past 2 TiB is found, and
//   selected, by its full start.
// - Partition I/O is refused outside [0, sector_count) of the partition, so
//   that no request reaches a neighbouring partition.
// - Each snapshot owns its records (shared by its objects): a newer snapshot
//   never invalidates an older one's objects.
// - Snapshot objects have no I/O: io and lock_from answer "Unsupported".
// - The live objects move the disk-administration selection; callers
//   bracket a series of calls with lock/unlock, which save and restore it.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/diskadm/da_api.h"
#include "processor/error.h"

class i_dir;

namespace ordo {

class computer_info;
class disk_info;
class partition_info;
class da1_disk_identifier;
class da1_partition_identifier;

struct disk_geometry {
    uint8_t sectors_per_track = 0;
    uint8_t heads = 0;
    uint64_t cylinders = 0;
};

class disk_identifier {
public:
    virtual ~disk_identifier() = default;
    virtual std::unique_ptr<disk_identifier> clone() const = 0;
    virtual bool equals(const disk_identifier& other) const = 0;
    virtual bool equals_da1(const da1_disk_identifier&) const { return false; }
    virtual bool equals_other(const disk_identifier&) const { return false; }
};

class partition_identifier {
public:
    virtual ~partition_identifier() = default;
    virtual std::unique_ptr<partition_identifier> clone() const = 0;
    virtual bool equals(const partition_identifier& other) const = 0;
    virtual bool equals_da1(const da1_partition_identifier&) const { return false; }
    virtual bool equals_other(const partition_identifier&) const { return false; }
};

// The identifiers of the live view: a disk value or a holder id.
class da1_disk_identifier : public disk_identifier {
public:
    explicit da1_disk_identifier(da_value disk) : disk_(disk) {}
    std::unique_ptr<disk_identifier> clone() const override;
    bool equals(const disk_identifier& other) const override { return other.equals_da1(*this); }
    bool equals_da1(const da1_disk_identifier& d) const override { return d.disk_ == disk_; }
    da_value value() const { return disk_; }

private:
    da_value disk_;
};

class da1_partition_identifier : public partition_identifier {
public:
    explicit da1_partition_identifier(da_value id) : id_(id) {}
    std::unique_ptr<partition_identifier> clone() const override;
    bool equals(const partition_identifier& other) const override {
        return other.equals_da1(*this);
    }
    bool equals_da1(const da1_partition_identifier& d) const override { return d.id_ == id_; }
    da_value value() const { return id_; }

private:
    da_value id_;
};

class computer_iterator {
public:
    virtual ~computer_iterator() = default;
    virtual bool valid() const = 0;
    virtual void next() = 0;
    virtual std::unique_ptr<computer_info> current() const = 0;
};

class disk_iterator {
public:
    virtual ~disk_iterator() = default;
    virtual bool valid() const = 0;
    virtual void next() = 0;
    virtual std::unique_ptr<disk_info> current() const = 0;
};

class partition_iterator {
public:
    virtual ~partition_iterator() = default;
    virtual bool valid() const = 0;
    virtual void next() = 0;
    virtual std::unique_ptr<partition_info> current() const = 0;
};

class partition_info {
public:
    virtual ~partition_info() = default;
    virtual uint64_t start() const = 0;
    virtual uint64_t sector_count() const = 0;
    // The partition's number under numbering kind 0, 1 or 2; 0 otherwise.
    virtual uint32_t number(uint32_t kind) const = 0;
    virtual std::unique_ptr<disk_info> disk() const = 0;
    virtual std::unique_ptr<partition_info> clone() const = 0;
    // op 2 reads, 3 writes; the sector is relative to the partition.
    virtual Common::Error io(int op, uint64_t sector, void* buffer, uint64_t count,
                             uint32_t flag) = 0;
    virtual uint32_t block() const { return 0; }
    virtual uint32_t fat() const { return 0; }
    virtual uint32_t fats() const { return 0; }
    virtual uint32_t root_entries() const { return 0; }
    virtual uint32_t boot() const { return 0; }
    virtual uint32_t file_system() const { return 0; }
    // The root folder of the volume, owned by the caller, or null.
    virtual i_dir* volume_root() const { return nullptr; }
    virtual std::unique_ptr<partition_identifier> identifier() const = 0;
    virtual std::unique_ptr<partition_identifier> restored_from() const { return nullptr; }
};

class disk_info {
public:
    virtual ~disk_info() = default;
    // 0 when the disk has no BIOS number.
    virtual uint32_t bios_number() const = 0;
    virtual uint32_t signature() const = 0;
    virtual std::unique_ptr<computer_info> computer() const = 0;
    virtual std::unique_ptr<partition_iterator> partitions() const = 0;
    virtual std::unique_ptr<disk_info> clone() const = 0;
    virtual Common::Error io(int op, uint64_t sector, void* buffer, uint64_t count,
                             uint32_t flag) = 0;
    virtual uint32_t sector_size() const = 0;
    virtual void geometry(disk_geometry& out) const { (void)out; }
    virtual std::unique_ptr<partition_info> partition_by_start(uint64_t sector) const;
    virtual std::unique_ptr<partition_info> partition_containing(uint64_t sector) const;
    virtual std::unique_ptr<partition_info> partition_by_number(uint32_t kind, uint32_t n) const;
    virtual std::unique_ptr<disk_identifier> identifier() const = 0;
    virtual std::unique_ptr<disk_identifier> restored_from() const { return nullptr; }
    // Takes the other disk's exclusive smart lock and, while it holds, hands
    // {value, the other disk's status byte, this disk} to the storage model
    // (storage/disk_smart_lock.h). A lock not taken answers SmartLock with
    // "Smart lock disk N error" (N the other disk's number); snapshot
    // objects and views without disk objects answer "Unsupported".
    virtual Common::Error lock_from(const disk_info& other, uint64_t value);
};

class computer_info {
public:
    virtual ~computer_info() = default;
    virtual std::unique_ptr<disk_iterator> disks() const = 0;
    virtual std::unique_ptr<computer_info> clone() const = 0;
    // The machine's own computer: the local one, or the emulated computer
    // of disk images that stands in for it (image_tool, the rescue
    // program's image mode); never an archive's or a remote one.
    virtual bool is_local() const = 0;
    // The partition that holds the folder, or null.
    virtual std::unique_ptr<partition_info> partition_by_dir(i_dir*) const { return nullptr; }
    virtual std::unique_ptr<disk_info> disk_by_bios_number(uint32_t n) const;
    virtual std::unique_ptr<disk_info> disk_by_signature(uint32_t s) const;
};

class computers_workspace {
public:
    virtual ~computers_workspace() = default;
    virtual std::unique_ptr<computers_workspace> clone() const = 0;
    virtual std::unique_ptr<computer_iterator> computers() const = 0;
    virtual void lock() {}
    virtual void unlock() {}
    virtual void set_tmp() {}
};

std::unique_ptr<computers_workspace> create_computers_workspace();
// A snapshot of what the workspace shows now.
std::unique_ptr<computers_workspace> create_offline_computers_workspace(
    const computers_workspace& ws);

}  // namespace ordo
