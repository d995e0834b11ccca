// Damage made by debugfs (and by editing a directory entry), each found by
// the processor with its own error while the volume stays byte for byte as
// it was; e2fsck agrees that each volume is damaged.
#include <gtest/gtest.h>

#include <functional>

#include "resizer/ext2fs/tests/ext2_kit.h"

namespace {

using namespace Ext2Test;
namespace E = resizer::Err;
using resizer::Ext2fsProcessor;

struct Damage {
    const char* name;
    // debugfs commands; "{name N}" is replaced by block N of the file.
    std::vector<std::string> commands;
    uint32_t imaging;  // error of ReadControlStructures(1) + GetBitmap, 0 passes
    uint32_t scan;     // error of the full scan
};

uint64_t BlockOf(const std::string& image, const std::string& path, int n) {
    return std::stoull(Output({"debugfs", "-R", "bmap " + path + " " + std::to_string(n), image}));
}

std::string Expand(const std::string& image, std::string c) {
    for (size_t at; (at = c.find('{')) != std::string::npos;) {
        const size_t end = c.find('}', at);
        const std::string inner = c.substr(at + 1, end - at - 1);
        const size_t space = inner.find(' ');
        const uint64_t b =
            BlockOf(image, inner.substr(0, space), std::stoi(inner.substr(space + 1)));
        c.replace(at, end - at + 1, std::to_string(b));
    }
    return c;
}

TEST(Ext2DamageIntegration, EachDamageHasItsErrorAndNothingIsWritten) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "e2fsck", "mkfifo", "cmp"})) return;
    const Damage cases[] = {
        {"descriptor outside its group",
         {"set_bg 1 block_bitmap 100"},
         E::GroupDescriptorCorrupted,
         E::GroupDescriptorCorrupted},
        {"inode table past its group",
         {"set_bg 0 inode_table 8100"},
         E::GroupDescriptorCorrupted,
         E::GroupDescriptorCorrupted},
        {"doubly referenced block",
         {"sif /level0/f1 block[0] {/level0/f2 0}"},
         0,
         E::InvalidBlockList},
        {"block count off", {"sif /level0/f1 blocks 6"}, 0, E::InvalidBlockList},
        {"one link too many", {"sif /linked links_count 4"}, 0, E::InconsistentLinkCount},
        {"one link too few", {"sif /linked links_count 2"}, 0, E::InconsistentLinkCount},
        {"bitmap marks metadata free",
         {"freeb {<7> 0}", "freeb 100"},
         E::BlockBitmapCorrupted,
         E::BlockBitmapCorrupted},
        {"bitmap marks a file block free", {"freeb {/level0/f2 0}"}, 0, E::BlockBitmapCorrupted},
        // Its directory comes first in inode order.
        {"used inode free in its bitmap", {"freei /level0/f0"}, 0, E::DirectoryCorrupted},
        {"unlinked inode marked used",
         {"sif /level0/f0 links_count 0"},
         0,
         E::InodeBitmapCorrupted},
        {"directory with a hole",
         {"mkdir /holey", "expand_dir /holey", "expand_dir /holey", "punch /holey 1 1"},
         0,
         E::DirectoryCorrupted},
        {"directory size off", {"sif /level0 size 4096"}, 0, E::InvalidFileSize},
        {"root not a directory", {"sif <2> mode 0100644"}, 0, E::InodeCorrupted},
        {"fragment field set", {"sif /level0/f0 faddr 5"}, 0, E::InodeCorrupted},
        {"zero-length name", {}, 0, E::DirectoryCorrupted},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        MakeContent(dir.File("content"));
        const std::string image = Mkfs(
            dir, "v.img", 16 << 20, {"-t", "ext2", "-I", "128", "-b", "1024"}, dir.File("content"));
        std::vector<std::string> commands;
        for (const std::string& command : c.commands) commands.push_back(Expand(image, command));
        if (!commands.empty()) Debugfs(dir, image, commands);
        if (std::string(c.name) == "zero-length name") {
            // The third entry of a directory block: ".", "..", then a name.
            const uint64_t block = BlockOf(image, "/level0", 0);
            PutFileBytes(image, block * 1024 + 24 + 6, {0});
        }
        // e2fsck takes damaged descriptors from a backup and answers clean.
        if (c.imaging != E::GroupDescriptorCorrupted) {
            EXPECT_NE(Tool({"e2fsck", "-fn", image}), "");
        }
        const std::string pristine = dir.File("pristine.img");
        std::filesystem::copy_file(image, pristine);

        EXPECT_EQ(ErrorOf([&] {
                      Opened o = Open(image);
                      o.processor->ReadControlStructures(1, nullptr);
                      Bitmap used;
                      o.processor->GetBitmap(used);
                  }),
                  c.imaging);
        EXPECT_EQ(ErrorOf([&] {
                      Opened o = Open(image);
                      o.processor->ReadControlStructures(0, nullptr);
                  }),
                  c.scan);
        EXPECT_EQ(Tool({"cmp", image, pristine}), "");
    }
}

}  // namespace

namespace {

// Damage that debugfs cannot make, written into the image: the bitmap's
// padding past the last block, and an attribute block that is not one.
TEST(Ext2DamageIntegration, RawDamageHasItsErrorAndNothingIsWritten) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "dumpe2fs", "e2fsck", "mkfifo", "cmp"}))
        return;
    struct Raw {
        const char* name;
        // The byte to change in the image and the bits to clear in it.
        std::function<uint64_t(const std::string&)> at;
        uint8_t clear;
        uint32_t imaging, scan;
    };
    // 16384 blocks of 1 KiB from block 1: group 1 holds 8191 blocks, so the
    // last bit of its bitmap stands for block 16384, past the end.
    const auto padding = [](const std::string& image) {
        const std::string dump = Output({"dumpe2fs", image});
        const size_t group = dump.find("Group 1:");
        const size_t at = dump.find("Block bitmap at ", group);
        return std::stoull(dump.substr(at + 16)) * 1024 + 1023;
    };
    const auto attribute_magic = [](const std::string& image) {
        const std::string stat = Output({"debugfs", "-R", "stat /level0/f0", image});
        const size_t at = stat.find("File ACL: ");
        return std::stoull(stat.substr(at + 10));
    };
    const Raw cases[] = {
        {"padding past the last block clear", padding, 0x80, E::BlockBitmapCorrupted,
         E::BlockBitmapCorrupted},
        // The low byte of the little-endian magic 0xEA020000.
        {"attribute block without its magic",
         [&](const std::string& image) { return attribute_magic(image) * 1024 + 3; }, 0xFF, 0,
         E::AttributeListCorrupted},
    };
    for (const Raw& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        MakeContent(dir.File("content"));
        const std::string image = Mkfs(
            dir, "v.img", 16 << 20, {"-t", "ext2", "-I", "128", "-b", "1024"}, dir.File("content"));
        Debugfs(dir, image, {"ea_set /level0/f0 user.note one"});
        ASSERT_EQ(Tool({"e2fsck", "-fn", image}), "");
        const uint64_t at = c.at(image);
        std::vector<uint8_t> byte = FileBytes(image, at, 1);
        ASSERT_EQ(byte.size(), 1u);
        ASSERT_NE(byte[0] & c.clear, 0) << "at " << at;
        byte[0] = uint8_t(byte[0] & ~c.clear);
        PutFileBytes(image, at, byte);
        EXPECT_NE(Tool({"e2fsck", "-fn", image}), "");
        const std::string pristine = dir.File("pristine.img");
        std::filesystem::copy_file(image, pristine);

        EXPECT_EQ(ErrorOf([&] {
                      Opened o = Open(image);
                      o.processor->ReadControlStructures(1, nullptr);
                      Bitmap used;
                      o.processor->GetBitmap(used);
                  }),
                  c.imaging);
        EXPECT_EQ(ErrorOf([&] {
                      Opened o = Open(image);
                      o.processor->ReadControlStructures(0, nullptr);
                  }),
                  c.scan);
        EXPECT_EQ(Tool({"cmp", image, pristine}), "");
    }
}

TEST(Ext2DamageIntegration, WarningsDoNotStopTheScan) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "mkfifo"})) return;
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        uint32_t warnings;
    };
    const std::string link59(59, 'n');
    for (const Case& c : {Case{"fast link of 59 bytes", {"symlink /l59 " + link59}, 0},
                          Case{"fast link claiming 60 bytes",
                               {"symlink /l59 " + link59, "sif /l59 size 60"},
                               resizer::Ext2fsProcessor::kWarnBadSymlink},
                          Case{"slow link length off",
                               {"sif /slow size 100"},
                               resizer::Ext2fsProcessor::kWarnBadSymlink},
                          Case{"used block nothing references",
                               {"setb 9000"},
                               resizer::Ext2fsProcessor::kWarnUnreferencedUsed}}) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        MakeContent(dir.File("content"));
        const std::string image = Mkfs(
            dir, "v.img", 16 << 20, {"-t", "ext2", "-I", "128", "-b", "1024"}, dir.File("content"));
        Debugfs(dir, image, c.commands);
        const Dump dump = DumpVolume(image);
        Opened o = Open(image);
        o.processor->ReadControlStructures(0, nullptr);
        EXPECT_EQ(o.processor->StateFlags() & 0x18u, c.warnings);
        // A block marked used that nothing references counts as free (setb
        // leaves the superblock's count as it was).
        EXPECT_EQ(o.processor->FreeBlocks(), dump.freeBlocks);
    }
}

TEST(Ext2DamageIntegration, OrphanWithoutLinksIsDeleted) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "mkfifo", "cmp"})) return;
    TestSupport::TempDir dir;
    MakeContent(dir.File("content"));
    const std::string image = Mkfs(dir, "v.img", 16 << 20,
                                   {"-t", "ext3", "-I", "128", "-b", "1024"}, dir.File("content"));
    // The file's inode number, then the file unlinked with its blocks kept
    // and put on the orphan list, as a crash between unlink and release
    // leaves it.
    const std::string stat = Output({"debugfs", "-R", "stat /level0/level1/f2", image});
    const std::string listing = Output({"debugfs", "-R", "ls -l /level0/level1", image});
    size_t at = listing.find(" f2");
    ASSERT_NE(at, std::string::npos);
    // "  ino  mode ..." lines: the number starts the line of f2.
    const size_t line = listing.rfind('\n', at) + 1;
    const uint32_t ino = uint32_t(std::stoul(listing.substr(line)));
    const uint64_t blocks = std::stoull(stat.substr(stat.find("Blockcount: ") + 12)) / 2;
    Debugfs(dir, image,
            {"unlink /level0/level1/f2", "sif <" + std::to_string(ino) + "> links_count 0",
             "ssv last_orphan " + std::to_string(ino)});
    const Dump dump = DumpVolume(image);
    const std::string pristine = dir.File("pristine.img");
    std::filesystem::copy_file(image, pristine);
    Opened o = Open(image);
    o.processor->ReadControlStructures(0, nullptr);
    EXPECT_FALSE(o.Ext().InodeMap().Test(ino - 1));
    EXPECT_EQ(o.Ext().FreeInodes(), dump.freeInodes + 1);
    EXPECT_EQ(o.processor->FreeBlocks(), dump.freeBlocks + blocks);
    EXPECT_EQ(Tool({"cmp", image, pristine}), "");
}

}  // namespace
