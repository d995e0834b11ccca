// A foreign disk imported into a group on image files: ldmtool, reading
// the disks as an outside reader, finds the disk and the volume that came
// with it in the target group.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/ldm/ldm_import.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/tests/database_image.h"
#include "fdisk/ver2/ldm/tests/import_groups.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "testkit/temp_dir.h"

namespace {

using namespace LdmTest;

// Runs an import end to end on real files. SetUp builds a target disk and this foreign one in
// memory, writes each to an image file, opens the files as disks and loads them into one
// LdmComputer. The test then imports disk 2, flushes the target group and passes the same files to
// ldmtool, whose printed output is searched for GUIDs, names and sizes. The flush has to come
// before ldmtool runs, since the tool sees only what is in the files.
DiskBuilder Foreign() {
    DiskBuilder b;
    b.disk_guid = kX;
    b.group_guid = kForeignGuid;
    b.group_name = "ForeignDg";
    b.Add(GroupRecord(1, "ForeignDg", kForeignGuid))
        .Add(DiskRecord(0x10, "Disk1", kX))
        .Add(VolumeRecord(0x30, "Volume1", 5, 0x400, 1))
        .Add(PlexRecord(0x31, "Volume1-01", 0x30, 2, 1))
        .Add(SubdiskRecord(0x32, "Disk1-01", 0x31, 0x10, 0x200, 0x400));
    return b;
}

class LdmImportIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so no images are built and the test body does not run.
        if (FindLdmtool().empty()) GTEST_SKIP() << "ldmtool is not installed (package ldmtool)";
        Write(1, Target());
        Write(2, Foreign());
        ASSERT_FALSE(Fdisk::LoadLdmDatabase(map_, portions_, computer_).Failed());
    }
    // map_ holds raw pointers to these disks, so nothing may load or flush after this.
    void TearDown() override { disks_.clear(); }
    void Write(uint32_t id, const DiskBuilder& b) {
        std::unique_ptr<MemDisk> mem = b.Build();
        std::string path = dir_ + "/disk" + std::to_string(id) + ".img";
        std::ofstream f(path, std::ios::binary);
        // One write from sector 0 covers the whole disk, which relies on MemDisk keeping its
        // sectors contiguous.
        f.write(reinterpret_cast<const char*>(mem->Sector(0)),
                std::streamsize(b.layout.sectors * 512));
        // Closing pushes buffered bytes out before ImageFileDisk opens the same path.
        f.close();
        paths_.push_back(path);
        disks_.push_back(
            std::make_unique<Fdisk::DeviceDisk>(id, std::make_unique<Fdisk::ImageFileDisk>(path)));
        map_[id] = disks_.back().get();
        // Portion ids are kept apart from disk ids: disk 2 gets portion 20.
        portions_[id * 10] = b.Portion(id);
    }
    Fdisk::LdmDiskGroup& Group(const std::string& name) {
        for (auto& g : computer_.groups)
            if (g->name == name) return *g;
        ADD_FAILURE() << name;
        // The failure is already recorded; the first group is returned only because a reference is
        // needed, so at least one group must be loaded.
        return *computer_.groups.front();
    }
    std::string Ldmtool(const std::vector<std::string>& args) {
        std::vector<std::string> all;
        // Each image gets its own -d, ahead of the command and its arguments.
        for (const std::string& p : paths_) all.insert(all.end(), {"-d", p});
        all.insert(all.end(), args.begin(), args.end());
        ToolRun r = RunLdmtool(all);
        EXPECT_TRUE(r.ok) << r.err;
        return r.out;
    }

    // Declared before disks_, so the folder outlives the disks opened in it.
    TestSupport::TempDir folder_;
    std::string dir_ = folder_.Path();
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<Fdisk::DeviceDisk>> disks_;
    Fdisk::Ldm::DiskMap map_;
    Fdisk::Ldm::PortionMap portions_;
    Fdisk::LdmComputer computer_;
};

TEST_F(LdmImportIntegration, TheImportedDiskAndItsVolumeBelongToTheTargetGroup) {
    Fdisk::LdmDiskGroup& target = Group("TargetDg");
    Fdisk::LdmDiskGroup& foreign = Group("ForeignDg");
    ASSERT_FALSE(Fdisk::Ldm::ImportForeignDisks(target, foreign, {computer_.FindDisk(2)}).Failed());
    ASSERT_FALSE(Fdisk::Ldm::FlushDiskGroup(target).Failed());

    const std::string scan = Ldmtool({"scan"});
    EXPECT_NE(scan.find(kTargetGuid), std::string::npos) << scan;
    EXPECT_EQ(scan.find(kForeignGuid), std::string::npos)
        << "no disk names the old group: " << scan;
    const std::string group = Ldmtool({"show", "diskgroup", kTargetGuid});
    EXPECT_NE(group.find("\"TargetDg\""), std::string::npos) << group;
    EXPECT_NE(group.find("\"Volume1\""), std::string::npos) << group;
    EXPECT_NE(group.find("\"Volume2\""), std::string::npos) << group;
    const std::string volume = Ldmtool({"show", "volume", kTargetGuid, "Volume2"});
    // The foreign Volume1 arrives under the name Volume2, and its 0x400 sectors are printed as
    // 1024.
    EXPECT_NE(volume.find("\"size\" : 1024"), std::string::npos) << volume;
}

}  // namespace
