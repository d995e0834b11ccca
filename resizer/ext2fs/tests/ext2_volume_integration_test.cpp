// The ext2/ext3 processors against volumes made by mke2fs: recognition,
// the used blocks judged by dumpe2fs, the counts of a full scan judged by
// the files put in, a restore of the used blocks judged by e2fsck, debugfs
// and dumpe2fs, and the label judged by e2label.
#include <gtest/gtest.h>

#include "resizer/ext2fs/tests/ext2_kit.h"
#include "resizer/label_change.h"

namespace {

using namespace Ext2Test;
using resizer::Ext2fsProcessor;

// Builds volumes with mke2fs in temporary directories, opens them through the processors and holds
// the results against the Linux tools. The main test takes one Layout row at a time: it fills an
// image, reads it twice with different ReadControlStructures arguments, then restores it to a
// second image. The used-block bitmap and the description from the first read drive that restore,
// so they outlive the processor that produced them. The remaining tests cover a refused volume,
// bad blocks and a label change. Byte comparison with a saved copy shows whether a read or a
// refused change wrote to an image.
struct Layout {
    const char* name;
    std::vector<std::string> args;
    uint64_t bytes;
    uint32_t type;
};

// Built on the first call and kept for the life of the process, so the reference stays valid.
// Every row asks for 128-byte inodes because the processors refuse 256-byte ones. The 14 MiB rows
// give 14336 blocks of 1 KiB, hence 56 groups of 256; at 32 bytes a descriptor that is 1792 bytes,
// so the descriptors need two blocks, and meta_bg places them differently.
const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> all = {
        {"ext2 1k", {"-t", "ext2", "-I", "128", "-b", "1024"}, 24 << 20, resizer::kFsExt2},
        {"ext2 2k no sparse",
         {"-t", "ext2", "-I", "128", "-b", "2048", "-O", "^sparse_super,^resize_inode"},
         48 << 20,
         resizer::kFsExt2},
        {"ext2 4k", {"-t", "ext2", "-I", "128", "-b", "4096"}, 160 << 20, resizer::kFsExt2},
        {"ext2 1k many groups no resize inode",
         {"-t", "ext2", "-I", "128", "-b", "1024", "-g", "256", "-N", "3072", "-O",
          "^resize_inode"},
         14 << 20,
         resizer::kFsExt2},
        {"ext2 1k meta_bg",
         {"-t", "ext2", "-I", "128", "-b", "1024", "-g", "256", "-N", "3072", "-O",
          "meta_bg,^resize_inode"},
         14 << 20,
         resizer::kFsExt2},
        {"ext3 1k", {"-t", "ext3", "-I", "128", "-b", "1024"}, 24 << 20, resizer::kFsExt3},
        {"ext3 4k", {"-t", "ext3", "-I", "128", "-b", "4096"}, 96 << 20, resizer::kFsExt3},
    };
    return all;
}

// Used blocks, counts, restore: every layout, one content.
TEST(Ext2VolumeIntegration, UsedBlocksCountsAndRestore) {
    if (!TestSupport::RequireTools(
            {"mke2fs", "e2fsck", "dumpe2fs", "debugfs", "mkfifo", "cmp", "diff"}))
        return;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        // A new directory for every layout: the file names repeat, and copy_file throws when its
        // destination exists.
        TestSupport::TempDir dir;
        const Content content = MakeContent(dir.File("content"));
        const std::string image =
            Mkfs(dir, "v.img", layout.bytes, layout.args, dir.File("content"));
        ASSERT_EQ(Tool({"e2fsck", "-fn", image}), "");
        // Copied before a processor opens the image, so the later cmp covers both reads.
        const std::string pristine = dir.File("pristine.img");
        std::filesystem::copy_file(image, pristine);
        const Dump dump = DumpVolume(image);
        // With no blocks the comparison loop below would pass without testing anything.
        ASSERT_GT(dump.blocks, 0u);

        // The image's blocks: the used ones less the redundant copies.
        Bitmap used;
        resizer::VolumeInfo described;
        {
            // The scope closes this processor before the image is opened again for the full scan.
            Opened o = Open(image);
            ASSERT_EQ(o.processor->GetType(), layout.type);
            o.processor->ReadControlStructures(1, nullptr);
            o.processor->GetBitmap(used);
            o.processor->GetVolumeInfo(described);
        }
        // Also keeps the index passed to used.Test in range in the loop below.
        ASSERT_EQ(used.Size(), dump.blocks);
        uint64_t mismatches = 0;
        for (uint64_t b = 0; b < dump.blocks; ++b) {
            // A backup superblock is in use on disk yet must be absent from the map. With 1 KiB
            // blocks and 8192 per group, group 1 starts at block 8193: inUse and copies are both
            // true there, so expected is false.
            const bool expected = dump.inUse[b] && !dump.copies[b];
            // The increment runs only on a mismatch, so the total counts them all while the first
            // five are printed.
            if (used.Test(b) != expected && mismatches++ < 5)
                ADD_FAILURE() << "block " << b << " used " << used.Test(b);
        }
        EXPECT_EQ(mismatches, 0u);

        // The full scan: counts against what went in and what dumpe2fs says.
        {
            Opened o = Open(image);
            o.processor->ReadControlStructures(0, nullptr);
            Ext2fsProcessor& p = o.Ext();
            EXPECT_EQ(p.FreeBlocks(), dump.freeBlocks);
            EXPECT_EQ(p.FreeInodes(), dump.freeInodes);
            EXPECT_EQ(p.FileCount(), content.files);
            // The root and lost+found besides the folders put in.
            EXPECT_EQ(p.DirectoryCount(), content.directories + 2);
            // Slot 0 counts the additional hard links, slot 1 the symlinks and slot 5 the fifos; a
            // change to the slot order breaks these three lines.
            EXPECT_EQ(p.ObjectCounts()[0], content.extraLinks);
            EXPECT_EQ(p.ObjectCounts()[1], content.symlinks);
            EXPECT_EQ(p.ObjectCounts()[5], content.fifos);
            EXPECT_EQ(p.DataBytes(), content.bytes);
            EXPECT_TRUE(p.LargeFiles());
            EXPECT_EQ(p.StateFlags() & (Ext2fsProcessor::kWarnBadSymlink |
                                        Ext2fsProcessor::kWarnUnreferencedUsed),
                      0u);
            EXPECT_GT(p.HighestUsedBlock(), 0u);
            EXPECT_LE(p.HighestUsedBlock(), dump.blocks);
            if (layout.type == resizer::kFsExt3) {
                EXPECT_GT(p.JournalDataBlocks(), 0u);
            }
            // The full scan's map leaves GetBitmap's answer as it was.
            Bitmap again;
            o.processor->GetBitmap(again);
            // Compared by count, not bit by bit.
            EXPECT_EQ(again.CountSet(0), used.CountSet(0));
        }
        EXPECT_EQ(Tool({"cmp", image, pristine}), "");
        EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");

        // Restore: the stored blocks onto a fresh partition, then the
        // redundant copies put back.
        const std::string target = dir.File("target.img");
        RestoreUsedBlocks(image, used, dump.blockSize, described, layout.type, target);
        EXPECT_EQ(Tool({"e2fsck", "-fn", target}), "");
        // The bitmap left these copies out, so their presence on the target shows that the restore
        // rebuilt them.
        for (auto [group, block] : dump.backups) {
            // A backup superblock starts at the first byte of its block, unlike the primary, which
            // lies 1024 bytes into the volume.
            const auto sb = FileBytes(target, block * dump.blockSize, 1024);
            ASSERT_EQ(sb.size(), 1024u);
            // Bytes 90 and 91 hold the superblock's own group number, low byte first, and the
            // shift binds before the or: 3 and 1 would give 3 | 256 = 259. A plain copy of the
            // primary would carry 0 here and fail.
            EXPECT_EQ(sb[90] | sb[91] << 8, int(group)) << "backup of group " << group;
            // Starts the check from this backup instead of the primary; -B gives the block size
            // needed to find it.
            EXPECT_EQ(Tool({"e2fsck", "-fn", "-b", std::to_string(block), "-B",
                            std::to_string(dump.blockSize), target}),
                      "")
                << "backup of group " << group;
        }
        // The same files (the sparse one by its listing: a dump would
        // write out its holes).
        std::filesystem::create_directories(dir.File("a"));
        std::filesystem::create_directories(dir.File("b"));
        // debugfs splits the request at spaces, so the temporary path must not contain one.
        EXPECT_EQ(Tool({"debugfs", "-R", "rdump /level0 /linked /slow " + dir.File("a"), image}),
                  "");
        EXPECT_EQ(Tool({"debugfs", "-R", "rdump /level0 /linked /slow " + dir.File("b"), target}),
                  "");
        // Symlinks are compared as links, without following them to their targets.
        EXPECT_EQ(Tool({"diff", "-r", "--no-dereference", dir.File("a"), dir.File("b")}), "");
        EXPECT_EQ(Output({"debugfs", "-R", "ls -l /", target}),
                  Output({"debugfs", "-R", "ls -l /", image}));
    }
}

TEST(Ext2VolumeIntegration, DefaultExt3IsRecognisedButRefused) {
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    TestSupport::TempDir dir;
    // No -I here: the inode size is left to mke2fs, and the test depends on that default being 256
    // bytes.
    const std::string image = Mkfs(dir, "v.img", 32 << 20, {"-t", "ext3"});
    resizer::RegisterProcessors();
    Fdisk::ImageFileDisk disk(image);
    resizer::VolumeInfo d = Describe(disk);
    resizer::SourceRequest request;
    request.describe = request.describeOnly = true;
    request.readControlStructures = true;
    resizer::VolumeInfo out;
    try {
        resizer::PrepareSource(request, d, &out);
        ADD_FAILURE() << "a volume of 256-byte inodes opened";
    } catch (const resizer::ErrorInSuperblock& e) {
        // UnsupportedFsVersion means the file system was recognised but cannot be used, whereas
        // InvalidFormat, expected further down, means it belongs to another processor. The type
        // must reach both the exception and the description even though the open fails.
        EXPECT_EQ(e.Code(), resizer::Err::UnsupportedFsVersion);
        EXPECT_EQ(e.type, uint32_t(resizer::kFsExt3));
        EXPECT_EQ(out.type, uint32_t(resizer::kFsExt3));
    }
    // The ext2 processor says it is not its file system.
    EXPECT_EQ(ErrorOf([&] { resizer::OpenProcessor(d, resizer::kFsExt2); }),
              resizer::Err::InvalidFormat);
}

TEST(Ext2VolumeIntegration, BadBlockListIsCountedAndKept) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "dumpe2fs"})) return;
    TestSupport::TempDir dir;
    // Block numbers in units of the 1 KiB block size set below; 16 MiB gives 16384 blocks, so all
    // three lie inside the volume.
    const std::string list = dir.Write("bad.txt", "3000\n3001\n5000\n");
    const std::string image =
        Mkfs(dir, "v.img", 16 << 20, {"-t", "ext2", "-I", "128", "-b", "1024", "-l", list});
    ASSERT_EQ(Tool({"e2fsck", "-fn", image}), "");
    Opened o = Open(image);
    o.processor->ReadControlStructures(0, nullptr);
    EXPECT_EQ(o.processor->BadBlocks(), 3u);
    // Bad blocks must not be counted as free, or this total would differ from dumpe2fs.
    EXPECT_EQ(o.processor->FreeBlocks(), DumpVolume(image).freeBlocks);
}

TEST(Ext2VolumeIntegration, LabelChangesInPlace) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "e2label", "debugfs", "cmp"})) return;
    for (const char* type : {"ext2", "ext3"}) {
        TestSupport::TempDir dir;
        const std::string image =
            Mkfs(dir, "v.img", 16 << 20, {"-t", type, "-I", "128", "-L", "before"});
        resizer::RegisterProcessors();
        Fdisk::ImageFileDisk disk(image);
        resizer::FormatParameters p;
        p.labelGiven = true;
        // Copies the 11 characters without a terminator; the rest of the field stays as
        // FormatParameters left it.
        std::memcpy(p.label, "after-label", 11);
        resizer::VolumeInfo out;
        bool modified = false;
        resizer::ChangeLabel(Describe(disk), p, out, &modified);
        EXPECT_TRUE(modified);
        EXPECT_STREQ(reinterpret_cast<const char*>(out.label), "after-label");
        EXPECT_EQ(Output({"e2label", image}), "after-label\n");
        EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");

        // The ext2 round ends here, as the rest needs a journal.
        if (std::string(type) != "ext3") continue;
        // A journal still to be replayed could put the old label back.
        ASSERT_NE(Debugfs(dir, image, {"feature needs_recovery"}), "");
        // Taken after debugfs has set the flag, so the final cmp isolates what the refused change
        // does.
        const std::string copy = dir.File("copy.img");
        std::filesystem::copy_file(image, copy);
        // Six bytes include the terminator, which cuts off the tail of the earlier label: the
        // field now holds "third", a zero, then "label".
        std::memcpy(p.label, "third", 6);
        Fdisk::ImageFileDisk again(image);
        EXPECT_EQ(ErrorOf([&] { resizer::ChangeLabel(Describe(again), p, out, &modified); }),
                  resizer::Err::UnfinishedTransactions);
        // The first change left modified true and nothing here resets it, so ChangeLabel has to
        // clear it even when it throws.
        EXPECT_FALSE(modified);
        EXPECT_EQ(Tool({"cmp", image, copy}), "");
    }
}

}  // namespace
