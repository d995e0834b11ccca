// The archive computer as the parameters reach it: 70 "open_archive" opens
// an image reader as a computer of its own, and the archive points of an
// archive computer are stepped (4), chosen (38) and told by their
// identifier (39).
#pragma once

#include <cstdint>
#include <vector>

#include "processor/diskadm/da_api.h"

class da_computer;
class stddisk;

namespace DaProcessor {

// Takes the image reader (a resizer::BackupImageReader*, also on failure)
// and registers the computer built over it; null when none was made or its
// item list did not load.
da_computer* da_open_archive_computer(da_value reader);
// The archive-point item index after point (-1 for none; -1 starts).
int32_t da_next_archive_point(da_computer* c, int32_t point);
// Whether point is an archive-point item of the computer's archive.
bool da_is_archive_point(da_computer* c, int32_t point);
// Records that the caller chose the archive point current in the layer's
// state for the current computer by its identity; false when the current
// computer is no archive computer or no point is current.
bool da_archive_choose_current_point();
// Whether a copy may be planned from the disk: any disk but one of an
// archive computer whose archive opened at an earlier end than its file's
// (known when it was opened); such a computer's disks are copied only from
// the point chosen.
bool da_archive_copy_allowed(stddisk* source);
// The 16-byte identifier of the archive point, owned by the archive; null
// when there is none.
const uint8_t* da_archive_point_uuid(da_computer* c, int32_t point);
// The creation time (seconds since 1970), the image type and the stored
// description bytes (owned by the archive; null when there are none) of the
// archive point; 0 and null for no archive point.
uint32_t da_archive_point_time(da_computer* c, int32_t point);
uint32_t da_archive_point_type(da_computer* c, int32_t point);
const std::vector<uint8_t>* da_archive_point_description(da_computer* c, int32_t point);

}  // namespace DaProcessor
