/*
 * Builds the core objects of a mounted volume, takes them down again and moves byte ranges through
 * the sector services. Mount turns the boot sector into the geometry that later steps compute
 * with, then creates the record cache and the MFT, through which it opens the system records it
 * needs. Unmount also cleans up after a failed Mount. Two states belong to a mount: log_state_
 * gates changes, and closing_ keeps the lazily built indexes from reappearing during teardown.
 */
#include "file/filesys/ntfs/driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/extend.h"
#include "file/filesys/ntfs/log_file.h"
#include "file/filesys/ntfs/mft.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/security.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe64;

namespace {

bool PowerOfTwo(uint64_t v) {
    return v && !(v & (v - 1));
}

// A size byte of the boot sector: clusters when positive, else 2^-v bytes.
uint64_t SizeFromByte(uint8_t b, uint32_t cluster) {
    // With 4096-byte clusters, 2 gives 8192 and 0xf6, read as -10, gives 1024. An unusable byte
    // gives 0, which PowerOfTwo then refuses.
    const int8_t v = int8_t(b);
    if (v > 0) return uint64_t(v) * cluster;
    if (v < -31 || v == 0) return 0;
    return uint64_t(1) << (-v);
}

}  // namespace

VolumeGeometry ParseBootSector(const uint8_t* s, size_t size) {
    if (size < 512 || std::memcmp(s + 3, "NTFS    ", 8) != 0)
        Corrupt(COMMON_HERE, "not an NTFS boot sector");
    VolumeGeometry g;
    g.bytes_per_sector = GetLe16(s + 0x0b);
    if (!PowerOfTwo(g.bytes_per_sector) || g.bytes_per_sector < 256 || g.bytes_per_sector > 4096)
        Corrupt(COMMON_HERE, "bytes per sector");
    const uint8_t spc = s[0x0d];
    // Up to 0x80 the byte is the count itself; from 0xf4 it is a negative exponent, so 0xf4 gives
    // 1 << 12 = 4096. Values between give 0 and are refused before total_sectors is divided by the
    // count.
    g.sectors_per_cluster = spc <= 0x80 ? spc : (spc >= 0xf4 ? 1u << (256 - spc) : 0);
    if (!PowerOfTwo(g.sectors_per_cluster)) Corrupt(COMMON_HERE, "sectors per cluster");
    const uint64_t cluster = uint64_t(g.bytes_per_sector) * g.sectors_per_cluster;
    if (cluster > (uint64_t(1) << 21)) Corrupt(COMMON_HERE, "cluster size");
    g.bytes_per_cluster = uint32_t(cluster);
    g.total_sectors = GetLe64(s + 0x28);
    g.total_clusters = g.total_sectors / g.sectors_per_cluster;
    g.mft_cluster = GetLe64(s + 0x30);
    g.mftmirr_cluster = GetLe64(s + 0x38);
    const uint64_t record = SizeFromByte(s[0x40], g.bytes_per_cluster);
    // 512-byte records (-9) are sound NTFS; below a sector a record would
    // span no sector at all.
    if (!PowerOfTwo(record) || record < 512 || record < g.bytes_per_sector || record > 65536)
        Corrupt(COMMON_HERE, "file record size");
    g.bytes_per_record = uint32_t(record);
    g.sectors_per_record = g.bytes_per_record / g.bytes_per_sector;
    const uint64_t index = SizeFromByte(s[0x44], g.bytes_per_cluster);
    if (!PowerOfTwo(index) || index < 512 || index > 65536)
        Corrupt(COMMON_HERE, "index buffer size");
    g.index_buffer_bytes = uint32_t(index);
    g.index_buffer_sectors = uint32_t(index / g.bytes_per_sector);
    if (g.total_clusters == 0 || g.mft_cluster >= g.total_clusters ||
        g.mftmirr_cluster >= g.total_clusters)
        Corrupt(COMMON_HERE, "$MFT outside the volume");
    return g;
}

NTFSDriver::NTFSDriver() = default;

SecurityStore* NTFSDriver::Security() {
    // ObjectIds and Reparse open on the same terms. The version is 0 until Mount has read $Volume,
    // so no index opens before that. A constructor that throws leaves the pointer empty, and the
    // next call tries again.
    if (!security_ && Mounted() && !closing_ && geometry_.version >= 0x300)
        security_ = std::make_unique<SecurityStore>(*this);
    return security_.get();
}

ObjectIdIndex* NTFSDriver::ObjectIds() {
    if (!object_ids_ && Mounted() && !closing_ && geometry_.version >= 0x300)
        object_ids_ = std::make_unique<ObjectIdIndex>(*this);
    return object_ids_.get();
}

ReparseIndex* NTFSDriver::Reparse() {
    if (!reparse_ && Mounted() && !closing_ && geometry_.version >= 0x300)
        reparse_ = std::make_unique<ReparseIndex>(*this);
    return reparse_.get();
}

NTFSDriver::~NTFSDriver() {
    Unmount();
}

void NTFSDriver::Mount() {
    Unmount();
    const uint32_t e = DeviceSectorSize();
    std::vector<uint8_t> boot(e < 512 ? 512 : e);
    ReadVolumeSectors(0, 1, boot.data());
    geometry_ = ParseBootSector(boot.data(), boot.size());
    // The sector services count device sectors, while byte offsets are divided by the volume's
    // sector size, so the two must agree.
    if (geometry_.bytes_per_sector != e)
        Corrupt(COMMON_HERE, "sector size differs from the device's");
    try {
        records_ = std::make_unique<RecordCache>(*this);
        // From here Mounted() is true, so a SimpleDiskDriver now checks sector ranges against the
        // geometry instead of accepting any.
        mft_ = std::make_unique<Mft>(*this);
        mft_->Open();
        {
            FileRecordHandle r = OpenRecord(*this, kRecordAttrDef);
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            if (!d) Corrupt(COMMON_HERE, "$AttrDef has no data");
            attrdefs_.Load(*d.Get());
        }
        {
            FileRecordHandle r = OpenRecord(*this, kRecordUpcase);
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            if (!d) Corrupt(COMMON_HERE, "$UpCase has no data");
            upcase_.Load(*d.Get());
        }
        {
            FileRecordHandle r = OpenRecord(*this, kRecordVolume);
            AttributeHandle d(r.Get(),
                              r->FindAttribute(kTypeVolumeInformation, 0, Processor::String()));
            uint8_t info[12] = {};
            // Bytes 8 and 9 are major and minor: 3 and 1 make 0x301. A missing or short attribute
            // leaves 0, and the volume mounts as one without the 3.x indexes.
            if (d && d->GetSize() >= 10 && d->Read(0, 10, info) == 10)
                geometry_.version = uint16_t(info[8] << 8 | info[9]);
        }
        bitmap_record_ = std::make_unique<FileRecordHandle>(OpenRecord(*this, kRecordBitmap));
        clusters_ = std::make_unique<ClusterAllocator>(*this, *bitmap_record_->Get());
    } catch (...) {
        Unmount();
        throw;
    }
}

void NTFSDriver::Unmount() {
    // Records let go below must not open the volume-wide indexes again.
    closing_ = true;
    // Clears the flag when a step below throws, too; left set, it would keep Security and its
    // siblings from opening anything.
    struct Reopen {
        bool& closing;
        ~Reopen() { closing = false; }
    } reopen{closing_};
    // Users go before what they use: the allocator before the bitmap record it was built on, the
    // record cache before mft_. Mounted() therefore stays true until mft_ is reset, so it cannot
    // replace closing_ as the guard.
    reparse_.reset();
    object_ids_.reset();
    security_.reset();
    clusters_.reset();
    bitmap_record_.reset();
    if (mft_) mft_->Close();
    records_.reset();
    mft_.reset();
    log_state_ = LogState::Untouched;
    log_refusal_.reset();
}

void NTFSDriver::PrepareLogForChange() {
    switch (log_state_) {
        case LogState::Ready:
        case LogState::Resetting:
            return;
        case LogState::Refused:
            throw *log_refusal_;
        case LogState::Untouched:
            break;
    }
    if (!Mounted()) return;
    // Set before the call, so that a change notice raised inside ResetLogFile returns above
    // instead of starting a second reset.
    log_state_ = LogState::Resetting;
    try {
        ResetLogFile(*this);
    } catch (const Common::Error& e) {
        log_state_ = LogState::Refused;
        log_refusal_ = e;
        throw;
    }
    log_state_ = LogState::Ready;
}

void NTFSDriver::ReadBytes(uint64_t offset, uint64_t count, uint8_t* out) {
    const uint32_t e = geometry_.bytes_per_sector;
    std::vector<uint8_t> sector;
    // A partial first sector, whole sectors straight into the buffer, a
    // partial last sector: never more than one sector of scratch.
    if (count && offset % e) {
        // Offset 1000 and count 2000 with 512-byte sectors: 24 bytes from sector 1, three whole
        // sectors from sector 2, 440 bytes from sector 5. The minimum below covers a range that
        // ends inside its first sector.
        sector.resize(e);
        ReadCachedSectors(offset / e, 1, sector.data());
        const uint64_t n = std::min<uint64_t>(count, e - offset % e);
        std::memcpy(out, sector.data() + offset % e, n);
        offset += n;
        out += n;
        count -= n;
    }
    if (count >= e) {
        const uint64_t whole = count / e;
        ReadCachedSectors(offset / e, whole, out);
        offset += whole * e;
        out += whole * e;
        count -= whole * e;
    }
    if (count) {
        sector.resize(e);
        ReadCachedSectors(offset / e, 1, sector.data());
        std::memcpy(out, sector.data(), count);
    }
}

void NTFSDriver::WriteBytes(uint64_t offset, uint64_t count, const uint8_t* data) {
    const uint32_t e = geometry_.bytes_per_sector;
    if (count == 0) return;
    if (offset % e == 0 && count % e == 0) return WriteCachedSectors(offset / e, count / e, data);
    // The bytes around the range are read and written back unchanged. Offset 1000 and count 100
    // with 512-byte sectors touch sectors 1 and 2, and the data goes to byte 488 of buf.
    const uint64_t first = offset / e;
    const uint64_t last = (offset + count - 1) / e;
    std::vector<uint8_t> buf((last - first + 1) * e);
    ReadCachedSectors(first, last - first + 1, buf.data());
    std::memcpy(buf.data() + (offset - first * e), data, count);
    WriteCachedSectors(first, last - first + 1, buf.data());
}

}  // namespace ntfs
