/*
 * Turns an image reader passed as a plain number into a registered archive computer, and answers
 * questions about that computer's archive points by item index. The open path owns the reader from
 * its first step, so every early return gives it up. The point queries all find the archive
 * through da_archive_of and test the index with da_is_archive_point, so a computer without an
 * archive or an index of another item kind ends in -1, false, 0 or null and never reaches the
 * reader.
 */
#include "processor/diskadm/da_archive_open.h"

#include "file/file_object.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_image.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/image_reader.h"
#include "storage/archive_disk.h"
#include "storage/stddisk.h"

namespace DaProcessor {

da_computer* da_open_archive_computer(da_value value) {
    std::unique_ptr<resizer::BackupImageReader> reader(
        reinterpret_cast<resizer::BackupImageReader*>(uintptr_t(value)));
    if (!reader) return nullptr;
    // Known now, before anything is planned from it.
    const bool cut = resizer::ArchiveEndRecovered(*reader);
    // The end-recovered flag has to be read before this move: afterwards the local pointer is
    // empty and could not be asked.
    std::unique_ptr<archive_computer> c =
        da_make_archive_computer(std::make_unique<ImageReaderArchive>(std::move(reader)), 0);
    c->set_cut(cut);
    // An archive whose item list does not load makes no computer: a half
    // model of a damaged archive is no base for a restore.
    if (c->load_error().Failed()) {
        // Given up through the computer's own release(), not by the smart pointer's delete. It is
        // not registered yet, so no registration has to be undone.
        c.release()->release();
        return nullptr;
    }
    register_computer(c.get());
    return c.release();
}

bool da_archive_choose_current_point() {
    auto* a = dynamic_cast<archive_computer*>(CurrentComputer());
    const int32_t point = State().archive_pit;
    if (!a || !da_is_archive_point(a, point)) return false;
    a->choose_point(point);
    return true;
}

bool da_archive_copy_allowed(stddisk* source) {
    if (!source) return true;
    auto* a = dynamic_cast<archive_computer*>(source->computer());
    if (!a || !a->cut()) return true;
    const archive_disk* d = source->as_archive();
    // The sign test must come first: with no point chosen, -1 would cast to 4294967295 and be
    // compared as an item index.
    return d && a->chosen_point() >= 0 && d->point_item() == uint32_t(a->chosen_point());
}

int32_t da_next_archive_point(da_computer* c, int32_t point) {
    ArchiveImage* a = da_archive_of(c);
    if (!a) return -1;
    const uint32_t n = a->ItemCount();
    // The search starts behind the given point: 4 starts at item 5, -1 at item 0. Feeding each
    // answer back in visits the points in ascending order, and passing in the final -1 starts
    // over.
    for (uint32_t i = point < 0 ? 0 : uint32_t(point) + 1; i < n; ++i)
        if (a->ItemKind(i) == kItemArchivePoint) return int32_t(i);
    return -1;
}

bool da_is_archive_point(da_computer* c, int32_t point) {
    ArchiveImage* a = da_archive_of(c);
    return a && point >= 0 && uint32_t(point) < a->ItemCount() &&
           a->ItemKind(uint32_t(point)) == kItemArchivePoint;
}

const uint8_t* da_archive_point_uuid(da_computer* c, int32_t point) {
    // The cast also takes null, so no archive and an archive of another class both fail the test
    // below; only ImageReaderArchive has reader().
    auto* image = dynamic_cast<ImageReaderArchive*>(da_archive_of(c));
    if (!image || !da_is_archive_point(c, point)) return nullptr;
    return image->reader()->GetImageId(uint32_t(point));
}

uint32_t da_archive_point_time(da_computer* c, int32_t point) {
    auto* image = dynamic_cast<ImageReaderArchive*>(da_archive_of(c));
    if (!image || !da_is_archive_point(c, point)) return 0;
    return image->reader()->GetImageTime(uint32_t(point));
}

uint32_t da_archive_point_type(da_computer* c, int32_t point) {
    auto* image = dynamic_cast<ImageReaderArchive*>(da_archive_of(c));
    if (!image || !da_is_archive_point(c, point)) return 0;
    return image->reader()->GetImageType(uint32_t(point));
}

const std::vector<uint8_t>* da_archive_point_description(da_computer* c, int32_t point) {
    auto* image = dynamic_cast<ImageReaderArchive*>(da_archive_of(c));
    if (!image || !da_is_archive_point(c, point)) return nullptr;
    return image->reader()->GetImageComment(uint32_t(point));
}

}  // namespace DaProcessor
