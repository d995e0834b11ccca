// The ReiserFS processor against volumes made by mkreiserfs, filled by
// writing the tree directly (this kernel cannot mount them), journals
// written by hand, judged with reiserfsck --check and debugreiserfs, and
// images compared with cmp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/reiserfs/tests/reiserfs_fixture.h"
#include "resizer/sector_buffer.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/guest_tree.h"
#include "testkit/image_disk.h"

namespace {

using ReiserfsTest::FileSpec;
using ReiserfsTest::GetLe16;
using ReiserfsTest::GetLe32;
using ReiserfsTest::Volume;
using resizer::ReiserFSProcessor;
using ResizerTest::RaisedText;
using TestSupport::ImageDisk;
using TestSupport::RunTool;

// Returns "" for a program that started and exited with 0, else a message with both output
// streams, so callers can compare with "" and see the reason when the check fails.
std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

// "" when reiserfsck finds nothing to fix.
std::string Fsck(const std::string& image) {
    // Exit status 0 alone is not taken as a pass: the report text must also be there, and it is
    // looked for in the error stream.
    const Platform::RunResult r = RunTool({"reiserfsck", "--check", "-q", "-y", image});
    if (r.started && r.status == 0 && r.err.find("No corruptions found") != std::string::npos)
        return "";
    return "reiserfsck: " + std::to_string(r.status) + r.out + r.err;
}

// What debugreiserfs says about the superblock.
uint64_t DebugValue(const std::string& image, const std::string& key) {
    // Reads the number that follows the first occurrence of key, so a key must be text that first
    // occurs right before the wanted value. UINT64_MAX stands for a missing key; std::stoull skips
    // leading blanks but throws when no digits follow.
    const std::string out = RunTool({"debugreiserfs", image}).out;
    const size_t at = out.find(key);
    if (at == std::string::npos) return UINT64_MAX;
    return std::stoull(out.substr(at + key.size()));
}
uint64_t ToolUsedBlocks(const std::string& image) {
    // The second key is the tail of the line with the free count, so this is blocks on the device
    // minus free blocks.
    return DebugValue(image, "Count of blocks on the device: ") - DebugValue(image, "blocks): ");
}

std::string MakeFs(TestSupport::TempDir& dir, const std::string& name, uint64_t bytes,
                   std::vector<std::string> options) {
    // Creates a blank image of the given size, then formats it with the options placed before the
    // path. The result is the path, or "" when either step fails, so callers assert that it is not
    // empty.
    const std::string image = dir.File(name);
    if (!TestSupport::MakeImageFile(image, bytes)) return "";
    std::vector<std::string> argv{"mkreiserfs", "-f", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    return Tool(argv).empty() ? image : "";
}

// The processor works through a raw pointer to the disk. Members are destroyed in reverse order,
// so disk must stay declared before processor. The disk is on the heap, so its address stays the
// same when an Opened is moved.
struct Opened {
    std::unique_ptr<ImageDisk> disk;
    std::unique_ptr<resizer::FSProcessor> processor;
    // The unchecked cast holds because Open allows ReiserFS as the only type. Callers must first
    // assert that processor is not null.
    ReiserFSProcessor& R() { return static_cast<ReiserFSProcessor&>(*processor); }
};

// Goes through type detection as the program would, on a partition that starts at first. With
// sectors left at 0 the partition takes the rest of the disk: an image of 131072 sectors opened at
// 2048 gives 129024.
Opened Open(const std::string& image, uint64_t first = 0, uint64_t sectors = 0) {
    resizer::RegisterProcessors();
    Opened o;
    o.disk = std::make_unique<ImageDisk>(ImageDisk::Open(image));
    resizer::VolumeInfo d;
    d.disk = o.disk.get();
    d.sectorSize = 512;
    d.firstSector = first;
    d.partitionSectors = sectors ? sectors : o.disk->SectorCount() - first;
    // The allowed types are a bit mask indexed by type number; with this single bit detection can
    // give ReiserFS or nothing.
    d.allowedTypes = 1u << resizer::kFsReiserFS;
    o.processor = resizer::DetectProcessor(d);
    return o;
}

// The counts in the tests rest on this list: four regular files (alpha, bulk, linked, holes) plus
// small_files, one FIFO, one character device and one block device. "linked" has three names,
// which makes two extra links. The second field is the length in blocks, the third the octal mode.
std::vector<FileSpec> SomeFiles(uint32_t small_files) {
    std::vector<FileSpec> files{{"alpha", 3},
                                {"bulk", 1500},
                                {"linked", 2, 0100644, 3},
                                {"holes", 6, 0100644, 1, true},
                                {"pipe", 0, 0010644},
                                {"tty", 0, 0020644},
                                {"disk", 0, 0060644}};
    // Lengths cycle through 1, 2 and 3 blocks: f0 has 1, f1 has 2, f2 has 3, f3 has 1 again.
    for (uint32_t i = 0; i < small_files; ++i)
        files.push_back({"f" + std::to_string(i), 1 + i % 3});
    return files;
}

// Keeps the temporary directory that holds a test's images, and the helpers that fill and copy
// them.
class ReiserfsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkreiserfs", "reiserfsck", "debugreiserfs", "cmp"}))
            return;
    }
    // A filled 3.6 volume, judged by reiserfsck before use.
    std::string Filled(const std::string& name, uint64_t bytes, std::vector<std::string> options,
                       uint32_t small_files, uint32_t gap = 0) {
        const std::string image = MakeFs(dir_, name, bytes, options);
        if (image.empty()) return "";
        // A failed filling gives "" back and stops the caller at its assertion. A complaint from
        // reiserfsck is recorded as a failure too, but the image is still returned.
        const std::string why = ReiserfsTest::Populate(Volume{image}, SomeFiles(small_files), gap);
        EXPECT_EQ(why, "");
        EXPECT_EQ(Fsck(image), "");
        return why.empty() ? image : "";
    }
    // Zero runs become holes, so copies of large, mostly empty images take little room, and cmp
    // still sees equal bytes. A copy of the same name from an earlier round is overwritten.
    std::string Copy(const std::string& image, const std::string& name) {
        const std::string copy = dir_.File(name);
        EXPECT_EQ(Tool({"cp", "--sparse=always", image, copy}), "");
        return copy;
    }
    TestSupport::TempDir dir_;
};

// Used blocks and counts equal what the tools report; reading never
// changes the image.
TEST_F(ReiserfsIntegration, UsedBlocksEqualWhatDebugreiserfsReports) {
    // The 1 KiB case has two block groups: one bitmap block of 1024 bytes covers 8192 blocks, and
    // 16 MiB is 16384 blocks. The 3.5 volume stays empty because the filling is for 3.6 volumes.
    const struct {
        const char* name;
        uint64_t bytes;
        std::vector<std::string> options;
        int32_t small_files;  // -1: left empty
    } cases[] = {
        {"v36-4k", 64ull << 20, {}, 100},
        {"v36-1k-two-groups", 16ull << 20, {"-b", "1024"}, 20},
        {"v35", 48ull << 20, {"--format", "3.5"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image =
            c.small_files < 0 ? MakeFs(dir_, c.name, c.bytes, c.options)
                              : Filled(c.name, c.bytes, c.options, uint32_t(c.small_files), 2);
        ASSERT_NE(image, "");
        // Taken before the processor opens the image, so the cmp at the end covers detection as
        // well as reading.
        const std::string before = Copy(image, std::string(c.name) + ".orig");
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        ASSERT_EQ(o.processor->GetType(), resizer::kFsReiserFS);
        ReiserFSProcessor& r = o.R();
        // The bitmap, the counts and the limits checked below come from this pass, so it has to
        // run first.
        r.ReadControlStructures(0, nullptr);
        Bitmap used;
        r.GetBitmap(used);
        EXPECT_EQ(used.Size(), r.BlockCount());
        EXPECT_EQ(used.CountSet(0), ToolUsedBlocks(image));
        EXPECT_EQ(r.FreeBlocks(), DebugValue(image, "blocks): "));
        // Everything below the journal's end is fixed area, so the number of set bits there must
        // equal the number of blocks.
        EXPECT_EQ(used.CountSet(0, r.JournalEnd()), r.JournalEnd());
        resizer::VolumeInfo d;
        r.GetVolumeInfo(d);
        EXPECT_EQ(d.layoutWords[1], c.small_files < 0 ? 0x200u : 0u);
        EXPECT_EQ(d.journalBlocks, r.JournalBlocks());
        if (c.small_files >= 0) {
            // alpha, bulk, linked and holes are the four regular files besides the small ones;
            // FIFO and devices are counted apart. With 100 small files this is 104.
            const uint32_t files = 4 + uint32_t(c.small_files);
            EXPECT_EQ(r.FileCount(), files);
            EXPECT_EQ(r.DirectoryCount(), 1u);
            EXPECT_EQ(r.ExtraLinks(), 2u);
            EXPECT_EQ(r.FifoCount(), 1u);
            EXPECT_EQ(r.CharDeviceCount(), 1u);
            EXPECT_EQ(r.BlockDeviceCount(), 1u);
            // The description gives the limit in sectors while the processor counts blocks, hence
            // the factor.
            EXPECT_EQ(d.shrinkLimit, uint64_t(r.SafeShrinkBlocks()) * r.SectorsPerBlock());
            // Past the highest used block only bitmap blocks remain.
            uint64_t bitmaps_above = 0;
            // Groups after the first keep their bitmap in their first block, so the candidates are
            // the multiples of 8 * block size. With 1 KiB blocks and 16384 blocks these are 0 and
            // 8192; those at or above the limit are counted. Group 0 never counts, as the limit is
            // above 0.
            for (uint64_t g = 0; g < r.BlockCount(); g += r.BlockSize() * 8)
                bitmaps_above += g >= r.SafeShrinkBlocks();
            EXPECT_EQ(used.CountSet(r.SafeShrinkBlocks()), bitmaps_above);
            // The block right under the limit is in use, which shows that the limit is not higher
            // than it need be.
            EXPECT_TRUE(used.Test(r.SafeShrinkBlocks() - 1));
        } else {
            EXPECT_EQ(r.FileCount(), 0u);
            EXPECT_EQ(r.DirectoryCount(), 1u);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(d.volumeId[i], 0);
        }
        // The processor is destroyed before the compare, so a write made during its destruction
        // would show up too.
        o.processor.reset();
        EXPECT_EQ(Tool({"cmp", image, before}), "");
    }
}

// Each damaged field gives its named error and the image stays as it was.
TEST_F(ReiserfsIntegration, DamageIsNamedAndNothingIsWritten) {
    // Small blocks make the tree outgrow a single leaf with few files, and 16 MiB gives a second
    // group, whose bitmap at block 8192 one of the cases needs.
    const std::string clean = Filled("clean", 16ull << 20, {"-b", "1024"}, 20);
    ASSERT_NE(clean, "");
    Volume cv{clean};
    const uint32_t bs = cv.BlockSize();
    // Byte offset of the superblock. The fields used below are the block count at +0, free count
    // at +4, root block at +8, journal size at +20, block size at +44, signature at +52, bitmap
    // count at +70 and version at +72.
    const uint64_t sb = 65536;
    const uint32_t root = cv.Le32At(sb + 8);
    // The first two bytes of a tree block are its level: 1 for a leaf, 2 for a node whose children
    // are leaves. The search below goes down exactly one level, so it needs a root of level 2.
    ASSERT_EQ(GetLe16(cv.Block(root).data()), 2) << "the filling should need an internal node";
    const std::vector<uint8_t> top = cv.Block(root);
    // An internal node is a 24-byte head with the key count at +2, then 16-byte keys, then 8-byte
    // child entries that begin with the block number. With 3 keys the first child entry is at 24 +
    // 48 = 72.
    const uint32_t first_leaf = GetLe32(top.data() + 24 + 16 * GetLe16(top.data() + 2));
    // The first indirect item with two pointers.
    uint64_t pointers_at = 0;
    // A node with n keys has n + 1 children, hence the <=. The second condition ends the walk once
    // a fitting item is found, as the break leaves only the inner loop.
    for (uint32_t c = 0; c <= GetLe16(top.data() + 2) && !pointers_at; ++c) {
        const uint32_t leaf = GetLe32(top.data() + 24 + 16 * GetLe16(top.data() + 2) + 8 * c);
        const std::vector<uint8_t> node = cv.Block(leaf);
        for (uint32_t i = 0; i < GetLe16(node.data() + 2); ++i) {
            const uint8_t* ih = node.data() + 24 + 24 * i;
            // Item heads are 24 bytes each: the type is in the top four bits of the key's last
            // word (1 is indirect), the body length at +18 and the body's place in the block at
            // +20. Eight bytes are two 4-byte pointers. A first pointer of 0 would be a hole and
            // give no data block to damage.
            if ((GetLe32(ih + 12) >> 28) == 1 && GetLe16(ih + 18) >= 8 &&
                GetLe32(node.data() + GetLe16(ih + 20)) != 0) {
                pointers_at = uint64_t(leaf) * bs + GetLe16(ih + 20);
                break;
            }
        }
    }
    ASSERT_NE(pointers_at, 0u);
    const uint32_t data_block = cv.Le32At(pointers_at);
    const uint32_t bpb = bs * 8;
    // Gives the byte offset in the image of the bitmap byte for block b; callers pick the bit
    // themselves with b % 8. For block 16383 and 8192 blocks per group this is byte 1023 of group
    // 1's bitmap, bit 7.
    auto bit_at = [&](uint32_t b) {
        return uint64_t(cv.BitmapBlock(b / bpb)) * bs + (b % bpb) / 8;
    };
    const uint32_t count = cv.Le32At(sb);

    // With 1 KiB blocks the superblock is block 64, the first bitmap 65 and the journal starts at
    // 66. So 70 lies inside the journal, and bs * 8 = 8192 is group 1's bitmap. A journal of 8192
    // - 66 blocks ends at 8192, which puts its header block outside group 0.
    const struct {
        const char* name;
        std::function<void(const Volume&)> damage;
        std::string error;
    } cases[] = {
        {"item body over the item heads",
         [&](const Volume& v) {
             // Moves the first item's body to offset 24 of the leaf, which is where the item heads
             // themselves begin.
             v.Write(uint64_t(first_leaf) * bs + 24 + 20, {24, 0});
         },
         "Node corrupted"},
        {"two pointers to one block",
         [&](const Volume& v) { v.PutLe32At(pointers_at + 4, data_block); }, "Node corrupted"},
        {"a used block nothing references",
         [&](const Volume& v) {
             // The last block is free in the fixture.
             const uint64_t at = bit_at(count - 1);
             // The block count is 16384, a multiple of 8, so the last block's bit is the top one
             // of its byte.
             v.Write(at, {uint8_t(v.Read(at, 1)[0] | 0x80)});
         },
         "Block bitmap corrupted"},
        {"a pointer to a free block",
         [&](const Volume& v) {
             const uint64_t at = bit_at(data_block);
             // Clears just this block's bit and leaves its seven neighbours, so the pointer to it
             // is the single contradiction.
             v.Write(at, {uint8_t(v.Read(at, 1)[0] & ~(1u << (data_block % 8)))});
         },
         "Block bitmap corrupted"},
        {"root on a bitmap position", [&](const Volume& v) { v.PutLe32At(sb + 8, bs * 8); },
         "Invalid format"},
        {"root in the fixed area", [&](const Volume& v) { v.PutLe32At(sb + 8, 70); },
         "Invalid format"},
        {"journal past group 0", [&](const Volume& v) { v.PutLe32At(sb + 20, bs * 8 - 66); },
         "Invalid format"},
        {"bitmap count",
         [&](const Volume& v) {
             // One bitmap block covers 8192 blocks, so this volume of 16384 needs two.
             v.Write(sb + 70, {1, 0});
         },
         "Invalid format"},
        {"block size",
         [&](const Volume& v) {
             // Little endian 0x0300, a block size of 768, which is not a power of two.
             v.Write(sb + 44, {0, 3});
         },
         "Invalid format"},
        {"free count", [&](const Volume& v) { v.PutLe32At(sb + 4, count); }, "Invalid format"},
        {"version 1",
         [&](const Volume& v) {
             v.Write(sb + 72, {1, 0});
         },
         "Unsupported FS version"},
        {"jr magic", [&](const Volume& v) { v.Write(sb + 52 + 6, {'3'}); },
         "Unsupported FS version"},
        {"old layout",
         [&](const Volume& v) {
             // The signature at 64 KiB has to go as well, so that the one written at 8 KiB is the
             // one left to find. Compare the last case, where the same blanking without it gives
             // "Invalid format".
             v.Write(sb + 52, std::vector<uint8_t>(10, 0));
             v.Write(8192 + 52, {'R', 'e', 'I', 's', 'E', 'r', 'F', 's'});
         },
         "Unsupported FS version"},
        {"no signature", [&](const Volume& v) { v.Write(sb + 52, std::vector<uint8_t>(10, 0)); },
         "Invalid format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = Copy(clean, std::string("d-") + c.name);
        // Each case damages a fresh copy, so the damages do not add up. The second copy is made
        // after the damage, since the image must stay as damaged.
        c.damage(Volume{damaged});
        const std::string before = Copy(damaged, std::string("b-") + c.name);
        const std::string error = RaisedText([&] {
            resizer::RegisterProcessors();
            ImageDisk disk = ImageDisk::Open(damaged);
            ReiserFSProcessor p;
            // Placed directly instead of through detection. Superblock, tree and bitmap are read
            // in the order they depend on each other, and the first one to raise ends the lambda
            // with its text.
            p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            p.ReadSuperblock();
            p.ReadControlStructures(0, nullptr);
            Bitmap used;
            p.GetBitmap(used);
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Tool({"cmp", damaged, before}), "");
    }
    // A partition shorter than the file system; the type is stamped.
    EXPECT_EQ(RaisedText([&] { Open(clean, 0, (16ull << 11) - 2); }), "Invalid partition size");
}

}  // namespace

namespace {

// Writes a transaction at journal offset at: descriptor, the copies (when
// given) and the commit block (with commit_id, 0 for the same id).
void PutTransaction(const Volume& v, uint32_t at, uint32_t id, uint32_t mount,
                    const std::vector<uint32_t>& homes,
                    const std::vector<std::vector<uint8_t>>& copies = {}, uint32_t commit_id = 0) {
    const uint32_t bs = v.BlockSize();
    // The journal follows the superblock's block and the first bitmap: block 18 with 4 KiB blocks.
    const uint32_t j0 = 65536 / bs + 2;
    const uint32_t size = v.Le32At(65536 + 20);
    // Home block numbers that fit the descriptor, between its 12-byte head and the 12 bytes kept
    // at its end: (4096 - 24) / 4 = 1018.
    const uint32_t half = (bs - 24) / 4;
    const uint32_t length = uint32_t(homes.size());
    std::vector<uint8_t> desc(bs, 0), commit(bs, 0);
    ReiserfsTest::PutLe32(desc.data(), id);
    ReiserfsTest::PutLe32(desc.data() + 4, length);
    ReiserfsTest::PutLe32(desc.data() + 8, mount);
    // The journal signature marks a block as a descriptor; without it the block would not be seen
    // as the start of a transaction.
    std::memcpy(desc.data() + bs - 12, "ReIsErLB", 8);
    ReiserfsTest::PutLe32(commit.data(), commit_id ? commit_id : id);
    ReiserfsTest::PutLe32(commit.data() + 4, length);
    // Homes beyond the descriptor's share continue in the commit block after its 8-byte head, so
    // home 1018 of a 4 KiB volume is at offset 8 there. What fits neither block is dropped to stay
    // inside the buffers, while the stored length still counts it.
    for (uint32_t i = 0; i < length; ++i) {
        if (i < half)
            ReiserfsTest::PutLe32(desc.data() + 12 + 4 * i, homes[i]);
        else if (8 + 4 * (i - half) + 4 <= bs)
            ReiserfsTest::PutLe32(commit.data() + 8 + 4 * (i - half), homes[i]);
    }
    // Offsets wrap at the journal's size. A transaction takes its length plus two blocks: with one
    // home at offset 0 the descriptor is at 0, the copy at 1, the commit at 2, and the next one
    // can start at 3.
    v.PutBlock(j0 + at % size, desc);
    // Fewer copies than homes may be given; the journal blocks of the rest keep what they held.
    // The commit block's place depends on the number of homes, not of copies.
    for (size_t i = 0; i < copies.size(); ++i) v.PutBlock(j0 + (at + 1 + i) % size, copies[i]);
    v.PutBlock(j0 + (at + length + 1) % size, commit);
}

void PutHeader(const Volume& v, uint32_t last_flushed, uint32_t offset, uint32_t mount,
               uint32_t max_transaction = 0) {
    const uint32_t bs = v.BlockSize();
    // The header is the block right behind the journal's last one: 18 + 8192 = 8210 for 4 KiB
    // blocks and a journal of 8192.
    const uint64_t header = uint64_t(65536 / bs + 2 + v.Le32At(65536 + 20)) * bs;
    v.PutLe32At(header, last_flushed);
    v.PutLe32At(header + 4, offset);
    v.PutLe32At(header + 8, mount);
    // 0 leaves the limit that mkreiserfs stored, so a caller needs to give one only for
    // transactions of unusual length.
    if (max_transaction) v.PutLe32At(header + 24, max_transaction);
}

// A block of one repeated byte, so the first byte read back tells which copy was used.
std::vector<uint8_t> Tagged(uint32_t bs, uint8_t value) {
    return std::vector<uint8_t>(bs, value);
}

}  // namespace

// Committed transactions are laid over every read, never written home by
// reading; broken, stale or hostile ones are left out or refused.
TEST_F(ReiserfsIntegration, JournalIsReadAsIfReplayed) {
    const std::string clean = MakeFs(dir_, "journal", 64ull << 20, {"-l", "clean"});
    ASSERT_NE(clean, "");
    const Volume cv{clean};
    const uint32_t bs = cv.BlockSize();
    const uint32_t count = cv.Le32At(65536);
    const uint32_t j0 = 65536 / bs + 2;
    // Blocks close to the end are free in an empty volume and read as zero, so any other first
    // byte must have come from the journal.
    const uint32_t h1 = count - 10, h2 = count - 20;
    const uint64_t tool_used = ToolUsedBlocks(clean);
    const std::vector<uint8_t> sb_block = cv.Block(65536 / bs);

    struct Expect {
        uint8_t h1, h2;  // first byte read at h1 and h2 (0: the block itself)
        std::string error;
    };
    // Each case starts from an empty journal and gives the first byte expected at h1 and h2. A
    // transaction with one home takes three blocks, which is why the second one is at 3 and the
    // third at 6.
    const struct {
        const char* name;
        std::function<void(const Volume&)> write;
        Expect expect;
    } cases[] = {
        {"nothing committed", [](const Volume&) {}, {0, 0, ""}},
        {"one transaction",
         [&](const Volume& v) { PutTransaction(v, 0, 5, 10, {h1}, {Tagged(bs, 1)}); },
         {1, 0, ""}},
        {"commit of another id stops there",
         [&](const Volume& v) {
             // The commit block carries id 7 under a descriptor with id 5, so the transaction does
             // not count as committed. The good one behind it must not be used either: h2 still
             // reads 0.
             PutTransaction(v, 0, 5, 10, {h1}, {Tagged(bs, 1)}, 7);
             PutTransaction(v, 3, 6, 10, {h2}, {Tagged(bs, 2)});
         },
         {0, 0, ""}},
        {"the later copy wins",
         [&](const Volume& v) {
             // Both transactions hold a copy of h1, so it must read 2 from id 6, not 1 from id 5.
             PutTransaction(v, 0, 5, 10, {h1}, {Tagged(bs, 1)});
             PutTransaction(v, 3, 6, 10, {h1, h2}, {Tagged(bs, 2), Tagged(bs, 3)});
         },
         {2, 3, ""}},
        {"mount ids below 9 are ignored",
         [&](const Volume& v) { PutTransaction(v, 0, 5, 3, {h1}, {Tagged(bs, 1)}); },
         {0, 0, ""}},
        {"the header's start",
         [&](const Volume& v) {
             PutTransaction(v, 0, 4, 10, {h1}, {Tagged(bs, 1)});
             PutTransaction(v, 3, 5, 10, {h2}, {Tagged(bs, 2)});
             // Id 4 is already flushed and the next transaction starts at offset 3, so the copy of
             // h1 at offset 0 is left out although its blocks are whole.
             PutHeader(v, 4, 3, 10);
         },
         {0, 2, ""}},
        {"ids must rise",
         [&](const Volume& v) {
             PutTransaction(v, 3, 10, 10, {h1}, {Tagged(bs, 1)});
             // Follows directly on the one at 3 to 5 but repeats id 10, so it is taken for a
             // leftover and h1 keeps the first copy's value.
             PutTransaction(v, 6, 10, 10, {h1}, {Tagged(bs, 2)});
             PutHeader(v, 9, 3, 10);
         },
         {1, 0, ""}},
        {"more homes than two blocks hold",
         [&](const Volume& v) {
             // The header's own limit is raised as far as it goes, so that what rejects the
             // transaction is the room for homes: two blocks hold 2 * 1018 = 2036, and this one
             // claims 2037.
             PutHeader(v, 0, 0, 0, 0xFFFFFFFFu);
             std::vector<uint32_t> homes(2 * ((bs - 24) / 4) + 1, count - 3000);
             homes[0] = h1;
             PutTransaction(v, 0, 5, 10, homes, {Tagged(bs, 1)});
         },
         {0, 0, ""}},
        {"a transaction wrapping over the start",
         [&](const Volume& v) {
             // The limit of 2000 lets the 1000-block fillers below and the wrapping transaction
             // through. The first transaction takes offsets 0 to 4.
             PutHeader(v, 0, 0, 0, 2000);
             PutTransaction(v, 0, 5, 10, {h1, count - 30, count - 40},
                            {Tagged(bs, 1), Tagged(bs, 9), Tagged(bs, 9)});
             uint32_t at = 5, id = 6;
             // Fills the journal with transactions of 1000 homes and 1002 blocks each, up to near
             // its end. They start at 5, 1007 and so on to 7019, eight in all, which leaves at =
             // 8021 and id = 14.
             for (; at + 1002 <= 8192 - 100; at += 1002, ++id)
                 PutTransaction(v, at, id, 10, std::vector<uint32_t>(1000, count - 3000));
             // Its commit block lands on the first one's last copy; its
             // copies would be the first one's descriptor and data.
             PutTransaction(v, at, id, 10, std::vector<uint32_t>(8192 - at + 1, h2));
         },
         {1, 0, ""}},
        {"a home inside the journal",
         [&](const Volume& v) { PutTransaction(v, 0, 5, 10, {j0 + 100}, {Tagged(bs, 1)}); },
         {0, 0, "Journal contains unfinished transactions"}},
        {"a home past the end",
         [&](const Volume& v) { PutTransaction(v, 0, 5, 10, {count}, {Tagged(bs, 1)}); },
         {0, 0, "Journal contains unfinished transactions"}},
        {"a superblock copy that disagrees",
         [&](const Volume& v) {
             // The block count in the committed copy is 8 higher than on disk. Laying it over the
             // superblock would change the volume's size under the reader, so it is refused.
             std::vector<uint8_t> copy = sb_block;
             ReiserfsTest::PutLe32(copy.data(), count + 8);
             PutTransaction(v, 0, 5, 10, {65536 / bs}, {copy});
         },
         {0, 0, "Journal contains unfinished transactions"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Copy(clean, std::string("j-") + c.name);
        c.write(Volume{image});
        const std::string before = Copy(image, std::string("jb-") + c.name);
        // When reading raises, the lambda ends there and h1 and h2 are not looked at, so their
        // values in the refusal cases have no effect.
        const std::string error = RaisedText([&] {
            Opened o = Open(image);
            ASSERT_TRUE(o.processor);
            ReiserFSProcessor& r = o.R();
            r.ReadControlStructures(0, nullptr);
            resizer::SectorBuffer aligned(bs, 512);
            uint8_t* block = aligned.Data();
            r.ReadBlocksMapped(h1, 1, block);
            EXPECT_EQ(block[0], c.expect.h1);
            r.ReadBlocksMapped(h2, 1, block);
            EXPECT_EQ(block[0], c.expect.h2);
        });
        EXPECT_EQ(error, c.expect.error);
        EXPECT_EQ(Tool({"cmp", image, before}), "");
    }

    // A committed bitmap and superblock: the image takes the journal's
    // state, the description its label.
    const std::string image = Copy(clean, "j-state");
    const Volume v{image};
    std::vector<uint8_t> bitmap = v.Block(65536 / bs + 1);
    // The bitmap of group 0 is the block after the superblock. Block 16374 is bit 6 of its byte
    // 2046.
    bitmap[h1 / 8] |= uint8_t(1u << (h1 % 8));
    std::vector<uint8_t> copy = sb_block;
    // The free count goes down by one together with the bit set above; a bitmap and a superblock
    // that disagree would be refused as an invalid format.
    ReiserfsTest::PutLe32(copy.data() + 4, ReiserfsTest::GetLe32(copy.data() + 4) - 1);
    // The label field is 16 bytes at +100; the zeros overwrite what is left of the old label.
    std::memcpy(copy.data() + 100, "journalled\0\0\0\0\0\0", 16);
    PutTransaction(v, 0, 5, 10, {65536 / bs, 65536 / bs + 1}, {copy, bitmap});
    const std::string before = Copy(image, "jb-state");
    Opened o = Open(image);
    ASSERT_TRUE(o.processor);
    o.processor->ReadControlStructures(1, nullptr);
    Bitmap used;
    o.processor->GetBitmap(used);
    // One more than the tool counts, because debugreiserfs was asked about the volume before the
    // transaction was added.
    EXPECT_EQ(used.CountSet(0), tool_used + 1);
    EXPECT_TRUE(used.Test(h1));
    resizer::VolumeInfo d;
    o.processor->GetVolumeInfo(d);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.label), "journalled");
    EXPECT_EQ(d.freeBlocks, DebugValue(clean, "blocks): ") - 1);
    // Two homes take offsets 0 to 3, so the next descriptor goes to 4. The next mount id is one
    // above the transaction's 10.
    EXPECT_EQ(o.R().NextDescriptor(), 4u);
    EXPECT_EQ(o.R().LastTransaction(), 5u);
    EXPECT_EQ(o.R().NextMountId(), 11u);
    o.processor.reset();
    EXPECT_EQ(Tool({"cmp", image, before}), "");
}

// The label goes to the 3.6 superblock only; a 3.5 volume is left alone.
TEST_F(ReiserfsIntegration, LabelReachesTheSuperblock) {
    const std::string v36 = MakeFs(dir_, "label36", 64ull << 20, {"-l", "old"});
    const std::string v35 = MakeFs(dir_, "label35", 48ull << 20, {"--format", "3.5"});
    ASSERT_NE(v36, "");
    ASSERT_NE(v35, "");
    resizer::FormatParameters p;
    p.labelGiven = true;
    // 19 characters for a field of 16, so "a-much-longer-la" is what must arrive, cut and without
    // a terminating zero.
    std::memcpy(p.label, "a-much-longer-label", 19);
    const std::string before36 = Copy(v36, "label36.orig");
    const std::string before35 = Copy(v35, "label35.orig");
    // SetLabel raises nothing for the 3.5 volume either; that it did nothing there is shown by the
    // cmp below.
    for (const std::string& image : {v36, v35}) {
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        EXPECT_EQ(RaisedText([&] { o.processor->SetLabel(p); }), "");
    }
    const std::string out = RunTool({"debugreiserfs", v36}).out;
    EXPECT_NE(out.find("LABEL: a-much-longer-la\n"), std::string::npos) << out;
    std::string why;
    // Just the 16 label bytes may differ from the image before; any other changed byte fails the
    // test.
    EXPECT_TRUE(TestSupport::SameOutside(v36, before36, {{65536 + 100, 65536 + 116}}, &why)) << why;
    EXPECT_EQ(Fsck(v36), "");
    EXPECT_EQ(Tool({"cmp", v35, before35}), "");

    // A committed superblock copy would bring the old label back at the
    // next mount: refused, nothing written.
    const Volume v{v36};
    std::vector<uint8_t> sb = v.Block(65536 / v.BlockSize());
    // Two calls of SetLabel with the same label differ only by this transaction, whose one home is
    // the superblock's own block.
    PutTransaction(v, 0, 5, 10, {65536 / v.BlockSize()}, {sb});
    const std::string journalled = Copy(v36, "label36.journal");
    Opened o = Open(v36);
    ASSERT_TRUE(o.processor);
    EXPECT_EQ(RaisedText([&] { o.processor->SetLabel(p); }),
              "Journal contains unfinished transactions");
    EXPECT_EQ(Tool({"cmp", v36, journalled}), "");
}

// New volumes pass reiserfsck and read back with the used blocks the tools
// count.
TEST_F(ReiserfsIntegration, FormatMakesVolumesReiserfsckAccepts) {
    // With 512-byte blocks a group has 4096 blocks, so 4104 sectors leave 8 blocks behind group 0
    // and 4103 leave 7, which is refused. A forced value of 1 asks for 512-byte blocks, 0 leaves
    // the choice to the processor. A block size of 0 marks the refused cases, where it is not
    // checked.
    const struct {
        const char* name;
        uint64_t sectors;
        uint8_t forced;
        bool minimal;
        std::string error;
        uint32_t block_size;
    } cases[] = {
        {"the journal fills group 0", 4104, 1, false, "", 512},
        {"no block left free", 4103, 1, false, "Format impossible", 0},
        {"retried down to 1024-byte blocks", 12ull << 11, 0, false, "", 1024},
        {"too small even for 512-byte blocks", 4103, 0, false, "Format impossible", 0},
        {"minimal", 64ull << 11, 0, true, "", 512},
        {"4096-byte blocks", 64ull << 11, 0, false, "", 4096},
        {"two groups", 300ull << 11, 0, false, "", 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir_.File(std::string("f-") + c.name);
        ImageDisk disk = ImageDisk::Create(image, c.sectors);
        ReiserFSProcessor p;
        p.SetPlacement(&disk, 512, 0, c.sectors, nullptr, nullptr, nullptr);
        resizer::FormatParameters params;
        params.forcedBlockSize = c.forced;
        params.minimal = c.minimal;
        params.labelGiven = true;
        std::memcpy(params.label, "fresh", 5);
        const std::string error = RaisedText([&] {
            // The parameters must be settled before Format writes. The null second argument means
            // that there is no source volume; the resize tests pass one here.
            p.CalculateParameters(params, nullptr);
            p.Format();
        });
        ASSERT_EQ(error, c.error);
        if (!c.error.empty()) {
            // A refusal has to come before the first write, so the disk's record of written
            // sectors is still empty.
            EXPECT_TRUE(disk.Written().empty());
            continue;
        }
        EXPECT_EQ(p.BlockSize(), c.block_size);
        if (c.minimal) {
            EXPECT_EQ(p.FreeBlocks(), 0u);
        }
        if (std::string(c.name) == "the journal fills group 0") {
            // 512 * 8 = 4096 is the first block of group 1, so the journal reaches exactly to the
            // group's end.
            EXPECT_EQ(p.JournalEnd(), 4096u);
        }
        EXPECT_EQ(Fsck(image), "");
        EXPECT_EQ(DebugValue(image, "Blocksize: "), c.block_size);
        EXPECT_NE(RunTool({"debugreiserfs", image}).out.find("LABEL: fresh"), std::string::npos);
        // A second processor reads the volume from disk, and its numbers must equal those the
        // formatting one holds in memory.
        Opened o = Open(image);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        Bitmap used;
        o.processor->GetBitmap(used);
        EXPECT_EQ(used.CountSet(0), ToolUsedBlocks(image));
        EXPECT_EQ(o.processor->FreeBlocks(), p.FreeBlocks());
        EXPECT_EQ(o.R().SafeShrinkBlocks(), p.SafeShrinkBlocks());
    }
}

namespace {

// Puts the volume image into a disk image at a sector.
std::string PlaceAt(const std::string& volume, const std::string& disk, uint64_t sector) {
    // notrunc keeps the disk image's size and the data around the volume. sparse skips zero blocks
    // instead of writing them, so the target must be blank at that place, as the newly created
    // disks are.
    return Tool({"dd", "if=" + volume, "of=" + disk, "bs=512", "seek=" + std::to_string(sector),
                 "conv=notrunc,sparse", "status=none"});
}

// The volume [sector, sector + sectors) of a disk image as a file of its own.
std::string TakeFrom(const std::string& disk, uint64_t sector, uint64_t sectors,
                     const std::string& out) {
    // Offsets and counts are in 512-byte sectors, the unit the processors use. The separate file
    // starts with the volume's first sector, as reiserfsck and debugreiserfs expect.
    return Tool({"dd", "if=" + disk, "of=" + out, "bs=512", "skip=" + std::to_string(sector),
                 "count=" + std::to_string(sectors), "conv=sparse", "status=none"});
}

// Resizes, moves and a copy of a filled volume, and fresh formatted
// volumes, mounted by a real kernel's reiserfs in one guest boot: each
// result shows the tree the kernel reads from the source, name for name and
// checksum for checksum, with no complaint in the kernel's log. A fresh
// volume is then written by the kernel and judged by reiserfsck.
class ReiserfsGuest : public ReiserfsIntegration {};

TEST_F(ReiserfsGuest, KernelReadsResizesCopiesAndFreshVolumes) {
    REQUIRE_GUEST();
    const std::string source = Filled("source", 64ull << 20, {}, 100, 2);
    ASSERT_NE(source, "");
    Opened probe = Open(source);
    ASSERT_TRUE(probe.processor);
    probe.processor->ReadControlStructures(0, nullptr);
    // The case table needs this limit, so the source is read once before the table is built.
    const uint64_t safe = probe.R().SafeShrinkBlocks();
    probe.processor.reset();
    const uint64_t vol = 64ull << 11;  // sectors
    // The volume has 16384 blocks of 8 sectors. The moves are by 300 blocks up and 5000 down, both
    // less than its length, so source and target overlap and the order of copying matters.
    const struct {
        const char* name;
        uint64_t from, to, sectors;
        bool other_disk;
    } cases[] = {
        {"grow in place", 2048, 2048, 160ull << 11, false},
        {"shrink to the safe limit", 2048, 2048, safe * 8, false},
        {"move up", 2048, 2048 + 8 * 300, vol, false},
        {"move down", 2048 + 8 * 5000, 2048, vol, false},
        {"copy to another disk", 2048, 4096, 80ull << 11, true},
    };
    // The source itself goes first: its tree, as the kernel reads it, is what the results are
    // compared with.
    std::vector<std::pair<std::string, std::string>> judged = {{"source", source}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_path = dir_.File(std::string("disk-") + c.name);
        ImageDisk disk = ImageDisk::Create(disk_path, 400ull << 11);
        ASSERT_EQ(PlaceAt(source, disk_path, c.from), "");
        std::string target_path = disk_path;
        std::unique_ptr<ImageDisk> other;
        if (c.other_disk) {
            target_path = dir_.File(std::string("other-") + c.name);
            other = std::make_unique<ImageDisk>(ImageDisk::Create(target_path, 200ull << 11));
        }
        resizer::RegisterProcessors();
        // The source must be read completely before the target computes its layout from it, and
        // must outlive the Resize call.
        ReiserFSProcessor s;
        s.SetPlacement(&disk, 512, c.from, vol, nullptr, nullptr, nullptr);
        s.ReadSuperblock();
        s.ReadControlStructures(0, nullptr);
        ReiserFSProcessor t;
        t.SetPlacement(other ? other.get() : &disk, 512, c.to, c.sectors, nullptr, nullptr,
                       nullptr);
        ASSERT_EQ(RaisedText([&] {
                      t.CalculateParameters(resizer::FormatParameters{}, &s);
                      t.Resize(s);
                  }),
                  "");
        const std::string result = dir_.File(std::string("result-") + c.name);
        // Cut out by what the target processor settled on, not by the case's numbers, because the
        // file system may be smaller than its partition.
        ASSERT_EQ(TakeFrom(target_path, t.FirstSector(), t.FsSectors(), result), "");
        std::remove(disk_path.c_str());
        judged.push_back({c.name, result});
    }
    std::vector<std::string> fresh;
    // A group of 4 KiB blocks covers 128 MiB, so the first volume fits in one group and the second
    // needs more.
    for (const uint64_t sectors : {64ull << 11, 300ull << 11}) {
        const std::string image = dir_.File("fresh-" + std::to_string(sectors));
        ImageDisk disk = ImageDisk::Create(image, sectors);
        ReiserFSProcessor p;
        p.SetPlacement(&disk, 512, 0, sectors, nullptr, nullptr, nullptr);
        ASSERT_EQ(RaisedText([&] {
                      p.CalculateParameters(resizer::FormatParameters{}, nullptr);
                      p.Format();
                  }),
                  "");
        fresh.push_back(image);
    }

    std::vector<TestSupport::GuestDisk> disks;
    std::string script;
    for (size_t i = 0; i < judged.size(); ++i) {
        // The guest names its disks in the order of this list, so the letters in the script must
        // follow the same order: the six judged volumes are vda to vdf.
        disks.push_back({judged[i].second, false});
        script += TestSupport::TreeScript(std::string("/dev/vd") + char('a' + i), "reiserfs", "ro",
                                          judged[i].first);
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        // The fresh volumes continue the letters after the judged ones: vdg and vdh.
        const std::string dev = std::string("/dev/vd") + char('a' + judged.size() + i);
        const std::string label = "fresh" + std::to_string(i);
        disks.push_back({fresh[i], true});
        // The kernel creates 300 small files, a 4 MiB file (64 times 64 KiB) and a symbolic link,
        // and removes f7. The marker comes last, after a successful umount, so finding it in the
        // output shows that the writing came to its end. The volume is then mounted again
        // read-only to list it.
        script += "mkdir -p /mnt/w && mount -t reiserfs " + dev +
                  " /mnt/w && mkdir -p '/mnt/w/kernel dir/below' && i=0 && "
                  "while [ $i -lt 300 ]; do echo \"file $i\" > \"/mnt/w/kernel dir/f$i\"; "
                  "i=$((i + 1)); done && "
                  "dd if=/dev/urandom of='/mnt/w/kernel dir/below/big' bs=64k count=64 "
                  "2>/dev/null && ln -s f1 '/mnt/w/kernel dir/link' && "
                  "rm '/mnt/w/kernel dir/f7' && umount /mnt/w && echo " +
                  label + " written\n";
        script += TestSupport::TreeScript(dev, "reiserfs", "ro", label);
    }
    // All volumes share one boot, and the output is split into trees by label afterwards.
    const TestSupport::GuestRun run = TestSupport::RunInGuest(script, disks);
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);
    ASSERT_EQ(trees.count("source"), 1u) << run.output;
    const TestSupport::Tree& want = trees.at("source").tree;
    // 100 small files, the others of the fixture, and two more names of
    // the file with three links.
    EXPECT_EQ(want.size(), 109u) << run.output;
    // Two names of one file must show the same entry. The count is tested first because at()
    // throws for a missing name.
    EXPECT_EQ(want.count("linked-2") ? want.at("linked-2") : "", want.at("linked"));
    EXPECT_EQ(want.count("bulk"), 1u);
    EXPECT_EQ(want.count("f99"), 1u);
    EXPECT_EQ(want.count("pipe") ? want.at("pipe") : "", "other");
    for (const auto& [name, image] : judged) {
        SCOPED_TRACE(name);
        const auto it = trees.find(name);
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_TRUE(it->second.mounted) << it->second.mount_error;
        // Compared with the kernel's own view of the source, so the expectation does not depend on
        // how the fixture or the processor reads the tree.
        EXPECT_EQ(TestSupport::TreeDifferences(want, it->second.tree), "");
        EXPECT_EQ(TestSupport::KernelComplaints(it->second), std::vector<std::string>());
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        const std::string label = "fresh" + std::to_string(i);
        SCOPED_TRACE(label);
        EXPECT_NE(run.output.find(label + " written\n"), std::string::npos) << run.output;
        const auto it = trees.find(label);
        ASSERT_NE(it, trees.end()) << run.output;
        EXPECT_EQ(it->second.tree.count("kernel dir/f299"), 1u);
        EXPECT_EQ(it->second.tree.count("kernel dir/f7"), 0u);
        EXPECT_EQ(it->second.tree.count("kernel dir/below/big"), 1u);
        EXPECT_EQ(TestSupport::KernelComplaints(it->second), std::vector<std::string>());
        // The guest has unmounted the volume and exited, so the image now holds what the kernel
        // wrote.
        EXPECT_EQ(Fsck(fresh[i]), "");
    }
}

}  // namespace

// Copies, moves, grows and shrinks: reiserfsck is clean on every result,
// every file's data is reached through the rewritten pointers, and the used
// blocks equal what debugreiserfs counts.
TEST_F(ReiserfsIntegration, ResizeKeepsEveryFile) {
    const std::string source = Filled("source", 64ull << 20, {}, 100, 2);
    ASSERT_NE(source, "");
    Opened probe = Open(source);
    ASSERT_TRUE(probe.processor);
    probe.processor->ReadControlStructures(0, nullptr);
    const uint64_t safe = probe.R().SafeShrinkBlocks();
    // Blocks in use, the basis for the smallest size the volume can be packed into.
    const uint64_t needed = probe.R().BlockCount() - probe.R().FreeBlocks();
    std::string why;
    // Number of data blocks reached in the source. Every result must give the same number, so a
    // lost file or pointer shows up as a difference.
    const int64_t data_blocks = ReiserfsTest::CheckData(Volume{source}, &why);
    ASSERT_GT(data_blocks, 100) << why;
    probe.processor.reset();
    const uint64_t vol = 64ull << 11;  // sectors
    // Keeps the case with needed + 40 blocks truly below the safe limit; otherwise no block would
    // have to move and the packing would go untested.
    ASSERT_GT(safe, needed + 64) << "the fixture should leave room to pack";

    // The growth goes from 16384 to 40960 blocks, past 32768, where the second group's bitmap
    // lies, and may write three blocks of 8 sectors. The smallest size is rounded up to 8 blocks:
    // 8421 needed gives 1053 * 64 sectors, or 8424 blocks. The moves without a window have
    // distances that are no whole number of blocks.
    const struct {
        const char* name;
        uint64_t from, to, sectors;
        bool other_disk;
        bool no_shift;
        int64_t written;  // sectors written, -1: not counted here
    } cases[] = {
        {"grow in place across a group", 2048, 2048, 160ull << 11, false, false, 3 * 8},
        {"shrink in place to the safe limit", 2048, 2048, safe * 8, false, false, 2 * 8},
        {"shrink below the safe limit", 2048, 2048, (needed + 40) * 8, false, false, -1},
        {"shrink to the smallest size", 2048, 2048, (needed + 7) / 8 * 64, false, false, -1},
        {"move up with a window", 2048, 2048 + 8 * 300, vol, false, false, -1},
        {"move up without a window", 2048, 2048 + 8 * 300 + 3, vol, false, true, -1},
        {"move down", 2048 + 8 * 5000, 2048, vol, false, false, -1},
        {"move down without a window", 2048 + 8 * 5000, 2048 + 5, vol - 8, false, true, -1},
        {"copy to another disk", 2048, 4096, 80ull << 11, true, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk_path = dir_.File(std::string("disk-") + c.name);
        ImageDisk disk = ImageDisk::Create(disk_path, 400ull << 11);
        ASSERT_EQ(PlaceAt(source, disk_path, c.from), "");
        std::string target_path = disk_path;
        std::unique_ptr<ImageDisk> other;
        if (c.other_disk) {
            target_path = dir_.File(std::string("other-") + c.name);
            other = std::make_unique<ImageDisk>(ImageDisk::Create(target_path, 200ull << 11));
        }
        // The whole source disk is kept for comparison when the target is elsewhere, as a copy
        // must not change its source.
        const std::string source_before = c.other_disk ? Copy(disk_path, "before") : "";
        resizer::RegisterProcessors();
        ReiserFSProcessor s;
        s.SetPlacement(&disk, 512, c.from, vol, nullptr, nullptr, nullptr);
        s.ReadSuperblock();
        s.ReadControlStructures(0, nullptr);
        ReiserFSProcessor t;
        t.SetPlacement(other ? other.get() : &disk, 512, c.to, c.sectors, nullptr, nullptr,
                       nullptr);
        resizer::FormatParameters p;
        p.noShift = c.no_shift;
        // Counted on the disk that receives the result. The source was put there by dd, past this
        // object, so the difference is what the resize wrote.
        const size_t written_before = (other ? *other : disk).Written().size();
        ASSERT_EQ(RaisedText([&] {
                      t.CalculateParameters(p, &s);
                      t.Resize(s);
                  }),
                  "");
        if (c.written >= 0) {
            EXPECT_EQ(int64_t((other ? *other : disk).Written().size() - written_before),
                      c.written);
        }
        const std::string result = dir_.File(std::string("result-") + c.name);
        ASSERT_EQ(TakeFrom(target_path, t.FirstSector(), t.FsSectors(), result), "");
        EXPECT_EQ(Fsck(result), "");
        EXPECT_EQ(ReiserfsTest::CheckData(Volume{result}, &why), data_blocks) << why;
        // Reads the result anew, with the file's length as the partition, so nothing held in
        // memory by s or t can hide a wrong field on disk.
        Opened o = Open(result);
        ASSERT_TRUE(o.processor);
        o.processor->ReadControlStructures(0, nullptr);
        Bitmap used;
        o.processor->GetBitmap(used);
        EXPECT_EQ(used.CountSet(0), ToolUsedBlocks(result));
        // The 100 small files and the four regular ones of the fixed list.
        EXPECT_EQ(o.processor->FileCount(), 104u);
        // The superblock's free count and the bitmap are stored apart, so both must have been
        // updated.
        EXPECT_EQ(o.processor->BlockCount() - o.processor->FreeBlocks(), used.CountSet(0));
        if (c.other_disk) {
            EXPECT_EQ(Tool({"cmp", disk_path, source_before}), "");
        }
    }
}

// A tree taller than one internal node: with 1 KiB blocks an internal node
// holds 42 children, and three files of 20 full indirect items each take 60
// leaves. The fixture and the tools agree on it, and a shrink in place
// keeps every file.
TEST_F(ReiserfsIntegration, TreeOfSeveralInternalLevels) {
    const std::string image = MakeFs(dir_, "tall", 64ull << 20, {"-b", "1024"});
    ASSERT_NE(image, "");
    std::vector<FileSpec> files;
    // 20 items of 242 pointers are 4840 blocks per file, 14520 for the three.
    for (uint32_t i = 0; i < 3; ++i) files.push_back({"file" + std::to_string(i), 20 * 242});
    ASSERT_EQ(ReiserfsTest::Populate(Volume{image}, files), "");
    EXPECT_EQ(Fsck(image), "");
    // The 60 leaves do not fit under one node of 42 children, so at least two nodes stand above
    // them and a root above those. Without this check a flatter tree would leave the deeper
    // descent untested.
    EXPECT_GE(DebugValue(image, "Tree height: "), 4u);
    std::string why;
    ASSERT_EQ(ReiserfsTest::CheckData(Volume{image}, &why), 3 * 20 * 242) << why;
    ImageDisk disk = ImageDisk::Open(image);
    ReiserFSProcessor s;
    s.SetPlacement(&disk, 512, 0, 64ull << 11, nullptr, nullptr, nullptr);
    s.ReadSuperblock();
    s.ReadControlStructures(0, nullptr);
    EXPECT_EQ(s.FileCount(), 3u);
    ReiserFSProcessor t;
    // Source and target are the same disk and start sector; the target is 48 MiB instead of 64.
    t.SetPlacement(&disk, 512, 0, 48ull << 11, nullptr, nullptr, nullptr);
    resizer::FormatParameters p;
    ASSERT_EQ(RaisedText([&] {
                  t.CalculateParameters(p, &s);
                  t.Resize(s);
              }),
              "");
    const std::string result = dir_.File("tall-result");
    ASSERT_EQ(TakeFrom(image, 0, t.FsSectors(), result), "");
    EXPECT_EQ(Fsck(result), "");
    EXPECT_EQ(ReiserfsTest::CheckData(Volume{result}, &why), 3 * 20 * 242) << why;
}

// Committed transactions of a source: written home (and the header moved on)
// before an in-place resize; left untouched by a copy to another disk, whose
// result holds the journal's newest blocks.
TEST_F(ReiserfsIntegration, CommittedTransactionsOfASource) {
    const std::string source = Filled("jsource", 64ull << 20, {}, 10);
    ASSERT_NE(source, "");
    const Volume v{source};
    const uint32_t bs = v.BlockSize();
    const uint32_t count = v.Le32At(65536);
    // Counted from the end of the volume as it is before the resize; the block is free in the
    // fixture, so the tree is not affected by its content.
    const uint32_t home = count - 10;
    std::vector<uint8_t> sb = v.Block(65536 / bs);
    std::memcpy(sb.data() + 100, "journalled\0\0\0\0\0\0", 16);
    // Takes offsets 0 to 3 of the journal. The label and the filling of 7 exist only in these
    // copies, so seeing them in a result proves that the journal was used.
    PutTransaction(v, 0, 5, 10, {65536 / bs, home}, {sb, Tagged(bs, 7)});
    const uint64_t vol = 64ull << 11;
    for (const bool other_disk : {false, true}) {
        SCOPED_TRACE(other_disk ? "copy to another disk" : "grow in place");
        const std::string disk_path = dir_.File(other_disk ? "jd-other" : "jd-same");
        ImageDisk disk = ImageDisk::Create(disk_path, 200ull << 11);
        ASSERT_EQ(PlaceAt(source, disk_path, 2048), "");
        // The copy has the same name in both rounds and is overwritten; it is compared only in the
        // round with the other disk.
        const std::string before = Copy(disk_path, "jd-before");
        std::unique_ptr<ImageDisk> other;
        std::string target_path = disk_path;
        if (other_disk) {
            target_path = dir_.File("jd-target");
            other = std::make_unique<ImageDisk>(ImageDisk::Create(target_path, 200ull << 11));
        }
        ReiserFSProcessor s;
        s.SetPlacement(&disk, 512, 2048, vol, nullptr, nullptr, nullptr);
        s.ReadSuperblock();
        s.ReadControlStructures(0, nullptr);
        ReiserFSProcessor t;
        // Both rounds grow to 96 MiB from the same start sector, so the disk is the one difference
        // between them.
        t.SetPlacement(other ? other.get() : &disk, 512, 2048, 96ull << 11, nullptr, nullptr,
                       nullptr);
        resizer::FormatParameters p;
        ASSERT_EQ(RaisedText([&] {
                      t.CalculateParameters(p, &s);
                      t.Resize(s);
                  }),
                  "");
        const std::string result = dir_.File(other_disk ? "jd-result-other" : "jd-result-same");
        ASSERT_EQ(TakeFrom(target_path, 2048, t.FsSectors(), result), "");
        const Volume r{result};
        // The superblock in the source's own place still has its old label, so this one can have
        // come only through the journal.
        EXPECT_EQ(
            RunTool({"debugreiserfs", result}).out.find("LABEL: journalled") == std::string::npos,
            false);
        if (other_disk) {
            EXPECT_EQ(Tool({"cmp", disk_path, before}), "");
        } else {
            // Written home, and the header says everything up to id 5 is.
            EXPECT_EQ(r.Block(home)[0], 7);
            const uint64_t header = uint64_t(65536 / bs + 2 + 8192) * bs;
            // Last flushed id 5, next descriptor at offset 4 behind the four blocks used, and
            // mount id one above 10. With these a later scan starts after the transaction and does
            // not replay it over the resized volume.
            EXPECT_EQ(r.Le32At(header), 5u);
            EXPECT_EQ(r.Le32At(header + 4), 4u);
            EXPECT_EQ(r.Le32At(header + 8), 11u);
        }
        EXPECT_EQ(Fsck(result), "");
        std::string why;
        EXPECT_GT(ReiserfsTest::CheckData(r, &why), 0) << why;
    }
}
