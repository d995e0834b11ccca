// The table handlers over hand-made tables: entry layouts, runs, free
// searches, allocation, freeing and the mirroring of the copies.
#include <gtest/gtest.h>

#include <memory>

#include "fat_image.h"
#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/fat/fat_table.h"
#include "testkit/temp_dir.h"

namespace {

using FatTest::BootParams;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// Drives the FAT12, FAT16 and FAT32 table handlers over images built in memory and compares both
// the driver's answers and the bytes left on disk. A test patches the table copies in a Volume,
// calls Open to write the image out and put a driver over it, changes entries, and calls Disk to
// close everything and read the file back. Patches therefore belong before Open, and a test that
// expects its changes on disk calls Flush before Disk.
uint32_t FatSize(const BootParams& p) {
    return p.fat16_size ? p.fat16_size : p.fat32_size;
}

// The order of the members matters: path is made from tmp, and destruction runs backwards, so the
// driver goes before the mapper and the file below it, and the folder goes last.
struct Volume {
    TestSupport::TempDir tmp;
    std::string path = tmp.File("fat.img");
    BootParams params;
    std::vector<uint8_t> image;
    std::unique_ptr<Fdisk::ImageFileDisk> file;
    std::unique_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapper;
    std::unique_ptr<FATDriver> driver;

    explicit Volume(const BootParams& p) : params(p), image(FatTest::Image(p, p.total)) {}
    // Offset of a byte of table copy `copy`.
    size_t At(uint32_t copy, size_t byte) const {
        // With 1 reserved sector and tables of 20 sectors, byte 14 of copy 1 would lie at (1 + 20)
        // * 512 + 14 = 10766.
        return (params.reserved + size_t(copy) * FatSize(params)) * 512 + byte;
    }
    // Changes the image in memory only, and in every copy, so that the driver starts from tables
    // that agree.
    void Set16(uint32_t n, uint16_t v) {
        for (uint32_t c = 0; c < params.fats; ++c) PutLe16(&image[At(c, n * 2)], v);
    }
    void Set32(uint32_t n, uint32_t v) {
        for (uint32_t c = 0; c < params.fats; ++c) PutLe32(&image[At(c, n * 4)], v);
    }
    // Builds the stack from the bottom up, as each layer is given a pointer to the one below. A
    // refused volume throws, since there is no driver to refer to.
    FATDriver& Open() {
        FatTest::WriteFile(path, image);
        file = std::make_unique<Fdisk::ImageFileDisk>(path);
        mapper = std::make_unique<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(file.get());
        driver.reset(FATDriver::TryCreate(mapper.get(), 0, params.total, nullptr));
        if (!driver) throw std::runtime_error("refused");
        return *driver;
    }
    // Closes from the top down, because the driver still uses the mapper and the mapper the file.
    // The reference Open returned is dead afterwards.
    std::vector<uint8_t> Disk() {
        driver.reset();
        mapper.reset();
        file.reset();
        return FatTest::ReadFile(path);
    }
};

TEST(FatTable, Fat12EntriesKeepTheirNeighboursHalfBytes) {
    Volume v(FatTest::Fat16Layout(1000));
    for (uint32_t c = 0; c < 2; ++c) {
        // FAT12 entry n starts at byte n * 3 / 2. Entry 2 takes byte 3 and the low half of byte 4;
        // entry 5 takes the high half of byte 7 and all of byte 8.
        v.image[v.At(c, 3)] = 0xBC;  // entry 2 = 0xABC
        v.image[v.At(c, 4)] = 0x0A;
        v.image[v.At(c, 7)] = 0x70;  // entry 5 = 0x987
        v.image[v.At(c, 8)] = 0x98;
    }
    FATDriver& d = v.Open();
    ASSERT_EQ(d.TableWidth(), FATDriver::Width::Fat12);
    d.Handler().SetEntry(3, 0x123);
    d.Handler().SetEntry(4, 0x456);
    EXPECT_EQ(d.Handler().Entry(2), 0xABCu);
    EXPECT_EQ(d.Handler().Entry(3), 0x123u);
    EXPECT_EQ(d.Handler().Entry(4), 0x456u);
    EXPECT_EQ(d.Handler().Entry(5), 0x987u);
    d.Flush();
    std::vector<uint8_t> disk = v.Disk();
    // Byte 4 joins the 3 of 0x123 with the A of entry 2, and byte 7 joins the 7 of entry 5 with
    // the 4 of 0x456. A handler that stored whole bytes would spoil a neighbour here.
    const uint8_t want[] = {0xBC, 0x3A, 0x12, 0x56, 0x74, 0x98};
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(disk[v.At(c, 3 + i)], want[i]) << c;
}

TEST(FatTable, RunsStopAtEndMarksAndTableSectors) {
    Volume v(FatTest::Fat16Layout(5000));
    // A sector of 512 bytes holds 256 entries of 16 bits, so this chain crosses into the second
    // table sector at entry 256 and comes back as two runs although its clusters are consecutive.
    for (uint32_t n = 250; n < 260; ++n) v.Set16(n, uint16_t(n + 1));
    v.Set16(260, 0xFFFF);
    v.Set16(10, 11);
    v.Set16(11, 0xFFF7);  // bad-cluster mark
    // Cluster numbers start at 2, so the link to 1 leads nowhere and the run holds cluster 20
    // alone.
    v.Set16(20, 1);
    FATDriver& d = v.Open();
    ASSERT_EQ(d.TableWidth(), FATDriver::Width::Fat16);
    struct Case {
        uint32_t first;
        // Pairs of first cluster and end, the end not included: {10, 12} is clusters 10 and 11.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    } cases[] = {
        {250, {{250, 256}, {256, 261}}},  // one chain, two table sectors
        {10, {{10, 12}}},
        {20, {{20, 21}}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const ClusterRun& r : d.ChainRuns(c.first)) got.emplace_back(r.first, r.end);
        EXPECT_EQ(got, c.runs);
    }
}

TEST(FatTable, FreeSearchWrapsOnlyWhenAsked) {
    for (bool fat12 : {true, false}) {
        SCOPED_TRACE(fat12);
        // The width follows from the number of clusters: below 4085 the volume is FAT12, so 1000
        // and 5000 give the two kinds.
        Volume v(FatTest::Fat16Layout(fat12 ? 1000 : 5000));
        FATDriver& d = v.Open();
        // Data clusters are numbered from 2 to ClusterCount() + 1. All but cluster 3 are taken.
        for (uint32_t n = 2; n < d.ClusterCount() + 2; ++n)
            if (n != 3) d.Handler().SetEntry(n, 0xFFFFFFFFu);
        ClusterRun run{0, 0, 10};
        EXPECT_FALSE(d.Handler().FindFreeRun(run, false));
        run = {0, 0, 10};
        ASSERT_TRUE(d.Handler().FindFreeRun(run, true));
        EXPECT_EQ(run.first, 3u);
        EXPECT_EQ(run.end, 4u);
        EXPECT_EQ(d.Handler().CountFree(), 1u);
        // Takes the last free cluster, so the next call has to throw.
        EXPECT_EQ(d.AllocateCluster(), 3u);
        try {
            d.AllocateCluster();
            ADD_FAILURE() << "a full volume allocated";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x40004u);
        }
    }
}

TEST(FatTable, Fat32KeepsTheReservedTopBits) {
    Volume v(FatTest::Fat32Layout(1000));
    v.Set32(2, 0x0FFFFFFF);
    v.Set32(5, 0xF0000000);  // free: only the low 28 bits count
    v.Set32(6, 0xF0000009);
    FATDriver& d = v.Open();
    // Clusters 2 and 6 are in use. Entry 5 counts as free in spite of its top bits.
    EXPECT_EQ(d.Handler().CountFree(), 1000u - 2);
    EXPECT_EQ(d.Handler().Entry(6), 9u);
    d.Handler().SetEntry(6, 7);
    d.Handler().SetEntry(5, 0xFFFFFFFFu);
    d.Flush();
    std::vector<uint8_t> disk = v.Disk();
    for (uint32_t c = 0; c < 2; ++c) {
        // The new 28-bit value is joined with the old top four bits: 0xF0000000 and 7 give
        // 0xF0000007.
        EXPECT_EQ(GetLe32(&disk[v.At(c, 6 * 4)]), 0xF0000007u);
        EXPECT_EQ(GetLe32(&disk[v.At(c, 5 * 4)]), 0xFFFFFFFFu);
    }
}

TEST(FatTable, AllocationIsNextFitAndFreeingCountsBack) {
    Volume v(FatTest::Fat16Layout(5000));
    for (uint32_t n = 2; n < 5; ++n) v.Set16(n, 0xFFFF);
    v.Set16(30, 31);
    v.Set16(31, 30);  // a loop on a damaged volume
    FATDriver& d = v.Open();
    const uint32_t free = d.FreeClusterCount(true);
    // The three end marks and the two clusters of the loop are in use.
    EXPECT_EQ(free, 5000u - 5);
    const uint32_t a = d.AllocateCluster();
    const uint32_t b = d.AllocateCluster();
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);
    // Linking two clusters that are already allocated must leave the free count alone.
    d.Handler().SetEntry(a, b);
    EXPECT_EQ(d.FreeClusterCount(true), free - 2);
    try {
        d.ChainRuns(30);
        ADD_FAILURE() << "a looping chain was walked";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x4000du);
    }
    // Unlike ChainRuns, freeing accepts the loop and gives back 30 and 31 once each. With a and b
    // that makes four, and cluster 0 adds nothing: free - 2 + 4 = free + 2.
    d.FreeChain(30);
    d.FreeChain(a);
    d.FreeChain(0);
    EXPECT_EQ(d.FreeClusterCount(true), free + 2);
    EXPECT_EQ(d.Handler().CountFree(), free + 2);
}

// Freeing a chain of n clusters gives n back to the free count, and the
// changed data of its clusters that nothing refers to any longer never
// reaches the disk: the clusters hold what they held before.
TEST(FatTable, AFreedChainsChangedDataStaysOffTheDisk) {
    for (bool fat12 : {true, false}) {
        SCOPED_TRACE(fat12 ? "FAT12" : "FAT16");
        Volume v(FatTest::Fat16Layout(fat12 ? 1000 : 5000));
        FATDriver& d = v.Open();
        const uint32_t first = d.AllocateRun(3);
        const uint32_t free = d.FreeClusterCount(true);
        // Puts the allocation on disk first, so that only the cluster data is still unwritten when
        // the chain is freed.
        d.Flush();
        for (uint32_t c = first; c < first + 3; ++c) {
            FileSys::BlockHandle h =
                FileSys::GetBlock(&d, d.ClusterSector(c), d.SectorsPerCluster(), false);
            std::memset(h.Data(), 0xEE, d.ClusterBytes());
            h.MarkDirty();
        }
        d.FreeChain(first);
        EXPECT_EQ(d.FreeClusterCount(true), free + 3);
        EXPECT_EQ(d.Handler().CountFree(), free + 3);
        // Worked out before Disk, which destroys the driver.
        const uint64_t data = d.ClusterSector(first) * 512;
        const std::vector<uint8_t> after = v.Disk();
        for (uint64_t at = data; at < data + 3 * 512; ++at)
            ASSERT_EQ(after[size_t(at)], 0) << "byte " << at - data << " of the freed data";
    }
}

TEST(FatTable, MirroringFollowsTheExtendedFlags) {
    struct Case {
        uint16_t flags;
        // Bit 0x80 turns mirroring off and the low bits then name the one active copy: 0x81 writes
        // only copy 1, 0x80 only copy 0.
        bool copy0, copy1;
    } cases[] = {{0x00, true, true}, {0x81, false, true}, {0x80, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        BootParams p = FatTest::Fat32Layout(1000);
        p.flags = c.flags;
        Volume v(p);
        FATDriver& d = v.Open();
        d.Handler().SetEntry(7, 9);
        d.Flush();
        std::vector<uint8_t> disk = v.Disk();
        EXPECT_EQ(GetLe32(&disk[v.At(0, 7 * 4)]) == 9, c.copy0);
        EXPECT_EQ(GetLe32(&disk[v.At(1, 7 * 4)]) == 9, c.copy1);
    }
}

TEST(FatTable, AFailedCopyWriteIsReportedAndKeptDirty) {
    Volume v(FatTest::Fat16Layout(5000));
    FATDriver& d = v.Open();
    d.Handler().SetEntry(7, 9);
    // The second copy's first sector refuses every write.
    const uint64_t copy1 = v.params.reserved + v.params.fat16_size;
    v.mapper->AddError(3, copy1, 1,
                       std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x31));
    // The second round shows that the sector stayed dirty: had the first failure cleared the mark,
    // this Flush would have nothing to write and would succeed.
    for (int round = 0; round < 2; ++round) {
        try {
            d.Flush();
            ADD_FAILURE() << "a failed copy write was reported as success";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x40003u);
        }
    }
}

}  // namespace
