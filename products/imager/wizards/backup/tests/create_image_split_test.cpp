// A fixed split size typed on the options page's archive splitting: the
// backup leaves numbered volumes, none above the size, which the check
// after the backup reads, and the image tool reads as one archive (it lists and verifies it from
// its first volume) and restores to the partition that e2fsck and diff -r accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_backup_split_page.h"
#include "products/imager/wizards/fxq_file_split_combo_box.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "toolkit/fx_radio_button.h"

namespace {

using CreateImageKit::kSectors;
using CreateImageKit::kStart;

// Equals the "256 KB" typed into the field below: 256 * 1024 = 262144 bytes.
constexpr int64_t kSplit = 262144;

// Only the partition's content differs from the stage's: its beforeCreate calls fillTree before
// mke2fs packs the tree, so the noise is on the disk before the wizard opens.
class CreateImageSplitIntegration : public CreateImageKit::Stage {
protected:
    // A megabyte that does not compress: the archive takes several volumes.
    void fillTree(const std::string& tree) override {
        // Must run first: it makes the docs folder, which an ofstream would not create.
        CreateImageKit::Stage::fillTree(tree);
        // The constant seed gives the same bytes on each run.
        std::mt19937_64 noise(3003);
        // 2^17 words of 8 bytes are 1048576 bytes, four times the split size.
        std::vector<uint64_t> block(1u << 17);
        for (uint64_t& word : block) word = noise();
        std::ofstream(tree + "/docs/noise.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()),
                   std::streamsize(block.size() * sizeof(uint64_t)));
    }
};

TEST_F(CreateImageSplitIntegration, AFixedSplitSizeGivesVolumesTheImageToolReads) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    Choose(w, false);
    Next(w);
    ChooseArchive(w, "split.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    auto* page = dynamic_cast<FXQBackupSplitPage*>(OpenOption(w, FXQBackupSubwizard::SplitOption));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->automaticButton()->getCheck()) << "split only when the medium is full";
    // The starting value, so that the size checked after the options page can only come from what
    // is typed here.
    EXPECT_EQ(w->splitSize(), FXQBackupSplitPage::kAutomatic);
    Press(page->fixedButton());
    auto* field = FindChild<FXTextField>(page->sizeBox());
    ASSERT_NE(field, nullptr);
    TypeInto(field, "256 KB");
    settle();
    Picture(w, "create_wizard_split");
    // The check after the backup reads the volumes too.
    auto* other = dynamic_cast<FXQWizardOtherOptionsPage*>(
        OpenOption(w, FXQBackupSubwizard::AdditionalOption));
    ASSERT_NE(other, nullptr);
    Press(other->validateBox());
    // Asserted because the log check after the backup depends on it.
    ASSERT_TRUE(w->checksAfterBackup());
    // The page hands the size over when the options page is left.
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    EXPECT_EQ(w->splitSize(), kSplit);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(told,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;

    // The completion message says nothing of a check, so the logs have to show it.
    ASSERT_TRUE(LogsHold("Backup Archive Validation")) << "the check ran";

    std::vector<std::string> volumes;
    // Every entry of the location folder counts as a volume, so a stray file there fails the name
    // check.
    for (auto& e : std::filesystem::directory_iterator(dir_.File("Files"))) {
        volumes.push_back(e.path().filename().string());
        // An upper bound only, since the last volume may be shorter.
        EXPECT_LE(int64_t(e.file_size()), kSplit) << volumes.back();
    }
    // Directory order is unspecified. The sort is by text, which puts split10.qar before
    // split2.qar, so the numbering below holds for up to nine volumes.
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 4u) << "a megabyte in volumes of a quarter";
    // Numbers start at 1 and go before the extension: the chosen split.qar becomes split1.qar,
    // split2.qar and so on.
    for (size_t i = 0; i < volumes.size(); ++i)
        EXPECT_EQ(volumes[i], "split" + std::to_string(i + 1) + ".qar");

    const std::string first = dir_.File("Files/split1.qar");
    const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", first});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("partition at " + std::to_string(kStart) + ", " +
                              std::to_string(kSectors) + " sectors"),
              std::string::npos)
        << listed.out;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", first});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

    const std::string blank = dir_.File("blank.img");
    // 8 MiB, the size of the source disk: (2048 + 14336) * 512 = 8388608 bytes.
    TestSupport::MakeImageFile(blank, 8u << 20);
    const Platform::RunResult restored =
        TestSupport::RunTool({IMAGE_TOOL, "restore", first, blank});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    const std::string part = dir_.File("part.img");
    {
        // The file-system tools get the partition as a file of its own, starting at offset 0:
        // 7340032 bytes taken from 1048576 on.
        std::ifstream in(blank, std::ios::binary);
        in.seekg(std::streamoff(kStart * 512));
        std::string bytes(kSectors * 512, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        // A read ending exactly at the end of the file leaves the stream good; a short one sets
        // the fail bit.
        ASSERT_TRUE(in.good());
        std::ofstream(part, std::ios::binary) << bytes;
    }
    // -f checks even a file system marked clean, -n changes nothing in it; status 0 means no
    // errors found.
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir_.File("out");
    // rdump needs an existing folder to write into.
    std::filesystem::create_directories(out);
    ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
    // mke2fs adds lost+found itself; the source tree has none, so diff would report it.
    std::filesystem::remove_all(out + "/lost+found");
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", dir_.File("tree"), out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace
