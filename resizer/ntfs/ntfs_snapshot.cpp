// File digests for incremental images: the MD5 of every user file's MFT
// records in a normalised form (no update sequence array, no last-access
// times), compared with the previous image's, so that the clusters of
// files whose records did not change need not be read again.
#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "processor/md5.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

namespace {

// Adds a loaded record without what changes when a file is only read.
void AddNormalised(Md5& md5, FileRecord& r) {
    // Works on a copy, so the loaded record keeps its update sequence array and times. The copy
    // has the same layout, so offsets found in the record hold for it too.
    const uint32_t in_use = r.BytesInUse();
    std::vector<uint8_t> copy(r.Header(), r.Header() + in_use);
    const uint32_t usa = GetLe16(copy.data() + 4), count = GetLe16(copy.data() + 6);
    // Validated on load: the array lies before the first attribute.
    std::memset(copy.data() + usa, 0, 2u * count);
    // The walk follows the attributes of the record itself while the blanking goes to the copy at
    // the same offset from the header.
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
        if (NonResident(a)) continue;
        const uint32_t offset = uint32_t(ValueOf(a) - r.Header());
        const uint32_t type = AttrTypeOf(a), length = ValueLength(a);
        // The last-access time is the 8 bytes at 0x18 of standard information and at 0x20 of a
        // file name. The length tests keep the blanking inside the value, and a shorter one is
        // hashed as it stands.
        if (type == kStandardInformation && length >= 0x30)
            std::memset(copy.data() + offset + 0x18, 0, 8);
        else if (type == kFileName && length > 0x41)
            std::memset(copy.data() + offset + 0x20, 0, 8);
    }
    md5.Update(copy.data(), copy.size());
}

// One allocated stretch of file data, in clusters.
struct DataRun {
    uint32_t lcn, length;
};

// Appends the allocated runs of the record's non-resident data attributes, named streams included.
// Both outputs accumulate over calls, so one pair can serve a base record and its extensions; any
// is set even when every run is sparse.
void CollectRuns(NTFSProcessor& p, FileRecord& r, std::vector<DataRun>& runs, bool& any) {
    for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
        if (AttrTypeOf(a) != kData || !NonResident(a)) continue;
        any = true;
        RunDecoder d(p.Clusters(), a);
        uint32_t lcn, length;
        while (d.Next(lcn, length))
            if (lcn != kNoLcn) runs.push_back(DataRun{lcn, length});
    }
}

}  // namespace

// On entry items and item_hashes hold the previous image's digests, on return the new ones: 16
// bytes per set bit of items, in record order. unchanged receives the clusters of files whose
// digest is the same in both.
void NTFSProcessor::GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& item_hashes,
                                       Bitmap& unchanged) {
    std::vector<uint64_t> listed;
    ReadSnapshotList(listed);
    LoadMft();
    Bitmap in_use;
    {
        FileRecord r0(*this);
        r0.Load(0);
        AttributeEnumerator en(*this, r0);
        LoadBitmap(in_use, recordCount_, false, en, kBitmapAttr, nullptr, 0,
                   Err::MftBitmapCorrupted);
    }
    // Files the snapshot reports as open are never digested.
    std::vector<uint32_t> reported;
    // References whose record number needs the high part, lies past the MFT or is not in use are
    // dropped.
    for (uint64_t ref : listed) {
        if (RefHigh(ref) != 0) continue;
        const uint32_t n = RefRecord(ref);
        if (n < recordCount_ && in_use.Test(n)) reported.push_back(n);
    }
    // Sorted for the binary search in is_reported.
    std::sort(reported.begin(), reported.end());
    reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
    Bitmap todo;
    todo.CopyFrom(in_use);
    for (uint32_t n : reported) todo.Assign(n, false);
    auto is_reported = [&](uint32_t n) {
        return std::binary_search(reported.begin(), reported.end(), n);
    };
    // The previous digests, unless they do not match their vector.
    const bool previous_valid = item_hashes.size() == 16 * items.CountSet(0);

    Bitmap result;
    result.Init(blockCount_);
    Bitmap has_digest;
    has_digest.Init(recordCount_);
    std::vector<uint8_t> digests;

    FileRecord base(*this), other(*this);
    SectorBuffer batch(512 * 512, 512);
    const uint32_t spc = sectorsPerBlock_, rs = recordSectors_;
    const uint32_t most = std::max<uint32_t>(1, 512 / rs);
    // Starts at record 16, since the first 16 are set aside for the volume's own metadata files.
    uint32_t n =
        todo.FindSet(16, 0) == Bitmap::kNone ? recordCount_ : uint32_t(todo.FindSet(16, 0));
    while (n < recordCount_) {
        // A batch along the MFT run from the next record to digest.
        uint64_t vcn, skip;
        // Finds the cluster of record n and the sector within it. With 2-sector records and
        // 8-sector clusters, record 21 starts at sector 42, which is cluster 5, skip 2.
        if (rs <= spc) {
            vcn = uint64_t(n) * rs / spc;
            skip = uint64_t(n) * rs % spc;
        } else {
            vcn = uint64_t(n) * (rs / spc);
            skip = 0;
        }
        uint32_t lcn = kNoLcn, left = 0;
        if (vcn <= UINT32_MAX) mftRuns_.Lookup(uint32_t(vcn), lcn, left);
        if (left == 0 || lcn == kNoLcn) Raise(COMMON_HERE, Err::InvalidFileReference);
        // Takes as many whole records as fit in the rest of the run, the buffer and the MFT. With
        // 3 clusters of 8 sectors left, skip 2 and 2-sector records, that is 22 / 2 = 11.
        uint64_t k =
            std::min<uint64_t>({(uint64_t(left) * spc - skip) / rs, most, recordCount_ - n});
        // The run ends before one whole record does, as when 1 cluster of 1 sector is left for a
        // 2-sector record, so this record is read by itself.
        if (k == 0) {
            ReadRecord(batch.Data(), n);
            k = 1;
        } else {
            ReadSectors(uint64_t(lcn) * spc + skip, k * rs, batch.Data());
        }
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t m = n + i;
            // A batch is contiguous, so it can also hold free, reported or otherwise unwanted
            // records.
            if (!todo.Test(m)) continue;
            base.Unload();
            base.Load(m, batch.Data() + uint64_t(i) * rs * 512);
            if (!base.InUse()) Raise(COMMON_HERE, Err::MftBitmapCorrupted);
            // An extension record gets no digest of its own. It is hashed with its base record, so
            // here only its back reference is checked.
            if (!base.IsBase()) {
                const uint64_t b = base.BaseReference();
                if (RefHigh(b) != 0 || RefRecord(b) >= recordCount_ ||
                    (!in_use.Test(RefRecord(b)) && !is_reported(RefRecord(b))))
                    Raise(COMMON_HERE, Err::InvalidFileReference);
                continue;
            }
            if (base.IsDirectory()) continue;
            uint8_t* list = base.FindAttr(kAttributeList, 0, nullptr, 0);
            uint8_t* resident = nullptr;
            bool non_resident = false;
            for (uint8_t* a = base.Atributes(); a; a = base.Next(a)) {
                if (AttrTypeOf(a) != kData) continue;
                if (NonResident(a))
                    non_resident = true;
                else if (NameLength(a) == 0)
                    resident = a;
            }
            // Goes on only if the base record has non-resident data, or has an attribute list and
            // no unnamed resident data, in which case the data may lie in extension records.
            if (!non_resident && !(list && !resident)) continue;
            Md5 md5;
            md5.Init();
            AddNormalised(md5, base);
            std::vector<DataRun> runs;
            bool any = false;
            CollectRuns(*this, base, runs, any);
            if (list) {
                AttributeEnumerator en(*this, base);
                // The extension records, each with one sequence number.
                std::vector<std::pair<uint32_t, uint64_t>> extensions;
                const uint8_t* l = en.List();
                // Each entry gives its own length at offset 4, which is the step to the next.
                for (uint32_t at = 0; at < en.ListLength(); at += GetLe16(l + at + 4)) {
                    const uint64_t ref = GetLe64(l + at + 0x10);
                    const uint32_t type = GetLe32(l + at);
                    const uint32_t r = RefRecord(ref);
                    if (r == m) continue;
                    // The file itself is not reported as open, so an extension record that is
                    // reported, or is not in use, contradicts the bitmap or the list.
                    if (!in_use.Test(r) || is_reported(r))
                        Raise(COMMON_HERE, Err::InvalidFileReference);
                    auto it = std::find_if(extensions.begin(), extensions.end(),
                                           [&](const auto& e) { return e.first == r; });
                    // Several entries may name the same record, which is kept once; a second
                    // sequence number for it is an error.
                    if (it != extensions.end()) {
                        if (RefSequence(it->second) != RefSequence(ref))
                            Raise(COMMON_HERE, Err::InvalidFileReference);
                    } else if (type == kStandardInformation || type == kFileName || type == kData) {
                        extensions.emplace_back(r, ref);
                    }
                }
                // Hashing by record number makes the digest independent of the order in which the
                // list names the records.
                std::sort(extensions.begin(), extensions.end());
                for (const auto& e : extensions) {
                    other.Unload();
                    other.Load(e.first);
                    other.CheckReference(e.second);
                    // The link must hold both ways: the list names the extension, and the
                    // extension names this file as its base.
                    if (other.IsBase() || RefRecord(other.BaseReference()) != m)
                        Raise(COMMON_HERE, Err::InvalidFileReference);
                    AddNormalised(md5, other);
                    CollectRuns(*this, other, runs, any);
                }
            }
            // Without a non-resident data attribute there are no clusters to skip, so the file
            // gets no digest.
            if (!any) continue;
            uint8_t digest[16];
            md5.Final(digest);
            // Records are visited in ascending order, so appending keeps the digests in step with
            // the set bits.
            has_digest.Assign(m, true);
            digests.insert(digests.end(), digest, digest + 16);
            if (!previous_valid || !items.Test(m)) continue;
            // The number of set bits before m is the position of its old digest. With bits 20, 25
            // and 31 set, record 31 has index 2, bytes 32 to 47.
            const uint64_t index = items.CountSet(0, m);
            if (std::memcmp(item_hashes.data() + 16 * index, digest, 16) != 0) continue;
            // A cluster belongs to one run only, so one already marked, by this file or an earlier
            // one, means the run lists conflict.
            for (const DataRun& run : runs) {
                if (result.CountSet(run.lcn, uint64_t(run.lcn) + run.length) != 0)
                    Raise(COMMON_HERE, Err::RunlistCorrupted);
                result.SetRange(run.lcn, uint64_t(run.lcn) + run.length, true);
            }
        }
        const uint64_t next = todo.FindSet(uint64_t(n) + k, 0);
        n = next == Bitmap::kNone ? recordCount_ : uint32_t(next);
    }
    // The caller's three arguments are only read up to this point, because the comparison needs
    // the old bits and digests until the last record is done.
    std::swap(items, has_digest);
    item_hashes = std::move(digests);
    std::swap(unchanged, result);
}

}  // namespace resizer
