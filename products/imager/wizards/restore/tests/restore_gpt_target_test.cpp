// A partition of the archive restored onto the places of a GPT disk (made
// by sgdisk) that the target page lists beside the MBR disks: over an
// entry, whose kind and place the layer keeps (no type or size page), and
// into its free space as a new entry (no type page: a GPT has no primary,
// logical or active entry; the size page places it); and a free space of
// an MBR table the layer refuses the copy, which tells why and keeps the
// page. Each restore is judged by sgdisk -v and -i, e2fsck, debugfs rdump
// and diff -r; every other disk is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_journal.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace RId = FXQRestorePageId;

constexpr uint64_t kStart = 2048, kSectors = 16384;
// The GPT disk: two entries with free space after them.
constexpr uint64_t kGptSectors = 131072;
constexpr uint64_t kEntryOne = 2048, kEntryOneSectors = 24576;
constexpr uint64_t kEntryTwo = kEntryOne + kEntryOneSectors, kEntryTwoSectors = 8192;
// All four entries of an MBR table used, with free space between the two
// logical partitions that is too small for the copy.
constexpr const char* kFullTable =
    "label: dos\nlabel-id: 0x0B0C0D0F\nstart=2048, size=4096, type=83\n"
    "start=6144, size=30720, type=5\nstart=8192, size=4096, type=83\n"
    "start=30720, size=4096, type=83\nstart=36864, size=4096, type=83\n"
    "start=40960, size=4096, type=83\n";
constexpr uint64_t kFullSectors = 65536;
constexpr uint64_t kBetweenLogicalsBegin = 12288, kBetweenLogicalsEnd = 30720;

class RestoreGptTargetIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("sgdisk")) return false;
        const std::string source =
            MakeDisk("source.img", (kStart + kSectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0051\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string gpt = MakeDisk("gpt.img", kGptSectors * 512, "");
        const std::string full = MakeDisk("full.img", kFullSectors * 512, kFullTable);
        if (source.empty() || gpt.empty() || full.empty()) return false;
        if (TestSupport::RunTool({"sgdisk", "-o", "-n",
                                  "1:" + std::to_string(kEntryOne) + ":+" +
                                      std::to_string(kEntryOneSectors / 2) + "K",
                                  "-n", "2:0:+" + std::to_string(kEntryTwoSectors / 2) + "K", "-t",
                                  "2:0700", gpt})
                .status != 0)
            return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        RestoreDiskKit::Disks() = {{source}, {gpt}, {full}};
        return true;
    }
    bool Ready() {
        if (!TestSupport::RequireTools(
                {"sfdisk", "sgdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "cmp"}))
            return false;
        EXPECT_TRUE(haveDisks_);
        return haveDisks_ && MakeArchive("disk.qar");
    }
    void ToTargetPage(FXQRestoreImageWizard* w) { ToPartitionTarget(w, "disk.qar", kStart); }
    // Next from the target page on to the next-selection page: the ids of
    // the pages that came after the target page.
    std::vector<int32_t> PagesAfterTarget(FXQRestoreImageWizard* w) {
        std::vector<int32_t> pages;
        for (int32_t guard = 0; guard < 4 && w->getCurrentPageId() != RId::NextSelection; ++guard) {
            NextWithoutBox(w);
            pages.push_back(w->getCurrentPageId());
        }
        return pages;
    }
    static std::string GptImage() { return RestoreDiskKit::Disks()[1].path; }
    // The output of sgdisk with the arguments before the image.
    static std::string Sgdisk(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"sgdisk"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(GptImage());
        const Platform::RunResult r = TestSupport::RunTool(argv);
        return r.out + r.err;
    }
    // The disks other than the GPT disk are byte for byte as before.
    static void ExpectOthersUntouched(const std::vector<std::vector<uint8_t>>& before) {
        const std::vector<std::vector<uint8_t>> after = Snapshot();
        EXPECT_TRUE(after[0] == before[0]) << "the source disk";
        EXPECT_TRUE(after[2] == before[2]) << "the MBR disk";
        for (size_t d : {size_t(0), size_t(2)}) {
            const std::string copy = RestoreDiskKit::Disks()[d].path + ".before";
            std::ofstream(copy, std::ios::binary)
                .write(reinterpret_cast<const char*>(before[d].data()),
                       std::streamsize(before[d].size()));
            EXPECT_EQ(TestSupport::ToolStatus({"cmp", copy, RestoreDiskKit::Disks()[d].path}), 0)
                << RestoreDiskKit::Disks()[d].path;
        }
    }
};

// Over the first entry of the GPT disk: no type or size page, the entry
// stays where it was with its type, the table is clean, the file system
// holds the tree.
TEST_F(RestoreGptTargetIntegration, AnArchivedPartitionGoesOverAGptEntry) {
    if (!Ready()) return;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const std::string infoBefore = Sgdisk({"-i", "1"});
    FXQRestoreImageWizard* w = Open();
    ToTargetPage(w);
    if (HasFatalFailure()) return delete w;
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FirstSector() == kEntryOne && part->SectorCount() == kEntryOneSectors;
    });
    if (HasFatalFailure()) return delete w;
    Picture(w, "restore_gpt_target_page");
    const std::vector<int32_t> flow = {RId::NextSelection};
    EXPECT_EQ(PagesAfterTarget(w), flow) << "a GPT entry keeps its kind and place";
    ASSERT_EQ(w->getCurrentPageId(), RId::NextSelection);
    NextWithoutBox(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    EXPECT_EQ(TestSupport::ToolStatus({"sgdisk", "-v", GptImage()}), 0) << Sgdisk({"-v"});
    EXPECT_EQ(Sgdisk({"-i", "1"}), infoBefore) << "the entry is where it was, as it was";
    const std::vector<TestSupport::SgdiskEntry> e = TestSupport::SgdiskEntries(GptImage());
    ASSERT_EQ(e.size(), 2u) << Sgdisk({"-p"});
    ExpectTree(GptImage(), kEntryOne, kEntryOneSectors, "tree");
    ExpectOthersUntouched(before);
}

// Into the free space of the GPT disk: no type page (a GPT has no
// primary, logical or active entry), the size page with the space before
// the copy typed (after a way back to the target page and on again),
// then a third entry of the table where that page put it.
TEST_F(RestoreGptTargetIntegration, AnArchivedPartitionBecomesANewGptEntry) {
    if (!Ready()) return;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const std::string oneBefore = Sgdisk({"-i", "1"}), twoBefore = Sgdisk({"-i", "2"});
    FXQRestoreImageWizard* w = Open();
    ToTargetPage(w);
    if (HasFatalFailure()) return delete w;
    constexpr uint64_t kFreeBegin = kEntryTwo + kEntryTwoSectors;
    const auto pickSpace = [&] {
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            return space && space->FirstSector() == kFreeBegin;
        });
    };
    pickSpace();
    if (HasFatalFailure()) return delete w;
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionSize) << "no type page for a GPT";
    // Back to the target page takes the plan back; the same place again.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the plan back";
    pickSpace();
    if (HasFatalFailure()) return delete w;
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionSize);
    std::vector<FXQSpinnerDA*> spinners;
    Collect(w->getCurrentPage()->getPacker(), spinners);
    ASSERT_EQ(spinners.size(), 5u);
    TypeInto(spinners[2]->getTextField(), "4 MB");
    Picture(w, "restore_gpt_space_size_page");
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::NextSelection);
    const RestoreItemPlan plan = w->itemPlans()[0];
    NextWithoutBox(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    EXPECT_EQ(TestSupport::ToolStatus({"sgdisk", "-v", GptImage()}), 0) << Sgdisk({"-v"});
    EXPECT_EQ(Sgdisk({"-i", "1"}), oneBefore);
    EXPECT_EQ(Sgdisk({"-i", "2"}), twoBefore);
    const std::vector<TestSupport::SgdiskEntry> e = TestSupport::SgdiskEntries(GptImage());
    ASSERT_EQ(e.size(), 3u) << Sgdisk({"-p"});
    EXPECT_EQ(e[2].number, 3u);
    EXPECT_EQ(e[2].code, "8300") << "a Linux file system's entry";
    EXPECT_EQ(e[2].first, kFreeBegin + 4 * 2048) << "4 MB into the space, as the page put it";
    EXPECT_EQ(e[2].first, plan.begin);
    const uint64_t size = e[2].last + 1 - e[2].first;
    EXPECT_GE(size, kSectors) << "never below the data";
    ExpectTree(GptImage(), e[2].first, size, "tree");
    ExpectOthersUntouched(before);
}

// The free space between two logical partitions of a full table is too
// small for the copy: Next tells why and the page stays; nothing is
// written.
TEST_F(RestoreGptTargetIntegration, APlaceTheLayerRefusesSaysWhy) {
    if (!Ready()) return;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToTargetPage(w);
    if (HasFatalFailure()) return delete w;
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
        return space && space->FirstSector() >= kBetweenLogicalsBegin &&
               space->FirstSector() + space->SectorCount() <= kBetweenLogicalsEnd;
    });
    if (HasFatalFailure()) return delete w;
    const std::vector<std::string> told = WithBoxes({"restore_refused_place"}, [&] { Next(w); });
    const std::vector<std::string> want = {
        "The restored partition cannot be made where it is planned."};
    EXPECT_EQ(told, want);
    EXPECT_EQ(w->getCurrentPageId(), RId::PartitionTarget) << "the page stays";
    EXPECT_TRUE(w->itemPlans().empty() || w->itemPlans().back().plannedId == 0);
    delete w;
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
}

}  // namespace
