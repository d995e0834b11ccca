// The sectors after the MBR recorded for an embedded GRUB stage 1.5 and put
// back after a restore, over the live computers workspace of image files:
// a GPT disk (sgdisk) whose protective MBR holds a GRUB boot sector keeps
// the new table that a restore wrote (sgdisk -v clean, the new partition
// listed); an MBR disk whose first partition starts inside track 0 keeps
// that partition's data; the boot code below the first partition comes
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file/dir.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/ordo/cfg_os/grub_info.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;

namespace {

void WriteAt(const std::string& img, uint64_t sector, const std::vector<uint8_t>& bytes) {
    int fd = ::open(img.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(sector * 512)), ssize_t(bytes.size()));
    ::close(fd);
}

std::vector<uint8_t> Sectors(const std::string& img, uint64_t first, uint64_t count) {
    std::vector<uint8_t> all = ReadFile(img);
    return std::vector<uint8_t>(all.begin() + long(first * 512),
                                all.begin() + long((first + count) * 512));
}

// Makes the disk's MBR a GRUB stage 1 that loads an embedded stage 1.5,
// keeping its partition table.
void MakeGrubStage1(const std::string& img) {
    std::vector<uint8_t> mbr = Sectors(img, 0, 1);
    mbr[0x40] = 0xFF;
    std::memcpy(mbr.data() + 0x100, "GRUB ", 5);
    WriteAt(img, 0, mbr);
}

void B(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out + r.err;
}

class GrubTrackOverImages : public LayerTest {
protected:
    void SetUp() override {
        if (!RequireTools({"sfdisk", "sgdisk"})) GTEST_SKIP();
    }
    // Records the disk, runs `between` (the restore, writing the image
    // under the open layer), repairs.
    template <class F>
    void RecordAndRepair(const std::string& img, F&& between) {
        ASSERT_TRUE(Open({img}));
        auto grub = create_grub_info();
        auto ws = create_computers_workspace();
        auto c = ws->computers()->current();
        auto d = c->disks()->current();
        grub->AddGrubInfo(*c, *d);
        between();
        grub->RestoreGrubInfo(*c, *d);
        TearDown();
    }
};

TEST_F(GrubTrackOverImages, AGptTableWrittenByARestoreStays) {
    const std::string img = MakeImage("grub_gpt.img", 32ull << 20);
    Tool({"sgdisk", "-o", "-n", "1:2048:+8M", "-t", "1:8300", img});
    MakeGrubStage1(img);
    RecordAndRepair(img, [&] { Tool({"sgdisk", "-n", "2:0:+4M", "-t", "2:0700", img}); });
    const std::string v = Tool({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::string p = Tool({"sgdisk", "-p", img});
    EXPECT_NE(p.find("0700"), std::string::npos) << "the new table is kept:\n" << p;
}

TEST_F(GrubTrackOverImages, OnlyTheBootCodeBelowTheFirstPartitionComesBack) {
    const std::string img = MakeImage("grub_mbr.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\n32,16384,83\n"));
    MakeGrubStage1(img);
    const std::vector<uint8_t> code(31 * 512, 0x5A);
    WriteAt(img, 1, code);
    const std::vector<uint8_t> restored_data(31 * 512, 0xC3);
    RecordAndRepair(img, [&] {
        // The restore writes new data into the partition and over the
        // boot code.
        WriteAt(img, 32, restored_data);
        WriteAt(img, 1, std::vector<uint8_t>(31 * 512, 0));
    });
    EXPECT_EQ(Sectors(img, 1, 31), code) << "the boot code is put back";
    EXPECT_EQ(Sectors(img, 32, 31), restored_data) << "the partition's data is not overwritten";
}

}  // namespace

namespace {

// A GRUB stage 1 in the MBR that loads stage 2 from its first sector s2 on
// this disk, over an ext2 /boot (mke2fs -d, 1 KiB blocks) whose
// boot/grub/stage2 names its own sectors at 0x1F0 and 0x1F8. The restore
// is played by spoiling those words; the repair must put back what the
// file's place says, and must leave everything alone for a stage 2 too
// short to hold them.
class GrubStage2OverImages : public LayerTest {
protected:
    void SetUp() override {
        // Taken first: TearDown puts it back after a skip too.
        previous_ = DaProcessor::FsRegistry();
        if (!RequireTools({"sfdisk", "mke2fs", "debugfs"})) GTEST_SKIP();
        DaProcessor::SetFsRegistry(&registry_);
    }
    void TearDown() override {
        LayerTest::TearDown();
        DaProcessor::SetFsRegistry(previous_);
    }
    TypeRegistry registry_;
    DaProcessor::FsProcessorRegistry* previous_ = nullptr;
};

struct Stage2Case {
    const char* name;
    size_t size;
    bool repaired;
};

TEST_F(GrubStage2OverImages, WordsPutBackOnlyForAWholeStage2) {
    for (const Stage2Case& c : {Stage2Case{"whole", 1024, true}, Stage2Case{"short", 100, false}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string img = MakeImage(std::string("grub_s2_") + c.name + ".img", 16ull << 20);
        ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,16384,83\n"));
        const std::string fs = tmp.File("fs.img");
        ASSERT_TRUE(MakeImageFile(fs, 16384ull * 512));
        ::mkdir(tmp.File("root").c_str(), 0755);
        ::mkdir(tmp.File("root/boot").c_str(), 0755);
        ::mkdir(tmp.File("root/boot/grub").c_str(), 0755);
        std::string body(c.size, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = char('A' + i % 23);
        tmp.Write("root/boot/grub/stage2", body);
        Tool({"mke2fs", "-q", "-F", "-b", "1024", "-d", tmp.File("root"), fs});
        const std::string bmap = Tool({"debugfs", "-R", "bmap /boot/grub/stage2 0", fs});
        const uint64_t block = std::stoull(bmap);
        std::vector<uint8_t> all = ReadFile(fs);
        {
            std::ofstream out(img, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(std::streamoff(2048 * 512));
            out.write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
        }
        const uint32_t s2 = uint32_t(2048 + 2 * block);
        if (c.size >= 512) {
            std::vector<uint8_t> first = Sectors(img, s2, 1);
            B(first, 0x1F0, s2 + 1);
            B(first, 0x1F8, s2);
            WriteAt(img, s2, first);
        }
        std::vector<uint8_t> mbr = Sectors(img, 0, 1);
        mbr[0x40] = 0x80;
        B(mbr, 0x44, s2);
        std::memcpy(mbr.data() + 0x100, "GRUB ", 5);
        WriteAt(img, 0, mbr);
        const std::vector<uint8_t> good_mbr = Sectors(img, 0, 1);
        const std::vector<uint8_t> good_first = Sectors(img, s2, 1);

        ASSERT_TRUE(Open({img}));
        auto grub = create_grub_info();
        auto ws = create_computers_workspace();
        auto comp = ws->computers()->current();
        auto disk = comp->disks()->current();
        {
            auto part = disk->partition_containing(s2);
            ASSERT_TRUE(part) << "stage 2 sector in the partition";
            EXPECT_EQ(part->file_system(), 5u);
            std::unique_ptr<i_dir> root(part->volume_root());
            EXPECT_TRUE(root) << "the ext2 volume opens";
        }
        grub->AddGrubInfo(*comp, *disk);
        // What a restore to an older layout leaves.
        std::vector<uint8_t> bad_mbr = good_mbr, bad_first = good_first;
        B(bad_mbr, 0x44, 12345);
        bad_mbr[0x40] = 0x81;
        if (c.size >= 512) {
            B(bad_first, 0x1F0, 777);
            B(bad_first, 0x1F8, 778);
        }
        WriteAt(img, 0, bad_mbr);
        WriteAt(img, s2, bad_first);
        grub->RestoreGrubInfo(*comp, *disk);
        LayerTest::TearDown();

        if (c.repaired) {
            EXPECT_EQ(Sectors(img, 0, 1), good_mbr);
            EXPECT_EQ(Sectors(img, s2, 1), good_first);
        } else {
            EXPECT_EQ(Sectors(img, 0, 1), bad_mbr) << "nothing written";
            EXPECT_EQ(Sectors(img, s2, 1), bad_first) << "nothing written";
        }
    }
}

}  // namespace
