// tessar as a user starts it, on the framebuffer stand-in over a disk
// image: scripted clicks run the verbs of the page links, the pictures
// are compared with references that were looked at, and the disk image
// is judged untouched by cmp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TessarStandinIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "cmp"})) return;
        // A disk with one partition, as the program's disk.
        disk_ = dir_.File("disk.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_}, "label: dos\n,,83\n"), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    }
    Platform::RunResult run(const std::string& script, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{TESSAR_STANDIN, "--disk", disk_, "--shots",
                                      dir_.File("shots")};
        if (!script.empty()) {
            argv.push_back("--script");
            argv.push_back(dir_.Write("script.txt", script));
        }
        argv.insert(argv.end(), more.begin(), more.end());
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    void expectUntouched() {
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, dir_.File("before.img")}), 0)
            << "the disk image was written";
    }
    // The picture matches its reference byte for byte (the encoder is
    // deterministic); a new picture is left in the shots folder to look at.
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
    TestSupport::TempDir dir_;
    std::string disk_;
};

// A link of the page text goes to a category page (the task bar follows
// the page), the task bar's link comes back, and the Exit link ends the
// program with status 0.
TEST_F(TessarStandinIntegration, LinksSwitchPagesAndExitEndsWithStatusZero) {
    const Platform::RunResult r =
        run("snap main\n"
            "click 405 338\n"  // Manage Backup Archives
            "wait idle\n"
            "snap archives\n"
            "click 147 259\n"  // the task bar's Backup and Recovery
            "wait idle\n"
            "snap back_main\n"
            "click 337 402\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out;
    for (const char* name : {"main", "archives", "back_main"}) expectPicture(name);
    expectUntouched();
}

// Help -> About reaches the About box by mouse: a click on the title then
// on the entry, and a drag from the title onto the entry; the box closes with Return and Exit still
// ends the program with status 0. The shell runs modal: its menu panes, owned by it but not inside
// it, must still take the pointer and the keys.
TEST_F(TessarStandinIntegration, HelpAboutOpensTheAboutBoxByAClickAndByADrag) {
    const struct {
        const char* name;
        const char* opens;
    } ways[] = {
        {"click title, click entry", "click 257 53\nwait idle\nclick 287 93\n"},
        {"drag onto entry", "drag 257 53 287 93\n"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        const Platform::RunResult r = run(std::string(w.opens) +
                                          "wait title Tessar\n"
                                          "key Return\n"
                                          "wait idle\n"
                                          "click 337 386\n");  // Exit
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectUntouched();
    }
}

TEST_F(TessarStandinIntegration, RefusedStartsEndWithOneAndWriteNothing) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"index without file", {"--cmdline", "quiet /index:2"}, "/file:"},
        {"index past 32 bits", {"--cmdline", " /index:4294967298 /file:\\a"}, "32 bits"},
        {"preparation step", {"--cmdline", " /index:1 /file:\\image1"}, "nothing was written"},
        {"hidden removal", {"/delete_hidden"}, "/delete_hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Platform::RunResult r = run("", c.args);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        expectUntouched();
    }
}

TEST_F(TessarStandinIntegration, AScriptThatLeavesTheWindowOpenFails) {
    const Platform::RunResult r = run("wait idle\n");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("left the window open"), std::string::npos) << r.err;
}

// The program itself on a machine without a screen: a clear message and
// status 1 (the toolkit would otherwise stop the process with an abort).
TEST(TessarProgram, WithoutAScreenEndsWithOneAndSaysWhy) {
    if (::access("/dev/fb0", F_OK) == 0) GTEST_SKIP() << "this machine has a framebuffer";
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run({TESSAR_PROGRAM}, options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no framebuffer"), std::string::npos) << r.err;
}

}  // namespace
