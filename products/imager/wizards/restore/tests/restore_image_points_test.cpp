// An image archive with two points in time, a full image of an ext3
// partition and an incremental one made after its files changed: the
// wizard asks which point is restored (Next waits for one), and the first
// point restored onto a blank disk gives the first tree back (e2fsck,
// debugfs rdump and diff -r), not the second.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_icon_list.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/pits/fxq_pits_list.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;

class RestoreImagePointsIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("debugfs") || !TestSupport::HaveTool("e2fsck")) return false;
        const std::string source =
            MakeDisk("source.img", (kStart + kSectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0021\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string target = MakeDisk("target.img", 32u << 20, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "first")) return false;
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }
    // The full image of the disk with the first tree, then an incremental
    // one after another tree was written over it, by the image tool's
    // script.
    bool MakePoints(const std::string& name) {
        if (!haveDisks_) return false;
        const std::string& source = RestoreDiskKit::Disks()[0].path;
        const auto run = [&](bool incremental) {
            const std::string script = dir_.Write(
                "backup.xml",
                "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                    dir_.File("Files/" + name) + "</file></archive>" +
                    (incremental ? "<options incremental=\"true\"/>" : "") + "</backup>\n");
            const Platform::RunResult r =
                TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", source});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return r.status == 0;
        };
        return run(false) && MakeExt3WithTree(source, kStart, kSectors, "second") && run(true);
    }
};

TEST_F(RestoreImagePointsIntegration, TheFirstPointGivesTheFirstTree) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakePoints("points.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    NextWithoutBox(w);
    ChooseArchive(w, "points.qar");
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PointInTime);
    auto* pits = FindChild<FXQPitsList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(pits, nullptr);
    std::vector<FXQIconItem*> rows;
    for (int32_t attempt = 0; attempt < 500 && rows.size() < 2; ++attempt) {
        settle();
        rows = Rows(pits->listView());
        if (rows.size() < 2) ::usleep(20 * 1000);
    }
    ASSERT_EQ(rows.size(), 2u);
    ClickIcon(pits->listView(), rows[0]);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FirstSector() == kStart;
    });
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
        return space && space->SectorCount() > kSectors * 3 / 2;
    });
    NextWithoutBox(w);
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target);
    ExpectTree(target, entries[0].start, entries[0].size, "first");
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

// The same archive with the file of its second image cut in the middle:
// it opens at the first image's end. Leaving the archive page tells that
// the archive is cut and names the image that remains; the point-in-time
// page then comes although only one point is left, shows that point only
// and waits for it to be chosen; the point chosen restores the first tree
// (e2fsck, debugfs rdump, diff -r). The machine disk is written only by
// the restore, and the archived disk never.
TEST_F(RestoreImagePointsIntegration, ACutArchiveOffersOnlyItsCompletePoint) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakePoints("cut.qar"));
    // The incremental image went into a volume file of its own.
    const std::string second = dir_.File("Files/cut2.qar");
    ASSERT_TRUE(std::filesystem::exists(second));
    std::filesystem::resize_file(second, std::filesystem::file_size(second) / 2);
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    NextWithoutBox(w);
    ChooseArchive(w, "cut.qar");
    const std::vector<std::string> told = WithBoxes({}, [&] { Next(w); });
    ASSERT_EQ(told.size(), 1u) << "the archive was not shown as cut";
    EXPECT_NE(told[0].find("ends before its last backup"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("1 image remains: image 0 (item 0"), std::string::npos) << told[0];
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PointInTime);
    auto* pits = FindChild<FXQPitsList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(pits, nullptr);
    std::vector<FXQIconItem*> rows;
    for (int32_t attempt = 0; attempt < 500 && rows.empty(); ++attempt) {
        settle();
        rows = Rows(pits->listView());
        // The listing's worker posts its rows: the pass sleeps until it
        // (or any other event) comes.
        if (rows.empty()) app_->runPass(true);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(Snapshot() == before) << "a disk was written before the restore";
    // Next without a point chosen stays on the page.
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PointInTime);
    ClickIcon(pits->listView(), rows[0]);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FirstSector() == kStart;
    });
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
        return space && space->SectorCount() > kSectors * 3 / 2;
    });
    NextWithoutBox(w);
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target);
    ExpectTree(target, entries[0].start, entries[0].size, "first");
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

}  // namespace
