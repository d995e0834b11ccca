// The layer over the local computer, with loop devices standing for the
// machine's disks (root and losetup needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "file/mount/volume/volume_mount_manager.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/local_computer.h"
#include "storage/pm_bridge.h"
#include "storage/snapshot_pipe.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/platform_root.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"

using namespace TestSupport;
namespace P = DaParam;

namespace {

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

uint64_t Number(const std::vector<std::string>& argv) {
    return std::strtoull(Trim(TestSupport::RunOutput(argv)).c_str(), nullptr, 10);
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(char(c));
    return out;
}

class mounter_standin : public volume_mounter_hook {
public:
    void begin() override {}
    void unmount_all() override {}
    vol_handler* make_volume_handler() override { return new vol_handler(kLockExclusiveWrite); }
    uint32_t free_letter_mask() override { return 0; }
};

class LocalLayerIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        SetVolumeMounterHook(nullptr);
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
    }
};

}  // namespace

TEST_F(LocalLayerIntegration, LoopDiskValuesMatchTheTools) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("blockdev");
    REQUIRE_TOOL("lsblk");
    const std::string img = MakeImage("local.img", 48ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\nlabel-id: 0x5eed1234\n2048,20480,83\n,,7\n"));
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("da-local");
    root.show_devices({loop.Device()});

    da_init(DaInit::kJournal);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    EXPECT_EQ(da_get_param(P::kComputerLocal), 1u);
    EXPECT_EQ(da_get_param(P::kDisks), 1u);
    da_set_param(P::kDiskNum, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kDiskSize1), Number({"blockdev", "--getsz", loop.Device()}));
    EXPECT_EQ(da_get_param(P::kSectorSize), Number({"blockdev", "--getss", loop.Device()}));
    EXPECT_EQ(da_get_param(P::kDiskNtSignature), 0x5eed1234u);
    EXPECT_EQ(da_get_param(P::kDiskNtSignature), SfdiskLabelId(img));
    EXPECT_EQ(Narrow(da_text(da_get_param(P::kDiskModel))),
              Trim(TestSupport::RunOutput({"lsblk", "-dn", "-o", "MODEL", loop.Device()})));
    const std::string sysname = Narrow(da_text(da_get_param(P::kDiskSysname)));
    EXPECT_NE(
        sysname.find(Trim(TestSupport::RunOutput({"lsblk", "-dn", "-o", "NAME", loop.Device()}))),
        std::string::npos)
        << sysname;

    // The local computer's text selects the disk again.
    const da_value t = da_get_param(P::kStridDisk);
    EXPECT_EQ(Narrow(da_text(t)), "\\local\\hd_sign(5EED1234)");
    da_set_param(P::kComputerLocal, 0);
    da_set_param(P::kStridDisk, t);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kDiskNum), 1u);
}

TEST_F(LocalLayerIntegration, SizesPastTwoTerabytesReadExactly) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sgdisk");
    const uint64_t sectors = 3ull << 31;  // 3 TiB
    const std::string img = MakeImage("huge.img", sectors * 512);
    const uint64_t big = (1ull << 32) + 4096;  // more sectors than 32 bits hold
    ASSERT_FALSE(TestSupport::RunOutput(
                     {"sgdisk", "-n", "1:2048:+" + std::to_string(big), "-n", "2:0:+1G", img})
                     .empty());
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("da-huge");
    root.show_devices({loop.Device()});

    // The local computer has the partition manager assemble volumes only
    // while a mount layer is there; a stand-in gives plain handlers.
    mounter_standin mounter;
    SetVolumeMounterHook(&mounter);
    da_init(DaInit::kJournal);
    da_set_param(P::kDiskNum, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kDiskSize1), sectors);
    EXPECT_EQ(da_get_param(P::kDiskSize1), Number({"blockdev", "--getsz", loop.Device()}));

    // The GPT partitions are the easy volumes the partition manager assembles.
    da_set_param(P::kEasyVolDisk, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    std::vector<uint64_t> sizes, begins;
    for (int i = 0; i < 16; ++i) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        const uint64_t n = da_get_param(P::kVolLocationCnt);
        ASSERT_EQ(n, 1u);
        const auto* l =
            reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
        seen.push_back({l->start, l->size});
        sizes.push_back(da_get_param(P::kSize));
        begins.push_back(da_get_param(P::kBegin));
    }
    const uint64_t second = 2048 + big;
    EXPECT_EQ(seen,
              (std::vector<std::pair<uint64_t, uint64_t>>{{2048, big}, {second, 1ull << 21}}));
    EXPECT_EQ(sizes, (std::vector<uint64_t>{big, 1ull << 21})) << "120 of the volumes";
    // A volume starts at its own sector 0; where it lies on the disk is its
    // location (checked above).
    EXPECT_EQ(begins, (std::vector<uint64_t>{0, 0}));
}

// A GPT disk as sgdisk makes it: the object view shows every partition but
// the Microsoft reserved one as an easy volume with its place, type, label
// and file system; the EFI and Linux partitions have one size, and each
// keeps its own file system.
TEST_F(LocalLayerIntegration, GptPartitionsShowAsEasyVolumes) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("mkntfs");
    REQUIRE_TOOL("mke2fs");
    const std::string img = MakeImage("gpt4.img", 64ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk",       "-n", "1:2048:+16M", "-t", "1:EF00",  "-c",
                                         "1:EFI system", "-n", "2:0:+4M",     "-t", "2:0C01",  "-n",
                                         "3:0:+24M",     "-t", "3:0700",      "-c", "3:Data",  "-n",
                                         "4:0:+16M",     "-t", "4:8300",      "-c", "4:Linux", img})
                     .empty());
    // The file systems are made in images of their own and put in place.
    const std::string ntfs = MakeImage("gpt4-ntfs.img", 24ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput({"mkntfs", "-Q", "-F", "-q", "-L", "WINDATA", "-p",
                                         std::to_string(43008), ntfs})
                     .empty());
    // The ext2/ext3 processor reads 128-byte inodes.
    const std::string ext3 = MakeImage("gpt4-ext3.img", 16ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput(
                     {"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-L", "linroot", ext3})
                     .empty());
    for (const auto& [file, seek] : {std::pair{ntfs, 43008}, std::pair{ext3, 92160}})
        ASSERT_FALSE(
            TestSupport::RunOutput({"dd", "if=" + file, "of=" + img, "bs=512",
                                    "seek=" + std::to_string(seek), "conv=notrunc", "status=none"})
                .empty());
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("da-gpt4");
    root.show_devices({loop.Device()});
    // The mount layer's handlers read the volumes the file systems are
    // looked for on.
    VolumeMountManager mounter;
    resizer::RegisterNTFSProcessor();
    resizer::RegisterExt2fsProcessor();
    resizer::RegisterExt3fsProcessor();
    da_init(DaInit::kJournal);
    da_set_param(P::kOpenLocal, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    // What sgdisk lists: number, first and last sector, type code.
    struct Listed {
        uint64_t start, size;
        uint32_t code;
    };
    std::vector<Listed> listed;
    std::istringstream out(TestSupport::RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(out, line);) {
        std::istringstream words(line);
        unsigned n = 0;
        uint64_t first = 0, last = 0;
        double amount = 0;
        std::string unit, code;
        if (!(words >> n >> first >> last >> amount >> unit >> code)) continue;
        listed.push_back({first, last - first + 1, uint32_t(std::stoul(code, nullptr, 16))});
    }
    ASSERT_EQ(listed.size(), 4u);

    struct Shown {
        uint64_t start, size;
        uint32_t code;
        uint64_t fs;
        std::string label;
    };
    std::vector<Shown> shown;
    da_set_param(P::kEasyVolDisk, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    for (int i = 0; i < 16; ++i) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        ASSERT_EQ(da_get_param(P::kVolLocationCnt), 1u);
        const auto* l =
            reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
        Shown v{l->start, l->size, uint32_t(da_get_param(P::kType)) << 8, 0, {}};
        v.fs = da_get_param(P::kFs);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The label is the file system's own bytes: UTF-16 on NTFS, narrow
        // on ext3 (the ones made here are plain ASCII).
        const auto* label = reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kLabel)));
        const size_t step = v.fs == DaFs::kNtfs ? 2 : 1;
        for (size_t k = 0; label && k < 64 && label[k]; k += step)
            v.label.push_back(char(label[k]));
        shown.push_back(v);
    }
    ASSERT_EQ(shown.size(), 3u) << "every partition but the Microsoft reserved one";
    const uint64_t ntfs_code = DaFs::kNtfs, ext3_code = DaFs::kExt3;
    const std::vector<std::pair<uint64_t, std::string>> file_systems{
        {DaFs::kNone, ""}, {ntfs_code, "WINDATA"}, {ext3_code, "linroot"}};
    for (size_t i = 0, k = 0; i < listed.size(); ++i) {
        if (listed[i].code == 0x0C01) continue;
        ASSERT_LT(k, shown.size());
        EXPECT_EQ(shown[k].start, listed[i].start) << i;
        EXPECT_EQ(shown[k].size, listed[i].size) << i;
        EXPECT_EQ(shown[k].code, listed[i].code) << i;
        EXPECT_EQ(shown[k].fs, file_systems[k].first) << i;
        EXPECT_EQ(shown[k].label, file_systems[k].second) << i;
        ++k;
    }
}

// The GPT partitions keep their identifiers, and a backup mark its
// partition, over a commit (which drops the planned view and rebuilds the
// partition manager's volumes): a script names a partition by its
// identifier and a backup marks it before the commit that precedes the run.
TEST_F(LocalLayerIntegration, GptPartitionsKeepTheirIdentifiersAndMarksOverACommit) {
    if (!TestSupport::RequireLoopDevices()) return;
    REQUIRE_TOOL("sgdisk");
    const std::string img = MakeImage("gpt2.img", 32ull << 20);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", "-n",
                                         "2:0:+8M", "-t", "2:8300", img})
                     .empty());
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("da-gpt2");
    root.show_devices({loop.Device()});
    mounter_standin mounter;
    SetVolumeMounterHook(&mounter);
    da_init(DaInit::kJournal);
    da_set_param(P::kOpenLocal, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    auto volumes = [] {
        std::vector<std::pair<uint64_t, uint64_t>> out;  // identifier, mark
        da_set_param(P::kEasyVolDisk, 0);
        for (int i = 0; i < 16; ++i) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            out.push_back({da_get_param(P::kId), da_get_param(P::kBackupPart)});
        }
        return out;
    };
    const auto was = volumes();
    ASSERT_EQ(was.size(), 2u);
    EXPECT_EQ(was[1].second, 0u);
    da_set_param(P::kId, was[1].first);
    da_set_param(P::kBackupPart, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    da_commit_journal(nullptr);
    const auto now = volumes();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0], (std::pair<uint64_t, uint64_t>{was[0].first, 0}));
    EXPECT_EQ(now[1], (std::pair<uint64_t, uint64_t>{was[1].first, 1})) << "the marked one";
    // The identifier still selects its volume.
    da_set_param(P::kId, was[1].first);
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(da_get_param(P::kBackupPart), 1u);
}
