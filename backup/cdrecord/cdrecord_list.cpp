/*
 * Asks each optical drive newly listed by the mount layer what it can do and edits the list in
 * place, so that only recorders remain among the new entries. One runner serves the drives in
 * turn, and LastOutput gives the answer of the latest. It uses the plain CDRecord Spawn, so no
 * release message precedes the query.
 */
#include "backup/cdrecord/cdrecord_list.h"

#include <cstring>

#include "backup/cdrecord/cdr_writer.h"
#include "backup/cdrecord/cdrecord.h"
#include "backup/cdrecord/drive_mounts.h"
#include "backup/cdrecord/recorder_scan.h"

namespace backupmedia {
namespace {

// The runner of the capabilities command.
class CDRecordDeviceList : public CDRecord {};

// Copies at most N - 1 characters over a zeroed field, so the result is zero-terminated and longer
// text is cut.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

void ListRecorders(std::vector<DeviceRecord>& list) {
    const size_t first = list.size();
    if (OpticalDriveMounts* mounts = CurrentOpticalDriveMounts()) mounts->AppendOpticalDrives(list);
    CDRecordDeviceList runner;
    // The index moves on only past a record that is kept; after an erase the next record has slid
    // into the same place.
    for (size_t i = first; i < list.size();) {
        DeviceRecord& record = list[i];
        if (record.kind == kDeviceCdRecorder) {
            ++i;
            continue;
        }
        const std::string device(record.identifier,
                                 strnlen(record.identifier, sizeof record.identifier));
        bool ok = false;
        if (!runner.Run(CapabilitiesCommand(device), ok)) {
            list.erase(list.begin() + std::ptrdiff_t(i));
            continue;
        }
        const DriveCapabilities caps = ScanCapabilities(runner.LastOutput());
        if (!caps.writer) {
            list.erase(list.begin() + std::ptrdiff_t(i));
            continue;
        }
        record.kind = kDeviceCdRecorder;
        // A text missing from the output leaves the field as the mount layer filled it.
        if (!caps.vendor.empty()) CopyField(record.vendor, caps.vendor);
        if (!caps.product.empty()) CopyField(record.product, caps.product);
        if (!caps.revision.empty()) CopyField(record.revision, caps.revision);
        ++i;
    }
}

}  // namespace backupmedia
