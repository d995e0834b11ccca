/*
 * Presents a disk held in an archive through the program's disk interface. Construction copies the
 * recorded description, while the contents are opened only when plain_view() is first needed and
 * are then kept as an arc_pln_disk over the archive's image. Raw access, recorded partition
 * numbers and the signature all go through that view, so any of them may trigger the opening.
 */
#include "storage/archive_disk.h"

#include "storage/da_computer.h"
#include "storage/errors_disk.h"
#include "storage/holder_tree.h"
#include "storage/partition_refresh.h"
#include "storage/structure_walk.h"

// Answers NotOffered and leaves the caller's vector untouched.
Common::Error archive_access::disk_saved_runs(uint32_t, std::vector<area>*) {
    return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
}

arc_pln_disk::arc_pln_disk(da_computer* c, std::shared_ptr<Fdisk::SimpleDisk> image)
    : plain_disk(c), image_(std::move(image)) {
    if (image_) {
        // A sector size of 0 is taken as 512. SetUp runs only once the size has been accepted,
        // since it is passed SectorSize().
        if (set_sector_size(image_->SectorSize() ? image_->SectorSize() : 512))
            SetUp(SectorSize(), image_->LastSector(), image_->GetGeometry());
    }
    present = 1;
}

Common::Error arc_pln_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    if (!image_) return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    return image_->IoOp(kind, first, buffer, count);
}

archive_disk::archive_disk(da_computer* c, uint32_t index, archive_access* archive, uint32_t key)
    : stddisk(c), recorded_(1), index_(index), key_(key), archive_(archive) {
    archive_disk_record r;
    // A true result means that the record could not be read: the disk then keeps the caller's key
    // and takes nothing from the record, though recorded_ stays 1 and plain_view() may still try
    // the image.
    if (!archive_ || archive_->disk_record(index, &r)) return;
    key_ = r.key;
    if (set_sector_size(r.sector_size ? r.sector_size : 512)) {
        Fdisk::Geometry g{uint8_t(r.sectors_per_track), uint8_t(r.max_head), r.max_cylinder};
        sector_size_ = SectorSize();
        last_sector_ = r.last_sector;
        geometry_ = g;
    }
    has_bios_number = r.has_bios_number;
    bios_number = r.bios_number;
    set_interface(r.bus_type, r.host, r.bus, r.target);
    set_model(r.model, sizeof r.model);
    if (c) c->started = r.started;
    if (system_name_.isEmpty()) system_name_ = r.system_name;
    // Both conditions must hold; otherwise plain_view() reads only the signature and
    // recorded_number() answers kNoNumber.
    structure_recorded_ = (r.structure_recorded != 0 && r.after_structure == 0) ? 1 : 0;
}

archive_disk::archive_disk(da_computer* c, archive_access* archive)
    : stddisk(c), archive_(archive) {}

archive_disk::~archive_disk() {
    // The structure must be released while the view still exists, so this comes before the reset.
    if (view_ && structure_recorded_) view_->release_structure();
    view_.reset();
}

// Returns a pointer that view_ owns, or null. A missing image is remembered in view_failed_, so
// the archive is asked for it only once.
arc_pln_disk* archive_disk::plain_view() {
    if (view_) return view_.get();
    if (!recorded_ || view_failed_ || !archive_) return nullptr;
    std::shared_ptr<Fdisk::SimpleDisk> image = archive_->disk_image(index_);
    if (!image) {
        view_failed_ = 1;
        return nullptr;
    }
    view_ = std::make_unique<arc_pln_disk>(owner, std::move(image));
    if (structure_recorded_) {
        // The recorded partitions are numbered as the disk numbered them:
        // a boot configuration of the archive names them so.
        structure_walk w(view_.get(), kWalkQuiet | kWalkNoIds);
        // One numbering object serves the whole walk; holders that are tables are passed over and
        // get no number from it.
        walk_numbering numbers;
        for (bool ok = w.start(); ok; ok = w.advance())
            if (holder* h = w.current(); h && !h->is_table()) numbers.number(h, w);
    } else {
        read_nt_signature(view_.get());
    }
    return view_.get();
}

Common::Error archive_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    if (arc_pln_disk* v = plain_view()) return v->raw_io(kind, first, buffer, count);
    // With no view there is nothing to read again, so a reread succeeds while other kinds are
    // refused.
    if (kind == kReread) return Common::Error();
    return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
}

// The const_cast is needed because even this query may open the view. Tables are skipped, so a
// table that begins at the same sector as a partition does not hide it. The tree is visited to its
// end, but the first number found is kept.
uint32_t archive_disk::recorded_number(uint64_t start, uint32_t scheme) const {
    arc_pln_disk* v = const_cast<archive_disk*>(this)->plain_view();
    if (!v || !structure_recorded_) return kNoNumber;
    uint32_t found = kNoNumber;
    for_each_in_tree(v->root, [&](holder* h) {
        if (found == kNoNumber && !h->is_table() && h->start == start) found = h->number(scheme);
    });
    return found;
}

// Answers 0 when no view can be opened.
uint32_t archive_disk::nt_signature() const {
    arc_pln_disk* v = const_cast<archive_disk*>(this)->plain_view();
    return v ? v->nt_signature() : 0;
}
