// Archives written by `image_tool backup` and `image_tool append` (a bare
// image stream, without the volume frame the wizards and scripts write)
// open on the archive page and restore through the wizard: the disk of a
// backup, and each point of an appended archive, onto a blank disk,
// judged by sfdisk -d, e2fsck -fn, debugfs rdump and diff -r. A file that
// is no archive, or one cut short, is still refused with the page's box,
// and nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_icon_list.h"
#include "products/imager/pits/fxq_pits_list.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;

class RestoreToolArchiveIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("debugfs") || !TestSupport::HaveTool("e2fsck")) return false;
        const std::string source =
            MakeDisk("source.img", (kStart + kSectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0151\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        // A blank disk a little larger than the source (the disks are told
        // apart by their sizes).
        const std::string target = MakeDisk("target.img", (kStart + kSectors + 4096) * 512, "");
        if (source.empty() || target.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "first")) return false;
        // Both have the geometry the image tool records for an image file
        // (the layer's for the same blank disk), so the partition keeps its
        // place.
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }
    // The image tool's own command on the first disk's partition.
    bool Tool(const std::string& command, const std::string& name) {
        const Platform::RunResult r = TestSupport::RunTool(
            {IMAGE_TOOL, command, dir_.File("Files/" + name), RestoreDiskKit::Disks()[0].path,
             std::to_string(kStart) + ":" + std::to_string(kSectors)});
        EXPECT_EQ(r.status, 0) << command << ": " << r.out << r.err;
        return r.status == 0;
    }
    // The archive page's answer to the file: the boxes it showed.
    std::vector<std::string> LeaveArchivePage(FXQRestoreImageWizard* w, const std::string& name) {
        NextWithoutBox(w);
        ChooseArchive(w, name);
        return WithBoxes({}, [&] { Next(w); });
    }
};

// The archive's disk onto the blank disk of its size, from the point in
// time picked (its row on the points page; -1: the archive has one point
// and no such page), judged against the tree that point holds.
struct ToolCase {
    const char* what;
    bool append;
    int32_t pointRow;
    const char* tree;
};

void PrintTo(const ToolCase& c, std::ostream* out) {
    *out << c.what;
}

class RestoreToolArchivePointsIntegration : public RestoreToolArchiveIntegration,
                                            public ::testing::WithParamInterface<ToolCase> {};

TEST_P(RestoreToolArchivePointsIntegration, TheDiskComesBackThroughTheWizard) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    const ToolCase& c = GetParam();
    const std::string& source = RestoreDiskKit::Disks()[0].path;
    const std::string& target = RestoreDiskKit::Disks()[1].path;
    ASSERT_TRUE(Tool("backup", "tool.qar"));
    if (c.append) {
        ASSERT_TRUE(MakeExt3WithTree(source, kStart, kSectors, "second"));
        ASSERT_TRUE(Tool("append", "tool.qar"));
    }
    const std::vector<uint8_t> sourceBefore = TestSupport::ReadFile(source);
    FXQRestoreImageWizard* w = Open();
    const std::vector<std::string> told = LeaveArchivePage(w, "tool.qar");
    EXPECT_TRUE(told.empty()) << told.front();
    if (c.pointRow >= 0) {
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
        ClickIcon(pits->listView(), rows[size_t(c.pointRow)]);
        NextWithoutBox(w);
    }
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, Sectors(0));
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickDisk(w, Sectors(1));
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> result;
    EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(result, want);
    delete w;

    // The table of the archived disk, on a disk of its size.
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(target);
    EXPECT_EQ(got[0].start, kStart);
    EXPECT_EQ(got[0].size, kSectors);
    EXPECT_EQ(got[0].type, 0x83u);
    EXPECT_EQ(TestSupport::SfdiskLabelId(target), TestSupport::SfdiskLabelId(source));
    ExpectTree(target, got[0].start, got[0].size, c.tree);
    EXPECT_TRUE(TestSupport::ReadFile(source) == sourceBefore) << "the archived disk";
}

const ToolCase kToolCases[] = {
    {"Backup", false, -1, "first"},
    {"AppendedPoint", true, 1, "second"},
    {"FirstPointOfAnAppendedArchive", true, 0, "first"},
};

INSTANTIATE_TEST_SUITE_P(Tool, RestoreToolArchivePointsIntegration, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.what);
                         });

// What is not an archive of ours, or is one cut before its end, stays
// refused with the page's box; no disk is written.
TEST_F(RestoreToolArchiveIntegration, AForeignOrCutFileIsRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(Tool("backup", "whole.qar"));
    const std::vector<uint8_t> whole = TestSupport::ReadFile(dir_.File("Files/whole.qar"));
    ASSERT_GT(whole.size(), 4096u);
    std::vector<uint8_t> noise(256 * 1024);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
    // The archive's item list and end lie in its last bytes: an archive
    // damaged there is known at its open (damage further in shows when
    // its chunks are read).
    std::vector<uint8_t> damaged = whole;
    for (size_t i = damaged.size() - 512; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"text.qar", std::vector<uint8_t>({'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h',
                                           'i', 'v', 'e', '\n'})},
        {"noise.qar", noise},
        {"zeros.qar", std::vector<uint8_t>(64 * 1024, 0)},
        {"cut.qar", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2))},
        {"end.qar", damaged},
    };
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const std::string refused =
        "The selected file is not a Qorvane Tessarin archive or the file is corrupted. Please, "
        "select another file.";
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        {
            std::ofstream out(dir_.File(std::string("Files/") + f.name),
                              std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(f.bytes.data()),
                      std::streamsize(f.bytes.size()));
        }
        FXQRestoreImageWizard* w = Open();
        const std::vector<std::string> told = LeaveArchivePage(w, f.name);
        ASSERT_FALSE(told.empty()) << "no box";
        EXPECT_EQ(told.back(), refused);
        EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location) << "the page stays";
        Press(w->getCancelButton());
        delete w;
    }
    EXPECT_TRUE(Snapshot() == before) << "no disk was written";
}

}  // namespace
