// Clearing one of two disk images partitioned by sfdisk and sgdisk: the
// tools no longer find a table on the cleared disk, and the other image is
// byte for byte what it was. The scheme driver is a stand-in that keeps its
// records where MBR and GPT keep theirs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/stage.h"
#include "fdisk/ver2/tests/lock_fixture.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

constexpr uint64_t kSectors = 16384;  // 8 MiB

class ImageDisk final : public Fdisk::Disk {
public:
    ImageDisk(uint32_t id, const std::string& path) : image(path) {
        SetId(id);
        Properties().Set(Keys::SectorSize, 512u);
        AdvancedLocus locus;
        locus.Set(63, 15, image.LastSector());
        Properties().Set(Keys::AdvancedLocusKey, locus);
    }
    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return &image; }
    Common::Error Lock() override { return Common::Error(); }
    Common::Error Unlock() override { return Common::Error(); }
    ImageFileDisk image;
};

std::string Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Images {
    std::string Make(const char* name) {
        std::string path = folder.File(name);
        ImageFileDisk::Create(path, kSectors);
        return path;
    }
    TestSupport::TempDir folder;
};

// The records a table of the kind keeps, by raw portion.
ScriptedDriver::Script KeepsRecords(LaidOut** layout, bool gpt) {
    ScriptedDriver::Script s;
    s.clear = [](const PortionMap&, const PortionMap&, const NamedVars::VarContainer&) {
        return Common::Error();
    };
    s.store_sectors = [layout, gpt] {
        StoreSectorMap sectors;
        for (const auto& [id, portion] : (*layout)->m.manager().GetRawLayer()) {
            std::vector<uint64_t>& list = sectors[id];
            list.push_back(0);
            if (!gpt) continue;
            for (uint64_t s = 1; s < 34; ++s) list.push_back(s);
            for (uint64_t s = kSectors - 33; s < kSectors; ++s) list.push_back(s);
        }
        return sectors;
    };
    return s;
}

LocationMaker Partition(uint32_t disk) {
    return [disk](const DiskMap& disks) {
        return std::make_unique<MbrLocation>(disk, 2048, 4096, 4096, 2048, 0x83,
                                             disks.at(disk)->GetSimpleDisk());
    };
}

TEST(ClearDiskIntegration, TheToolsFindNoTableOnTheClearedDiskAndTheOtherIsUntouched) {
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk"})) return;
    const std::string sfdisk = TestSupport::FindTool("sfdisk");
    const std::string sgdisk = TestSupport::FindTool("sgdisk");
    for (bool gpt : {false, true}) {
        Images images;
        ASSERT_FALSE(images.folder.Path().empty());
        const std::string a = images.Make("a.img");
        const std::string b = images.Make("b.img");
        for (const std::string& path : {a, b}) {
            if (gpt) {
                ASSERT_EQ(TestSupport::ToolStatus({sgdisk, "-n", "1:2048:+2M", path}), 0);
                ASSERT_EQ(TestSupport::ToolStatus({sgdisk, "-p", path}), 0);
            } else {
                ASSERT_EQ(
                    TestSupport::ToolStatus({sfdisk, "-q", path}, "label: dos\n2048,4096,83\n"), 0);
            }
            ASSERT_EQ(TestSupport::ToolStatus({sfdisk, "-d", path}), 0);
        }
        const std::string b_before = Contents(b);

        LaidOut* self = nullptr;
        LaidOut l({Partition(1), Partition(2)}, {}, KeepsRecords(&self, gpt));
        self = &l;
        l.m.computer().AddDisk(std::make_unique<ImageDisk>(1, a));
        l.m.computer().AddDisk(std::make_unique<ImageDisk>(2, b));
        l.Refresh();
        NamedVars::VarContainer r;
        r.Set(Keys::StageID, l.m.stage_id);
        r.Set(Keys::ComputerID, l.m.computer_id);
        r.Set(Keys::DiskID, 1u);
        ASSERT_FALSE(Master::GetStage(l.m.stage_id).ClearDisk(r).Failed()) << gpt;

        EXPECT_NE(TestSupport::ToolStatus({sfdisk, "-d", a}), 0)
            << (gpt ? "GPT" : "MBR") << ": a table is left";
        EXPECT_EQ(TestSupport::ToolStatus({sfdisk, "-d", b}), 0);
        EXPECT_TRUE(Contents(b) == b_before) << (gpt ? "GPT" : "MBR") << ": the other disk changed";
    }
}

}  // namespace
}  // namespace Fdisk
