// The engine's partition processor over an image-file disk with the
// whole-volume processor: estimates touch no disk, create with type 0
// wipes the region's signatures and nothing outside it, a label the file system cannot take is
// refused, and a mode the engine does not know is an error, never a silent success.
#include <gtest/gtest.h>

#include "processor/diskadm/da_engine_processor.h"
#include "resizer/backup/errors.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace {

using namespace DaProcessor;

TEST(EnginePartitionProcessor, ModesRunThroughTheDriver) {
    resizer::RegisterNoFSProcessor();
    TestSupport::TempDir dir;
    auto disk = TestSupport::ImageDisk::Create(dir.File("d.img"), 8192);
    std::vector<uint8_t> content(4200 * 512, 0xA5);
    disk.WriteBytes(1000 * 512, content.data(), content.size());
    EnginePartitionProcessor proc;

    PartitionParameters plan;
    plan.sectorSize = 512;
    plan.firstSector = 1024;
    plan.partitionSectors = 4096;
    ProcessorRequest r;
    r.mode = ProcessorMode::kNewFileSystem;
    r.target = &plan;
    ASSERT_FALSE(proc.Run(r).Failed());
    EXPECT_EQ(r.size, 4096u);
    EXPECT_FALSE(r.keep_data);
    EXPECT_EQ(disk.ReadBytes(1024 * 512, 512), std::vector<uint8_t>(512, 0xA5));

    PartitionParameters region;
    region.disk = &disk;
    region.sectorSize = 512;
    region.firstSector = 1024;
    region.partitionSectors = 4096;
    ProcessorRequest create;
    create.mode = ProcessorMode::kCreate;
    create.target = &region;
    ASSERT_FALSE(proc.Run(create).Failed());
    // The signatures at both ends are gone; the neighbours are untouched.
    EXPECT_EQ(disk.ReadBytes(1024 * 512, 69632), std::vector<uint8_t>(69632, 0));
    EXPECT_EQ(disk.ReadBytes((1024 + 4095) * 512, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(disk.ReadBytes(1023 * 512, 512), std::vector<uint8_t>(512, 0xA5));
    EXPECT_EQ(disk.ReadBytes((1024 + 4096) * 512, 512), std::vector<uint8_t>(512, 0xA5));
    EXPECT_EQ(region.firstSector, 1024u);
    EXPECT_EQ(region.fsSectors, 4096u);

    uint8_t label[64] = {'N', 0, 'E', 0, 'W', 0};
    ProcessorRequest named;
    named.mode = ProcessorMode::kLabel;
    named.target = &region;
    named.source = &region;
    named.label = label;
    EXPECT_EQ(proc.Run(named).Code(), resizer::Err::LabelNotSet);

    ProcessorRequest odd;
    odd.mode = 0x4242;
    odd.target = &region;
    EXPECT_EQ(proc.Run(odd).Code(), resizer::Err::Internal);
    ProcessorRequest none;
    none.mode = ProcessorMode::kCreate;
    EXPECT_EQ(proc.Run(none).Code(), resizer::Err::Internal);

    // A resize of a volume in use is refused, never planned and passed off
    // as done; the disk stays as it was.
    const std::vector<uint8_t> before = disk.ReadBytes(0, 8192 * 512);
    PartitionParameters grown = region;
    grown.partitionSectors = 6000;
    ProcessorRequest in_use;
    in_use.mode = ProcessorMode::kInPlace;
    in_use.in_use = true;
    in_use.target = &grown;
    in_use.source = &region;
    EXPECT_EQ(proc.Run(in_use).Code(), resizer::Err::ResizeImpossible);
    EXPECT_EQ(disk.ReadBytes(0, 8192 * 512), before);
}

TEST(EnginePartitionProcessor, InstallsIntoTheSlot) {
    PartitionProcessor* before = SetPartitionProcessor(nullptr);
    InstallEnginePartitionProcessor();
    EXPECT_NE(dynamic_cast<EnginePartitionProcessor*>(PartitionProc()), nullptr);
    SetPartitionProcessor(before);
}

}  // namespace
