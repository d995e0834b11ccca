// The $LogFile (record 2) and its restart pages. Before the first change
// of a mount the log is made to say that nothing needs to be redone, so
// that Windows replays no old transactions over our changes:
//  - a log without restart pages (mkntfs and ntfs-3g leave it all 0xFF)
//    needs nothing;
//  - each "RSTR" page has its "NTFS" client's LSNs cleared; the restart
//    area's current LSN is never lowered, it becomes the largest of itself
//    and the clients' LSNs, so that no old record looks new;
//  - a log with clients in use whose restart area lacks the clean flag was
//    not shut down cleanly: its transactions still wait to be redone, and
//    the volume is not changed at all (0x4000b); reading stays possible;
//  - a restart page that is found but fails its checks or cannot be
//    written back refuses the change in the same way.
// The checks of the restart structures answer false instead of throwing.
#pragma once

#include <cstdint>
#include <vector>

#include "file/file_object.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/mft.h"

namespace ntfs {

class NTFSDriver;

constexpr uint32_t kMagicRstr = 0x52545352;  // "RSTR"
constexpr uint32_t kMagicChkd = 0x444b4843;  // "CHKD"
constexpr uint32_t kMagicRcrd = 0x44524352;  // "RCRD"
constexpr uint16_t kRestartClean = 0x0002;
constexpr uint16_t kNoClient = 0xffff;
constexpr uint32_t kClientRecordBytes = 160;

// `page` holds at least 512 bytes.
bool CheckRestartPageHeader(const uint8_t* page, uint64_t offset);
bool CheckRestartArea(const uint8_t* page);
// `page` holds the whole restart page (its system page size) and passed
// both checks above.
bool CheckClientLists(const uint8_t* page, bool protection_failed);
bool ProtectLogPage(uint8_t* page, uint32_t size);
bool UnprotectLogPage(uint8_t* page, uint32_t size, uint16_t lowest_offset);

// The unnamed data of record 2 as a random-access stream of the file
// layer. It interprets nothing; it moves bytes between the caller and the
// attribute. Construction does not throw: a record that cannot be opened
// leaves 0x40011 in the stream, a record without unnamed data 0x4000d.
// A stream read at a position past the end records 0x40002 (at the end it
// answers 0 bytes); seeks move only while no error is held. Errors of the
// attribute's own reads and writes are thrown through. The size is not
// changed through the stream (0x4000e): Windows sizes its log itself.
class LogFile final : public rio_file {
public:
    explicit LogFile(NTFSDriver& driver);

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    void Flush() override {}
    int64_t GetSize() override;
    void Rewind() override { SeekSet(0); }
    int64_t SeekSet(int64_t position) override;
    int64_t SeekCurrent(int64_t delta) override;
    int64_t SeekEnd(int64_t delta) override;
    void SetSize(int64_t size) override;

    // Positioned access for the restart-page code; the stream's error
    // state must be clear (0x4000d otherwise).
    uint64_t Size();
    uint32_t ReadAt(uint64_t offset, uint32_t count, uint8_t* buffer);
    uint32_t WriteAt(uint64_t offset, uint32_t count, const uint8_t* bytes);

private:
    int64_t MoveTo(int64_t base, int64_t delta);

    FileRecordHandle record_;
    AttributeHandle data_;
    uint64_t position_ = 0;
};

// Searches from `offset` (0: 0, 512, 1024, 2048, ...; X: X, 2X, 4X, ...).
// `saw_restart` is set when any probe carried a restart magic, sound or not.
bool FindRestartPage(LogFile& log, std::vector<uint8_t>& page, uint64_t& offset, bool& saw_restart);
bool WriteRestartPage(LogFile& log, const std::vector<uint8_t>& page, uint64_t offset);

enum class LogReset { NoRestartPages, NothingToClear, Cleared };
// The rules above; throws 0x4000b when the volume must not be changed.
LogReset ResetLogFile(NTFSDriver& driver);

}  // namespace ntfs
