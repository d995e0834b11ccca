// Volumes made by mkfs.fat and filled with mtools; what the driver reads is
// judged by fsck.fat -v and mtype.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>

#include "fat_image.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/block_cache.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/fat/fat_table.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// Builds FAT volumes, opens them with FATDriver over an image file and compares what the driver
// reports with what fsck.fat, mtype and mdir say about the same bytes. The geometry tests compare
// counts, widths and labels; the table tests follow cluster chains and lengthen one. RootBytes and
// FindShort find a directory entry without the driver's own directory code, and its first cluster
// is then handed to ChainRuns. Where the driver changes an image, driver and disk sit in an inner
// scope that ends before a tool reads the file.
struct Layout {
    int width;
    uint32_t sector_size;
    uint32_t sectors_per_cluster;
    uint32_t fats;
    uint64_t kib;
};

// Returns the first capture group, so "(\d+) bit entries" on "12 bit entries" gives "12". No match
// gives an empty string, which makes a comparison with a number's text fail instead of passing
// unnoticed.
std::string Param(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "";
    return m[1];
}

// The path within tmp is fixed, so a second call with the same directory replaces the first
// volume.
std::string MakeVolume(const TestSupport::TempDir& tmp, const Layout& l, const char* label) {
    std::string img = tmp.File("v.img");
    // With -C mkfs.fat creates the image file itself, so an older one must be out of the way.
    std::remove(img.c_str());
    auto r = TestSupport::RunTool(
        {"mkfs.fat", "-C", "-F", std::to_string(l.width), "-S", std::to_string(l.sector_size), "-s",
         std::to_string(l.sectors_per_cluster), "-f", std::to_string(l.fats), "-n", label, img,
         std::to_string(l.kib)});
    // ASSERT macros need a function returning void. A failed mkfs.fat is therefore recorded here
    // and the path still returned, which lets the caller go on to its own checks.
    EXPECT_EQ(r.status, 0) << r.err;
    return img;
}

TEST(FatGeometryIntegration, AgreesWithFsckOnMkfsVolumes) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat"})) return;
    // The last two FAT32 rows have few clusters: 1048576 KiB is 2097152 sectors of 512 bytes, at
    // most 32768 clusters of 64 sectors. That is below the 65525 at which FAT32 normally starts,
    // so a driver that goes by the cluster count alone fails here.
    const Layout cases[] = {
        {12, 512, 1, 2, 1440},  {12, 512, 4, 1, 8192},     {12, 4096, 1, 2, 8192},
        {16, 512, 4, 2, 32768}, {16, 512, 128, 2, 262144}, {16, 4096, 2, 1, 131072},
        {32, 512, 1, 2, 65536}, {32, 4096, 8, 2, 524288},  {32, 512, 64, 1, 1048576},
    };
    for (const Layout& l : cases) {
        SCOPED_TRACE(testing::Message() << "FAT" << l.width << " sector " << l.sector_size
                                        << " cluster " << l.sectors_per_cluster);
        TestSupport::TempDir tmp;
        std::string img = MakeVolume(tmp, l, "LABEL1");
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", "-v", img});
        ASSERT_EQ(fsck.status, 0) << fsck.out;
        Fdisk::ImageFileDisk disk(img, l.sector_size);
        // The sector count is derived from the KiB: 1440 * 1024 / 512 = 2880. The driver is given
        // a pointer to disk, so disk is declared first and is destroyed last.
        std::unique_ptr<FATDriver> d(
            FATDriver::TryCreate(&disk, 0, l.kib * 1024 / l.sector_size, nullptr));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::to_string(d->ClusterCount()), Param(fsck.out, R"((\d+) data clusters)"));
        EXPECT_EQ(std::to_string(d->FirstDataSector()),
                  Param(fsck.out, R"(Data area starts at byte \d+ \(sector (\d+)\))"));
        const int width = d->TableWidth() == FATDriver::Width::Fat12   ? 12
                          : d->TableWidth() == FATDriver::Width::Fat16 ? 16
                                                                       : 32;
        EXPECT_EQ(std::to_string(width), Param(fsck.out, R"((\d+) bit entries)"));
        // The number before the slash in fsck.fat's summary is the used clusters. Should the line
        // be absent, stoull throws on the empty text and the test fails.
        const uint64_t used = std::stoull(Param(fsck.out, R"((\d+)/\d+ clusters)"));
        uint64_t total = 0, free = 0, avail = 0;
        d->SpaceInfo(&total, &free, &avail);
        // SpaceInfo counts bytes, fsck.fat clusters: with 100 clusters of 512 bytes and 1 in use,
        // free must be 99 * 512 = 50688.
        EXPECT_EQ(free, (d->ClusterCount() - used) * d->ClusterBytes());
        char16_t label[32];
        d->VolumeLabel(label, 32);
        EXPECT_EQ(std::u16string(label), u"LABEL1");
    }
}

// Hand-made boot sectors at the FAT12/FAT16 border: fsck.fat names the width
// and the driver must agree.
TEST(FatGeometryIntegration, BorderCountsAgreeWithFsck) {
    if (!TestSupport::RequireTool("fsck.fat")) return;
    // Below 4085 clusters a volume is FAT12, from 4085 on FAT16, so the first count is the last
    // one of the narrower width.
    for (uint64_t clusters : {4084u, 4085u, 4086u}) {
        SCOPED_TRACE(clusters);
        TestSupport::TempDir tmp;
        std::string img = tmp.File("b.img");
        FatTest::BootParams p = FatTest::Fat16Layout(clusters);
        FatTest::WriteFile(img, FatTest::Image(p, p.total));
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", "-v", img});
        ASSERT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        Fdisk::ImageFileDisk disk(img);
        std::unique_ptr<FATDriver> d(FATDriver::TryCreate(&disk, 0, p.total, nullptr));
        ASSERT_NE(d, nullptr);
        const char* width = d->TableWidth() == FATDriver::Width::Fat12 ? "12" : "16";
        EXPECT_EQ(width, Param(fsck.out, R"((\d+) bit entries)"));
    }
}

}  // namespace

namespace {

// An empty file has first and size 0 as well, so found is what tells it from a name that is not
// there.
struct Entry {
    uint32_t first = 0;
    uint32_t size = 0;
    bool found = false;
};

// The root directory's bytes, read past the driver.
std::vector<uint8_t> RootBytes(FATDriver& d, const std::vector<uint8_t>& disk) {
    const uint64_t ss = d.SectorSize();
    std::vector<uint8_t> out;
    // Sector numbers are used as offsets into the image directly, which holds because these
    // volumes start at sector 0.
    auto take = [&](uint64_t sector, uint64_t count) {
        out.insert(out.end(), disk.begin() + ptrdiff_t(sector * ss),
                   disk.begin() + ptrdiff_t((sector + count) * ss));
    };
    // Root cluster 0 means the fixed root area of FAT12 and FAT16, which ends where the data area
    // begins. Otherwise the root is a cluster chain and may be scattered, so its runs are joined
    // in chain order.
    if (d.RootCluster() == 0) {
        take(d.FirstDataSector() - d.RootDirectorySectors(), d.RootDirectorySectors());
    } else {
        // A run is half open: first 2 and end 4 stand for clusters 2 and 3, which at 4 sectors per
        // cluster is 8 sectors.
        for (const ClusterRun& r : d.ChainRuns(d.RootCluster()))
            take(d.ClusterSector(r.first), uint64_t(r.end - r.first) * d.SectorsPerCluster());
    }
    return out;
}

// The name is given as stored on disk: eight plus three characters padded with spaces, without a
// dot.
Entry FindShort(const std::vector<uint8_t>& dir, const char* name11) {
    for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
        const uint8_t* e = &dir[at];
        // A zero first byte marks the end of the directory; what follows is not looked at.
        if (e[0] == 0) break;
        // Attribute 0x0F marks a piece of a long name, whose first 11 bytes are not a short name.
        // Deleted entries drop out by themselves, since their first byte was overwritten and no
        // longer matches.
        if (e[11] == 0x0F || std::memcmp(e, name11, 11) != 0) continue;
        // The first cluster is stored in two halves, the high one at offset 20 and the low one at
        // 26: 0x0001 and 0x0005 make 0x00010005.
        return {uint32_t(Processor::Bytes::GetLe16(e + 26)) |
                    (uint32_t(Processor::Bytes::GetLe16(e + 20)) << 16),
                Processor::Bytes::GetLe32(e + 28), true};
    }
    return {};
}

std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    // The i / 97 term shifts the pattern every 97 bytes, so it does not just repeat every 26 and
    // misplaced clusters show up. Seed 1 begins with 31 % 26 = 5, an 'f', then 38 % 26 = 12, an
    // 'm'.
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (seed * 31 + i * 7 + i / 97) % 26);
    return s;
}

// A failed ASSERT in here leaves this function alone; the calling test carries on with the file
// absent.
void PutFile(const TestSupport::TempDir& tmp, const std::string& img, const std::string& name,
             const std::string& content) {
    std::string host = tmp.File("host.txt");
    FatTest::WriteFile(host, std::vector<uint8_t>(content.begin(), content.end()));
    // The -o keeps mcopy from asking before it overwrites, as nobody is there to answer.
    auto r = TestSupport::RunTool({"mcopy", "-o", "-i", img, host, "::/" + name});
    ASSERT_EQ(r.status, 0) << r.err;
}

const Layout kVolumes[] = {
    {12, 512, 2, 2, 2048},
    {16, 512, 4, 2, 32768},
    {16, 4096, 1, 1, 65536},
    {32, 512, 1, 2, 65536},
};

// Chains read through the handlers give the bytes that mtype shows, also
// for a file fragmented around a freed one.
TEST(FatTableIntegration, ChainsReadWhatMtypeReads) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mdel", "mtype"})) return;
    for (const Layout& l : kVolumes) {
        SCOPED_TRACE(testing::Message() << "FAT" << l.width << " sector " << l.sector_size);
        TestSupport::TempDir tmp;
        std::string img = MakeVolume(tmp, l, "CHAINS");
        const size_t cluster = size_t(l.sector_size) * l.sectors_per_cluster;
        // A and B take two clusters apiece and C one. Deleting B leaves a hole of two clusters in
        // front of C, and D needs six, so D cannot fit into the hole and must be split.
        PutFile(tmp, img, "A.TXT", Text(2 * cluster, 1));
        PutFile(tmp, img, "B.TXT", Text(2 * cluster, 2));
        PutFile(tmp, img, "C.TXT", Text(cluster / 2, 3));
        ASSERT_EQ(TestSupport::RunTool({"mdel", "-i", img, "::/B.TXT"}).status, 0);
        if (l.width == 32) {
            // No next-free hint: mtools then fills the freed hole first.
            std::vector<uint8_t> v = FatTest::ReadFile(img);
            // FSInfo is in sector 1 and keeps its next-free hint at offset 492, byte 1004 of the
            // image with 512-byte sectors. All ones means the hint is unknown.
            Processor::Bytes::PutLe32(&v[size_t(l.sector_size) + 492], 0xFFFFFFFF);
            FatTest::WriteFile(img, v);
        }
        PutFile(tmp, img, "D.TXT", Text(5 * cluster + 17, 4));
        PutFile(tmp, img, "E.TXT", "");
        // Snapshot and driver are both taken after the last mcopy, so they see the same volume.
        std::vector<uint8_t> disk = FatTest::ReadFile(img);
        Fdisk::ImageFileDisk file(img, l.sector_size);
        std::unique_ptr<FATDriver> d(
            FATDriver::TryCreate(&file, 0, disk.size() / l.sector_size, nullptr));
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> root = RootBytes(*d, disk);
        for (const char* name : {"A       TXT", "C       TXT", "D       TXT", "E       TXT"}) {
            SCOPED_TRACE(name);
            Entry e = FindShort(root, name);
            ASSERT_TRUE(e.found);
            std::string got;
            size_t runs = 0;
            for (const ClusterRun& r : d->ChainRuns(e.first)) {
                ++runs;
                const size_t at = size_t(d->ClusterSector(r.first)) * l.sector_size;
                got.append(reinterpret_cast<const char*>(&disk[at]), (r.end - r.first) * cluster);
            }
            // This must hold before the next line subtracts, because the sizes are unsigned and
            // would wrap.
            ASSERT_GE(got.size(), e.size);
            // The chain may exceed the file by less than one cluster. D with 1024-byte clusters
            // has 5137 bytes in 6 clusters, 6144 bytes, so 1007 are left over. For the empty file
            // the limit is 1, which means no cluster at all.
            EXPECT_LT(got.size() - e.size, e.size ? cluster : 1);
            got.resize(e.size);
            std::string dos = std::string(name, 8);
            // Turns the padded name into the one mtype takes: "A       TXT" becomes "A.TXT".
            dos = dos.substr(0, dos.find(' ')) + ".TXT";
            auto mtype = TestSupport::RunTool({"mtype", "-i", img, "::/" + dos});
            ASSERT_EQ(mtype.status, 0) << mtype.err;
            EXPECT_EQ(got, mtype.out);
            if (name[0] == 'D') {
                EXPECT_GE(runs, 2u) << "D.TXT should be fragmented";
            }
        }
    }
}

// A subdirectory grown by one zeroed cluster: fsck.fat accepts the volume
// (free count in FSInfo included), mdir still lists it, and the FAT copies
// agree.
TEST(FatTableIntegration, GrownDirectoryIsCleanForFsck) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd", "mdir", "fsck.fat"})) return;
    for (const Layout& l : kVolumes) {
        SCOPED_TRACE(testing::Message() << "FAT" << l.width << " sector " << l.sector_size);
        TestSupport::TempDir tmp;
        std::string img = MakeVolume(tmp, l, "GROW");
        ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", img, "::/SUB"}).status, 0);
        PutFile(tmp, img, "SUB/INNER.TXT", Text(100, 5));
        uint32_t sub = 0;
        {
            std::vector<uint8_t> disk = FatTest::ReadFile(img);
            Fdisk::ImageFileDisk file(img, l.sector_size);
            std::unique_ptr<FATDriver> d(
                FATDriver::TryCreate(&file, 0, disk.size() / l.sector_size, nullptr));
            ASSERT_NE(d, nullptr);
            Entry e = FindShort(RootBytes(*d, disk), "SUB        ");
            ASSERT_TRUE(e.found);
            sub = e.first;
            const uint32_t before = d->FreeClusterCount(true);
            std::vector<ClusterRun> runs = d->ChainRuns(sub);
            ASSERT_FALSE(runs.empty());
            const uint32_t c = d->AllocateCluster();
            FileSys::BlockHandle h =
                FileSys::GetBlock(d.get(), d->ClusterSector(c), d->SectorsPerCluster(), true);
            FileSys::CheckWritable(h);
            // The new cluster is zeroed before it is linked. A zero first byte ends a directory,
            // while leftover bytes would be read as entries.
            std::memset(h.Data(), 0, d->ClusterBytes());
            h.MarkDirty();
            h.Reset();
            // The end of a run is exclusive, so end - 1 is the directory's last cluster and its
            // table entry now leads to c. The entry of c is not written here: the test relies on
            // AllocateCluster having ended the chain there.
            d->Handler().SetEntry(runs.back().end - 1, c);
            EXPECT_EQ(d->FreeClusterCount(true), before - 1);
            // If c directly follows the last run, that run grows and the count stays; otherwise
            // one run is added. From one run [5, 6), c = 6 gives 1 + 1 and c = 9 gives 2 + 0, both
            // equal to 1 + 1.
            EXPECT_EQ(d->ChainRuns(sub).size() + (runs.back().end == c ? 1 : 0), runs.size() + 1);
        }
        auto fsck = TestSupport::RunTool({"fsck.fat", "-n", img});
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        // fsck.fat indents the details under a finding by two spaces, so such a line betrays a
        // problem whatever the exit status says.
        EXPECT_EQ(fsck.out.find("\n  "), std::string::npos) << fsck.out;
        auto mdir = TestSupport::RunTool({"mdir", "-i", img, "::/SUB"});
        EXPECT_EQ(mdir.status, 0);
        EXPECT_NE(mdir.out.find("INNER"), std::string::npos) << mdir.out;
        if (l.fats == 2) {
            std::vector<uint8_t> disk = FatTest::ReadFile(img);
            Fdisk::ImageFileDisk file(img, l.sector_size);
            std::unique_ptr<FATDriver> d(
                FATDriver::TryCreate(&file, 0, disk.size() / l.sector_size, nullptr));
            ASSERT_NE(d, nullptr);
            // The FAT copies lie one after the other behind the reserved sectors. The second one
            // therefore starts exactly one FAT length after the first.
            const size_t fat = size_t(d->SectorsPerFat()) * l.sector_size;
            const size_t first = size_t(d->ReservedSectors()) * l.sector_size;
            EXPECT_TRUE(std::equal(disk.begin() + ptrdiff_t(first),
                                   disk.begin() + ptrdiff_t(first + fat),
                                   disk.begin() + ptrdiff_t(first + fat)));
        }
    }
}

// The label entry of the root directory wins over the boot sector's label;
// a deleted label entry is passed over; a label of eleven spaces, wherever
// it is found, is the empty text. Volumes by mkfs.fat -n, the entry and
// the boot sector's field then changed by hand.
TEST(FatGeometryIntegration, TheRootDirectorysLabelWinsOverTheBootSectors) {
    if (!TestSupport::RequireTools({"mkfs.fat"})) return;
    struct Case {
        const char* what;
        const char* entry;  // new 11 bytes of the label entry, or null
        bool deleted;       // the label entry marked deleted
        const char* boot;   // the boot sector's 11 bytes
        const char16_t* label;
    } cases[] = {
        {"entry wins", nullptr, false, "BOOTLABEL  ", u"ROOTLABEL"},
        {"deleted entry", nullptr, true, "BOOTLABEL  ", u"BOOTLABEL"},
        {"entry of spaces", "           ", false, "BOOTLABEL  ", u""},
        {"boot label of spaces", nullptr, true, "           ", u""},
        {"inner space kept", "ROOT  LBL  ", false, "BOOTLABEL  ", u"ROOT  LBL"},
    };
    for (int width : {12, 16, 32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "FAT" << width << ": " << c.what);
            TestSupport::TempDir tmp;
            // The sizes suit the widths at one sector per cluster: 1440 KiB gives 2880 sectors,
            // below 4085; 16384 KiB gives 32768; 65536 KiB gives 131072, above 65525.
            const Layout l{width, 512, 1, 2, width == 12 ? 1440u : width == 16 ? 16384u : 65536u};
            const std::string img = MakeVolume(tmp, l, "ROOTLABEL");
            std::vector<uint8_t> bytes = FatTest::ReadFile(img);
            uint64_t root = 0;
            {
                // This first driver just locates the root directory. It is gone before the image
                // is rewritten, and a new one reads the changed bytes.
                Fdisk::ImageFileDisk disk(img);
                std::unique_ptr<FATDriver> d(
                    FATDriver::TryCreate(&disk, 0, bytes.size() / 512, nullptr));
                ASSERT_NE(d, nullptr);
                root = d->RootCluster() ? d->ClusterSector(d->RootCluster())
                                        : d->FirstDataSector() - d->RootDirectorySectors();
            }
            // The walk stops at the first entry with the label bit 0x08 in its attribute byte, or
            // at the zero byte that ends the directory. The check after it proves that the right
            // entry is about to be changed.
            size_t at = size_t(root) * 512;
            while (bytes[at] && (bytes[at + 11] & 0x08) == 0) at += 32;
            ASSERT_EQ(std::memcmp(&bytes[at], "ROOTLABEL  ", 11), 0) << "mkfs made the entry";
            if (c.entry) std::memcpy(&bytes[at], c.entry, 11);
            // 0xE5 in the first byte is FAT's mark for a deleted entry; the attribute byte still
            // says label, so a reader has to look at both.
            if (c.deleted) bytes[at] = 0xE5;
            // The label field is at offset 71 in a FAT32 boot sector and at 43 in the other two.
            std::memcpy(&bytes[width == 32 ? 71 : 43], c.boot, 11);
            FatTest::WriteFile(img, bytes);

            Fdisk::ImageFileDisk disk(img);
            std::unique_ptr<FATDriver> d(
                FATDriver::TryCreate(&disk, 0, bytes.size() / 512, nullptr));
            ASSERT_NE(d, nullptr);
            char16_t label[32];
            // With the buffer full of 'x', the comparison holds only if VolumeLabel writes the
            // terminator itself.
            std::fill(std::begin(label), std::end(label), u'x');
            d->VolumeLabel(label, 32);
            EXPECT_EQ(std::u16string(label), c.label);
            // The capacity includes the terminator: 5 leaves room for four characters, so
            // "ROOTLABEL" is cut to "ROOT" and an empty label stays empty.
            d->VolumeLabel(label, 5);
            EXPECT_EQ(std::u16string(label), std::u16string(c.label).substr(0, 4))
                << "cut to the capacity";
        }
    }
}

}  // namespace
