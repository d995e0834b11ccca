// The file pages of tessar's Restore Data Wizard on the framebuffer
// stand-in, driven by scripted clicks and keys over a file archive the image
// tool made: what the contents page answers to Next, judged on the screen and
// on the destination folder.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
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

// The names in a folder, "." and ".." left out.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

class TessarRestoreFilesIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "cmp"})) return;
        disk_ = dir_.File("disk.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_}, "label: dos\n,,83\n"), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
        // A folder of the test's own, archived by the image tool's script.
        tree_ = dir_.File("ftree");
        files_ = dir_.File("files");
        for (const std::string& d : {tree_ + "/docs", files_ + "/out"})
            ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", d}), 0);
        dir_.Write("ftree/top.txt", "the top file\n");
        dir_.Write("ftree/docs/a.txt", "a letter\n");
        const std::string script =
            dir_.Write("files.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                                        "</include></files><archive><file>" + files_ +
                                        "/files.qar</file></archive></backup>\n");
        const Platform::RunResult made = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        ready_ = true;
    }
    Platform::RunResult run(const std::string& script) {
        std::vector<std::string> argv{
            TESSAR_STANDIN, "--disk",           disk_,
            "--shots",      dir_.File("shots"), "--files",
            files_,         "--script",         dir_.Write("script.txt", script)};
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    void expectPicture(const std::string& name) {
        TessarPictures::ExpectMatchesReference(dir_.File("shots/" + name + ".png"), name);
    }
    TestSupport::TempDir dir_;
    std::string disk_, tree_, files_;
    bool ready_ = false;
};

// Through the Recovery link to the contents page of a restore to a new
// place (the folder "out"), as in the wizard's other file cases.
constexpr const char* kToTheContents =
    "click 358 274\n"  // Recovery
    "wait title Restore Data Wizard 30000\nwait idle\n"
    "key Alt+n\nwait idle\n"
    "click 185 214\nwait idle\n"  // the archive
    "key Alt+n\nwait idle\n"
    "key Alt+w\nwait idle\n"  // a new place
    "key Alt+n\nwait idle\n"
    "click 170 198\nwait idle\n"  // out
    "key Alt+n\nwait idle\n";

// With the archive's "/" unticked nothing is chosen: Next keeps the
// contents page and a box says why and what to do; once it is closed the
// page is there as it was, and nothing was written.
TEST_F(TessarRestoreFilesIntegration, NextWithNothingTickedSaysWhyThePageStays) {
    if (!ready_) return;
    const Platform::RunResult r =
        run(std::string(kToTheContents) +
            "click 129 175\nwait idle\n"  // "/" opened
            "click 143 175\nwait idle\n"  // and unticked
            "key Alt+n\nwait title Information 20000\nwait idle\n"
            "snap restore_nothing_ticked\n"
            "key Return\nwait title Restore Data Wizard 20000\nwait idle\n"
            "snap restore_nothing_ticked_page\n"
            "key Escape\nwait idle\n"
            "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("restore_nothing_ticked");
    expectPicture("restore_nothing_ticked_page");
    EXPECT_TRUE(NamesIn(files_ + "/out").empty()) << "nothing is restored";
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, dir_.File("before.img")}), 0)
        << "the disk image was written";
}

// One folder ticked in the archive's tree ("data", beside a file left
// unticked) lands below the chosen folder as the tree showed it: out/data
// with all it holds (diff -r), not out followed by the archived folder's
// whole absolute path; nothing else is written to "out".
TEST_F(TessarRestoreFilesIntegration, ATickedFolderLandsBelowTheChosenFolderAsTheTreeShowedIt) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"diff"})) return;
    // The archive of a folder that holds "data" and a file beside it.
    const std::string home = dir_.File("home");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", home + "/data/sub"}), 0);
    dir_.Write("home/data/x.txt", "in data\n");
    dir_.Write("home/data/sub/y.txt", "deeper\n");
    dir_.Write("home/other.txt", "not ticked\n");
    ASSERT_EQ(TestSupport::ToolStatus({"rm", "-f", files_ + "/files.qar"}), 0);
    const std::string script =
        dir_.Write("home.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + home +
                                   "</include></files><archive><file>" + files_ +
                                   "/files.qar</file></archive></backup>\n");
    const Platform::RunResult made = TestSupport::RunTool({IMAGE_TOOL, "script", script});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The rows: "/" below the archive's row, one level further in (18
    // pixels) and one row lower (20) for each folder of the path; the
    // folder's items are data, other.txt.
    // "/" and every folder of the path opened; its items start one level
    // further in, below them.
    const size_t levels = size_t(std::count(home.begin(), home.end(), '/'));
    std::string open;
    for (size_t i = 0; i <= levels; ++i)
        open += "click " + std::to_string(129 + 18 * i) + " " + std::to_string(175 + 20 * i) +
                "\nwait idle\n";
    const size_t first = levels + 1;
    const std::string untick = "click " + std::to_string(143 + 18 * first) + " " +
                               std::to_string(175 + 20 * (first + 1)) + "\nwait idle\n";
    const Platform::RunResult r = run(std::string(kToTheContents) + open + untick +
                                      "key Alt+n\nwait idle\n"  // options
                                      "key Alt+n\nwait idle\n"  // mode
                                      "key Alt+n\nwait idle\n"  // the summary
                                      "key Alt+p\nwait title Information 60000\n"
                                      "key Return\nwait idle\n"
                                      "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(NamesIn(files_ + "/out"), std::vector<std::string>{"data"});
    const Platform::RunResult diff =
        TestSupport::RunTool({"diff", "-r", home + "/data", files_ + "/out/data"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, dir_.File("before.img")}), 0)
        << "the disk image was written";
}

}  // namespace
