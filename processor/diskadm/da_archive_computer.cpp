#include "processor/diskadm/da_archive_computer.h"

#include <new>

#include "resizer/backup/errors_image.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace {

Common::Error Corrupted() {
    return Common::Error(0, resizer::Err::ImageCorrupted);
}

archive_disk* ArchiveDiskOf(stddisk* d) {
    return d ? d->as_archive() : nullptr;
}

// Puts a recorded disk among the disks of its archive point, ordered by
// number. Points only grow along the list, so the walk runs from the tail
// and stops at the first disk of an earlier point: building in item order
// stays linear for an archive that lists its disks in order.
bool InsertByNumber(archive_computer* c, archive_disk* disk) {
    stddisk* after = c->disks.last;
    for (; after; after = after->prev) {
        archive_disk* a = ArchiveDiskOf(after);
        if (!a || a->point_item() != disk->point_item()) break;
        if (a->position() == disk->position()) return false;  // number in use
        if (a->position() < disk->position()) break;
    }
    c->disks.insert_after(disk, after);
    return true;
}

// Whether a number is already taken within the archive point (checked for
// the disks that carry the counter's numbers).
bool NumberInUse(archive_computer* c, uint32_t point, uint32_t number) {
    for (stddisk* d = c->disks.last; d; d = d->prev) {
        archive_disk* a = ArchiveDiskOf(d);
        if (!a || a->point_item() != point) break;
        if (a->position() == number) return true;
    }
    return false;
}

// Puts a partition after the last partition of its disk that does not start
// after it; refuses one that overlaps a neighbour. The disk's partitions
// are kept apart, so the two neighbours decide.
bool InsertPartition(stddisk* disk, archive_partition_holder* h) {
    holder* after = disk->holders.last;
    while (after && after->start > h->start) after = after->prev;
    holder* before = after;
    while (before && before->is_table()) before = before->prev;
    if (before && before->start + before->size > h->start) return false;
    holder* next = after ? after->next : disk->holders.first;
    while (next && next->is_table()) next = next->next;
    if (next && h->start + h->size > next->start) return false;
    disk->holders.insert_after(h, after);
    return true;
}

}  // namespace

archive_computer::archive_computer(std::unique_ptr<ArchiveImage> archive)
    : archive_(std::move(archive)) {}

archive_computer::~archive_computer() {
    // The disks reach the archive while they are destroyed.
    aux_disks.delete_all();
    disks.delete_all();
}

void archive_computer::release() {
    aux_disks.delete_all();
    disks.delete_all();
    archive_.reset();
    da_computer::release();
}

bool archive_computer::select_archive_point(int32_t point) {
    if (!archive_ || point < 0 || uint32_t(point) >= archive_->ItemCount()) return false;
    if (archive_->ItemKind(uint32_t(point)) != kItemArchivePoint && point != 0) return false;
    archive_point_ = point;
    return true;
}

uint32_t archive_computer::set_flags(uint32_t mask, bool on) {
    flags_ = on ? (flags_ | mask) : (flags_ & ~mask);
    return flags_;
}

Common::Error da_build_archive_disks(archive_computer* c, uint32_t tag) {
    (void)tag;  // the partition holders reach the archive through the computer
    if (!c || !c->archive_) return Common::Error();
    ArchiveImage* image = c->archive_.get();
    const uint32_t n = image->ItemCount();
    uint32_t point = 0;
    uint32_t counter = 0;
    stddisk* current = nullptr;
    Common::Error error;
    try {
        for (uint32_t i = 0; i < n && !error; ++i) {
            switch (image->ItemKind(i)) {
                case kItemArchivePoint:
                    point = i;
                    counter = 0;
                    current = nullptr;
                    break;
                case kItemRecordedDisk: {
                    auto disk = std::make_unique<archive_disk>(c, i, image, 0);
                    disk->set_place(point, disk->position());
                    if (!InsertByNumber(c, disk.get())) {
                        disk->owner = nullptr;  // never on the list
                        error = Corrupted();
                        break;
                    }
                    if (disk->position() > counter) counter = disk->position();
                    current = disk.release();
                    uint32_t value = 0;
                    if (!image->ItemValue(i, &value)) c->item_value_ = value;
                    if (current->is_copied())
                        current->holders.push_front(new table_holder(current, 0, 0, nullptr, 0));
                    break;
                }
                case kItemUnnumberedDisk: {
                    if (counter == UINT32_MAX || NumberInUse(c, point, counter + 1)) {
                        error = Corrupted();
                        break;
                    }
                    ++counter;
                    auto disk = std::make_unique<archive_disk>(c, image);
                    disk->set_place(point, counter);
                    c->disks.push_back(disk.get());
                    current = disk.release();
                    break;
                }
                case kItemPartition: {
                    if (!current) {
                        auto disk = std::make_unique<archive_disk>(c, image);
                        disk->set_place(point, 0);
                        c->disks.push_back(disk.get());
                        current = disk.release();
                    }
                    auto h = std::make_unique<archive_partition_holder>(current, image, i);
                    if (h->load_error()) {
                        error = h->load_error();
                        break;
                    }
                    if (!InsertPartition(current, h.get())) {
                        error = Corrupted();
                        break;
                    }
                    h.release();
                    break;
                }
                default:
                    break;
            }
        }
    } catch (const std::bad_alloc&) {
        error = Common::Error(0, resizer::Err::NotEnoughMemory);
    }
    c->archive_point_ = int32_t(point);
    c->set_flags(kComputerFromArchive, true);
    c->load_error_ = error;
    return error;
}

std::unique_ptr<archive_computer> da_make_archive_computer(std::unique_ptr<ArchiveImage> archive,
                                                           uint32_t tag) {
    auto c = std::make_unique<archive_computer>(std::move(archive));
    da_build_archive_disks(c.get(), tag);
    return c;
}

ArchiveImage* da_archive_of(da_computer* c) {
    auto* a = dynamic_cast<archive_computer*>(c);
    return a ? a->archive() : nullptr;
}

int32_t da_archive_point_of(da_computer* c) {
    auto* a = dynamic_cast<archive_computer*>(c);
    return a ? a->archive_point() : -1;
}

bool da_is_archive_computer(da_computer* c) {
    return dynamic_cast<archive_computer*>(c);
}

uint32_t da_computer_set_flags(da_computer* c, uint32_t mask, bool on) {
    auto* a = dynamic_cast<archive_computer*>(c);
    return a ? a->set_flags(mask, on) : 0;
}

}  // namespace DaProcessor
