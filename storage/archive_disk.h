// Disks recorded inside a backup archive. The archive's computer belongs to
// the disk-administration layer; it reaches the archive through the
// archive_access interface below, which the archive operations implement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processor/string.h"
#include "storage/stddisk.h"

// The archive's description of one recorded disk.
struct archive_disk_record {
    uint32_t key = 0;
    uint64_t last_sector = 0;
    uint32_t sectors_per_track = 0;
    uint32_t max_head = 0;
    uint32_t max_cylinder = 0;
    uint32_t sector_size = 512;
    uint8_t has_bios_number = 0;
    uint8_t bios_number = 0;
    uint32_t bus_type = 0;
    uint32_t host = 0;
    uint32_t bus = 0;
    uint32_t target = 0;
    char model[64] = {};
    uint32_t started = 0;  // becomes the computer's started flag
    Processor::String system_name;
    uint8_t structure_recorded = 0;
    uint32_t after_structure = 0;  // the structure counts as recorded only when 0
};

class archive_access {
public:
    virtual ~archive_access() = default;
    virtual Common::Error disk_record(uint32_t index, archive_disk_record* out) = 0;
    // The image of a recorded disk, or null.
    virtual std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t index) = 0;
    // The sectors of a recorded disk that its image holds, as ascending
    // runs: the image answers reads of these only. An archive that cannot
    // tell answers an error.
    virtual Common::Error disk_saved_runs(uint32_t index, std::vector<area>* out);
};

// The plain view of an archived disk over its image.
class arc_pln_disk : public plain_disk {
public:
    arc_pln_disk(da_computer* owner, std::shared_ptr<Fdisk::SimpleDisk> image);
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;

private:
    std::shared_ptr<Fdisk::SimpleDisk> image_;
};

class archive_disk : public stddisk {
public:
    // A recorded disk.
    archive_disk(da_computer* owner, uint32_t index, archive_access* archive, uint32_t key);
    // The disk that collects the partitions of no recorded disk.
    archive_disk(da_computer* owner, archive_access* archive);
    ~archive_disk() override;

    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;
    uint32_t nt_signature() const override;
    uint32_t position() const override { return key_; }
    bool is_copied() const override { return structure_recorded_ != 0; }
    bool is_easy_volumes() const override { return volumes_disk_ != 0; }
    archive_disk* as_archive() override { return this; }

    // The plain view (made on first need), or null.
    arc_pln_disk* plain_view();
    // The number the recorded disk gave its partition at the start, in the
    // scheme (kNoNumber when its table was not recorded or holds none).
    uint32_t recorded_number(uint64_t start, uint32_t scheme) const;
    archive_access* archive_point() const { return archive_; }
    uint32_t archive_index() const { return index_; }
    bool recorded() const { return recorded_ != 0; }
    void set_volumes_disk(bool on) { volumes_disk_ = on; }
    // The item index of the archive point the disk belongs to, and its
    // number within that point (the archive computer sets both).
    uint32_t point_item() const { return point_item_; }
    void set_place(uint32_t point_item, uint32_t number) {
        point_item_ = point_item;
        key_ = number;
    }

private:
    std::unique_ptr<arc_pln_disk> view_;
    uint8_t structure_recorded_ = 0;
    uint8_t volumes_disk_ = 0;
    uint8_t view_failed_ = 0;
    uint8_t recorded_ = 0;
    uint32_t index_ = 0;
    uint32_t key_ = 0;
    uint32_t point_item_ = 0;
    archive_access* archive_ = nullptr;
};

inline bool is_archive_disk(stddisk* d) {
    return d && d->as_archive();
}
