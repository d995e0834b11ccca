/*
 * Reads, writes, grows and cuts attribute data that lies in clusters outside the file record. The
 * mapping may be split over several pieces, linked as NextPiece finds them, while the sizes and
 * the flags that decide are those of the first piece. Reads choose the plain, compressed or
 * refused path by those flags and turn positions into clusters through Locate. Writes first settle
 * the size, the gap and the holes, then store the data and raise the initialized size last. Each
 * object keeps a decoded run list beside a pointer into the record's header bytes, so a change
 * must reach both before the record is flushed.
 */
#include "file/filesys/ntfs/nonres_attribute.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/efs_data.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/lznt1.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::PutLe64;

namespace {
// Rounds up to a multiple of 8, the step in which attribute headers are sized: 61 gives 64, and 64
// stays 64.
uint64_t Round8(uint64_t v) {
    return (v + 7) & ~uint64_t(7);
}

// The pairs reach from their offset to the end of the header, so the decoder gets that remainder
// as its limit: a header of 0x60 bytes with pairs at 0x40 gives it 0x20 bytes.
RunList DecodeHeader(NTFSDriver& driver, const uint8_t* h) {
    const uint32_t at = hdr::PairsOffset(h);
    return RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h), hdr::HighestVcn(h),
                           driver.Geometry().total_clusters);
}
}  // namespace

// Keeps a pointer into the record's bytes and a decoded copy of the runs. Nothing ties the two
// together later, so code that edits the pairs must also set runs_, or call SetHeader once the
// header is complete.
NonresAttribute::NonresAttribute(NTFSDriver& driver, BaseFileRecord& record, uint8_t* header)
    : Attribute(driver, record), header_(header), runs_(DecodeHeader(driver, header)) {}

// Each piece holds one use of the piece after it, so releasing the first lets the chain go link by
// link. Code that removes a piece must clear next_ in the one before, or the use is given back
// twice.
NonresAttribute::~NonresAttribute() {
    if (next_) record_.ReleaseAttribute(next_);
}

// The runs are decoded before header_ changes, so a header that fails to decode leaves the object
// with its old pointer and old runs.
void NonresAttribute::SetHeader(uint8_t* header) {
    runs_ = DecodeHeader(driver_, header);
    header_ = header;
}

// EndVcn is exclusive. When it is 0 the subtraction wraps to all ones, the same value Truncate
// writes into a header whose runs are all gone.
uint64_t NonresAttribute::HighestVcn() const {
    return runs_.EndVcn() - 1;
}

// Despite its name, first_link_ leads to the piece just before, so the walk takes one step per
// piece. A piece not reached through NextPiece has no link and counts as its own first; the size
// getters catch that by checking the lowest VCN.
NonresAttribute* NonresAttribute::FirstPiece() {
    NonresAttribute* p = this;
    while (p->first_link_) p = p->first_link_;
    return p;
}

// Finds the piece with the same type and name that holds the VCN where this one ends, and
// remembers it, so the record is searched only until a piece is found. An attribute list never
// starts a search here and returns only what is already linked.
NonresAttribute* NonresAttribute::NextPiece() {
    if (next_piece_ || hdr::Type(header_) == kTypeAttributeList) return next_piece_;
    const uint64_t end = runs_.EndVcn();
    // With nothing mapped the search would ask for VCN 0, which is where the first piece itself
    // starts.
    if (end == 0) return nullptr;
    Attribute* found = record_.FindAttribute(hdr::Type(header_), end, AttributeName(header_));
    if (!found) return nullptr;
    auto* piece = dynamic_cast<NonresAttribute*>(found);
    // Getting this very header back means that nothing follows. The use that FindAttribute gave
    // must be returned, because next_ does not record it yet.
    if (!piece || found->GetHeader() == header_) {
        record_.ReleaseAttribute(found);
        return nullptr;
    }
    // A piece that maps nothing would lead back: hostile lists must not loop.
    if (piece->runs_.FirstVcn() != end || piece->runs_.EndVcn() <= end) {
        // Released before the error is raised, since the destructor only knows of pieces stored in
        // next_.
        record_.ReleaseAttribute(found);
        Corrupt(COMMON_HERE, "the next piece does not go on where this one ends");
    }
    // Two pointers to one object: next_ is the handle to give back to the record, next_piece_ the
    // typed view used for walking.
    next_ = found;
    next_piece_ = piece;
    piece->first_link_ = this;
    return piece;
}

// Walks to the end of the chain, looking up pieces that are not linked yet, so on a fragmented
// file the first call can be far dearer than later ones.
NonresAttribute* NonresAttribute::LastPiece() {
    NonresAttribute* p = this;
    while (NonresAttribute* n = p->NextPiece()) p = n;
    return p;
}

// Only the piece that starts at VCN 0 carries the sizes; the headers PlaceRuns builds for later
// pieces leave these fields zero. A lone later piece must therefore raise an error rather than
// report 0.
uint64_t NonresAttribute::GetSize() {
    NonresAttribute* f = FirstPiece();
    if (hdr::LowestVcn(f->header_) != 0)
        Corrupt(COMMON_HERE, "first piece does not start at VCN 0");
    return hdr::DataSize(f->header_);
}

uint64_t NonresAttribute::GetAllocatedSize() {
    NonresAttribute* f = FirstPiece();
    if (hdr::LowestVcn(f->header_) != 0)
        Corrupt(COMMON_HERE, "first piece does not start at VCN 0");
    return hdr::AllocatedSize(f->header_);
}

// Bytes from this offset on have never been written through the attribute. The plain and
// compressed reads return zeros for them, whatever the clusters contain.
uint64_t NonresAttribute::GetInitializedSize() {
    NonresAttribute* f = FirstPiece();
    if (hdr::LowestVcn(f->header_) != 0)
        Corrupt(COMMON_HERE, "first piece does not start at VCN 0");
    return hdr::InitializedSize(f->header_);
}

// Changes the header bytes only. The caller flushes the record, and must keep initialized no
// larger than data and data no larger than allocated, as nothing is checked here.
void NonresAttribute::SetSizes(uint64_t allocated, uint64_t data, uint64_t initialized) {
    uint8_t* h = FirstPiece()->header_;
    PutLe64(h + 0x28, allocated);
    PutLe64(h + 0x30, data);
    PutLe64(h + 0x38, initialized);
}

// The argument has no effect; the flags of the first piece alone decide. Write has already turned
// away plainly encrypted data with NotSupported, so from there this stops compressed data and
// mixed flags with ReadOnly.
void NonresAttribute::RefuseChange(bool headers_change) const {
    NonresAttribute* f = const_cast<NonresAttribute*>(this)->FirstPiece();
    if (hdr::Flags(f->header_) & (kFlagCompressionMask | kFlagEncrypted))
        Raise(COMMON_HERE, Err::ReadOnly, "compressed or encrypted data is not written");
    (void)headers_change;
}

// Data flagged both sparse and compressed does not count as sparse here: it is handled by
// compression units, and hole filling must not touch it.
bool NonresAttribute::Sparse() {
    const uint16_t f = hdr::Flags(FirstPiece()->header_);
    return (f & kFlagSparse) && !(f & (kFlagCompressionMask | kFlagEncrypted));
}

bool NonresAttribute::Compressed() {
    return (hdr::Flags(FirstPiece()->header_) & kFlagCompressionMask) != 0;
}

bool NonresAttribute::Encrypted() {
    const uint16_t f = hdr::Flags(FirstPiece()->header_);
    return (f & kFlagEncrypted) && !(f & (kFlagCompressionMask | kFlagSparse));
}

// Leaves only by an exception, either from GetKey or from the Raise below. Read and ReadDirect
// depend on that, since they would otherwise go on to return the encrypted bytes as data.
void NonresAttribute::DecryptingRead() {
    CreateEFSData(record_)->GetKey();
    // GetKey never hands out a key; should one appear, still nothing is
    // decrypted here.
    Raise(COMMON_HERE, Err::AccessDenied, "the file's encryption key is not available");
}

uint32_t NonresAttribute::ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer,
                                      bool direct) {
    if (!Encrypted()) return Attribute::ReadSectors(offset, count, buffer, direct);
    // The stored bytes, as Attribute::ReadSectors gives them, but through
    // the plain reads.
    const uint32_t e = GetSectorSize();
    const uint64_t size = GetSize();
    bool clipped = false;
    // The plain reads are given whole sectors inside the data, and the last partial sector is
    // fetched separately as it is stored. With 512-byte sectors, size 1000 and a request for 1024
    // at 0, count becomes 512, one more sector is read and 1024 is returned. The result can thus
    // pass the data size, and the buffer needs room for that full sector.
    if (offset + count > size) {
        const uint64_t whole = size / e * e;
        count = whole > offset ? uint32_t(whole - offset) : 0;
        clipped = true;
    }
    uint32_t done = direct ? PlainReadDirect(offset, count, buffer)
                           : (count ? PlainRead(offset, count, buffer) : 0);
    if (clipped && offset + count < size) {
        driver_.ReadVolumeSectors(MapToSector(offset + count), 1, buffer + done);
        done += e;
    }
    return done;
}

// Turns a byte offset into a volume sector. With 8 sectors of 512 bytes per cluster and a run from
// VCN 0 at cluster 100, offset 9728 lies in VCN 2, sector 3 of it, so the result is (100 + 2) * 8
// + 3 = 819.
uint64_t NonresAttribute::MapToSector(uint64_t offset) {
    if (Compressed()) Raise(COMMON_HERE, Err::NotSupported, "compressed data has no sectors");
    if (offset >= GetSize()) Raise(COMMON_HERE, Err::EndOfFile, "offset beyond the data");
    const VolumeGeometry& g = driver_.Geometry();
    const uint64_t v = offset / g.bytes_per_cluster;
    NonresAttribute* p = this;
    while (p && p->runs_.EndVcn() <= v) p = p->NextPiece();
    if (!p) Corrupt(COMMON_HERE, "no piece maps the offset");
    const size_t i = p->runs_.FindRun(v);
    if (i == p->runs_.Runs().size()) Corrupt(COMMON_HERE, "no run maps the offset");
    const ClusterRun& r = p->runs_.Runs()[i];
    // Must come before the arithmetic, as a hole has no cluster number that could be turned into a
    // sector.
    if (r.Sparse()) Corrupt(COMMON_HERE, "offset in a sparse run");
    return (uint64_t(r.lcn) + (v - r.vcn)) * g.sectors_per_cluster +
           (offset / g.bytes_per_sector - v * g.sectors_per_cluster);
}

namespace {

// The run that holds the cluster of `pos`, from piece `p` on; false when
// the pieces end first.
bool Locate(NonresAttribute*& p, uint64_t pos, uint32_t cluster, const ClusterRun*& run) {
    // The caller's p moves forward and stays there, so a loop over rising positions does not walk
    // the chain again each time. It never moves back: a position before the piece gives false.
    const uint64_t v = pos / cluster;
    while (p && p->Runs().EndVcn() <= v) p = p->NextPiece();
    if (!p || v < p->Runs().FirstVcn()) return false;
    const size_t i = p->Runs().FindRun(v);
    if (i == p->Runs().Runs().size()) return false;
    // Points into the piece's own run list, so it holds only until that list is changed.
    run = &p->Runs().Runs()[i];
    return true;
}

// The runs of one compression unit: where its data clusters lie.
struct UnitRuns {
    // Set when the unit's first cluster is sparse; nothing is stored for it and it reads as zeros.
    bool hole = false;
    uint64_t data_clusters = 0;  // up to the first sparse run; may pass the unit
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // {lcn, clusters} within the unit
};

// Follows the runs from the unit's first VCN `v` across pieces until the
// unit's `n` clusters are covered or a sparse run ends its data.
UnitRuns CollectUnit(NonresAttribute*& p, uint64_t v, uint64_t n, uint32_t cluster) {
    // Three outcomes for a unit of 16 clusters: a sparse start is a hole; 5 clusters and then a
    // sparse run give data_clusters 5, meaning compressed; 16 or more without a sparse run mean
    // the unit is stored as it is.
    UnitRuns u;
    const ClusterRun* r = nullptr;
    if (!Locate(p, v * cluster, cluster, r))
        Corrupt(COMMON_HERE, "no run holds a compression unit");
    if (r->Sparse()) {
        u.hole = true;
        return u;
    }
    // A local pointer crosses into later pieces while p stays on the piece where the unit starts,
    // because the next unit may start in that piece too.
    NonresAttribute* piece = p;
    size_t i = piece->Runs().FindRun(v);
    uint64_t from = v;
    while (true) {
        if (r->Sparse()) break;
        const uint64_t take = r->EndVcn() - from;
        if (u.data_clusters < n)
            u.extents.emplace_back(uint64_t(r->lcn) + (from - r->vcn),
                                   std::min(take, n - u.data_clusters));
        // Counts the run's full rest, while the extent above is clipped to the unit: 20 clusters
        // give data_clusters 20 but an extent of 16.
        u.data_clusters += take;
        if (u.data_clusters >= n) break;
        if (++i == piece->Runs().Runs().size()) {
            piece = piece->NextPiece();
            if (!piece || piece->Runs().Runs().empty())
                Corrupt(COMMON_HERE, "a compression unit runs past the last piece");
            if (piece->Runs().FirstVcn() != r->EndVcn())
                Corrupt(COMMON_HERE, "the next piece does not go on where the last ended");
            i = 0;
        }
        r = &piece->Runs().Runs()[i];
        from = r->vcn;
    }
    return u;
}

}  // namespace

// Works one compression unit at a time, since packed data can only be unpacked from the unit's
// start. The read ends at the data size and returns the bytes delivered.
uint32_t NonresAttribute::CompressedRead(uint64_t offset, uint32_t count, uint8_t* buffer) {
    const uint8_t unit_byte = hdr::CompressionUnit(FirstPiece()->header_);
    if (unit_byte > 4) Corrupt(COMMON_HERE, "compression unit above 16 clusters");
    if (unit_byte == 0) return PlainRead(offset, count, buffer);
    const uint32_t c = GetClusterSize();
    const uint64_t n = uint64_t(1) << unit_byte;
    const uint64_t unit = n * c;
    const uint64_t size = GetSize();
    const uint64_t init = GetInitializedSize();
    // Locate cannot go back, so a read begun on a later piece is refused when the unit's first
    // cluster lies in an earlier one.
    if ((offset / c) / n * n < runs_.FirstVcn())
        Raise(COMMON_HERE, Err::ReadError, "compression unit before this piece");
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> packed;
    NonresAttribute* p = this;
    uint64_t pos = offset;
    uint64_t remaining = count;
    while (pos < size && remaining) {
        // v is the unit's first cluster and x the offset inside the unit. With 4096-byte clusters
        // and 16 per unit, position 70000 gives v = 16 and x = 4464, so at most 61072 bytes come
        // from this unit.
        const uint64_t v = (pos / c) / n * n;
        const uint64_t x = pos - v * c;
        const uint64_t t = std::min({unit - x, remaining, size - pos});
        UnitRuns u = CollectUnit(p, v, n, c);
        if (u.hole) {
            std::memset(buffer, 0, t);
        } else if (u.data_clusters < n) {
            // The unit's clusters may be scattered over the volume; they are joined in order here
            // because the decompressor takes one continuous input.
            packed.resize(u.data_clusters * c);
            uint64_t at = 0;
            for (const auto& [lcn, clusters] : u.extents) {
                driver_.ReadBytes(lcn * c, clusters * c, packed.data() + at);
                at += clusters * c;
            }
            // A unit wanted in full unpacks straight into the caller's buffer. Otherwise it goes
            // through scratch, as unpacking yields the whole unit and would run past the caller's
            // range.
            const bool whole = x == 0 && t == unit;
            if (!whole && scratch.empty()) scratch.resize(unit);
            uint8_t* into = whole ? buffer : scratch.data();
            Lznt1DecompressUnit(packed.data(), packed.size(), into, unit);
            if (!whole) std::memcpy(buffer, scratch.data() + x, t);
        } else if (PlainRead(pos, uint32_t(t), buffer) != t) {
            Corrupt(COMMON_HERE, "stored compression unit not mapped");
        }
        // Bytes at or beyond the initialized size are stale whatever held them.
        if (pos + t > init) {
            const uint64_t from = init > pos ? init - pos : 0;
            std::memset(buffer + from, 0, t - from);
        }
        buffer += t;
        pos += t;
        remaining -= t;
    }
    return uint32_t(count - remaining);
}

// Fills a map from start to length with the parts that have clusters, and returns how many bytes
// were examined, which falls short if the pieces end early. With 4096-byte clusters, 4 of data, 4
// of hole and 2 of data give {0: 16384, 32768: 8192} and 40960.
uint64_t NonresAttribute::GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges) {
    ranges.clear();
    const uint64_t size = GetSize();
    if (offset >= size) return 0;
    const uint64_t end = offset + std::min(count, size - offset);
    const uint32_t c = GetClusterSize();
    uint64_t n = 0;  // clusters per compression unit; 0: judged run by run
    if (Compressed()) {
        const uint8_t unit_byte = hdr::CompressionUnit(FirstPiece()->header_);
        if (unit_byte > 4) Corrupt(COMMON_HERE, "compression unit above 16 clusters");
        n = unit_byte ? uint64_t(1) << unit_byte : 0;
    }
    NonresAttribute* p = this;
    uint64_t pos = offset;
    // Moves only when a hole is passed, so neighbouring data runs, even in different pieces, come
    // out as one range.
    uint64_t open = offset;  // start of the data range being gathered
    auto enter = [&](uint64_t to) {
        if (to > open) ranges[open] = to - open;
    };
    while (pos < end) {
        // For compressed data the unit's first cluster decides for the whole unit, as in
        // CollectUnit.
        const uint64_t v = n ? (pos / c) / n * n : pos / c;
        const ClusterRun* r = nullptr;
        if (!Locate(p, v * c, c, r)) break;
        uint64_t next;
        if (r->Sparse()) {
            enter(pos);
            next = std::min(end, r->EndVcn() * c);
            open = next;
        } else {
            // A compressed unit counts as data to its end, although the clusters it saved are a
            // sparse run.
            next = std::min(end, n ? (v + n) * c : r->EndVcn() * c);
        }
        pos = next;
    }
    enter(pos);
    return pos - offset;
}

// A read that meets the end of the mapping returns a short count rather than an error, so callers
// have to compare the result with what they asked for.
uint32_t NonresAttribute::Read(uint64_t offset, uint32_t count, uint8_t* buffer) {
    if (count == 0 || !buffer) return 0;
    if (Compressed()) return CompressedRead(offset, count, buffer);
    if (Encrypted()) DecryptingRead();
    return PlainRead(offset, count, buffer);
}

// The mapping, not the data size, ends this read, so a caller that must stop at the data size
// clips first, as ReadSectors does.
uint32_t NonresAttribute::PlainRead(uint64_t offset, uint32_t count, uint8_t* buffer) {
    const uint32_t c = GetClusterSize();
    const uint64_t init = GetInitializedSize();
    uint64_t pos = offset;
    uint64_t remaining = count;
    NonresAttribute* p = this;
    while (remaining) {
        const ClusterRun* r = nullptr;
        if (!Locate(p, pos, c, r)) break;
        const uint64_t n = std::min(remaining, r->EndVcn() * c - pos);
        // t is the part to take from the clusters and the rest up to n is zeroed. With initialized
        // size 5000, position 4096 and n = 4096, 904 bytes are read and 3192 cleared.
        const uint64_t t = pos < init ? std::min(n, init - pos) : 0;
        if (t) {
            if (r->Sparse())
                std::memset(buffer, 0, t);
            else
                driver_.ReadBytes(uint64_t(r->lcn) * c + (pos - r->vcn * c), t, buffer);
        }
        std::memset(buffer + t, 0, n - t);
        buffer += n;
        pos += n;
        remaining -= n;
    }
    return uint32_t(count - remaining);
}

uint32_t NonresAttribute::ReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    const VolumeGeometry& g = driver_.Geometry();
    const uint32_t e = g.bytes_per_sector;
    if (!buffer || offset % e || count % e)
        Raise(COMMON_HERE, Err::ReadError, "direct read not in whole sectors");
    if (Compressed()) return CompressedRead(offset, count, buffer);
    if (Encrypted()) DecryptingRead();
    return PlainReadDirect(offset, count, buffer);
}

// ReadSectors comes here without passing ReadDirect, so the alignment is checked in both.
uint32_t NonresAttribute::PlainReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) {
    if (count == 0) return 0;
    const VolumeGeometry& g = driver_.Geometry();
    const uint32_t e = g.bytes_per_sector;
    if (!buffer || offset % e || count % e)
        Raise(COMMON_HERE, Err::ReadError, "direct read not in whole sectors");
    const uint32_t c = g.bytes_per_cluster;
    const uint64_t init = GetInitializedSize();
    const uint64_t size = GetSize();
    uint64_t pos = offset;
    uint64_t remaining = count;
    NonresAttribute* p = this;
    while (remaining) {
        const ClusterRun* r = nullptr;
        if (!Locate(p, pos, c, r)) break;
        const uint64_t n = std::min(remaining, r->EndVcn() * c - pos);
        uint64_t t = 0;
        if (pos < init) {
            // Rounded up because only whole sectors can be read: for initialized size 5000 at
            // position 4096 the 904 bytes become 1024. The end of that sector therefore holds what
            // is on the volume, not zeros.
            t = std::min(n, (init - pos + e - 1) / e * e);
            if (r->Sparse())
                std::memset(buffer, 0, t);
            else
                driver_.ReadVolumeSectors((uint64_t(r->lcn) * c + (pos - r->vcn * c)) / e, t / e,
                                          buffer);
        }
        std::memset(buffer + t, 0, n - t);
        buffer += n;
        pos += n;
        remaining -= n;
    }
    uint64_t done = count - remaining;
    // The buffer is filled in whole sectors but the count stops at the data size: 1024 bytes read
    // from data of 1000 return 1000.
    if (offset + done > size) done = size > offset ? size - offset : 0;
    return uint32_t(done);
}

// Changes data one cluster at a time through the cached sectors and leaves the sizes alone. A null
// bytes pointer writes zeros. initialized tells which old content still counts, and the result is
// short if the mapping ends first.
uint32_t NonresAttribute::WriteClusters(uint64_t offset, uint32_t count, const uint8_t* bytes,
                                        uint64_t initialized) {
    const VolumeGeometry& g = driver_.Geometry();
    const uint32_t c = g.bytes_per_cluster;
    std::vector<uint8_t> cluster(c);
    uint64_t pos = offset;
    uint64_t remaining = count;
    NonresAttribute* p = this;
    while (remaining) {
        const ClusterRun* r = nullptr;
        if (!Locate(p, pos, c, r)) break;
        if (r->Sparse()) {
            // Zeros are what a hole reads as already; data has no place there.
            if (bytes) Raise(COMMON_HERE, Err::ReadOnly, "write into a sparse run");
            const uint64_t n = std::min<uint64_t>(remaining, r->EndVcn() * c - pos);
            pos += n;
            remaining -= n;
            continue;
        }
        const uint64_t v = pos / c;
        const uint64_t start = v * c;
        const uint64_t o = pos - start;
        const uint64_t n = std::min<uint64_t>(c - o, remaining);
        const uint64_t sector = (uint64_t(r->lcn) + (v - r->vcn)) * g.sectors_per_cluster;
        // A cluster past the initialized size, or one overwritten in full, need not be read. With
        // 4096-byte clusters and initialized 5000, a write at 8192 starts from zeros, while one at
        // 6000 reads its cluster and clears it from byte 904 on.
        const bool fresh = start >= initialized || (o == 0 && n == c);
        if (fresh) {
            std::memset(cluster.data(), 0, c);
        } else {
            driver_.ReadCachedSectors(sector, g.sectors_per_cluster, cluster.data());
            // What lies at or beyond the initialized size is stale.
            if (initialized < start + c)
                std::memset(cluster.data() + (initialized - start), 0,
                            size_t(start + c - initialized));
        }
        if (bytes)
            std::memcpy(cluster.data() + o, bytes, n);
        else
            std::memset(cluster.data() + o, 0, n);
        driver_.MarkVolumeChanged();
        driver_.WriteCachedSectors(sector, g.sectors_per_cluster, cluster.data());
        if (bytes) bytes += n;
        pos += n;
        remaining -= n;
    }
    return uint32_t(count - remaining);
}

// The order matters: size, gap, holes, data, and the initialized size last. If the data write
// fails, the old initialized size still hides what was not finished beyond it.
uint32_t NonresAttribute::Write(uint64_t offset, uint32_t count, const uint8_t* bytes) {
    if (count == 0) return 0;
    if (Encrypted()) Raise(COMMON_HERE, Err::NotSupported, "encrypted data is not written");
    RefuseChange(offset > GetInitializedSize() || count > GetInitializedSize() - offset);
    const uint64_t d = GetSize();
    if (offset + count > d) {
        const uint32_t c = GetClusterSize();
        // Sparse data grows by a hole up to the cluster the write starts in.
        if (Sparse() && offset / c * c > GetAllocatedSize()) {
            // With 4096-byte clusters, 8192 bytes allocated and a write at 100000, the hole
            // reaches 98304, so clusters are allocated only for the part being written.
            AddHole(offset / c * c);
            SetSizes(GetAllocatedSize(), GetAllocatedSize(), GetInitializedSize());
            record_.Flush();
        }
        const uint64_t reached = Extend(offset + count, false);
        // On a nearly full volume the attribute may grow less than asked. The write is then cut to
        // what was reached, down to nothing, and the caller sees a short count.
        if (reached < offset + count) count = reached > offset ? uint32_t(reached - offset) : 0;
    }
    if (count == 0) return 0;
    const uint64_t init = GetInitializedSize();
    // The gap before the write must read as zeros once it is initialized;
    // past a hole it may be longer than one call writes.
    for (uint64_t at = init; at < offset;) {
        // WriteClusters takes a 32-bit count, so a long gap is cleared in steps of at most 1 GiB.
        const uint32_t n = uint32_t(std::min<uint64_t>(offset - at, uint64_t(1) << 30));
        if (WriteClusters(at, n, nullptr, init) != n)
            Raise(COMMON_HERE, Err::WriteError, "gap before the write not cleared");
        at += n;
    }
    if (Sparse()) {
        const uint32_t c = GetClusterSize();
        // Needed before the data, because WriteClusters refuses data for a sparse run. The range
        // is half open: offset 6000 and count 5000 give clusters 1 up to but not including 3.
        FillHoles(offset / c, (offset + count + c - 1) / c);
    }
    // init is still the value from before the write, so stale bytes sharing a cluster with the new
    // data are cleared rather than kept.
    const uint32_t written = WriteClusters(offset, count, bytes, init);
    if (offset + written > init) {
        SetSizes(GetAllocatedSize(), GetSize(), offset + written);
        record_.Flush();
    }
    return written;
}

// Returns the size reached, which can be smaller than asked when the volume fills up. may_move has
// no effect here.
uint64_t NonresAttribute::SetSize(uint64_t size, bool may_move) {
    (void)may_move;
    const uint64_t d = GetSize();
    if (size == d) return size;
    NonresAttribute* f = FirstPiece();
    const uint16_t flags = hdr::Flags(f->header_);
    // Sparse data cut to nothing also goes this way, so that its sparse flag is dropped with the
    // last run.
    if ((flags & (kFlagCompressionMask | kFlagEncrypted)) || (size == 0 && (flags & kFlagSparse))) {
        if (size != 0)
            Raise(COMMON_HERE, Err::ReadOnly, "compressed or encrypted data only empties");
        return CutToZero();
    }
    const uint32_t c = GetClusterSize();
    const uint64_t rounded = (size + c - 1) / c * c;
    if (size < d) {
        const uint64_t a = GetAllocatedSize();
        // Only whole clusters are given back: cutting 20480 allocated bytes to size 5000 keeps
        // 8192 and frees 12288. The sizes below are read again afterwards, as Truncate may have
        // changed them.
        if (a >= rounded && a - rounded >= c) Truncate(a - rounded);
        SetSizes(GetAllocatedSize(), size, std::min(GetInitializedSize(), size));
        UpdateStoredSize();
        record_.Flush();
        return size;
    }
    return Extend(size, Sparse());
}

// New space is not cleared. The initialized size stays where it was, so the added bytes read as
// zeros until Write passes over them.
uint64_t NonresAttribute::Extend(uint64_t size, bool hole) {
    const uint32_t c = GetClusterSize();
    const uint64_t rounded = (size + c - 1) / c * c;
    if (size > GetAllocatedSize()) {
        if (hole)
            AddHole(rounded);
        else
            Grow(rounded - GetAllocatedSize());
    }
    // Grow reports nothing when it gets fewer clusters than wanted; the allocated size shows how
    // far it came.
    const uint64_t reached = std::min(size, GetAllocatedSize());
    SetSizes(GetAllocatedSize(), reached, std::min(GetInitializedSize(), reached));
    UpdateStoredSize();
    record_.Flush();
    return reached;
}

uint64_t NonresAttribute::CutToZero() {
    NonresAttribute* f = FirstPiece();
    // Every cluster the runs map, whatever the allocated size claims. They
    // go while the flags still tell how the runs are read: a cut that fails
    // half way leaves data that reads as before or is refused.
    const uint64_t mapped = f->LastPiece()->runs_.EndVcn() * GetClusterSize();
    if (mapped) Truncate(mapped);
    uint8_t* h = f->header_;
    const uint16_t flags = hdr::Flags(h);
    SetSizes(0, 0, 0);
    if (flags & (kFlagCompressionMask | kFlagSparse)) {
        // Flag and unit byte go together, since Compressed looks at the first and CompressedRead
        // at the second. The encrypted flag stays.
        Processor::Bytes::PutLe16(h + 12, uint16_t(flags & ~(kFlagCompressionMask | kFlagSparse)));
        h[0x22] = 0;
        // The compressed size, present in such headers, means nothing now.
        if (hdr::PairsOffset(h) >= 0x48) PutLe64(h + 0x40, 0);
    }
    record_.Flush();
    return 0;
}

// Takes whole clusters off the end. Pieces that lie entirely in the cut are removed from the back,
// then the last one left is shortened. The record is not flushed here; both callers do that.
void NonresAttribute::Truncate(uint64_t bytes) {
    const uint32_t c = GetClusterSize();
    NonresAttribute* first = FirstPiece();
    uint64_t k = bytes / c;
    NonresAttribute* last = LastPiece();
    while (last != first && k >= last->runs_.EndVcn() - last->runs_.FirstVcn()) {
        NonresAttribute* prev = last->first_link_;
        Attribute* held = prev->next_;
        // Removing the piece destroys its object.
        const uint64_t count = last->runs_.EndVcn() - last->runs_.FirstVcn();
        if (record_.RemoveAttribute(held, true) != nullptr) break;  // still in use elsewhere
        k -= count;
        // The removed object is gone, so both links must be cleared before the chain is walked or
        // destroyed again.
        prev->next_ = nullptr;
        prev->next_piece_ = nullptr;
        last = prev;
    }
    if (k) {
        const uint64_t end =
            last->runs_.EndVcn() - std::min(k, last->runs_.EndVcn() - last->runs_.FirstVcn());
        // A piece mapping VCN 0 to 9 with 3 clusters to cut gives end = 7: it keeps 0 to 6, and 7
        // to 9 come back as the tail.
        RunList tail = last->runs_.Split(end);
        uint8_t* h = last->header_;
        const uint32_t at = hdr::PairsOffset(h);
        // The shorter list never needs more bytes than the old one had.
        last->runs_.Encode(h + at, hdr::Length(h) - at);
        PutLe64(h + 0x18, end - 1);
        const uint32_t length = uint32_t(Round8(at + last->runs_.EncodedSize()));
        if (!record_.ResizeAttributeHeader(h, length, false))
            Raise(COMMON_HERE, Err::DiskFull, "attribute header cannot shrink");
        // Freed only once the header no longer names them, so a failed resize above cannot leave
        // the attribute pointing at clusters open to others.
        for (const auto& r : tail.Runs())
            if (!r.Sparse()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
    }
    // Taken from what is really mapped, as a piece still in use elsewhere can stop the removal
    // early.
    const uint64_t covered = last->runs_.EndVcn() * c;
    SetSizes(covered, std::min(GetSize(), covered), std::min(GetInitializedSize(), covered));
}

// Takes what the allocator gives, possibly less than asked or nothing, and maps it behind the last
// piece.
void NonresAttribute::Grow(uint64_t bytes) {
    const uint32_t c = GetClusterSize();
    uint64_t got = 0;
    std::vector<BitRun> allocated = driver_.Clusters().AllocateClusters(bytes / c, got);
    if (got == 0) return;
    const RunList fresh = RunList::FromAllocation(allocated, LastPiece()->runs_.EndVcn());
    PlaceRuns(fresh.Runs());
}

// Extends the mapping without allocating clusters. Does nothing when the runs already reach that
// far.
void NonresAttribute::AddHole(uint64_t allocated) {
    const uint32_t c = GetClusterSize();
    const uint64_t from = LastPiece()->runs_.EndVcn();
    if (allocated / c <= from) return;
    ClusterRun hole;
    hole.vcn = from;
    hole.length = allocated / c - from;
    PlaceRuns({hole});
}

// Takes over the clusters in runs: each run ends up in a header or goes back to the bitmap. next
// is the first run not yet placed, and the allocated size rises with each group stored.
void NonresAttribute::PlaceRuns(const std::vector<ClusterRun>& runs) {
    const uint32_t c = GetClusterSize();
    const uint32_t m = record_.MaxAttributeSpace();
    NonresAttribute* last = LastPiece();
    size_t next = 0;
    // Clusters not placed go back to the bitmap; holes hold none.
    auto give_back = [&] {
        for (size_t i = next; i < runs.size(); ++i)
            if (!runs[i].Sparse()) driver_.Clusters().Free(uint64_t(runs[i].lcn), runs[i].length);
        // Makes a second call harmless and ends the placing loop.
        next = runs.size();
    };
    // The last piece takes what fits its header: first up to the largest
    // header a record holds, letting the record make room; where the record
    // cannot, as much as fits where it stands.
    auto fill = [&](size_t limit, bool may_move) -> bool {
        // Making room may have moved the end of the runs into a new piece.
        last = last->LastPiece();
        uint8_t* h = last->header_;
        const uint32_t at = hdr::PairsOffset(h);
        // Built on a copy, so a resize that fails leaves the piece's runs matching its header.
        RunList work = last->runs_;
        size_t placed = 0;
        for (size_t i = 0; i < limit; ++i) {
            RunList trial = work;
            trial.AppendRun(runs[i]);
            if (Round8(at + trial.EncodedSize()) > m) break;
            work = std::move(trial);
            ++placed;
        }
        // Not one more run fits a header of the largest size, which counts as done: the runs are
        // left for new pieces.
        if (placed == 0) return true;
        const uint32_t new_length = uint32_t(Round8(at + work.EncodedSize()));
        if (new_length != hdr::Length(h) && !record_.ResizeAttributeHeader(h, new_length, may_move))
            return false;
        // Fetched again because the resize may have moved the header.
        h = last->header_;
        work.Encode(h + at, new_length - at);
        PutLe64(h + 0x18, work.EndVcn() - 1);
        last->runs_ = std::move(work);
        next = placed;
        SetSizes(last->runs_.EndVcn() * c, GetSize(), GetInitializedSize());
        record_.Flush();
        return true;
    };
    try {
        bool done = false;
        // A false result can mean that room was made but the header must be looked up again, so
        // the attempt is repeated, up to 16 times.
        for (int tries = 0; tries < 16 && !done; ++tries) done = fill(runs.size(), true);
        for (size_t limit = runs.size(); !done && limit > 0; --limit) done = fill(limit, false);
    } catch (...) {
        give_back();
        throw;
    }
    // The rest goes into new pieces, one extension record each.
    NonresAttribute* first = FirstPiece();
    const uint8_t* fh = first->header_;
    const uint32_t pairs_at = hdr::PairsOffset(fh);
    const uint32_t name_length = hdr::NameLength(fh);
    const uint32_t name_at = hdr::NameOffset(fh);
    while (next < runs.size()) {
        // The list written for the last piece may have moved the first header.
        fh = first->header_;
        // Gathers as many of the following runs as one header can hold.
        size_t end = next;
        while (end < runs.size() &&
               Round8(pairs_at + RunList::EncodedSizeOf(&runs[next], &runs[end] + 1)) <= m)
            ++end;
        if (end == next) {
            give_back();
            Raise(COMMON_HERE, Err::DiskFull, "a run larger than a record");
        }
        const uint32_t enc = RunList::EncodedSizeOf(&runs[next], &runs[0] + end);
        const uint32_t length = uint32_t(Round8(pairs_at + enc));
        // Starts as zeros, so the size fields stay 0; they count only in the piece at VCN 0.
        std::vector<uint8_t> piece(length, 0);
        uint8_t* p = piece.data();
        Processor::Bytes::PutLe32(p, hdr::Type(fh));
        Processor::Bytes::PutLe32(p + 4, length);
        p[8] = 1;
        p[9] = uint8_t(name_length);
        Processor::Bytes::PutLe16(p + 10, uint16_t(name_at));
        // Every piece carries the flags (and the header form) of the first.
        Processor::Bytes::PutLe16(p + 12, hdr::Flags(fh));
        PutLe64(p + 0x10, runs[next].vcn);
        PutLe64(p + 0x18, runs[end - 1].EndVcn() - 1);
        Processor::Bytes::PutLe16(p + 0x20, uint16_t(pairs_at));
        std::memcpy(p + name_at, fh + name_at, 2 * name_length);
        RunList::EncodeRange(&runs[next], &runs[0] + end, p + pairs_at, length - pairs_at);
        try {
            record_.PlaceInNewExtension(p, 1);
        } catch (const Common::Error& e) {
            give_back();
            // A record that makes no extension records grows by what fit.
            if (e.Code() == Err::DiskFull) break;
            throw;
        } catch (...) {
            give_back();
            throw;
        }
        // Advanced only after the piece is placed, so give_back returns exactly the runs no header
        // names.
        next = end;
        first = FirstPiece();
        SetSizes((runs[end - 1].EndVcn()) * c, GetSize(), GetInitializedSize());
        record_.Flush();
    }
}

void NonresAttribute::FillHoles(uint64_t from, uint64_t to) {
    for (NonresAttribute* p = FirstPiece(); p; p = p->NextPiece()) {
        if (p->runs_.FirstVcn() >= to) break;
        if (p->runs_.EndVcn() > from) p->FillHolesInPiece(from, to);
    }
}

// Gives clusters to the part of each hole that the write covers, or changes nothing if they cannot
// all be had or the longer run list does not fit.
void NonresAttribute::FillHolesInPiece(uint64_t from, uint64_t to) {
    uint64_t needed = 0;
    for (const auto& r : runs_.Runs())
        if (r.Sparse() && r.vcn < to && r.EndVcn() > from)
            needed += std::min(r.EndVcn(), to) - std::max(r.vcn, from);
    if (needed == 0) return;
    uint64_t got = 0;
    std::vector<BitRun> allocated = driver_.Clusters().AllocateClusters(needed, got);
    if (got < needed) {
        driver_.Clusters().FreeRuns(allocated);
        Raise(COMMON_HERE, Err::DiskFull, "no free clusters for the hole written into");
    }
    auto give_back = [&] { driver_.Clusters().FreeRuns(allocated); };
    // The runs again, each hole the write covers given clusters.
    RunList work = RunList::FromAllocation({}, runs_.FirstVcn());
    std::vector<std::pair<uint64_t, uint64_t>> filled;  // {vcn, clusters}
    size_t next = 0;
    uint64_t used = 0;  // of allocated[next]
    for (const auto& r : runs_.Runs()) {
        if (!r.Sparse() || r.vcn >= to || r.EndVcn() <= from) {
            work.AppendRun(r);
            continue;
        }
        // A hole over VCN 10 to 19 and a write to clusters 12 up to 15 give three runs: sparse 10
        // to 11, allocated 12 to 14, sparse 15 to 19.
        const uint64_t a = std::max(r.vcn, from), b = std::min(r.EndVcn(), to);
        if (r.vcn < a) work.AppendRun(ClusterRun{kSparseLcn, r.vcn, a - r.vcn});
        filled.emplace_back(a, b - a);
        for (uint64_t v = a; v < b;) {
            // One hole may use several allocated runs and one allocated run may serve several
            // holes, so next and used carry over between them.
            const BitRun& bits = allocated[next];
            const uint64_t take = std::min(b - v, bits.count - used);
            work.AppendRun(ClusterRun{int64_t(bits.first + used), v, take});
            v += take;
            used += take;
            if (used == bits.count) {
                ++next;
                used = 0;
            }
        }
        if (b < r.EndVcn()) work.AppendRun(ClusterRun{kSparseLcn, b, r.EndVcn() - b});
    }
    const uint32_t at = hdr::PairsOffset(header_);
    const uint64_t length = Round8(at + work.EncodedSize());
    if (length > record_.MaxAttributeSpace()) {
        give_back();
        Raise(COMMON_HERE, Err::DiskFull, "the runs of the hole written into do not fit a record");
    }
    bool resized = false;
    try {
        for (int tries = 0; tries < 16 && !resized; ++tries)
            resized = uint32_t(length) == hdr::Length(header_) ||
                      record_.ResizeAttributeHeader(header_, uint32_t(length), true);
    } catch (...) {
        give_back();
        throw;
    }
    if (!resized) {
        give_back();
        Raise(COMMON_HERE, Err::DiskFull, "no room for the runs of the hole written into");
    }
    // The piece covers the same VCNs as before, so the highest VCN in the header needs no change.
    // From here on the clusters belong to the attribute and are no longer given back.
    work.Encode(header_ + at, uint32_t(length) - at);
    runs_ = std::move(work);
    record_.Flush();
    // The new clusters read as zeros wherever the write does not cover them.
    const uint32_t c = GetClusterSize();
    // An initialized size of 0 makes every cluster count as new, so its old content is not read.
    for (const auto& [vcn, clusters] : filled)
        if (WriteClusters(vcn * c, uint32_t(clusters * c), nullptr, 0) != clusters * c)
            Raise(COMMON_HERE, Err::WriteError, "the hole written into not cleared");
    UpdateStoredSize();
    record_.Flush();
}

uint64_t NonresAttribute::StoredClusters() {
    uint64_t n = 0;
    for (NonresAttribute* p = FirstPiece(); p; p = p->NextPiece())
        for (const auto& r : p->runs_.Runs())
            if (!r.Sparse()) n += r.length;
    return n;
}

// With 10 clusters of 4096 bytes mapped and 4 of them holes, 24576 is stored. The caller flushes.
void NonresAttribute::UpdateStoredSize() {
    uint8_t* h = FirstPiece()->header_;
    // Sparse data names the bytes its clusters hold in the wider header.
    if (!Sparse() || hdr::PairsOffset(h) < 0x48) return;
    PutLe64(h + 0x40, StoredClusters() * GetClusterSize());
}

// An unnamed header with pairs at 0x40 ends with pairs at 0x48; with a name at 0x40 and pairs at
// 0x48 they move to 0x48 and 0x50. A header already wide is left as it is.
void NonresAttribute::WidenHeader() {
    // 8 more bytes after 0x40 (the stored size), the name and pairs behind.
    for (int tries = 0;; ++tries) {
        uint8_t* h = header_;
        const uint16_t name_at = hdr::NameOffset(h);
        const uint16_t pairs_at = hdr::PairsOffset(h);
        if (pairs_at >= 0x48 && (hdr::NameLength(h) == 0 || name_at >= 0x48)) return;
        if (pairs_at < 0x40 || (hdr::NameLength(h) && name_at < 0x40))
            Corrupt(COMMON_HERE, "non-resident header shorter than its fields");
        const uint32_t old = hdr::Length(h);
        if (record_.ResizeAttributeHeader(h, old + 8, true)) {
            h = header_;
            // Source and target overlap, hence memmove. It runs after the resize, when the 8 extra
            // bytes exist.
            std::memmove(h + 0x48, h + 0x40, old - 0x40);
            std::memset(h + 0x40, 0, 8);
            Processor::Bytes::PutLe16(h + 10, uint16_t(hdr::NameLength(h) ? name_at + 8 : 0x48));
            Processor::Bytes::PutLe16(h + 0x20, uint16_t(pairs_at + 8));
            // Decodes the runs from their new place, which also checks that the moved header still
            // reads.
            SetHeader(h);
            return;
        }
        // Room was made elsewhere, which may have moved this header.
        if (tries >= 16) Raise(COMMON_HERE, Err::DiskFull, "no room for the sparse header");
    }
}

void NonresAttribute::MakeSparse() {
    NonresAttribute* f = FirstPiece();
    const uint16_t flags = hdr::Flags(f->header_);
    if (flags & (kFlagCompressionMask | kFlagEncrypted))
        Raise(COMMON_HERE, Err::ReadOnly, "compressed or encrypted data is not made sparse");
    if (flags & kFlagSparse) return;
    // Collected before any header is changed, so the search for pieces does not run while headers
    // move.
    std::vector<NonresAttribute*> pieces;
    for (NonresAttribute* p = f; p; p = p->NextPiece()) pieces.push_back(p);
    for (NonresAttribute* p : pieces) {
        p->WidenHeader();
        Processor::Bytes::PutLe16(p->header_ + 12, uint16_t(hdr::Flags(p->header_) | kFlagSparse));
    }
    // Has to follow the loop, because it does nothing until the first piece has both the flag and
    // the wide header.
    UpdateStoredSize();
    record_.Flush();
}

}  // namespace ntfs
