// An archived disk that holds the Lockzone (a FAT partition of type 0xbc
// labelled "QORVANE LZ") and an ext3 partition, restored through the wizard
// onto an empty disk: the whole disk, the Lockzone alone, or the ext3
// partition alone. The restored disk holds what was restored (sfdisk: the
// Lockzone keeps its type, fsck.fat; the ext3 partition e2fsck, debugfs
// rdump, diff -r), and the closing box says that the restored disk holds
// the Lockzone exactly when it does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

// Counted in 512-byte sectors: the FAT partition fills sectors 2048 to 18431, the ext3 one 18432
// to 34815, and a tail of 2048 makes a disk of 36864. The partitions are of equal size, so the
// test tells them apart by their first sector.
constexpr uint64_t kZone = 2048, kZoneSize = 16384;
constexpr uint64_t kData = kZone + kZoneSize, kDataSize = 16384;
constexpr uint64_t kSourceSectors = kData + kDataSize + 2048;

const char* const kDone = "The data was successfully restored";
const char* const kWithZone =
    "The data was successfully restored\nThe restored hard disk drive contains Qorvane Lockzone";

enum class Pick { WholeDisk, Lockzone, Ext3 };

struct ResultCase {
    const char* name;
    Pick pick;
    const char* told;
    // Compared as a whole list, so a partition too many, one missing or a changed order fails the
    // case as well as a wrong type.
    std::vector<uint8_t> types;  // of the target's entries, in order
};

class RestoreHiddenZoneResultIntegration : public RestoreDiskKit::Stage,
                                           public ::testing::WithParamInterface<ResultCase> {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("mkfs.fat") || !TestSupport::HaveTool("debugfs")) return false;
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed00bc\nstart=" + std::to_string(kZone) +
                         ", size=" + std::to_string(kZoneSize) +
                         ", type=bc\nstart=" + std::to_string(kData) +
                         ", size=" + std::to_string(kDataSize) + ", type=83\n");
        const std::string target = MakeDisk("target.img", 32u << 20, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        // The units differ: the offset is in sectors, the size in 1 KiB blocks, so 16384 sectors
        // become 8192 blocks. One sector per cluster keeps the volume well above the 4085 clusters
        // that FAT16 needs.
        if (TestSupport::RunTool({"mkfs.fat", "-F", "16", "-s", "1", "-n", "QORVANE LZ", "--offset",
                                  std::to_string(kZone), source, std::to_string(kZoneSize / 2)})
                .status != 0)
            return false;
        if (!MakeExt3WithTree(source, kData, kDataSize, "tree")) return false;
        // The order matters: the test takes entry 0 as the archived disk and entry 1 as the
        // target.
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }
};

TEST_P(RestoreHiddenZoneResultIntegration, TheClosingBoxTellsOfARestoredLockzone) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.ext3", "mkfs.fat", "fsck.fat", "e2fsck", "debugfs", "diff"}))
        return;
    // Asserted after the tool check, so a machine without the tools leaves the test before this
    // can fail.
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const ResultCase& c = GetParam();
    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    // A fatal assertion inside a helper returns from that helper only, so the test has to stop
    // itself here.
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    if (c.pick == Pick::WholeDisk) {
        PickDisk(w, kSourceSectors);
    } else {
        const uint64_t start = c.pick == Pick::Lockzone ? kZone : kData;
        PickRow(w, [start](DaProcessor::BrowserItem* o) {
            auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
            return part && part->FirstSector() == start;
        });
    }
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    if (c.pick == Pick::WholeDisk) {
        PickDisk(w, Sectors(1));
    } else {
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            // The target's 65536 sectors have room for this. The gaps on the source, 2048 sectors
            // before and after its partitions, are too small to match.
            return space && space->SectorCount() > kDataSize;
        });
    }
    // On to the summary with each page's default.
    for (int32_t page = 0; page < 12 && w->getCurrentPageId() != kSummaryPageId; ++page) {
        // Ends the walk once a helper has failed. The limit of twelve passes stops a page that
        // refuses Next from looping for ever; the assertion after the loop then reports it.
        if (HasFatalFailure()) break;
        if (w->getCurrentPageId() == FXQRestorePageId::NextSelection)
            NoFurtherItem(w);
        else
            NextWithoutBox(w);
    }
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    // Exactly one box may come, and its whole text must match, so an unexpected Lockzone line
    // fails the ext3 case.
    EXPECT_EQ(told, std::vector<std::string>{c.told});
    delete w;

    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    std::vector<uint8_t> types;
    for (const TestSupport::DumpEntry& e : got) types.push_back(uint8_t(e.type));
    EXPECT_EQ(types, c.types) << TestSupport::SfdiskDump(target);
    for (const TestSupport::DumpEntry& e : got) {
        // The place is read from the restored table, not from the source's constants, because a
        // partition restored alone may be placed elsewhere.
        if (e.type == 0xBC) {
            const Platform::RunResult fsck = TestSupport::RunTool(
                {"fsck.fat", "-n", DaKit::ExtractSectors(target, e.start, e.size)});
            EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        } else {
            ExpectTree(target, e.start, e.size, "tree");
        }
    }
    // Compared inside EXPECT_TRUE so that a failure doesn't print the whole disk image.
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Picks, RestoreHiddenZoneResultIntegration,
    ::testing::Values(ResultCase{"WholeDisk", Pick::WholeDisk, kWithZone, {0xBC, 0x83}},
                      ResultCase{"LockzoneAlone", Pick::Lockzone, kWithZone, {0xBC}},
                      ResultCase{"Ext3Alone", Pick::Ext3, kDone, {0x83}}),
    [](const ::testing::TestParamInfo<ResultCase>& i) { return std::string(i.param.name); });

}  // namespace
