// The ext3 journal view against journals written by debugfs and by the
// kernel: every block read through the processor equals the block after
// debugfs has recovered a copy of the volume, and the volume itself is never
// written.
#include <gtest/gtest.h>

#include "processor/byte_order.h"
#include "resizer/ext2fs/tests/ext2_kit.h"
#include "resizer/sector_buffer.h"

namespace {

using namespace Ext2Test;
using Processor::Bytes::GetBe32;
using Processor::Bytes::PutBe32;

std::vector<uint8_t> ReadThrough(resizer::Ext2fsProcessor& p, uint32_t block) {
    resizer::SectorBuffer buffer(p.BlockSize(), 512);
    p.ReadBlocksRemapped(block, 1, buffer.Data());
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + p.BlockSize());
}

// The file-system block that holds block k of the journal.
uint64_t JournalBlock(const std::string& image, uint32_t k) {
    const std::string out = Output({"debugfs", "-R", "bmap <8> " + std::to_string(k), image});
    return std::stoull(out);
}

// Every block read through the processor equals the same block of a copy
// that debugfs recovered, except where the recovery itself writes (the
// superblock, the journal's superblock and the redundant copies).
void ExpectSameAsRecovered(const TestSupport::TempDir& dir, const std::string& image,
                           resizer::Ext2fsProcessor& p) {
    const std::string recovered = dir.File("recovered.img");
    std::filesystem::remove(recovered);
    std::filesystem::copy_file(image, recovered);
    Debugfs(dir, recovered, {"jr"});
    ASSERT_EQ(Tool({"e2fsck", "-fn", recovered}), "");
    const Dump dump = DumpVolume(image);
    const uint32_t bs = p.BlockSize();
    const uint64_t journal_super = JournalBlock(image, 0);
    std::ifstream in(recovered, std::ios::binary);
    std::vector<uint8_t> expected(bs);
    uint64_t differing = 0;
    for (uint32_t b = 0; b < dump.blocks; ++b) {
        if (b == 1024 / bs || b == journal_super || dump.copies[b]) continue;
        in.seekg(std::streamoff(uint64_t(b) * bs));
        in.read(reinterpret_cast<char*>(expected.data()), bs);
        if (ReadThrough(p, b) != expected && differing++ < 5) ADD_FAILURE() << "block " << b;
    }
    EXPECT_EQ(differing, 0u);
}

struct Fixture {
    TestSupport::TempDir dir;
    std::string image, pristine;
    Dump dump;
    std::vector<uint32_t> free;  // free blocks of the volume

    explicit Fixture(const std::vector<std::string>& debugfs_commands) {
        std::filesystem::create_directories(dir.File("content/sub"));
        for (int i = 0; i < 8; ++i) {
            std::ofstream f(dir.File("content/sub/f" + std::to_string(i)), std::ios::binary);
            f << std::string(3000 * (i + 1), char('a' + i));
        }
        image = Mkfs(dir, "v.img", 16 << 20, {"-t", "ext3", "-I", "128", "-b", "1024"},
                     dir.File("content"));
        dump = DumpVolume(image);
        for (uint32_t b = 9000; b < dump.blocks && free.size() < 8; ++b)
            if (!dump.inUse[b]) free.push_back(b);
        std::vector<std::string> commands = debugfs_commands;
        for (std::string& c : commands)
            for (size_t k = 0; k < free.size(); ++k) {
                const std::string key = "@" + std::to_string(k);
                for (size_t at; (at = c.find(key)) != std::string::npos;)
                    c.replace(at, key.size(), std::to_string(free[k]));
            }
        if (!commands.empty()) Debugfs(dir, image, commands);
        pristine = dir.File("pristine.img");
        std::filesystem::copy_file(image, pristine);
    }
};

TEST(Ext3JournalIntegration, CommittedRevokedEscapedAndUncommittedTransactions) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "dumpe2fs", "e2fsck", "cmp"})) return;
    TestSupport::TempDir data;
    std::vector<uint8_t> two(2048), escaped(1024), lone(1024, 0x5A);
    for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < escaped.size(); ++i) escaped[i] = uint8_t(i * 3 + 2);
    PutBe32(escaped.data(), 0xC03B3998);
    const std::string two_file = data.Write("two", std::string(two.begin(), two.end()));
    const std::string esc_file = data.Write("esc", std::string(escaped.begin(), escaped.end()));
    const std::string lone_file = data.Write("lone", std::string(lone.begin(), lone.end()));
    Fixture f({"jo", "jw -b @0,@1 " + two_file, "jw -r @1", "jw -b @2 " + esc_file,
               "jw -c -b @3 " + lone_file, "jc"});
    ASSERT_NE(Output({"dumpe2fs", "-h", f.image}).find("needs_recovery"), std::string::npos);

    Opened o = Open(f.image);
    ASSERT_EQ(o.processor->GetType(), uint32_t(resizer::kFsExt3));
    o.processor->ReadControlStructures(1, nullptr);
    Bitmap used;
    o.processor->GetBitmap(used);
    resizer::Ext2fsProcessor& p = o.Ext();
    EXPECT_EQ(p.JournalMappings(), 2u);
    EXPECT_EQ(ReadThrough(p, f.free[0]), std::vector<uint8_t>(two.begin(), two.begin() + 1024));
    // Revoked in a later transaction: the home block.
    EXPECT_EQ(ReadThrough(p, f.free[1]), FileBytes(f.image, uint64_t(f.free[1]) * 1024, 1024));
    // Stored with its magic cleared; read back with it.
    EXPECT_EQ(ReadThrough(p, f.free[2]), escaped);
    // Never committed.
    EXPECT_EQ(ReadThrough(p, f.free[3]), FileBytes(f.image, uint64_t(f.free[3]) * 1024, 1024));
    ExpectSameAsRecovered(f.dir, f.image, p);

    // The full scan sees the same volume.
    Opened full = Open(f.image);
    full.processor->ReadControlStructures(0, nullptr);
    EXPECT_EQ(full.Ext().JournalMappings(), 2u);
    EXPECT_EQ(Tool({"cmp", f.image, f.pristine}), "");
}

TEST(Ext3JournalIntegration, LogThatWrapsIsFollowed) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "dumpe2fs", "e2fsck", "cmp"})) return;
    TestSupport::TempDir data;
    std::vector<uint8_t> block(1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 11 + 5);
    const std::string file = data.Write("block", std::string(block.begin(), block.end()));
    Fixture f({"jo", "jw -b @0 " + file, "jc"});
    // Descriptor, data and commit at log blocks 1 to 3; moved to the last
    // two blocks of the log and the first, the start pointing at them.
    const uint64_t jsb = JournalBlock(f.image, 0);
    std::vector<uint8_t> super = FileBytes(f.image, jsb * 1024, 1024);
    const uint32_t maxlen = GetBe32(&super[16]);
    ASSERT_EQ(GetBe32(&super[28]), 1u);
    std::vector<std::vector<uint8_t>> log;
    for (uint32_t k = 1; k <= 3; ++k)
        log.push_back(FileBytes(f.image, JournalBlock(f.image, k) * 1024, 1024));
    PutFileBytes(f.image, JournalBlock(f.image, maxlen - 2) * 1024, log[0]);
    PutFileBytes(f.image, JournalBlock(f.image, maxlen - 1) * 1024, log[1]);
    PutFileBytes(f.image, JournalBlock(f.image, 1) * 1024, log[2]);
    for (uint32_t k : {2u, 3u})
        PutFileBytes(f.image, JournalBlock(f.image, k) * 1024, std::vector<uint8_t>(1024, 0));
    PutBe32(&super[28], maxlen - 2);
    PutFileBytes(f.image, jsb * 1024, super);
    std::filesystem::remove(f.pristine);
    std::filesystem::copy_file(f.image, f.pristine);

    Opened o = Open(f.image);
    o.processor->ReadControlStructures(1, nullptr);
    Bitmap used;
    o.processor->GetBitmap(used);
    EXPECT_EQ(o.Ext().JournalMappings(), 1u);
    EXPECT_EQ(ReadThrough(o.Ext(), f.free[0]), block);
    ExpectSameAsRecovered(f.dir, f.image, o.Ext());
    EXPECT_EQ(Tool({"cmp", f.image, f.pristine}), "");
}

TEST(Ext3JournalIntegration, LogThatNeverCommitsEndsAfterOnePass) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "dumpe2fs", "cmp"})) return;
    Fixture f({"feature needs_recovery"});
    // Every log block a descriptor of the expected transaction naming a
    // block of the volume: each consumes itself and the next, round the
    // ring for ever, and none commits.
    const uint64_t jsb = JournalBlock(f.image, 0);
    std::vector<uint8_t> super = FileBytes(f.image, jsb * 1024, 1024);
    const uint32_t maxlen = GetBe32(&super[16]), first = GetBe32(&super[20]);
    const uint32_t sequence = GetBe32(&super[24]);
    std::vector<uint8_t> descriptor(1024, 0);
    PutBe32(&descriptor[0], 0xC03B3998);
    PutBe32(&descriptor[4], 1);
    PutBe32(&descriptor[8], sequence);
    PutBe32(&descriptor[12], f.free[0]);
    PutBe32(&descriptor[16], 2 | 8);
    for (uint32_t k = first; k < maxlen; ++k)
        PutFileBytes(f.image, JournalBlock(f.image, k) * 1024, descriptor);
    PutBe32(&super[28], first);
    PutFileBytes(f.image, jsb * 1024, super);
    std::filesystem::remove(f.pristine);
    std::filesystem::copy_file(f.image, f.pristine);

    Opened o = Open(f.image);
    o.processor->ReadControlStructures(1, nullptr);
    Bitmap used;
    o.processor->GetBitmap(used);
    EXPECT_EQ(o.Ext().JournalMappings(), 0u);
    EXPECT_EQ(ReadThrough(o.Ext(), f.free[0]),
              FileBytes(f.image, uint64_t(f.free[0]) * 1024, 1024));
    EXPECT_EQ(Tool({"cmp", f.image, f.pristine}), "");
}

TEST(Ext3JournalIntegration, VolumeCopiedWhileMounted) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting needs root");
    if (!TestSupport::RequireTools(
            {"mke2fs", "mount", "umount", "sync", "debugfs", "e2fsck", "dumpe2fs", "cmp"}))
        return;
    Fixture f({});
    const std::string mnt = f.dir.File("mnt");
    std::filesystem::create_directories(mnt);
    if (Tool({"mount", "-t", "ext3", "-o", "loop,commit=600", f.image, mnt}) != "")
        return TestSupport::Skip("mount -t ext3 failed");
    for (int i = 0; i < 40; ++i) {
        std::filesystem::create_directories(mnt + "/new/d" + std::to_string(i % 7));
        std::ofstream(mnt + "/new/d" + std::to_string(i % 7) + "/g" + std::to_string(i))
            << std::string(700 * i + 1, 'q');
    }
    std::filesystem::remove(mnt + "/sub/f3");
    EXPECT_EQ(Tool({"sync"}), "");
    const std::string copy = f.dir.File("copy.img");
    std::filesystem::copy_file(f.image, copy);
    EXPECT_EQ(Tool({"umount", mnt}), "");
    const std::string pristine = f.dir.File("copy-pristine.img");
    std::filesystem::copy_file(copy, pristine);

    Opened o = Open(copy);
    o.processor->ReadControlStructures(0, nullptr);
    EXPECT_GT(o.Ext().JournalMappings(), 0u);
    Bitmap used;
    o.processor->GetBitmap(used);
    ExpectSameAsRecovered(f.dir, copy, o.Ext());
    EXPECT_EQ(Tool({"cmp", copy, pristine}), "");
}

}  // namespace
