// The disk wizards of tessar's Tools menu as a person drives them on the
// framebuffer stand-in, beside a system disk: the jobs are judged by what
// they leave on the disk images (sfdisk -d, fsck.fat -n, cmp), the boxes
// they end with by their pictures, looked at before they were kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TessarDiskJobsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext2", "fsck.fat", "fatlabel", "dd", "cmp"}))
            return;
        ready_ = true;
        // The machine's system disk: one ext2 partition.
        system_ = dir_.File("system.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", system_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", system_}, "label: dos\n,,83\n"), 0);
        ASSERT_EQ(TestSupport::ToolStatus(
                      {"mkfs.ext2", "-q", "-F", "-E", "offset=1048576", system_, "30000"}),
                  0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", system_, dir_.File("system-before.img")}), 0);
    }
    Platform::RunResult run(const std::vector<std::string>& disks, const std::string& script) {
        std::vector<std::string> argv{TESSAR_STANDIN, "--shots", dir_.File("shots"), "--files",
                                      dir_.File("files")};
        for (const std::string& d : disks) {
            argv.push_back("--disk");
            argv.push_back(d);
        }
        argv.push_back("--script");
        argv.push_back(dir_.Write("script.txt", script));
        ::mkdir(dir_.File("files").c_str(), 0755);
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    void expectSystemDiskUntouched() {
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", system_, dir_.File("system-before.img")}), 0)
            << "the system disk was written";
    }
    // The picture matches its reference byte for byte; a new one is left
    // beside the references to look at.
    void expectPicture(const std::string& name) {
        const std::string got = ReadAll(dir_.File("shots/" + name + ".png"));
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        const std::string want = ReadAll(std::string(TESSAR_REFERENCE_DIR) + "/" + name + ".png");
        if (std::getenv("TESSAR_KEEP_PICTURES"))
            std::ofstream(std::string(TESSAR_REFERENCE_DIR) + "/new_" + name + ".png",
                          std::ios::binary)
                << got;
        EXPECT_TRUE(got == want) << name << " differs from its reference";
    }
    // The partition's sectors as a file of their own, for the checkers that
    // take no offset.
    std::string extract(const std::string& image, const TestSupport::DumpEntry& e,
                        const std::string& name) {
        const std::string out = dir_.File(name);
        EXPECT_EQ(TestSupport::ToolStatus({"dd", "if=" + image, "of=" + out, "bs=512",
                                           "skip=" + std::to_string(e.start),
                                           "count=" + std::to_string(e.size), "status=none"}),
                  0);
        return out;
    }
    TestSupport::TempDir dir_;
    std::string system_;
    bool ready_ = false;
};

// The Add New Disk wizard over a blank 256 MiB disk: Next on every page
// takes the defaults (the whole free space, FAT32, a primary partition on
// the empty disk), the label is typed straight into its field, the
// summary's Proceed commits, and the result box says so. The new disk
// holds one FAT32 primary over it with the label typed, which fsck.fat
// takes; the system disk is as it was.
TEST_F(TessarDiskJobsIntegration, TheAddDiskWizardMakesTheFat32PrimaryItPlans) {
    if (!ready_) return;
    const std::string added = dir_.File("new.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "256M", added}), 0);
    std::string script =
        "key Alt+t\nwait idle\nkey a\nwait title Add New Disk Wizard 20000\nwait idle\n";
    // Welcome, the disk (the second one is proposed), "New Partition", the
    // free space, the file system, the kind, the size.
    for (const char* page : {"welcome", "disk", "new", "free", "fs", "kind", "size"}) {
        if (std::string(page) == "kind") script += "snap add_disk_kind\n";
        script += "key Return\nwait idle\n";
    }
    script +=
        "type NEWDATA\nwait idle\nsnap add_disk_label\n"
        "key Return\nwait idle\n"  // the label: the plan is made
        "snap add_disk_planned\n"
        "key Return\nwait idle\n"  // "New Partition" again, nothing more
        "key Return\n"             // Proceed on the summary
        "wait title Information 60000\nmove 0 0\nwait idle\nsnap add_disk_added\n"
        "key Return\nwait idle\n"
        "key Alt+o\nwait idle\nkey x\n";
    const Platform::RunResult r = run({system_, added}, script);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(added);
    EXPECT_TRUE(e[0].type == 0x0b || e[0].type == 0x0c) << e[0].type;
    // The whole disk but what the layer's cylinder alignment leaves.
    EXPECT_GE(e[0].size, 256ull * 2048 - 16065) << TestSupport::SfdiskDump(added);
    EXPECT_LE(e[0].start + e[0].size, 256ull * 2048);
    const std::string fat = extract(added, e[0], "fat.img");
    const Platform::RunResult check = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const Platform::RunResult label = TestSupport::RunTool({"fatlabel", fat});
    EXPECT_EQ(label.out, "NEWDATA\n") << label.err;
    for (const char* name :
         {"add_disk_kind", "add_disk_label", "add_disk_planned", "add_disk_added"})
        expectPicture(name);
    expectSystemDiskUntouched();
}

}  // namespace
