// New NTFS volumes judged by the ntfs-3g tools: ntfsfix -n finds nothing,
// ntfs-3g mounts them read-write and files written there read back,
// ntfsinfo -m shows the planned layout, and the processor's own full check
// accepts them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/tests/ntfs_fixture.h"
#include "testkit/thrown.h"

namespace {

using namespace resizer;
using namespace NtfsTest;
using Processor::Bytes::GetLe64;
using TestSupport::RunTool;

// What the processor reports after formatting, copied out because it and its disk are gone once
// FormatImage returns.
struct Formatted {
    uint32_t clusterSectors = 0;
    uint64_t clusters = 0;
    uint32_t logFile = 0;
    uint32_t mft = 0, mirr = 0;
    uint64_t partition = 0;
    uint32_t req0 = 0;
};

// Placement comes first, then the plan, then the writing. The null second argument to
// CalculateParameters means there is no source volume to take over. Errors are thrown on to the
// caller.
Formatted FormatImage(const std::string& image, uint64_t sectors, const FormatParameters& p) {
    auto disk = TestSupport::ImageDisk::Create(image, sectors);
    NTFSProcessor f;
    f.SetPlacement(&disk, 512, 0, sectors, nullptr, nullptr, nullptr);
    f.CalculateParameters(p, nullptr);
    f.Format();
    Formatted out;
    out.clusterSectors = f.SectorsPerBlock();
    out.clusters = f.Clusters();
    out.logFile = f.LogFileClusters();
    out.mft = f.MftLcn();
    out.mirr = f.MftMirrLcn();
    out.partition = f.PartitionSectors();
    out.req0 = f.ReqBlocks(0);
    EXPECT_EQ(f.CopiedSectors(), f.CountedSectors());
    return out;
}

struct Case {
    const char* what;
    uint64_t bytes;
    bool minimal;
    // Cluster size to force, in sectors; 0 leaves the choice to the planner.
    uint8_t forced;
    uint32_t clusterSectors;
    uint32_t logFile;  // 0: not checked
};

class NtfsFormatIntegration : public ::testing::TestWithParam<Case> {};

// The checks of the untouched volume come before the mount that writes to it, so a fault in the
// formatting is not confused with something ntfs-3g changed.
TEST_P(NtfsFormatIntegration, ToolsAcceptTheNewVolume) {
    const Case& c = GetParam();
    const std::string missing = MissingForFill();
    if (!missing.empty()) return TestSupport::Skip(missing);
    if (!TestSupport::RequireTools({"ntfsfix", "ntfsinfo", "ntfslabel"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("f.img");
    FormatParameters p;
    p.minimal = c.minimal;
    p.forcedBlockSize = c.forced;
    p.labelGiven = true;
    const std::u16string label = u"Frisch";
    // Copies six UTF-16 units, 12 bytes, without a terminator.
    std::memcpy(p.label, label.data(), 2 * label.size());
    Formatted f;
    try {
        f = FormatImage(image, c.bytes / 512, p);
    } catch (const Common::Error& e) {
        FAIL() << std::hex << e.Code();
    }
    EXPECT_EQ(f.clusterSectors, c.clusterSectors);
    if (c.logFile) {
        EXPECT_EQ(f.logFile, c.logFile);
    }
    if (c.minimal) {
        // The extra sector holds the copy of the boot sector: 1000 clusters of one sector would
        // make a partition of 1001. The image is cut to that size because the tools look for the
        // copy at the end of the device.
        EXPECT_EQ(f.partition, f.clusters * f.clusterSectors + 1);
        std::filesystem::resize_file(image, f.partition * 512);
    }
    // With -n nothing is repaired, so the later checks still see what Format wrote.
    const Platform::RunResult fix = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    EXPECT_EQ(fix.out.find("BAD"), std::string::npos) << fix.out;
    EXPECT_EQ(fix.err, "");
    EXPECT_EQ(RunTool({"ntfslabel", image}).out, "Frisch\n");
    const Platform::RunResult info = RunTool({"ntfsinfo", "-m", image});
    EXPECT_NE(info.out.find("Cluster Size: " + std::to_string(c.clusterSectors * 512)),
              std::string::npos)
        << info.out;
    // The two labels differ in case because ntfsinfo prints them that way.
    EXPECT_NE(info.out.find("LCN of Data Attribute for FILE_MFT: " + std::to_string(f.mft)),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("LCN of Data Attribute for File_MFTMirr: " + std::to_string(f.mirr)),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Volume Version: 1.2"), std::string::npos) << info.out;

    // Our own full check agrees with the plan.
    {
        // The processor and its disk are released at the end of this block, before ntfs-3g mounts
        // the image.
        Opened o = Open(image);
        ASSERT_EQ(TestSupport::ThrownCode([&] {
                      o.p->ReadSuperblock();
                      o.p->ReadControlStructures(0, nullptr);
                  }),
                  0u);
        // Values read back from the disk must match those planned before it was written.
        EXPECT_EQ(o.p->ReqBlocks(0), f.req0);
        EXPECT_EQ(o.p->LogFileClusters(), f.logFile);
        EXPECT_EQ(o.p->StateFlags() & 0x08, 0u);
        EXPECT_EQ(o.p->DirectoryCount(), 1u);
    }

    // Written through ntfs-3g, read back.
    const std::string written = WithMounted(image, {}, [](const std::string& m) {
        // The result is not checked at once, since a minimal volume may run out of room here. An
        // ofstream does not throw on a failed write, but create_directories does.
        std::filesystem::create_directories(m + "/dir");
        std::ofstream(m + "/dir/hello.txt") << "hello from a new volume";
        std::vector<char> big(3 << 20, 'x');
        std::ofstream(m + "/big.bin", std::ios::binary)
            .write(big.data(), std::streamsize(big.size()));
    });
    if (c.minimal) {
        // No room for data on a volume of the metadata alone.
        EXPECT_EQ(RunTool({"ntfsfix", "-n", image}).status, 0);
        return;
    }
    ASSERT_EQ(written, "");
    std::string text;
    // A second mount, read-only, so the contents come from the image and not from the first
    // mount's cache.
    EXPECT_EQ(WithMounted(image, {"-o", "ro"},
                          [&](const std::string& m) {
                              std::ifstream in(m + "/dir/hello.txt");
                              std::getline(in, text);
                              EXPECT_EQ(std::filesystem::file_size(m + "/big.bin"), 3u << 20);
                          }),
              "");
    EXPECT_EQ(text, "hello from a new volume");
    const Platform::RunResult after = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
}

// Default clusters grow with the volume: 1 KiB at 600 MiB, 2 KiB at 1 GiB, 4 KiB at 100 GiB. The
// log sizes are in clusters, so 3648 of 2 KiB is 7296 KiB and 16384 of 4 KiB is 64 MiB. A minimal
// volume takes one-sector clusters.
INSTANTIATE_TEST_SUITE_P(Sizes, NtfsFormatIntegration,
                         ::testing::Values(Case{"600 MiB", 600ull << 20, false, 0, 2, 0},
                                           Case{"1 GiB", 1ull << 30, false, 0, 4, 3648},
                                           Case{"100 GiB", 100ull << 30, false, 0, 8, 16384},
                                           Case{"600 MiB minimal", 600ull << 20, true, 0, 1, 0},
                                           Case{"64 KiB clusters", 600ull << 20, false, 128, 128,
                                                0}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string s = i.param.what;
                             // Test names may hold only letters, digits and underscores: "600 MiB
                             // minimal" becomes "600_MiB_minimal". The cast keeps negative char
                             // values away from isalnum.
                             for (char& ch : s)
                                 if (!isalnum(uint8_t(ch))) ch = '_';
                             return s;
                         });

TEST(NtfsFormat, PlanEdgeCases) {
    NTFSProcessor big;
    // Planning needs no disk, hence the null pointer. 600 << 11 is 600 MiB in 512-byte sectors.
    big.SetPlacement(nullptr, 512, 0, 600ull << 11, nullptr, nullptr, nullptr);
    FormatParameters p;
    p.forcedBlockSize = 128;
    big.CalculateParameters(p, nullptr);
    // Every system file takes one cluster but $UpCase two.
    EXPECT_EQ(big.MftLcn(), 2u);
    // File 10 is $UpCase, 65536 two-byte entries or 128 KiB. It fills clusters 3 and 4 at 64 KiB
    // each, so the next file begins at 5.
    EXPECT_EQ(big.FileFirstBlock(10), 3u);
    EXPECT_EQ(big.FileFirstBlock(4), 5u);
    EXPECT_EQ(big.MftMirrLcn(), 7u);
    // $Boot has to start the volume, so 0 is a real answer here and not a sign of absence. A file
    // without clusters in the plan, such as $Volume (3), throws instead.
    EXPECT_EQ(big.FileFirstBlock(7), 0u);
    EXPECT_EQ(TestSupport::ThrownCode([&] { big.FileFirstBlock(3); }), Err::Internal);
    // With a null buffer only the size is returned: 66 fixed bytes plus two for each of the eight
    // characters of $MFTMirr, 82 in all.
    EXPECT_EQ(big.GetFileNameStream(1, nullptr), 0x42u + 2 * 8);
    EXPECT_EQ(TestSupport::ThrownCode([&] { big.GetFileNameStream(11, nullptr); }), Err::Internal);
    struct Bad {
        uint64_t sectors;
        uint8_t forced;
    };
    // In turn: two cluster sizes that are not powers of two, a volume too small for the metadata,
    // and one smaller than a single forced cluster.
    for (const Bad& b : {Bad{600ull << 11, 3}, Bad{600ull << 11, 255}, Bad{100, 0}, Bad{64, 128}}) {
        NTFSProcessor t;
        t.SetPlacement(nullptr, 512, 0, b.sectors, nullptr, nullptr, nullptr);
        FormatParameters q;
        q.forcedBlockSize = b.forced;
        EXPECT_EQ(TestSupport::ThrownCode([&] { t.CalculateParameters(q, nullptr); }),
                  Err::FormatImpossible)
            << b.sectors << " " << int(b.forced);
    }
    NTFSProcessor wide;
    // 4 GiB is ample room, so the refusal comes from the 4096-byte sectors.
    wide.SetPlacement(nullptr, 4096, 0, 1 << 20, nullptr, nullptr, nullptr);
    EXPECT_EQ(
        TestSupport::ThrownCode([&] { wide.CalculateParameters(FormatParameters(), nullptr); }),
        Err::FormatImpossible);
}

}  // namespace
