// A whole archived disk, or its boot record, planned onto a disk of the
// machine: which disks take a disk (as it is when writable, at least as
// large and of the same geometry; laid out anew in proportion otherwise,
// when resizing was chosen and the layout fits), the plan recorded as one
// journal operation, and the boot record (the boot code of the first
// sector and the rest of the first track, up to the first partition)
// planned onto a disk whose table stays its own. A disk target is checked
// first: never the disk that holds the archive, and a disk holding the
// hidden backup partition only on Yes; a boot record writes nothing of a
// partition, so it may go onto either.
#pragma once

#include <vector>

#include "processor/diskadm/da_api.h"

class RestoreTargetChecks;

class RestoreDiskPlans {
public:
    explicit RestoreDiskPlans(RestoreTargetChecks& checks) : checks_(checks) {}

    // What a whole disk restored onto a destination disk replaces, and so
    // what the person is asked first: nothing on a disk that holds neither
    // partitions nor volumes, the volumes of a dynamic disk, else its
    // partitions.
    enum class Replaced { Nothing, Partitions, Volumes };
    static Replaced whatIsReplaced(bool holdsSomething, bool dynamic) {
        if (!holdsSomething) return Replaced::Nothing;
        return dynamic ? Replaced::Volumes : Replaced::Partitions;
    }
    // The disk holds partitions in its own table, or one of the volumes
    // that the layer lists on the computer's collecting disk (those of
    // dynamic disks, the partitions of GPT disks) lies on it, in part or
    // whole. The current computer is the disk's; the selection is kept.
    static bool holdsPartitionsOrVolumes(da_value disk);

    // The target takes the source disk sector for sector.
    static bool diskFits(da_value source, da_value target);
    // The target takes the source laid out anew: a trial layout, taken
    // back out of the journal before the answer.
    static bool layoutFits(da_value source, da_value target);
    // For each of the disks, whether it takes the source (with resize,
    // laid out anew where it does not take it as it is).
    static std::vector<bool> usableTargetDisks(da_value source, const std::vector<da_value>& disks,
                                               bool resize);
    // The disk restored onto the target, checked and recorded: a disk copy
    // where the target takes it as it is, else (with resize) a new layout;
    // false leaves nothing planned.
    bool planDisk(da_value source, da_value target, bool resize);
    // The source disk's boot record onto the target, checked and recorded.
    bool planBootRecord(da_value source, da_value target);

private:
    RestoreTargetChecks& checks_;
};
