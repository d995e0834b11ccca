// The plexes of a device-mapper volume. A plex is one mirror copy of the
// volume's data; its extents are grouped into numbered columns, and its
// plex I/O maps volume sectors onto them. The plextor holds the volume's
// plexes and the volume I/O that spreads requests over them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/dm/dm_column.h"
#include "fdisk/ver2/dm/dm_io.h"
#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk::DM {

class SimplePlex;
class PlextorIO;
class FastPlextorIO;

class PlexVisitor {
public:
    virtual ~PlexVisitor() = default;
    virtual void Visit(SimplePlex&) {}
};

class Plex : public IdObject {
public:
    Plex() = default;
    Plex(const Plex&) = delete;
    Plex& operator=(const Plex&) = delete;
    // Deletes the columns in number order, then the plex I/O.
    ~Plex() override;

    virtual void Accept(PlexVisitor& visitor) = 0;
    // None for a plex kind without I/O.
    PlexIO* GetIO() const { return io_.get(); }
    const Columns& GetColumns() const { return columns_; }

protected:
    std::unique_ptr<PlexIO> io_;
    Columns columns_;
};

class SimplePlex final : public Plex {
public:
    // Reads "PlexTypeName" (absent: the bag's KeyAbsent is thrown) and makes
    // the I/O of that kind: Striped, Simple, Raid4, Raid5; any other kind
    // gets none. The I/O reads its own keys from a copy of the bag.
    SimplePlex(const NamedVars::VarContainer& vars, DiskMap* disks);

    void Accept(PlexVisitor& visitor) override { visitor.Visit(*this); }

    // Adds an extent after the last one of its column (or of a lower
    // column); present = false marks it failed from the start.
    void AddSubDisk(uint32_t column, uint64_t start, uint64_t length, uint32_t disk_id,
                    const ObserverList* observers, bool present);
    const SubDiskRecords& Records() const { return records_; }

private:
    SubDiskRecords records_;
    DiskMap* disks_;
};

// Adds one extent to the plex it visits.
class BuildSubDisk final : public PlexVisitor {
public:
    BuildSubDisk(uint32_t column, uint64_t start, uint64_t length, uint32_t disk_id,
                 const ObserverList* observers, bool present)
        : column_(column),
          start_(start),
          length_(length),
          disk_id_(disk_id),
          observers_(observers),
          present_(present) {}
    void Visit(SimplePlex& plex) override {
        plex.AddSubDisk(column_, start_, length_, disk_id_, observers_, present_);
    }

private:
    uint32_t column_;
    uint64_t start_;
    uint64_t length_;
    uint32_t disk_id_;
    const ObserverList* observers_;
    bool present_;
};

// Plexes by id; ascending id order is the order in which they are read
// and written.
using Plexes = std::map<uint32_t, std::unique_ptr<Plex>>;

class Plextor : public IdObject {
public:
    // Reads "VolumeStatus" (default Healthy) for its I/O.
    explicit Plextor(const NamedVars::VarContainer& vars);
    Plextor(const Plextor&) = delete;
    Plextor& operator=(const Plextor&) = delete;
    // Deletes the plexes in id order, then the volume I/O.
    ~Plextor() override;

    uint32_t AddPlex(const NamedVars::VarContainer& vars, DiskMap* disks);
    // Throws DM::Error NoSuchPlex.
    Plex& GetPlex(uint32_t id);
    PlextorIO* GetIO();
    const Plexes& GetPlexes() const { return plexes_; }

private:
    Plexes plexes_;
    std::unique_ptr<FastPlextorIO> io_;
};

}  // namespace Fdisk::DM
