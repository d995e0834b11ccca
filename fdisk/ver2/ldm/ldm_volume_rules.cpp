/*
 * Derives what a volume is, and in what condition, from its tree of records: a volume's children
 * are plexes, a plex's children are sub-disks, and a sub-disk names its disk by record id.
 * LayoutCode classifies the tree, and IsRedundant rests on it. The stored child counts do not
 * follow the lists by themselves, so UpdateChildCounts has to run after the linking functions. The
 * links are bare pointers, and nothing here creates or frees a record.
 */
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

#include <cstring>

namespace Fdisk::Ldm {

uint32_t PlexIndex(const LdmRecord& plex) {
    if (!plex.IsPlex()) return 0;
    size_t dash = plex.name.find('-');
    if (dash == std::string::npos) return 0;
    uint64_t value = 0;
    for (size_t i = dash + 1; i < plex.name.size(); ++i) {
        char c = plex.name[i];
        // Skipping instead of stopping joins digits across other characters: "v-02" gives 2, but
        // "v-1-3" gives 13.
        if (c < '0' || c > '9') continue;
        value = value * 10 + uint64_t(c - '0');
        // Checked after each digit, so value is back within 32 bits before the next multiplication
        // and cannot wrap.
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return uint32_t(value);
}

void LinkChild(LdmRecord& parent, LdmRecord& child) {
    child.parent = &parent;
    parent.children.push_front(&child);
}

void LinkToDiskRecord(LdmRecord& disk_record, LdmRecord& subdisk) {
    subdisk.disk_record = &disk_record;
    disk_record.disk_children.push_front(&subdisk);
}

void UpdateChildCounts(LdmRecord& r) {
    if (r.IsVolume()) r.volume.num_child = uint32_t(r.children.size());
    if (r.IsPlex()) r.plex.num_child = uint32_t(r.children.size());
}

// The number of plexes is judged first, then the layout of the plex at the head of the list; the
// other plexes are not compared with it.
uint32_t LayoutCode(const LdmRecord& v) {
    if (!v.IsVolume() || v.children.empty()) return LdmLayout::kInvalid;
    const LdmRecord& first = *v.children.front();
    if (v.children.size() > 1) {
        if (first.plex.layout == 2) return LdmLayout::kMirrored;
        if (first.plex.layout == 1) return LdmLayout::kRaid01;
        return LdmLayout::kInvalid;
    }
    switch (first.plex.layout) {
        case 1:
            return LdmLayout::kStriped;
        case 2: {
            if (first.children.empty()) return LdmLayout::kInvalid;
            // A single extent has its own code because MakeVolumeDevice serves it as a plain
            // window on the disk.
            if (first.children.size() == 1) return LdmLayout::kSimpleRestricted;
            uint64_t disk = first.children.front()->subdisk.disk_rid;
            for (const LdmRecord* sd : first.children)
                if (sd->subdisk.disk_rid != disk) return LdmLayout::kSpanned;
            return LdmLayout::kSimple;
        }
        case 3:
            return (v.volume.vol_flags & 0x100000) ? LdmLayout::kStripeSetWithParity
                                                   : LdmLayout::kRaid5;
        default:
            return LdmLayout::kInvalid;
    }
}

bool IsRedundant(const LdmRecord& v) {
    return IsRedundantLayout(LayoutCode(v));
}

uint64_t FirstPlexStripeSize(const LdmRecord& v) {
    return v.children.empty() ? 0 : v.children.front()->plex.stripe_siz;
}

bool IsHealthy(const LdmRecord& v) {
    if (v.volume.StateText() != "ACTIVE") return false;
    for (const LdmRecord* p : v.children) {
        if (p->plex.state != "ACTIVE" || (p->plex.plx_flags & (0x02 | 0x08))) return false;
        for (const LdmRecord* sd : p->children)
            if (sd->subdisk.flags & 0x08) return false;
    }
    return true;
}

// For 100 sectors and 3 columns a striped layout gives 33, or 34 rounded up; any other layout sets
// one column aside and gives 100 / 2 = 50.
std::optional<uint64_t> ColumnShare(uint32_t layout, uint64_t size, uint32_t columns,
                                    bool round_up) {
    bool striped = layout == LdmLayout::kStriped || layout == LdmLayout::kRaid01;
    // The inner test keeps 0 columns from wrapping to UINT32_MAX.
    uint64_t divisor = striped ? columns : (columns ? columns - 1 : 0);
    if (divisor == 0) return std::nullopt;
    uint64_t share = size / divisor;
    if (round_up && size % divisor) ++share;
    return share;
}

uint64_t PlexEnd(const LdmRecord& plex) {
    uint64_t end = 0;
    for (const LdmRecord* sd : plex.children) {
        const LdmSubdiskFields& s = sd->subdisk;
        // A sum past 64 bits counts as UINT64_MAX, so it cannot wrap to a small end.
        uint64_t e = s.size > UINT64_MAX - s.vol_off ? UINT64_MAX : s.vol_off + s.size;
        if (e > end) end = e;
    }
    return end;
}

LdmRecord* PlexByIndex(const LdmRecord& v, uint32_t index) {
    for (LdmRecord* p : v.children)
        if (PlexIndex(*p) == index) return p;
    return nullptr;
}

std::optional<uint32_t> PlexIndexOfDisk(const LdmRecord& v, uint64_t disk_rid) {
    for (const LdmRecord* p : v.children)
        for (const LdmRecord* sd : p->children)
            if (sd->subdisk.disk_rid == disk_rid) return PlexIndex(*p);
    return std::nullopt;
}

namespace {
// A null column admits every sub-disk, otherwise only those of that column compete. Null comes
// back when none qualifies.
LdmRecord* Last(const LdmRecord& plex, const uint32_t* column) {
    LdmRecord* last = nullptr;
    for (LdmRecord* sd : plex.children) {
        if (column && sd->subdisk.plex_idx != *column) continue;
        if (!last || sd->subdisk.vol_off > last->subdisk.vol_off) last = sd;
    }
    return last;
}
}  // namespace

LdmRecord* LastSubdisk(const LdmRecord& plex) {
    return Last(plex, nullptr);
}
LdmRecord* LastSubdiskOfColumn(const LdmRecord& plex, uint32_t column) {
    return Last(plex, &column);
}

uint32_t NextColumnNumber(const LdmRecord& v) {
    if (v.children.empty() || v.children.front()->children.empty()) return 0;
    uint32_t largest = 0;
    for (const LdmRecord* sd : v.children.front()->children)
        if (sd->subdisk.plex_idx > largest) largest = sd->subdisk.plex_idx;
    // Stays at the top value, because adding 1 would wrap to column 0.
    return largest == UINT32_MAX ? largest : largest + 1;
}

void SetDriveHint(LdmRecord& v, const char* text) {
    if (!text) {
        v.volume.nt_mnt_name.assign(1, ' ');
        return;
    }
    // strnlen stops at the limit, so no byte of a longer text is read past it.
    v.volume.nt_mnt_name.assign(text, strnlen(text, LdmTextLimit::kLongText));
}

// The target's name and links stay as they are.
void CopyDiskRecordIdentity(LdmRecord& to, const LdmRecord& from) {
    to.type = from.type;
    to.revision = from.revision;
    to.flags = from.flags;
    to.disk.guid_text = from.disk.guid_text;
    std::memcpy(to.disk.guid2, from.disk.guid2, sizeof to.disk.guid2);
    to.disk.flags = from.disk.flags;
}

}  // namespace Fdisk::Ldm
