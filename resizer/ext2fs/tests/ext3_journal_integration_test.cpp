// The ext3 journal view against journals written by debugfs and by the
// kernel: every block read through the processor equals the block after
// debugfs has recovered a copy of the volume, and the volume itself is never
// written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "processor/byte_order.h"
#include "resizer/ext2fs/tests/ext2_kit.h"
#include "resizer/sector_buffer.h"

namespace {

using namespace Ext2Test;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetLe32;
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

// One committed transaction of two blocks (@0, @1), then one edit of the
// journal superblock or of the descriptor: what the view reads, or the
// error it stops with, and the volume left as it was.
TEST(Ext3JournalIntegration, JournalSuperblockAndTagEdits) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "dumpe2fs", "cmp"})) return;
    namespace E = resizer::Err;
    struct Edit {
        const char* name;
        uint32_t superOffset;  // 0: no edit of the journal superblock
        uint32_t superValue;
        bool firstTagPastEnd;  // the first tag names a block past the volume
        uint32_t error;
        size_t mappings;
    };
    const Edit cases[] = {
        {"as written", 0, 0, false, 0, 2},
        {"start 0 is a clean log", 28, 0, false, 0, 0},
        {"version 1 superblock", 4, 3, false, 0, 2},
        {"first tag past the volume", 0, 0, true, 0, 1},
        {"block size differs", 12, 2048, false, E::UnfinishedTransactions, 0},
        {"unknown incompatible feature", 40, 0x2, false, E::UnfinishedTransactions, 0},
        {"two users", 64, 2, false, E::UnfinishedTransactions, 0},
        {"first log block 0", 20, 0, false, E::UnfinishedTransactions, 0},
        {"log longer than the inode", 16, 1u << 20, false, E::UnfinishedTransactions, 0},
        {"bad magic", 0, 0xC03B3999, false, E::UnfinishedTransactions, 0},
    };
    TestSupport::TempDir data;
    std::vector<uint8_t> two(2048);
    for (size_t i = 0; i < two.size(); ++i) two[i] = uint8_t(i * 13 + 3);
    const std::string two_file = data.Write("two", std::string(two.begin(), two.end()));
    for (const Edit& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({"jo", "jw -b @0,@1 " + two_file, "jc"});
        const uint64_t jsb = JournalBlock(f.image, 0);
        std::vector<uint8_t> super = FileBytes(f.image, jsb * 1024, 1024);
        if (c.superOffset != 0 || c.superValue != 0) PutBe32(&super[c.superOffset], c.superValue);
        PutFileBytes(f.image, jsb * 1024, super);
        const uint32_t start = GetBe32(&super[28]);
        if (c.firstTagPastEnd) {
            const uint64_t at = JournalBlock(f.image, start) * 1024;
            std::vector<uint8_t> descriptor = FileBytes(f.image, at, 1024);
            ASSERT_EQ(GetBe32(&descriptor[4]), 1u);
            ASSERT_EQ(GetBe32(&descriptor[12]), f.free[0]);
            PutBe32(&descriptor[12], uint32_t(f.dump.blocks + 5));
            PutFileBytes(f.image, at, descriptor);
        }
        std::filesystem::remove(f.pristine);
        std::filesystem::copy_file(f.image, f.pristine);

        Opened o = Open(f.image);
        ASSERT_EQ(o.processor->GetType(), uint32_t(resizer::kFsExt3));
        EXPECT_EQ(ErrorOf([&] {
                      o.processor->ReadControlStructures(1, nullptr);
                      Bitmap used;
                      o.processor->GetBitmap(used);
                  }),
                  c.error);
        EXPECT_EQ(Tool({"cmp", f.image, f.pristine}), "");
        if (c.error != 0) continue;
        resizer::Ext2fsProcessor& p = o.Ext();
        EXPECT_EQ(p.JournalMappings(), c.mappings);
        const auto home = [&](uint32_t b) { return FileBytes(f.image, uint64_t(b) * 1024, 1024); };
        const std::vector<uint8_t> first(two.begin(), two.begin() + 1024),
            second(two.begin() + 1024, two.end());
        // The skipped tag still takes its log block: @1 reads the second
        // block of the transaction, not the first.
        EXPECT_EQ(ReadThrough(p, f.free[0]), c.mappings == 2 ? first : home(f.free[0]));
        EXPECT_EQ(ReadThrough(p, f.free[1]), c.mappings != 0 ? second : home(f.free[1]));
    }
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

// A kernel mount of an image, undone on destruction.
struct KernelMount {
    std::string point;
    bool ok = false;
    KernelMount(const std::string& image, const std::string& at, const std::string& options)
        : point(at) {
        std::filesystem::create_directories(point);
        ok = Tool({"mount", "-t", "ext3", "-o", "loop," + options, image, point}) == "";
    }
    ~KernelMount() {
        if (ok) Unmount();
    }
    std::string Unmount() {
        ok = false;
        return Tool({"umount", point});
    }
};

// The head of the orphan list in a superblock at the image's byte 1024.
uint32_t LastOrphan(const std::string& image) {
    const std::vector<uint8_t> sb = FileBytes(image, 1024, 1024);
    return sb.size() == 1024 ? GetLe32(&sb[232]) : 0;
}

// A crash with a file unlinked while held open, made by the kernel: the
// unlink puts the inode on the orphan list in a journalled copy of the
// superblock, and the copy of the image is taken after the fsync that
// commits it, long before writeback puts the superblock home, so the home
// copy still names no orphan. The scan follows the replayed list, the image
// restores, and the kernel's own recovery of the restored volume leaves it
// clean with the files that were there.
TEST(Ext3JournalIntegration, CrashWithAnOpenDeletedFileImagesAndRestores) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting needs root");
    if (!TestSupport::RequireTools(
            {"mke2fs", "mount", "umount", "debugfs", "e2fsck", "dumpe2fs", "cmp", "diff"}))
        return;
    std::vector<char> kept(70000), held(90000);
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = char(i * 31 + 7);
    for (size_t i = 0; i < held.size(); ++i) held[i] = char(i * 17 + 3);
    // The kernel may write the superblock home before the copy is taken (a
    // busy machine's writeback): such a copy is no crash of the kind tested,
    // and the crash is made again on a fresh volume.
    std::unique_ptr<Fixture> made;
    std::string crash;
    uint32_t orphan = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        made = std::make_unique<Fixture>(std::vector<std::string>{});
        crash = made->dir.File("crash.img");
        KernelMount m(made->image, made->dir.File("mnt"), "commit=600");
        if (!m.ok) return TestSupport::Skip("the kernel does not mount ext3 here");
        std::ofstream(m.point + "/sub/kept", std::ios::binary)
            .write(kept.data(), std::streamsize(kept.size()));
        const std::string name = m.point + "/sub/held";
        const int fd = ::open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, held.data(), held.size() / 2), ssize_t(held.size() / 2));
        ASSERT_EQ(::fsync(fd), 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        orphan = uint32_t(st.st_ino);
        ASSERT_EQ(::unlink(name.c_str()), 0);
        ASSERT_EQ(::write(fd, held.data() + held.size() / 2, held.size() / 2),
                  ssize_t(held.size() / 2));
        ASSERT_EQ(::fsync(fd), 0);
        std::filesystem::copy_file(made->image, crash);
        ::close(fd);
        EXPECT_EQ(m.Unmount(), "");
        if (LastOrphan(crash) == 0) break;
    }
    Fixture& f = *made;
    const std::string pristine = f.dir.File("crash-pristine.img");
    std::filesystem::copy_file(crash, pristine);
    // What the crash left: recovery pending, the home superblock without
    // the orphan, the journal's copy naming it.
    ASSERT_NE(Output({"dumpe2fs", "-h", crash}).find("needs_recovery"), std::string::npos);
    ASSERT_EQ(LastOrphan(crash), 0u) << "the superblock was written home before the copy";
    {
        const std::string replayed = f.dir.File("replayed.img");
        std::filesystem::copy_file(crash, replayed);
        Debugfs(f.dir, replayed, {"jr"});
        ASSERT_EQ(LastOrphan(replayed), orphan);
    }

    Bitmap used;
    resizer::VolumeInfo described;
    const Dump dump = DumpVolume(crash);
    {
        Opened o = Open(crash);
        ASSERT_EQ(o.processor->GetType(), uint32_t(resizer::kFsExt3));
        ASSERT_EQ(ErrorOf([&] { o.processor->ReadControlStructures(0, nullptr); }), 0u);
        EXPECT_GT(o.Ext().JournalMappings(), 0u);
        // The orphan counts as deleted, the kept file as there.
        EXPECT_FALSE(o.Ext().InodeMap().Test(orphan - 1));
        EXPECT_EQ(o.processor->FileCount(), 9u);
        o.processor->GetBitmap(used);
        o.processor->GetVolumeInfo(described);
    }
    EXPECT_EQ(Tool({"cmp", crash, pristine}), "");
    // The used blocks, not every block.
    EXPECT_LT(used.CountSet(0), dump.blocks / 2);

    const std::string target = f.dir.File("target.img");
    ASSERT_NO_FATAL_FAILURE(
        RestoreUsedBlocks(crash, used, dump.blockSize, described, resizer::kFsExt3, target));
    {
        // The kernel replays the journal and releases the orphan.
        KernelMount m(target, f.dir.File("restored"), "rw");
        ASSERT_TRUE(m.ok);
        EXPECT_FALSE(std::filesystem::exists(m.point + "/sub/held"));
        std::filesystem::create_directories(f.dir.File("expected"));
        std::filesystem::copy(f.dir.File("content/sub"), f.dir.File("expected/sub"));
        std::ofstream(f.dir.File("expected/sub/kept"), std::ios::binary)
            .write(kept.data(), std::streamsize(kept.size()));
        EXPECT_EQ(Tool({"diff", "-r", f.dir.File("expected/sub"), m.point + "/sub"}), "");
        EXPECT_EQ(m.Unmount(), "");
    }
    EXPECT_EQ(Tool({"e2fsck", "-fn", target}), "");
}

}  // namespace
