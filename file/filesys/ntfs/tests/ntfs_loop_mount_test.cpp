// No change of either NTFS driver (the volume driver over the block cache,
// the core over a plain sector device) reaches a volume the kernel holds
// mounted through ntfs-3g: over a loop device (found by the bytes the loop
// device shows of the image) or over the image file itself. Volumes are
// made by mkntfs and judged by ntfsfix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/filesys/ntfs/disk_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "storage/tests/kit/kernel_mount_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

// A new file in the root through the volume driver, written back as the
// driver goes.
uint32_t CreateAFile(Fdisk::SimpleDisk& disk, uint64_t first, uint64_t count, std::string* why) {
    ntfs::NTFSVolumeDriver* driver =
        ntfs::NTFSVolumeDriver::TryCreate(&disk, first, count, nullptr);
    if (!driver) {
        *why = "not opened as NTFS";
        return ~0u;
    }
    std::unique_ptr<rio_dir> top(driver->RootDirectory());
    if (!top) {
        *why = "no root folder";
        return ~0u;
    }
    std::unique_ptr<ro_file> made(top->CreateFile(u"new.txt", false, nullptr));
    const uint32_t code = made ? 0u : top->ErrorCode();
    if (!made) top->Error().Describe().toUTF8String(*why);
    return code;
}

// The boot sector written back as it is, through the core.
uint32_t RewriteBootSector(Fdisk::SimpleDisk& disk, uint64_t first, uint64_t, std::string* why) {
    try {
        ntfs::SimpleDiskDriver driver(&disk, first);
        driver.Mount();
        std::vector<uint8_t> sector(disk.SectorSize());
        driver.ReadVolumeSectors(0, 1, sector.data());
        driver.WriteCachedSectors(0, 1, sector.data());
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(*why);
        return e.Code();
    }
    return 0;
}

std::string Ntfsfix(const std::string& image) {
    const auto r = RunTool({"ntfsfix", "-n", image});
    return r.started && r.status == 0 ? "" : "ntfsfix: " + r.out + r.err;
}

TestSupport::Mounted Ntfs3g(const std::string& from, const std::string& folder) {
    auto m = std::make_shared<TestSupport::KernelMount>(
        std::vector<std::string>{"ntfs-3g", "-o", "ro", from, folder});
    return TestSupport::Mounted{m, m->Point(), m->Why()};
}

TEST(NtfsLoopMountIntegration, NoWriteReachesAVolumeNtfs3gHoldsMounted) {
    if (const std::string missing = ntfs::testing::MountMissing(); !missing.empty())
        return TestSupport::Skip(missing);
    if (!TestSupport::RequireTools({"ntfsfix"})) return;
    struct Driver {
        const char* what;
        uint32_t (*change)(Fdisk::SimpleDisk&, uint64_t, uint64_t, std::string*);
    };
    for (const Driver& d : {Driver{"the volume driver", CreateAFile},
                            Driver{"the core over a sector device", RewriteBootSector}}) {
        SCOPED_TRACE(d.what);
        TestSupport::TempDir dir;
        TestSupport::KernelMountJudge judge;
        judge.volume = dir.File("ntfs.img");
        ASSERT_TRUE(
            ntfs::testing::MakeVolume(judge.volume, TestSupport::kVolumeRoom * 512, 512, 4096));
        judge.change = d.change;
        judge.check = Ntfsfix;
        judge.mount_device = [](const std::string& node, int32_t, int32_t, const std::string&,
                                const std::string& folder) { return Ntfs3g(node, folder); };
        judge.mount_file = Ntfs3g;
        TestSupport::JudgeKernelMounts(judge);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
    }
}

}  // namespace
