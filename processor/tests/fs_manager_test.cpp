/*
 * Checks the list of filesystem types that FsManager offers and the number of superblock copies
 * that SuperblockGroupCount predicts for an ext2 layout. The table tests need nothing but the
 * library. The integration test builds real images with mke2fs, reads the feature word and
 * geometry back from the superblock, and compares the prediction with what dumpe2fs lists. It
 * skips itself when either tool cannot be found.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "processor/error.h"
#include "processor/errors_runtime.h"
#include "processor/fs_manager.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;

namespace {

TEST(FsManager, OffersTheTypesInOrderWithFat32AsDefault) {
    FsManager m;
    const std::vector<uint32_t> expected = {kFsNtfs, kFsFat32,     kFsFat16,   kFsExt2,
                                            kFsExt3, kFsReiserFs,  kFsReiser4, kFsXfs,
                                            kFsJfs,  kFsLinuxSwap, kFsNone};
    ASSERT_EQ(m.count(), expected.size());
    for (uint32_t i = 0; i < m.count(); ++i) {
        EXPECT_EQ(m.typeAt(i), expected[i]) << i;
        EXPECT_EQ(m.indexOf(expected[i]), int32_t(i)) << i;
    }
    EXPECT_EQ(m.defaultType(), uint32_t(kFsFat32));
    // The default sits at position 1, not 0, so code that falls back to the first entry would pick
    // NTFS instead.
    EXPECT_EQ(m.indexOf(m.defaultType()), 1);
    EXPECT_EQ(m.first(), 1);
}

// A type that is not offered must not come out as NTFS, the first entry.
TEST(FsManager, TypesNotOfferedHaveNoPosition) {
    FsManager m;
    for (uint32_t type : {uint32_t(kFsHpfs), 12u, 0xffffffffu}) {
        EXPECT_EQ(m.indexOf(type), FsManager::kUnknownIndex) << type;
        EXPECT_NE(m.indexOf(type), m.indexOf(kFsNtfs)) << type;
    }
    // Valid positions run from 0 to count() - 1, so count() is the first one that must throw.
    try {
        m.typeAt(m.count());
        FAIL() << "read past the list";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::NotFound);
    }
}

struct GroupCase {
    uint32_t features;
    uint32_t groups;
    uint32_t expected;
};

// The group count is exclusive: 3 groups are 0, 1 and 2, giving 2 copies, and only a fourth group
// adds number 3. In the largest case, groups 0 and 1 are joined by 3^1 to 3^20, 5^1 to 5^13 and
// 7^1 to 7^11, 46 in all; the next power of each base no longer fits in 32 bits.
TEST(SuperblockGroups, CountsGroupsZeroOneAndPowersOfThreeFiveSeven) {
    const GroupCase cases[] = {
        {kExt2RoCompatSparseSuper, 0, 0},
        {kExt2RoCompatSparseSuper, 1, 1},
        {kExt2RoCompatSparseSuper, 2, 2},
        {kExt2RoCompatSparseSuper, 3, 2},
        {kExt2RoCompatSparseSuper, 4, 3},
        {kExt2RoCompatSparseSuper, 10, 6},  // 0 1 3 5 7 9
        {kExt2RoCompatSparseSuper, 26, 7},  // + 25
        {kExt2RoCompatSparseSuper, 28, 8},  // + 27
        {kExt2RoCompatSparseSuper, 50, 9},  // + 49
        {0, 10, 10},
        // Large file (0x2) is not sparse superblocks: every group has a copy.
        {0x2, 10, 10},
        {0x2 | kExt2RoCompatSparseSuper, 10, 6},
        // Group counts near the top of the range do not overflow the powers.
        {kExt2RoCompatSparseSuper, 0xffffffffu, 2 + 20 + 13 + 11},
    };
    for (const GroupCase& c : cases)
        EXPECT_EQ(SuperblockGroupCount(c.features, c.groups), c.expected)
            << "features " << c.features << " groups " << c.groups;
}

// Does no bounds check: the four bytes from at must lie inside b.
uint32_t Le32(const std::string& b, size_t at) {
    return Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

// Falls back to the sbin directories, which are often not on an ordinary user's PATH. An empty
// result means the tool was not found.
std::string FindSbin(const std::string& name) {
    std::string p = TestSupport::FindTool(name);
    for (const char* dir : {"/usr/sbin/", "/sbin/"})
        if (p.empty() && access((std::string(dir) + name).c_str(), X_OK) == 0) p = dir + name;
    return p;
}

struct ImageCase {
    const char* name;
    uint32_t size_mib;
    uint32_t block_size;
    uint32_t blocks_per_group;
    // Passed to mke2fs -O, where ^ switches a feature off. The flat cases drop resize_inode too,
    // since mke2fs does not reserve resize blocks without sparse_super.
    const char* features;
};

// The count from the superblock's own feature word agrees with the copies
// mke2fs wrote, as dumpe2fs lists them.
TEST(SuperblockGroupsIntegration, AgreesWithDumpe2fs) {
    const std::string mke2fs = FindSbin("mke2fs"), dumpe2fs = FindSbin("dumpe2fs");
    if (mke2fs.empty() || dumpe2fs.empty())
        GTEST_SKIP() << "mke2fs/dumpe2fs (e2fsprogs) are not installed";
    const ImageCase cases[] = {
        {"sparse_1k_60_groups", 60, 1024, 1024, "sparse_super"},
        {"flat_1k_60_groups", 60, 1024, 1024, "^sparse_super,^resize_inode"},
        {"sparse_1k_2_groups", 2, 1024, 1024, "sparse_super"},
        {"sparse_1k_8k_groups", 200, 1024, 8192, "sparse_super"},
        {"sparse_4k_many_groups", 400, 4096, 1024, "sparse_super"},
        {"flat_4k_many_groups", 400, 4096, 1024, "^sparse_super,^resize_inode"},
        {"sparse_2k_single_group", 8, 2048, 16384, "sparse_super"},
    };
    TestSupport::TempDir dir;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(std::string(c.name) + ".img");
        {
            // The inner block closes the stream, so the file has its full length before mke2fs
            // opens it.
            std::ofstream f(image, std::ios::binary);
            // Writing only the last byte sets the size: 60 MiB puts it at offset 62914559.
            f.seekp(std::streamoff(c.size_mib) * 1024 * 1024 - 1);
            f.put('\0');
        }
        Platform::RunResult made =
            Platform::Run({mke2fs, "-q", "-F", "-t", "ext2", "-b", std::to_string(c.block_size),
                           "-g", std::to_string(c.blocks_per_group), "-O", c.features, image});
        // A failed ASSERT leaves the whole test, so the remaining images are not tried.
        ASSERT_EQ(made.status, 0) << made.err;

        std::string sb(1024, '\0');
        {
            std::ifstream f(image, std::ios::binary);
            // The primary superblock starts at byte 1024 whatever the block size.
            f.seekg(1024);
            f.read(sb.data(), std::streamsize(sb.size()));
            ASSERT_TRUE(f) << "short image";
        }
        ASSERT_EQ(uint32_t(uint8_t(sb[0x38])) | uint32_t(uint8_t(sb[0x39])) << 8, 0xef53u);
        const uint32_t blocks = Le32(sb, 0x04), first = Le32(sb, 0x14);
        const uint32_t per_group = Le32(sb, 0x20), ro_compat = Le32(sb, 0x64);
        ASSERT_GT(per_group, 0u);
        // Rounds up so that a partial last group counts. With 61440 blocks, first block 1 and 1024
        // per group, (61439 + 1023) / 1024 gives 60.
        const uint32_t groups = (blocks - first + per_group - 1) / per_group;

        Platform::RunResult listed = Platform::Run({dumpe2fs, image});
        ASSERT_EQ(listed.status, 0) << listed.err;
        uint32_t copies = 0;
        // Leaving out the first letter matches both "superblock at" and "Superblock at", so
        // primary and backup copies are counted alike.
        for (size_t at = listed.out.find("uperblock at"); at != std::string::npos;
             at = listed.out.find("uperblock at", at + 1))
            ++copies;
        // Zero matches would mean the listing was not understood, which is reported apart from a
        // wrong count.
        ASSERT_GT(copies, 0u);
        EXPECT_EQ(SuperblockGroupCount(ro_compat, groups), copies)
            << groups << " groups, ro_compat 0x" << std::hex << ro_compat;
    }
}

}  // namespace
