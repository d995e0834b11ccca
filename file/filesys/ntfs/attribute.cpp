/*
 * Reads, writes and resizes attribute values held inside a file record, and moves a value out into
 * clusters when the record cannot hold it. A resident object works on the header bytes until a
 * conversion or a new non-resident header gives it a delegate; from then on it forwards its
 * operations there, so holders can keep the same object. A write past the end asks for a new size,
 * which asks the record for room, and conversion is the last resort.
 */
#include "file/filesys/ntfs/attribute.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {
// Rounds up to a multiple of 8, the step in which header lengths are kept: 121 becomes 128, and
// 128 stays.
uint64_t Round8(uint64_t v) {
    return (v + 7) & ~uint64_t(7);
}
// Rounds of the record making room before growing gives up.
constexpr int kGrowTries = 16;
}  // namespace

uint32_t Attribute::GetClusterSize() const {
    return driver_.Geometry().bytes_per_cluster;
}
uint32_t Attribute::GetSectorSize() const {
    return driver_.Geometry().bytes_per_sector;
}

// Splits a request that passes the end into the whole sectors inside the data and one tail sector
// read from the volume. With 512-byte sectors, size 1000 and a request for 1024 bytes at 0, the
// first part is cut to 512 bytes and the tail adds 512, so 1024 is answered although the data has
// 1000. The buffer must therefore have room for a full last sector.
uint32_t Attribute::ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer, bool direct) {
    const uint32_t e = GetSectorSize();
    const uint64_t size = GetSize();
    bool clipped = false;
    if (offset + count > size) {
        const uint64_t whole = size / e * e;
        count = whole > offset ? uint32_t(whole - offset) : 0;
        clipped = true;
    }
    uint32_t done = direct ? ReadDirect(offset, count, buffer) : Read(offset, count, buffer);
    // False when the size is a multiple of the sector or the offset is at or past the end, so no
    // tail sector is read then.
    if (clipped && offset + count < size) {
        const uint64_t sector = MapToSector(offset + count);
        driver_.ReadVolumeSectors(sector, 1, buffer + done);
        done += e;
    }
    return done;
}

// Answers a single range, clipped to the size, since nothing here knows of holes: size 1000,
// offset 600 and count 1000 give 600 -> 400. At or past the end the map is left empty.
uint64_t Attribute::GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges) {
    ranges.clear();
    const uint64_t size = GetSize();
    if (offset >= size) return 0;
    const uint64_t length = std::min(size - offset, count);
    ranges[offset] = length;
    return length;
}

ResAttribute::ResAttribute(NTFSDriver& driver, BaseFileRecord& record, uint8_t* header)
    : Attribute(driver, record), header_(header) {}

ResAttribute::~ResAttribute() = default;

uint64_t ResAttribute::MapToSector(uint64_t offset) {
    if (delegate_) return delegate_->MapToSector(offset);
    Raise(COMMON_HERE, Err::NotSupported, "resident data has no sectors");
}

uint32_t ResAttribute::Read(uint64_t offset, uint32_t count, uint8_t* buffer) {
    if (delegate_) return delegate_->Read(offset, count, buffer);
    if (count == 0 || !buffer) return 0;
    const uint32_t length = hdr::ValueLength(header_);
    // Starting exactly at the end raises too, but a zero count has already returned 0 above.
    if (offset >= length) Raise(COMMON_HERE, Err::EndOfFile, "read beyond the resident value");
    const uint32_t n = uint32_t(std::min<uint64_t>(count, length - offset));
    std::memcpy(buffer, header_ + hdr::ValueOffset(header_) + offset, n);
    return n;
}

uint32_t ResAttribute::ReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) {
    if (delegate_) return delegate_->ReadDirect(offset, count, buffer);
    const uint32_t e = GetSectorSize();
    if (offset % e || count % e)
        Raise(COMMON_HERE, Err::ReadError, "direct read not in whole sectors");
    return Read(offset, count, buffer);
}

uint32_t ResAttribute::ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer, bool direct) {
    if (delegate_) return delegate_->ReadSectors(offset, count, buffer, direct);
    return Attribute::ReadSectors(offset, count, buffer, direct);
}

uint64_t ResAttribute::GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges) {
    if (delegate_) return delegate_->GetDataRanges(offset, count, ranges);
    return Attribute::GetDataRanges(offset, count, ranges);
}

uint32_t ResAttribute::Write(uint64_t offset, uint32_t count, const uint8_t* bytes) {
    if (delegate_) return delegate_->Write(offset, count, bytes);
    // Growing fills the new bytes with zeros, so a write that starts beyond the old end leaves a
    // gap of zeros and not old record bytes.
    if (offset + count > hdr::ValueLength(header_)) {
        const uint64_t reached = SetSize(offset + count, true);
        // The size reached can be smaller than asked, because the attribute definition caps it;
        // only the part that fits is written.
        if (reached < offset + count) count = reached > offset ? uint32_t(reached - offset) : 0;
    }
    // Asked a second time because SetSize may just have converted the attribute, after which
    // header_ no longer describes a resident value.
    if (delegate_) return delegate_->Write(offset, count, bytes);
    const uint32_t length = hdr::ValueLength(header_);
    if (offset >= length) return 0;
    count = uint32_t(std::min<uint64_t>(count, length - offset));
    uint8_t* to = header_ + hdr::ValueOffset(header_) + offset;
    if (bytes)
        std::memcpy(to, bytes, count);
    else
        std::memset(to, 0, count);
    record_.Flush();
    return count;
}

uint64_t ResAttribute::GetSize() {
    if (delegate_) return delegate_->GetSize();
    return hdr::ValueLength(header_);
}

uint64_t ResAttribute::GetAllocatedSize() {
    if (delegate_) return delegate_->GetAllocatedSize();
    // Counts the padding after the value as well: a header of 128 bytes with its value at 24
    // answers 104, even for a value of 100 bytes.
    return hdr::Length(header_) - hdr::ValueOffset(header_);
}

uint8_t* ResAttribute::GetHeader() {
    return delegate_ ? delegate_->GetHeader() : header_;
}

void ResAttribute::SetIndexed() {
    if (delegate_) return delegate_->SetIndexed();
    PutLe16(header_ + 0x16, 1);
}

// The change to a delegate goes one way: once it is set, later headers go to it and header_ is not
// used again.
void ResAttribute::SetHeader(uint8_t* header) {
    if (delegate_) return delegate_->SetHeader(header);
    if (hdr::NonResident(header))
        delegate_ = std::make_unique<NonresAttribute>(driver_, record_, header);
    else
        header_ = header;
}

uint64_t ResAttribute::SetSize(uint64_t size, bool may_move) {
    if (delegate_) return delegate_->SetSize(size, may_move);
    const uint32_t length = hdr::ValueLength(header_);
    if (size == length) return size;
    const AttrDef* def = driver_.AttrDefs().Find(hdr::Type(header_));
    if (!def) Raise(COMMON_HERE, Err::NotSupported, "attribute type not defined");
    if (size < length) {
        // The definition's minimum wins over a smaller request, and if that leaves nothing to cut,
        // the present length is answered unchanged.
        size = std::max<uint64_t>(size, def->min_size);
        if (size >= length) return length;
        if (!record_.ResizeAttributeHeader(
                header_, uint32_t(Round8(hdr::ValueOffset(header_) + size)), false))
            Raise(COMMON_HERE, Err::DiskFull, "attribute header cannot shrink");
        PutLe32(header_ + 0x10, uint32_t(size));
        record_.Flush();
        return size;
    }
    return Grow(std::min<uint64_t>(size, def->max_size), may_move);
}

// Tries to enlarge the value inside the record, and converts it when the record cannot hold it or
// the tries run out. A value at offset 24 growing to 100 bytes needs 124, rounded to 128.
uint64_t ResAttribute::Grow(uint64_t size, bool may_move) {
    // A false answer of the record with may-move means room was made
    // elsewhere (perhaps by converting this very attribute): look again.
    for (int tries = 0; tries < kGrowTries; ++tries) {
        if (delegate_) return delegate_->SetSize(size, may_move);
        const uint32_t length = hdr::ValueLength(header_);
        // Checked afresh in each round, since the length is read again from a header that may have
        // moved.
        if (size <= length) return length;
        const uint64_t needed = Round8(hdr::ValueOffset(header_) + size);
        // No amount of moving helps a header larger than a record can take, so this goes straight
        // to conversion. The 32-bit limit keeps the cast below from cutting the length.
        if (needed >= (uint64_t(1) << 32) || needed > record_.MaxAttributeSpace()) break;
        if (record_.ResizeAttributeHeader(header_, uint32_t(needed), may_move)) {
            // The new bytes of the value read as zeros.
            std::memset(header_ + hdr::ValueOffset(header_) + length, 0, size_t(size - length));
            PutLe32(header_ + 0x10, uint32_t(size));
            record_.Flush();
            return size;
        }
        if (!may_move) break;
    }
    // Either sets the delegate or raises, so the delegate can be used without a check on the next
    // line.
    if (!delegate_) ConvertToNonResident(may_move);
    return delegate_->SetSize(size, may_move);
}

// Builds the complete non-resident header first, because its length decides how much room to ask
// of the record. Until that header is copied in, the new clusters belong to this call, and each
// way out without using them must give them back.
void ResAttribute::ConvertToNonResident(bool may_move) {
    if (delegate_) return;
    const AttrDef* def = driver_.AttrDefs().Find(hdr::Type(header_));
    if (!def) Raise(COMMON_HERE, Err::NotSupported, "attribute type not defined");
    if (def->flags & kAttrDefMustBeResident)
        Raise(COMMON_HERE, Err::DiskFull, "attribute must stay resident");
    uint32_t built_length = 0;
    std::unique_ptr<uint8_t[]> built = MakeNonResident(driver_, header_, built_length);
    // Finds the clusters to free by decoding the run list out of the built header, which is the
    // only place here that still records them.
    auto give_back = [&] {
        RunList runs =
            RunList::Decode(built.get() + hdr::PairsOffset(built.get()),
                            built_length - hdr::PairsOffset(built.get()), 0,
                            hdr::HighestVcn(built.get()), driver_.Geometry().total_clusters);
        for (const auto& r : runs.Runs()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
    };
    // Making room can come back to this same attribute and convert it, hence the delegate test in
    // the loop condition.
    for (int tries = 0; tries < kGrowTries && !delegate_; ++tries) {
        bool resized = false;
        try {
            resized = record_.ResizeAttributeHeader(header_, built_length, may_move);
        } catch (...) {
            give_back();
            throw;
        }
        if (resized) {
            // The header may have moved to another record meanwhile, which
            // gave it another id.
            PutLe16(built.get() + 14, hdr::Id(header_));
            std::memcpy(header_, built.get(), built_length);
            delegate_ = std::make_unique<NonresAttribute>(driver_, record_, header_);
            record_.Flush();
            return;
        }
        if (!may_move) break;
    }
    // Reached without the built header in use, so its clusters are freed even when the attribute
    // was converted by the other route, which has clusters of its own.
    give_back();
    // Making room may have converted this very attribute.
    if (delegate_) return;
    Raise(COMMON_HERE, Err::DiskFull, "no room in the record for the non-resident header");
}

void ResAttribute::MakeSparse() {
    // Returns at once if a delegate exists; otherwise it sets one or raises, so the call below has
    // an object to go to.
    ConvertToNonResident(true);
    delegate_->MakeSparse();
}

void Attribute::MakeSparse() {
    Raise(COMMON_HERE, Err::NotSupported, "this data cannot be made sparse");
}

std::unique_ptr<uint8_t[]> MakeNonResident(NTFSDriver& driver, const uint8_t* resident,
                                           uint32_t& length) {
    const VolumeGeometry& g = driver.Geometry();
    const uint32_t value_length = hdr::ValueLength(resident);
    // Rounds up to whole clusters: 5000 bytes in clusters of 4096 need 2. An empty value needs
    // none and skips both allocation and writing.
    const uint64_t n = (uint64_t(value_length) + g.bytes_per_cluster - 1) / g.bytes_per_cluster;
    uint64_t got = 0;
    std::vector<BitRun> allocated;
    if (n) {
        allocated = driver.Clusters().AllocateClusters(n, got);
        if (got < n) {
            driver.Clusters().FreeRuns(allocated);
            Raise(COMMON_HERE, Err::DiskFull, "no free clusters for the attribute");
        }
    }
    RunList runs = RunList::FromAllocation(allocated, 0);
    // Two bytes for each name character, rounded up to 4 so that the run list starts aligned: 3
    // characters take 8 bytes and put it at 0x48.
    const uint32_t name_room = (2u * hdr::NameLength(resident) + 3) & ~3u;
    const uint32_t pairs_offset = 0x40 + name_room;
    length = uint32_t(Round8(pairs_offset + runs.EncodedSize()));
    // Zero-filled, so header fields not set below and the padding after the run list are zero.
    std::unique_ptr<uint8_t[]> h(new uint8_t[length]());
    PutLe32(h.get(), hdr::Type(resident));
    PutLe32(h.get() + 4, length);
    h[8] = 1;
    h[9] = hdr::NameLength(resident);
    PutLe16(h.get() + 10, 0x40);
    PutLe16(h.get() + 14, hdr::Id(resident));
    PutLe64(h.get() + 0x10, 0);
    // The last cluster number, 1 for two clusters. For an empty value it wraps to all ones, which
    // is -1, the NTFS form for no clusters.
    PutLe64(h.get() + 0x18, n - 1);
    PutLe16(h.get() + 0x20, uint16_t(pairs_offset));
    PutLe64(h.get() + 0x28, n * g.bytes_per_cluster);
    PutLe64(h.get() + 0x30, value_length);
    PutLe64(h.get() + 0x38, value_length);
    std::memcpy(h.get() + 0x40, resident + hdr::NameOffset(resident),
                2u * hdr::NameLength(resident));
    runs.Encode(h.get() + pairs_offset, length - pairs_offset);
    if (n) {
        // The value goes into the new clusters; nothing there is read first.
        try {
            const uint8_t* value = resident + hdr::ValueOffset(resident);
            const uint32_t c = g.bytes_per_cluster;
            std::vector<uint8_t> cluster(c);
            uint64_t done = 0;
            for (const auto& r : runs.Runs()) {
                for (uint64_t i = 0; i < r.length; ++i) {
                    const uint32_t k = uint32_t(std::min<uint64_t>(c, value_length - done));
                    // Clears the cluster before each copy so that the space after the value's end
                    // is written as zeros: the second cluster of a 5000-byte value holds 904 bytes
                    // and 3192 zeros.
                    std::memset(cluster.data(), 0, c);
                    std::memcpy(cluster.data(), value + done, k);
                    driver.MarkVolumeChanged();
                    driver.WriteCachedSectors((uint64_t(r.lcn) + i) * g.sectors_per_cluster,
                                              g.sectors_per_cluster, cluster.data());
                    done += k;
                }
            }
        } catch (...) {
            // No header refers to these clusters yet, so a failed write must free them before the
            // error goes on.
            driver.Clusters().FreeRuns(allocated);
            throw;
        }
    }
    return h;
}

std::unique_ptr<Attribute> MakeAttribute(NTFSDriver& driver, BaseFileRecord& record,
                                         uint8_t* header) {
    std::unique_ptr<Attribute> a;
    if (!hdr::NonResident(header))
        a.reset(new (std::nothrow) ResAttribute(driver, record, header));
    else
        a.reset(new (std::nothrow) NonresAttribute(driver, record, header));
    // The non-throwing new turns a failed allocation of the object into the driver's own error.
    if (!a) Raise(COMMON_HERE, Err::OutOfMemory, "no memory for an attribute object");
    return a;
}

}  // namespace ntfs
