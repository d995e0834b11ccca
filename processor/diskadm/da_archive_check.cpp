#include "processor/diskadm/da_archive_check.h"

#include <limits>

#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"

namespace DaProcessor {

namespace {

std::atomic<ArchiveChecker*> g_checker{nullptr};

archive_access* ArchiveOf(da_computer* c) {
    if (!c) return nullptr;
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (archive_disk* a = d->as_archive())
            if (a->archive_point()) return a->archive_point();
    return nullptr;
}

}  // namespace

ArchiveChecker* ArchiveCheckerSlot() {
    return g_checker.load(std::memory_order_acquire);
}

ArchiveChecker* SetArchiveChecker(ArchiveChecker* checker) {
    g_checker.store(checker, std::memory_order_release);
    return checker;
}

uint64_t ArchiveCheckDuration(uint64_t archive_size, bool has_disk, uint32_t speed) {
    if (!has_disk) return 1000;
    const uint64_t per = speed ? speed : 1;
    const uint64_t limit = std::numeric_limits<uint64_t>::max() / 1000;
    if (archive_size / per > limit) return std::numeric_limits<uint64_t>::max();
    // size * 1000 / per without overflowing the product.
    return archive_size / per * 1000 + (archive_size % per) * 1000 / per;
}

void da_check_archive(bool now) {
    da_state& s = State();
    da_computer* c = CurrentComputer();
    archive_access* archive = ArchiveOf(c);
    if (!archive) {
        SetError(DaErr::kNoComputer);
        return;
    }
    ArchiveChecker* checker = ArchiveCheckerSlot();
    if (Modes::Listing() && !now) {
        const stddisk* first = c->disks.first;
        const uint64_t size = checker ? checker->Size(archive) : 0;
        if (OperationNode* n = AddOperation(DaParam::kArchiveCheck, nullptr, nullptr))
            n->duration = ArchiveCheckDuration(size, first != nullptr, first ? first->speed : 0);
    }
    if (!Modes::Real() && !now) return;
    if (!now) DaHooks::CallEvent(DaParam::kArchiveCheck);
    const Common::Error e = checker ? checker->Check(archive, &CancelFlag())
                                    : Common::Error(COMMON_HERE, resizer::Err::Internal);
    if (!e) return;
    if (e.Code() == resizer::Err::Cancelled) {
        s.resizer_error = Common::Error();
        CancelFlag().store(1);
        return;
    }
    s.resizer_error = e;
    DaHooks::CallError(nullptr, nullptr, DaParam::kArchiveCheck, e, 0);
    SetError(DaErr::kCommandFailed);
}

}  // namespace DaProcessor
