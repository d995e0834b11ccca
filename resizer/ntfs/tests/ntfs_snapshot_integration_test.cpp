// The snapshot scan through a scripted snapshot that serves a frozen copy
// of the volume while the test writes to the original through ntfs-3g:
// the statistics and used clusters are those of the moment of the copy,
// also when the snapshot hands out watched units (records before their
// MFT-bitmap cluster) out of order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "resizer/ntfs/tests/scripted_snapshot.h"

namespace {

using namespace resizer;
using namespace NtfsTest;

struct Stats {
    uint32_t files = 0, directories = 0, links = 0, log = 0, req0 = 0;
    uint64_t free = 0, data = 0;
    Bitmap used;
};

Stats Of(NTFSProcessor& p) {
    Stats s;
    s.files = p.FileCount();
    s.directories = p.DirectoryCount();
    s.links = p.ExtraHardLinks();
    s.log = p.LogFileClusters();
    s.req0 = p.ReqBlocks(0);
    s.free = p.FreeBlocks();
    s.data = p.DataBytes();
    p.GetBitmap(s.used);
    return s;
}

void ExpectSame(const Stats& a, const Stats& b) {
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.directories, b.directories);
    EXPECT_EQ(a.links, b.links);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.req0, b.req0);
    EXPECT_EQ(a.free, b.free);
    EXPECT_EQ(a.data, b.data);
    ASSERT_EQ(a.used.Size(), b.used.Size());
    EXPECT_EQ(std::memcmp(a.used.Data(), b.used.Data(), a.used.StorageBytes()), 0);
}

class NtfsSnapshotIntegration : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NtfsSnapshotIntegration, StatisticsOfTheMomentOfTheSnapshot) {
    const std::string missing = MissingForFill();
    if (!missing.empty()) return TestSupport::Skip(missing);
    const uint32_t cluster = GetParam();
    TestSupport::TempDir dir;
    const std::string image = dir.File("live.img");
    ASSERT_EQ(MakeNtfs(image, 96u << 20, cluster), "");
    ASSERT_EQ(FillVolume(image, nullptr), "");
    const std::string frozen = dir.File("frozen.img");
    std::filesystem::copy_file(image, frozen);
    Stats expected;
    std::vector<uint64_t> pending;
    {
        Opened o = Open(frozen);
        o.p->ReadSuperblock();
        o.p->ReadControlStructures(0, nullptr);
        expected = Of(*o.p);
        // Units the snapshot reports as about to change: a user record,
        // the root directory, the first MFT-bitmap cluster and a cluster
        // of the cluster bitmap.
        const uint32_t spc = o.p->SectorsPerBlock();
        const uint32_t unit = o.p->RecordSectors() <= spc ? o.p->RecordSectors() : spc;
        auto record_unit = [&](uint32_t n) {
            const uint64_t sector = uint64_t(n) * o.p->RecordSectors();
            uint32_t lcn, left;
            o.p->MftRuns().Lookup(uint32_t(sector / spc), lcn, left);
            return (uint64_t(lcn) * spc + sector % spc) / unit;
        };
        auto first_lcn = [&](uint32_t record, uint32_t type) {
            FileRecord r(*o.p);
            r.Load(record);
            RunDecoder d(o.p->Clusters(), r.FindAttr(type, 0, nullptr, 0));
            uint32_t lcn, length;
            EXPECT_TRUE(d.Next(lcn, length));
            return lcn;
        };
        pending = {record_unit(40), record_unit(5),
                   uint64_t(first_lcn(0, Ntfs::kBitmapAttr)) * spc / unit,
                   uint64_t(first_lcn(6, Ntfs::kData)) * spc / unit, record_unit(41)};
    }
    // The original moves on.
    ASSERT_EQ(WithMounted(image, {},
                          [](const std::string& m) {
                              for (int i = 0; i < 50; ++i)
                                  std::ofstream(m + "/later" + std::to_string(i))
                                      << std::string(9000, 'l');
                              std::filesystem::remove_all(m + "/small");
                          }),
              "");
    auto frozen_disk = TestSupport::ImageDisk::Open(frozen);
    ScriptedSnapshot snapshot(&frozen_disk);
    snapshot.pending.assign(pending.begin(), pending.end());
    NTFSProcessor p;
    p.SetPlacement(&snapshot, 512, 0, snapshot.SectorCount(), nullptr, nullptr, nullptr);
    p.ReadSuperblock();
    try {
        p.PrepareSnapshot();
    } catch (const Common::Error& e) {
        FAIL() << std::hex << e.Code();
    }
    EXPECT_EQ(snapshot.kind, 1u);
    EXPECT_GT(snapshot.watched.CountSet(0), 0u);
    EXPECT_TRUE(snapshot.pending.empty());
    EXPECT_EQ(p.AccountedClusters().CountSet(0), p.Clusters());
    ExpectSame(Of(p), expected);

    // The live volume now differs.
    Opened live = Open(image);
    live.p->ReadSuperblock();
    live.p->ReadControlStructures(0, nullptr);
    EXPECT_NE(live.p->FileCount(), expected.files);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsSnapshotIntegration, ::testing::Values(512u, 4096u));

}  // namespace
