/*
 * Builds the argument vectors for the recorder programs, runs them through the CDRecord base and
 * turns the output into figures, flags or sector data. An inspection goes from its command method
 * through Run to a scan function applied to LastOutput. Writes go through StartAsync instead,
 * after which the caller feeds the input and ends the run. Both paths reach the Spawn override,
 * which asks the drive's directory to release the medium first. Read moves the read position only
 * past chunks that arrived whole.
 */
#include "backup/cdrecord/cdr_writer.h"

#include <cstdio>
#include <cstring>

#include "backup/cdrecord/drive_mounts.h"
#include "backup/cdrecord/recorder_scan.h"
#include "file/control_codes.h"

namespace backupmedia {
namespace {

constexpr uint64_t kWhere = 0x0B40121000000000ull;

std::string Format(const char* format, uint32_t a, uint32_t b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

std::vector<std::string> CapabilitiesCommand(const std::string& device) {
    return {CDRWriter::kCdRecord, device, "-prcap"};
}

CDRWriter::CDRWriter(const DeviceRecord& record)
    : device_(record.identifier, strnlen(record.identifier, sizeof record.identifier)) {
    // The name field may fill its array without a closing zero, so the loop also stops at the
    // array's end. Without a name or a mount layer, directory_ stays null.
    std::u16string node;
    for (size_t i = 0; i < std::size(record.nodeName) && record.nodeName[i]; ++i)
        node.push_back(record.nodeName[i]);
    if (!node.empty())
        if (OpticalDriveMounts* mounts = CurrentOpticalDriveMounts())
            directory_ = mounts->OpenDriveDirectory(node);
}

CDRWriter::~CDRWriter() {
    // The reader thread runs this object's output collection: it must end
    // before the object does.
    FinishAsync();
}

bool CDRWriter::ReleaseDrive() {
    if (!directory_) return true;
    ReleaseMediumMessage message;
    // An error left from earlier use must not count against this message, and one caused by it
    // must not linger, hence a reset on both sides of the check.
    directory_->ResetError();
    directory_->Control(&message);
    const bool released = directory_->Succeeded();
    directory_->ResetError();
    return released;
}

bool CDRWriter::Spawn(const std::vector<std::string>& argv, uint32_t flags) {
    // The result is ignored here, so the program starts even when the release failed; Eject checks
    // it beforehand.
    ReleaseDrive();
    return CDRecord::Spawn(argv, flags);
}

std::vector<std::string> CDRWriter::CapacityCommand() const {
    return {kCdRecord, device_, "-atip"};
}
std::vector<std::string> CDRWriter::TocCommand() const {
    return {kCdRecord, device_, "-toc"};
}
std::vector<std::string> CDRWriter::MultiSessionCommand() const {
    return {kCdRecord, device_, "-msinfo"};
}
std::vector<std::string> CDRWriter::BlankCommand() const {
    return {kCdRecord, device_, "blank=fast"};
}
std::vector<std::string> CDRWriter::EjectCommand() const {
    return {kCdRecord, device_, "-eject"};
}
std::vector<std::string> CDRWriter::CdWriteCommand() const {
    return {kCdRecord, device_, "driveropts=burnfree", "-v", "-tao", "-multi", "-data", "-"};
}
std::vector<std::string> CDRWriter::DvdProbeCommand(bool start_new) const {
    return {kGrowIsofs, kDvdOptions, "-dry-run", start_new ? "-Z" : "-M", BlockDeviceName()};
}
std::vector<std::string> CDRWriter::DvdWriteCommand(uint32_t seek_sector, uint32_t track_sectors,
                                                    bool rewritable) const {
    // Sector 0 starts a new disc with -Z. Rewritable media also use -Z, with the start given as a
    // seek option, so sector 1000 adds ",seek=1000". Other media are appended to with -M, and the
    // same sector is passed as "-C", "16,1000".
    std::string track = std::string(kDvdOptions) + Format(",tracksize=%u", track_sectors);
    if (seek_sector == 0) return {kGrowIsofs, track, "-Z", BlockDeviceName()};
    if (rewritable)
        return {kGrowIsofs, track + Format(",seek=%u", seek_sector), "-Z", BlockDeviceName()};
    return {kGrowIsofs, track, "-C", Format("16,%u", seek_sector), "-M", BlockDeviceName()};
}
// The range excludes end: four sectors starting at 10 are requested as "sectors=10-14".
std::vector<std::string> CDRWriter::ReadCommand(uint32_t first, uint32_t end) const {
    return {kReadCd, device_, "-s", Format("sectors=%u-%u", first, end), "f=-"};
}

std::string CDRWriter::BlockDeviceName() const {
    // "-dev=" is five characters long. Only the seven letters of "generic" are replaced and the
    // slash before them stays, so "-dev=/dev/x/generic" becomes "/dev/x/cd=-".
    std::string path = device_.size() > 5 ? device_.substr(5) : std::string();
    constexpr std::string_view kGeneric = "/generic";
    if (path.size() > 7 && path.ends_with(kGeneric)) path.replace(path.size() - 7, 7, "cd");
    return path + "=-";
}

uint32_t CDRWriter::ReadAtipCapacity() {
    bool ok = false;
    if (!Run(CapacityCommand(), ok)) return 0;
    return ScanAtipCapacity(LastOutput());
}

bool CDRWriter::ReadToc(uint32_t& last_track_start, uint32_t& leadout) {
    last_track_start = leadout = 0;
    bool ok = false;
    if (!Run(TocCommand(), ok)) return false;
    const TableOfContents toc = ScanToc(LastOutput());
    last_track_start = toc.last_track_start;
    leadout = toc.leadout;
    return true;
}

bool CDRWriter::ReadMultiSessionInfo(uint32_t& last_session_start, uint32_t& next_writable) {
    last_session_start = next_writable = 0;
    bool ok = false;
    if (!Run(MultiSessionCommand(), ok)) return false;
    const MultiSessionInfo info = ScanMultiSessionInfo(LastOutput());
    last_session_start = info.last_session_start;
    next_writable = info.next_writable;
    return true;
}

bool CDRWriter::ProbeDvd(uint32_t& previous_session_start, uint32_t& last_recorded,
                         uint32_t& next_session_start, uint32_t& capacity, bool& rewritable,
                         bool start_new) {
    previous_session_start = last_recorded = next_session_start = capacity = 0;
    rewritable = false;
    bool ok = false;
    // Unlike the CD inspections, a non-zero exit status counts as failure too, and the outputs
    // keep the zeros set above.
    if (!Run(DvdProbeCommand(start_new), ok) || !ok) return false;
    const DvdProbe probe = ScanDvdProbe(LastOutput());
    previous_session_start = probe.previous_session_start;
    last_recorded = probe.last_recorded;
    next_session_start = probe.next_session_start;
    capacity = probe.capacity;
    rewritable = probe.rewritable;
    return true;
}

bool CDRWriter::Blank() {
    bool ok = false;
    return Run(BlankCommand(), ok) && ok;
}

void CDRWriter::Eject() {
    if (!ReleaseDrive()) return;
    bool ok = false;
    Run(EjectCommand(), ok);
}

bool CDRWriter::StartCdWrite() {
    return StartAsync(CdWriteCommand());
}

bool CDRWriter::StartDvdWrite(uint32_t seek_sector, uint32_t track_sectors, bool rewritable) {
    return StartAsync(DvdWriteCommand(seek_sector, track_sectors, rewritable));
}

void CDRWriter::Read(void* buffer, uint32_t length, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    if (read_position_ % kDiscSector != 0) {
        RecordError(kWhere, 0x4000e);
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // A trailing part of a sector is left out: length 5000 asks for 2 sectors, 4096 bytes.
    uint32_t sectors = length / kDiscSector;
    while (sectors > 0) {
        const uint64_t first = read_position_ / kDiscSector;
        // A full chunk of 4096 sectors is 8 MiB, below the 16 MiB that Append keeps per run. A
        // chunk above that limit would be cut and fail the size check.
        const uint32_t n = std::min(sectors, kSectorsPerRead);
        if (first + n > 0xFFFFFFFFull) {
            RecordError(kWhere, 0x40001);  // beyond the sector numbers of a disc
            return;
        }
        bool ok = false;
        const bool started =
            Run(ReadCommand(uint32_t(first), uint32_t(first + n)), ok, kDiscardErrors);
        const size_t want = size_t(n) * kDiscSector;
        const std::string_view data = LastOutput();
        // The exact comparison works because kDiscardErrors keeps WaitChild from adding a line
        // feed to the data. The copy must come before DropLastOutput, since data is a view into
        // the transcript.
        const bool whole = started && ok && data.size() == want;
        if (whole) std::memcpy(out, data.data(), want);
        // Sector data do not stay in the transcript.
        const size_t delivered = started ? data.size() : 0;
        if (started) DropLastOutput();
        if (!whole) {
            char text[96];
            std::snprintf(text, sizeof text, "reader delivered %zu bytes of %zu\n", delivered,
                          want);
            Append(text, std::strlen(text));
            RecordError(kWhere, 0x40001);
            // Chunks read before the failing one remain counted in count and in the read position.
            return;
        }
        out += want;
        count += uint32_t(want);
        read_position_ += want;
        sectors -= n;
    }
}

}  // namespace backupmedia
