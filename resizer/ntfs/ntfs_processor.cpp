/*
 * Turns an NTFS boot sector and its system records into the state a copy or resize works from, and
 * puts the boot sector copies and label in place on restore. ReadSuperblock must succeed before
 * LoadMft, which needs the cluster size and the start of $MFT from it. LoadMft builds mftRuns_,
 * the map TransferRecord uses to turn record numbers into sectors. ReadControlStructures then
 * fills used_, the clusters to copy, and the counters, either from a scan or from a recorded
 * description. GetVolumeInfo and SetVolumeInfo carry those counters out and back in, so their
 * slots must match.
 */
#include "resizer/ntfs/ntfs_processor.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "resizer/processor_factory.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;

namespace {

std::unique_ptr<FSProcessor> MakeNTFSProcessor() {
    return std::make_unique<NTFSProcessor>();
}

// A size byte of the boot sector in sectors: -16..-9 mean 2^-v bytes, a
// positive v means v clusters; 0 when invalid.
uint32_t SizeSectors(int8_t v, uint32_t spc) {
    // -10 gives 1 << 10 = 1024 bytes, so 2 sectors; the ends of the range, -9 and -16, give 1 and
    // 128.
    if (v >= -16 && v <= -9) return (1u << -v) / 512;
    if (v > 0) {
        // The product is at most 127 * 128, so it cannot overflow. With 2 sectors per cluster, v =
        // 4 gives 8; v = 3 gives 6, which is no power of two and falls through to 0.
        const uint32_t s = uint32_t(v) * spc;
        if (s <= 128 && (s & (s - 1)) == 0) return s;
    }
    return 0;
}

}  // namespace

void RegisterNTFSProcessor() {
    ResizerFactoryTable::Set(kFsNTFS, &MakeNTFSProcessor);
}

NTFSProcessor::NoFileRecordMagic::NoFileRecordMagic()
    : Error(COMMON_HERE, Err::FileRecordCorrupted) {}
// A type of its own, so that WriteVolumeLabel can catch this case apart from other errors and
// report it as a label that was not set.
NTFSProcessor::FullCopyingRequired::FullCopyingRequired()
    : Error(COMMON_HERE, Err::ResizeImpossible) {}

NTFSProcessor::NTFSProcessor() = default;

// Takes the sizes as given, without the checks of ReadSuperblock. `sectors_per_cluster` must not
// be zero, since the record transfers divide by it. The run list of $MFT is not touched here.
void NTFSProcessor::UseGeometry(uint32_t record_sectors, uint32_t sectors_per_cluster,
                                uint64_t clusters, uint32_t records) {
    recordSectors_ = record_sectors;
    sectorsPerBlock_ = sectors_per_cluster;
    blockCount_ = clusters;
    recordCount_ = records;
}

// Checks everything it needs before it stores any geometry, so a volume that is turned down leaves
// the earlier values in place. The result is a count of sectors that takes in the backup boot
// sector.
uint64_t NTFSProcessor::ReadSuperblock() {
    if (sectorSize_ != 512) throw InvalidFileSystem();
    SectorBuffer boot(512, 512);
    ReadSectors(0, 1, boot.Data());
    const uint8_t* b = boot.Data();
    if (GetLe16(b + 0x1fe) != 0xAA55 || std::memcmp(b + 3, "NTFS    ", 8) != 0 ||
        GetLe16(b + 0x0b) != 512)
        throw InvalidFileSystem();
    const uint32_t spc = b[0x0d];
    // v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 is 8 and is refused.
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) throw InvalidFileSystem();
    const uint64_t total = GetLe64(b + 0x28);
    const uint64_t mft = GetLe64(b + 0x30);
    const uint64_t mirr = GetLe64(b + 0x38);
    // The cluster positions are narrowed to 32 bits below, so a set upper half would silently name
    // another place.
    if ((total >> 32) != 0 || (mft >> 32) != 0 || (mirr >> 32) != 0) throw InvalidFileSystem();
    if (mft == 0 || mirr == 0 || mft == mirr) throw InvalidFileSystem();
    const uint32_t record = SizeSectors(int8_t(b[0x40]), spc);
    const uint32_t index = SizeSectors(int8_t(b[0x44]), spc);
    if (record == 0 || index == 0) throw InvalidFileSystem();
    // The division drops a partial cluster at the end: 1003 sectors at 8 per cluster make 125
    // clusters, and 3 sectors belong to none.
    const uint64_t clusters = total / spc;
    // The whole first record must lie inside the volume. (record - 1) / spc is the index of its
    // last cluster: 8 sectors at 2 per cluster give 3, so more than 3 clusters must remain from
    // `mft` on. Testing mft >= clusters first keeps the subtraction from wrapping.
    if (mft >= clusters || (record - 1) / spc >= clusters - mft || mirr >= clusters)
        throw InvalidFileSystem();
    // By now the sector is known to be NTFS, so a volume larger than its partition gets an error
    // of its own instead of InvalidFileSystem.
    if (clusters * spc > partitionSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    sectorsPerBlock_ = spc;
    blockCount_ = clusters;
    recordSectors_ = record;
    indexBlockSectors_ = index;
    mftLcn_ = uint32_t(mft);
    mftMirrLcn_ = uint32_t(mirr);
    totalSectors_ = total;
    std::memset(volumeId_, 0, sizeof volumeId_);
    std::memcpy(volumeId_, b + 0x48, 8);
    // Transfers may reach the backup boot sector after the volume.
    fsSectors_ = partitionSectors_;
    return BackupBootSector(total) + 1;
}

// The backup sits either in the sector numbered `total`, just past the volume, or at the start of
// the middle cluster: with 1001 clusters of 8 sectors that is cluster 500, sector 4000. In the
// second case `total` plays no part, so middleBackup_ must be settled before the call.
uint64_t NTFSProcessor::BackupBootSector(uint64_t total) const {
    if (middleBackup_) return (blockCount_ / 2) * sectorsPerBlock_;
    return total;
}

// Moves one whole record between `buffer`, which must hold recordSectors_ * 512 bytes, and the
// place mftRuns_ gives for it. A number past the end, a hole or a cluster outside the volume
// raises InvalidFileReference.
void NTFSProcessor::TransferRecord(uint8_t* buffer, uint32_t number, bool write) {
    if (number >= recordCount_) Raise(COMMON_HERE, Err::InvalidFileReference);
    const uint32_t spc = sectorsPerBlock_;
    auto transfer = [&](uint64_t sector, uint64_t count, uint8_t* at) {
        if (write)
            WriteSectors(sector, count, at);
        else
            ReadSectors(sector, count, at);
    };
    // A record larger than a cluster may be split over several runs, so it is moved piece by
    // piece. With 2 sectors per record and 1 per cluster, record 5 covers VCNs 10 and 11, which
    // may lie far apart.
    if (recordSectors_ > spc) {
        const uint32_t per = recordSectors_ / spc;
        const uint64_t vcn = uint64_t(number) * per;
        uint32_t done = 0;
        while (done < per) {
            uint32_t lcn, left;
            // Lookup is given a 32-bit VCN; without this test a larger one would be cut off and
            // find the clusters of a different record.
            if (vcn + done > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidFileReference);
            mftRuns_.Lookup(uint32_t(vcn + done), lcn, left);
            if (left == 0 || lcn == kNoLcn || lcn >= blockCount_)
                Raise(COMMON_HERE, Err::InvalidFileReference);
            // `left` is at least 1 here, so each pass moves forward and the loop ends; the other
            // bound keeps a long run from overfilling the buffer.
            const uint32_t n = std::min(left, per - done);
            if (uint64_t(lcn) + n > blockCount_) Raise(COMMON_HERE, Err::InvalidFileReference);
            transfer(uint64_t(lcn) * spc, uint64_t(n) * spc, buffer + uint64_t(done) * spc * 512);
            done += n;
        }
    } else {
        // Several records share a cluster. With 2 sectors per record and 8 per cluster, record 5
        // starts at sector 10 of the table: VCN 1, sector 2 within it. As ReadSuperblock admits
        // only powers of two for both sizes, such a record does not cross a cluster border, and
        // one lookup is enough.
        const uint64_t sector = uint64_t(number) * recordSectors_;
        const uint64_t vcn = sector / spc;
        if (vcn > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidFileReference);
        uint32_t lcn, left;
        mftRuns_.Lookup(uint32_t(vcn), lcn, left);
        if (left == 0 || lcn == kNoLcn || lcn >= blockCount_)
            Raise(COMMON_HERE, Err::InvalidFileReference);
        transfer(uint64_t(lcn) * spc + sector % spc, recordSectors_, buffer);
    }
}

void NTFSProcessor::ReadRecord(uint8_t* buffer, uint32_t number) {
    TransferRecord(buffer, number, false);
}

// Reads as many records from `number` on as one transfer can bring, at most `most`, and returns
// how many it read, so the caller must go on from there. `buffer` needs room for `most` records.
// `sector_out` is set only when more than one record was read; a return of 1 leaves it unchanged.
uint32_t NTFSProcessor::ReadRecordRun(uint8_t* buffer, uint32_t number, uint32_t most,
                                      uint64_t* sector_out) {
    if (number >= recordCount_) Raise(COMMON_HERE, Err::InvalidFileReference);
    const uint32_t spc = sectorsPerBlock_;
    const uint32_t rs = recordSectors_;
    if (rs <= spc && most > 1) {
        const uint64_t sector = uint64_t(number) * rs;
        const uint64_t vcn = sector / spc;
        // These starting values make a VCN beyond 32 bits look unmapped, which sends it to
        // ReadRecord below and its error.
        uint32_t lcn = kNoLcn, left = 0;
        if (vcn <= UINT32_MAX) mftRuns_.Lookup(uint32_t(vcn), lcn, left);
        if (left != 0 && lcn != kNoLcn && uint64_t(lcn) + left <= blockCount_) {
            // What is left of the run from this record on: 4 clusters of 8 sectors, entered at
            // sector 2, leave 30 sectors, or 15 records of 2 sectors.
            const uint64_t contiguous = uint64_t(left) * spc - sector % spc;
            const uint64_t k =
                std::min<uint64_t>({contiguous / rs, most, uint64_t(recordCount_) - number});
            if (k > 1) {
                ReadSectors(uint64_t(lcn) * spc + sector % spc, k * rs, buffer);
                if (sector_out) *sector_out = uint64_t(lcn) * spc + sector % spc;
                return uint32_t(k);
            }
        }
    }
    // Also the path for unmapped or out-of-range clusters, so that those errors are raised in
    // TransferRecord alone.
    ReadRecord(buffer, number);
    return 1;
}

// The cast only fits the shared signature: with `write` set, TransferRecord does not read into the
// buffer. Only the copy in $MFT is written; a caller that changes a mirrored record must write the
// mirror too, as WriteVolumeLabel does.
void NTFSProcessor::WriteRecord(const uint8_t* buffer, uint32_t number) {
    TransferRecord(const_cast<uint8_t*>(buffer), number, true);
}

// Returns the clusters in one compression unit: 1 for an attribute without compression, 0 for a
// method or unit size that is not supported. It must be given the first extent of the attribute,
// the one that starts at VCN 0.
uint32_t NTFSProcessor::GetCompressionUnit(const uint8_t* a) const {
    if (LowestVcn(a) != 0)
        RaiseInternal(COMMON_HERE, "Internal error: non-zero vcn in GetCompressionUnit");
    const uint16_t flags = AttrFlags(a);
    if ((flags & 0x00ff) == 0) return 1;
    const uint32_t shift = a[0x22];
    // The bound on `shift` comes before the shifts that use it. With 8 sectors per cluster, a
    // shift of 4 gives 128 sectors and a result of 16; a shift of 5 gives 256 sectors, past the
    // limit, and a result of 0.
    if ((flags & 0x00ff) == 1 && shift < 8) {
        const uint64_t sectors = uint64_t(sectorsPerBlock_) << shift;
        if (sectors >= 16 && sectors <= 128) return 1u << shift;
    }
    return 0;
}

// Records where the clusters of a bitmap lie without reading its contents. The attribute must be
// non-resident, with no flags and no holes, and failures carry the `error` the caller chose for
// its bitmap.
void NTFSProcessor::LoadBitmapRunlist(StoredRunlist& runs, AttributeEnumerator& en, uint32_t type,
                                      uint64_t bits, uint32_t error) {
    if (bits == 0) RaiseInternal(COMMON_HERE, "Internal error: zero count in LoadBitmapRunlist");
    runs.Clear();
    uint64_t data_size = 0;
    const bool found = WalkExtents(
        *this, en, type, nullptr, 0, error,
        [&](const uint8_t* first) {
            if (!NonResident(first) || AttrFlags(first) != 0) Raise(COMMON_HERE, error);
            data_size = DataSize(first);
        },
        [&](uint32_t vcn, uint32_t lcn, uint32_t length) {
            if (lcn == kNoLcn) Raise(COMMON_HERE, error);
            runs.Add(vcn, lcn, length);
        },
        nullptr);
    // 9 bits need 2 bytes. Both the size the attribute declares and the clusters its runs really
    // map must reach that far, as either can fall short alone.
    const uint64_t bytes = (bits + 7) / 8;
    const uint64_t cluster_bytes = uint64_t(sectorsPerBlock_) * 512;
    if (!found || data_size < bytes || uint64_t(runs.EndVcn()) * cluster_bytes < bytes)
        Raise(COMMON_HERE, error);
}

// Reads the first `bits` bits of a bitmap attribute into `vector`, which is sized even when there
// is nothing to read. Contents that are too short raise `error`, so no bit is left at a default
// that would pass for data.
void NTFSProcessor::LoadBitmap(Bitmap& vector, uint64_t bits, bool resident_allowed,
                               AttributeEnumerator& en, uint32_t type, const char16_t* name,
                               uint32_t name_length, uint32_t error) {
    const uint64_t bytes = (bits + 7) / 8;
    vector.Init(bits);
    if (bits == 0) return;
    AttributeEnumerator::Found f = en.FindAttr(type, 0, name, name_length);
    if (!f.attribute) Raise(COMMON_HERE, error);
    if (!NonResident(f.attribute)) {
        if (!resident_allowed || ValueLength(f.attribute) < bytes) Raise(COMMON_HERE, error);
        std::memcpy(vector.Data(), ValueOf(f.attribute), size_t(bytes));
    } else {
        // The disk is read in whole sectors, so the data goes through a buffer rounded up to them:
        // 513 bytes take 2 sectors, and only the 513 are copied on.
        const uint64_t sectors = (bytes + 511) / 512;
        SectorBuffer buffer(size_t(sectors * 512), 512);
        uint64_t data_size = 0;
        uint64_t done = 0;
        const uint32_t spc = sectorsPerBlock_;
        WalkExtents(
            *this, en, type, name, name_length, error,
            [&](const uint8_t* first) {
                if (AttrFlags(first) != 0) Raise(COMMON_HERE, error);
                data_size = DataSize(first);
                if (data_size < bytes) Raise(COMMON_HERE, error);
            },
            [&](uint32_t, uint32_t lcn, uint32_t length) {
                // Tested before the hole check on purpose of order: once enough has been read,
                // later runs are ignored, even holes.
                if (done >= sectors) return;
                if (lcn == kNoLcn) Raise(COMMON_HERE, error);
                const uint64_t n = std::min<uint64_t>(uint64_t(length) * spc, sectors - done);
                ReadSectors(uint64_t(lcn) * spc, n, buffer.Data() + done * 512);
                done += n;
            },
            nullptr);
        // The declared size was checked above, but the runs may still end before it.
        if (done < sectors) Raise(COMMON_HERE, error);
        std::memcpy(vector.Data(), buffer.Data(), size_t(bytes));
    }
    // Bits past the count stay clear.
    if (bits % 8) vector.Data()[bits / 8] &= uint8_t((1u << (bits % 8)) - 1);
}

// The run list of $MFT is itself kept in record 0 of $MFT, so that record is read straight from
// the cluster the boot sector names, and later ones go through the map it yields. mftLoaded_ is
// set only at the very end: a further call after success does nothing, while one after a failure
// starts again.
void NTFSProcessor::LoadMft() {
    if (mftLoaded_) return;
    const uint32_t spc = sectorsPerBlock_;
    const uint64_t cluster_bytes = uint64_t(spc) * 512;
    SectorBuffer first(RecordBytes(), 512);
    ReadSectors(uint64_t(mftLcn_) * spc, recordSectors_, first.Data());
    mftRuns_.Clear();
    // Until the run list is known only the records of the first run can
    // be read (extension records of $MFT live there).
    recordCount_ = UINT32_MAX;
    FileRecord r0(*this);
    r0.Load(0, first.Data());
    if (!r0.InUse() || !r0.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    {
        AttributeEnumerator en(*this, r0);
        uint64_t size = 0;
        bool first_run = true;
        const bool found = WalkExtents(
            *this, en, kData, nullptr, 0, Err::FileRecordCorrupted,
            [&](const uint8_t* a) {
                if (!NonResident(a) || AttrFlags(a) != 0)
                    Raise(COMMON_HERE, Err::FileRecordCorrupted);
                size = DataSize(a);
                // The table must hold whole records and at least the 16 reserved for the system.
                // UINT32_MAX itself is excluded because recordCount_ is 32 bits wide and holds
                // that value while the size is still unknown.
                if (size % RecordBytes() != 0 || size / RecordBytes() < 16 ||
                    size / RecordBytes() >= UINT32_MAX)
                    Raise(COMMON_HERE, Err::FileRecordCorrupted);
            },
            [&](uint32_t vcn, uint32_t lcn, uint32_t length) {
                if (lcn == kNoLcn) Raise(COMMON_HERE, Err::RunlistCorrupted);
                if (first_run) {
                    // Record 0 was read from mftLcn_; if the run list began elsewhere, the map and
                    // the boot sector would name two different tables.
                    if (lcn != mftLcn_) Raise(COMMON_HERE, Err::FileRecordCorrupted);
                    // A run of 1 cluster of 4096 bytes holds 4 records of 1024. One cluster of 512
                    // bytes holds none, and the check after the walk rejects that.
                    firstRunRecords_ = uint32_t(
                        std::min<uint64_t>(16, uint64_t(length) * cluster_bytes / RecordBytes()));
                    first_run = false;
                }
                mftRuns_.Add(vcn, lcn, length);
            },
            nullptr);
        if (!found || firstRunRecords_ == 0) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        if (uint64_t(mftRuns_.EndVcn()) * cluster_bytes < size)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        // From here on TransferRecord refuses numbers past the real end of the table.
        recordCount_ = uint32_t(size / RecordBytes());
    }
    FileRecord r(*this);
    // $MFTMirr.
    r.Load(1);
    {
        if (!r.InUse() || !r.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        uint8_t* a = r.FindAttr(kData, 0, nullptr, 0);
        if (!a || !NonResident(a) || AttrFlags(a) != 0 || DataSize(a) % RecordBytes() != 0)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint64_t mirrored = DataSize(a) / RecordBytes();
        if (mirrored < 1 || mirrored > recordCount_) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        // Only the first run is decoded, and it must hold all mirrored records: WriteVolumeLabel
        // finds a mirrored record by counting sectors from mftMirrLcn_, which works only if they
        // lie in one piece.
        RunDecoder runs(blockCount_, a);
        uint32_t lcn, length;
        if (!runs.Next(lcn, length) || lcn != mftMirrLcn_ ||
            uint64_t(length) * cluster_bytes < mirrored * RecordBytes())
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        mirroredRecords_ = uint32_t(mirrored);
    }
    // $Boot.
    r.Load(7);
    {
        if (!r.InUse() || !r.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        uint8_t* a = r.FindAttr(kData, 0, nullptr, 0);
        if (!a || !NonResident(a) || AttrFlags(a) != 0 || DataSize(a) < 512)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        RunDecoder runs(blockCount_, a);
        uint32_t lcn, length;
        if (!runs.Next(lcn, length) || lcn != 0) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        // Rounded up to whole clusters: 8192 bytes take 2 clusters of 4096, but 1 of 65536.
        const uint64_t spanned = (DataSize(a) + cluster_bytes - 1) / cluster_bytes;
        bootClusters_ = uint32_t(std::min<uint64_t>(spanned, length));
    }
    // $Volume: the label.
    r.Load(3);
    // The label is optional. Without a usable one label_ keeps its value, and loading goes on.
    if (r.InUse()) {
        uint8_t* a = r.FindAttr(kVolumeName, 0, nullptr, 0);
        if (a && !NonResident(a)) {
            std::memset(label_, 0, sizeof label_);
            std::memcpy(label_, ValueOf(a), std::min<uint32_t>(ValueLength(a), sizeof label_));
        }
    }
    mftLoaded_ = true;
}

// Walks one attribute and, as the arguments ask, takes its clusters out of used_, subtracts them
// from reqBlocks_, counts them or lists them by VCN. The attribute must exist and be non-resident,
// otherwise FileRecordCorrupted is raised.
void NTFSProcessor::ClearIfNonResident(uint32_t record, uint32_t type, const char16_t* name,
                                       uint32_t name_length, bool clear, bool subtract,
                                       uint32_t* clusters_out, std::vector<uint32_t>* lcns_out) {
    FileRecord r(*this);
    r.Load(record);
    if (!r.InUse() || !r.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    AttributeEnumerator en(*this, r);
    uint32_t req[8] = {};
    uint64_t clusters = 0;
    // Set by a hole, but also by a run that is out of VCN order or leaves the volume. A list with
    // such a gap would give wrong clusters for later VCNs, so it is emptied as a whole; the
    // clusters are still counted.
    bool holes = false;
    if (lcns_out) lcns_out->clear();
    const bool found = WalkExtents(
        *this, en, type, name, name_length, Err::FileRecordCorrupted,
        [&](const uint8_t* a) {
            if (!NonResident(a)) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        },
        [&](uint32_t vcn, uint32_t lcn, uint32_t length) {
            if (lcn == kNoLcn) {
                holes = true;
                return;
            }
            clusters += length;
            if (clear) used_.SetRange(lcn, uint64_t(lcn) + length, false);
            // Only a list that names real clusters inside the volume, in
            // VCN order, is kept.
            if (lcns_out && !holes && vcn == lcns_out->size() &&
                uint64_t(lcn) + length <= blockCount_ && lcns_out->size() + length <= blockCount_)
                for (uint32_t k = 0; k < length; ++k) lcns_out->push_back(lcn + k);
            else
                holes = true;
        },
        req);
    if (!found) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    if (lcns_out && holes) lcns_out->clear();
    // The counters are unsigned, so a larger count must be refused before the subtraction: 5 - 6
    // would wrap to over four billion.
    for (uint32_t i = 0; subtract && i < 8; ++i) {
        if (req[i] > reqBlocks_[i]) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        reqBlocks_[i] -= req[i];
    }
    if (clusters_out) *clusters_out = uint32_t(clusters);
}

// Loads the cluster bitmap and the counters, then takes out what restore rebuilds. Bit 0 of `mode`
// asks for the quick form without a scan, bit 1 for leaving out page files. A `recorded`
// description replaces the scan unless its flag 0x08 is set.
void NTFSProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    const bool quick = mode & 1;
    LoadMft();
    std::memset(reqBlocks_, 0, sizeof reqBlocks_);
    stateFlags_ &= ~uint32_t(0x08 | 0x20);
    middleBackup_ = false;
    {
        FileRecord r6(*this);
        r6.Load(6);
        if (!r6.InUse() || !r6.IsBase()) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        AttributeEnumerator en(*this, r6);
        LoadBitmap(used_, blockCount_, false, en, kData, nullptr, 0, Err::BlockBitmapCorrupted);
    }
    // Counted before any cluster is taken out below, so files that are rebuilt on restore still
    // count as used space.
    freeBlocks_ = blockCount_ - used_.CountSet(0);
    bool from_recorded = false;
    if (quick) {
        // Without a scan the need at larger cluster sizes is not worked out, so every slot gets
        // the number of used clusters at the present size.
        for (uint32_t& r : reqBlocks_) r = uint32_t(blockCount_ - freeBlocks_);
    } else {
        {
            FileRecord r0(*this);
            r0.Load(0);
            AttributeEnumerator en(*this, r0);
            LoadBitmap(mftBitmap_, recordCount_, false, en, kBitmapAttr, nullptr, 0,
                       Err::MftBitmapCorrupted);
        }
        // Records 0 to 15 are reserved for system files and must be marked in use.
        if (mftBitmap_.CountSet(0, 16) != 16) Raise(COMMON_HERE, Err::MftBitmapCorrupted);
        needsProcessing_.CopyFrom(mftBitmap_);
        if (!recorded || (recorded->stateFlags & 0x08)) {
            skipIndexVerification_ = recorded != nullptr;
            NtfsScan scan(*this);
            scan.Run();
        } else {
            from_recorded = true;
            fileCount_ = recorded->fileCount;
            directoryCount_ = recorded->directoryCount;
            extraLinks_ = recorded->objectCounts[0];
            dataBytes_ = recorded->dataBytes;
            badBlocks_ = recorded->badBlocks;
            freeRecords_ = recorded->freeObjects;
            for (uint32_t i = 0; i < 7; ++i) indexSectors_[i] = recorded->typeWords[8 + i];
            middleBackup_ = recorded->typeWords[15] != 0;
            if (middleBackup_) {
                // The middle cluster belongs to no file but must be marked used. Its bit is then
                // cleared, since FinishRestore writes the backup there; this also keeps the bitmap
                // equal to the recorded count checked below.
                const uint64_t middle = blockCount_ / 2;
                if (!used_.Test(middle))
                    RaiseInternal(COMMON_HERE,
                                  "Internal error: backup boot sector is not marked as used");
                used_.Assign(middle, false);
            }
        }
    }
    // Rebuilt on restore, never imaged.
    // Counters taken from a description already had these subtracted.
    const bool subtract = !from_recorded;
    // In quick mode these three calls leave used_ as it is and only adjust the counters and
    // collect the cluster lists.
    ClearIfNonResident(0, kBitmapAttr, nullptr, 0, !quick, subtract, nullptr, &metaSource_[0]);
    ClearIfNonResident(2, kData, nullptr, 0, !quick, subtract, &logFileClusters_, &metaSource_[1]);
    ClearIfNonResident(6, kData, nullptr, 0, !quick, subtract, nullptr, &metaSource_[2]);
    uint32_t bad = 0;
    // Bad clusters are taken out in quick mode too. Holes in this stream are skipped, so `bad`
    // counts only the clusters it really names.
    ClearIfNonResident(8, kData, u"$Bad", 4, true, subtract, &bad);
    badBlocks_ = bad;
    if (from_recorded)
        for (uint32_t i = 0; i < 8; ++i) reqBlocks_[i] = recorded->typeWords[i];
    // Slot 0 is the need at the present cluster size, so it must equal the bits still set. Quick
    // mode is exempt because its bitmap keeps the rebuilt files.
    if (!quick && used_.CountSet(0) != reqBlocks_[0])
        RaiseInternal(COMMON_HERE, "Internal error: ReqBlocks miscalculated");
    // Must follow the check above: it clears bits in used_ without lowering reqBlocks_, and the
    // two would no longer agree.
    if (mode & 2) LeaveOutPageFiles();
}

// Clears the data clusters of the skipped files named in the root directory. Their records and the
// counters stay unchanged, so the files keep their size and place while their contents are not
// copied.
void NTFSProcessor::LeaveOutPageFiles() {
    std::vector<uint64_t> references;
    // One file can appear under two names, such as a long and a short one, so each reference is
    // kept once. Collecting stops at 32.
    CollectRootNames(*this, [&](uint64_t reference, const char16_t* name) {
        if (references.size() >= 32 || !IsSkippedSystemFile(name, true)) return;
        if (std::find(references.begin(), references.end(), reference) == references.end())
            references.push_back(reference);
    });
    for (uint64_t reference : references) {
        FileRecord r(*this);
        r.Load(RefRecord(reference));
        r.CheckReference(reference);
        if (!r.IsBase()) Raise(COMMON_HERE, Err::InvalidFileReference);
        AttributeEnumerator en(*this, r);
        AttributeEnumerator::Found f = en.FindAttr(kData, 0, nullptr, 0);
        // Resident data has no clusters to leave out, and data with any attribute flag set is
        // copied as usual.
        if (!f.attribute || !NonResident(f.attribute) || AttrFlags(f.attribute) != 0) continue;
        WalkExtents(
            *this, en, kData, nullptr, 0, Err::FileRecordCorrupted, [](const uint8_t*) {},
            [&](uint32_t, uint32_t lcn, uint32_t length) {
                if (lcn != kNoLcn) used_.SetRange(lcn, uint64_t(lcn) + length, false);
            },
            nullptr);
    }
}

// Hands the bitmap over without copying it. Afterwards used_ holds whatever the caller passed in,
// so methods that need the bitmap must run before this.
void NTFSProcessor::GetBitmap(Bitmap& used) {
    std::swap(used, used_);
}

// The base class fills the description first, and the NTFS values then go over it. The slots
// written here are the ones SetVolumeInfo and ReadControlStructures read back.
void NTFSProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    const uint64_t spanned = uint64_t(blockCount_) * sectorsPerBlock_;
    uint64_t fs = spanned;
    if (!middleBackup_) {
        // With 8000 sectors in clusters and a total of 8003, the backup is sector 8003. A
        // partition of 8004 sectors has room for it and gives 8004; one of 8003 does not, and the
        // span stays 8000.
        const uint64_t backup = std::max(totalSectors_, spanned);
        if (backup < partitionSectors_) fs = backup + 1;
    }
    d.fsSectors = fs;
    d.layoutWords[0] = bootClusters_ * sectorsPerBlock_;
    d.layoutWords[6] = RecordBytes();
    d.layoutWords[7] = recordCount_;
    d.freeObjects = freeRecords_;
    d.objectCounts[0] = extraLinks_;
    d.journalBlocks = logFileClusters_;
    // Slot i is the need with clusters 2^i times larger, up to 128 sectors. At 8 sectors per
    // cluster, slots 0 to 4 are written.
    for (uint32_t i = 0; i < 8; ++i)
        if ((uint64_t(sectorsPerBlock_) << i) <= 128) d.typeWords[i] = reqBlocks_[i];
    for (uint32_t i = 0; i < 7; ++i) d.typeWords[8 + i] = indexSectors_[i];
    d.typeWords[15] = middleBackup_ ? 1 : 0;
}

// Takes over a recorded description in place of reading the boot sector, and refuses sizes that
// later divisions or transfers could not work with.
void NTFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    if (d.sectorSize != 512) RaiseInternal(COMMON_HERE, "Internal error: invalid NTFS sector size");
    // Kept from before the base class call, so that the test below measures the real place
    // whatever that call stores.
    const uint64_t place = partitionSectors_;
    FSProcessor::SetVolumeInfo(d);
    // The recorded volume must fit the place it is put on.
    if (disk_ && d.fsSectors > place)
        RaiseInternal(COMMON_HERE, "Internal error: invalid NTFS partition information");
    // With no disk attached there is no place to measure, so the recorded size is used.
    if (!disk_) partitionSectors_ = d.partitionSectors;
    const uint32_t record_bytes = d.layoutWords[6];
    if (record_bytes < 512 || record_bytes % 512 != 0 || d.sectorsPerBlock == 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid NTFS partition information");
    recordSectors_ = record_bytes / 512;
    recordCount_ = d.layoutWords[7];
    freeRecords_ = d.freeObjects;
    extraLinks_ = d.objectCounts[0];
    // The description holds sectors, not clusters: 16 sectors at 8 per cluster are 2 clusters
    // again. The zero test above guards this division.
    bootClusters_ = d.layoutWords[0] / d.sectorsPerBlock;
    logFileClusters_ = d.journalBlocks;
    for (uint32_t i = 0; i < 8; ++i) reqBlocks_[i] = d.typeWords[i];
    for (uint32_t i = 0; i < 7; ++i) indexSectors_[i] = d.typeWords[8 + i];
    middleBackup_ = d.typeWords[15] != 0;
    // The backup boot sector's place as recorded (the sector before the
    // end of the recorded span).
    const uint64_t spanned = uint64_t(blockCount_) * sectorsPerBlock_;
    // Reverses GetVolumeInfo: a span of 8004 over 8000 sectors of clusters gives sector 8003.
    // Equal values mean that no backup after the volume was recorded.
    totalSectors_ = d.fsSectors > spanned ? d.fsSectors - 1 : spanned;
}

// LoadMft runs even when no label is given, so its checks of the system records apply either way.
// The label is a field of 32 UTF-16 units padded with zeros.
void NTFSProcessor::SetLabel(const FormatParameters& p) {
    LoadMft();
    if (!p.labelGiven) return;
    // Must come before the writes, as a stop between them would leave $MFT and its mirror with
    // different labels.
    DisableCancel();
    WriteVolumeLabel(p.label);
    uint32_t units = 32;
    while (units > 0 && GetLe16(p.label + 2 * (units - 1)) == 0) --units;
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, p.label, 2 * units);
}

// Replaces the label in record 3. LoadMft must have run, since the record map and mirroredRecords_
// come from it. A label of zeros only gives an empty value, while a volume without a resident
// label attribute raises LabelNotSet.
void NTFSProcessor::WriteVolumeLabel(const uint8_t* label) {
    uint32_t units = 32;
    while (units > 0 && GetLe16(label + 2 * (units - 1)) == 0) --units;
    try {
        FileRecord r(*this);
        r.Load(3);
        if (!r.InUse()) Raise(COMMON_HERE, Err::LabelNotSet);
        uint8_t* a = r.FindAttr(kVolumeName, 0, nullptr, 0);
        if (!a || NonResident(a)) Raise(COMMON_HERE, Err::LabelNotSet);
        const uint32_t value_offset = GetLe16(a + 0x14);
        // The attribute may be at another address after resizing, so the returned pointer replaces
        // the old one before the length and text are written.
        a = r.ResizeAttribute(a, value_offset + 2 * units, false);
        PutLe32(a + 0x10, 2 * units);
        std::memcpy(a + value_offset, label, 2 * units);
        // One prepared record into both tables, so that they keep agreeing.
        SectorBuffer prepared(RecordBytes(), 512);
        r.Save(prepared.Data());
        WriteRecord(prepared.Data(), 3);
        // Record 3 is mirrored only when the mirror holds at least 4 records. With the mirror at
        // cluster 2, 8 sectors per cluster and 2 per record, it lies at sector 16 + 6 = 22.
        if (3 < mirroredRecords_) {
            const uint64_t sector = uint64_t(mftMirrLcn_) * sectorsPerBlock_ + 3 * recordSectors_;
            WriteSectors(sector, recordSectors_, prepared.Data());
        }
    } catch (const FullCopyingRequired&) {
        // Thrown before anything is written when the record cannot be changed in place; here it
        // concerns the label alone, so it must not reach callers as an impossible resize.
        Raise(COMMON_HERE, Err::LabelNotSet);
    }
}

// Adapts the restored boot sector to its new partition and writes its copies. The geometry must
// already be set, because the place of the backup is checked against it.
void NTFSProcessor::FinishRestore(const FormatParameters& p) {
    SectorBuffer boot(512, 512);
    // The boot sector and its backup may lie past the recorded span.
    fsSectors_ = partitionSectors_;
    ReadSectors(0, 1, boot.Data());
    uint8_t* b = boot.Data();
    if (!p.keepBootSector) {
        // The field for the sectors before the partition has 32 bits. A start below the base would
        // wrap, and a distance that is too large would be cut off.
        if (firstSector_ < p.hiddenBase || firstSector_ - p.hiddenBase > UINT32_MAX)
            Raise(COMMON_HERE, Err::InvalidPartitionSize);
        PutLe32(b + 0x18, GetGeometry());
        PutLe32(b + 0x1c, uint32_t(firstSector_ - p.hiddenBase));
    }
    const uint64_t backup = BackupBootSector(GetLe64(b + 0x28));
    // Outside the clusters (or the middle cluster no file owns), so that a
    // damaged field never sends the copy over restored data.
    const uint64_t spanned = uint64_t(blockCount_) * sectorsPerBlock_;
    // Comes before the first write, so a refused position leaves the disk as it was.
    if (backup == 0 || backup >= partitionSectors_ || (!middleBackup_ && backup < spanned))
        Raise(COMMON_HERE, Err::InvalidPartitionSize);
    // With keepBootSector, sector 0 stays untouched, but the backups are still written from what
    // was read.
    if (!p.keepBootSector) WriteSectors(0, 1, b);
    WriteSectors(backup, 1, b);
    // Tools that look for the copy at the end of the device find it there
    // too; that sector lies past the volume.
    const uint64_t last = partitionSectors_ - 1;
    // In a partition of 8010 sectors with 8000 in clusters and the backup at 8003, sector 8009
    // gets a copy as well. It is skipped if it is the backup itself or lies within the clusters.
    if (!middleBackup_ && last != backup && last >= uint64_t(blockCount_) * sectorsPerBlock_)
        WriteSectors(last, 1, b);
}

}  // namespace resizer
