// The statistics of a live volume under a snapshot. Instead of asking the
// snapshot to preserve every block, the scan asks it to watch only the
// units holding MFT records, the MFT bitmap and the cluster bitmap, and
// reads each watched unit either when the snapshot says it is about to
// change or in its own sequential pass, never twice. The statistics
// therefore describe the metadata as it was when the snapshot was taken.
//
// The used-cluster vector handed over by GetBitmap afterwards is that of
// the full read (owned clusters less the MFT bitmap, $LogFile, $Bitmap
// and bad clusters); the accounted clusters (free or owned) stay
// available beside it.
#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

class NtfsSnapshotScan {
public:
    explicit NtfsSnapshotScan(NTFSProcessor& p) : p_(p), record_(p) {}
    void Run();

private:
    enum Kind { kRecord, kMftBitmap, kClusterBitmap };
    // Items: records, then MFT-bitmap clusters, then cluster-bitmap
    // clusters (by VCN of their attribute).
    Kind KindOf(uint64_t item) const {
        if (item < records_) return kRecord;
        return item < records_ + mftBitmapClusters_ ? kMftBitmap : kClusterBitmap;
    }
    // The sector of an item and the sectors it covers.
    void Where(uint64_t item, uint64_t& sector, uint64_t& sectors) const;
    void Handle(uint64_t first, uint64_t count, const uint8_t* data);
    void Record(uint32_t n, const uint8_t* data);
    void MftBitmapCluster(uint32_t vcn, const uint8_t* data);
    void ClusterBitmapCluster(uint32_t vcn, const uint8_t* data);
    void Account(uint32_t lcn, uint32_t length, bool owned);

    NTFSProcessor& p_;
    FileRecord record_;
    StoredRunlist mft_, mftBitmap_, clusterBitmap_;
    uint64_t records_ = 0, mftBitmapClusters_ = 0, clusterBitmapClusters_ = 0;
    Bitmap processed_;
    NumberArray state_;
    Bitmap owned_;
};

void NtfsSnapshotScan::Where(uint64_t item, uint64_t& sector, uint64_t& sectors) const {
    const uint32_t spc = p_.sectorsPerBlock_;
    uint32_t lcn, left;
    if (KindOf(item) == kRecord) {
        const uint64_t byte_sector = item * p_.recordSectors_;
        mft_.Lookup(uint32_t(byte_sector / spc), lcn, left);
        if (left == 0 || lcn == kNoLcn) Raise(COMMON_HERE, Err::InvalidFileReference);
        sector = uint64_t(lcn) * spc + byte_sector % spc;
        sectors = p_.recordSectors_;
        return;
    }
    const bool mft = KindOf(item) == kMftBitmap;
    const uint64_t vcn = mft ? item - records_ : item - records_ - mftBitmapClusters_;
    (mft ? mftBitmap_ : clusterBitmap_).Lookup(uint32_t(vcn), lcn, left);
    if (left == 0 || lcn == kNoLcn)
        Raise(COMMON_HERE, mft ? Err::MftBitmapCorrupted : Err::BlockBitmapCorrupted);
    sector = uint64_t(lcn) * spc;
    sectors = spc;
}

void NtfsSnapshotScan::Account(uint32_t lcn, uint32_t length, bool owned) {
    const uint64_t end = uint64_t(lcn) + length;
    if (p_.accounted_.CountSet(lcn, end) != 0) Raise(COMMON_HERE, Err::RunlistCorrupted);
    p_.accounted_.SetRange(lcn, end, true);
    if (owned) owned_.SetRange(lcn, end, true);
}

void NtfsSnapshotScan::MftBitmapCluster(uint32_t vcn, const uint8_t* data) {
    const uint64_t bits = uint64_t(p_.sectorsPerBlock_) * 4096;
    for (uint64_t i = 0; i < bits; ++i) {
        const uint64_t n = uint64_t(vcn) * bits + i;
        if (n >= records_) break;
        const bool set = (data[i / 8] >> (i % 8)) & 1;
        if (!processed_.Test(n))
            state_.Set(n, set ? 3 : 0);
        else if (set != (state_.Get(n) != 0))
            Raise(COMMON_HERE, Err::MftBitmapCorrupted);
    }
}

void NtfsSnapshotScan::ClusterBitmapCluster(uint32_t vcn, const uint8_t* data) {
    const uint64_t bits = uint64_t(p_.sectorsPerBlock_) * 4096;
    for (uint64_t i = 0; i < bits; ++i) {
        const uint64_t c = uint64_t(vcn) * bits + i;
        if (c >= p_.blockCount_) break;
        if ((data[i / 8] >> (i % 8)) & 1) continue;
        if (p_.accounted_.Test(c)) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        p_.accounted_.Assign(c, true);
        ++p_.freeBlocks_;
    }
}

void NtfsSnapshotScan::Record(uint32_t n, const uint8_t* data) {
    NTFSProcessor& p = p_;
    if (n >= records_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid record number for snapshot check");
    if (processed_.Test(n))
        RaiseInternal(COMMON_HERE, "Internal error: file record already processed");
    processed_.Assign(n, true);
    SectorBuffer own;
    if (!data) {
        own.Allocate(p.RecordBytes(), 512);
        p.ReadRecord(own.Data(), n);
        data = own.Data();
    }
    FileRecord r(p);
    bool in_use = false;
    try {
        r.Load(n, data);
        in_use = r.InUse();
    } catch (const NTFSProcessor::NoFileRecordMagic&) {
    }
    if (!in_use) {
        if (state_.Get(n) != 0) Raise(COMMON_HERE, Err::MftBitmapCorrupted);
        ++p.freeRecords_;
        return;
    }
    const uint64_t bits_per_cluster = uint64_t(p.sectorsPerBlock_) * 4096;
    if (!processed_.Test(records_ + n / bits_per_cluster))
        state_.Set(n, 3);
    else if (state_.Get(n) == 0)
        Raise(COMMON_HERE, Err::MftBitmapCorrupted);
    uint32_t base = n;
    if (r.IsBase()) {
        const bool directory = r.IsDirectory();
        if (directory && (n >= 16 || n == 5)) ++p.directoryCount_;
        if (!directory && n >= 16) state_.Set(n, 1);
    } else {
        const uint64_t ref = r.BaseReference();
        if (RefHigh(ref) != 0 || RefRecord(ref) >= records_)
            Raise(COMMON_HERE, Err::InvalidFileReference);
        base = RefRecord(ref);
        if (!processed_.Test(base)) Record(base, nullptr);
    }
    const uint64_t s = state_.Get(base);
    uint32_t names = 0;
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
        const uint32_t type = AttrTypeOf(a);
        if (type == kData && s != 3) {
            if (!NonResident(a))
                p.dataBytes_ += ValueLength(a);
            else if (LowestVcn(a) == 0)
                p.dataBytes_ += DataSize(a);
        }
        if (type == kIndexRoot) {
            if (NonResident(a)) Raise(COMMON_HERE, Err::IndexCorrupted);
            CheckIndexRoot(p, ValueOf(a), ValueLength(a));
        }
        if (type == kFileName) {
            if (NonResident(a)) Raise(COMMON_HERE, Err::FileRecordCorrupted);
            const uint8_t* v = ValueOf(a);
            if (ValueLength(a) < 0x42 || ValueLength(a) < 0x42u + 2u * v[0x40])
                Raise(COMMON_HERE, Err::FileRecordCorrupted);
            const uint64_t parent = GetLe64(v);
            if (RefHigh(parent) != 0 || RefRecord(parent) >= records_)
                Raise(COMMON_HERE, Err::InvalidFileReference);
            if ((RefRecord(parent) == 5 || RefRecord(parent) >= 16) && v[0x41] != 2) ++names;
        }
        if (!NonResident(a)) continue;
        const uint64_t lowest = LowestVcn(a);
        if (lowest > UINT32_MAX) Raise(COMMON_HERE, Err::RunlistCorrupted);
        if (lowest == 0 && p.GetCompressionUnit(a) == 0) p.stateFlags_ |= 0x20;
        const bool unnamed = NameLength(a) == 0;
        const bool log = n == 2 && type == kData && unnamed;
        const bool rebuilt =
            (n == 0 && type == kBitmapAttr && unnamed) || (n == 6 && type == kData && unnamed);
        const bool bad = n == 8 && type == kData && SameName(NameOf(a), NameLength(a), u"$Bad", 4);
        CountingRunlist runs(p.blockCount_, a, uint32_t(lowest));
        uint32_t lcn, length;
        uint64_t clusters = 0;
        while (runs.Next(lcn, length)) {
            if (lcn == kNoLcn) continue;
            Account(lcn, length, !log && !rebuilt && !bad);
            clusters += length;
        }
        if (runs.Vcn() - lowest != HighestVcn(a) - lowest + 1)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        if (log)
            p.logFileClusters_ += uint32_t(clusters);
        else if (bad)
            p.badBlocks_ += clusters;
        else if (!rebuilt)
            for (uint32_t i = 0; i < 8; ++i) p.reqBlocks_[i] += runs.ReqBlocks(i);
    }
    const uint64_t bs = state_.Get(base);
    if (bs == 1 && names > 0) {
        state_.Set(base, 2);
        ++p.fileCount_;
        p.extraLinks_ += names - 1;
    } else if (bs == 2) {
        p.extraLinks_ += names;
    }
}

void NtfsSnapshotScan::Handle(uint64_t first, uint64_t count, const uint8_t* data) {
    const uint32_t spc = p_.sectorsPerBlock_;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t item = first + i;
        switch (KindOf(item)) {
            case kRecord:
                Record(uint32_t(item), data ? data + i * p_.RecordBytes() : nullptr);
                break;
            case kMftBitmap:
                if (processed_.Test(item))
                    RaiseInternal(COMMON_HERE,
                                  "Internal error: MFT bitmap block already processed");
                processed_.Assign(item, true);
                MftBitmapCluster(uint32_t(item - records_), data + i * spc * 512);
                break;
            case kClusterBitmap:
                if (processed_.Test(item))
                    RaiseInternal(COMMON_HERE,
                                  "Internal error: block bitmap block already processed");
                processed_.Assign(item, true);
                ClusterBitmapCluster(uint32_t(item - records_ - mftBitmapClusters_),
                                     data + i * spc * 512);
                break;
        }
    }
}

void NtfsSnapshotScan::Run() {
    NTFSProcessor& p = p_;
    p.LoadMft();
    const uint32_t spc = p.sectorsPerBlock_;
    records_ = p.recordCount_;
    mft_ = p.mftRuns_;
    {
        FileRecord r0(p);
        r0.Load(0);
        AttributeEnumerator en(p, r0);
        p.LoadBitmapRunlist(mftBitmap_, en, kBitmapAttr, records_, Err::MftBitmapCorrupted);
    }
    {
        FileRecord r6(p);
        r6.Load(6);
        AttributeEnumerator en(p, r6);
        p.LoadBitmapRunlist(clusterBitmap_, en, kData, p.blockCount_, Err::BlockBitmapCorrupted);
    }
    const uint64_t bits_per_cluster = uint64_t(spc) * 4096;
    mftBitmapClusters_ = (records_ + bits_per_cluster - 1) / bits_per_cluster;
    clusterBitmapClusters_ = (p.blockCount_ + bits_per_cluster - 1) / bits_per_cluster;

    // The watched units: a record each when records fit in clusters, else
    // a cluster each.
    const uint32_t unit = p.recordSectors_ <= spc ? p.recordSectors_ : spc;
    snapshot_volume* volume = dynamic_cast<snapshot_volume*>(p.disk_);
    const uint64_t units = p.blockCount_ * spc / unit;
    Bitmap watched(units);
    auto watch = [&](const StoredRunlist& runs, uint64_t clusters) {
        for (uint32_t i = 0; i < runs.RunCount(); ++i) {
            if (runs.RunLcn(i) == kNoLcn || runs.RunVcn(i) >= clusters) continue;
            const uint64_t n = std::min<uint64_t>(runs.RunLength(i), clusters - runs.RunVcn(i));
            watched.SetRange(uint64_t(runs.RunLcn(i)) * spc / unit,
                             (uint64_t(runs.RunLcn(i)) + n) * spc / unit, true);
        }
    };
    watch(mft_, mft_.EndVcn());
    watch(mftBitmap_, mftBitmapClusters_);
    watch(clusterBitmap_, clusterBitmapClusters_);
    if (volume) {
        SnapshotLayout layout;
        layout.kind = 1;
        layout.firstSector = 0;
        layout.sectorsPerBlock = unit;
        layout.blockCount = units;
        layout.watched = &watched;
        SetSnapshotLayout(*volume, true, layout);
    }
    const uint64_t total = records_ + mftBitmapClusters_ + clusterBitmapClusters_;
    processed_.Init(total);
    mft_.SortByLcn();
    mftBitmap_.SortByLcn();
    clusterBitmap_.SortByLcn();
    p.accounted_.Init(p.blockCount_);
    owned_.Init(p.blockCount_);
    state_.Init(records_, 3);
    p.directoryCount_ = 0;
    p.fileCount_ = 0;
    p.dataBytes_ = 0;
    p.extraLinks_ = 0;
    p.freeRecords_ = 0;
    p.freeBlocks_ = 0;
    p.badBlocks_ = 0;
    p.logFileClusters_ = 0;
    std::memset(p.reqBlocks_, 0, sizeof p.reqBlocks_);
    std::memset(p.indexSectors_, 0, sizeof p.indexSectors_);
    p.stateFlags_ &= ~uint32_t(0x08 | 0x20);
    p.middleBackup_ = false;

    SectorBuffer buffer(512 * 512, 512);
    for (;;) {
        if (volume) {
            const std::optional<uint64_t> pending = NextSnapshotUnit(*volume);
            if (pending) {
                const uint64_t sector = *pending * unit;
                const uint32_t cluster = uint32_t(sector / spc);
                uint32_t vcn = mft_.VcnOf(cluster);
                if (vcn != kNoLcn) {
                    const uint64_t n = (uint64_t(vcn) * spc + sector % spc) / p.recordSectors_;
                    if (n < records_ && !processed_.Test(n)) Record(uint32_t(n), nullptr);
                    continue;
                }
                uint64_t item = Bitmap::kNone;
                if ((vcn = mftBitmap_.VcnOf(cluster)) != kNoLcn && vcn < mftBitmapClusters_)
                    item = records_ + vcn;
                else if ((vcn = clusterBitmap_.VcnOf(cluster)) != kNoLcn &&
                         vcn < clusterBitmapClusters_)
                    item = records_ + mftBitmapClusters_ + vcn;
                if (item != Bitmap::kNone) {
                    uint64_t s, n;
                    Where(item, s, n);
                    p.ReadSectors(s, n, buffer.Data());
                    Handle(item, 1, buffer.Data());
                }
                continue;
            }
        }
        const uint64_t first = processed_.FindClear(0, 0, total);
        if (first == Bitmap::kNone) break;
        if (KindOf(first) == kRecord && p.recordSectors_ > spc) {
            // A record over several clusters is read through the run list.
            Record(uint32_t(first), nullptr);
            continue;
        }
        // As many following items as lie in the same run, fit the buffer,
        // keep their kind and stop before a processed item.
        uint64_t sector, sectors;
        Where(first, sector, sectors);
        uint64_t count = 1, span = sectors;
        while (first + count < total && KindOf(first + count) == KindOf(first) &&
               !processed_.Test(first + count) && span + sectors <= 512) {
            uint64_t s2, n2;
            Where(first + count, s2, n2);
            if (s2 != sector + span) break;
            span += n2;
            ++count;
        }
        p.ReadSectors(sector, span, buffer.Data());
        Handle(first, count, buffer.Data());
    }
    const uint64_t middle = p.blockCount_ / 2;
    if (!p.accounted_.Test(middle)) {
        p.middleBackup_ = true;
        p.accounted_.Assign(middle, true);
    }
    if (p.accounted_.CountSet(0) != p.blockCount_) p.stateFlags_ |= 0x08;
    std::swap(p.used_, owned_);
    if (p.used_.CountSet(0) != p.reqBlocks_[0])
        RaiseInternal(COMMON_HERE, "Internal error: ReqBlocks miscalculated");
}

void NTFSProcessor::PrepareSnapshot() {
    NtfsSnapshotScan scan(*this);
    scan.Run();
}

}  // namespace resizer
