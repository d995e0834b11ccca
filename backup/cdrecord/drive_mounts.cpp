/*
 * Holds one process-wide pointer to the mount layer; setting another does not delete the previous
 * one.
 */
#include "backup/cdrecord/drive_mounts.h"

namespace backupmedia {
namespace {
OpticalDriveMounts* current = nullptr;
}  // namespace

OpticalDriveMounts* CurrentOpticalDriveMounts() {
    return current;
}

void SetOpticalDriveMounts(OpticalDriveMounts* mounts) {
    current = mounts;
}

}  // namespace backupmedia
