// Growing ext3 volumes in place whose inodes lie in several groups, with
// inode-table blocks between them that hold free inodes only (files made
// by mke2fs -d, some removed by debugfs): e2fsck -fn finds the grown volume
// clean and debugfs gives back every file. Damage to an inode in use in a
// later group, or a free inode still holding its file, is refused before
// anything is written: the image stays byte for byte as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "resizer/ext2fs/tests/ext2_kit.h"

namespace {

using namespace Ext2Test;
namespace E = resizer::Err;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;
constexpr int kFiles = 150;

// Files large enough for an indirect block at either block size, each with
// its own bytes.
void MakeFiles(const std::string& root) {
    fs::create_directories(root + "/a");
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream f(root + "/a/f" + std::to_string(i), std::ios::binary);
        const int n = 60 * 1024 + i * 7;
        for (int k = 0; k < n; ++k) f.put(char((k * 31 + i) & 0xFF));
    }
}

// The block number after "(tag):" in debugfs's stat of a file, 0 if none.
uint64_t StatBlock(const std::string& image, const std::string& path, const std::string& tag) {
    const std::string stat = Output({"debugfs", "-R", "stat " + path, image});
    const size_t at = stat.find("(" + tag + "):");
    return at == std::string::npos ? 0 : std::stoull(stat.substr(at + tag.size() + 3));
}

// A number dumpe2fs -h gives for a field.
uint64_t HeaderField(const std::string& image, const std::string& name) {
    const std::string text = Output({"dumpe2fs", "-h", image});
    const size_t at = text.find(name + ":");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 1));
}

struct Fixture {
    std::string image;
    uint64_t inodesPerGroup = 0;
    // The file with the highest inode number, in the last group used.
    std::string late;
    uint64_t lateInode = 0;
    // The files left in the second group: their inodes share its last
    // inode-table block.
    std::vector<std::string> kept;
};

// An ext3 volume of 32 MiB in four groups of 64 inodes, the files spread
// over three of them and most of the second group's removed again (from
// the volume and the folder alike), as an image of grow_mib.
Fixture MakeVolume(const TestSupport::TempDir& dir, uint32_t block_size, uint64_t grow_mib) {
    Fixture f;
    const std::string content = dir.File("content");
    MakeFiles(content);
    std::vector<std::string> args{"-t", "ext3", "-I", "128", "-b", std::to_string(block_size),
                                  "-N", "256"};
    if (block_size == 4096) args.insert(args.end(), {"-g", "2048"});
    f.image = Mkfs(dir, "v.img", 32 * kMiB, args, content);
    f.inodesPerGroup = HeaderField(f.image, "Inodes per group");
    // "  ino  mode (n)  uid  gid  size  date time  name" per entry.
    std::stringstream listing(Output({"debugfs", "-R", "ls -l /a", f.image}));
    std::vector<std::string> removals;
    for (std::string line; std::getline(listing, line);) {
        std::stringstream words(line);
        uint64_t ino = 0;
        std::string word, name;
        if (!(words >> ino)) continue;
        while (words >> word) name = word;
        if (name.empty() || name[0] != 'f') continue;
        if (ino > f.inodesPerGroup && ino <= 2 * f.inodesPerGroup - 8) {
            removals.push_back("rm /a/" + name);
            fs::remove(content + "/a/" + name);
            continue;
        }
        if (ino > f.inodesPerGroup && ino <= 2 * f.inodesPerGroup) f.kept.push_back("/a/" + name);
        if (ino > f.lateInode) {
            f.lateInode = ino;
            f.late = "/a/" + name;
        }
    }
    EXPECT_FALSE(removals.empty());
    Debugfs(dir, f.image, removals);
    fs::resize_file(f.image, grow_mib * kMiB);
    return f;
}

// The volume at the start of the image grown in place to fill it, as the
// resize operation drives the processors.
//
// The image in the page cache reads at the speed of memory, so the scan
// reads for itself; through a disk that answers as slowly as a fast solid
// state disk, it reads ahead on its threads. Each case runs both ways.
class LikeASolidStateDisk final : public Fdisk::SimpleDisk {
public:
    explicit LikeASolidStateDisk(Fdisk::SimpleDisk& inner) : inner_(inner) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kRead) std::this_thread::sleep_for(std::chrono::microseconds(40));
        return inner_.IoOp(op, first, buffer, count);
    }
    bool ParallelReads() const override { return true; }

private:
    Fdisk::SimpleDisk& inner_;
};

void GrowInPlace(const std::string& image, bool slow_disk) {
    resizer::RegisterProcessors();
    Fdisk::ImageFileDisk file(image);
    LikeASolidStateDisk slow(file);
    Fdisk::SimpleDisk& disk = slow_disk ? static_cast<Fdisk::SimpleDisk&>(slow) : file;
    std::unique_ptr<resizer::FSProcessor> source = resizer::DetectProcessor(Describe(disk));
    if (!source || source->GetType() != resizer::kFsExt3)
        throw Common::Error(COMMON_HERE, E::ResizeImpossible, "not ext3");
    source->ReadControlStructures(0, nullptr);
    std::unique_ptr<resizer::FSProcessor> target = resizer::CreateProcessor(resizer::kFsExt3);
    target->SetPlacement(
        &disk, 512, 0, disk.SectorCount(), nullptr, [](uint64_t, uint64_t) {}, nullptr);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsExt3;
    target->CalculateParameters(p, source.get());
    source->DisableCancel();
    target->DisableCancel();
    target->Resize(*source);
}

TEST(Ext3GrowIntegration, GrownVolumeIsCleanAndKeepsEveryFile) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "dumpe2fs", "diff"})) return;
    struct Case {
        uint32_t blockSize;
        uint64_t growMiB;
    };
    for (const auto& run : {std::pair{Case{1024, 64}, false}, std::pair{Case{4096, 72}, false},
                            std::pair{Case{1024, 64}, true}, std::pair{Case{4096, 72}, true}}) {
        const Case& c = run.first;
        const bool slow = run.second;
        SCOPED_TRACE(std::to_string(c.blockSize) + (slow ? ", read ahead" : ""));
        TestSupport::TempDir dir;
        const Fixture f = MakeVolume(dir, c.blockSize, c.growMiB);
        ASSERT_EQ(Tool({"e2fsck", "-fn", f.image}), "");
        // The files reach past the first group's inodes, and a whole group
        // holds none.
        ASSERT_GT(f.lateInode, 2 * f.inodesPerGroup);
        EXPECT_EQ(ErrorOf([&] { GrowInPlace(f.image, slow); }), 0u);
        EXPECT_EQ(Tool({"e2fsck", "-fn", f.image}), "");
        const std::string blocks = Output({"dumpe2fs", "-h", f.image});
        EXPECT_NE(blocks.find("Block count:              " +
                              std::to_string(c.growMiB * kMiB / c.blockSize)),
                  std::string::npos)
            << blocks;
        const std::string out = dir.File("out");
        fs::create_directories(out);
        ASSERT_EQ(Tool({"debugfs", "-R", "rdump /a " + out, f.image}), "");
        EXPECT_EQ(Tool({"diff", "-r", dir.File("content") + "/a", out + "/a"}), "");
    }
}

TEST(Ext3GrowIntegration, DamageIsRefusedBeforeAnythingIsWritten) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "dumpe2fs", "cmp"})) return;
    struct Damage {
        const char* name;
        uint32_t error;
    };
    const Damage cases[] = {
        {"a block of a file in use marked free", E::BlockBitmapCorrupted},
        {"a pointer of an inode in use past the volume", E::InodeCorrupted},
        {"an indirect block entry past the volume", E::InvalidBlockList},
        {"a free inode that still holds its file", E::InodeBitmapCorrupted},
        {"a free inode a folder names", E::DirectoryCorrupted},
    };
    for (const auto& run : [&] {
             std::vector<std::pair<Damage, bool>> all;
             for (const Damage& d : cases)
                 for (bool s : {false, true}) all.emplace_back(d, s);
             return all;
         }()) {
        const Damage& c = run.first;
        const bool slow = run.second;
        SCOPED_TRACE(std::string(c.name) + (slow ? ", read ahead" : ""));
        TestSupport::TempDir dir;
        const Fixture f = MakeVolume(dir, 1024, 64);
        ASSERT_GT(f.lateInode, 2 * f.inodesPerGroup);
        const std::string name = c.name;
        const std::string ino = "<" + std::to_string(f.lateInode) + ">";
        if (name == "a block of a file in use marked free") {
            const std::string block = Output({"debugfs", "-R", "bmap " + f.late + " 3", f.image});
            ASSERT_NE(std::stoull("0" + block), 0u);
            Debugfs(dir, f.image, {"freeb " + std::to_string(std::stoull(block))});
        } else if (name == "a pointer of an inode in use past the volume") {
            Debugfs(dir, f.image, {"sif " + f.late + " block[2] 200000"});
        } else if (name == "an indirect block entry past the volume") {
            const uint64_t ind = StatBlock(f.image, f.late, "IND");
            ASSERT_NE(ind, 0u);
            PutFileBytes(f.image, ind * 1024 + 8, {0x40, 0x0D, 0x03, 0x00});  // 200000
        } else if (name == "a free inode that still holds its file") {
            // Alone in the second group, its name gone and its bitmap bit
            // cleared, its blocks still marked in use: what a lost update
            // of the inode bitmap leaves. No inode in use shares its
            // inode-table block or its group.
            ASSERT_GE(f.kept.size(), 2u);
            std::vector<std::string> commands;
            for (size_t k = 1; k < f.kept.size(); ++k) commands.push_back("rm " + f.kept[k]);
            commands.push_back("freei " + f.kept[0]);
            commands.push_back("unlink " + f.kept[0]);
            Debugfs(dir, f.image, commands);
        } else {
            Debugfs(dir, f.image, {"freei " + ino});
        }
        EXPECT_NE(Tool({"e2fsck", "-fn", f.image}), "");
        const std::string pristine = dir.File("pristine.img");
        fs::copy_file(f.image, pristine);
        EXPECT_EQ(ErrorOf([&] { GrowInPlace(f.image, slow); }), c.error);
        EXPECT_EQ(Tool({"cmp", f.image, pristine}), "");
    }
}

}  // namespace
