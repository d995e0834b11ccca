// A GPT disk (made by sgdisk, one ext3 partition) archived whole by the
// backup task <source disk="1"/> and restored through the wizard onto a
// blank disk of its size: the disk picked on the source page and on the
// target page, no further item, the summary's Proceed. Judged by
// sgdisk -v (nothing to say), both GPT areas and the partition compared
// with the source byte for byte, e2fsck, debugfs rdump and diff; the
// source and the disk standing by keep every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kDiskSectors = 65536;
// sgdisk's 128-entry arrays: the protective MBR, the header and the array
// in front, the array and the header at the end.
constexpr uint64_t kFront = 34, kBack = 33;

class RestoreGptWholeDiskIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("sgdisk")) return false;
        const std::string source = MakeDisk("gpt-source.img", kDiskSectors * 512, "");
        const std::string target = MakeDisk("gpt-target.img", kDiskSectors * 512, "");
        const std::string bystander =
            MakeDisk("bystander.img", 8u << 20,
                     "label: dos\nlabel-id: 0x0b0b0007\nstart=2048, size=8192, type=c\n");
        if (source.empty() || target.empty() || bystander.empty()) return false;
        if (TestSupport::RunTool({"sgdisk", "-n",
                                  "1:" + std::to_string(kStart) + ":+" + std::to_string(kSectors),
                                  "-t", "1:8300", source})
                .status != 0)
            return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        RestoreDiskKit::Disks() = {{source}, {target}, {bystander}};
        return true;
    }
};

TEST_F(RestoreGptWholeDiskIntegration, TheArchivedGptDiskComesBackWhole) {
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("gpt.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "gpt.qar");
    if (!HasFatalFailure()) PickDisk(w, kDiskSectors);
    if (!HasFatalFailure()) NextWithoutBox(w);
    if (!HasFatalFailure()) {
        EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        // The blank disk: the second of the machine's disks of that size.
        PickDisk(w, kDiskSectors, 1);
    }
    if (!HasFatalFailure()) NextWithoutBox(w);
    if (!HasFatalFailure()) NoFurtherItem(w);
    if (!HasFatalFailure()) ProceedToSuccess(w);
    delete w;
    if (HasFatalFailure()) return;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const Platform::RunResult verify = TestSupport::RunTool({"sgdisk", "-v", target});
    EXPECT_EQ(verify.status, 0) << verify.out;
    for (const char* word : {"Caution", "Warning", "Problem"})
        EXPECT_EQ(verify.out.find(word), std::string::npos) << verify.out;
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    const auto same = [&](uint64_t first, uint64_t count) {
        const auto from = before[0].begin() + std::ptrdiff_t(first * 512);
        return std::equal(from, from + std::ptrdiff_t(count * 512),
                          after[1].begin() + std::ptrdiff_t(first * 512));
    };
    ASSERT_EQ(after[1].size(), before[0].size());
    EXPECT_TRUE(same(0, kFront)) << "the front GPT area differs";
    EXPECT_TRUE(same(kDiskSectors - kBack, kBack)) << "the back GPT area differs";
    EXPECT_TRUE(same(kStart, kSectors)) << "the partition differs";
    ExpectTree(target, kStart, kSectors, "tree");
    EXPECT_TRUE(after[0] == before[0]) << "the archived disk is untouched";
    EXPECT_TRUE(after[2] == before[2]) << "the disk standing by is untouched";
}

}  // namespace
