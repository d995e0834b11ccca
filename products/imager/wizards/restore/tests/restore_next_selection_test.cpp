// Several items of one archive restored in one run: after the first
// partition's place is chosen, "Yes" on the next-selection page brings the
// source page again, with the chosen partition checked, and the target
// page with the place it goes to checked and disabled. The summary lists
// both, and Proceed restores both onto the blank disk (sfdisk, e2fsck,
// debugfs rdump and diff -r). Going back from the summary and from the
// next-selection page takes back the latest item alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_da_restore_browser.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kFirst = 2048, kSecond = 18432, kSectors = 16384;

class RestoreNextSelectionIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("debugfs") || !TestSupport::HaveTool("e2fsck")) return false;
        const std::string source =
            MakeDisk("source.img", (kSecond + kSectors) * 512,
                     "label: dos\nlabel-id: 0x5eed0011\nstart=" + std::to_string(kFirst) +
                         ", size=" + std::to_string(kSectors) +
                         ", type=83\nstart=" + std::to_string(kSecond) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        // A table without partitions: a disk without one would make the
        // layer ask about it.
        const std::string target = MakeDisk("target.img", 48u << 20, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        if (!MakeExt3WithTree(source, kFirst, kSectors, "first") ||
            !MakeExt3WithTree(source, kSecond, kSectors, "second"))
            return false;
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }

    void PickSource(FXQRestoreImageWizard* w, uint64_t start) {
        PickRow(w, [start](DaProcessor::BrowserItem* o) {
            auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
            return part && part->FirstSector() == start;
        });
    }
    // The largest free space of the target disk.
    void PickFreeSpace(FXQRestoreImageWizard* w) {
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            return space && space->SectorCount() > kSectors * 3 / 2;
        });
    }
    // The rows of the current select page the browser lists as chosen,
    // and whether each can be picked.
    std::vector<bool> ListedRows(FXQRestoreImageWizard* w, FXQDaRestoreBrowser* browser) {
        std::vector<bool> enabled;
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        if (!page || !page->getList()) return enabled;
        FXQDaPartitionList* list = page->getList();
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (browser->isListed(i->getItem()))
                    enabled.push_back(browser->isEnabled(i->getItem()));
        return enabled;
    }
    // From the first target page on: the first partition planned, Yes on
    // the next-selection page, the second partition planned, No.
    void PlanBoth(FXQRestoreImageWizard* w, bool pictures) {
        PickFreeSpace(w);
        NextWithoutBox(w);
        PastSettingsPages(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
        if (pictures) Picture(w, "restore_next_selection_page");
        Press(FindRadio(w, "Yes, I want to restore another partition or hard disk drive."));
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::MoreSources);
        const std::vector<bool> chosen = ListedRows(w, w->sourceBrowser());
        ASSERT_EQ(chosen.size(), 1u) << "the first partition is checked";
        EXPECT_TRUE(chosen[0]) << "and may be chosen again, for a second place";
        PickSource(w, kSecond);
        if (pictures) Picture(w, "restore_more_sources_page");
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        settle();
        const std::vector<bool> used = ListedRows(w, w->targetBrowser());
        EXPECT_EQ(used, std::vector<bool>{false}) << "the first place is checked and disabled";
        PickFreeSpace(w);
        if (pictures) Picture(w, "restore_second_target_page");
        NextWithoutBox(w);
        PastSettingsPages(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
        Press(FindRadio(w, "No, I do not."));
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        ASSERT_EQ(w->itemPlans().size(), 2u);
        EXPECT_EQ(w->itemPlans()[0].sourceBegin, kFirst);
        EXPECT_EQ(w->itemPlans()[1].sourceBegin, kSecond);
    }
};

TEST_F(RestoreNextSelectionIntegration, TwoPartitionsAreRestoredInOneRun) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    PickSource(w, kFirst);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PlanBoth(w, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    const std::string summary = ArchiveWizardKit::Narrow(w->summaryText());
    size_t restoring = 0;
    for (size_t at = summary.find(": restore partition"); at != std::string::npos;
         at = summary.find(": restore partition", at + 1))
        ++restoring;
    EXPECT_EQ(restoring, 2u) << summary;

    // Back from the summary keeps both plans; back from the next-selection
    // page takes the second one's place back, and from the source page it
    // came from the second choice too.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
    EXPECT_EQ(CommandCount(w), 0u) << "the restore left the batch";
    EXPECT_EQ(w->itemPlans().size(), 2u);
    BackPastSettingsPages(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_FALSE(da_journal_nothing_to_do(false)) << "the first partition stays planned";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::MoreSources);
    EXPECT_EQ(w->itemPlans().size(), 1u);
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
    BackPastSettingsPages(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the first partition's plan went too";
    EXPECT_EQ(w->itemPlans().size(), 1u);
    // Forwards again: the same two plans, once each.
    PlanBoth(w, false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want);
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(entries.size(), 2u) << TestSupport::SfdiskDump(target);
    std::vector<TestSupport::DumpEntry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    EXPECT_LE(sorted[0].start + sorted[0].size, sorted[1].start) << "the copies do not overlap";
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i].type, 0x83u);
        EXPECT_GE(sorted[i].size, kSectors);
        ExpectTree(target, sorted[i].start, sorted[i].size, i == 0 ? "first" : "second");
    }
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

}  // namespace
