// Rebuilding a file whose rewritten run lists no longer fit its records:
// every attribute of the file (base and extension records, in the order of
// its attribute list) is rewritten in memory without a size limit, long run
// lists are split into extents that fit a record each, and the pieces are
// spread first-fit over the file's records, and free records when these are
// not enough, behind a new resident attribute list. The records are only
// queued here; they are written with the other records after the data moved.
//
// Under larger clusters an extent may hold no whole target cluster: each
// attribute's first extent takes all its target runs and the later
// extents are dropped before the split.
//
// $MFT is rebuilt with its data laid out again as a whole: the first
// extent stays in record 0 and maps every record of the file, so that each
// can be read before the list is; each further extent takes a record of
// its own: its extension records, else record 15 (kept empty for it by the
// format), then free records from 16. The later extents of the MFT bitmap,
// $Bitmap and $Bad are dropped, their first extent taking the whole run
// list. Not rebuilt (the copy is refused before any write): $MFTMirr,
// $LogFile and $Volume, a $MFT whose list would not stay in record 0, and
// a file that would give up a record below 16. An attribute list too long
// for the base record goes on disk, over the old list's clusters first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

uint32_t Align8(uint64_t v) {
    return uint32_t((v + 7) & ~uint64_t(7));
}

// Bytes of a signed mapping-pairs field holding v.
uint32_t FieldBytes(int64_t v) {
    const uint64_t magnitude = v < 0 ? uint64_t(-(v + 1)) : uint64_t(v);
    if (magnitude <= 0x7f) return 1;
    if (magnitude <= 0x7fff) return 2;
    if (magnitude <= 0x7fffff) return 3;
    if (magnitude <= 0x7fffffff) return 4;
    return 5;
}

struct Piece {
    std::vector<uint8_t> bytes;  // a whole attribute
    uint32_t Type() const { return GetLe32(bytes.data()); }
    uint64_t Lowest() const { return bytes[8] ? GetLe64(bytes.data() + 0x10) : 0; }
};

uint16_t NextSequence(uint16_t s) {
    return uint16_t(s + 1) == 0 ? 1 : uint16_t(s + 1);
}

// The most an attribute list on disk over `clusters` clusters takes in
// its record: a run of at most 10 bytes per cluster.
uint64_t OnDiskListBytes(uint64_t clusters) {
    return Align8(0x40 + 1 + clusters * 10);
}

// A non-resident attribute split into extents whose mapping pairs fit a
// record of `space` bytes beside the header. With `cut` (a VCN inside
// it), the first extent ends right before it whatever its size: the
// caller places that one.
std::vector<Piece> SplitExtents(uint64_t clusters, const Piece& c, uint32_t space, uint64_t cut) {
    const uint8_t* a = c.bytes.data();
    const uint32_t pairs = GetLe16(a + 0x20);
    if (uint64_t(pairs) + 16 > space) Raise(COMMON_HERE, Err::ResizeImpossible);
    const uint32_t capacity = space - pairs;
    struct Run {
        uint32_t lcn, length;
    };
    std::vector<Run> runs;
    RunDecoder decoder(clusters, a);
    uint32_t lcn, length;
    uint64_t covered = 0;
    const uint64_t lowest = LowestVcn(a), highest = HighestVcn(a);
    size_t cut_at = 0;  // the first run of the second extent
    while (decoder.Next(lcn, length)) {
        const uint64_t vcn = lowest + covered;
        covered += length;
        // A run across the cut is cut there.
        if (cut > vcn && cut < vcn + length) {
            const uint32_t head = uint32_t(cut - vcn);
            runs.push_back({lcn, head});
            lcn = lcn == kNoLcn ? kNoLcn : lcn + head;
            length -= head;
        }
        runs.push_back({lcn, length});
    }
    if (highest < lowest || covered != highest - lowest + 1)
        Raise(COMMON_HERE, Err::RunlistCorrupted);
    if (cut != 0) {
        if (cut <= lowest || cut > highest)
            RaiseInternal(COMMON_HERE, "Internal error: nothing to split");
        uint64_t vcn = lowest;
        while (cut_at < runs.size() && vcn < cut) vcn += runs[cut_at++].length;
        if (vcn != cut) Raise(COMMON_HERE, Err::RunlistCorrupted);
    }
    std::vector<Piece> parts;
    uint64_t vcn = lowest;
    size_t from = 0;
    while (from < runs.size()) {
        uint64_t size = 1;
        uint32_t previous = 0;
        size_t to = from;
        uint64_t extent = 0;
        for (; to < runs.size(); ++to) {
            if (from < cut_at && to == cut_at) break;
            const Run& run = runs[to];
            uint64_t cost = 1 + FieldBytes(int64_t(run.length));
            if (run.lcn != kNoLcn) cost += FieldBytes(int64_t(run.lcn) - int64_t(previous));
            if (size + cost > capacity && !(from < cut_at)) break;
            size += cost;
            extent += run.length;
            if (run.lcn != kNoLcn) previous = run.lcn;
        }
        if (to == from) Raise(COMMON_HERE, Err::ResizeImpossible);
        RunEncoder encoder;
        for (size_t i = from; i < to; ++i) encoder.Add(runs[i].lcn, runs[i].length);
        const uint32_t n = encoder.Flush();
        if (!(from < cut_at) && n > capacity)
            RaiseInternal(COMMON_HERE, "Internal error: extent larger than planned");
        Piece p;
        p.bytes.assign(Align8(uint64_t(pairs) + n), 0);
        std::memcpy(p.bytes.data(), a, pairs);
        std::memcpy(p.bytes.data() + pairs, encoder.Bytes().data(), n);
        uint8_t* h = p.bytes.data();
        PutLe32(h + 4, uint32_t(p.bytes.size()));
        PutLe64(h + 0x10, vcn);
        PutLe64(h + 0x18, vcn + extent - 1);
        // Only the first extent carries the sizes.
        if (vcn != 0) std::memset(h + 0x28, 0, 0x18);
        parts.push_back(std::move(p));
        vcn += extent;
        from = to;
    }
    if (vcn != highest + 1) Raise(COMMON_HERE, Err::RunlistCorrupted);
    return parts;
}

}  // namespace

void NTFSProcessor::RebuildFile(NTFSProcessor& s, uint32_t base) {
    // $MFTMirr, $LogFile and $Volume are found where the boot sector and
    // the first records put them; the copy keeps their layout.
    if (base >= 1 && base <= 3) Raise(COMMON_HERE, Err::ResizeImpossible);
    const bool mft = base == 0;
    if (!s.mftBitmap_.Test(base)) Raise(COMMON_HERE, Err::InvalidFileReference);
    if (rebuilt_.Test(base)) Raise(COMMON_HERE, Err::AttributeListCorrupted);
    const uint32_t bytes = RecordBytes();
    std::vector<std::unique_ptr<FileRecord>> records;
    records.push_back(std::make_unique<FileRecord>(s));
    FileRecord& b = *records[0];
    b.expandable = true;
    b.Load(base);
    if (!b.InUse() || !b.IsBase()) Raise(COMMON_HERE, Err::InvalidFileReference);
    const uint64_t base_ref = uint64_t(b.Sequence()) << 48 | base;
    const uint32_t first = GetLe16(b.Header() + 0x14);
    if (first < 0x2a || first + 16 > bytes) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    const uint32_t space = (bytes - first - 8) & ~7u;

    // The list entries (type, reference, attribute id) and the records
    // they name, the base first.
    struct Entry {
        uint32_t type;
        uint64_t reference;
        uint16_t id;
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> members{base};
    bool list_on_disk = false;
    if (uint8_t* list = b.FindAttr(kAttributeList, 0, nullptr, 0)) {
        list_on_disk = NonResident(list);
        // Read (from the source's clusters when on disk) and validated.
        AttributeEnumerator en(s, b);
        const std::vector<uint8_t> bytes_of_list(en.List(), en.List() + en.ListLength());
        const uint8_t* v = bytes_of_list.data();
        const uint32_t length = uint32_t(bytes_of_list.size());
        for (uint32_t at = 0; at < length;) {
            if (length - at < 0x1a) Raise(COMMON_HERE, Err::AttributeListCorrupted);
            const uint32_t size = GetLe16(v + at + 4);
            if (size < 0x1a || size > length - at) Raise(COMMON_HERE, Err::AttributeListCorrupted);
            const uint64_t ref = GetLe64(v + at + 0x10);
            if (RefHigh(ref) != 0 || RefRecord(ref) >= s.recordCount_)
                Raise(COMMON_HERE, Err::InvalidFileReference);
            entries.push_back({GetLe32(v + at), ref, GetLe16(v + at + 0x18)});
            if (std::find(members.begin(), members.end(), RefRecord(ref)) == members.end())
                members.push_back(RefRecord(ref));
            at += size;
        }
        std::sort(members.begin() + 1, members.end());
    }
    for (size_t i = 1; i < members.size(); ++i) {
        const uint32_t m = members[i];
        if (!s.mftBitmap_.Test(m) || rebuilt_.Test(m))
            Raise(COMMON_HERE, Err::InvalidFileReference);
        records.push_back(std::make_unique<FileRecord>(s));
        FileRecord& x = *records.back();
        x.expandable = true;
        x.Load(m);
        if (!x.InUse() || x.BaseReference() != base_ref)
            Raise(COMMON_HERE, Err::InvalidFileReference);
    }
    for (const Entry& e : entries) {
        const size_t k = size_t(std::find(members.begin(), members.end(), RefRecord(e.reference)) -
                                members.begin());
        if (RefSequence(e.reference) != records[k]->Sequence())
            Raise(COMMON_HERE, Err::InvalidFileReference);
    }
    // $MFT without extension records takes record 15, which the format
    // keeps in use and empty for it: a base record without names, links or
    // anything on disk. Its extension records lie below 24, where the
    // volume keeps records free for them.
    struct Slot {
        uint32_t number;
        uint16_t sequence;
    };
    std::vector<Slot> spare;
    if (mft && members.size() == 1) {
        if (!s.mftBitmap_.Test(15) || rebuilt_.Test(15))
            RaiseInternal(COMMON_HERE, "Internal error: record 15 is free");
        FileRecord x(s);
        x.Load(15);
        if (!x.InUse()) RaiseInternal(COMMON_HERE, "Internal error: record 15 is free");
        bool empty = x.IsBase() && GetLe16(x.Header() + 0x12) == 0 && !rewritten_.Test(15);
        for (uint8_t* a = x.Atributes(); a && empty; a = x.Next(a))
            empty = !NonResident(a) && AttrTypeOf(a) != kFileName &&
                    AttrTypeOf(a) != kAttributeList && AttrTypeOf(a) != kIndexRoot;
        if (!empty) Raise(COMMON_HERE, Err::ResizeImpossible);
        spare.push_back({15, x.Sequence()});
    }
    const uint32_t first_free = mft ? 16 : 24;
    // Every record rewritten for the target, without a size limit; another
    // reason not to fit (an index step too
    // large) refuses the copy.
    try {
        for (auto& x : records) UpdateRecord(*x, true);
    } catch (const FullCopyingRequired&) {
        Raise(COMMON_HERE, Err::ResizeImpossible);
    }
    // The target clusters of a list on disk (its runs now rewritten): the
    // new list reuses them first; the list is not rescaled in place.
    std::vector<uint32_t> old_clusters;
    if (list_on_disk) {
        uint8_t* a = b.FindAttr(kAttributeList, 0, nullptr, 0);
        if (!a || !NonResident(a))
            RaiseInternal(COMMON_HERE, "Internal error: attribute list lost after update");
        RunDecoder runs(blockCount_, a);
        uint32_t lcn, length;
        while (runs.Next(lcn, length)) {
            if (lcn == kNoLcn) Raise(COMMON_HERE, Err::RunlistCorrupted);
            for (uint32_t i = 0; i < length; ++i) old_clusters.push_back(lcn + i);
        }
        const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
        if (old_clusters.size() != Processor::DivRoundUp(AllocatedSize(a), cb) ||
            old_clusters.size() < Processor::DivRoundUp(DataSize(a), cb))
            Raise(COMMON_HERE, Err::RunlistCorrupted);
        lists_.Assign(base, false);
    }

    // The attributes in list order (record order without a list).
    std::vector<Piece> chunks;
    if (entries.empty()) {
        for (uint8_t* a = b.Atributes(); a; a = b.Next(a))
            chunks.push_back({std::vector<uint8_t>(a, a + AttrLength(a))});
    } else {
        std::vector<std::vector<uint16_t>> taken(records.size());
        size_t count = 0;
        for (size_t k = 0; k < records.size(); ++k)
            for (uint8_t* a = records[k]->Atributes(); a; a = records[k]->Next(a))
                if (!(k == 0 && AttrTypeOf(a) == kAttributeList)) ++count;
        for (const Entry& e : entries) {
            const size_t k =
                size_t(std::find(members.begin(), members.end(), RefRecord(e.reference)) -
                       members.begin());
            FileRecord& x = *records[k];
            uint8_t* found = nullptr;
            for (uint8_t* a = x.Atributes(); a && !found; a = x.Next(a))
                if (AttrTypeOf(a) == e.type && GetLe16(a + 0x0e) == e.id &&
                    e.type != kAttributeList)
                    found = a;
            if (!found || std::find(taken[k].begin(), taken[k].end(), e.id) != taken[k].end())
                Raise(COMMON_HERE, Err::AttributeListCorrupted);
            taken[k].push_back(e.id);
            chunks.push_back({std::vector<uint8_t>(found, found + AttrLength(found))});
        }
        if (chunks.size() != count) Raise(COMMON_HERE, Err::AttributeListCorrupted);
    }
    // The first extents hold the whole run lists of the rebuilt metadata
    // and, under larger clusters, of every attribute.
    chunks.erase(
        std::remove_if(chunks.begin(), chunks.end(),
                       [&](const Piece& c) {
                           return c.bytes[8] && c.Lowest() != 0 &&
                                  (growth_ > 1 || RebuiltMetadata(base, c.bytes.data()) >= 0);
                       }),
        chunks.end());

    // Long run lists split into extents that fit a record beside their
    // header. $MFT's own data is split below, where its records are known.
    std::vector<Piece> split;
    std::vector<const Piece*> mft_extents;
    for (const Piece& c : chunks) {
        const uint8_t* a = c.bytes.data();
        if (mft && AttrTypeOf(a) == kData && NameLength(a) == 0 && NonResident(a)) {
            mft_extents.push_back(&c);
            continue;
        }
        if (c.bytes.size() <= space) {
            split.push_back(c);
            continue;
        }
        if (!NonResident(a)) Raise(COMMON_HERE, Err::ResizeImpossible);
        for (Piece& p : SplitExtents(blockCount_, c, space, 0)) split.push_back(std::move(p));
    }
    // $MFT's data is laid out again as a whole.
    Piece mft_whole;
    const Piece* mft_data = nullptr;
    if (mft) {
        if (mft_extents.empty())
            RaiseInternal(COMMON_HERE, "Internal error: strange MFT data attribute");
        std::sort(mft_extents.begin(), mft_extents.end(),
                  [](const Piece* x, const Piece* y) { return x->Lowest() < y->Lowest(); });
        const uint8_t* head = mft_extents[0]->bytes.data();
        if (LowestVcn(head) != 0)
            RaiseInternal(COMMON_HERE, "Internal error: strange MFT data attribute");
        RunEncoder runs;
        uint64_t next = 0;
        for (const Piece* e : mft_extents) {
            const uint8_t* a = e->bytes.data();
            if (LowestVcn(a) != next || HighestVcn(a) < LowestVcn(a))
                Raise(COMMON_HERE, Err::RunlistCorrupted);
            RunDecoder decoder(blockCount_, a);
            uint32_t lcn, length;
            uint64_t covered = 0;
            while (decoder.Next(lcn, length)) {
                if (lcn == kNoLcn) Raise(COMMON_HERE, Err::RunlistCorrupted);
                runs.Add(lcn, length);
                covered += length;
            }
            if (covered != HighestVcn(a) - LowestVcn(a) + 1)
                Raise(COMMON_HERE, Err::RunlistCorrupted);
            next = HighestVcn(a) + 1;
        }
        const uint32_t n = runs.Flush();
        const uint32_t pairs = GetLe16(head + 0x20);
        mft_whole.bytes.assign(Align8(uint64_t(pairs) + n), 0);
        std::memcpy(mft_whole.bytes.data(), head, pairs);
        std::memcpy(mft_whole.bytes.data() + pairs, runs.Bytes().data(), n);
        PutLe32(mft_whole.bytes.data() + 4, uint32_t(mft_whole.bytes.size()));
        PutLe64(mft_whole.bytes.data() + 0x18, next - 1);
        mft_data = &mft_whole;
    }

    // Placement: everything in the base when it fits, else the list in the
    // base with the standard information, the rest first-fit. $MFT keeps
    // the first extent of its data in the base, mapping every record of
    // the file, so that each can be read before the list is; its further
    // extents take a record each, in order.
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    std::vector<Piece> parts;
    std::vector<size_t> where;
    std::vector<Slot> slots;
    uint32_t list_bytes = 0;
    bool list_resident = true;
    uint64_t mapped = 16;
    for (uint32_t m : members) mapped = std::max<uint64_t>(mapped, uint64_t(m) + 1);
    // A $MFT extension record below 16 stays one: the format keeps those
    // records in use, so $MFT's data keeps an extent there even where it
    // would fit record 0 now.
    const bool keep_low = mft && members.size() > 1 && members[1] < 16;
    for (int attempt = 0;; ++attempt) {
        parts = split;
        size_t mft_first = SIZE_MAX;
        if (mft_data) {
            const uint64_t cut = Processor::DivRoundUp(mapped * bytes, cb);
            uint64_t whole = mft_data->bytes.size();
            for (const Piece& p : split) whole += p.bytes.size();
            if ((whole <= space && !keep_low) || cut > HighestVcn(mft_data->bytes.data())) {
                parts.push_back(*mft_data);
            } else {
                for (Piece& p : SplitExtents(blockCount_, *mft_data, space, cut))
                    parts.push_back(std::move(p));
            }
        }
        // Records keep their attributes sorted by type; the list keeps the
        // order of the source within a type.
        std::stable_sort(parts.begin(), parts.end(),
                         [](const Piece& x, const Piece& y) { return x.Type() < y.Type(); });
        auto is_mft_data = [&](const Piece& p) {
            return mft && p.Type() == kData && p.bytes[8] && p.bytes[9] == 0;
        };
        uint64_t total = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            total += parts[i].bytes.size();
            if (is_mft_data(parts[i]) && parts[i].Lowest() == 0) mft_first = i;
        }
        where.assign(parts.size(), 0);
        std::vector<uint64_t> room{space};
        list_bytes = 0;
        list_resident = true;
        if (total > space || keep_low) {
            uint64_t fixed = 0;  // what must stay in the base
            for (size_t i = 0; i < parts.size(); ++i) {
                const Piece& p = parts[i];
                list_bytes += Align8(0x1a + 2 * uint32_t(p.bytes[9]));
                if (p.Type() <= kAttributeList || i == mft_first) fixed += p.bytes.size();
            }
            const uint64_t resident = Align8(0x18 + uint64_t(list_bytes));
            if (resident + fixed <= space) {
                room[0] -= resident;
            } else {
                // The list goes on disk (not for $MFT, whose list must be read
                // before any cluster of another file).
                if (mft) Raise(COMMON_HERE, Err::ResizeImpossible);
                list_resident = false;
                if (OnDiskListBytes(Processor::DivRoundUp(list_bytes, cb)) + fixed > space)
                    RaiseInternal(COMMON_HERE, "Internal error: attribute list runlist overflowed");
                room[0] -= OnDiskListBytes(Processor::DivRoundUp(list_bytes, cb));
            }
            if (mft_first != SIZE_MAX) {
                if (room[0] < parts[mft_first].bytes.size())
                    Raise(COMMON_HERE, Err::ResizeImpossible);
                room[0] -= parts[mft_first].bytes.size();
            }
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i == mft_first) continue;
                const uint64_t need = parts[i].bytes.size();
                size_t k = 0;
                if (is_mft_data(parts[i])) {
                    k = room.size();
                    room.push_back(space);
                } else if (parts[i].Type() > kAttributeList) {
                    while (k < room.size() && room[k] < need) ++k;
                    if (k == room.size()) room.push_back(space);
                }
                if (room[k] < need) Raise(COMMON_HERE, Err::ResizeImpossible);
                room[k] -= need;
                where[i] = k;
            }
        }
        // The record numbers: the file's own, then record 15 for $MFT, then
        // free ones.
        slots.clear();
        size_t next_spare = 0;
        uint64_t from = first_free;
        uint32_t highest = 0;
        for (size_t k = 0; k < room.size(); ++k) {
            Slot slot;
            if (k < members.size()) {
                const uint32_t m = members[k];
                const uint16_t q = records[k]->Sequence();
                slot = {m, k == 0 || m < 16 ? q : NextSequence(q)};
            } else if (next_spare < spare.size()) {
                slot = spare[next_spare++];
            } else {
                uint64_t m = Bitmap::kNone;
                for (m = targetMftBitmap_.FindClear(from, 0, recordCount_);
                     m != Bitmap::kNone && m < recordCount_ && rebuilt_.Test(m);
                     m = targetMftBitmap_.FindClear(m + 1, 0, recordCount_)) {
                }
                if (m == Bitmap::kNone || m >= recordCount_)
                    Raise(COMMON_HERE, Err::ResizeImpossible);
                from = m + 1;
                SectorBuffer old(bytes, 512);
                s.ReadRecord(old.Data(), uint32_t(m));
                uint16_t q;
                if (std::memcmp(old.Data(), "FILE", 4) == 0)
                    q = NextSequence(GetLe16(old.Data() + 0x10));
                else
                    q = uint16_t(m) == 0 ? 1 : uint16_t(m);
                slot = {uint32_t(m), q};
            }
            highest = std::max(highest, slot.number);
            slots.push_back(slot);
        }
        if (!mft || highest < mapped) break;
        // A record past those the first extent maps: map up to it.
        if (attempt == 4) Raise(COMMON_HERE, Err::ResizeImpossible);
        mapped = uint64_t(highest) + 1;
    }
    // Records of the file left over become free, except those the format
    // keeps in use.
    for (size_t k = slots.size(); k < members.size(); ++k)
        if (members[k] < 16) Raise(COMMON_HERE, Err::ResizeImpossible);

    // The list's attribute in the base: resident, or its clusters on disk.
    std::vector<uint8_t> list_attribute;
    RelocatedList relocated;
    if (list_bytes != 0 && list_resident) {
        list_attribute.assign(Align8(0x18 + uint64_t(list_bytes)), 0);
        uint8_t* h = list_attribute.data();
        PutLe32(h + 0x10, list_bytes);
        PutLe16(h + 0x14, 0x18);
    } else if (list_bytes != 0) {
        // On disk: the old list's clusters first, then free ones.
        const uint64_t need = Processor::DivRoundUp(list_bytes, cb);
        RunEncoder pairs;
        for (uint64_t i = 0; i < need; ++i) {
            uint64_t t;
            if (i < old_clusters.size()) {
                t = old_clusters[i];
            } else {
                t = targetUsed_.FindClear(0, 0, blockCount_);
                if (t == Bitmap::kNone || t >= blockCount_ || freeBlocks_ == 0)
                    Raise(COMMON_HERE, Err::ResizeImpossible);
                targetUsed_.Assign(t, true);
                --freeBlocks_;
            }
            relocated.clusters.push_back(uint32_t(t));
            pairs.Add(uint32_t(t), 1);
        }
        const uint32_t n = pairs.Flush();
        list_attribute.assign(Align8(0x40 + uint64_t(n)), 0);
        uint8_t* h = list_attribute.data();
        h[8] = 1;
        PutLe16(h + 0x0a, 0x40);
        PutLe64(h + 0x18, need - 1);
        PutLe16(h + 0x20, 0x40);
        PutLe64(h + 0x28, need * cb);
        PutLe64(h + 0x30, list_bytes);
        PutLe64(h + 0x38, list_bytes);
        std::memcpy(h + 0x40, pairs.Bytes().data(), n);
        if (list_attribute.size() > OnDiskListBytes(need))
            RaiseInternal(COMMON_HERE, "Internal error: attribute list runlist overflowed");
    }
    if (list_bytes != 0) {
        PutLe32(list_attribute.data(), kAttributeList);
        PutLe32(list_attribute.data() + 4, uint32_t(list_attribute.size()));
    }
    // Old list clusters the new list does not take are free now.
    for (size_t i = relocated.clusters.size(); i < old_clusters.size(); ++i) {
        targetUsed_.Assign(old_clusters[i], false);
        ++freeBlocks_;
    }
    // The records taken besides the file's own are in use now.
    std::vector<uint32_t> taken_records = members;
    for (size_t k = members.size(); k < slots.size(); ++k) {
        const uint32_t m = slots[k].number;
        if (!targetMftBitmap_.Test(m)) {
            targetMftBitmap_.Assign(m, true);
            if (freeRecords_ > 0) --freeRecords_;
        }
        taken_records.push_back(m);
    }

    // The records written in memory: ids from 0 in each, the list in the
    // base after the standard information.
    std::vector<uint8_t> list(list_bytes, 0);
    std::vector<uint16_t> ids(slots.size(), 0);
    std::vector<std::unique_ptr<FileRecord>> out;
    for (size_t k = 0; k < slots.size(); ++k) {
        out.push_back(std::make_unique<FileRecord>(*this));
        FileRecord& w = *out.back();
        w.Init(slots[k].number, b.Header());
        uint8_t* h = w.Header();
        PutLe16(h + 0x10, slots[k].sequence);
        if (k > 0) {
            PutLe16(h + 0x12, 0);
            PutLe16(h + 0x16, 0x0001);
            PutLe64(h + 0x20, base_ref);
        }
    }
    auto append = [&](size_t k, const uint8_t* attribute, uint32_t length) {
        FileRecord& w = *out[k];
        uint8_t* end = w.Header() + GetLe32(w.Header() + 0x18) - 8;
        uint8_t* a = w.ResizeAttribute(end, length, true);
        std::memcpy(a, attribute, length);
        PutLe16(a + 0x0e, ids[k]);
        return ids[k]++;
    };
    bool list_placed = list_bytes == 0;
    size_t list_at = 0;
    uint16_t list_id = 0;
    auto place_list = [&]() {
        list_id = append(0, list_attribute.data(), uint32_t(list_attribute.size()));
        list_placed = true;
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!list_placed && parts[i].Type() > kAttributeList) place_list();
        const uint8_t* p = parts[i].bytes.data();
        const uint16_t id = append(where[i], p, uint32_t(parts[i].bytes.size()));
        if (list_bytes == 0) continue;
        const uint32_t name_length = p[9];
        const uint32_t entry = Align8(0x1a + 2 * name_length);
        uint8_t* e = list.data() + list_at;
        PutLe32(e, parts[i].Type());
        PutLe16(e + 4, uint16_t(entry));
        e[6] = uint8_t(name_length);
        e[7] = 0x1a;
        PutLe64(e + 8, parts[i].Lowest());
        PutLe64(e + 0x10, uint64_t(slots[where[i]].sequence) << 48 | slots[where[i]].number);
        PutLe16(e + 0x18, id);
        std::memcpy(e + 0x1a, p + GetLe16(p + 0x0a), 2 * name_length);
        list_at += entry;
    }
    if (!list_placed) place_list();
    if (list_bytes != 0) {
        FileRecord& w = *out[0];
        uint8_t* a = w.FindAttr(kAttributeList, 0, nullptr, 0);
        if (!a || GetLe16(a + 0x0e) != list_id || list_at != list_bytes)
            RaiseInternal(COMMON_HERE, "Internal error: attribute list not placed");
        if (relocated.clusters.empty()) {
            std::memcpy(a + 0x18, list.data(), list_bytes);
        } else {
            relocated.bytes = std::move(list);
            relocatedLists_.push_back(std::move(relocated));
        }
    }
    for (size_t k = 0; k < slots.size(); ++k) {
        PutLe16(out[k]->Header() + 0x28, ids[k]);
        RebuiltRecord q{slots[k].number, std::vector<uint8_t>(bytes)};
        out[k]->Save(q.bytes.data());
        rebuiltRecords_.push_back(std::move(q));
    }
    // Former extension records no longer used: unused records, cleared in
    // the MFT bitmap.
    for (size_t k = slots.size(); k < members.size(); ++k) {
        const uint32_t m = members[k];
        FileRecord w(*this);
        w.Init(m, records[k]->Header());
        PutLe16(w.Header() + 0x10, NextSequence(records[k]->Sequence()));
        PutLe16(w.Header() + 0x16, 0);
        PutLe64(w.Header() + 0x20, 0);
        PutLe16(w.Header() + 0x12, 0);
        RebuiltRecord q{m, std::vector<uint8_t>(bytes)};
        w.Save(q.bytes.data());
        rebuiltRecords_.push_back(std::move(q));
        targetMftBitmap_.Assign(m, false);
        ++freeRecords_;
    }
    for (uint32_t m : taken_records) {
        rebuilt_.Assign(m, true);
        rewritten_.Assign(m, false);
    }
}

}  // namespace resizer
