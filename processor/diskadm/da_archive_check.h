// The check of a backup archive behind an archive computer (3
// "archive_check" planned, 23 "archive_check_now" at once). The archive
// side fills the slot from above; until it does, a check fails with error 8.
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/error.h"

class archive_access;

namespace DaProcessor {

class ArchiveChecker {
public:
    virtual ~ArchiveChecker() = default;
    // The archive's size in bytes.
    virtual uint64_t Size(archive_access* archive) = 0;
    // Reads the whole archive and checks it; the cancel flag ends it with
    // the cancel error.
    virtual Common::Error Check(archive_access* archive, const std::atomic<uint8_t>* cancel) = 0;
};
ArchiveChecker* ArchiveCheckerSlot();
ArchiveChecker* SetArchiveChecker(ArchiveChecker* checker);

// The duration estimate of a check: 1000 without a disk, else size × 1000
// over the speed of the computer's first disk, in 64 bits; a speed of 0
// counts as 1.
uint64_t ArchiveCheckDuration(uint64_t archive_size, bool has_disk, uint32_t speed);

void da_check_archive(bool now);

}  // namespace DaProcessor
