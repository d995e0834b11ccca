// The sectors after the MBR recorded for an embedded GRUB stage 1.5 and put
// back after a restore, over the live computers workspace of image files:
// a GPT disk (sgdisk) whose protective MBR holds a GRUB boot sector keeps
// the new table that a restore wrote (sgdisk -v clean, the new partition
// listed); an MBR disk whose first partition starts inside track 0 keeps
// that partition's data; the boot code below the first partition comes
// back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/ordo/cfg_os/grub_info.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;

namespace {

void WriteAt(const std::string& img, uint64_t sector, const std::vector<uint8_t>& bytes) {
    int fd = ::open(img.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(sector * 512)),
              ssize_t(bytes.size()));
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
