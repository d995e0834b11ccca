// The object view's walk (computer -> disks -> regions) over image files
// made by the outside tools: what every disk shows, judged by what sgdisk
// and sfdisk list and by the file systems mkfs made.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/backup/errors_image.h"

using namespace TestSupport;
using namespace DaProcessor;
namespace P = DaParam;
using Processor::AutoRef;
using Processor::QueryFrom;

namespace {

std::string A(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

struct Region {
    bool partition = false;
    uint64_t first = 0, count = 0;
    uint8_t type = 0;
    uint32_t fs = 0;
    uint32_t fs_error = 0;
    std::string label;
};

struct ShownDisk {
    bool easy = false;
    uint64_t sectors = 0;
    std::vector<Region> regions;
};

// Every disk the browser gives and every region under it.
std::vector<ShownDisk> Walk() {
    std::vector<ShownDisk> out;
    DaBrowser browser;
    for (auto disks = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
         disks->HasCurrent(); disks->StepForward()) {
        AutoRef<Processor::Interface> d = disks->Current();
        AutoRef<Disk> disk = QueryFrom<Disk>(d.Raw());
        if (!disk) continue;
        ShownDisk shown;
        shown.easy = disk->IsEasyVolumes();
        shown.sectors = disk->SectorCount();
        BrowserIterator regions(QueryFrom<Processor::BrowserItem>(d.Raw()).Raw());
        for (int guard = 0; regions.HasCurrent() && guard < 256; regions.Next(), ++guard) {
            AutoRef<Processor::Interface> r = regions.Current();
            AutoRef<DiskSpace> space = QueryFrom<DiskSpace>(r.Raw());
            if (!space) continue;
            Region region;
            region.first = space->FirstSector();
            region.count = space->SectorCount();
            if (AutoRef<Partition> p = QueryFrom<Partition>(r.Raw())) {
                region.partition = true;
                region.type = p->PartitionType();
                region.fs = p->FileSystem();
                region.fs_error = p->FileSystemError();
                region.label = A(p->Label());
            }
            shown.regions.push_back(region);
        }
        out.push_back(shown);
    }
    return out;
}

class BrowserOverImages : public LayerTest {
protected:
    void SetUp() override { SetFsRegistry(&TheResizerRegistry()); }
    void TearDown() override {
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
    }
    RegisteredProcessors processors_;
};

// sgdisk's table: first sector, sector count and type code of each entry.
struct Listed {
    uint64_t start, size;
    uint32_t code;
};
std::vector<Listed> SgdiskList(const std::string& img) {
    std::vector<Listed> listed;
    std::istringstream out(RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(out, line);) {
        std::istringstream words(line);
        unsigned n = 0;
        uint64_t first = 0, last = 0;
        double amount = 0;
        std::string unit, code;
        if (!(words >> n >> first >> last >> amount >> unit >> code)) continue;
        listed.push_back({first, last - first + 1, uint32_t(std::stoul(code, nullptr, 16))});
    }
    return listed;
}

void Dd(const std::string& from, const std::string& to, uint64_t seek) {
    ASSERT_FALSE(RunOutput({"dd", "if=" + from, "of=" + to, "bs=512",
                            "seek=" + std::to_string(seek), "conv=notrunc", "status=none"})
                     .empty());
}

}  // namespace

// A GPT disk as sgdisk makes it, with EFI system, Microsoft reserved, basic
// data (NTFS) and Linux (ext3) partitions: the walk reaches every partition
// but the reserved one, with sgdisk's start and size, its file system and
// its label.
TEST_F(BrowserOverImages, GptPartitionsReachTheWalk) {
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("mke2fs");
    const std::string img = MakeImage("browse_gpt4.img", 64ull << 20);
    ASSERT_FALSE(
        RunOutput({"sgdisk",  "-n", "1:2048:+16M", "-t", "1:EF00",   "-c", "1:EFI system", "-n",
                   "2:0:+4M", "-t", "2:0C01",      "-n", "3:0:+24M", "-t", "3:0700",       "-c",
                   "3:Data",  "-n", "4:0:+16M",    "-t", "4:8300",   "-c", "4:Linux",      img})
            .empty());
    const std::vector<Listed> listed = SgdiskList(img);
    ASSERT_EQ(listed.size(), 4u);
    const std::string ntfs = MakeImage("browse_gpt4_ntfs.img", listed[2].size * 512);
    ASSERT_FALSE(RunOutput({"mkntfs", "-Q", "-F", "-q", "-L", "WINDATA", "-p",
                            std::to_string(listed[2].start), ntfs})
                     .empty());
    // The ext2/ext3 processor reads 128-byte inodes.
    const std::string ext3 = MakeImage("browse_gpt4_ext3.img", listed[3].size * 512);
    ASSERT_FALSE(RunOutput({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-L", "linroot", ext3})
                     .empty());
    Dd(ntfs, img, listed[2].start);
    Dd(ext3, img, listed[3].start);
    ASSERT_TRUE(Open({img}));
    // The collecting disk of the GPT volumes is walked while it is shown.
    da_set_param(P::kEasyVolShow, 1);

    const std::vector<ShownDisk> disks = Walk();
    std::vector<Region> volumes;
    bool sawGptDisk = false;
    for (const ShownDisk& d : disks) {
        if (d.easy) {
            volumes = d.regions;
        } else {
            // The GPT disk itself shows its protective table and no free
            // regions: what lies free is the GPT's own to place.
            sawGptDisk = true;
            EXPECT_EQ(d.sectors, 64ull << 11);
            for (const Region& r : d.regions) EXPECT_FALSE(r.partition);
        }
    }
    EXPECT_TRUE(sawGptDisk);
    ASSERT_EQ(volumes.size(), 3u) << "every partition but the Microsoft reserved one";
    const std::vector<std::pair<uint32_t, std::string>> file_systems{
        {DaFs::kNone, ""}, {DaFs::kNtfs, "WINDATA"}, {DaFs::kExt3, "linroot"}};
    for (size_t i = 0, k = 0; i < listed.size(); ++i) {
        if (listed[i].code == 0x0C01) continue;
        ASSERT_LT(k, volumes.size());
        EXPECT_TRUE(volumes[k].partition) << i;
        EXPECT_EQ(volumes[k].first, listed[i].start) << i;
        EXPECT_EQ(volumes[k].count, listed[i].size) << i;
        EXPECT_EQ(volumes[k].fs, file_systems[k].first) << i;
        EXPECT_EQ(volumes[k].fs_error, 0u) << i;
        EXPECT_EQ(volumes[k].label, file_systems[k].second) << i;
        ++k;
    }
}

// A partition that mkfs.ext2 made shows as ext2 with its label, whether
// its processor takes it (128-byte inodes) or refuses its version (the
// 256-byte inodes of mkfs's defaults here): a refused volume still shows
// its name.
TEST_F(BrowserOverImages, Ext2PartitionShowsItsLabel) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.ext2");
    REQUIRE_TOOL("dumpe2fs");
    struct Case {
        std::vector<std::string> options;
        uint32_t inode_bytes;
        uint32_t fs_error;
    };
    const Case cases[] = {{{}, 256, resizer::Err::UnsupportedFsVersion}, {{"-I", "128"}, 128, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inode_bytes);
        const std::string img =
            MakeImage("browse_ext2_" + std::to_string(n++) + ".img", 32ull << 20);
        ASSERT_TRUE(Sfdisk(img, "label: dos\nstart=2048, size=20480, type=83\n"));
        std::vector<std::string> argv{"mkfs.ext2", "-q", "-F", "-L", "BOOT"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        for (const std::string& a : {std::string("-E"), "offset=" + std::to_string(2048ull * 512),
                                     img, std::string("10240")})
            argv.push_back(a);
        ASSERT_FALSE(RunOutput(argv).empty());
        // What mkfs made, as its own tools read it.
        const std::string part = MakeImage("browse_ext2_part.img", 10240ull * 1024);
        ASSERT_FALSE(RunOutput({"dd", "if=" + img, "of=" + part, "bs=512", "skip=2048",
                                "count=20480", "conv=notrunc", "status=none"})
                         .empty());
        const std::string header = RunOutput({"dumpe2fs", "-h", part});
        ASSERT_NE(header.find("Inode size:\t          " + std::to_string(c.inode_bytes)),
                  std::string::npos)
            << header;
        ASSERT_NE(header.find("Filesystem volume name:   BOOT"), std::string::npos) << header;

        ASSERT_TRUE(Open({img}));
        const std::vector<ShownDisk> disks = Walk();
        ASSERT_FALSE(disks.empty());
        std::vector<Region> partitions;
        for (const Region& r : disks[0].regions)
            if (r.partition) partitions.push_back(r);
        ASSERT_EQ(partitions.size(), 1u);
        EXPECT_EQ(partitions[0].first, 2048u);
        EXPECT_EQ(partitions[0].fs, DaFs::kExt2);
        EXPECT_EQ(partitions[0].fs_error, c.fs_error);
        EXPECT_EQ(partitions[0].label, "BOOT");
        da_shutdown();
    }
}

// A sparse 3 TiB MBR disk with a partition close to sector 2^32: the free
// regions between and after the partitions are listed; what an MBR cannot
// address (past sector 2^32 - 1) is left out, the last region ending at the
// last cylinder end below it.
TEST_F(BrowserOverImages, MbrDiskPast2TiBListsItsFreeRegions) {
    REQUIRE_TOOL("sfdisk");
    const uint64_t sectors = 3ull << 31;
    const std::string img = MakeImage("browse_3tib.img", sectors * 512);
    ASSERT_TRUE(Sfdisk(img,
                       "label: dos\n"
                       "start=2048, size=4096, type=83\n"
                       "start=4294000000, size=8192, type=83\n"));
    const std::vector<DumpEntry> dump = SfdiskEntries(img);
    ASSERT_EQ(dump.size(), 2u);
    ASSERT_TRUE(Open({img}));
    const std::vector<ShownDisk> disks = Walk();
    ASSERT_FALSE(disks.empty());
    EXPECT_EQ(disks[0].sectors, sectors);
    std::vector<std::pair<uint64_t, uint64_t>> partitions, free;
    for (const Region& r : disks[0].regions) {
        if (r.partition)
            partitions.emplace_back(r.first, r.count);
        else if (r.first > 0)
            free.emplace_back(r.first, r.count);
    }
    ASSERT_EQ(partitions.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(partitions[i], (std::pair{dump[i].start, dump[i].size})) << i;
    // Free space ends on a cylinder end; no cylinder is longer than 255
    // heads of 63 sectors.
    const uint64_t cylinder = 255 * 63;
    ASSERT_GE(free.size(), 2u);
    const auto between = std::find_if(free.begin(), free.end(), [&](const auto& f) {
        return f.first >= dump[0].start + dump[0].size && f.first < dump[1].start;
    });
    ASSERT_NE(between, free.end());
    EXPECT_LE(between->first + between->second, dump[1].start);
    const auto& last = free.back();
    EXPECT_GE(last.first, dump[1].start + dump[1].size);
    EXPECT_GT(last.second, 0u);
    EXPECT_LE(last.first + last.second, 1ull << 32);
    EXPECT_GT(last.first + last.second + cylinder, 1ull << 32) << "up to what the MBR addresses";
}

namespace {

// The ends of the walk: a computer without disks has no child at all, and
// a disk's walk ends once its current partition is gone from the plan,
// even when other partitions follow it; the caller's selection is as it
// was after every step.
TEST_F(BrowserOverImages, TheWalkEndsWhereNothingCanBeSelected) {
    ASSERT_TRUE(Open({}));
    {
        DaBrowser browser;
        auto disks = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
        ASSERT_TRUE(disks);
        EXPECT_FALSE(disks->HasCurrent()) << "no disk: at the end from the start";
    }
    da_shutdown();

    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("browse_gone.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,83\n16384,8192,83\n"));
    {
        // A computer's walk past its last disk does not start over.
        ASSERT_TRUE(Open({img}));
        DaBrowser browser;
        auto disks = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
        ASSERT_TRUE(disks && disks->HasCurrent());
        disks->StepForward();
        EXPECT_FALSE(disks->HasCurrent()) << "one disk";
        disks->StepForward();
        EXPECT_FALSE(disks->HasCurrent()) << "an ended walk of the disks stays ended";
        da_shutdown();
    }
    // What the caller has selected while the walk steps: no holder, or the
    // partition that follows the deleted one.
    for (const bool caller_holds_second : {false, true}) {
        SCOPED_TRACE(caller_holds_second ? "the second partition selected" : "no holder");
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        const std::vector<uint32_t> ids = PartitionIds();
        ASSERT_EQ(ids.size(), 2u);
        da_set_param(P::kHolder, 0);
        const da_value disk = da_get_param(P::kCurDisk);
        AutoRef<Holder> d = MakeDisk(uint32_t(disk));
        ASSERT_TRUE(d);
        BrowserIterator regions(QueryFrom<Processor::BrowserItem>(d.Raw()).Raw());
        std::vector<uint64_t> seen;
        AutoRef<Partition> first;
        for (int guard = 0; regions.HasCurrent() && guard < 16 && !first; ++guard) {
            AutoRef<DiskSpace> space = QueryFrom<DiskSpace>(regions.Current().Raw());
            ASSERT_TRUE(space);
            seen.push_back(space->FirstSector());
            first = QueryFrom<Partition>(space.Raw());
            if (!first) regions.Next();
        }
        ASSERT_TRUE(first) << "the walk reaches the first partition";
        EXPECT_EQ(seen.back(), 2048u);
        da_set_param(P::kId, ids[0]);
        da_set_param(P::kDelete, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        if (caller_holds_second)
            da_set_param(P::kId, ids[1]);
        else
            da_set_param(P::kHolder, 0);
        const da_value holder = da_get_param(P::kHolder);
        regions.Next();
        // Stepping on from where the plan no longer has a partition would
        // start the disk over (or jump to the caller's holder) and show
        // regions twice.
        EXPECT_FALSE(regions.HasCurrent()) << "the deleted partition cannot be stepped from";
        regions.Next();
        EXPECT_FALSE(regions.HasCurrent()) << "an ended walk stays ended";
        EXPECT_EQ(da_get_param(P::kCurDisk), disk);
        EXPECT_EQ(da_get_param(P::kHolder), holder);
        da_shutdown();
    }
}

}  // namespace
