/*
 * Puts a volume together: the plextor holds plexes by id, and a plex holds its extents, one column
 * object per column number and the plex I/O chosen by its kind. The I/O objects keep pointers to
 * these containers, so they work with plexes and extents added after them. Adding takes no lock,
 * so the volume must be complete before requests start.
 */
#include "fdisk/ver2/dm/dm_plex.h"

#include <algorithm>

#include "fdisk/ver2/dm/dm_plex_io.h"
#include "fdisk/ver2/dm/dm_plextor_io.h"
#include "fdisk/ver2/dm/dm_raid.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk::DM {

// The records of a SimplePlex are already destroyed here, so column destructors must not use them.
Plex::~Plex() {
    columns_.clear();
    io_.reset();
}

SimplePlex::SimplePlex(const NamedVars::VarContainer& vars, DiskMap* disks) : disks_(disks) {
    const PlexType type = vars.Get(Keys::PlexTypeName);
    const NamedVars::VarContainer own = vars;
    switch (type) {
        case Striped:
            io_ = std::make_unique<Raid0PlexIO>(own, &columns_, GetId());
            break;
        case Simple:
            io_ = std::make_unique<SimplePlexIO>(own, &columns_, GetId());
            break;
        case Raid4:
            io_ = std::make_unique<Raid4PlexIO>(own, &columns_, GetId());
            break;
        case Raid5:
            io_ = std::make_unique<Raid5PlexIO>(own, &columns_, GetId());
            break;
        default:
            break;  // a kind without I/O; its requests fail
    }
}

void SimplePlex::AddSubDisk(uint32_t column, uint64_t start, uint64_t length, uint32_t disk_id,
                            const ObserverList* observers, bool present) {
    SubDiskRecord record;
    record.column = column;
    record.start = start;
    record.length = length;
    record.disk_id = disk_id;
    record.failed = present ? 0 : 1;
    // The upper bound lies behind all equal columns: a new 0 in columns 0, 0, 1 goes third, which
    // keeps the order of adding.
    auto at = std::upper_bound(records_.begin(), records_.end(), column,
                               [](uint32_t c, const SubDiskRecord& r) { return c < r.column; });
    records_.insert(at, record);
    // Only the first extent of a column makes its object; an observer list passed with later
    // extents is not used.
    if (columns_.find(column) == columns_.end())
        columns_.emplace(column,
                         std::make_unique<SubDiskUnion>(&records_, disks_, column, observers));
}

Plextor::Plextor(const NamedVars::VarContainer& vars)
    : io_(std::make_unique<FastPlextorIO>(
          &plexes_, vars.GetOr(Keys::VolumeStatusKey, VolumeHealthy), GetId())) {}

Plextor::~Plextor() {
    plexes_.clear();
    io_.reset();
}

uint32_t Plextor::AddPlex(const NamedVars::VarContainer& vars, DiskMap* disks) {
    auto plex = std::make_unique<SimplePlex>(vars, disks);
    // Read before the move below empties the pointer.
    const uint32_t id = plex->GetId();
    plexes_.emplace(id, std::move(plex));
    return id;
}

Plex& Plextor::GetPlex(uint32_t id) {
    auto it = plexes_.find(id);
    if (it == plexes_.end()) throw DM::Error(COMMON_HERE, Err::NoSuchPlex);
    return *it->second;
}

PlextorIO* Plextor::GetIO() {
    return io_.get();
}

}  // namespace Fdisk::DM
