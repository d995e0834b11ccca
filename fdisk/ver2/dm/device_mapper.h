// The device mapper of one multi-disk volume: its plexes (in a plextor),
// its member disks by id, and the observers of its messages. A creator (the
// MD location, the LDM volume I/O, the composite-volume factory) builds it
// once: Create, AddPlex per plex, AddSubDisk per extent; then reads and
// writes through GetPlextor().GetIO().
//
// The member disks are not owned: the creator keeps them alive while the
// device mapper lives.
#pragma once

#include <cstdint>

#include "fdisk/ver2/dm/dm_column.h"
#include "fdisk/ver2/dm/dm_message.h"
#include "fdisk/ver2/dm/dm_plex.h"
#include "fdisk/ver2/dm/dm_plextor_io.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk::DM {

class DeviceMapper {
public:
    // The plextor is built from the bag; the disk map is copied.
    DeviceMapper(const NamedVars::VarContainer& vars, const DiskMap& disks);
    DeviceMapper(const DeviceMapper&) = delete;
    DeviceMapper& operator=(const DeviceMapper&) = delete;

    ObserverList& GetObservers() { return observers_; }
    Plextor& GetPlextor() { return plextor_; }
    DiskMap& GetDisks() { return disks_; }

    static void Create(const NamedVars::VarContainer& vars, const DiskMap& disks,
                       SharedPtr<DeviceMapper>& out);
    // A plex from its bag; with "Composite" true nothing is added and the
    // result is 0. Otherwise the new plex's id.
    static uint32_t AddPlex(DeviceMapper& dm, const NamedVars::VarContainer& vars);
    // Adds an extent to a plex; an unknown plex id throws DM::Error
    // NoSuchPlex. Gives 0.
    static int AddSubDisk(DeviceMapper& dm, uint32_t plex_id, uint32_t column, uint64_t start,
                          uint64_t length, uint32_t disk_id, bool present);

private:
    // Destroyed in reverse: the disk map, the plextor, then the observers.
    ObserverList observers_;
    Plextor plextor_;
    DiskMap disks_;
};

}  // namespace Fdisk::DM
