// The Disk Clone Wizard of tessar on the framebuffer stand-in over two disk
// images, driven by scripted keys: what its pages show of the old disk, what
// its summary says, and what the copy leaves on the new disk, judged by
// sgdisk, sfdisk, cmp and e2fsck.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "products/tessar/tests/tessar_pictures.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// The old disk's one partition: 30 MiB from sector 2048.
constexpr uint64_t kStart = 2048, kSectors = 61440;

// Into the wizard by the Tools menu, past its welcome and mode pages
// (automatic), the old disk (the first) and the new one (the second).
constexpr const char* kToTheDestination =
    "key Alt+t\nwait idle\nkey c\nwait title Disk Clone Wizard 20000\nwait idle\n"
    "key Alt+n\nwait idle\n"   // the mode
    "key Alt+n\nwait idle\n"   // the old disk
    "key Alt+n\nwait idle\n";  // the new disk

class TessarCloneIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "sgdisk", "mke2fs", "e2fsck", "cmp", "dd"}))
            return;
        source_ = dir_.File("old.img");
        target_ = dir_.File("new.img");
        ready_ = true;
    }
    // The old disk: one partition (a GPT entry named "data" with attribute
    // bits 2 and 60, or an MBR entry) holding an ext3 that Debian's mke2fs
    // makes with 256-byte inodes, labelled "mydata"; kept as "old-before".
    void makeSource(bool gpt) {
        std::remove(source_.c_str());
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", source_}), 0);
        if (gpt) {
            ASSERT_EQ(
                TestSupport::ToolStatus({"sgdisk", "-n", "1:2048:+30M", "-t", "1:8300", "-c",
                                         "1:data", "-A", "1:set:2", "-A", "1:set:60", source_}),
                0);
        } else {
            ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", source_},
                                              "label: dos\nstart=2048, size=61440, type=83\n"),
                      0);
        }
        ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "256", "-L",
                                           "mydata", "-E", "offset=" + std::to_string(kStart * 512),
                                           source_, std::to_string(kSectors / 2) + "k"}),
                  0);
        ASSERT_EQ(TestSupport::RunTool({"e2fsck", "-fn", part(source_, kStart)}).status, 0)
            << "the fixture's file system is sound";
        ASSERT_EQ(TestSupport::ToolStatus({"cp", source_, dir_.File("old-before.img")}), 0);
    }
    // The new disk, larger: blank, or with an empty GPT (sgdisk -o); kept
    // as "new-before".
    void makeTarget(bool gpt) {
        std::remove(target_.c_str());
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "128M", target_}), 0);
        if (gpt) {
            ASSERT_EQ(TestSupport::ToolStatus({"sgdisk", "-o", target_}), 0);
        }
        ASSERT_EQ(TestSupport::ToolStatus({"cp", target_, dir_.File("new-before.img")}), 0);
    }
    Platform::RunResult run(const std::string& script) {
        std::vector<std::string> argv{
            TESSAR_STANDIN,     "--disk",   source_,
            "--disk",           target_,    "--shots",
            dir_.File("shots"), "--script", dir_.Write("script.txt", script)};
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    // The file system's sectors of a disk from `start`, as a file of their
    // own.
    std::string part(const std::string& disk, uint64_t start) {
        const std::string out = dir_.File("part-" + std::to_string(++parts_) + ".img");
        EXPECT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + out, "bs=512",
                                           "skip=" + std::to_string(start),
                                           "count=" + std::to_string(kSectors), "status=none"}),
                  0);
        return out;
    }
    void expectPicture(const std::string& name) {
        TessarPictures::ExpectMatchesReference(dir_.File("shots/" + name + ".png"), name);
    }
    void expectUnchanged(const std::string& disk, const std::string& before) {
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk, dir_.File(before)}), 0)
            << disk << " was written";
    }
    static std::vector<std::string> SummaryOf(const std::string& out) {
        std::vector<std::string> lines;
        for (size_t at = out.find("summary |"); at != std::string::npos;
             at = out.find("summary |", at + 1)) {
            const size_t from = at + 9;
            lines.push_back(out.substr(from, out.find('\n', from) - from));
        }
        return lines;
    }
    TestSupport::TempDir dir_;
    std::string source_, target_;
    bool ready_ = false;
    int parts_ = 0;
};

// A healthy ext3 of a version the processors do not read (256-byte inodes)
// is cloned onto the larger disk, automatically: the structure page draws
// its partition once on each disk, not marked red, with no word of errors
// to repair but a note that it is copied sector by sector; the summary says
// it keeps its size, not that it is scaled. On the new disk the copy is the
// old file system byte for byte and e2fsck finds it clean; a GPT copy keeps
// its entry's name, type GUID and attribute bits (sgdisk -i), and sgdisk -v
// finds the table sound. The old disk is only read.
TEST_F(TessarCloneIntegration, AFileSystemOfAnotherVersionIsClonedWholeAndSaidToKeepItsSize) {
    if (!ready_) return;
    const struct {
        bool gpt;
        const char* picture;
    } cases[] = {{true, "clone_gpt_structure"}, {false, "clone_mbr_structure"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        makeSource(c.gpt);
        makeTarget(c.gpt);
        if (HasFatalFailure()) return;
        const Platform::RunResult r =
            run(std::string(kToTheDestination) + "key Alt+n\nwait idle\nsnap " + c.picture +
                "\nkey Alt+n\nwait idle\nsummary\n"
                "key Alt+p\nwait idle\n"
                // The clone's result box, then the main window's Exit.
                "wait title Information 120000\nkey Return\nwait idle\n"
                "click 337 386\n");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture(c.picture);
        const std::vector<std::string> summary = SummaryOf(r.out);
        ASSERT_GE(summary.size(), 3u) << r.out;
        std::string text;
        for (const std::string& line : summary) text += line + "\n";
        EXPECT_NE(text.find("Partition 1: 30 MB, copied sector by sector"), std::string::npos)
            << text;
        EXPECT_NE(text.find("keeps its size"), std::string::npos) << text;
        EXPECT_EQ(text.find("becomes"), std::string::npos) << text;
        expectUnchanged(source_, "old-before.img");
        uint64_t start = kStart;
        if (c.gpt) {
            const Platform::RunResult v = TestSupport::RunTool({"sgdisk", "-v", target_});
            EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out;
            const Platform::RunResult i = TestSupport::RunTool({"sgdisk", "-i", "1", target_});
            EXPECT_NE(i.out.find("Partition GUID code: 0FC63DAF-8483-4772-8E79-3D69D8477DE4"),
                      std::string::npos)
                << i.out;
            EXPECT_NE(i.out.find("Partition name: 'data'"), std::string::npos) << i.out;
            EXPECT_NE(i.out.find("Attribute flags: 1000000000000004"), std::string::npos) << i.out;
            const size_t at = i.out.find("First sector: ");
            ASSERT_NE(at, std::string::npos) << i.out;
            start = std::stoull(i.out.substr(at + 14));
        } else {
            const Platform::RunResult v = TestSupport::RunTool({"sfdisk", "-V", target_});
            EXPECT_EQ(v.status, 0) << v.out << v.err;
            const Platform::RunResult d = TestSupport::RunTool({"sfdisk", "-d", target_});
            const size_t at = d.out.find("start=");
            ASSERT_NE(at, std::string::npos) << d.out;
            start = std::stoull(d.out.substr(at + 6));
            EXPECT_NE(d.out.find("type=83"), std::string::npos) << d.out;
        }
        const std::string copied = part(target_, start), original = part(source_, kStart);
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", original, copied}), 0)
            << "the copy is not the old file system";
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", copied});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
}

// A GPT old disk onto a blank new disk: Next on the destination page is
// refused with a box that says why and what to do, the wizard stays on that
// page, and neither disk is written.
TEST_F(TessarCloneIntegration, ABlankNewDiskForAGptOldDiskIsRefusedOnTheDestinationPage) {
    if (!ready_) return;
    makeSource(true);
    makeTarget(false);
    if (HasFatalFailure()) return;
    const Platform::RunResult r =
        run(std::string(kToTheDestination) +
            "key Alt+n\nwait title Unable to continue 20000\nwait idle\nsnap clone_gpt_refused\n"
            "key Return\nwait title Disk Clone Wizard 20000\nwait idle\n"
            "snap clone_gpt_refused_page\n"
            "key Escape\nwait idle\n"
            "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("clone_gpt_refused");
    expectPicture("clone_gpt_refused_page");
    expectUnchanged(source_, "old-before.img");
    expectUnchanged(target_, "new-before.img");
}

// The Help button of a page opens the help window on that page's own topic,
// not on the document's first page: the clone mode's on the mode page, the
// structure's on the structure page; Escape closes the window and the
// wizard goes on from the page it was on.
TEST_F(TessarCloneIntegration, TheHelpButtonOpensThePagesOwnTopic) {
    if (!ready_) return;
    makeSource(false);
    makeTarget(false);
    if (HasFatalFailure()) return;
    const Platform::RunResult r =
        run("key Alt+t\nwait idle\nkey c\nwait title Disk Clone Wizard 20000\nwait idle\n"
            "key Alt+n\nwait idle\n"  // the mode
            "key Alt+h\nwait idle\nsnap clone_help_mode\n"
            "key Escape\nwait title Disk Clone Wizard 20000\nwait idle\n"
            "key Alt+n\nwait idle\nkey Alt+n\nwait idle\nkey Alt+n\nwait idle\n"
            "key Alt+h\nwait idle\n"
            "snap clone_help_structure\n"
            "key Escape\nwait title Disk Clone Wizard 20000\nwait idle\n"
            "key Escape\nwait idle\n"
            "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("clone_help_mode");
    expectPicture("clone_help_structure");
    expectUnchanged(source_, "old-before.img");
    expectUnchanged(target_, "new-before.img");
}

}  // namespace
