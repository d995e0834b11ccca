// The recorder of one CD/DVD drive: the argument vector of every command of
// the recorder programs ("/bin/cdrecord" for CD media and every inspection,
// "/bin/growisofs" for DVD media, "/bin/readcd" for reading sectors back),
// the figures taken from their output, and the disc's sectors read through
// the reader program as a sequential input file. Every program start first
// releases the drive from the mount layer ("DMNT" to the drive's directory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/cdrecord/cdrecord.h"
#include "backup/location_path.h"
#include "file/file_object.h"

namespace backupmedia {

constexpr uint32_t kDiscSector = 2048;

class CDRWriter : public CDRecord, public i_file {
public:
    static constexpr const char* kCdRecord = "/bin/cdrecord";
    static constexpr const char* kGrowIsofs = "/bin/growisofs";
    static constexpr const char* kReadCd = "/bin/readcd";
    // Options of every growisofs run.
    static constexpr const char* kDvdOptions =
        "-use-the-force-luke=4gms,appendable,noread,notray,tty";
    // Sectors one reader run delivers at most (a longer read runs it again).
    static constexpr uint32_t kSectorsPerRead = 4096;

    // The device argument is the record's identifier ("-dev=" and the
    // drive's generic SCSI node); the drive's directory is opened by the
    // record's node name when it has one.
    explicit CDRWriter(const DeviceRecord& record);
    // Finishes a write that is still running.
    ~CDRWriter() override;

    // "DMNT" to the drive's directory: whether it reported no error; true
    // without a directory.
    bool ReleaseDrive();

    // Capacity in sectors: 0 no usable disc (or the program did not start),
    // kCapacityDvd a DVD medium.
    uint32_t ReadAtipCapacity();
    // False only when the program could not be started; a failed program's
    // output is still scanned.
    bool ReadToc(uint32_t& last_track_start, uint32_t& leadout);
    bool ReadMultiSessionInfo(uint32_t& last_session_start, uint32_t& next_writable);
    // True when the probe ran and exited with status 0.
    bool ProbeDvd(uint32_t& previous_session_start, uint32_t& last_recorded,
                  uint32_t& next_session_start, uint32_t& capacity, bool& rewritable,
                  bool start_new);
    bool Blank();
    // Runs the eject command when the drive could be released; its result
    // is not looked at.
    void Eject();

    // Start the writing program with its input through a pipe; feed it
    // with WriteInput and end it with FinishAsync.
    bool StartCdWrite();
    // seek_sector: the next writable sector (0 a new disc).
    bool StartDvdWrite(uint32_t seek_sector, uint32_t track_sectors, bool rewritable);

    // Whole sectors at the read position: 0x4000e when the position is not
    // a multiple of 2048, 0x40001 when the reader fails or delivers another
    // count; fewer than 2048 bytes read nothing.
    void Read(void* buffer, uint32_t length, uint32_t& count) override;
    void SetReadPosition(uint64_t position) { read_position_ = position; }
    uint64_t ReadPosition() const { return read_position_; }

    // The name handed to the DVD program: the device path without "-dev=",
    // "/generic" at its end made "/cd", then "=-" (write from input).
    std::string BlockDeviceName() const;
    const std::string& DeviceArgument() const { return device_; }

    // The argument vectors of the commands (program path first).
    std::vector<std::string> CapacityCommand() const;
    std::vector<std::string> TocCommand() const;
    std::vector<std::string> MultiSessionCommand() const;
    std::vector<std::string> BlankCommand() const;
    std::vector<std::string> EjectCommand() const;
    std::vector<std::string> CdWriteCommand() const;
    std::vector<std::string> DvdProbeCommand(bool start_new) const;
    std::vector<std::string> DvdWriteCommand(uint32_t seek_sector, uint32_t track_sectors,
                                             bool rewritable) const;
    std::vector<std::string> ReadCommand(uint32_t first, uint32_t end) const;

protected:
    bool Spawn(const std::vector<std::string>& argv, uint32_t flags) override;

private:
    std::string device_;
    std::unique_ptr<file_object> directory_;
    uint64_t read_position_ = 0;
};

// The capabilities command of a device argument (the device list's).
std::vector<std::string> CapabilitiesCommand(const std::string& device);

}  // namespace backupmedia
