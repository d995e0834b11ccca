// The summary names what is backed up as a person finds it in the disk
// list: a partition by its disk and partition number, its label or file
// system and its size, a whole disk by its number and size. A label read
// from the disk that looks like mark-up stays text; the layer's identifier
// text of a partition never shows; the archive's path line stays.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "products/imager/wizards/backup/tests/create_image_stage.h"

namespace {

using ArchiveWizardKit::Narrow;

struct SummaryCase {
    const char* name;
    bool whole;
    const char* label;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
};

void PrintTo(const SummaryCase& c, std::ostream* out) {
    *out << c.name;
}

class CreateImageSummaryIntegration : public CreateImageKit::Stage,
                                      public ::testing::WithParamInterface<SummaryCase> {
protected:
    void beforeCreate() override {
        label_ = GetParam().label;
        CreateImageKit::Stage::beforeCreate();
    }
};

// The partition holds 14336 sectors (7 MB), the disk 2048 more (8 MB).
const SummaryCase kCases[] = {
    {"partition", false, "", {"Partition 1-1: Ext2, 7 MB"}, {"Disk 1"}},
    {"labelled_partition", false, "a<bold>b", {"Partition 1-1: a<bold>b, Ext2, 7 MB"}, {"Disk 1"}},
    {"disk", true, "", {"Disk 1: ", ", 8 MB"}, {"Partition 1-1"}},
};

TEST_P(CreateImageSummaryIntegration, NamesTheSourceByNumberLabelAndSize) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    const SummaryCase& c = GetParam();
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    Choose(w, c.whole);
    Next(w);
    ChooseArchive(w, "summary.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    // (The summary names the test's own folder: judged by its text.)
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("Create Full Backup Archive"), std::string::npos) << summary;
    for (const std::string& s : c.shown) EXPECT_NE(summary.find(s), std::string::npos) << summary;
    for (const std::string& s : c.absent) EXPECT_EQ(summary.find(s), std::string::npos) << summary;
    for (const char* id : {"hd_sign(", "part_sn(", "start("})
        EXPECT_EQ(summary.find(id), std::string::npos) << summary;
    EXPECT_NE(summary.find("summary.qar"), std::string::npos) << "the archive's path line";
    delete w;
}

INSTANTIATE_TEST_SUITE_P(Sources, CreateImageSummaryIntegration, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SummaryCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
