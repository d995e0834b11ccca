/*
 * Reads, copies and compares a disk's tree of holders by driving structure_walk, and maintains the
 * 8-byte MBR-extension record through which a disk refers to a partition. Such a reference passes
 * through Init, then Locate, which picks the target disk and decodes a matching record, then Store
 * or Clear, which write into that target's record. The two plain_disk methods detach the current
 * tree, let a quiet walk build a new one from an empty root, and carry identifiers over to
 * partitions with unchanged type, start and size. Old trees are deleted last, since their holders
 * are consulted until then.
 */
#include "storage/holder_tree.h"

#include <map>
#include <vector>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/partition_refresh.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

using namespace Processor::Bytes;

namespace {

// Layout of the 8 bytes: sector in little-endian order at 0 to 3, drive at 4, extras at 5 and 6,
// flag at 7. For example 00 08 00 00 80 gives sector 2048 on drive 0x80. Encode has to keep the
// same offsets.
MbrExtRecord Decode(const uint8_t* b) {
    MbrExtRecord r;
    r.sector = GetLe32(b);
    r.bios_drive = b[4];
    r.extra[0] = b[5];
    r.extra[1] = b[6];
    r.keep_boot_code = b[7];
    return r;
}

void Encode(const MbrExtRecord& r, uint8_t* b) {
    PutLe32(b, r.sector);
    b[4] = r.bios_drive;
    b[5] = r.extra[0];
    b[6] = r.extra[1];
    b[7] = r.keep_boot_code;
}

bool SameEntry(const holder* a, const holder* b) {
    if (a->is_table() != b->is_table()) return false;
    if (a->flags != b->flags) return false;
    // Another process may have retyped or resized a partition in place.
    if (a->start != b->start || a->size != b->size) return false;
    if (a->type() != b->type() || a->hiding_kind() != b->hiding_kind()) return false;
    const table_entry* ea = a->entry();
    const table_entry* eb = b->entry();
    // Boot flag and sector count count only when both holders have an entry; otherwise the fields
    // above decide alone.
    if (ea && eb && (ea->boot() != eb->boot() || ea->sectors() != eb->sectors())) return false;
    return true;
}

}  // namespace

void InitMbrExtReference(MbrExtReference& ref, bool mode) {
    ref.record = MbrExtRecord();
    ref.mode = mode;
    ref.target = nullptr;
}

// Needs a reference prepared by InitMbrExtReference: with no holder or no disk it returns early
// and leaves ref as it was. Otherwise target is set even when no record matches, so a caller can
// still store a new one there.
void LocateMbrExtReference(MbrExtReference& ref, const holder* h, bool skip_boot_disk) {
    if (!h) return;
    stddisk* d = h->disk();
    if (!d) return;
    stddisk* target = nullptr;
    uint8_t wanted;
    // Without mode, the record is sought on the disk with BIOS number 0x80 and must name this
    // disk's number. A disk that has no effective number gets no target, and wanted then goes
    // unused.
    if (!ref.mode) {
        if (d->has_effective_bios_number()) target = find_disk_by_bios(d->computer(), 0x80);
        wanted = d->effective_bios_number();
    } else {
        target = d;
        wanted = 0x80;
        if (skip_boot_disk && d->has_effective_bios_number() && d->effective_bios_number() == 0x80)
            target = nullptr;
    }
    ref.target = target;
    if (target && target->is_mbr_ext() && target->mbr_ext_record()) {
        MbrExtRecord r = Decode(target->mbr_ext_record());
        uint64_t s = h->start, n = h->size;
        // The size test comes first because s + n - 1 would wrap for an empty holder at sector 0.
        // A holder at 2048 with 1000 sectors accepts 2048 to 3047 and rejects 3048.
        if (r.bios_drive == wanted && n != 0 && r.sector >= s && r.sector <= s + n - 1) {
            ref.record = r;
            return;
        }
    }
    ref.record = MbrExtRecord();
}

void StoreMbrExtReference(MbrExtReference& ref, bool no_refresh) {
    stddisk* t = ref.target;
    if (!t || !t->mbr_ext_record()) return;
    // Set on each store, after whatever the caller put there, so a cleared record is encoded as
    // seven zero bytes and a 1.
    ref.record.keep_boot_code = 1;
    t->set_mbr_ext(true);
    Encode(ref.record, t->mbr_ext_record());
    // With no_refresh the record changes in memory without the root table being marked dirty or
    // the disk being queued for refresh; both are then left to the caller.
    if (!no_refresh) {
        if (table_holder* root = t->root_holder()) root->set_dirty(true);
        mark_for_refresh(t->computer(), kWalkFold, t);
    }
}

void ClearMbrExtReference(MbrExtReference& ref, bool no_refresh) {
    if (!ref.is_set()) return;
    ref.record.sector = 0;
    ref.record.bios_drive = 0;
    ref.record.extra[0] = ref.record.extra[1] = 0;
    ref.record.keep_boot_code = 0;
    StoreMbrExtReference(ref, no_refresh);
}

void ClearMbrExtReferences(const holder* h, bool no_refresh) {
    MbrExtReference a, b;
    InitMbrExtReference(a, false);
    LocateMbrExtReference(a, h, false);
    ClearMbrExtReference(a, no_refresh);
    // The second pass covers a record on the holder's own disk. It skips a disk whose number is
    // 0x80, because the first pass has already looked for a 0x80 record on the disk with that
    // number.
    InitMbrExtReference(b, true);
    LocateMbrExtReference(b, h, true);
    ClearMbrExtReference(b, no_refresh);
}

bool IsMbrExtReferenced(const holder* h) {
    MbrExtReference r;
    InitMbrExtReference(r, false);
    LocateMbrExtReference(r, h, false);
    return r.is_set();
}

holder* CopyHolderTree(plain_disk* owner, plain_disk* walked, holder** start_cell) {
    if (!walked || !start_cell || !*start_cell) return nullptr;
    structure_walk w(walked, kWalkQuiet, start_cell);
    // Maps source tables to their copies, so that a later entry finds its new parent. This relies
    // on the walk giving a table before the entries in it; an entry whose table was not copied is
    // skipped.
    std::map<const table_holder*, table_holder*> copies;
    holder* root = nullptr;
    for (bool ok = w.start(); ok; ok = w.advance()) {
        const holder* src = w.current();
        table_holder* parent = nullptr;
        if (w.table()) {
            auto it = copies.find(w.table());
            if (it == copies.end()) continue;
            parent = it->second;
        }
        holder* copy = clone_holder(owner, src, parent);
        if (parent)
            parent->entries[src->index].cell = copy;
        else
            root = copy;
        if (copy->is_table())
            copies[static_cast<const table_holder*>(src)] = static_cast<table_holder*>(copy);
    }
    return root;
}

// The loop body is empty on purpose: advancing the walk is what reads the tables and fills the
// tree.
void ReadWholeStructure(plain_disk* d) {
    if (!d) return;
    structure_walk w(d, kWalkQuiet);
    for (bool ok = w.start(); ok; ok = w.advance()) {
    }
}

// Steps both trees together, so an extra entry in one shows up as one walk ending before the
// other. A missing root or saved root counts as changed.
bool StructureUnchanged(plain_disk* d) {
    if (!d || !d->root || !d->saved_root) return false;
    structure_walk a(d, kWalkQuiet, d->root_cell());
    structure_walk b(d, kWalkQuiet, d->saved_root_cell());
    bool va = a.start(), vb = b.start();
    while (va || vb) {
        if (va != vb) return false;
        if (a.sector() != b.sector()) return false;
        const holder* ha = a.current();
        const holder* hb = b.current();
        if (ha && hb && !SameEntry(ha, hb)) return false;
        va = a.advance();
        vb = b.advance();
    }
    return true;
}

holder* WalkCurrentHolder(const structure_walk& w) {
    return w.current();
}

// Returns true when the disk's structure replaced the one in memory, false when the previous tree
// was kept.
bool plain_disk::reread_structure() {
    clear_holder_list();
    holder* previous = root;
    root = nullptr;
    const uint8_t previous_scheme = scheme;
    scheme = kSchemeUndetermined;
    ReadWholeStructure(this);
    // The new tree is compared with the saved one, not with previous. When nothing differs the new
    // tree is dropped and previous goes back, so pointers to its holders stay valid.
    if (StructureUnchanged(this) && scheme == previous_scheme) {
        delete_tree(root);
        root = previous;
        return false;
    }
    std::vector<holder*> fresh;
    for_each_in_tree(root, [&](holder* h) {
        if (h->is_partition()) fresh.push_back(h);
    });
    for_each_in_tree(saved_root, [&](holder* old) {
        if (!old->is_partition()) return;
        for (holder* n : fresh) {
            if (n->type() == old->type() && n->start == old->start && n->size == old->size) {
                // A match hands its identifier to the new holder, and the return ends just this
                // visit, skipping the volume change below. That report goes out for an old
                // partition with a handler and no match.
                n->set_identifier(old->identifier());
                return;
            }
        }
        if (old->handler() && owner)
            owner->add_volume_change(old->handler()->platform_number(), this, old->start,
                                     old->size);
    });
    delete_tree(previous);
    delete_tree(saved_root);
    saved_root = nullptr;
    state_word &= ~kDiskStructureNotRead;
    ++structure_changes_;
    return true;
}

// Unlike reread_structure, it makes no comparison and replaces the trees in all cases; the result
// tells whether the tables could be read.
bool plain_disk::read_structure_afresh() {
    clear_holder_list();
    holder* previous = root;
    holder* saved = saved_root;
    root = nullptr;
    saved_root = nullptr;
    scheme = kSchemeUndetermined;
    ReadWholeStructure(this);
    std::vector<holder*> fresh;
    for_each_in_tree(root, [&](holder* h) {
        if (h->is_partition()) fresh.push_back(h);
    });
    // The saved structure names the partitions as they were before the
    // commit, the current one those the commit made: either may be what
    // the disk holds now.
    for (holder* n : fresh) {
        // The walk cannot be stopped from inside, so found makes later visits do nothing. As saved
        // is searched first, its identifier wins when both trees hold the partition.
        bool found = false;
        for (holder* tree : {saved, previous})
            for_each_in_tree(tree, [&](holder* old) {
                if (found || !old->is_partition()) return;
                if (n->type() == old->type() && n->start == old->start && n->size == old->size) {
                    n->set_identifier(old->identifier());
                    found = true;
                }
            });
    }
    // Reports volumes of the saved tree that have no counterpart now. This has to run before the
    // trees are deleted, as it asks the old handlers for their platform numbers.
    for_each_in_tree(saved, [&](holder* old) {
        if (!old->is_partition() || !old->handler() || !owner) return;
        for (holder* n : fresh)
            if (n->type() == old->type() && n->start == old->start && n->size == old->size) return;
        owner->add_volume_change(old->handler()->platform_number(), this, old->start, old->size);
    });
    delete_tree(previous);
    delete_tree(saved);
    ++structure_changes_;
    // A table whose read failed (or whose chain is broken) is marked so by
    // the walk; a root the walk leaves unread on purpose (a disk of
    // another scheme, a GPT past 2 TiB) is no failure.
    const bool read = root && !has_broken_tables(this);
    if (read)
        state_word &= ~kDiskStructureNotRead;
    else
        state_word |= kDiskStructureNotRead;
    return read;
}
