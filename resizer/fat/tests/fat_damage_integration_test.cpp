// Damaged FAT16 and FAT32 volumes: each damaged field gives its named
// error or its repair flag, and a label change on a refused volume writes
// nothing. Volumes of other file systems are not taken for FAT.
#include <fcntl.h>

#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"

namespace {

using namespace FatTest;
using resizer::FATProcessor;
namespace B = Processor::Bytes;
namespace Err = resizer::Err;

// The byte offsets of a directory's entries (its clusters in order, or the
// fixed root).
std::vector<uint64_t> DirectoryEntries(const std::vector<uint8_t>& img, uint64_t first_cluster) {
    const RawGeometry g = ReadGeometry(img);
    std::vector<uint64_t> out;
    if (first_cluster == 0) {
        for (uint64_t i = 0; i < uint64_t(g.rootSectors) * 16; ++i)
            out.push_back(uint64_t(g.first - g.rootSectors) * 512 + i * 32);
        return out;
    }
    for (uint64_t c : RawChain(img, first_cluster))
        for (uint64_t i = 0; i < uint64_t(g.spc) * 16; ++i)
            out.push_back((g.first + (c - 2) * g.spc) * 512 + i * 32);
    return out;
}

uint64_t RootCluster(const std::vector<uint8_t>& img) {
    return ReadGeometry(img).rootCluster;
}

uint64_t FindEntry(const std::vector<uint8_t>& img, uint64_t dir_cluster, const char* name) {
    for (uint64_t at : DirectoryEntries(img, dir_cluster))
        if (std::memcmp(img.data() + at, name, 11) == 0) return at;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

uint64_t FirstCluster(const std::vector<uint8_t>& img, uint64_t at) {
    return B::GetLe16(img.data() + at + 26) | uint64_t(B::GetLe16(img.data() + at + 20)) << 16;
}

struct Damage {
    const char* name;
    // Changes the image; root is the root directory's cluster (0: fixed).
    void (*apply)(std::vector<uint8_t>& img, uint64_t root);
    uint32_t error;  // of the full load, 0 for none
    uint32_t flags;  // stateFlags bits expected without an error
    bool fat32Only = false;
};

// The same entry in every FAT copy, as a consistent change would be.
void PutAll(std::vector<uint8_t>& img, uint64_t c, uint32_t v) {
    const RawGeometry g = ReadGeometry(img);
    for (uint32_t k = 0; k < g.fats; ++k) PutRawEntry(img, g, c, v, k);
}

uint64_t ClusterOfFile(const std::vector<uint8_t>& img, uint64_t root, const char* name, size_t k) {
    return RawChain(img, FirstCluster(img, FindEntry(img, root, name)))[k];
}

const uint32_t kEndMark[3] = {0xFFF, 0xFFFF, 0x0FFFFFFF};
uint32_t EndOf(const RawGeometry& g) {
    return kEndMark[g.bits == 12 ? 0 : g.bits == 16 ? 1 : 2];
}

const Damage kDamages[] = {
    {"CrossLinkedChain",
     [](std::vector<uint8_t>& img, uint64_t root) {
         // A's third cluster goes on into B's second, which B reaches too.
         PutAll(img, ClusterOfFile(img, root, "A       BIN", 2),
                uint32_t(ClusterOfFile(img, root, "B       BIN", 1)));
     },
     Err::FatCorrupted, 0},
    {"ChainShorterThanItsSize",
     [](std::vector<uint8_t>& img, uint64_t root) {
         PutAll(img, ClusterOfFile(img, root, "A       BIN", 2), EndOf(ReadGeometry(img)));
     },
     Err::InvalidFileSize, 0},
    {"FreeFirstCluster",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const auto chain = RawChain(img, FirstCluster(img, FindEntry(img, root, "A       BIN")));
         for (uint64_t c : chain) PutAll(img, c, 0);
     },
     Err::FatCorrupted, 0},
    {"WrongDotEntry",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const uint64_t sub = FirstCluster(img, FindEntry(img, root, "SUB        "));
         const uint64_t dot = DirectoryEntries(img, sub)[0];
         B::PutLe16(img.data() + dot + 26, uint16_t(sub + 1));
     },
     Err::DirectoryCorrupted, 0},
    {"SizedDirectoryEntry",
     [](std::vector<uint8_t>& img, uint64_t root) {
         B::PutLe32(img.data() + FindEntry(img, root, "SUB        ") + 28, 512);
     },
     Err::DirectoryCorrupted, 0},
    {"DifferentFatCopies",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const RawGeometry g = ReadGeometry(img);
         PutRawEntry(img, g, ClusterOfFile(img, root, "B       BIN", 1), EndOf(g), 1);
     },
     Err::Internal, 0},
    {"ChainOneClusterLonger",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const RawGeometry g = ReadGeometry(img);
         uint64_t spare = 2;
         while (RawEntry(img, g, spare) != 0) ++spare;
         const uint64_t last = ClusterOfFile(img, root, "B       BIN", 3);
         PutAll(img, last, uint32_t(spare));
         PutAll(img, spare, EndOf(g));
     },
     0, 0x1},
    // The same short chain on the swap file is only a repair: the system
    // that made it never needed the rest.
    {"SwapFileShorterThanItsSize",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const uint64_t at = FindEntry(img, root, "A       BIN");
         const auto chain = RawChain(img, FirstCluster(img, at));
         PutAll(img, chain[2], EndOf(ReadGeometry(img)));
         for (size_t k = 3; k < chain.size(); ++k) PutAll(img, chain[k], 0);
         std::memcpy(img.data() + at, "WIN386  SWP", 11);
     },
     0, 0x1},
    {"LongNameChecksumMismatch",
     [](std::vector<uint8_t>& img, uint64_t root) {
         const uint64_t short_at = FindEntry(img, root, "LONGNA~1TXT");
         img[short_at - 32 + 13] ^= 0x5A;
     },
     0, 0x4},
};

// Every damage on both widths, those of FAT32's own structures on FAT32
// alone.
std::vector<std::tuple<int, Damage>> DamageCases() {
    std::vector<std::tuple<int, Damage>> out;
    for (int bits : {16, 32})
        for (const Damage& d : kDamages)
            if (bits == 32 || !d.fat32Only) out.emplace_back(bits, d);
    return out;
}

class FatDamageIntegration : public ::testing::TestWithParam<std::tuple<int, Damage>> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd"})) return;
        const bool fat32 = std::get<0>(GetParam()) == 32;
        img = dir.File("fat.img");
        if (fat32)
            MakeFat(img, 140000, {"-F", "32", "-s", "1", "-f", "2"});
        else
            MakeFat(img, 20000, {"-F", "16", "-s", "1", "-f", "2"});
        Mt({"mmd", "-i", img, "::/SUB"});
        Mt({"mcopy", "-i", img, HostFile(dir, "a", 3000), "::/A.BIN"});
        Mt({"mcopy", "-i", img, HostFile(dir, "b", 2000), "::/B.BIN"});
        Mt({"mcopy", "-i", img, HostFile(dir, "c", 1000), "::/SUB/C.BIN"});
        Mt({"mcopy", "-i", img, HostFile(dir, "l", 700), "::/Long name file.txt"});
        std::vector<uint8_t> bytes = FileBytes(img);
        clean = bytes;
        std::get<1>(GetParam()).apply(bytes, fat32 ? RootCluster(bytes) : 0);
        WriteFileBytes(img, bytes);
        damaged = bytes;
    }

    TestSupport::TempDir dir;
    std::string img;
    std::vector<uint8_t> clean, damaged;
};

TEST_P(FatDamageIntegration, NamedErrorOrFlagAndNothingWrittenOnRefusal) {
    const Damage& d = std::get<1>(GetParam());
    ASSERT_NE(clean, damaged);
    auto disk = TestSupport::ImageDisk::Open(img);
    auto p = resizer::DetectProcessor(Volume(&disk));
    const uint32_t got = RaisedNumber([&] { p->ReadControlStructures(0, nullptr); });
    EXPECT_EQ(got, d.error);
    if (d.error == Err::Internal) {
        auto again = resizer::DetectProcessor(Volume(&disk));
        EXPECT_EQ(RaisedText([&] { again->ReadControlStructures(0, nullptr); }),
                  "Internal error: different FAT copies");
        // Not compared on an image read back.
        auto read_back = resizer::DetectProcessor(Volume(&disk));
        EXPECT_EQ(RaisedNumber([&] {
                      read_back->ReadControlStructures(FATProcessor::kModeNoCompare, nullptr);
                  }),
                  0u);
    }
    if (d.error == 0) {
        resizer::VolumeInfo info;
        p->GetVolumeInfo(info);
        EXPECT_EQ(info.stateFlags & d.flags, d.flags);
        EXPECT_EQ(info.fileCount, 4u);
        Bitmap used;
        p->GetBitmap(used);
        // What the FAT holds, less what lies beyond the end of a file.
        std::set<uint64_t> expected = NonZeroClusters(damaged);
        const uint64_t root = std::get<0>(GetParam()) == 32 ? RootCluster(damaged) : 0;
        const auto b_chain =
            RawChain(damaged, FirstCluster(damaged, FindEntry(damaged, root, "B       BIN")));
        for (size_t k = 4; k < b_chain.size(); ++k) expected.erase(b_chain[k] - 2);
        EXPECT_EQ(SetBits(used), expected);
        return;
    }
    // The label change reads the same structures first and stops there.
    resizer::FormatParameters label;
    label.labelGiven = true;
    std::memcpy(label.label, "NEWLABEL   ", 11);
    auto q = resizer::DetectProcessor(Volume(&disk));
    EXPECT_EQ(RaisedNumber([&] { q->SetLabel(label); }), d.error);
    EXPECT_TRUE(disk.Written().empty());
    EXPECT_EQ(FileBytes(img), damaged);
}

INSTANTIATE_TEST_SUITE_P(Table, FatDamageIntegration, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) {
                             return "Fat" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// FAT32 with mirroring off: only the active copy counts, so copies that
// differ are accepted.
TEST(FatMirroringIntegration, DifferentCopiesAcceptedWhenMirroringIsOff) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy"})) return;
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    MakeFat(img, 140000, {"-F", "32", "-s", "1", "-f", "2"});
    Mt({"mcopy", "-i", img, HostFile(dir, "b", 2000), "::/B.BIN"});
    std::vector<uint8_t> bytes = FileBytes(img);
    const RawGeometry g = ReadGeometry(bytes);
    PutRawEntry(bytes, g, g.clusters, 0x0FFFFFFF, 1);
    WriteFileBytes(img, bytes);
    auto disk = TestSupport::ImageDisk::Open(img);
    auto p = resizer::DetectProcessor(Volume(&disk));
    EXPECT_EQ(RaisedNumber([&] { p->ReadControlStructures(0, nullptr); }), Err::Internal);
    B::PutLe16(bytes.data() + 0x28, 0x80);  // mirroring off, FAT 0 active
    WriteFileBytes(img, bytes);
    auto q = resizer::DetectProcessor(Volume(&disk));
    EXPECT_EQ(RaisedNumber([&] { q->ReadControlStructures(0, nullptr); }), 0u);
    EXPECT_EQ(AsFat(*q).ActiveFat(), 0u);
}

std::unique_ptr<o_file> OpenForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : std::make_unique<posix_file>(fd);
}

// A FAT16 analysed while its copies agreed, whose second copy then
// missed a write (another program stopped half-way): the backup takes the
// description, so the image keeps the copies as they were. Read back, the
// stored volume is analysed and converted onto a larger partition from the
// active copy (the copies of an image are not compared), and the grown
// volume checks clean and holds the file.
TEST(FatImageIntegration, CopiesThatDifferInAnImageAreReadAsItKeptThem) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "fsck.fat", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    MakeFat(img, 20000, {"-F", "16", "-s", "1", "-f", "2"});
    const std::string b = HostFile(dir, "b", 20000);
    Mt({"mcopy", "-i", img, b, "::/B.BIN"});
    auto disk = TestSupport::ImageDisk::Open(img);
    resizer::VolumeInfo v = Volume(&disk);
    ASSERT_FALSE(resizer::AnalyseVolume(v).Failed());
    ASSERT_EQ(v.type, resizer::kFsFAT16);
    ASSERT_TRUE(v.described);
    v.allowedTypes = 0;
    std::vector<uint8_t> bytes = FileBytes(img);
    const RawGeometry g = ReadGeometry(bytes);
    PutRawEntry(bytes, g, g.clusters, 0xFFFF, 1);
    disk.WriteBytes(0, bytes.data(), bytes.size());
    {
        // The live volume's copies are compared.
        resizer::VolumeInfo live = Volume(&disk);
        EXPECT_EQ(resizer::AnalyseVolume(live).Code(), Err::Internal);
    }

    const std::string archive = dir.File("disc");
    {
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        ASSERT_FALSE(resizer::CreateBackupImageBuilder(
                         std::make_unique<ImageTest::ScriptedMedium>(
                             ImageTest::ScriptedMedium::Script{}, OpenForWriting(archive)),
                         builder)
                         .Failed());
        const Common::Error e =
            builder->BackUpPlainVolume(v, resizer::PartitionRecord(), {}, false);
        ASSERT_FALSE(e.Failed()) << RaisedText([&] { throw e; });
        ASSERT_FALSE(builder->Close().Failed());
    }
    std::unique_ptr<resizer::BackupImageReader> reader;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(
        resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Failed());
    uint32_t item = reader->GetItemCount();
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
        if (reader->GetItemKind(i) == 4) item = i;
    ASSERT_LT(item, reader->GetItemCount());

    const std::string grown = dir.File("grown.img");
    auto target = TestSupport::ImageDisk::Create(grown, 30000);
    resizer::VolumeInfo placed;
    placed.disk = &target;
    placed.sectorSize = 512;
    placed.firstSector = 0;
    placed.partitionSectors = 30000;
    Common::Error e = reader->AnalyseStream(item, placed);
    ASSERT_FALSE(e.Failed()) << RaisedText([&] { throw e; });
    EXPECT_TRUE(placed.described);
    EXPECT_EQ(placed.type, resizer::kFsFAT16);

    resizer::VolumeInfo restored;
    restored.disk = &target;
    restored.sectorSize = 512;
    restored.firstSector = 0;
    restored.partitionSectors = 30000;
    resizer::FormatParameters grow;
    grow.targetType = resizer::kFsFAT16;
    e = reader->RestoreStream(item, restored, grow);
    ASSERT_FALSE(e.Failed()) << RaisedText([&] { throw e; });
    reader.reset();
    const Platform::RunResult check = TestSupport::RunTool({"fsck.fat", "-n", grown});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string back = dir.File("b.back");
    Mt({"mcopy", "-i", grown, "::/B.BIN", back});
    EXPECT_EQ(TestSupport::RunTool({"cmp", b, back}).status, 0);
}

// Other file systems with a jump and the boot signature are not FAT:
// detection goes on to the whole-volume processor.
TEST(FatOtherFileSystemsIntegration, ExfatAndNtfsAreNotTakenForFat) {
    if (!TestSupport::RequireTools({"mkfs.exfat", "mkntfs"})) return;
    TestSupport::TempDir dir;
    const std::string exfat = dir.File("exfat.img"), ntfs = dir.File("ntfs.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(exfat, 32 << 20));
    ASSERT_TRUE(TestSupport::MakeImageFile(ntfs, 32 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.exfat", exfat}).status, 0);
    ASSERT_EQ(TestSupport::RunTool({"mkntfs", "-F", "-Q", ntfs}).status, 0);
    for (const std::string& path : {exfat, ntfs}) {
        const std::vector<uint8_t> bytes = FileBytes(path);
        ASSERT_TRUE(resizer::Fat::IsBootSector(bytes.data())) << path;
        auto disk = TestSupport::ImageDisk::Open(path);
        const resizer::VolumeInfo v = Volume(&disk);
        EXPECT_EQ(resizer::DetectProcessor(v)->GetType(), resizer::kFsNone) << path;
        for (uint32_t t : {resizer::kFsFAT16, resizer::kFsFAT32})
            EXPECT_EQ(RaisedNumber([&] { resizer::OpenProcessor(v, t); }), Err::InvalidFormat)
                << path << " as " << t;
        EXPECT_TRUE(disk.Written().empty());
    }
}

}  // namespace
