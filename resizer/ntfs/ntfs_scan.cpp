/*
 * Reads and checks NTFS metadata: attribute extents, index nodes and blocks, and, for a whole
 * volume, every file record. The scan reads the MFT in batches and passes each record on; base
 * records are counted and have their indexes verified, and the runs of every record in use are
 * marked in one ownership bitmap. That bitmap is compared with the volume's cluster bitmap only
 * after the last record, since a cluster's owner may turn up anywhere. Index blocks that can only
 * be leaves are put aside and read later in disk order, so the scan is complete only after the
 * last flush. The cluster bitmap, MFT bitmap, MFT runs and record count must be loaded before it
 * starts.
 */
#include "resizer/ntfs/ntfs_scan.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

// `length` counts UTF-16 units, not bytes: a length of 4 reads 8 bytes.
std::u16string AttributeName(const uint8_t* name, uint32_t length) {
    std::u16string out;
    for (uint32_t i = 0; i < length; ++i) out.push_back(char16_t(GetLe16(name + 2 * i)));
    return out;
}

// With an attribute list the names come from its entries, which do not tell resident from
// non-resident, so resident attributes can be among them. Without a list only non-resident ones
// are returned. Callers must therefore still test the attribute they find.
std::vector<std::pair<uint32_t, std::u16string>> FirstExtentNames(AttributeEnumerator& en,
                                                                  FileRecord& r) {
    std::vector<std::pair<uint32_t, std::u16string>> names;
    if (en.HasList()) {
        const uint8_t* l = en.List();
        // 0x1a bytes is the fixed part of an entry, so the fields below can be read. A shorter
        // tail ends the loop without an error.
        for (uint32_t at = 0; at + 0x1a <= en.ListLength();) {
            const uint8_t* e = l + at;
            const uint32_t length = GetLe16(e + 4);
            const uint32_t name_length = e[6], name_offset = e[7];
            // The lower bound on the length also guarantees that `at` moves forward.
            if (length < 0x1a || length > en.ListLength() - at ||
                name_offset + 2 * name_length > length)
                Raise(COMMON_HERE, Err::AttributeListCorrupted);
            // Only the entry that starts at VCN 0 is taken, so an attribute split into several
            // extents gives one name.
            if (GetLe64(e + 8) == 0)
                names.emplace_back(GetLe32(e), AttributeName(e + name_offset, name_length));
            at += length;
        }
    } else {
        for (uint8_t* a = r.Atributes(); a; a = r.Next(a))
            if (NonResident(a) && LowestVcn(a) == 0)
                names.emplace_back(AttrTypeOf(a), AttributeName(NameOf(a), NameLength(a)));
    }
    // `unique` drops only neighbours, so equal pairs must first be brought together by the sort.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Follows an attribute from extent to extent, each having to start at the VCN where the one before
// ended. `first` is called once, before any run, so it can set up what `run` needs. A resident
// attribute gets `first` alone and answers true; false means only that the attribute was not
// found. `req`, if given, is added to and not cleared.
bool WalkExtents(NTFSProcessor& p, AttributeEnumerator& en, uint32_t type, const char16_t* name,
                 uint32_t name_length, uint32_t error,
                 const std::function<void(const uint8_t*)>& first,
                 const std::function<void(uint32_t, uint32_t, uint32_t)>& run, uint32_t* req) {
    AttributeEnumerator::Found f = en.FindAttr(type, 0, name, name_length);
    if (!f.attribute) return false;
    first(f.attribute);
    if (!NonResident(f.attribute)) return true;
    const uint64_t cluster_bytes = uint64_t(p.SectorsPerBlock()) * 512;
    // The size in the first extent decides when to stop: 10000 allocated bytes on 4096-byte
    // clusters round up to 3 clusters.
    const uint64_t expected = (AllocatedSize(f.attribute) + cluster_bytes - 1) / cluster_bytes;
    uint64_t vcn = 0;
    for (;;) {
        const uint8_t* a = f.attribute;
        if (!NonResident(a) || LowestVcn(a) != vcn) Raise(COMMON_HERE, error);
        CountingRunlist runs(p.Clusters(), a, uint32_t(vcn));
        uint32_t lcn, length;
        uint64_t at = vcn;
        while (runs.Next(lcn, length)) {
            run(uint32_t(at), lcn, length);
            at += length;
        }
        // Also true for an empty attribute (highest VCN -1).
        if (at - vcn != HighestVcn(a) - vcn + 1) Raise(COMMON_HERE, Err::RunlistCorrupted);
        if (req)
            for (uint32_t i = 0; i < 8; ++i) req[i] += runs.ReqBlocks(i);
        vcn = at;
        if (vcn >= expected) break;
        f = en.FindAttr(type, vcn, name, name_length);
        if (!f.attribute) Raise(COMMON_HERE, error);
    }
    return true;
}

// `node` is the node header, which lies 0x10 into a root value and 0x18 into an index block; entry
// offsets count from it. Answers the number of sub-node references, 0 for a leaf. They are
// appended to `subnodes` when it is given, and some may already be there when an error is raised.
uint32_t CheckIndexNode(const uint8_t* node, uint32_t space, uint32_t step,
                        std::vector<uint64_t>* subnodes) {
    if (space < 16) Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint32_t entries = GetLe32(node), length = GetLe32(node + 4),
                   allocated = GetLe32(node + 8);
    const bool sub = node[0xc] & 1;
    // The allocated size must fill the space exactly, and the first entry must lie past the
    // 16-byte header and before the used length.
    if (allocated != space || length > allocated || entries < 16 || entries >= length)
        Raise(COMMON_HERE, Err::IndexCorrupted);
    uint32_t at = entries, count = 0;
    for (;;) {
        // `at` never exceeds `length`, because an entry's size is checked against the rest before
        // it is added; the subtraction cannot wrap.
        if (length - at < 16) Raise(COMMON_HERE, Err::IndexCorrupted);
        const uint8_t* e = node + at;
        const uint32_t elen = GetLe16(e + 8), klen = GetLe16(e + 10), flags = GetLe16(e + 12);
        // An entry holds 16 bytes, its key and, in a node with sub-nodes, 8 bytes for the VCN: a
        // key of 82 bytes needs 98 or 106. As the size is at least 16, the loop advances.
        if (elen > length - at || elen < klen + 16u + (sub ? 8u : 0u) || bool(flags & 1) != sub)
            Raise(COMMON_HERE, Err::IndexCorrupted);
        if (sub) {
            const uint64_t vcn = GetLe64(e + elen - 8);
            // A block starts on a multiple of `step`, so another VCN would point into the middle
            // of one. The upper half must be zero because callers keep VCNs in 32 bits.
            if ((vcn >> 32) != 0 || step == 0 || vcn % step != 0)
                Raise(COMMON_HERE, Err::IndexCorrupted);
            if (subnodes) subnodes->push_back(vcn);
            ++count;
        }
        // Tested after the sub-node, since the end entry has one too in such a node. A node with
        // sub-nodes thus answers at least 1, which callers use to tell it from a leaf.
        if (flags & 2) {
            if (at + elen != length) Raise(COMMON_HERE, Err::IndexCorrupted);
            break;
        }
        at += elen;
    }
    return count;
}

namespace {

// The sizes of one index.
struct IndexShape {
    uint32_t blockBytes = 0;
    uint32_t blockSectors = 0;
    uint32_t step = 0;       // VCNs per block
    uint32_t unitBytes = 0;  // bytes per VCN
    // Stays 0 until `LoadAllocation` has found the size of the allocation.
    uint32_t blocks = 0;
};

// Checks the root value's header; the shape of its blocks.
IndexShape RootShape(const NTFSProcessor& p, const uint8_t* value, uint32_t length) {
    // 16 bytes of root fields and a 16-byte node header. Callers take 0x10 off the length without
    // a test of their own, so this must come first.
    if (length < 0x20) Raise(COMMON_HERE, Err::IndexCorrupted);
    IndexShape s;
    s.blockBytes = GetLe32(value + 8);
    s.blockSectors = s.blockBytes / 512;
    // A power of two from 1 to 128 sectors, so at most 64 KiB.
    if (s.blockBytes % 512 != 0 || s.blockSectors == 0 || s.blockSectors > 128 ||
        (s.blockSectors & (s.blockSectors - 1)) != 0)
        Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint32_t spc = p.SectorsPerBlock();
    // VCNs count clusters if a block holds at least one, otherwise sectors. A 4096-byte block has
    // step 8 on 512-byte clusters, 1 on 4 KiB clusters, and 8 again on 8 KiB clusters.
    if (spc <= s.blockSectors) {
        s.step = s.blockSectors / spc;
        s.unitBytes = spc * 512;
    } else {
        s.step = s.blockSectors;
        s.unitBytes = 512;
    }
    if (value[0xc] != s.step) Raise(COMMON_HERE, Err::IndexCorrupted);
    return s;
}

// The sectors of block i, merged into runs of consecutive sectors.
struct Piece {
    uint64_t sector;
    uint32_t count;
};
// Goes sector by sector because a block can be split between fragments or start inside a cluster.
// On 512-byte clusters, block 1 of 4096 bytes covers VCNs 8 to 15; if these lie at clusters 100 to
// 103 and 200 to 203, the result is two pieces of 4 sectors.
std::vector<Piece> BlockPieces(const NTFSProcessor& p, const StoredRunlist& runs,
                               const IndexShape& s, uint32_t block) {
    std::vector<Piece> pieces;
    const uint64_t cluster_bytes = uint64_t(p.SectorsPerBlock()) * 512;
    for (uint32_t i = 0; i < s.blockSectors; ++i) {
        const uint64_t offset = uint64_t(block) * s.blockBytes + uint64_t(i) * 512;
        const uint64_t vcn = offset / cluster_bytes;
        uint32_t lcn, left;
        runs.Lookup(uint32_t(vcn), lcn, left);
        // The lookup took a VCN cut to 32 bits, so its answer counts only once the full VCN is
        // known to fit. A hole or a VCN past the runs cannot hold part of a block.
        if (vcn > UINT32_MAX || left == 0 || lcn == kNoLcn) Raise(COMMON_HERE, Err::IndexCorrupted);
        const uint64_t sector =
            uint64_t(lcn) * p.SectorsPerBlock() + (offset % cluster_bytes) / 512;
        if (!pieces.empty() && pieces.back().sector + pieces.back().count == sector)
            ++pieces.back().count;
        else
            pieces.push_back(Piece{sector, 1});
    }
    return pieces;
}

// The pieces are in block order, so filling `out` from front to back rebuilds the block; it must
// have room for all of them.
void ReadBlock(NTFSProcessor& p, const std::vector<Piece>& pieces, uint8_t* out) {
    for (const Piece& piece : pieces) {
        p.ReadSectors(piece.sector, piece.count, out);
        out += uint64_t(piece.count) * 512;
    }
}

// Checks an index block read from disk; its sub-node VCNs into subnodes.
// Answers whether it has sub-nodes.
bool CheckIndexBlock(uint8_t* b, uint32_t sectors, uint64_t vcn, uint32_t step,
                     std::vector<uint64_t>* subnodes) {
    // The block names its own VCN, so a valid block that belongs elsewhere is refused too.
    if (std::memcmp(b, "INDX", 4) != 0 || GetLe64(b + 0x10) != vcn)
        Raise(COMMON_HERE, Err::IndexCorrupted);
    // Changes the buffer in place, restoring the sector ends; entries may cross these, so nothing
    // is read from the node before.
    if (!ApplyFixups(b, sectors, 0x28)) Raise(COMMON_HERE, Err::IndexCorrupted);
    const uint32_t usa_end = GetLe16(b + 4) + 2u * GetLe16(b + 6);
    // The entries must not start inside the update sequence array. With the array at 0x28 and 9
    // words it ends at 0x3a, so the first entry offset, which counts from 0x18, must be at least
    // 0x22.
    if (uint64_t(GetLe32(b + 0x18)) + 0x18 < usa_end) Raise(COMMON_HERE, Err::IndexCorrupted);
    return CheckIndexNode(b + 0x18, sectors * 512 - 0x18, step, subnodes) != 0;
}

// The allocation runs, block count and in-use bitmap of an index.
void LoadAllocation(NTFSProcessor& p, AttributeEnumerator& en, const std::vector<char16_t>& name,
                    IndexShape& s, StoredRunlist& runs, Bitmap& in_use) {
    runs.Clear();
    uint64_t size = 0;
    const uint32_t nl = uint32_t(name.size());
    const char16_t* n = name.empty() ? nullptr : name.data();
    const bool found = WalkExtents(
        p, en, kIndexAllocation, n, nl, Err::IndexCorrupted,
        [&](const uint8_t* a) {
            if (!NonResident(a)) Raise(COMMON_HERE, Err::IndexCorrupted);
            size = DataSize(a);
        },
        [&](uint32_t vcn, uint32_t lcn, uint32_t length) { runs.Add(vcn, lcn, length); }, nullptr);
    const uint64_t cluster_bytes = uint64_t(p.SectorsPerBlock()) * 512;
    // Callers get here only when the root refers to sub-nodes, so a missing allocation is an
    // error. The size must be whole blocks and the runs must cover it.
    if (!found || size % s.blockBytes != 0 || size / s.blockBytes > UINT32_MAX ||
        uint64_t(runs.EndVcn()) * cluster_bytes < size)
        Raise(COMMON_HERE, Err::IndexCorrupted);
    s.blocks = uint32_t(size / s.blockBytes);
    // The bitmap has one bit per block, so the block count must be set first.
    p.LoadBitmap(in_use, s.blocks, true, en, kBitmapAttr, n, nl, Err::IndexCorrupted);
}

// Calls found for every entry of a checked node that carries a key.
void ForEachKey(const uint8_t* node, const std::function<void(const uint8_t*)>& found) {
    // Has no bounds checks: the node must have passed `CheckIndexNode`, which proves that the
    // sizes lead to an end entry.
    uint32_t at = GetLe32(node);
    for (;;) {
        const uint8_t* e = node + at;
        const uint16_t flags = GetLe16(e + 12);
        if (flags & 2) return;
        if (GetLe16(e + 10) != 0) found(e);
        at += GetLe16(e + 8);
    }
}

}  // namespace

// Checks the root alone and reads no blocks; the answer is its number of sub-node references.
uint32_t CheckIndexRoot(const NTFSProcessor& p, const uint8_t* value, uint32_t length) {
    const IndexShape s = RootShape(p, value, length);
    return CheckIndexNode(value + 0x10, length - 0x10, s.step, nullptr);
}

// Reports the root node's keys first and then those of the blocks in use by block number, so the
// names do not come in index order. An error may be raised after some names have been reported.
void CollectRootNames(NTFSProcessor& p,
                      const std::function<void(uint64_t, const char16_t*)>& found) {
    FileRecord root(p);
    // Record 5 is the root directory of an NTFS volume.
    root.Load(5);
    if (!root.InUse() || !root.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    AttributeEnumerator en(p, root);
    const std::vector<char16_t> name = {u'$', u'I', u'3', u'0'};
    AttributeEnumerator::Found f = en.FindAttr(kIndexRoot, 0, name.data(), 4);
    if (!f.attribute || NonResident(f.attribute)) Raise(COMMON_HERE, Err::IndexCorrupted);
    const std::vector<uint8_t> value(ValueOf(f.attribute),
                                     ValueOf(f.attribute) + ValueLength(f.attribute));
    IndexShape s = RootShape(p, value.data(), uint32_t(value.size()));
    auto key = [&](const uint8_t* e) {
        const uint32_t klen = GetLe16(e + 10);
        const uint64_t ref = GetLe64(e);
        const uint8_t* k = e + 16;
        // The name length at 0x40 can be read only if the key has its 0x42 fixed bytes, so that
        // test comes first. A name of 8 characters then needs a key of at least 0x52 bytes.
        if (klen < 0x42 || 0x42u + 2u * k[0x40] > klen || RefHigh(ref) != 0 ||
            RefRecord(ref) >= p.RecordCount())
            Raise(COMMON_HERE, Err::IndexCorrupted);
        // The length is one byte, so 255 characters and the closing zero fit. The text lasts only
        // for the call; `found` must copy what it keeps.
        char16_t text[256];
        const uint32_t n = k[0x40];
        for (uint32_t i = 0; i < n; ++i) text[i] = char16_t(GetLe16(k + 0x42 + 2 * i));
        text[n] = 0;
        found(ref, text);
    };
    const uint32_t refs =
        CheckIndexNode(value.data() + 0x10, uint32_t(value.size()) - 0x10, s.step, nullptr);
    ForEachKey(value.data() + 0x10, key);
    if (refs == 0) return;
    StoredRunlist runs;
    Bitmap in_use;
    LoadAllocation(p, en, name, s, runs, in_use);
    SectorBuffer block(s.blockBytes, 512);
    for (uint32_t i = 0; i < s.blocks; ++i) {
        // The contents of a block that is not in use mean nothing, so it is neither read nor
        // checked.
        if (!in_use.Test(i)) continue;
        ReadBlock(p, BlockPieces(p, runs, s, i), block.Data());
        CheckIndexBlock(block.Data(), s.blockSectors, uint64_t(i) * s.step, s.step, nullptr);
        ForEachKey(block.Data() + 0x18, key);
    }
}

// Shows `visit` the root node and then each block in use that `wanted` accepts; `wanted` is not
// asked about the root. When `visit` answers true the node is written back at once. It is not
// checked again, so `visit` must leave it valid. False is returned for a number out of range, a
// record that is not a directory in use, or one without this index.
bool VisitDirectoryIndex(NTFSProcessor& p, uint32_t directory,
                         const std::function<bool(uint32_t)>& wanted,
                         const std::function<bool(uint32_t, uint8_t*, uint32_t)>& visit) {
    if (directory >= p.RecordCount()) return false;
    FileRecord r(p);
    r.Load(directory);
    if (!r.InUse() || !r.IsBase() || !r.IsDirectory()) return false;
    AttributeEnumerator en(p, r);
    const std::vector<char16_t> name = {u'$', u'I', u'3', u'0'};
    AttributeEnumerator::Found f = en.FindAttr(kIndexRoot, 0, name.data(), 4);
    if (!f.attribute) return false;
    if (NonResident(f.attribute)) Raise(COMMON_HERE, Err::IndexCorrupted);
    uint8_t* value = f.attribute + GetLe16(f.attribute + 0x14);
    const uint32_t length = ValueLength(f.attribute);
    IndexShape s = RootShape(p, value, length);
    const uint32_t refs = CheckIndexNode(value + 0x10, length - 0x10, s.step, nullptr);
    // The node lies inside the loaded record, possibly an extension record, so saving that record
    // stores the change. This is done before the allocation is looked up, which may load other
    // records.
    if (visit(kIndexRootNode, value + 0x10, length - 0x10)) f.record->Save();
    if (refs == 0) return true;
    StoredRunlist runs;
    Bitmap in_use;
    LoadAllocation(p, en, name, s, runs, in_use);
    SectorBuffer block(s.blockBytes, 512);
    for (uint32_t i = 0; i < s.blocks; ++i) {
        if (!in_use.Test(i) || !wanted(i)) continue;
        const std::vector<Piece> pieces = BlockPieces(p, runs, s, i);
        ReadBlock(p, pieces, block.Data());
        CheckIndexBlock(block.Data(), s.blockSectors, uint64_t(i) * s.step, s.step, nullptr);
        if (!visit(i, block.Data() + 0x18, s.blockBytes - 0x18)) continue;
        // The fixups were undone for checking and must be put back before the write, or the next
        // reader would refuse the block.
        PrepareFixups(block.Data(), s.blockSectors);
        const uint8_t* out = block.Data();
        // The pieces used for reading serve again, so each part returns to the sectors it came
        // from.
        for (const Piece& piece : pieces) {
            p.WriteSectors(piece.sector, piece.count, out);
            out += uint64_t(piece.count) * 512;
        }
    }
    return true;
}

NtfsScan::NtfsScan(NTFSProcessor& p) : p_(p), record_(p) {}

// Only the counters below are reset. `reqBlocks_` is only added to and `needsProcessing_` only has
// bits cleared, so both must be set up beforehand.
void NtfsScan::Run() {
    NTFSProcessor& p = p_;
    owned_.Init(p.blockCount_);
    p.directoryCount_ = 0;
    p.fileCount_ = 0;
    p.dataBytes_ = 0;
    p.extraLinks_ = 0;
    p.freeRecords_ = 0;
    p.listSectors_ = 0;
    std::memset(p.indexSectors_, 0, sizeof p.indexSectors_);
    const uint32_t spc = p.sectorsPerBlock_;
    const uint32_t rs = p.recordSectors_;
    SectorBuffer batch(512 * 512, 512);
    // As many records as fit the 256 KiB buffer: 256 records of 2 sectors.
    const uint32_t most = std::max<uint32_t>(1, 512 / rs);
    uint32_t n = 0;
    while (n < p.recordCount_) {
        uint64_t vcn, skip;
        // With 2-sector records and 8-sector clusters, record 5 starts at sector 10, which is VCN
        // 1 with 2 sectors to skip. With 1-sector clusters it starts at VCN 10.
        if (rs <= spc) {
            const uint64_t sector = uint64_t(n) * rs;
            vcn = sector / spc;
            skip = sector % spc;
        } else {
            vcn = uint64_t(n) * (rs / spc);
            skip = 0;
        }
        uint32_t lcn = kNoLcn, left = 0;
        if (vcn <= UINT32_MAX) p.mftRuns_.Lookup(uint32_t(vcn), lcn, left);
        if (left == 0 || lcn == kNoLcn) Raise(COMMON_HERE, Err::InvalidFileReference);
        const uint64_t contiguous = uint64_t(left) * spc - skip;
        uint64_t k = std::min<uint64_t>({contiguous / rs, most, p.recordCount_ - n});
        // No whole record fits in the rest of this run, so the record is split between fragments
        // and is read by its number.
        if (k == 0) {
            p.ReadRecord(batch.Data(), n);
            k = 1;
        } else {
            p.ReadSectors(uint64_t(lcn) * spc + skip, k * rs, batch.Data());
        }
        for (uint32_t i = 0; i < k; ++i) Record(n + i, batch.Data() + uint64_t(i) * rs * 512);
        n += uint32_t(k);
    }
    // The cluster bitmap against the owned clusters, a word at a time.
    const uint64_t clusters = p.blockCount_;
    const uint32_t* used = reinterpret_cast<const uint32_t*>(p.used_.Data());
    const uint32_t* owned = reinterpret_cast<const uint32_t*>(owned_.Data());
    const uint64_t middle = clusters / 2;
    for (uint64_t w = 0; w < (clusters + 31) / 32; ++w) {
        // Equal words need no further look, which passes over most of a consistent bitmap 32
        // clusters at a time.
        const uint32_t diff = used[w] ^ owned[w];
        if (diff == 0) continue;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if (!(diff & (1u << bit))) continue;
            const uint64_t c = w * 32 + bit;
            // The bits differ, so an owned cluster here is one the volume calls free, and that is
            // an error. The opposite case, used but owned by no attribute, is settled by freeing
            // the cluster in the loaded bitmap.
            if (owned_.Test(c)) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            p.used_.Assign(c, false);
            // An unowned cluster in the middle of the volume, 500 of 1000, is noted apart from the
            // others.
            if (c == middle)
                p.middleBackup_ = true;
            else
                p.stateFlags_ |= 0x08;
        }
    }
    // Leaves still waiting are checked and counted here; before this the index sector counts are
    // incomplete.
    FlushDeferred();
}

// The record's own state must agree with its bit in the MFT bitmap, both ways. A record without
// the magic is accepted only if the bitmap has it free.
void NtfsScan::Record(uint32_t n, const uint8_t* data) {
    NTFSProcessor& p = p_;
    record_.Unload();
    try {
        record_.Load(n, data);
    } catch (const NTFSProcessor::NoFileRecordMagic&) {
        if (p.mftBitmap_.Test(n)) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        ++p.freeRecords_;
        p.needsProcessing_.Assign(n, false);
        return;
    }
    if (!record_.InUse()) {
        if (p.mftBitmap_.Test(n)) Raise(COMMON_HERE, Err::MftBitmapCorrupted);
        ++p.freeRecords_;
        return;
    }
    if (!p.mftBitmap_.Test(n)) Raise(COMMON_HERE, Err::MftBitmapCorrupted);
    if (record_.IsBase()) {
        Base(record_);
    } else {
        const uint64_t base = record_.BaseReference();
        // An extension record must name a base that exists and is marked in use; whether that base
        // lists it is not tested here.
        if (RefHigh(base) != 0 || RefRecord(base) >= p.recordCount_ ||
            !p.mftBitmap_.Test(RefRecord(base)))
            Raise(COMMON_HERE, Err::InvalidFileReference);
    }
    // Done for base and extension records alike: each record's own extents are marked once, where
    // they are stored.
    Runs(record_);
}

// Counts what the file adds to the totals and verifies its indexes. The enumerator also covers
// attributes in extension records, so this runs for base records only.
void NtfsScan::Base(FileRecord& r) {
    NTFSProcessor& p = p_;
    const uint32_t n = r.Number();
    const bool directory = r.IsDirectory();
    AttributeEnumerator en(p, r);
    p.listSectors_ += en.SplitListSectors();
    uint32_t names = 0;
    en.EnumAttrs(kFileName, [&](uint8_t* a, FileRecord&) {
        if (NonResident(a)) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint8_t* v = ValueOf(a);
        const uint32_t length = ValueLength(a);
        // The first test makes the length byte at 0x40 readable for the second.
        if (length < 0x42 || length < 0x42u + 2u * v[0x40])
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint64_t parent = GetLe64(v);
        if (RefHigh(parent) != 0 || RefRecord(parent) >= p.recordCount_)
            Raise(COMMON_HERE, Err::InvalidFileReference);
        const uint32_t parent_record = RefRecord(parent);
        // Type 2 is the short DOS name that accompanies a long one, so the pair counts as one
        // name. A file with such a pair and one more hard link has 2 names and adds 1 extra link.
        if ((parent_record == 5 || parent_record >= 16) && v[0x41] != 2) ++names;
    });
    // Records below 16 are kept for the file system itself; of these only the root directory is
    // counted.
    if (directory && (n >= 16 || n == 5)) ++p.directoryCount_;
    if (!directory && n >= 16 && names > 0) {
        ++p.fileCount_;
        p.extraLinks_ += names - 1;
        en.EnumAttrs(kData, [&](uint8_t* a, FileRecord&) {
            if (!NonResident(a))
                p.dataBytes_ += ValueLength(a);
            else if (LowestVcn(a) == 0)
                p.dataBytes_ += DataSize(a);
        });
    }
    if (p.skipIndexVerification_) return;
    // The roots are copied first: a verification reloads extension records.
    std::vector<std::vector<uint8_t>> roots;
    std::vector<std::vector<char16_t>> root_names;
    en.EnumAttrs(kIndexRoot, [&](uint8_t* a, FileRecord&) {
        if (NonResident(a)) Raise(COMMON_HERE, Err::IndexCorrupted);
        roots.emplace_back(ValueOf(a), ValueOf(a) + ValueLength(a));
        std::vector<char16_t> name(NameLength(a));
        for (uint32_t i = 0; i < name.size(); ++i) name[i] = char16_t(GetLe16(NameOf(a) + 2 * i));
        root_names.push_back(std::move(name));
    });
    for (size_t i = 0; i < roots.size(); ++i) VerifyIndex(en, roots[i], root_names[i]);
}

void NtfsScan::CountBlock(uint32_t sectors, bool counted) {
    if (!counted || sectors < 2) return;
    // Blocks are summed by size: 8 sectors give a `log2` of 3 and are added to slot 2. Single
    // sectors have no slot, hence the early return.
    uint32_t log2 = 0;
    while ((1u << log2) < sectors) ++log2;
    p_.indexSectors_[log2 - 1] += sectors;
}

// Walks the index from the root and requires that every block in use is referred to exactly once.
// A root without sub-nodes needs no allocation, so nothing more is read for it.
void NtfsScan::VerifyIndex(AttributeEnumerator& en, const std::vector<uint8_t>& root,
                           const std::vector<char16_t>& name) {
    NTFSProcessor& p = p_;
    IndexShape s = RootShape(p, root.data(), uint32_t(root.size()));
    std::vector<uint64_t> pending;
    const uint32_t refs =
        CheckIndexNode(root.data() + 0x10, uint32_t(root.size()) - 0x10, s.step, &pending);
    if (refs == 0) return;
    StoredRunlist runs;
    Bitmap in_use;
    LoadAllocation(p, en, name, s, runs, in_use);
    const uint64_t busy = in_use.CountSet(0);
    Bitmap referenced(s.blocks);
    uint64_t referenced_count = 0;
    auto reference = [&](uint64_t vcn) {
        const uint64_t block = vcn / s.step;
        // Refusing a second reference also rules out loops between blocks, so the walk ends after
        // at most `blocks` of them.
        if (block >= s.blocks || !in_use.Test(block) || referenced.Test(block))
            Raise(COMMON_HERE, Err::IndexCorrupted);
        referenced.Assign(block, true);
        ++referenced_count;
    };
    for (uint64_t vcn : pending) reference(vcn);
    SectorBuffer block(s.blockBytes, 512);
    size_t next = 0;
    // Children are appended to `pending` during the walk, so it goes by position and copies the
    // VCN before the vector can grow.
    while (next < pending.size()) {
        const uint64_t vcn = pending[next++];
        const uint32_t b = uint32_t(vcn / s.step);
        std::vector<Piece> pieces = BlockPieces(p, runs, s, b);
        // Once every in-use block is referenced the rest can only be
        // leaves: they are read later, sorted by disk position.
        if (referenced_count == busy && s.blockBytes == 4096 && pieces.size() == 1) {
            deferred_.push_back(Deferred{uint32_t(vcn), pieces[0].sector});
            // Limits the memory the list takes; a flush may therefore happen in the middle of an
            // index.
            if (deferred_.size() >= 32768) FlushDeferred();
            continue;
        }
        ReadBlock(p, pieces, block.Data());
        std::vector<uint64_t> children;
        const bool sub = CheckIndexBlock(block.Data(), s.blockSectors, vcn, s.step, &children);
        // A leaf at VCN 0 is left out of the sums, and `FlushDeferred` follows the same rule.
        CountBlock(s.blockSectors, sub || vcn != 0);
        for (uint64_t child : children) {
            reference(child);
            pending.push_back(child);
        }
    }
    // A block marked in use that no node refers to is an error.
    if (referenced_count != busy) Raise(COMMON_HERE, Err::IndexCorrupted);
}

// Sorts the waiting leaves by sector and joins neighbours, up to 64 blocks or 256 KiB a read:
// blocks at sectors 800, 808 and 816 become one request of 24 sectors.
void NtfsScan::FlushDeferred() {
    if (deferred_.empty()) return;
    std::sort(deferred_.begin(), deferred_.end(),
              [](const Deferred& a, const Deferred& b) { return a.sector < b.sector; });
    SectorBuffer batch(512 * 512, 512);
    size_t i = 0;
    while (i < deferred_.size()) {
        size_t k = 1;
        while (i + k < deferred_.size() && k < 64 &&
               deferred_[i + k].sector == deferred_[i].sector + 8 * k)
            ++k;
        p_.ReadSectors(deferred_[i].sector, 8 * k, batch.Data());
        for (size_t j = 0; j < k; ++j) {
            const Deferred& d = deferred_[i + j];
            // Each block in use already had its one reference when this one was put aside, so a
            // sub-node here could only repeat a block or name an unused one.
            if (CheckIndexBlock(batch.Data() + 4096 * j, 8, d.vcn, 1, nullptr))
                Raise(COMMON_HERE, Err::IndexCorrupted);
            CountBlock(8, d.vcn != 0);
        }
        i += k;
    }
    deferred_.clear();
}

// Marks the clusters of the record's non-resident extents as owned and adds up their needs per
// index of `reqBlocks_`.
void NtfsScan::Runs(FileRecord& r) {
    NTFSProcessor& p = p_;
    bool needs = false;
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a))
        if (NonResident(a) || AttrTypeOf(a) == kIndexRoot || AttrTypeOf(a) == kAttributeList)
            needs = true;
    // Without runs, an index root or an attribute list, the record is taken off the list of those
    // that need processing.
    if (!needs) {
        p.needsProcessing_.Assign(r.Number(), false);
        return;
    }
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
        if (!NonResident(a)) continue;
        const uint64_t lowest = LowestVcn(a);
        if (lowest > UINT32_MAX) Raise(COMMON_HERE, Err::RunlistCorrupted);
        // Asked of the first extent only, as later extents do not carry the attribute's
        // compression unit.
        if (lowest == 0 && p.GetCompressionUnit(a) == 0) p.stateFlags_ |= 0x20;
        CountingRunlist runs(p.blockCount_, a, uint32_t(lowest));
        uint32_t lcn, length;
        while (runs.Next(lcn, length)) {
            if (lcn == kNoLcn) continue;
            // Tested before the run is marked, so a cluster claimed twice is found whether the
            // claims come from two files or from one runlist.
            if (owned_.CountSet(lcn, uint64_t(lcn) + length) != 0)
                Raise(COMMON_HERE, Err::RunlistCorrupted);
            owned_.SetRange(lcn, uint64_t(lcn) + length, true);
        }
        // Holes count towards the VCN, so the whole range must be covered. An empty attribute
        // passes: lowest 0 and highest -1 wrap round to 0.
        if (runs.Vcn() - lowest != HighestVcn(a) - lowest + 1)
            Raise(COMMON_HERE, Err::RunlistCorrupted);
        for (uint32_t i = 0; i < 8; ++i) p.reqBlocks_[i] += runs.ReqBlocks(i);
    }
}

}  // namespace resizer
