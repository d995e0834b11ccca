// A backup archive opened as a computer of its own: its recorded disks and
// partitions, one archive point at a time, appear in the storage model like
// the local machine's, so the same ids, objects and contexts browse them and
// copy from them (a copy from an archive partition is a restore).
//
// Rules:
// - The item list comes from the archive file and is untrusted. An item that
//   would make an inconsistent model is a load error ("Image corrupted"):
//   a partition outside its recorded disk, a partition overlapping another
//   of its disk, a disk number already in use within its archive point, or
//   an unnumbered disk whose counter would wrap. The build stops there; the
//   disks keep the items before it, and the error is kept by the computer.
// - A new archive point ends the current disk: partitions after it never
//   land on a disk of the point before.
// - Item kinds other than those below are ignored.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/diskadm/da_archive_partition.h"
#include "processor/error.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"

namespace DaProcessor {

// The kinds of the archive's items as the computer reads them.
enum ArchiveItemKind : uint32_t {
    kItemArchivePoint = 1,
    kItemRecordedDisk = 2,
    kItemUnnumberedDisk = 3,
    kItemPartition = 4,
};

// The archive as the computer sees it: the item list, the disks' records and
// sectors and the partitions' descriptions.
class ArchiveImage : public archive_access, public ArchivePartitionSource {
public:
    virtual uint32_t ItemCount() = 0;
    // One of ArchiveItemKind, or another value for an item to ignore.
    virtual uint32_t ItemKind(uint32_t item) = 0;
    // The value an item carries (the computer's parameter 136).
    virtual Common::Error ItemValue(uint32_t item, uint32_t* value) = 0;
};

// The computer's flag of a computer built from an archive.
constexpr uint32_t kComputerFromArchive = 0x20;

class archive_computer : public da_computer {
public:
    explicit archive_computer(std::unique_ptr<ArchiveImage> archive);
    ~archive_computer() override;

    // Releases the archive, then the base close.
    void release() override;
    bool has_real_disks() const override { return false; }

    ArchiveImage* archive() const { return archive_.get(); }
    int32_t archive_point() const { return archive_point_; }
    // Selects the archive point with the item index `point`; false when no
    // archive-point item has that index.
    bool select_archive_point(int32_t point);
    uint32_t flags() const { return flags_; }
    uint32_t set_flags(uint32_t mask, bool on);
    // The value of the last item value read (parameter 136).
    uint32_t item_value() const { return item_value_; }
    const Common::Error& load_error() const { return load_error_; }
    // The archive opened at an earlier end than its file's (a cut file, an
    // interrupted backup): its last point is not the last backup written,
    // so its disks are copied only from a point chosen by the caller.
    bool cut() const { return cut_; }
    void set_cut(bool cut) { cut_ = cut; }
    // The point the caller chose by its identity (-1: none).
    int32_t chosen_point() const { return chosen_point_; }
    void choose_point(int32_t point) { chosen_point_ = point; }

private:
    friend Common::Error da_build_archive_disks(archive_computer* c, uint32_t tag);
    std::unique_ptr<ArchiveImage> archive_;
    int32_t archive_point_ = -1;
    uint32_t flags_ = 0;
    uint32_t item_value_ = 0;
    Common::Error load_error_;
    bool cut_ = false;
    int32_t chosen_point_ = -1;
};

// Builds the disk list from the item list; answers the load error.
Common::Error da_build_archive_disks(archive_computer* c, uint32_t tag);
// Makes the computer over the archive and builds its disks (a load error is
// kept by the computer, which holds the items before it).
std::unique_ptr<archive_computer> da_make_archive_computer(std::unique_ptr<ArchiveImage> archive,
                                                           uint32_t tag);
ArchiveImage* da_archive_of(da_computer* c);
int32_t da_archive_point_of(da_computer* c);
bool da_is_archive_computer(da_computer* c);
// Sets or clears bits of an archive computer's flags word; the new word (0
// for another computer).
uint32_t da_computer_set_flags(da_computer* c, uint32_t mask, bool on);

}  // namespace DaProcessor
