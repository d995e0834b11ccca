// Copies, grows, shrinks and moves of ext2/ext3 volumes made by mke2fs -d,
// each judged by e2fsck -fn, by the files debugfs dumps compared with the
// folder they were made from, by dumpe2fs for the new size, and by the
// boot record found unchanged on the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fdisk/ver2/error_simulation.h"
#include "resizer/ext2fs/tests/ext2_kit.h"
#include "resizer/fs_operation.h"

namespace {

using namespace Ext2Test;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;

// Files of assorted sizes (direct, single, double indirect), a large
// directory, a deep folder, hard links, fast and slow symbolic links.
void MakeTree(const std::string& root, int scale) {
    const std::string tree = root + "/tree";
    fs::create_directories(tree);
    auto write = [](const std::string& path, uint64_t n, int seed) {
        std::ofstream f(path, std::ios::binary);
        std::string chunk(4096, '\0');
        for (uint64_t done = 0; done < n;) {
            const uint64_t k = std::min<uint64_t>(chunk.size(), n - done);
            for (uint64_t i = 0; i < k; ++i) chunk[i] = char(((done + i) * 7 + seed) & 0xFF);
            f.write(chunk.data(), std::streamsize(k));
            done += k;
        }
    };
    const uint64_t sizes[] = {0,    1,    1023,          1024,       1025,
                              4095, 4096, 12 * 1024 + 1, 300 * 1024, 2 * kMiB + 17};
    int seed = 0;
    for (int copy = 0; copy < scale; ++copy) {
        const std::string d = tree + "/set" + std::to_string(copy);
        fs::create_directories(d);
        for (uint64_t n : sizes) write(d + "/file" + std::to_string(n), n, ++seed);
    }
    const std::string many = tree + "/many";
    fs::create_directories(many);
    for (int i = 0; i < 300; ++i)
        write(many + "/entry-with-a-longer-name-" + std::to_string(i), uint64_t(i) * 37, ++seed);
    std::string deep = tree;
    for (int d = 0; d < 24; ++d) {
        deep += "/d" + std::to_string(d);
        fs::create_directories(deep);
        write(deep + "/leaf", uint64_t(d) * 911, ++seed);
    }
    write(tree + "/linked", 5000, ++seed);
    fs::create_hard_link(tree + "/linked", tree + "/many/linked2");
    fs::create_hard_link(tree + "/linked", deep + "/linked3");
    fs::create_symlink("set0/file1025", tree + "/fast");
    fs::create_symlink(std::string(180, 'x') + "/target", tree + "/slow");
}

void CopyBytes(const std::string& from, uint64_t from_offset, const std::string& to,
               uint64_t to_offset, uint64_t n) {
    std::ifstream in(from, std::ios::binary);
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    in.seekg(std::streamoff(from_offset));
    out.seekp(std::streamoff(to_offset));
    std::vector<char> chunk(kMiB);
    while (n != 0) {
        const size_t k = size_t(std::min<uint64_t>(chunk.size(), n));
        in.read(chunk.data(), std::streamsize(k));
        out.write(chunk.data(), std::streamsize(in.gcount()));
        if (size_t(in.gcount()) != k) break;
        n -= k;
    }
}

std::string DumpField(const std::string& image, const std::string& name) {
    const std::string text = "\n" + Output({"dumpe2fs", "-h", image});
    const size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t from = text.find_first_not_of(' ', at + name.size() + 2);
    return text.substr(from, text.find('\n', from) - from);
}

// The files of the volume against the folder they came from.
std::string CompareFiles(const TestSupport::TempDir& dir, const std::string& image,
                         const std::string& expected, const std::string& tag) {
    const std::string out = dir.File("dump-" + tag);
    fs::remove_all(out);
    fs::create_directories(out);
    const Platform::RunResult r = RunTool({"debugfs", "-R", "rdump /tree " + out, image});
    if (!r.started || r.status != 0) return "debugfs rdump failed: " + r.err;
    const Platform::RunResult d =
        RunTool({"diff", "-r", "--no-dereference", expected, out + "/tree"});
    if (!d.started || d.status != 0) return "diff: " + d.out + d.err;
    // Hard links stay one inode with three names.
    const std::string stat = Output({"debugfs", "-R", "stat /tree/linked", image});
    if (stat.find("Links: 3") == std::string::npos) return "link count lost: " + stat;
    return "";
}

struct Layout {
    const char* name;
    const char* fsType;  // mke2fs -t
    uint32_t blockSize;
    uint64_t sourceMiB;
    int scale;             // content sets
    uint64_t sourceStart;  // sectors on the source disk
    bool otherDisk;
    uint64_t targetStart;  // sectors
    uint64_t targetMiB;    // partition; 0 with minimal
    bool minimal;
    uint32_t targetType;
    uint32_t bytesPerInode;
    std::vector<std::string> mkfsExtra;
    uint32_t featureMask = 0, featureValues = 0;
    // A committed journal transaction left unrecovered in the source.
    bool pendingJournal = false;
};

class Ext2ResizeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "dumpe2fs", "debugfs", "diff"})) return;
        resizer::RegisterProcessors();
        MakeTree(dir.File("content"), 3);
    }

    // Runs the layout; "" when every judgement holds.
    std::string Run(const Layout& c) {
        const std::string content = dir.File("content");
        const std::string fs_image = Mkfs(
            dir, std::string(c.name) + ".fs", c.sourceMiB * kMiB,
            [&] {
                std::vector<std::string> a{"-t", c.fsType, "-b", std::to_string(c.blockSize),
                                           "-I", "128"};
                a.insert(a.end(), c.mkfsExtra.begin(), c.mkfsExtra.end());
                return a;
            }(),
            content);
        // A boot record the copy must keep.
        std::vector<uint8_t> boot(1024);
        for (size_t i = 0; i < boot.size(); ++i) boot[i] = uint8_t(i * 31 + 7);
        PutFileBytes(fs_image, 0, boot);
        if (std::string e = Tool({"e2fsck", "-fn", fs_image}); !e.empty()) return "fixture: " + e;
        std::string expected = content + "/tree";
        if (c.pendingJournal) {
            // A new first block of /tree/linked, committed to the journal
            // only; the copy must carry the recovered contents.
            const uint64_t home =
                std::stoull("0" + Output({"debugfs", "-R", "bmap /tree/linked 0", fs_image}));
            if (home == 0) return "no block of /tree/linked";
            const std::string block =
                dir.Write(std::string(c.name) + ".block", std::string(c.blockSize, 'J'));
            Debugfs(dir, fs_image, {"jo", "jw -b " + std::to_string(home) + " " + block, "jc"});
            if (DumpField(fs_image, "Filesystem features").find("needs_recovery") ==
                std::string::npos)
                return "fixture: no transaction pending";
            const std::string recovered = dir.File(std::string(c.name) + ".recovered");
            fs::copy_file(fs_image, recovered, fs::copy_options::overwrite_existing);
            Debugfs(dir, recovered, {"jr"});
            const std::string tree = dir.File(std::string(c.name) + ".expected");
            fs::create_directories(tree);
            if (Tool({"debugfs", "-R", "rdump /tree " + tree, recovered}) != "")
                return "fixture: rdump of the recovered copy failed";
            expected = tree + "/tree";
            std::ifstream linked(expected + "/linked", std::ios::binary);
            if (linked.get() != 'J') return "fixture: recovery did not change the file";
        }

        const uint64_t target_sectors = (c.minimal ? c.sourceMiB : c.targetMiB) * kMiB / 512;
        const uint64_t source_sectors = c.sourceMiB * kMiB / 512;
        const uint64_t disk_sectors =
            c.otherDisk ? c.sourceStart + source_sectors
                        : std::max(c.sourceStart + source_sectors, c.targetStart + target_sectors);
        const std::string disk_image = dir.File(std::string(c.name) + ".disk");
        EXPECT_TRUE(TestSupport::MakeImageFile(disk_image, disk_sectors * 512));
        CopyBytes(fs_image, 0, disk_image, c.sourceStart * 512, source_sectors * 512);
        std::string target_image = disk_image;
        if (c.otherDisk) {
            target_image = dir.File(std::string(c.name) + ".target");
            EXPECT_TRUE(
                TestSupport::MakeImageFile(target_image, (c.targetStart + target_sectors) * 512));
        }

        Fdisk::ImageFileDisk disk(disk_image);
        std::unique_ptr<Fdisk::ImageFileDisk> other;
        if (c.otherDisk) other = std::make_unique<Fdisk::ImageFileDisk>(target_image);
        resizer::VolumeInfo source = Describe(disk);
        source.firstSector = c.sourceStart;
        source.partitionSectors = source_sectors;
        resizer::VolumeInfo target = Describe(other ? *other : disk);
        target.firstSector = c.targetStart;
        target.partitionSectors = target_sectors;
        resizer::FormatParameters p;
        p.targetType = c.targetType;
        p.minimal = c.minimal;
        p.bytesPerInode = c.bytesPerInode;
        p.featureMask = c.featureMask;
        p.featureValues = c.featureValues;
        uint64_t done = 0, total = 0;
        auto progress = [&](uint64_t d, uint64_t t) {
            done = d;
            total = t;
        };
        p.progress = progress;
        if (viaDriver) {
            bool changed = false;
            std::string text;
            resizer::CopyVolume(p, source, target, &changed).Describe().toUTF8String(text);
            if (!text.empty()) return "copy failed: " + text;
        } else {
            // The operation's order, with the target's counts kept.
            std::unique_ptr<resizer::FSProcessor> s = resizer::DetectProcessor(source);
            if (!s || s->GetType() == resizer::kFsNone) return "source not recognised";
            std::unique_ptr<resizer::FSProcessor> t = resizer::CreateProcessor(c.targetType);
            try {
                s->ReadControlStructures(0, nullptr);
                t->SetPlacement(target.disk, 512, target.firstSector, target.partitionSectors,
                                nullptr, progress, nullptr);
                t->CalculateParameters(p, s.get());
                if (resizer::Overlaps(*s, *t)) {
                    s->DisableCancel();
                    t->DisableCancel();
                }
                t->Resize(*s);
            } catch (const Common::Error& e) {
                std::string text;
                e.Describe().toUTF8String(text);
                return "copy failed: " + text;
            }
            moved = static_cast<resizer::Ext2fsProcessor&>(*t).LastRelocation();
            target.firstSector = t->FirstSector();
            target.fsSectors = t->FsSectors();
            if (t->CopiedSectors() != t->CountedSectors()) return "count differs";
        }
        if (done != total) return "progress ended short of its total";

        // The target's volume on its own.
        const std::string out = dir.File(std::string(c.name) + ".out");
        EXPECT_TRUE(TestSupport::MakeImageFile(out, target.fsSectors * 512));
        CopyBytes(target_image, target.firstSector * 512, out, 0, target.fsSectors * 512);
        if (std::string e = Tool({"e2fsck", "-fn", out}); !e.empty()) return e;
        if (FileBytes(out, 0, 1024) != boot) return "boot record not kept";
        const uint64_t blocks = std::stoull("0" + DumpField(out, "Block count"));
        if (blocks * c.blockSize != target.fsSectors * 512)
            return "dumpe2fs block count " + std::to_string(blocks);
        const bool journal =
            DumpField(out, "Filesystem features").find("has_journal") != std::string::npos;
        if (journal != (c.targetType == resizer::kFsExt3)) return "journal feature wrong";
        if (target.fsSectors > target_sectors) return "larger than its partition";
        if (c.pendingJournal &&
            DumpField(out, "Filesystem features").find("needs_recovery") != std::string::npos)
            return "target still needs recovery";
        return CompareFiles(dir, out, expected, c.name);
    }

    TestSupport::TempDir dir;
    bool viaDriver = false;
    resizer::Ext2Relocated moved;
};

TEST_F(Ext2ResizeIntegration, CopiesGrowsShrinksAndMoves) {
    using resizer::kFsExt2;
    using resizer::kFsExt3;
    // clang-format off
    const std::vector<Layout> cases = {
        {"copy-ext2-1k", "ext2", 1024, 24, 1, 0, true, 0, 24, false, kFsExt2, 0, {}},
        {"copy-ext3-4k", "ext3", 4096, 48, 1, 0, true, 2048, 40, false, kFsExt3, 0, {}},
        {"grow-ext2-1k", "ext2", 1024, 24, 1, 0, false, 0, 48, false, kFsExt2, 0, {}},
        {"grow-ext3-4k", "ext3", 4096, 40, 1, 0, false, 0, 80, false, kFsExt3, 0, {}},
        {"shrink-ext2-1k", "ext2", 1024, 48, 1, 0, false, 0, 28, false, kFsExt2, 0, {}},
        {"shrink-ext3-4k", "ext3", 4096, 96, 2, 0, false, 0, 56, false, kFsExt3, 0, {}},
        {"minimal-ext2-1k", "ext2", 1024, 48, 1, 0, false, 0, 0, true, kFsExt2, 0, {}},
        {"minimal-ext3-4k", "ext3", 4096, 64, 1, 0, false, 0, 0, true, kFsExt3, 0, {}},
        {"move-up-ext2-1k", "ext2", 1024, 32, 1, 0, false, 5000, 32, false, kFsExt2, 0, {}},
        {"move-down-ext3-1k", "ext3", 1024, 32, 1, 6001, false, 0, 32, false, kFsExt3, 0, {}},
        {"move-up-ext3-4k", "ext3", 4096, 48, 1, 0, false, 20003, 48, false, kFsExt3, 0, {}},
        {"move-down-ext2-4k", "ext2", 4096, 48, 1, 30000, false, 0, 48, false, kFsExt2, 0, {}},
        {"ext3-to-ext2", "ext3", 1024, 32, 1, 0, false, 0, 32, false, kFsExt2, 0, {}},
        {"ext2-to-ext3", "ext2", 4096, 48, 1, 0, false, 0, 48, false, kFsExt3, 0, {}},
        {"fewer-inodes-1k", "ext2", 1024, 32, 1, 0, false, 0, 32, false, kFsExt2, 65536, {"-i", "2048"}},
        {"more-inodes-ext3-1k", "ext3", 1024, 32, 1, 0, false, 0, 30, false, kFsExt3, 1024, {"-i", "16384"}},
        // Inodes spread over every group: their data follows them, so a
        // shrink moves data and renumbers inodes into the smaller tables.
        {"shrink-spread-ext2-1k", "ext2", 1024, 48, 1, 0, false, 0, 28, false, kFsExt2, 0, {"-N", "512"}},
        {"shrink-regroup-ext3-4k", "ext3", 4096, 96, 1, 0, false, 0, 56, false, kFsExt3, 0, {"-N", "768", "-g", "4096"}},
        {"fewer-tables-ext2-1k", "ext2", 1024, 32, 1, 0, false, 0, 32, false, kFsExt2, 1 << 20, {"-N", "1024"}},
        // Feature switches.
        {"file-types-off", "ext2", 1024, 24, 1, 0, false, 0, 24, false, kFsExt2, 0, {}, 0x4, 0},
        {"file-types-on", "ext3", 1024, 24, 1, 0, true, 0, 24, false, kFsExt3, 0, {"-O", "^filetype"}, 0x4, 0x4},
        {"dir-index-off", "ext3", 4096, 48, 1, 0, false, 0, 64, false, kFsExt3, 0, {}, 0x40, 0},
        // Committed transactions: written home first in place, carried as
        // recovered to another disk; the target's journal is empty.
        {"journal-copy", "ext3", 1024, 24, 1, 0, true, 0, 32, false, kFsExt3, 0, {}, 0, 0, true},
        {"journal-grow", "ext3", 1024, 24, 1, 0, false, 0, 40, false, kFsExt3, 0, {}, 0, 0, true},
        {"journal-to-ext2", "ext3", 4096, 48, 1, 0, false, 0, 40, false, kFsExt2, 0, {}, 0, 0, true},
    };
    // clang-format on
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c), "");
        // What the layout must have made the copy do: u data moved from
        // outside the data area, i data moved off inode tables, d used
        // tables in the data area, r inodes renumbered, s blocks rewritten
        // in place.
        const std::map<std::string, std::string> expect = {
            {"copy-ext2-1k", "u"},        {"copy-ext3-4k", "u"},
            {"grow-ext2-1k", "sr"},       {"grow-ext3-4k", "sr"},
            {"shrink-ext2-1k", "sr"},     {"minimal-ext2-1k", "ud"},
            {"minimal-ext3-4k", "u"},     {"move-up-ext2-1k", "iu"},
            {"move-down-ext3-1k", "idr"}, {"move-up-ext3-4k", "iu"},
            {"move-down-ext2-4k", "d"},   {"shrink-spread-ext2-1k", "ur"},
            {"more-inodes-ext3-1k", "i"}};
        const auto it = expect.find(c.name);
        for (char k : it == expect.end() ? std::string() : it->second) {
            const uint64_t n = k == 'u'   ? moved.du
                               : k == 'i' ? moved.di
                               : k == 'd' ? moved.id
                               : k == 'r' ? moved.renumbered
                                          : moved.staying;
            EXPECT_GT(n, 0u) << k;
        }
    }
}

}  // namespace

namespace {

// Free blocks dumpe2fs reports.
uint64_t FreeBlocksOf(const std::string& image) {
    return std::stoull("0" + DumpField(image, "Free blocks"));
}

// A full volume whose every inode is used, with tables in the groups that
// hold superblock copies lying behind the reserved descriptor blocks: a
// copy with larger inode tables finds source data on its tables (in the
// groups without copies) and used source tables in its data area (in the
// groups with them), with too few free blocks to take the data, so the two
// trade places.
TEST(Ext2ResizeTradeIntegration, InodeTablesTradePlacesWithData) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "dumpe2fs", "debugfs", "diff"})) return;
    resizer::RegisterProcessors();
    TestSupport::TempDir dir;
    const std::string content = dir.File("content");
    const std::string tree = content + "/tree";
    fs::create_directories(tree);
    int made = 0;
    for (int d = 0; d < 10; ++d) {
        const std::string sub = tree + "/dir" + std::to_string(d);
        fs::create_directories(sub);
        for (int i = 0; i < 100; ++i, ++made) {
            std::ofstream f(sub + "/f" + std::to_string(i), std::ios::binary);
            f << std::string(size_t(700 + (made * 53) % 2400), char('a' + made % 26));
        }
    }
    {
        std::ofstream f(tree + "/linked", std::ios::binary);
        f << std::string(5000, 'L');
    }
    fs::create_hard_link(tree + "/linked", tree + "/dir0/linked2");
    fs::create_hard_link(tree + "/linked", tree + "/dir1/linked3");
    const std::vector<std::string> args{"-t", "ext2", "-b", "1024", "-I", "128", "-N", "1024"};
    const uint64_t bytes = 64 * kMiB;
    // Fill until only a few dozen blocks stay free.
    std::string image = Mkfs(dir, "probe.img", bytes, args, content);
    const uint64_t free0 = FreeBlocksOf(image);
    ASSERT_GT(free0, 2000u);
    uint64_t filler = (free0 - 40) * 1024 / 257 * 256;
    for (int attempt = 0; attempt < 4; ++attempt) {
        {
            std::ofstream f(tree + "/filler", std::ios::binary | std::ios::trunc);
            std::string chunk(1024, 'F');
            for (uint64_t k = 0; k < filler / 1024; ++k) f.write(chunk.data(), 1024);
        }
        fs::remove(dir.File("full.img"));
        image = Mkfs(dir, "full.img", bytes, args, content);
        const uint64_t left = FreeBlocksOf(image);
        if (left >= 10 && left <= 40) break;
        filler = left > 25 ? filler + (left - 25) * 1000 : filler - (25 - left) * 1100;
    }
    const uint64_t left = FreeBlocksOf(image);
    ASSERT_LE(left, 40u);
    ASSERT_LE(std::stoull(DumpField(image, "Free inodes")), 8u) << "every inode table is used";
    ASSERT_EQ(Tool({"e2fsck", "-fn", image}), "");
    const std::vector<uint8_t> pristine = FileBytes(image, 0, bytes);

    Fdisk::ImageFileDisk disk(image);
    resizer::VolumeInfo v = Describe(disk);
    std::unique_ptr<resizer::FSProcessor> s = resizer::DetectProcessor(v);
    ASSERT_TRUE(s && s->GetType() == resizer::kFsExt2);
    s->ReadControlStructures(0, nullptr);
    std::unique_ptr<resizer::FSProcessor> t = resizer::CreateProcessor(resizer::kFsExt2);
    t->SetPlacement(
        &disk, 512, 0, disk.SectorCount(), nullptr, [](uint64_t, uint64_t) {}, nullptr);
    resizer::FormatParameters p;
    // 176 inode-table blocks per group: as many metadata blocks as the
    // source's tables and reserved descriptor blocks together.
    p.bytesPerInode = 5957;
    std::string failure;
    try {
        t->CalculateParameters(p, s.get());
        s->DisableCancel();
        t->DisableCancel();
        t->Resize(*s);
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(failure);
    }
    if (!failure.empty()) {
        // A refusal must come before any write.
        EXPECT_EQ(t->CopiedSectors(), 0u) << failure;
        EXPECT_TRUE(FileBytes(image, 0, bytes) == pristine) << failure;
        return;
    }
    const resizer::Ext2Relocated& r = static_cast<resizer::Ext2fsProcessor&>(*t).LastRelocation();
    EXPECT_GT(r.di, 0u);
    EXPECT_GT(r.id, 0u);
    EXPECT_GT(r.traded, 0u) << "free " << r.fd << " data on tables " << r.di;
    EXPECT_EQ(t->CopiedSectors(), t->CountedSectors());
    EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
    EXPECT_EQ(std::stoull(DumpField(image, "Inodes per group")), 176u * 8);
    EXPECT_EQ(CompareFiles(dir, image, tree, "trade"), "");
}

}  // namespace

namespace {

struct DriverFixture {
    TestSupport::TempDir dir;
    std::string source, target;
    std::vector<uint8_t> sourceBytes, targetBytes;

    DriverFixture(uint64_t source_mib, uint64_t target_mib) {
        resizer::RegisterProcessors();
        MakeTree(dir.File("content"), 2);
        source = Mkfs(dir, "source.img", source_mib * kMiB,
                      {"-t", "ext3", "-b", "1024", "-I", "128"}, dir.File("content"));
        target = dir.File("target.img");
        EXPECT_TRUE(TestSupport::MakeImageFile(target, target_mib * kMiB));
        std::vector<uint8_t> pattern(target_mib * kMiB);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13 + 1);
        PutFileBytes(target, 0, pattern);
        sourceBytes = FileBytes(source, 0, source_mib * kMiB);
        targetBytes = pattern;
    }
};

// Through the operation driver: a target too small for the used blocks is
// refused before anything is written; both disks stay as they were.
TEST(Ext2ResizeDriverIntegration, ShrinkBelowTheUsedSizeIsRefusedUnwritten) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "cmp"})) return;
    DriverFixture f(24, 6);
    // In place and to another disk.
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "other disk");
        Fdisk::ImageFileDisk a(f.source), b(f.target);
        resizer::VolumeInfo source = Describe(a);
        resizer::VolumeInfo target = Describe(in_place ? a : b);
        target.partitionSectors = 6 * kMiB / 512;
        resizer::FormatParameters p;
        p.targetType = resizer::kFsExt3;
        bool changed = false;
        const Common::Error e = resizer::CopyVolume(p, source, target, &changed);
        EXPECT_EQ(e.Code(), resizer::Err::ResizeImpossible);
        EXPECT_FALSE(changed);
    }
    const std::string copy = f.dir.File("expected-target.img");
    {
        std::ofstream out(copy, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.targetBytes.data()),
                  std::streamsize(f.targetBytes.size()));
    }
    EXPECT_EQ(Tool({"cmp", copy, f.target}), "");
    EXPECT_TRUE(FileBytes(f.source, 0, f.sourceBytes.size()) == f.sourceBytes);
    EXPECT_EQ(Tool({"e2fsck", "-fn", f.source}), "");
}

// A move in place by a distance that is not a whole number of 4 KiB blocks
// puts the target on the source's block grid; asked not to shift, it is
// refused before anything is written.
TEST(Ext2ResizeDriverIntegration, UnalignedMoveWithoutShiftIsRefusedUnwritten) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "cmp"})) return;
    TestSupport::TempDir dir;
    MakeTree(dir.File("content"), 1);
    const std::string fs_image = Mkfs(
        dir, "v.fs", 32 * kMiB, {"-t", "ext2", "-b", "4096", "-I", "128"}, dir.File("content"));
    const uint64_t sectors = 32 * kMiB / 512, disk_sectors = sectors + 64;
    const std::string disk_image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk_image, disk_sectors * 512));
    CopyBytes(fs_image, 0, disk_image, 0, sectors * 512);
    const std::string pristine = dir.File("pristine.img");
    std::filesystem::copy_file(disk_image, pristine);
    Fdisk::ImageFileDisk disk(disk_image);
    resizer::VolumeInfo source = Describe(disk);
    source.partitionSectors = sectors;
    resizer::VolumeInfo target = Describe(disk);
    target.firstSector = 3;
    target.partitionSectors = sectors;
    resizer::FormatParameters p;
    p.targetType = resizer::kFsExt2;
    p.noShift = true;
    bool changed = false;
    EXPECT_EQ(resizer::CopyVolume(p, source, target, &changed).Code(),
              resizer::Err::ResizeImpossible);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Tool({"cmp", disk_image, pristine}), "");
}

// A copy to another disk through the driver, and one whose target fails to
// write midway: reported as a changed target, the source untouched.
TEST(Ext2ResizeDriverIntegration, CopyAndWriteFailureMidway) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "diff"})) return;
    DriverFixture f(24, 40);
    {
        Fdisk::ImageFileDisk a(f.source), b(f.target);
        resizer::VolumeInfo source = Describe(a);
        resizer::VolumeInfo target = Describe(b);
        resizer::FormatParameters p;
        p.targetType = resizer::kFsExt3;
        bool changed = false;
        std::string text;
        resizer::CopyVolume(p, source, target, &changed).Describe().toUTF8String(text);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(changed);
        EXPECT_EQ(target.fsSectors, 40 * kMiB / 512);
    }
    EXPECT_EQ(Tool({"e2fsck", "-fn", f.target}), "");
    EXPECT_EQ(CompareFiles(f.dir, f.target, f.dir.File("content/tree"), "driver"), "");
    EXPECT_TRUE(FileBytes(f.source, 0, f.sourceBytes.size()) == f.sourceBytes);

    // The same copy once more, the target failing in its first data blocks.
    Fdisk::ImageFileDisk a(f.source), b(f.target);
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper faulty(&b);
    faulty.AddError(Fdisk::SimpleDisk::kWrite, 2000, 128,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x77));
    resizer::VolumeInfo source = Describe(a);
    resizer::VolumeInfo target = Describe(faulty);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsExt2;
    bool changed = false;
    const Common::Error e = resizer::CopyVolume(p, source, target, &changed);
    EXPECT_EQ(e.Code(), resizer::Err::WriteError);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(FileBytes(f.source, 0, f.sourceBytes.size()) == f.sourceBytes);
}

// A disk that answers success for a write over one sector but keeps what
// it held there: a write lost on its way, or undone by a stale view of the
// volume writing its old copy back.
class LosingDisk final : public Fdisk::SimpleDisk {
public:
    LosingDisk(Fdisk::SimpleDisk& under, uint64_t lost) : under_(under), lost_(lost) {
        SetUp(under.SectorSize(), under.LastSector(), Fdisk::Geometry{63, 15, 0});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kWrite || first > lost_ || lost_ - first >= count)
            return under_.IoOp(op, first, buffer, count);
        auto* bytes = static_cast<uint8_t*>(buffer);
        const uint64_t before = lost_ - first, after = count - before - 1;
        if (before != 0)
            if (Common::Error e = under_.IoOp(op, first, bytes, before)) return e;
        if (after != 0)
            return under_.IoOp(op, lost_ + 1, bytes + (before + 1) * SectorSize(), after);
        return Common::Error();
    }

private:
    Fdisk::SimpleDisk& under_;
    uint64_t lost_;
};

// A copy whose target never holds the primary group descriptors it was
// given (1 KiB blocks: the table starts at sector 4) is a write failure,
// not a success: e2fsck -n falls back on the backup copies and passes such
// a volume, but the kernel refuses to mount it.
TEST(Ext2ResizeDriverIntegration, APrimaryDescriptorTableThatDoesNotReadBackFailsTheCopy) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs"})) return;
    DriverFixture f(24, 40);
    Fdisk::ImageFileDisk a(f.source), b(f.target);
    LosingDisk losing(b, 4);
    resizer::VolumeInfo source = Describe(a);
    resizer::VolumeInfo target = Describe(losing);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsExt2;
    bool changed = false;
    const Common::Error e = resizer::CopyVolume(p, source, target, &changed);
    EXPECT_EQ(e.Code(), resizer::Err::WriteError);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(FileBytes(f.source, 0, f.sourceBytes.size()) == f.sourceBytes);
}

}  // namespace

namespace {

// The largest copy the planner offers for a room far larger than any ext2
// volume it makes (3 TiB), for each limit: with 1 KiB blocks the 65535
// groups a superblock copy can number, with 4 KiB blocks the 2^32 - 1
// sectors in which a copy's description records its end. The copy of that
// size is really made (e2fsck -fn clean, dumpe2fs block count as planned),
// and a room one block larger is offered no more. The targets are sparse:
// the copy writes only metadata, one inode-table block per group.
struct LimitCase {
    const char* name;
    uint32_t blockSize;
    const char* bytesPerInode;  // mke2fs -i: one inode-table block per group
    uint64_t blocks;            // the largest block count
};

TEST(Ext2ResizeLimitIntegration, TheLargestCopyOfferedIsMadeAndNoLarger) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "dumpe2fs", "debugfs", "diff"})) return;
    resizer::RegisterProcessors();
    TestSupport::TempDir dir;
    const std::string content = dir.File("content");
    fs::create_directories(content + "/tree");
    std::ofstream(content + "/tree/letter.txt") << "carried to the largest copy\n";
    const LimitCase cases[] = {
        {"groups-1k", 1024, "1048576", 1 + uint64_t(resizer::Ext2fsProcessor::kMaxGroups) * 8192},
        {"sectors-4k", 4096, "4194304", UINT32_MAX / 8},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Mkfs(
            dir, std::string(c.name) + ".fs", 16 * kMiB,
            {"-t", "ext2", "-b", std::to_string(c.blockSize), "-I", "128", "-i", c.bytesPerInode},
            content);
        const uint64_t spb = c.blockSize / 512;
        Fdisk::ImageFileDisk disk(image);
        resizer::VolumeInfo source = Describe(disk);
        ASSERT_FALSE(resizer::AnalyseVolume(source).Failed());
        resizer::FormatParameters p;
        p.targetType = resizer::kFsExt2;
        // What a layout may give the copy: planned without a disk.
        auto plan = [&](uint64_t room) -> uint64_t {
            resizer::VolumeInfo t;
            t.sectorSize = 512;
            t.partitionSectors = room;
            resizer::VolumeInfo s = source;
            const Common::Error e = resizer::PlanVolumeFrom(p, s, t);
            EXPECT_FALSE(e.Failed());
            return t.fsSectors;
        };
        const uint64_t maximum = plan((3ull << 40) / 512);
        ASSERT_EQ(maximum / spb, c.blocks);
        EXPECT_EQ(plan(maximum + spb), maximum) << "one block more is not offered";
        EXPECT_EQ(plan(maximum), maximum);

        const std::string target_image = dir.File(std::string(c.name) + ".target");
        ASSERT_TRUE(TestSupport::MakeImageFile(target_image, maximum * 512));
        {
            Fdisk::ImageFileDisk target_disk(target_image);
            resizer::VolumeInfo target = Describe(target_disk);
            target.firstSector = 0;
            target.partitionSectors = maximum;
            bool changed = false;
            std::string text;
            resizer::CopyVolume(p, source, target, &changed).Describe().toUTF8String(text);
            ASSERT_EQ(text, "");
            EXPECT_EQ(target.fsSectors, c.blocks * spb);
        }
        EXPECT_EQ(Tool({"e2fsck", "-fn", target_image}), "");
        EXPECT_EQ(DumpField(target_image, "Block count"), std::to_string(c.blocks));
        const std::string out = dir.File(std::string(c.name) + ".dump");
        fs::create_directories(out);
        EXPECT_EQ(Tool({"debugfs", "-R", "rdump /tree " + out, target_image}), "");
        EXPECT_EQ(Tool({"diff", "-r", content + "/tree", out + "/tree"}), "");
        std::remove(target_image.c_str());
    }
}

}  // namespace
