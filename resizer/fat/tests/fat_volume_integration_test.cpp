// FAT12/16/32 volumes made by mkfs.fat with several cluster sizes, reserved
// sector counts and FAT counts, filled with mtools: recognition and the
// description against the boot sector and mdir, the used clusters against
// mshowfat and the raw FAT, the region list, and an image that stores
// only the used clusters.
#include <fcntl.h>

#include "file/posix_file.h"
#include "processor/diskadm/da_fs_registry.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/fat/tests/fat_fixture.h"

namespace {

using namespace FatTest;
using resizer::FATProcessor;

// bits is what the first test compares with the width read back from the boot sector, so a row
// whose cluster count falls in another type's range fails there instead of testing the wrong type
// unnoticed.
struct Config {
    const char* name;
    uint64_t sectors;
    std::vector<std::string> args;
    int bits;
    // mlabel 4.0.32 breaks the FAT of a one-FAT FAT32 volume with 8-sector
    // clusters (fsck.fat agrees), so that one is labelled by mkfs.fat.
    bool mkfsLabel = false;
};

// The FAT type follows from the cluster count, so sectors and cluster size have to fit together.
// 40000 sectors at 4 per cluster give just under 10000 clusters, above the 4084 that FAT12 allows
// at most; 600000 at 8 give just under 75000, above the 65524 of FAT16.
const Config kConfigs[] = {
    {"Fat12OneSector", 4096, {"-F", "12", "-s", "1", "-R", "1", "-f", "2"}, 12},
    {"Fat12FourSectorsOneFat", 16000, {"-F", "12", "-s", "4", "-f", "1"}, 12},
    {"Fat16FourSectors", 40000, {"-F", "16", "-s", "4", "-R", "4", "-f", "2"}, 16},
    {"Fat16ThirtyTwoSectorsOneFat", 300000, {"-F", "16", "-s", "32", "-f", "1"}, 16},
    {"Fat32OneSector", 140000, {"-F", "32", "-s", "1", "-R", "32", "-f", "2"}, 32},
    {"Fat32EightSectorsOneFat",
     600000,
     {"-F", "32", "-s", "8", "-R", "8", "-f", "1", "-n", "MYLABEL"},
     32,
     true},
};

constexpr uint64_t kFileBytes = 3000 + 40000 + 1 + 0 + 20000 + 9000 + 6000 + 4000 + 40 * 700;

class FatVolumesIntegration : public ::testing::TestWithParam<Config> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"mkfs.fat", "mcopy", "mmd", "mdel", "mdir", "mshowfat", "mlabel"}))
            return;
        img = dir.File("fat.img");
        MakeFat(img, GetParam().sectors, GetParam().args);
        Mt({"mmd", "-i", img, "::/d1", "::/d1/d2", "::/d1/d2/d3", "::/d1/d2/d3/d4",
            "::/A Long Directory Name"});
        Mt({"mcopy", "-i", img, HostFile(dir, "long", 3000),
            "::/A long file name with spaces.txt"});
        Mt({"mcopy", "-i", img, HostFile(dir, "deep", 40000, 2), "::/d1/d2/d3/d4/deep file.bin"});
        Mt({"mcopy", "-i", img, HostFile(dir, "one", 1), "::/ONE.BIN"});
        Mt({"mcopy", "-i", img, HostFile(dir, "empty", 0), "::/EMPTY.TXT"});
        Mt({"mcopy", "-i", img, HostFile(dir, "page", 20000, 3), "::/PAGEFILE.SYS"});
        Mt({"mcopy", "-i", img, HostFile(dir, "page2", 9000, 4), "::/d1/PAGEFILE.SYS"});
        Mt({"mcopy", "-i", img, HostFile(dir, "swap", 6000, 6), "::/d1/WIN386.SWP"});
        Mt({"mcopy", "-i", img, HostFile(dir, "hiber", 4000, 7), "::/d1/HIBERFIL.SYS"});
        // Deleted only after the later files are in, so none of them can take over its entry or
        // its clusters while they are being copied.
        Mt({"mcopy", "-i", img, HostFile(dir, "gone", 5000, 5), "::/GONE.TXT"});
        // Enough long names that the folder takes several clusters.
        std::vector<std::string> many = {"mcopy", "-i", img};
        // Each of these names takes two long-name entries and a short one, 96 bytes, so with the
        // two dot entries the folder needs 40 * 96 + 64 = 3904 bytes. That is eight clusters of
        // 512 bytes or two of 2048, while the larger cluster sizes hold it in one.
        for (int i = 0; i < 40; ++i)
            many.push_back(HostFile(dir, "Many file number " + std::to_string(i), 700, i));
        many.push_back("::/A Long Directory Name/");
        Mt(many);
        Mt({"mdel", "-i", img, "::/GONE.TXT"});
        if (!GetParam().mkfsLabel) Mt({"mlabel", "-i", img, "::MYLABEL"});
        // The image is opened and read only after the last mtools command, so disk, bytes and raw
        // all show the same finished volume.
        disk = std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Open(img));
        bytes = FileBytes(img);
        raw = ReadGeometry(bytes);
    }

    // Each call detects the volume anew, so a test can read it in two modes without the first
    // reading showing through in the second.
    std::unique_ptr<resizer::FSProcessor> Open() {
        return resizer::DetectProcessor(Volume(disk.get()));
    }

    TestSupport::TempDir dir;
    std::string img;
    std::unique_ptr<TestSupport::ImageDisk> disk;
    std::vector<uint8_t> bytes;
    RawGeometry raw;
};

TEST_P(FatVolumesIntegration, RecognisedAndDescribedAsTheBootSectorAndMdirSay) {
    ASSERT_EQ(raw.bits, GetParam().bits);
    auto p = Open();
    FATProcessor& f = AsFat(*p);
    // FAT12 has no type number of its own: it is reported as kFsFAT16 and told apart by IsFat12
    // and by the lowest bit of the features word, checked further down.
    EXPECT_EQ(p->GetType(), raw.bits == 32 ? resizer::kFsFAT32 : resizer::kFsFAT16);
    EXPECT_EQ(f.IsFat12(), raw.bits == 12);
    EXPECT_EQ(p->SectorsPerBlock(), raw.spc);
    EXPECT_EQ(p->BlockCount(), raw.clusters);
    EXPECT_EQ(f.ReservedSectors(), raw.reserved);
    EXPECT_EQ(f.FatCount(), raw.fats);
    EXPECT_EQ(f.SectorsPerFat(), raw.spf);
    EXPECT_EQ(f.FirstDataSector(), raw.first);
    // mkfs.fat's own boot code is none of the known loaders.
    EXPECT_EQ(f.BootKind(), resizer::Fat::kBootUnknown);

    p->ReadControlStructures(0, nullptr);
    resizer::VolumeInfo d;
    p->GetVolumeInfo(d);
    const Tree tree = ListTree(img);
    EXPECT_EQ(d.fileCount, tree.files.size());
    // One more than the listing, because the root counts as a directory but is not among the
    // listed ones.
    EXPECT_EQ(d.directoryCount, tree.dirs.size() + 1);
    EXPECT_EQ(d.dataBytes, kFileBytes);
    // The label keeps its on-disk form, 11 bytes padded with spaces and not ended by a zero, hence
    // the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.label), 11), "MYLABEL    ");
    EXPECT_EQ(d.stateFlags, 0u);
    EXPECT_EQ((d.layoutWords[resizer::kLayoutFeatures] & 1) != 0, raw.bits == 12);
    // mdir's free bytes are free clusters times the cluster size.
    Platform::RunResult r = Mtools({"mdir", "-i", img, "::/"});
    // Takes the text from the start of the line that holds "bytes free". The line break is
    // searched backwards from that phrase; if there were none, npos + 1 wraps to 0 and the text
    // starts at the beginning of the output.
    std::string free_line = r.out.substr(r.out.rfind('\n', r.out.find("bytes free")) + 1);
    std::string digits;
    // mdir groups the number with spaces, as in "1 234 567", so only the digits are collected
    // before the conversion.
    for (char c : free_line.substr(0, free_line.find("bytes free")))
        if (c >= '0' && c <= '9') digits += c;
    EXPECT_EQ(d.freeBlocks * raw.spc * 512, std::stoull(digits));
    EXPECT_EQ(resizer::FirstDataSector(d), raw.first);

    Bitmap used;
    p->GetBitmap(used);
    EXPECT_EQ(used.Size(), raw.clusters);
    EXPECT_EQ(SetBits(used), ReachableClusters(img));
}

TEST_P(FatVolumesIntegration, ImageBitmapLeavesOutSwapAndHibernationFilesOnRequest) {
    const std::set<uint64_t> all = NonZeroClusters(bytes);
    {
        auto p = Open();
        p->ReadControlStructures(FATProcessor::kModeImage, nullptr);
        Bitmap used;
        p->GetBitmap(used);
        EXPECT_EQ(SetBits(used), all);
    }
    // A second processor reads the same volume, now with the system files left out. Its expected
    // set starts from all clusters in use and loses just those of two files.
    auto p = Open();
    p->ReadControlStructures(FATProcessor::kModeImage | FATProcessor::kModeSkipSystemFiles,
                             nullptr);
    Bitmap used;
    p->GetBitmap(used);
    std::set<uint64_t> expected = all;
    const std::set<uint64_t> root_page = Clusters(img, "/PAGEFILE.SYS");
    // An empty set would erase nothing from the expectation, and the test would no longer show
    // that the file was left out.
    ASSERT_FALSE(root_page.empty());
    for (uint64_t c : root_page) expected.erase(c);
    // Below the root only the swap files of the older systems are left out.
    const std::set<uint64_t> swap = Clusters(img, "/d1/WIN386.SWP");
    ASSERT_FALSE(swap.empty());
    for (uint64_t c : swap) expected.erase(c);
    EXPECT_EQ(SetBits(used), expected);
    // The comparison of the sets already covers these two files; the single checks name the
    // cluster when one is missing.
    for (uint64_t c : Clusters(img, "/d1/PAGEFILE.SYS")) EXPECT_TRUE(used.Test(c)) << c;
    for (uint64_t c : Clusters(img, "/d1/HIBERFIL.SYS")) EXPECT_TRUE(used.Test(c)) << c;
}

TEST_P(FatVolumesIntegration, RegionsKeepTheActiveFatAndRootApartFromTheCopies) {
    auto p = Open();
    resizer::NumberArray starts;
    p->GetRegions(starts);
    std::vector<uint64_t> got;
    for (uint64_t i = 0; i < starts.Count(); ++i) got.push_back(starts.Get(i));
    // The list holds region starts, beginning with a stored region and alternating with ones left
    // out. With 4 reserved sectors, two FATs of 40 and a root of 32 it is 0, 44, 84, 116: 0 to 43
    // is stored, the second FAT from 44 is not, the root from 84 is, and the clusters begin at
    // 116. With one FAT the root follows the active FAT directly and shares its region; FAT32 has
    // no fixed root, so that start drops out.
    const uint64_t fat_end = raw.reserved + raw.spf;
    std::vector<uint64_t> expected;
    if (raw.fats == 1)
        expected = raw.bits == 32 ? std::vector<uint64_t>{0, fat_end}
                                  : std::vector<uint64_t>{0, raw.first};
    else
        expected = raw.bits == 32 ? std::vector<uint64_t>{0, fat_end, fat_end + raw.spf}
                                  : std::vector<uint64_t>{0, fat_end, fat_end + raw.spf, raw.first};
    EXPECT_EQ(got, expected);
}

// Gives nullptr when the file cannot be opened; an existing file is emptied first.
std::unique_ptr<o_file> OpenForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : std::make_unique<posix_file>(fd);
}

TEST_P(FatVolumesIntegration, ImageStoresTheFixedRegionsAndTheUsedClustersOnly) {
    resizer::VolumeInfo info = Volume(disk.get());
    // The type is set by hand because Volume only describes where the volume lies; FAT12 again
    // goes under the FAT16 number.
    info.type = raw.bits == 32 ? resizer::kFsFAT32 : resizer::kFsFAT16;
    resizer::StreamWrapper stream(OpenForWriting(dir.File("archive")), 0);
    resizer::SnapshotEmulation source(disk.get(), 0, disk->SectorCount());
    resizer::VolumeBackupOptions o;
    o.chunkBytes = 64 * 1024;
    const resizer::VolumeBackupResult r = resizer::BackUpVolume(source, info, stream, o);
    stream.Commit();
    // Reserved sectors, the active FAT and the fixed root, then the
    // clusters in use.
    const uint64_t fixed = raw.reserved + raw.spf + raw.rootSectors;
    EXPECT_EQ(r.sectorsCopied, fixed + NonZeroClusters(bytes).size() * raw.spc);
    // Guards the fixtures as well: were the volume mostly full, the exact count above would say
    // little about leaving out free clusters.
    EXPECT_LT(r.sectorsCopied, GetParam().sectors / 2);
}

TEST_P(FatVolumesIntegration, UnderASnapshotTheWholeTreeIsRead) {
    // The snapshot covers the whole disk from sector 0, so the values expected from reading the
    // image directly hold here unchanged.
    resizer::SnapshotEmulation snapshot(disk.get(), 0, disk->SectorCount());
    resizer::SourceRequest request;
    request.describe = true;
    request.underSnapshot = true;
    resizer::VolumeInfo out;
    auto p = resizer::PrepareSource(request, Volume(&snapshot), &out);
    EXPECT_TRUE(out.described);
    EXPECT_EQ(out.fileCount, ListTree(img).files.size());
    EXPECT_EQ(out.dataBytes, kFileBytes);
    Bitmap used;
    p->GetBitmap(used);
    EXPECT_EQ(SetBits(used), NonZeroClusters(bytes));
}

TEST_P(FatVolumesIntegration, PartitionManagerRecordsReportTheFatVolume) {
    // The record carries both directions: disk, sector size and length go in, and Analyze fills in
    // the error, the type and the counts.
    DaProcessor::PartitionParameters d;
    d.disk = disk.get();
    d.sectorSize = 512;
    d.partitionSectors = disk->SectorCount();
    ASSERT_TRUE(DaProcessor::TheResizerRegistry().Analyze(d, nullptr));
    EXPECT_FALSE(d.error.Failed());
    EXPECT_EQ(d.type, raw.bits == 32 ? resizer::kFsFAT32 : resizer::kFsFAT16);
    EXPECT_TRUE(d.described);
    EXPECT_EQ(d.blockCount, raw.clusters);
    EXPECT_EQ(d.fileCount, ListTree(img).files.size());
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, FatVolumesIntegration, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
