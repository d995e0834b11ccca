// The tool's script command as a task would run it: a backup script saves
// a folder into a file-level archive, a check script passes it (and fails a
// copy with one flipped byte), a restore script brings it back into a new
// folder, judged by diff -r; an image backup script over a disk made by
// sfdisk and mkfs.fat saves a partition that the check script passes.
// Scripts that do not read run nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

class ScriptCommandIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"diff"})) return;
        tree_ = dir_.File("work/tree");
        fs::create_directories(tree_ + "/docs/deep");
        fs::create_directories(tree_ + "/empty");
        std::ofstream(tree_ + "/docs/readme.txt") << "read me\n";
        std::ofstream(tree_ + "/docs/deep/big.bin", std::ios::binary)
            << TestSupport::RandomBytes(900000, 3);
        std::ofstream(tree_ + "/top.txt") << "the top\n";
        fs::create_symlink("docs/readme.txt", tree_ + "/link");
    }

    // The script written as a file (checked by xmllint when it is there),
    // then run by the tool with the arguments after it.
    Platform::RunResult Script(const std::string& name, const std::string& xml,
                               const std::vector<std::string>& more = {}) {
        const std::string path = dir_.Write(name, xml);
        if (TestSupport::HaveTool("xmllint")) {
            EXPECT_EQ(TestSupport::RunTool({"xmllint", "--noout", path}).status, 0) << xml;
        }
        std::vector<std::string> argv = {IMAGE_TOOL, "script", path};
        argv.insert(argv.end(), more.begin(), more.end());
        return TestSupport::RunTool(argv);
    }
    static std::string CheckXml(const std::string& archive) {
        return "<?xml version=\"1.0\"?>\n<check><archive><file>" + archive +
               "</file></archive></check>\n";
    }
    // The restored copy of the tree: the restore writes the chain of
    // folders from the top of the volume the tree lies on.
    static std::string Find(const std::string& restored) {
        if (fs::exists(restored + "/top.txt")) return restored;
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "top.txt") return e.path().parent_path().string();
        return "";
    }
    static void Flip(const std::string& from, const std::string& to) {
        fs::copy_file(from, to);
        const uint64_t size = fs::file_size(to);
        std::fstream f(to, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(size / 2));
        const char c = char(f.get() ^ 0x5A);
        f.seekp(std::streamoff(size / 2));
        f.put(c);
    }

    TestSupport::TempDir dir_;
    std::string tree_;
};

TEST_F(ScriptCommandIntegration, AFolderIsBackedUpCheckedAndRestoredIntoANewFolder) {
    const std::string archive = dir_.File("files.tib");
    auto backup =
        Script("backup.xml", "<?xml version=\"1.0\"?>\n<backup>\n  <files><include>" + tree_ +
                                 "</include></files>\n  <archive><file>" + archive +
                                 "</file></archive>\n"
                                 "  <options compression=\"normal\" description=\"a folder\"/>\n"
                                 "</backup>\n");
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("backup: done"), std::string::npos) << backup.out;
    ASSERT_TRUE(fs::exists(archive));

    auto check = Script("check.xml", CheckXml(archive));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Backup Archive Validation"), std::string::npos) << check.out;
    Flip(archive, dir_.File("flipped.tib"));
    auto damaged = Script("damaged.xml", CheckXml(dir_.File("flipped.tib")));
    EXPECT_EQ(damaged.status, 1) << "a damaged archive never checks as sound\n"
                                 << damaged.out << damaged.err;

    const std::string into = dir_.File("restored here");
    auto restore =
        Script("restore.xml", "<?xml version=\"1.0\"?>\n<restore><archive><file>" + archive +
                                  "</file></archive><destination>" + into +
                                  "</destination><file_restoring overwrite_new=\"always\"/>"
                                  "</restore>\n");
    ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
    ASSERT_TRUE(fs::is_directory(into)) << "the destination is made";
    const std::string copy = Find(into);
    ASSERT_FALSE(copy.empty()) << "nothing restored under " << into;
    const auto diff = TestSupport::RunTool({"diff", "-r", "--no-dereference", tree_, copy});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

TEST_F(ScriptCommandIntegration, ScriptsThatDoNotReadRunNothing) {
    const std::string archive = dir_.File("never.tib");
    struct Case {
        const char* name;
        std::string xml;
        int status;
    };
    const Case cases[] = {
        {"no archive operation", "<format><archive><file>" + archive + "</file></archive></format>",
         2},
        {"not XML", "<backup><files>", 1},
        // An unknown attribute of the archive's file fails the script.
        {"a hostile archive element",
         "<backup><files><include>" + tree_ + "</include></files><archive><file where=\"x\">" +
             archive + "</file></archive></backup>",
         1},
        // A split that does not read fails its pair: no archive of
        // two-million volumes is started.
        {"a split typo",
         "<backup><files><include>" + tree_ + "</include></files><archive><file>" + archive +
             "</file></archive><options split=\"650 MBB\"/></backup>",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Write("bad.xml", c.xml);
        const auto r = TestSupport::RunTool({IMAGE_TOOL, "script", path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_FALSE(fs::exists(archive)) << "a script that does not read wrote an archive";
    }
    const auto missing = TestSupport::RunTool({IMAGE_TOOL, "script", dir_.File("no such.xml")});
    EXPECT_EQ(missing.status, 1);
    const auto usage = TestSupport::RunTool({IMAGE_TOOL, "script"});
    EXPECT_EQ(usage.status, 2);
}

// A sector image by script: the tool opens the disk image as disk 1. A
// restore script without a plan (no da_batch) restores nothing and says so:
// it fails, and the blank disk stays as it was.
TEST_F(ScriptCommandIntegration, AnImageBackupOfADiskImageChecks) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy"})) return;
    const std::string disk = dir_.File("disk.img");
    { std::ofstream(disk, std::ios::binary); }
    fs::resize_file(disk, 40ull << 20);
    {
        const std::string table = "label: dos\nstart=2016, size=32256, type=6\n";
        Platform::RunOptions o;
        o.input = &table;
        const Platform::RunResult r =
            Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk}, o);
        ASSERT_TRUE(r.started && r.status == 0) << r.err;
    }
    const std::string fat = dir_.File("vol.fat");
    { std::ofstream(fat, std::ios::binary); }
    fs::resize_file(fat, 32256ull * 512);
    ASSERT_EQ(TestSupport::RunTool(
                  {"mkfs.fat", "-F", "16", "-n", "SCRIPTED", "-h", "2016", "-g", "16/63", fat})
                  .status,
              0);
    ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", fat, "-s", tree_ + "/docs", "::/"}).status, 0);
    ASSERT_EQ(TestSupport::RunTool({"dd", "if=" + fat, "of=" + disk, "bs=512", "seek=2016",
                                    "conv=notrunc", "status=none"})
                  .status,
              0);
    const std::string archive = dir_.File("disk.tib");
    auto backup = Script("image.xml",
                         "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                             archive + "</file></archive></backup>\n",
                         {"--disk", disk});
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_NE(backup.out.find("Create Full Backup Archive"), std::string::npos) << backup.out;
    // The analysis of the one partition is said once, however often its
    // progress moved.
    size_t analyses = 0;
    for (size_t at = backup.out.find("Analyzing partition"); at != std::string::npos;
         at = backup.out.find("Analyzing partition", at + 1))
        ++analyses;
    EXPECT_EQ(analyses, 1u) << backup.out;
    auto check = Script("check-image.xml", CheckXml(archive), {"--disk", disk});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    Flip(archive, dir_.File("flipped-image.tib"));
    auto damaged =
        Script("damaged-image.xml", CheckXml(dir_.File("flipped-image.tib")), {"--disk", disk});
    EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;

    const std::string blank = dir_.File("blank.img");
    { std::ofstream(blank, std::ios::binary); }
    fs::resize_file(blank, 40ull << 20);
    auto planless = Script("planless.xml",
                           "<?xml version=\"1.0\"?>\n<restore><archive><file>" + archive +
                               "</file></archive></restore>\n",
                           {"--disk", blank});
    EXPECT_EQ(planless.status, 1) << planless.out << planless.err;
    EXPECT_NE(planless.err.find("There is nothing to restore."), std::string::npos) << planless.err;
    const auto zeros =
        TestSupport::RunTool({"cmp", "-n", std::to_string(40ull << 20), blank, "/dev/zero"});
    EXPECT_EQ(zeros.status, 0) << "the blank disk was written\n" << zeros.out;
}

// Files out of an image: the restore script's include names a folder of
// the archived partition by its drive ("C:\\docs"); the image is mounted
// through the partition's file system and only that folder comes back,
// judged by diff -r against the files put in by mcopy or mke2fs -d.
TEST_F(ScriptCommandIntegration, FilesOfAnImageComeBackOutOfTheirPartition) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mke2fs"})) return;
    struct Case {
        const char* what;
        const char* type;
    } cases[] = {{"FAT", "6"}, {"ext2", "83"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = dir_.File(std::string(c.what) + ".img");
        { std::ofstream(disk, std::ios::binary); }
        fs::resize_file(disk, 40ull << 20);
        const std::string table =
            std::string("label: dos\nstart=2048, size=65536, type=") + c.type + "\n";
        Platform::RunOptions o;
        o.input = &table;
        const Platform::RunResult r =
            Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk}, o);
        ASSERT_TRUE(r.started && r.status == 0) << r.err;
        const std::string volume = dir_.File(std::string(c.what) + ".vol");
        { std::ofstream(volume, std::ios::binary); }
        fs::resize_file(volume, 65536ull * 512);
        if (std::string(c.type) == "6") {
            ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", "-h", "2048", volume}).status,
                      0);
            ASSERT_EQ(
                TestSupport::RunTool({"mcopy", "-i", volume, "-s", tree_ + "/docs", "::/"}).status,
                0);
        } else {
            ASSERT_EQ(TestSupport::RunTool(
                          {"mke2fs", "-q", "-F", "-t", "ext2", "-I", "128", "-d", tree_, volume})
                          .status,
                      0);
        }
        ASSERT_EQ(TestSupport::RunTool({"dd", "if=" + volume, "of=" + disk, "bs=512", "seek=2048",
                                        "conv=notrunc", "status=none"})
                      .status,
                  0);
        const std::string archive = dir_.File(std::string(c.what) + ".tib");
        auto backup =
            Script(std::string(c.what) + "-backup.xml",
                   "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                       archive + "</file></archive></backup>\n",
                   {"--disk", disk});
        ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
        const std::string restored = dir_.File(std::string(c.what) + "-restored");
        fs::create_directories(restored);
        auto restore = Script(std::string(c.what) + "-restore.xml",
                              "<?xml version=\"1.0\"?>\n<restore><archive><file>" + archive +
                                  "</file></archive><destination>" + restored +
                                  "</destination><files><include>C:\\docs</include></files>"
                                  "</restore>\n");
        ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
        std::string docs;
        for (const auto& e : fs::recursive_directory_iterator(restored))
            if (e.path().filename() == "readme.txt") docs = e.path().parent_path().string();
        ASSERT_FALSE(docs.empty()) << "the chosen folder was not restored";
        EXPECT_EQ(TestSupport::RunTool({"diff", "-r", tree_ + "/docs", docs}).status, 0);
        for (const auto& e : fs::recursive_directory_iterator(restored))
            EXPECT_NE(e.path().filename(), "top.txt") << "only the chosen folder comes back";
    }
}

}  // namespace
