/*
 * Reads the partition table of sector 0 and the chain of extended boot records into memory, edits
 * them there and writes changed tables back. Parse fills root_ and logicals_, records an
 * inconsistency in broken_ and tidies a consistent chain. Edits of single partitions refuse a
 * broken disk, check the wanted range, change the model and set touched_. Those that add, drop or
 * move a logical go through Regenerate, which derives the links and the extended partition's entry
 * from the list of logicals. The disk is written only by Commit, and only when touched_ is set.
 */
#include "fdisk/ver2/mbr/mbr_disk.h"

#include <algorithm>
#include <cinttypes>
#include <set>

#include "fdisk/ver2/geometry.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/part_types.h"
#include "storage/structure_walk.h"

namespace Fdisk::Mbr {

namespace {

[[noreturn]] void Fail(uint64_t place, uint32_t number) {
    throw Error(Common::Error(place, number));
}

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Runs an edit on the disk; a refusal puts everything back as it was.
template <class F>
decltype(auto) Atomically(MbrDisk& disk, F&& edit) {
    // The copy is taken before the edit runs, so a throw half-way through Regenerate leaves no
    // half-linked chain. Restoring replaces the whole logicals_ vector, so references into it must
    // not be used after a refusal.
    MbrDisk saved(disk);
    try {
        return edit();
    } catch (...) {
        disk = std::move(saved);
        throw;
    }
}

// Both ranges include their last sector: 63..100 and 100..200 overlap, 63..99 and 100..200 do not.
bool Overlaps(uint64_t a_first, uint64_t a_last, uint64_t b_first, uint64_t b_last) {
    return a_first <= b_last && b_first <= a_last;
}

// Only a one-byte type that is neither empty nor extended names a partition.
void CheckPartitionType(uint32_t type) {
    if (type > 0xFF) Fail(COMMON_HERE, Err::MbrTypeTooLarge);
    if (type == 0 || IsExtendedType(type)) Fail(COMMON_HERE, Err::MbrNotPartitionType);
}

Entry ClearedEntry() {
    return Entry();
}

}  // namespace

Common::Error MbrDisk::Parse() {
    // State from an earlier Parse or edit goes first; otherwise a second read would append to the
    // old logicals.
    image_.clear();
    on_disk_.clear();
    logicals_.clear();
    ext_slot_ = -1;
    broken_.reset();
    repairs_.clear();
    stored_tables_.clear();
    touched_ = false;
    if (Common::Error e = ReadTableSector(*disk_, 0, image_)) {
        if (e.Code() == Err::MbrTableSignature)
            return Common::Error(COMMON_HERE, Err::MbrNoSignature);
        if (e.Code() == Err::MbrSectorSize) return e;
        Common::Error err(COMMON_HERE, Err::MbrImageIo);
        err.Chain(e.GetCause());
        return err;
    }
    on_disk_ = image_;
    root_ = Tail::FromSector(image_.data());

    // The edit methods find a partition by its start sector alone, so the starts of the used
    // entries have to differ.
    std::set<uint32_t> starts;
    for (int slot = 0; slot < 4; ++slot) {
        const Entry e = root_.GetEntry(slot);
        if (e.IsEmpty() && root_.SavedType(slot) == 0) continue;
        // Two entries over one start: which one is meant cannot be told.
        if (!starts.insert(e.start).second) broken_ = "two MBR entries name the same start";
        // An extended type with start 0 is not taken as the head of a chain, since sector 0 is the
        // MBR itself; Layout then lists the entry as a primary.
        if (!IsExtendedType(e.type) || e.start == 0) continue;
        if (ext_slot_ < 0)
            ext_slot_ = slot;
        else
            broken_ = "more than one extended partition in the MBR";
    }
    // Primaries that overlap or run past the disk make it read only as much
    // as a broken chain does, with or without an extended partition.
    if (ext_slot_ >= 0) ReadChain();
    if (!broken_) broken_ = CheckConsistent();
    // Taken before RepairChain, so the list names the sectors where the tables lie on the disk and
    // not where a repair would put them.
    stored_tables_ = TableSectors();
    if (broken_)
        Log(LogModule::Mbr, "MBR disk read only: %s; the partitions found are kept",
            broken_->c_str());
    else
        RepairChain();
    return Common::Error();
}

// Follows the extended chain from the extended partition's start.
void MbrDisk::ReadChain() {
    // The chain is followed link by link; a table that cannot be used ends
    // it, and what was found before stays.
    const uint64_t base = root_.GetEntry(ext_slot_).start;
    // A link counts from base, the start of the extended partition, while a partition's start
    // counts from the table that names it. With the base at 16065 and a second table at 32130, the
    // link to it reads 16065; an entry start of 63 in that table puts its partition at 32193.
    std::set<uint64_t> seen;
    uint64_t next = base;
    while (next != 0) {
        if (next > disk_->LastSector()) {
            broken_ = "a link of the extended chain points past the end of the disk";
            break;
        }
        if (!seen.insert(next).second) {
            broken_ = "the extended chain loops";
            break;
        }
        Logical l;
        l.ebr = next;
        if (Common::Error e = ReadTableSector(*disk_, next, l.sector)) {
            broken_ = e.Code() == Err::MbrTableSignature
                          ? "the extended boot record at sector " + std::to_string(next) +
                                " lacks its signature"
                          : "the extended boot record at sector " + std::to_string(next) +
                                " cannot be read";
            break;
        }
        l.tail = Tail::FromSector(l.sector.data());
        uint64_t link = 0;
        // No slot has a fixed role: the first extended entry becomes the link and the first other
        // used entry the partition. Both slot numbers are kept so that later changes go to the
        // same places.
        for (int slot = 0; slot < 4; ++slot) {
            const Entry e = l.tail.GetEntry(slot);
            const uint8_t saved = l.tail.SavedType(slot);
            if (e.type == 0 && saved == 0) continue;
            if (IsExtendedType(e.type)) {
                if (l.link_slot >= 0) broken_ = "an extended boot record with several links";
                if (l.link_slot < 0) {
                    l.link_slot = slot;
                    link = base + e.start;
                }
                continue;
            }
            if (l.data_slot >= 0) {
                broken_ = "an extended boot record with several partitions";
                continue;
            }
            const TypeState ts = ReadType(e.type, saved);
            l.data_slot = slot;
            l.start = next + e.start;
            l.count = e.count;
            l.real_type = uint8_t(ts.real_type);
            l.mode = ts.mode;
            if (e.start == 0) broken_ = "a logical partition overlaps its own extended boot record";
        }
        logicals_.push_back(std::move(l));
        // Links may only go forward. This also leaves logicals_ sorted by ebr, the order that
        // InsertLogical and Regenerate rely on.
        if (link != 0 && link <= next) {
            broken_ = "a link of the extended chain points backwards";
            break;
        }
        next = link;
    }
}

EbrStyle MbrDisk::Style(size_t logical) const {
    const Logical& l = logicals_.at(logical);
    return ClassifyTable(l.tail, l.ebr, disk_->GetGeometry());
}

// Tidies the chain in memory, one table at a time; a repair that cannot be
// made leaves the chain as it was. Repairs that would give the chain a new
// base are left out: every link is relative to the base, so they would have
// to be rewritten all at once, and a write failing half-way would leave
// links that point at the wrong sectors.
void MbrDisk::RepairChain() {
    const size_t known = repairs_.size();
    for (size_t i = 0; i < logicals_.size();) {
        // The whole object is copied for each table, because a repair can throw after Regenerate
        // has already changed several links.
        MbrDisk saved(*this);
        bool dropped = false;
        try {
            const EbrStyle style = Style(i);
            if (style == StyleFar)
                TryMoveFarTable(i);
            else if (style == StyleEmpty)
                dropped = TryDropEmptyTable(i);
        } catch (const Error&) {
            *this = std::move(saved);
            dropped = false;
        }
        // After a drop the next table has slid into index i, so the index must stay or that table
        // would be passed over.
        if (!dropped) ++i;
    }
    for (size_t i = known; i < repairs_.size(); ++i)
        Log(LogModule::Mbr, "MBR chain to repair: %s", repairs_[i].c_str());
}

// A table a cylinder or more in front of its partition moves up to the
// start of the partition's cylinder, when nothing lies in between.
bool MbrDisk::TryMoveFarTable(size_t i) {
    const Logical& l = logicals_[i];
    // Moving the first table changes the base of every link, so it is done only when no other
    // table follows.
    if (!l.HasData() || (i == 0 && logicals_.size() > 1)) return false;
    uint64_t to = l.start;
    if (!Align(AlignCylinderStart, to, disk_->GetGeometry())) return false;
    // The target has to lie strictly between the table and its partition. With cylinders of 16065
    // sectors, a table at 32130 whose partition starts at 64323 goes to 64260.
    if (to <= l.ebr || to >= l.start) return false;
    for (const Extent& u : Used(-1, int(i)))
        if (Overlaps(l.ebr, l.start - 1, u.first, u.last)) return false;
    const uint64_t from = l.ebr;
    MoveTable(i, to);
    repairs_.push_back("the extended boot record at sector " + std::to_string(from) +
                       " moves to sector " + std::to_string(to) +
                       ", the start of its partition's cylinder");
    return true;
}

// A table that holds no partition leaves the chain: the table before it
// links past it. An extended partition with nothing in it but its first
// table is what the tools make, and is kept.
bool MbrDisk::TryDropEmptyTable(size_t i) {
    if (i == 0) return false;
    const uint64_t at = logicals_[i].ebr;
    logicals_.erase(logicals_.begin() + i);
    Regenerate();
    repairs_.push_back("the extended boot record at sector " + std::to_string(at) +
                       " holds no partition and leaves the chain");
    return true;
}

// The table of a logical goes to another sector in front of its partition;
// the link to it follows, and the partition's entry is made relative to
// the new sector.
void MbrDisk::MoveTable(size_t i, uint64_t sector) {
    Logical& l = logicals_[i];
    // Read out first, because PutLogicalData builds the entry from scratch and the boot flag would
    // be lost.
    const uint8_t boot = l.tail.GetEntry(l.data_slot).boot;
    l.ebr = sector;
    l.sector.clear();  // a new place: written whole, its boot code area zero
    PutLogicalData(l, boot);
    // Regenerate links each element to the next, so the list must be in disk order before it runs.
    // From here on l may refer to another table.
    std::stable_sort(logicals_.begin(), logicals_.end(),
                     [](const Logical& a, const Logical& b) { return a.ebr < b.ebr; });
    Regenerate();
}

void MbrDisk::Repair() {
    RequireEditable();
    // The repairs have been in the model since the chain was read; this flag is what lets Commit
    // write them without another edit.
    touched_ = true;
}

// What a table that tools would call damaged shows; none when it is sound.
std::optional<std::string> MbrDisk::CheckConsistent() const {
    std::vector<Extent> used = Used(-1, -1);
    // After sorting by first sector it is enough to compare neighbours: if two ranges overlap, the
    // one right after the earlier of them overlaps it too.
    std::sort(used.begin(), used.end(),
              [](const Extent& a, const Extent& b) { return a.first < b.first; });
    for (size_t i = 1; i < used.size(); ++i)
        if (used[i].first <= used[i - 1].last) return "partitions overlap";
    for (const Extent& u : used)
        if (u.last > disk_->LastSector()) return "a partition ends past the end of the disk";
    // Used leaves out the extended partition as a whole, so its end and the logicals' place inside
    // it are checked separately.
    if (auto ext = ExtendedExtent()) {
        if (ext->last > disk_->LastSector())
            return "the extended partition ends past the end of the disk";
        for (const Logical& l : logicals_)
            if (l.ebr < ext->first || (l.HasData() && l.count && l.End() - 1 > ext->last))
                return "a logical partition lies outside the extended partition";
    }
    return std::nullopt;
}

void MbrDisk::InitEmpty() {
    image_.assign(std::max<uint32_t>(disk_->SectorSize(), kTableBytes), 0);
    // A table made anew carries the system's boot code, so that the disk
    // starts its active partition; it reaches the disk only with the table.
    std::copy_n(DefaultBootCode(), kDefaultBootCodeBytes, image_.begin());
    root_ = Tail();
    root_.ToSector(image_.data());
    on_disk_ = image_;  // nothing to write until something is made
    logicals_.clear();
    ext_slot_ = -1;
    broken_.reset();
    repairs_.clear();
    stored_tables_.clear();
    touched_ = false;
}

void MbrDisk::InitProtective() {
    InitEmpty();
    // The entry covers sector 1 to the last one, so its count equals LastSector: 999 on a disk of
    // 1000 sectors. A larger disk is capped at what the 32-bit field can hold.
    const uint64_t count = std::min<uint64_t>(disk_->LastSector(), kMax32);
    Entry e;
    e.type = kProtectiveType;
    e.start = 1;
    e.count = uint32_t(count);
    SetEntryChs(e, 1, disk_->LastSector(), *disk_);
    root_.PutEntry(0, e);
    touched_ = true;
}

void MbrDisk::ClearProtective() {
    for (int slot = 0; slot < 4; ++slot)
        if (root_.GetEntry(slot).type == kProtectiveType)
            PutEntryWithType(root_, slot, ClearedEntry(), 0, Visible);
    touched_ = true;
}

void MbrDisk::ClearTable() {
    for (int slot = 0; slot < 4; ++slot) PutEntryWithType(root_, slot, ClearedEntry(), 0, Visible);
    logicals_.clear();
    ext_slot_ = -1;
    // Unlike the edits of single partitions, this works on a broken disk too: with the entries and
    // the chain gone, so is the reason for being read only.
    broken_.reset();
    touched_ = true;
}

std::optional<MbrDisk::Extent> MbrDisk::ExtendedExtent() const {
    if (ext_slot_ < 0) return std::nullopt;
    const Entry e = root_.GetEntry(ext_slot_);
    // An entry without a length still claims its start sector; the formula below would put its
    // last sector before its first.
    if (e.count == 0) return Extent{e.start, e.start};
    return Extent{e.start, uint64_t(e.start) + e.count - 1};
}

// Walks tables and partitions in disk order, with p as the earliest start of the next free region,
// and emits free room found in front of an item. The extended partition and the chain tables steer
// the walk but are not emitted.
std::vector<Region> MbrDisk::Layout() const {
    struct Item {
        uint64_t start;
        uint64_t size;
        bool table;  // an extended partition or a chain table
        Region region;
    };
    std::vector<Item> items;
    for (int slot = 0; slot < 4; ++slot) {
        const Entry e = root_.GetEntry(slot);
        const uint8_t saved = root_.SavedType(slot);
        if (e.IsEmpty() && saved == 0) continue;
        if (slot == ext_slot_ || (IsExtendedType(e.type) && e.start != 0)) {
            items.push_back({e.start, e.count, true, {}});
            continue;
        }
        const TypeState ts = ReadType(e.type, saved);
        Region r{Region::Primary, e.start, e.count, uint8_t(ts.real_type), ts.mode, e.boot, slot};
        items.push_back({e.start, e.count, false, r});
    }
    for (const Logical& l : logicals_) {
        items.push_back({l.ebr, 1, true, {}});
        if (!l.HasData()) continue;
        const Entry e = l.tail.GetEntry(l.data_slot);
        Region r{Region::LogicalPart, l.start, l.count, l.real_type, l.mode, e.boot, -1};
        items.push_back({l.start, l.count, false, r});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.table && !b.table;
    });

    const Geometry& g = disk_->GetGeometry();
    // max_head is the highest head number, so 63 sectors per track and a max_head of 254 give 63 *
    // 255 = 16065 sectors. Without a geometry this can be 0, which is why the division below is
    // guarded.
    const uint64_t cylinder = uint64_t(g.sectors_per_track) * (uint64_t(g.max_head) + 1);
    uint64_t last = disk_->LastSector();
    Align(AlignDownToCylinderEnd, last, g);
    uint64_t p = 1;
    Align(AlignUpToTrack, p, g);

    std::vector<Region> out;
    for (const Item& it : items) {
        uint64_t e = 0;
        // Free room in front of an item ends with the cylinder before the one the item starts in.
        // At 16065 sectors per cylinder, an item at 32193 lies in cylinder 2, so the room ends at
        // 32129. The gap between a table and its partition in the same cylinder is therefore not
        // shown as free. In cylinder 0 the room reaches up to the sector before the item.
        const uint64_t c = cylinder ? it.start / cylinder : 0;
        e = c == 0 ? (it.start ? it.start - 1 : 0) : c * cylinder - 1;
        if (p < e) out.push_back({Region::Free, p, e - p + 1, 0, Visible, 0, -1});
        if (!it.table) out.push_back(it.region);
        // A table moves the walk on by its own sector only, so room inside an extended partition
        // is still offered; a partition moves it on by its full size.
        uint64_t np = it.table ? it.start + 1 : it.start + it.size;
        if (np > last) np = last;
        if (np > 0) np -= 1;
        Align(AlignUpToTrack, np, g);
        // The position must not go back when items overlap on a broken disk, or used sectors would
        // be shown as free.
        p = std::max(p, np);
    }
    if (p < last) out.push_back({Region::Free, p, last - p + 1, 0, Visible, 0, -1});
    return out;
}

void MbrDisk::RequireEditable() const {
    if (broken_) Fail(COMMON_HERE, Err::MbrChainBroken);
    // image_ is empty until a sector 0 has been read or made, and then there is no table to edit.
    if (image_.empty()) Fail(COMMON_HERE, Err::MbrNoSignature);
}

std::vector<MbrDisk::Extent> MbrDisk::Used(int skip_slot, int skip_logical) const {
    std::vector<Extent> used;
    for (int slot = 0; slot < 4; ++slot) {
        // The extended partition is not a used range of its own; only its tables and logicals are,
        // so new logicals can go into the room between them. The caller skips the slot or logical
        // it is changing, so that it does not collide with itself.
        if (slot == skip_slot || slot == ext_slot_) continue;
        const Entry e = root_.GetEntry(slot);
        if (e.IsEmpty() && root_.SavedType(slot) == 0) continue;
        used.push_back({e.start, uint64_t(e.start) + (e.count ? e.count - 1 : 0)});
    }
    for (size_t i = 0; i < logicals_.size(); ++i) {
        if (int(i) == skip_logical) continue;
        const Logical& l = logicals_[i];
        used.push_back({l.ebr, l.ebr});
        if (l.HasData() && l.count) used.push_back({l.start, l.End() - 1});
    }
    return used;
}

void MbrDisk::CheckRoom(uint64_t first, uint64_t last, int skip_slot, int skip_logical) const {
    // Sector 0 holds the MBR, so no range may begin there.
    if (first == 0 || last < first) Fail(COMMON_HERE, Err::MbrEmptyRange);
    if (last > disk_->LastSector()) Fail(COMMON_HERE, Err::MbrBeyondDisk);
    for (const Extent& u : Used(skip_slot, skip_logical))
        if (Overlaps(first, last, u.first, u.last)) Fail(COMMON_HERE, Err::MbrRunsIntoNext);
}

void MbrDisk::CheckInFree(uint64_t first, uint64_t last) const {
    // A free region is shown from the track after what lies before it; an
    // unaligned start may use the sectors in between, which CheckRoom has
    // already found unused.
    uint64_t room = 1;
    // If a primary ends at sector 1000 and the free region after it is shown from 1008, room is
    // 1001, so a start of 1001 is still accepted.
    for (const Region& r : Layout()) {
        if (r.kind == Region::Free && room <= first && last <= r.End() - 1) return;
        room = r.End();
    }
    Fail(COMMON_HERE, Err::MbrOutsideFree);
}

int MbrDisk::FindPrimary(uint64_t start) const {
    for (int slot = 0; slot < 4; ++slot) {
        // The extended partition cannot be found by its start, so Delete, Move and the other edits
        // do not touch it directly.
        if (slot == ext_slot_) continue;
        const Entry e = root_.GetEntry(slot);
        if (e.IsEmpty() && root_.SavedType(slot) == 0) continue;
        if (e.start == start) return slot;
    }
    return -1;
}

int MbrDisk::FindLogical(uint64_t start) const {
    for (size_t i = 0; i < logicals_.size(); ++i)
        if (logicals_[i].HasData() && logicals_[i].start == start) return int(i);
    return -1;
}

Entry MbrDisk::MakeEntry(uint64_t first, uint64_t count, uint64_t relative_start,
                         uint8_t boot) const {
    // first is the sector on the disk and serves the CHS fields; relative_start is what the entry
    // stores. The two are equal in the MBR and differ in chain tables. Values over 32 bits are
    // refused here instead of being cut off by the casts below.
    if (relative_start > kMax32 || count > kMax32) Fail(COMMON_HERE, Err::MbrBeyond32Bits);
    Entry e;
    e.boot = boot;
    e.start = uint32_t(relative_start);
    e.count = uint32_t(count);
    SetEntryChs(e, first, first + count - 1, *disk_);
    return e;
}

void MbrDisk::PutLogicalData(Logical& l, uint8_t boot) {
    // Must run again whenever start, count or ebr changes, because the entry stores the distance
    // from the table: 63 for a partition at 32193 with its table at 32130.
    const Entry e = MakeEntry(l.start, l.count, l.start - l.ebr, boot);
    PutEntryWithType(l.tail, l.data_slot, e, l.real_type, l.mode);
}

uint64_t MbrDisk::InsertLogical(uint64_t ebr, uint64_t start, uint64_t end, uint8_t type,
                                HiddenMode mode, uint8_t boot) {
    // The sector bytes stay empty, which tells Dirty and Commit that this table has yet to be
    // written. end is inclusive, so 16128 to 32129 gives a count of 16002.
    Logical l;
    l.ebr = ebr;
    l.data_slot = 0;
    l.start = start;
    l.count = end - start + 1;
    l.real_type = type;
    l.mode = mode;
    PutLogicalData(l, boot);
    auto at = std::upper_bound(logicals_.begin(), logicals_.end(), ebr,
                               [](uint64_t s, const Logical& x) { return s < x.ebr; });
    logicals_.insert(at, std::move(l));
    Regenerate();
    return start;
}

// Brings the links, the extended partition's extent and its MBR entry in
// line with the list of logicals. Entries that already say the right thing
// keep their bytes.
void MbrDisk::Regenerate() {
    // Without logicals the extended partition goes too and its MBR slot becomes free, which
    // SetPrimary counts on.
    if (logicals_.empty()) {
        if (ext_slot_ >= 0) PutEntryWithType(root_, ext_slot_, ClearedEntry(), 0, Visible);
        ext_slot_ = -1;
        return;
    }
    // The first table is the base, and when it changes the links have to follow. With tables at
    // 16065, 32130 and 48195, dropping the first turns the second one's link from 32130 into
    // 16065.
    const uint64_t base = logicals_.front().ebr;
    uint64_t last_end = 0;
    for (const Logical& l : logicals_)
        last_end = std::max(last_end, l.HasData() ? l.End() : l.ebr + 1);

    // The extended partition keeps free room at its end unless that room
    // would now cover a primary.
    const std::vector<Extent> primaries = [&] {
        std::vector<Extent> v;
        for (int slot = 0; slot < 4; ++slot) {
            if (slot == ext_slot_) continue;
            const Entry e = root_.GetEntry(slot);
            if (e.IsEmpty() && root_.SavedType(slot) == 0) continue;
            v.push_back({e.start, uint64_t(e.start) + (e.count ? e.count - 1 : 0)});
        }
        return v;
    }();
    auto covers_primary = [&](uint64_t first, uint64_t last) {
        for (const Extent& p : primaries)
            if (Overlaps(first, last, p.first, p.last)) return true;
        return false;
    };
    // Begins with the tightest end. When the last logical becomes a primary in SetPrimary, the old
    // end would cover it, so the extended partition shrinks to this value.
    uint64_t ext_last = last_end - 1;
    if (auto old = ExtendedExtent(); old && old->last > ext_last &&
                                     old->last <= disk_->LastSector() &&
                                     !covers_primary(base, old->last))
        ext_last = old->last;
    if (covers_primary(base, ext_last)) Fail(COMMON_HERE, Err::MbrRunsIntoNext);
    if (ext_last > disk_->LastSector()) Fail(COMMON_HERE, Err::MbrBeyondDisk);

    // From here on tables change one by one, and a missing slot or a value over 32 bits can still
    // throw. Callers therefore hold a copy of the disk, through Atomically or the one RepairChain
    // makes.
    for (size_t i = 0; i < logicals_.size(); ++i) {
        Logical& l = logicals_[i];
        if (i + 1 == logicals_.size()) {
            // The last table has to end the chain, so a link to a former successor is cleared.
            if (l.link_slot >= 0) PutEntryWithType(l.tail, l.link_slot, ClearedEntry(), 0, Visible);
            l.link_slot = -1;
            continue;
        }
        const Logical& nx = logicals_[i + 1];
        const uint64_t rel = nx.ebr - base;
        // A link's count reaches from the next table to the end of its partition: a table at 32130
        // and a partition up to 48194 give 48195 - 32130 = 16065.
        const uint64_t count = (nx.HasData() ? nx.End() : nx.ebr + 1) - nx.ebr;
        if (l.link_slot >= 0) {
            const Entry old = l.tail.GetEntry(l.link_slot);
            if (old.start == rel && old.count == count) continue;
        }
        int slot = l.link_slot >= 0 ? l.link_slot : FreeSlot(l.tail, true);
        if (slot < 0) Fail(COMMON_HERE, Err::MbrNoFreeSlot);
        const uint8_t type = l.link_slot >= 0 ? l.tail.GetEntry(slot).type : 0x05;
        PutEntryWithType(l.tail, slot, MakeEntry(nx.ebr, count, rel, 0), type, Visible);
        l.link_slot = slot;
    }

    const int slot = ext_slot_ >= 0 ? ext_slot_ : FreeSlot(root_, true);
    if (slot < 0) Fail(COMMON_HERE, Err::MbrNoFreeSlot);
    const Entry old = root_.GetEntry(slot);
    const uint64_t count = ext_last - base + 1;
    if (ext_slot_ < 0 || old.start != base || old.count != count) {
        const uint8_t type = ext_slot_ >= 0 ? old.type : 0x05;
        const uint8_t boot = ext_slot_ >= 0 ? old.boot : 0;
        PutEntryWithType(root_, slot, MakeEntry(base, count, base, boot), type, Visible);
    }
    ext_slot_ = slot;
}

uint64_t MbrDisk::CreatePrimary(uint64_t start, uint64_t size, uint32_t type, bool align) {
    RequireEditable();
    CheckPartitionType(type);
    // A sum past 64 bits wraps around and shows up as a value below start.
    if (size == 0 || start + size < start) Fail(COMMON_HERE, Err::MbrEmptyRange);
    const Geometry& g = disk_->GetGeometry();
    uint64_t end = start + size - 1;
    if (align) Align(AlignUpToTrack, start, g);
    // align concerns only the start; the end is aligned in either case. The partition can come out
    // smaller than asked or vanish, which the next test catches.
    Align(AlignDownToCylinderEnd, end, g);
    if (end < start) Fail(COMMON_HERE, Err::MbrEmptyRange);
    CheckRoom(start, end, -1, -1);
    CheckInFree(start, end);
    // Used does not list the extended partition, so a primary laid over its free room gets past
    // CheckRoom and is stopped here.
    if (auto ext = ExtendedExtent(); ext && Overlaps(start, end, ext->first, ext->last))
        Fail(COMMON_HERE, Err::MbrRunsIntoNext);
    const int slot = FreeSlot(root_, false);
    if (slot < 0) Fail(COMMON_HERE, Err::MbrNoFreeSlot);
    PutEntryWithType(root_, slot, MakeEntry(start, end - start + 1, start, 0), uint8_t(type),
                     Visible);
    touched_ = true;
    // The start may have been aligned, and later calls find the partition by it, so the caller
    // needs the final value.
    return start;
}

uint64_t MbrDisk::CreateLogical(uint64_t start, uint64_t size, uint32_t type, bool align) {
    RequireEditable();
    CheckPartitionType(type);
    if (size == 0 || start + size < start) Fail(COMMON_HERE, Err::MbrEmptyRange);
    const Geometry& g = disk_->GetGeometry();
    uint64_t ebr = start;
    uint64_t end = start + size - 1;
    if (align) Align(AlignUpToCylinder, ebr, g);
    Align(AlignDownToCylinderEnd, end, g);
    if (end < ebr) Fail(COMMON_HERE, Err::MbrEmptyRange);
    uint64_t first = ebr;
    // The table takes the first sector of the range and the partition follows on the next track,
    // or in the very next sector when Align cannot find one.
    if (!Align(AlignNextTrack, first, g)) first = ebr + 1;
    if (first > end) Fail(COMMON_HERE, Err::MbrEmptyRange);
    // Checked from ebr and not from first, so the gap between the table and its partition has to
    // be unused as well.
    CheckRoom(ebr, end, -1, -1);
    CheckInFree(ebr, end);
    const uint64_t made = Atomically(
        *this, [&] { return InsertLogical(ebr, first, end, uint8_t(type), Visible, 0); });
    // Set only after the edit has gone through, so a refused one does not mark the disk as
    // changed.
    touched_ = true;
    return made;
}

void MbrDisk::Delete(uint64_t start) {
    RequireEditable();
    if (int slot = FindPrimary(start); slot >= 0) {
        PutEntryWithType(root_, slot, ClearedEntry(), 0, Visible);
        touched_ = true;
        return;
    }
    const int i = FindLogical(start);
    if (i < 0) Fail(COMMON_HERE, Err::MbrNoRegion);
    Atomically(*this, [&] {
        // The table goes together with its partition; Regenerate then links the table before it to
        // the one after.
        logicals_.erase(logicals_.begin() + i);
        // Tables left without a partition go with the last one; the
        // extended partition goes too.
        if (std::none_of(logicals_.begin(), logicals_.end(),
                         [](const Logical& l) { return l.HasData(); }))
            logicals_.clear();
        Regenerate();
    });
    // Stays outside Atomically: it undoes each failed repair itself, and such a failure does not
    // bring the deleted partition back.
    RepairChain();
    touched_ = true;
}

void MbrDisk::Move(uint64_t start, uint64_t new_start, uint64_t new_size) {
    RequireEditable();
    if (new_size == 0 || new_start + new_size < new_start) Fail(COMMON_HERE, Err::MbrEmptyRange);
    const uint64_t new_last = new_start + new_size - 1;
    if (int slot = FindPrimary(start); slot >= 0) {
        // The partition's own slot is skipped, so it may grow or shift over sectors it already
        // holds.
        CheckRoom(new_start, new_last, slot, -1);
        if (auto ext = ExtendedExtent();
            ext && Overlaps(new_start, new_last, ext->first, ext->last))
            Fail(COMMON_HERE, Err::MbrRunsIntoNext);
        const Entry old = root_.GetEntry(slot);
        if (old.start == new_start && old.count == new_size) return;
        // The type byte and the saved type stay what they were.
        Entry e = MakeEntry(new_start, new_size, new_start, old.boot);
        e.type = old.type;
        root_.PutEntry(slot, e);
        touched_ = true;
        return;
    }
    const int i = FindLogical(start);
    if (i < 0) Fail(COMMON_HERE, Err::MbrNoRegion);
    Atomically(*this, [&] {
        Logical& l = logicals_[i];
        const uint8_t boot = l.tail.GetEntry(l.data_slot).boot;
        // With the table at 16065 and the partition at 16128 the gap is 63. A move to 32193 tries
        // sector 32130 for the table first, then 32192.
        const uint64_t gap = l.start - l.ebr;
        uint64_t ebr = l.ebr;
        if (new_start != l.start) {
            // The table keeps its distance when that room is free, else it
            // goes into the sector right before the partition.
            auto fits = [&](uint64_t at) {
                if (at == 0 || at >= new_start) return false;
                try {
                    CheckRoom(at, at, -1, i);
                    CheckRoom(new_start, new_last, -1, i);
                    return true;
                } catch (const Error&) {
                    return false;
                }
            };
            if (new_start > gap && fits(new_start - gap))
                ebr = new_start - gap;
            else if (fits(new_start - 1))
                ebr = new_start - 1;
            else
                Fail(COMMON_HERE, Err::MbrNoRoomForEbr);
        }
        // Needed when only the size changes, because fits has not run then.
        CheckRoom(new_start, new_last, -1, i);
        if (ebr != l.ebr) {
            l.ebr = ebr;
            l.sector.clear();  // a new place: what lies there is not ours
        }
        l.start = new_start;
        l.count = new_size;
        PutLogicalData(l, boot);
        std::stable_sort(logicals_.begin(), logicals_.end(),
                         [](const Logical& a, const Logical& b) { return a.ebr < b.ebr; });
        // Also stretches the extended partition over the new place, or refuses if that would cover
        // a primary.
        Regenerate();
    });
    touched_ = true;
}

void MbrDisk::SetType(uint64_t start, uint32_t type) {
    RequireEditable();
    CheckPartitionType(type);
    if (int slot = FindPrimary(start); slot >= 0) {
        const Entry e = root_.GetEntry(slot);
        const TypeState ts = ReadType(e.type, root_.SavedType(slot));
        // The hide mode is carried over to the new type. The raw form is worked out beforehand to
        // learn whether a saved type would have to be recorded in the MBR.
        const RawType raw = MakeRaw(uint8_t(type), ts.mode);
        if (raw.saved != 0 && !root_.SavedTypesValid()) Fail(COMMON_HERE, Err::MbrCannotHide);
        PutEntryWithType(root_, slot, e, uint8_t(type), ts.mode);
        touched_ = true;
        return;
    }
    const int i = FindLogical(start);
    if (i < 0) Fail(COMMON_HERE, Err::MbrNoRegion);
    Logical& l = logicals_[i];
    // Field and entry change together: Layout reports the field, Commit writes the entry.
    l.real_type = uint8_t(type);
    PutEntryWithType(l.tail, l.data_slot, l.tail.GetEntry(l.data_slot), l.real_type, l.mode);
    touched_ = true;
}

void MbrDisk::SetHideMode(uint64_t start, HiddenMode mode) {
    RequireEditable();
    if (mode > HiddenAsEmpty) Fail(COMMON_HERE, Err::MbrCannotHide);
    if (int slot = FindPrimary(start); slot >= 0) {
        // A primary's saved type would go over bytes that boot code may
        // use: only a record that is already there may take it.
        const Entry e = root_.GetEntry(slot);
        const TypeState ts = ReadType(e.type, root_.SavedType(slot));
        const RawType raw = MakeRaw(uint8_t(ts.real_type), mode);
        if (raw.saved != 0 && !root_.SavedTypesValid()) Fail(COMMON_HERE, Err::MbrCannotHide);
        PutEntryWithType(root_, slot, e, uint8_t(ts.real_type), mode);
        touched_ = true;
        return;
    }
    const int i = FindLogical(start);
    if (i < 0) Fail(COMMON_HERE, Err::MbrNoRegion);
    Logical& l = logicals_[i];
    l.mode = mode;
    PutEntryWithType(l.tail, l.data_slot, l.tail.GetEntry(l.data_slot), l.real_type, l.mode);
    touched_ = true;
}

void MbrDisk::SetPrimary(uint64_t start, bool primary) {
    RequireEditable();
    if (primary) {
        const int i = FindLogical(start);
        if (i < 0) {
            if (FindPrimary(start) >= 0) return;
            Fail(COMMON_HERE, Err::MbrNoRegion);
        }
        // Taken from the middle of the chain, the new primary would lie inside the extended
        // partition, which has to span the tables on both sides.
        if (i != 0 && i + 1 != int(logicals_.size())) Fail(COMMON_HERE, Err::MbrNotAtChainEnd);
        Atomically(*this, [&] {
            // A copy, because the erase below destroys the element.
            const Logical l = logicals_[i];
            const uint8_t boot = l.tail.GetEntry(l.data_slot).boot;
            logicals_.erase(logicals_.begin() + i);
            // With no logical left the extended partition gives up its slot before FreeSlot looks
            // for one. Otherwise an MBR with three primaries and the extended partition would
            // count as full.
            if (logicals_.empty()) Regenerate();
            const int slot = FreeSlot(root_, false);
            if (slot < 0) Fail(COMMON_HERE, Err::MbrNoFreeSlot);
            HiddenMode mode = l.mode;
            // A hidden logical becomes visible instead of failing when the MBR has no valid record
            // to take its saved type.
            if (MakeRaw(l.real_type, mode).saved != 0 && !root_.SavedTypesValid()) mode = Visible;
            PutEntryWithType(root_, slot, MakeEntry(l.start, l.count, l.start, boot), l.real_type,
                             mode);
            // Runs with the new primary already in its slot, so that the extended partition is cut
            // back clear of it.
            Regenerate();
        });
        touched_ = true;
        return;
    }
    const int slot = FindPrimary(start);
    if (slot < 0) {
        if (FindLogical(start) >= 0) return;
        Fail(COMMON_HERE, Err::MbrNoRegion);
    }
    const Entry e = root_.GetEntry(slot);
    const TypeState ts = ReadType(e.type, root_.SavedType(slot));
    if (e.count == 0) Fail(COMMON_HERE, Err::MbrEmptyRange);
    // The table needs the sector right before the partition; for a start of 1 that would be the
    // MBR.
    if (start < 2) Fail(COMMON_HERE, Err::MbrNoRoomForEbr);
    try {
        CheckRoom(start - 1, start - 1, slot, -1);
    } catch (const Error&) {
        Fail(COMMON_HERE, Err::MbrNoRoomForEbr);
    }
    Atomically(*this, [&] {
        // Cleared before the insert, since Regenerate would otherwise see this partition as a
        // primary under the extended one. The freed slot may also be the one the extended
        // partition needs.
        PutEntryWithType(root_, slot, ClearedEntry(), 0, Visible);
        InsertLogical(start - 1, start, start + e.count - 1, uint8_t(ts.real_type), ts.mode,
                      e.boot);
    });
    touched_ = true;
}

bool MbrDisk::Dirty() const {
    if (!touched_) return false;
    for (const Logical& l : logicals_) {
        if (l.sector.empty()) return true;
        if (Tail::FromSector(l.sector.data()) != l.tail) return true;
    }
    // Tables are compared by content, so edits that cancel each other out leave the disk clean.
    return !image_.empty() && Tail::FromSector(on_disk_.data()) != root_;
}

Common::Error MbrDisk::Commit() {
    // Repairs made while reading wait for a change of this disk.
    if (!touched_) return Common::Error();
    const uint32_t size = std::max<uint32_t>(disk_->SectorSize(), kTableBytes);
    // From the end of the chain back to its start, then sector 0: a link is
    // written only after the table it points to.
    for (size_t n = logicals_.size(); n-- > 0;) {
        Logical& l = logicals_[n];
        // Starting from the bytes last read or written keeps whatever ToSector does not set. A
        // table at a new place starts from zeros, so nothing that lay there is carried over.
        std::vector<uint8_t> bytes = l.sector.empty() ? std::vector<uint8_t>(size, 0) : l.sector;
        l.tail.ToSector(bytes.data());
        if (!l.sector.empty() && bytes == l.sector) continue;
        // Tables written before a failure already have their new bytes in l.sector, so another
        // Commit skips them and goes on with the rest.
        if (Common::Error e = WriteTableSector(*disk_, l.ebr, bytes)) return e;
        l.sector = std::move(bytes);
    }
    if (image_.empty()) return Common::Error();
    std::vector<uint8_t> bytes = image_;
    root_.ToSector(bytes.data());
    if (bytes != on_disk_) {
        if (Common::Error e = disk_->Write(0, bytes.data(), 1)) {
            Common::Error err(COMMON_HERE, Err::MbrImageIo);
            err.Chain(e);
            return err;
        }
        // Updated only after the write has succeeded, so a failed sector 0 still differs and is
        // tried again.
        image_ = bytes;
        on_disk_ = std::move(bytes);
    }
    // Reached only when every write went through; after an error the list still names the earlier
    // table sectors.
    stored_tables_ = TableSectors();
    return Common::Error();
}

std::vector<uint64_t> MbrDisk::TableSectors() const {
    // Holds the extended boot records only; sector 0 is not in the list.
    std::vector<uint64_t> out;
    for (const Logical& l : logicals_) out.push_back(l.ebr);
    return out;
}

}  // namespace Fdisk::Mbr
