#include "storage/structure_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "storage/chs.h"
#include "storage/errors_disk.h"
#include "storage/holder.h"
#include "storage/part_types.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

using namespace Processor::Bytes;

namespace {

// A disk with more partition tables than this is taken as broken (a loop
// or a crafted chain). Every holder the walk makes is checked against every
// other for overlaps, so the bound also bounds the time a walk takes; the
// kernel presents at most 256 partitions of a disk.
constexpr size_t kMaxTables = 1024;

// The master boot record code of this system (bootcode/mbr_boot.s): boots
// the active partition, or on F11 the sector the extension record names.
constexpr uint8_t kBootCode[426] = {
#include "storage/bootcode/mbr_boot.inc"
};
static_assert(kBootCode[0] == 0xFA, "the code starts with cli");

bool IsHideableByType(uint8_t t) {
    return t == 1 || t == 4 || t == 6 || t == 7 || t == 11 || t == 12 || t == 14;
}

bool HasSignature(const uint8_t* s) {
    return s[510] == 0x55 && s[511] == 0xAA;
}

uint8_t Sum(const uint8_t* p, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return uint8_t(s);
}

bool HasBrokenTable(const holder* h) {
    if (!h || !h->is_table()) return false;
    if (h->flags & kHolderUnreadable) return true;
    const auto* t = static_cast<const table_holder*>(h);
    for (const table_entry& e : t->entries)
        if (HasBrokenTable(e.cell)) return true;
    return false;
}

// The highest sector a link to a table must span: the table's own sector
// and the last sectors of its partitions, with the tables under it (their
// own sectors and partitions) when `deep`. Counting the records themselves
// keeps a link to a record whose partition is empty (or to a record of
// links only) pointing at that record.
uint64_t HighestSector(const table_holder* t, bool deep) {
    uint64_t highest = t->start;
    for (const table_entry& e : t->entries) {
        if (!e.used()) continue;
        if (e.cell && e.cell->is_table()) {
            if (deep)
                highest = std::max(highest,
                                   HighestSector(static_cast<const table_holder*>(e.cell), true));
        } else if (!PartTypes::IsExtended(e.type()) && e.sectors() != 0) {
            highest = std::max(highest, t->start + e.rel_start() + e.sectors() - 1);
        }
    }
    return highest;
}

// The lowest sector of a table and of the tables under it.
uint64_t LowestTableSector(const table_holder* t) {
    uint64_t lowest = t->start;
    for (const table_entry& e : t->entries)
        if (e.used() && e.cell && e.cell->is_table())
            lowest = std::min(lowest, LowestTableSector(static_cast<const table_holder*>(e.cell)));
    return lowest;
}

}  // namespace

const uint8_t* DefaultBootCode() {
    return kBootCode;
}

bool IsDefaultBootCode(const uint8_t* sector) {
    return std::memcmp(sector, kBootCode, sizeof kBootCode) == 0;
}

extension_record parse_extension_record(const uint8_t* s, bool extended_chs_heads,
                                        uint8_t sectors_per_track, uint8_t max_head) {
    extension_record r;
    if (GetLe16(s + 438) == 14 && Sum(s + 426, 14) == 0) {
        r.valid = true;
        std::memcpy(r.overrides, s + 430, 4);
        if (s[434] & 0x80) {
            r.has_reference = true;
            r.sector = GetLe32(s + 426);
            r.bios_drive = s[434];
            r.extra[0] = s[435];
            r.extra[1] = s[436];
        }
        return r;
    }
    if (GetLe16(s + 438) == 16 && Sum(s + 424, 16) == 0) {
        r.valid = true;
        std::memcpy(r.overrides, s + 424, 4);
        if (s[428] & 0x80) {
            r.has_reference = true;
            r.sector = GetLe32(s + 429);
            r.bios_drive = s[428];
        }
        return r;
    }
    if (GetLe16(s + 428) == 0x5678 && (s[430] & 0x80)) {
        r.valid = true;
        r.has_reference = true;
        Fdisk::Geometry g{sectors_per_track, max_head, 0};
        Chs::Address a = Chs::Unpack(s + 431, extended_chs_heads);
        uint64_t n = a.sector ? Chs::ToSector(g, a) : 0;
        r.sector = n > 0xFFFFFFFFu ? 0 : uint32_t(n);
        r.bios_drive = s[430];
    }
    return r;
}

void write_extension_record(uint8_t* s, const uint8_t overrides[4], uint32_t ref_sector,
                            uint8_t bios_drive, const uint8_t extra[2]) {
    PutLe32(s + 426, ref_sector);
    std::memcpy(s + 430, overrides, 4);
    s[434] = bios_drive;
    s[435] = extra[0];
    s[436] = extra[1];
    s[437] = 0;
    PutLe16(s + 438, 14);
    s[437] = uint8_t(0x100 - Sum(s + 426, 14));
}

bool read_table_sector(plain_disk* disk, table_holder* t) {
    const uint32_t ss = disk->SectorSize();
    if (ss < 512) {
        t->flags |= kHolderUnreadable;
        return false;
    }
    std::vector<uint8_t> s(ss);
    if (disk->IoOp(Fdisk::SimpleDisk::kRead, t->start, s.data(), 1)) {
        t->flags |= kHolderUnreadable;
        return false;
    }
    const bool root = t->is_root();
    for (table_entry& e : t->entries) e = table_entry();
    if (!HasSignature(s.data())) {
        // Sector 0 without a table is a blank disk; an extended boot record
        // without one is broken and is neither trusted nor rewritten.
        if (!root) {
            t->flags |= kHolderUnreadable;
            return false;
        }
        t->mark_entries_valid();
        disk->set_nt_signature(GetLe32(s.data() + 440));
        disk->set_mbr_ext(false);
        disk->set_mbr_ext_value(MbrExtRecord());
        return true;
    }
    t->mark_entries_valid();
    const Fdisk::Geometry& g = disk->GetGeometry();
    extension_record ext =
        parse_extension_record(s.data(), g.max_head < 64, g.sectors_per_track, g.max_head);
    for (int i = 0; i < 4; ++i) {
        table_entry& e = t->entries[i];
        std::memcpy(e.raw, s.data() + 446 + 16 * i, 16);
        uint8_t ov = ext.valid ? ext.overrides[i] : 0;
        if (ov) {
            if (e.type() == PartTypes::kHiddenMarker) {
                e.set_type(ov);
                e.hiding = kHiddenByType;
            } else if (e.type() == 0 && e.rel_start() != 0 && e.sectors() != 0) {
                e.set_type(ov);
                e.hiding = kHiddenAsEmpty;
            }
        } else if ((e.type() & 0x10) && IsHideableByType(uint8_t(e.type() & ~0x10))) {
            e.set_type(uint8_t(e.type() & ~0x10));
            e.hiding = kHiddenByType;
        }
    }
    if (root) {
        disk->set_nt_signature(GetLe32(s.data() + 440));
        disk->set_mbr_ext(ext.valid);
        MbrExtRecord r;
        if (ext.valid && ext.has_reference) {
            r.sector = ext.sector;
            r.bios_drive = ext.bios_drive;
            r.extra[0] = ext.extra[0];
            r.extra[1] = ext.extra[1];
        }
        disk->set_mbr_ext_value(r);
    }
    return true;
}

bool build_table_sector(plain_disk* disk, table_holder* t, uint8_t* s, Common::Error* error) {
    const uint32_t ss = disk->SectorSize();
    const bool root = t->is_root();
    if (!t->entries_valid() || ss < 512) {
        // Writing entries that were never read would wipe the table.
        *error = Common::Error(COMMON_HERE, Storage::Err::StructureWrite,
                               "partition table was not read; not written");
        return false;
    }
    std::memset(s, 0, ss);
    if (root) {
        if (disk->IoOp(Fdisk::SimpleDisk::kRead, 0, s, 1)) {
            *error = Common::Error(COMMON_HERE, Storage::Err::DeviceIo,
                                   "sector 0 could not be read; partition table not written");
            return false;
        }
        MbrExtRecord r = disk->mbr_ext_value();
        bool keep = HasSignature(s) && (!disk->is_mbr_ext() || r.keep_boot_code);
        if (!keep) {
            std::memset(s, 0, ss);
            std::memcpy(s, DefaultBootCode(), 426);
            PutLe32(s + 440, disk->nt_signature());
        } else if (disk->is_mbr_ext() && (r.bios_drive & 0x80) && !IsDefaultBootCode(s)) {
            // A reference is followed by this system's code only: other
            // code kept under it would never hand over, and the record's
            // bytes 426-439 would overwrite the end of that code. The disk
            // signature and bytes 444-445 stay.
            std::memcpy(s, DefaultBootCode(), 426);
        }
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    uint8_t overrides[4] = {0, 0, 0, 0};
    const bool use_overrides = !root || disk->is_mbr_ext();
    for (int i = 0; i < 4; ++i) {
        const table_entry& e = t->entries[i];
        uint8_t raw[16];
        std::memcpy(raw, e.raw, 16);
        if (e.hiding != kVisible) {
            if (e.hiding == kHiddenByType && PartTypes::IsFatOrNtfs(e.type())) {
                raw[4] = uint8_t(e.type() | 0x10);
            } else if (use_overrides) {
                overrides[i] = e.type();
                raw[4] = e.hiding == kHiddenByType ? PartTypes::kHiddenMarker : 0;
            }
        }
        std::memcpy(s + 446 + 16 * i, raw, 16);
    }
    if (!root) {
        const uint8_t none[2] = {0, 0};
        write_extension_record(s, overrides, 0, 0, none);
    } else if (disk->is_mbr_ext()) {
        MbrExtRecord r = disk->mbr_ext_value();
        write_extension_record(s, overrides, r.sector, r.bios_drive, r.extra);
    }
    return true;
}

void delete_tree(holder* root) {
    delete root;
}

structure_walk::structure_walk(plain_disk* disk, uint32_t flags, holder** start_cell,
                               TableDone done)
    : disk_(disk), flags_(flags), start_cell_(start_cell), done_(std::move(done)) {
    if (!start_cell_ && disk_) start_cell_ = disk_->root_cell();
}

bool structure_walk::start() {
    valid_ = false;
    frames_.clear();
    visited_tables_.clear();
    undescribable_ = false;
    counter_a = counter_b = counter_c = 0;
    if (!disk_ || !start_cell_) return false;
    cur_ = Entry();
    cur_.cell = start_cell_;
    cur_.type = PartTypes::kExtended;
    cur_.start = 0;
    cur_.size = 1;
    valid_ = process();
    return valid_;
}

bool structure_walk::advance() {
    if (!valid_) return false;
    descend();
    return find_next();
}

structure_walk::Entry structure_walk::entry_of(const Frame& f, int index) const {
    table_entry& te = f.table->entries[index];
    Entry e;
    e.table = f.table;
    e.index = index;
    e.cell = &te.cell;
    e.type = te.type();
    e.hiding = te.hiding;
    e.size = te.sectors();
    bool ext = te.cell ? te.cell->is_table() : PartTypes::IsExtended(te.type());
    if (ext)
        e.start = f.table->is_root() ? te.rel_start() : f.base + te.rel_start();
    else
        e.start = f.table->start + te.rel_start();
    return e;
}

bool structure_walk::process() {
    holder* h = *cur_.cell;
    const bool is_root = cur_.table == nullptr;
    bool made = false;
    if (!h) {
        if (is_root || PartTypes::IsExtended(cur_.type)) {
            h = new table_holder(disk_, cur_.start, 1, cur_.table, uint8_t(cur_.index));
        } else {
            uint32_t id = (flags_ & kWalkNoIds) ? 0 : NextOddIdentifier();
            h = new partition_holder(disk_, cur_.start, cur_.size, cur_.table, uint8_t(cur_.index),
                                     id);
        }
        *cur_.cell = h;
        made = true;
    } else {
        // The holders are the truth for a tree in memory: the link entries
        // are recomputed from them when the walk leaves their tables.
        cur_.start = h->start;
        if (!is_root) {
            h->parent = cur_.table;
            h->index = uint8_t(cur_.index);
        }
    }

    h->flags &= ~kHolderOverlaps;
    if (!(flags_ & kWalkQuiet)) {
        for (holder* x = disk_->holders.first; x; x = x->next) {
            if (x == h || x->is_free() || h->size == 0 || x->size == 0) continue;
            if (x->start < h->end() && h->start < x->end()) {
                x->flags |= kHolderOverlaps;
                h->flags |= kHolderOverlaps;
            }
        }
    }

    if (h->is_table()) {
        auto* t = static_cast<table_holder*>(h);
        bool read_it = made;
        if (is_root) {
            if (disk_->determine_scheme_code() != 0) read_it = false;
            if (!h->handler()) {
                auto* vh = new vol_handler(0);
                vh->bind_to_disk(disk_, 0, disk_->SectorCount());
                h->attach_handler_ref(vh);
            }
        }
        if (read_it) {
            if (visited_tables_.count(t->start) || visited_tables_.size() >= kMaxTables ||
                t->start > disk_->LastSector()) {
                // A chain that loops back or leaves the disk is broken.
                t->flags |= kHolderUnreadable;
            } else {
                read_table_sector(disk_, t);
            }
        }
        visited_tables_.insert(t->start);
        if ((flags_ & kWalkFold) && !is_root && t->entries_valid() && fold(t)) return false;
    }

    if ((flags_ & kWalkRelease) || (!(flags_ & kWalkQuiet) && h->deletion_mark == 0)) {
        disk_->holders.unlink(h);
        disk_->holders.insert_by_start(h, cur_.start);
    }
    return true;
}

bool structure_walk::fold(table_holder* t) {
    int used = 0, link = -1;
    for (int i = 0; i < 4; ++i) {
        const table_entry& e = t->entries[i];
        if (!e.used()) continue;
        if (!PartTypes::IsExtended(e.type())) return false;
        ++used;
        link = i;
    }
    if (used > 1) return false;
    table_holder* p = cur_.table;
    // The links of a chain count from the start of its first record. Folding
    // the first record moves that start, so a record the walk has not read
    // yet would be looked for in the wrong place: fold it once the chain
    // is in memory (the next folding walk).
    if (used == 1 && p->is_root() && !t->entries[link].cell) return false;
    table_entry& pe = p->entries[cur_.index];
    if (used == 1) {
        const Frame& pf = frames_.back();
        uint64_t base = p->is_root() ? t->start : pf.base;
        table_entry& inner = t->entries[link];
        uint64_t abs = base + inner.rel_start();
        uint64_t rel = p->is_root() ? abs : abs - pf.base;
        if (rel > 0xFFFFFFFFu) return false;
        // The links count from the new first record: a record of the chain
        // before it could not be described any more.
        if (p->is_root() && inner.cell && inner.cell->is_table() &&
            LowestTableSector(static_cast<const table_holder*>(inner.cell)) < abs)
            return false;
        pe.set_rel_start(uint32_t(rel));
        pe.set_sectors(inner.sectors());
        std::memcpy(pe.raw + 1, inner.raw + 1, 3);
        std::memcpy(pe.raw + 5, inner.raw + 5, 3);
        pe.cell = inner.cell;
        inner.cell = nullptr;
        if (pe.cell) {
            pe.cell->parent = p;
            pe.cell->index = uint8_t(cur_.index);
        }
    } else {
        pe.clear();
    }
    p->set_dirty(true);
    // The folded record's sector stays visited: a link that leads back to
    // it (to itself, or round a longer ring of records with nothing but
    // links) is a loop, which would otherwise be read and folded forever.
    delete t;
    return true;
}

void structure_walk::descend() {
    holder* h = current();
    if (!h || !h->is_table()) return;
    auto* t = static_cast<table_holder*>(h);
    if (!t->entries_valid() || (t->flags & kHolderUnreadable)) return;
    Frame f{t, 0, -1, 1, 0, 0, 0};
    if (cur_.table) {
        f.base = cur_.table->is_root() ? t->start : frames_.back().base;
        const table_holder* p = cur_.table;
        const table_entry& me = p->entries[cur_.index];
        bool after5 = false, after_ext = false;
        for (int j = 0; j < cur_.index; ++j) {
            const table_entry& o = p->entries[j];
            if (o.hiding != kVisible) continue;
            if (o.type() == PartTypes::kExtended) after5 = true;
            if (PartTypes::IsExtended(o.type())) after_ext = true;
        }
        f.da = (after5 || me.type() == PartTypes::kExtendedLba) ? 1 : 0;
        f.db = after_ext ? 1 : 0;
        f.dc = me.type() == PartTypes::kExtendedLba ? 1 : 0;
        if (me.hiding != kVisible) f.da = f.db = f.dc = 1;
    }
    counter_a += f.da;
    counter_b += f.db;
    counter_c += f.dc;
    frames_.push_back(f);
}

bool structure_walk::find_next() {
    while (!frames_.empty()) {
        Frame& f = frames_.back();
        bool found = false;
        for (int i = f.index + 1; i < 4; ++i) {
            const table_entry& te = f.table->entries[i];
            if (!te.used()) continue;
            bool ext = te.cell ? te.cell->is_table() : PartTypes::IsExtended(te.type());
            if ((f.pass == 2) != ext) continue;
            f.index = i;
            cur_ = entry_of(f, i);
            if (!process()) {
                // Folded: look at the same entry again.
                frames_.back().index = i - 1;
                found = true;
                break;
            }
            return true;
        }
        if (found) continue;
        if (f.pass == 1) {
            f.pass = 2;
            f.index = -1;
            continue;
        }
        finish_table();
    }
    valid_ = false;
    return false;
}

void structure_walk::finish_table() {
    Frame f = frames_.back();
    table_holder* t = f.table;
    if ((flags_ & kWalkWrite) && t->is_dirty()) write_table(t);
    if (done_) done_(t);
    frames_.pop_back();
    counter_a -= f.da;
    counter_b -= f.db;
    counter_c -= f.dc;
    if (!frames_.empty() && (!(flags_ & kWalkQuiet) || (flags_ & kWalkWrite))) {
        const Frame& pf = frames_.back();
        recompute_link(pf.table, t, pf.table->is_root() ? t->start : pf.base);
    }
}

void structure_walk::recompute_link(table_holder* parent, table_holder* t, uint64_t base) {
    table_entry& te = parent->entries[t->index];
    // As the MBR layout has it: the extended partition in the MBR spans the
    // whole chain, a link in an extended boot record spans the next record
    // and its own partition.
    const uint64_t highest = HighestSector(t, parent->is_root());
    const uint64_t size = highest - t->start + 1;
    // A link counts from the start of the chain; a record before it cannot
    // be named.
    const bool before_chain = !parent->is_root() && t->start < base;
    const uint64_t rel = parent->is_root() ? t->start : t->start - std::min(base, t->start);
    if (before_chain || rel > 0xFFFFFFFFu || size > 0xFFFFFFFFu) {
        // The parent keeps its link as it was, and is not written with it.
        undescribable_ = true;
        if (!error)
            error = Common::Error(COMMON_HERE, Storage::Err::BeyondTable,
                                  "extended partition beyond what the table can describe");
        return;
    }
    bool changed = te.rel_start() != rel || te.sectors() != size;
    te.set_rel_start(uint32_t(rel));
    te.set_sectors(uint32_t(size));
    const Fdisk::Geometry& g = disk_->GetGeometry();
    changed |= Chs::WriteEntryChs(g, t->start, te.chs_first());
    changed |= Chs::WriteEntryChs(g, t->start + size - 1, te.chs_last());
    if (changed) parent->set_dirty(true);
}

void structure_walk::write_table(table_holder* t) {
    Common::Error e;
    std::vector<uint8_t> s(std::max<uint32_t>(disk_->SectorSize(), 512));
    if (disk_->root && HasBrokenTable(*disk_->root_cell())) {
        e = Common::Error(COMMON_HERE, Storage::Err::StructureWrite,
                          "the disk has a broken partition table; nothing is written");
    } else if (undescribable_) {
        e = Common::Error(COMMON_HERE, Storage::Err::BeyondTable,
                          "a link the table cannot describe; the tables above it are not written");
    } else if (build_table_sector(disk_, t, s.data(), &e)) {
        e = disk_->IoOp(Fdisk::SimpleDisk::kWrite, t->start, s.data(), 1);
        if (!e) wrote_any = true;
    }
    if (e) {
        t->flags |= kHolderUnwritable;
        if (!error) error = e;
    } else {
        t->flags &= ~(kHolderUnreadable | kHolderUnwritable);
        disk_->sector0_written = 1;
    }
    t->set_dirty(false);
}
