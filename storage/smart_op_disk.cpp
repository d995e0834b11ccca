/*
 * Carries out a request in one transfer and, when that fails, repeats it sector by sector, asking
 * the I/O error question for a sector that still fails. Derived devices supply raw_io; the gone
 * and ignore latches are kept in the object between sectors.
 */
#include "storage/smart_op_disk.h"

#include <cstring>

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/errors_disk.h"

Common::Error smart_op_disk::IoOp(int kind, uint64_t first, void* buffer, uint64_t count) {
    return retrying_io(kind, first, buffer, count);
}

void smart_op_disk::notify_changed(uint64_t start, uint64_t count) {
    da_computer* c = computer();
    // A device without a computer reports to the local one; with neither, the change goes
    // unreported.
    if (!c) c = local_computer_instance();
    if (c) c->notify_disk_range(platform_number(), start, count);
}

Common::Error smart_op_disk::raw_io(int, uint64_t, void*, uint64_t) {
    return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
}

Common::Error smart_op_disk::retrying_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    Common::Error whole = raw_io(kind, first, buffer, count);
    if (!whole) return whole;
    // A device without this kind of I/O fails every sector alike.
    if (whole.Code() == Storage::Err::NotOffered) return whole;
    // Only transfers can be split into sectors.
    if ((kind != kRead && kind != kWrite) || count == 0 || !buffer) return whole;

    const uint64_t ss = SectorSize();
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    Common::Error result;
    Common::Error skipped_write;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* at = bytes + i * ss;
        if (kind == kRead) std::memset(at, 0, ss);
        // The gone latch is tested first, so once set it spares the is_gone call and ends later
        // split requests at their first sector.
        if (gone_ || is_gone()) {
            gone_ = true;
            result = Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
            break;
        }
        bool fail_request = false;
        for (;;) {
            Common::Error e = raw_io(kind, first + i, at, 1);
            if (!e) break;
            if (kind == kRead) std::memset(at, 0, ss);
            if (!ignore_errors_) {
                // The question gets the absolute sector on the disk: offset 2048, first 10 and i 3
                // give 2061.
                int32_t answer = DiskHooks::CallIoErrorQuestion(
                    number(), kind, sector_offset() + first + i, error_tag());
                if (answer == DiskHooks::kIoErrorFail) {
                    result = e;
                    fail_request = true;
                    break;
                }
                // Retry repeats the same sector with no limit on attempts; only success or another
                // answer leaves the loop.
                if (answer == DiskHooks::kIoErrorRetry) continue;
                if (answer == DiskHooks::kIoErrorGoOnQuiet) ignore_errors_ = true;
            }
            // The sector is skipped: a read leaves zeros, a write did not
            // happen and the request must not report it as done.
            if (kind == kWrite && !skipped_write) skipped_write = e;
            break;
        }
        if (fail_request) break;
    }
    ignore_errors_ = false;
    if (result) return result;
    return skipped_write;
}
