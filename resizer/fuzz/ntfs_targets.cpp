/*
 * Treats the input as one file record and drives it through loading, the attribute walk, run list
 * decoding, index node checks and saving. Geometry comes from the first byte, so one corpus covers
 * several record and cluster sizes. The first processor error ends the run, and the steps after it
 * are not reached for that input.
 */
#include "resizer/fuzz/ntfs_targets.h"

#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer::Fuzz {

int NtfsRecord(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the record size (1 to 4 sectors) and the
    // cluster size; the rest is the record, zero-padded.
    const uint32_t record_sectors = 1u + (data[0] & 3);
    // The shift gives 1 to 128 sectors. A first byte of 0x0D means 2 sectors a record (13 & 3 = 1,
    // plus 1) and 8 a cluster (13 >> 2 = 3).
    const uint32_t spc = 1u << ((data[0] >> 2) & 7);
    std::vector<uint8_t> record(record_sectors * 512, 0);
    std::memcpy(record.data(), data + 1, std::min(size - 1, record.size()));
    try {
        NTFSProcessor p;
        p.UseGeometry(record_sectors, spc, 4096, 64);
        FileRecord r(p);
        r.Load(20, record.data());
        if (!r.InUse()) return 0;
        Bitmap owned(4096);
        for (uint8_t* a = r.Atributes(); a; a = r.Next(a)) {
            if (Ntfs::NonResident(a)) {
                const uint64_t lowest = Ntfs::LowestVcn(a);
                if (lowest > UINT32_MAX) continue;
                CountingRunlist runs(p.Clusters(), a, uint32_t(lowest));
                StoredRunlist stored;
                uint32_t lcn, length;
                uint64_t vcn = lowest;
                while (runs.Next(lcn, length)) {
                    // A list that starts later than VCN 0 gets a leading entry without an LCN:
                    // with lowest 16, entry 0 spans 16 clusters and the first real run follows at
                    // 16.
                    if (vcn == lowest && vcn != 0) stored.Add(0, Ntfs::kNoLcn, uint32_t(vcn));
                    stored.Add(uint32_t(vcn), lcn, length);
                    vcn += length;
                }
                stored.SortByLcn();
                stored.MarkInBitmap(owned, 1);
                for (uint32_t i = 0; i < 8; ++i) (void)runs.ReqBlocks(i);
            } else if (Ntfs::AttrTypeOf(a) == Ntfs::kIndexRoot && Ntfs::ValueLength(a) >= 0x20) {
                CheckIndexNode(Ntfs::ValueOf(a) + 0x10, Ntfs::ValueLength(a) - 0x10, 1, nullptr);
            }
        }
        if (r.IsBase()) {
            AttributeEnumerator en(p, r);
            en.EnumAttrs(Ntfs::kFileName, [](uint8_t*, FileRecord&) {});
            (void)en.FindAttr(Ntfs::kData, 0, nullptr, 0);
        }
        r.Save(record.data());
    } catch (const Error&) {
    }
    return 0;
}

}  // namespace resizer::Fuzz
