// The disk wizards of tessar's Tools menu as a person drives them on the
// framebuffer stand-in, beside a system disk: the jobs are judged by what
// they leave on the disk images (sfdisk -d, fsck.fat -n, cmp), the boxes
// they end with by their pictures, looked at before they were kept.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "products/tessar/tests/tessar_pictures.h"
#include "testkit/shared_images.h"
#include "testkit/standin_progress.h"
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
                {"sfdisk", "mkfs.ext2", "e2fsck", "debugfs", "fsck.fat", "fatlabel", "dd", "cmp"}))
            return;
        ready_ = true;
        // The machine's system disk: one ext2 partition from sector 2048,
        // made by mkfs.ext2 from a folder with one file.
        system_ = dir_.File("system.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", system_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", system_}, "label: dos\n,,83\n"), 0);
        const std::string tree = dir_.File("tree");
        ::mkdir(tree.c_str(), 0755);
        std::string notes;
        for (int i = 0; i < 4000; ++i) notes += "line " + std::to_string(i * 7919 % 10007) + "\n";
        std::ofstream(tree + "/notes.txt", std::ios::binary) << notes;
        const std::string fs = dir_.File("system-fs.img");
        ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-d", tree, fs, "40000"}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + fs, "of=" + system_, "bs=512", "seek=2048",
                                           "conv=notrunc", "status=none"}),
                  0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", system_, dir_.File("system-before.img")}), 0);
    }
    Platform::RunResult run(const std::vector<std::string>& disks, const std::string& script) {
        return runWith({}, disks, script);
    }
    Platform::RunResult runWith(const std::vector<std::string>& programOptions,
                                const std::vector<std::string>& disks, const std::string& script) {
        std::vector<std::string> argv{TESSAR_STANDIN, "--shots", dir_.File("shots"), "--files",
                                      dir_.File("files")};
        argv.insert(argv.end(), programOptions.begin(), programOptions.end());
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
        TessarPictures::ExpectMatchesReference(dir_.File("shots/" + name + ".png"), name);
    }
    // The progress window's picture outside its remaining time, which
    // comes from the clock (it shows once 11 seconds have passed).
    void expectProgressPicture(const std::string& name) {
        constexpr uint32_t x0 = 224, y0 = 415, x1 = 577, y1 = 442;
        const std::vector<uint32_t> got = pixels(dir_.File("shots/" + name + ".png"));
        const std::string reference = std::string(TESSAR_REFERENCE_DIR) + "/" + name + ".png";
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        if (std::getenv("TESSAR_KEEP_PICTURES"))
            std::ofstream(std::string(TESSAR_REFERENCE_DIR) + "/new_" + name + ".png",
                          std::ios::binary)
                << ReadAll(dir_.File("shots/" + name + ".png"));
        const std::vector<uint32_t> want = pixels(reference);
        ASSERT_EQ(got.size(), want.size()) << name << " has another size";
        size_t outside = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t x = uint32_t(i % 800), y = uint32_t(i / 800);
            if (!(x >= x0 && x < x1 && y >= y0 && y < y1) && got[i] != want[i]) ++outside;
        }
        EXPECT_EQ(outside, 0u) << name << " differs from its reference outside the time left";
    }
    // The RGBA pixels of an 800x600 picture of the stand-in, by libpng.
    static std::vector<uint32_t> pixels(const std::string& path) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint32_t> out(size_t(image.width) * image.height);
        if (image.width != 800 || !png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
            png_image_free(&image);
            return {};
        }
        return out;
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

// The Disk Clone Wizard copies the system disk onto a blank one in its
// automatic mode. The copy is held at 40 % of its data (the stand-in's
// stop, no time; the window's clock stands still, so that no rate shows
// however long the copy took to get there): the progress window then
// names the running operation, its step bar and the overall bar stand
// between empty and full, and no step is called an analysis. Released,
// the clone ends with its result box. The new disk's partition passes
// e2fsck and holds the file.
TEST_F(TessarDiskJobsIntegration, TheCloneShowsItsProgressAndEndsWithItsResultBox) {
    if (!ready_) return;
    const std::string added = dir_.File("new.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "256M", added}), 0);
    std::string script =
        "key Alt+t\nwait idle\nkey c\nwait title Disk Clone Wizard 20000\nwait idle\n";
    // Welcome, the mode (automatic), the source, the target, the layouts;
    // then the summary's Proceed.
    for (int page = 0; page < 6; ++page) script += "key Return\nwait idle\n";
    script +=
        "click 550 551\n"
        "stopped clone_progress 60000\nprogress\nrelease\n"
        "wait title Information 60000\nmove 0 0\nwait idle\nsnap clone_done\n"
        "key Return\nwait idle\n"
        "key Alt+o\nwait idle\nkey x\n";
    const Platform::RunResult r =
        runWith({"--hold-at", "40", "--still-clock"}, {system_, added}, script);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("progress step |Current operation progress:|"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Analyzing"), std::string::npos) << r.out;
    unsigned stepAt = 0, stepTotal = 0, at = 0, total = 0;
    const size_t bars = r.out.find("progress bars ");
    ASSERT_NE(bars, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + bars, "progress bars %u/%u %u/%u", &stepAt, &stepTotal,
                          &at, &total),
              4)
        << r.out;
    EXPECT_GT(stepAt, 0u);
    EXPECT_LT(stepAt, stepTotal);
    EXPECT_GT(at, 0u) << "the overall bar stood still";
    EXPECT_LT(at, total);
    expectProgressPicture("clone_progress");
    expectPicture("clone_done");

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(added);
    EXPECT_EQ(e[0].type, 0x83u);
    const std::string ext2 = extract(added, e[0], "clone.img");
    const Platform::RunResult check = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const Platform::RunResult notes =
        TestSupport::RunTool({"debugfs", "-R", "cat /notes.txt", ext2});
    EXPECT_TRUE(notes.out == ReadAll(dir_.File("tree/notes.txt"))) << "the file differs";
    expectSystemDiskUntouched();
}

// The clone held twice in its copy (at 20 % and at 60 % of its data),
// the progress window's clock standing still but for the script, which
// lets 30 seconds pass between the stops. At the first stop the window
// shows the bytes copied of the partition's (the step bar's sectors of
// 512 bytes) and neither a rate nor a time left: no time has passed. At the
// second it shows the bytes, the rate of the 30 seconds between the stops,
// and the time left that the elapsed 30 seconds and the overall bar give,
// ceil(30 x (total - position) / position). Released, the clone ends with
// its result box; the new disk's partition passes e2fsck and holds the file.
TEST_F(TessarDiskJobsIntegration, TheCloneShowsItsBytesRateAndTimeLeft) {
    if (!ready_) return;
    const std::string added = dir_.File("new.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "256M", added}), 0);
    std::string script =
        "key Alt+t\nwait idle\nkey c\nwait title Disk Clone Wizard 20000\nwait idle\n";
    for (int page = 0; page < 6; ++page) script += "key Return\nwait idle\n";
    script +=
        "click 550 551\n"
        "stopped clone_first 60000\nprogress\nclock 30\nrelease\n"
        "stopped clone_estimate 60000\nprogress\nrelease\n"
        "wait title Information 60000\nmove 0 0\nwait idle\n"
        "key Return\nwait idle\n"
        "key Alt+o\nwait idle\nkey x\n";
    const Platform::RunResult r =
        runWith({"--hold-at", "20", "--hold-at", "60", "--still-clock"}, {system_, added}, script);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<TestSupport::ProgressLook> looks =
        TestSupport::ProgressLooks(r.out, "tessar-standin");
    ASSERT_EQ(looks.size(), 2u) << r.out;
    const TestSupport::ProgressLook& first = looks[0];
    const TestSupport::ProgressLook& second = looks[1];
    SCOPED_TRACE(r.out);
    // The step counts sectors of the partition, below 32 bits: unscaled.
    TestSupport::ExpectEstimateOverTheClock(first, second, 30);
    if (HasFatalFailure()) return;
    expectPicture("clone_estimate");

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(added);
    const std::string ext2 = extract(added, e[0], "clone.img");
    const Platform::RunResult check = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const Platform::RunResult notes =
        TestSupport::RunTool({"debugfs", "-R", "cat /notes.txt", ext2});
    EXPECT_TRUE(notes.out == ReadAll(dir_.File("tree/notes.txt"))) << "the file differs";
    expectSystemDiskUntouched();
}

}  // namespace
