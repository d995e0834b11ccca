/*
 * Runs a tape drive through the current TapeDevice and records failures in the object's error
 * state. Open must come first; once an error is held, later requests are skipped until it is
 * reset, so several can be issued in a row and checked once. ReadFirstBlock resets errors itself
 * while it searches for a block size.
 */
#include "backup/tape_drive.h"

#include <sys/mtio.h>

#include <cerrno>

#include "backup/tape_device.h"

namespace backupmedia {
namespace {
constexpr uint64_t kWhere = 0x0B40140000000000ull;
constexpr uint32_t kEotOrEod = 0x28000000u;  // GMT_EOT | GMT_EOD
// MT_ST_BOOLEANS replaces the whole option set, so options not named here, such as write
// buffering, are switched off.
constexpr int32_t kDriverOptions =
    MT_ST_BOOLEANS | MT_ST_SCSI2LOGICAL | MT_ST_CAN_PARTITIONS | MT_ST_FAST_MTEOM;
static_assert(kDriverOptions == 0x10000C20);
}  // namespace

TapeDrive::~TapeDrive() {
    Close();
}

void TapeDrive::Fail(uint32_t number, int error_code) {
    Common::Error error(kWhere, number);
    error.AddIntArgument(error_code);
    SetError(error);
}

bool TapeDrive::Usable() {
    if (Failed()) return false;
    if (fd_ < 0) {
        RecordError(kWhere, 0x40007);
        return false;
    }
    return true;
}

void TapeDrive::Open(const DeviceRecord& record, bool for_writing) {
    Close();
    if (Failed()) return;
    fd_ = CurrentTapeDevice().Open(record.identifier, for_writing);
    if (fd_ < 0) {
        // Shows as the driver-options failure, as on a drive that is there.
        Fail(0x40007, errno);
        return;
    }
    Command(MTSETDRVBUFFER, kDriverOptions, 0x40007);
    // Error number 0 lets a drive that rejects the compression request still open.
    Command(MTCOMPRESSION, 0, 0);
    if (Failed()) Close();
}

void TapeDrive::Close() {
    if (fd_ >= 0) CurrentTapeDevice().Close(fd_);
    fd_ = -1;
}

void TapeDrive::Command(int16_t operation, int32_t count, uint32_t error_number) {
    if (!Usable()) return;
    mtop op{};
    op.mt_op = operation;
    op.mt_count = count;
    if (CurrentTapeDevice().Ioctl(fd_, MTIOCTOP, &op) != 0 && error_number != 0)
        Fail(error_number, errno);
}

int64_t TapeDrive::Position() {
    if (!Usable()) return -1;
    mtpos pos{};
    if (CurrentTapeDevice().Ioctl(fd_, MTIOCPOS, &pos) != 0) {
        Fail(0x40005, errno);
        return -1;
    }
    // Keeps the low 32 bits, so a block number with the top bit set cannot come out negative and
    // be taken for the -1 of a failure.
    return int64_t(uint64_t(pos.mt_blkno) & 0xFFFFFFFFu);
}

int64_t TapeDrive::Read(void* buffer, uint32_t length, bool& at_filemark) {
    at_filemark = false;
    if (!Usable()) return -1;
    const ssize_t got = CurrentTapeDevice().Read(fd_, buffer, length);
    if (got < 0) {
        Fail(0x40001, errno);
        return -1;
    }
    if (got > 0) return got;
    // A zero count alone does not tell a filemark from the end of data; the drive status does.
    mtget status{};
    if (CurrentTapeDevice().Ioctl(fd_, MTIOCGET, &status) != 0) {
        Fail(0x40001, errno);
        return 0;
    }
    if (uint32_t(status.mt_gstat) & kEotOrEod) {
        RecordError(kWhere, 0x40002);
        return 0;
    }
    at_filemark = true;
    return 0;
}

int64_t TapeDrive::Write(const void* buffer, uint32_t length) {
    if (!Usable()) return -1;
    const ssize_t put = CurrentTapeDevice().Write(fd_, buffer, length);
    if (put < 0) {
        Fail(0x40003, errno);
        return -1;
    }
    if (uint64_t(put) < length) RecordError(kWhere, 0x40004);
    return put;
}

uint32_t TapeDrive::ReadFirstBlock(void* buffer, uint32_t maximum, bool& at_filemark) {
    at_filemark = false;
    Command(MTSETPART, 0, 0x40005);
    if (Failed()) return 0;
    Command(MTSETBLK, 0, 0x40005);
    Command(MTREW, 0, 0x40005);
    int64_t got = Read(buffer, maximum, at_filemark);
    uint32_t m = maximum;
    // The first read used variable block mode; if it failed, fixed sizes are tried downwards,
    // rewinding each time because a failed read may have moved the tape. From 65536 with only
    // 16384 readable, the passes use 65536, 32768 and 16384. If size 1 fails too, its error stays.
    while (Failed() && m != 0) {
        ResetError();
        Command(MTSETBLK, int32_t(m), 0x40005);
        Command(MTREW, 0, 0x40005);
        got = Read(buffer, m, at_filemark);
        m /= 2;
    }
    if (Failed()) return 0;
    const uint32_t length = got > 0 ? uint32_t(got) : 0;
    // A filemark at the start gives length 0, which leaves the drive in variable block mode.
    Command(MTSETBLK, int32_t(length), 0x40005);
    return length;
}

}  // namespace backupmedia
