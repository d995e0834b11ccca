// The bridge between the disk model and the partition manager, which keeps
// its own model of the storage and understands dynamic disks and software
// RAID. The partition manager lives above the disk model: it fills the link
// slot below, and the disk model rebuilds the partition manager's disk set
// from its own disks and shows the volumes it assembles as easy volumes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/string.h"
#include "storage/holder.h"

class stddisk;
class da_computer;
class disk_easy_vol;
class holder_easy_vol;
class dynamic_volume_source;

// One volume the partition manager assembled.
struct easy_volume_info {
    Processor::String guid_text;
    std::array<uint8_t, 16> guid{};
    bool has_guid = false;
    // A GPT partition's type as a partition table's type byte (0 when none
    // matches, and for a dynamic volume).
    uint8_t type = 0;
    std::vector<vol_location> locations;
    // For a volume of several locations: opens its I/O over the plexes.
    // Owned by the link and valid until its next refresh.
    dynamic_volume_source* dynamic = nullptr;
};

class partition_manager_link {
public:
    virtual ~partition_manager_link() = default;
    // Drops an existing stage set and makes a new one.
    virtual void create_stage_set() = 0;
    virtual void drop_stage_set() = 0;
    // Makes a new partition-manager computer in the current stage (throws
    // Common::Error when there is none).
    virtual void make_computer() = 0;
    // The disks the partition manager builds its disk set from ("OldDiskList").
    virtual void set_old_disk_list(const std::vector<stddisk*>& disks) = 0;
    // Rebuilds the disk set, refreshes the scheme drivers and regenerates the
    // volumes; may throw Common::Error.
    virtual void refresh_computer() = 0;
    virtual size_t volume_count() = 0;
    virtual bool volume(size_t index, easy_volume_info* out) = 0;
    // A line of the partition manager's log.
    virtual void log(const std::string& line) = 0;
    // A computer other than the local one (a planned layout) rebuilds in a
    // set of its own: between these calls the other operations work on a
    // partition-manager computer made for it alone, in a stage that carries
    // out no request, and keep its volumes apart, so that the local
    // computer's set and the volumes its handlers read stay as they were.
    // The set of its own is there even when no local computer is.
    virtual void begin_side_set() {}
    virtual void end_side_set() {}
};

// The slot (null until the partition manager fills it).
partition_manager_link* PartitionManagerLink();
void SetPartitionManagerLink(partition_manager_link* link);

// The name of the property that holds the disk list.
const char* OldDiskListKey();

void register_local_computer(da_computer* c, uint32_t options);
void release_local_computer_bridge();
void rebuild_partition_manager_set(da_computer* c);
void fill_easy_volume(const easy_volume_info& v, disk_easy_vol* disk);

holder_easy_vol* find_easy_volume(const holder_list& list, const std::array<uint8_t, 16>* guid,
                                  const std::vector<vol_location>& locations);
holder_easy_vol* copy_easy_volume(const holder_easy_vol* h);
void copy_easy_volume_list(holder_list& target, const holder_list& source);
