// tessar never writes over a file the person did not agree to give up: the
// backup wizard's location page tells what the file already there is and
// asks; the archive folder and the archives are judged by cmp, the
// folder's listing and image_tool, the questions by pictures that were
// looked at. Its menus reach what its page links reach, Space on the disk
// map ticks as a click does, and the restore pages name a volume imaged
// whole by what its own sectors say.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "processor/platform.h"
#include "products/tessar/tests/tessar_pictures.h"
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

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The wizard from the main page to the question about the file in the
// archive folder: the partition ticked, the folder and its one file
// clicked in the location tree, Next.
const char kToTheQuestion[] =
    "click 350 258\n"  // Backup
    "wait title Create Backup Wizard 30000\nwait idle\n"
    "key Alt+n\nwait idle\n"
    "click 131 376\nwait idle\n"  // the partition's check box
    "key Alt+n\nwait idle\n"
    "click 150 181\nwait idle\n"  // the files folder
    "click 182 242\nwait idle\n"  // the one file in it
    "key Alt+n\n";

// From the password page (typed: both fields) to the end of the run.
std::string PasswordToEnd(const std::string& password) {
    if (password.empty()) return std::string();
    // Each field takes its text before the next click moves the focus.
    return "click 377 226\nwait idle\ntype " + password +
           "\nwait idle\nclick 377 252\nwait idle\ntype " + password + "\nwait idle\n";
}

const char kOptionsToEnd[] =
    "key Alt+n\nwait idle\n"  // options
    "key Alt+n\nwait idle\n"  // comment
    "key Alt+p\nwait title Information 60000\n"
    "key Return\nwait idle\n"
    "click 337 386\n";  // Exit

const char kCancelAndExit[] =
    "click 631 551\nwait idle\n"  // the wizard's Cancel
    "click 337 386\n";            // Exit

class TessarReplaceIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "cmp", "touch"})) return;
        disk_ = dir_.File("disk.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk_}), 0);
        // The same bytes on every run (disk identifier, file-system
        // identifiers and times): the question shows the archive's size,
        // which follows how its metadata compresses.
        ASSERT_EQ(TestSupport::ToolStatus(
                      {"sfdisk", "-q", disk_},
                      "label: dos\nlabel-id: 0x5eed0001\nstart=2048, size=30720, type=83\n"),
                  0);
        // 128-byte inodes: the layer's ext reader images them file by file.
        ASSERT_EQ(TestSupport::ToolStatus({"env", "E2FSPROGS_FAKE_TIME=1780315200", "mke2fs", "-q",
                                           "-F", "-t", "ext3", "-I", "128", "-L", "mydata", "-U",
                                           "6b1c2a4e-4d0b-4c53-9a57-2f0d3c1e7a10", "-E",
                                           "offset=" + std::to_string(2048 * 512) +
                                               ",hash_seed=0f5d1e2a-9c3b-4e47-8a61-5b2c7d9e0f13",
                                           disk_, "15360k"}),
                  0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
        files_ = dir_.File("files");
        ASSERT_EQ(::mkdir(files_.c_str(), 0755), 0);
    }
    // The file in the folder: an archive of the disk made by image_tool
    // (protected by `password` when given) or, without `archive`, a text;
    // last written at a fixed time, so that the question reads the same on
    // every run. A copy is kept beside it to compare with.
    void makeOldFile(bool archive, const std::string& password) {
        const std::string old = files_ + "/old.qar";
        if (archive) {
            std::vector<std::string> argv{IMAGE_TOOL, "backup", old, disk_, "2048:30720"};
            if (!password.empty()) {
                argv.push_back("--password-file");
                argv.push_back(dir_.Write("old-password", password));
            }
            const Platform::RunResult made = TestSupport::RunTool(argv);
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        } else {
            std::ofstream(old, std::ios::binary) << "a list of things to do, not an archive\n";
        }
        ASSERT_EQ(TestSupport::ToolStatus({"touch", "-d", "2026-06-01 12:00:00 UTC", old}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", "-p", old, dir_.File("old-copy.qar")}), 0);
    }
    Platform::RunResult run(const std::string& script) {
        Platform::RunOptions options;
        options.redirect_program = false;
        options.env = {"TZ=UTC", "LANG=C.UTF-8"};
        return Platform::Run({TESSAR_STANDIN, "--disk", disk_, "--files", files_, "--shots",
                              dir_.File("shots"), "--script", dir_.Write("script.txt", script)},
                             options);
    }
    void expectPicture(const std::string& name) {
        TessarPictures::ExpectMatchesReference(dir_.File("shots/" + name + ".png"), name);
    }
    // image_tool's verdict on the archive in the folder, with the password
    // when one is given.
    Platform::RunResult verify(const std::string& password) {
        std::vector<std::string> argv{IMAGE_TOOL, "verify", files_ + "/old.qar"};
        if (!password.empty()) {
            argv.push_back("--password-file");
            argv.push_back(dir_.Write("new-password", password));
        }
        return TestSupport::RunTool(argv);
    }
    TestSupport::TempDir dir_;
    std::string disk_, files_;
};

// Each case answers the question about the file already in the folder;
// what the folder holds afterwards is judged: the old file unchanged where
// the person said No, else a new archive that image_tool verifies with the
// password typed (and, protected, not without it).
TEST_F(TessarReplaceIntegration, AFileAlreadyThereIsToldAndReplacedOnlyOnYes) {
    if (disk_.empty()) return;
    const struct {
        const char* name;
        bool archive;             // the old file is an archive
        const char* oldPassword;  // it is protected by this
        const char* question;     // the picture of the question
        const char* answers;      // from the question to the password page or the end
        const char* newPassword;  // typed on the password page ("" none)
        bool replaced;
        bool warned = false;  // the second question, about the password, was pictured
    } cases[] = {
        {"No keeps a protected archive", true, "Old-secret", "existing_protected_question",
         "key Alt+n\nwait idle\n", "", false},
        {"No keeps a file that is no archive", false, "", "existing_no_archive_question",
         "key Alt+n\nwait idle\n", "", false},
        {"Yes replaces it by a protected archive", true, "Old-secret", nullptr,
         "key Alt+y\nwait idle\n", "Fresh-pass", true},
        // Left empty for a protected archive: asked once more; No keeps
        // the password page, where one is typed then.
        {"an empty password for a protected archive is asked about", true, "Old-secret", nullptr,
         "key Alt+y\nwait idle\nkey Alt+n\nwait title Warning! 30000\n"
         "snap existing_unprotected_warning\nkey Alt+n\nwait idle\n",
         "Second-try", true, true},
        {"Yes replaces an unprotected archive by one without password", true, "", nullptr,
         "key Alt+y\nwait idle\n", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TestSupport::ToolStatus({"rm", "-rf", files_, dir_.File("shots")}), 0);
        ASSERT_EQ(::mkdir(files_.c_str(), 0755), 0);
        makeOldFile(c.archive, c.oldPassword);
        const std::vector<std::string> before = Listing(files_);
        std::string script = std::string(kToTheQuestion) + "wait title Confirmation 30000\n";
        if (c.question) script += std::string("snap ") + c.question + "\n";
        script += c.answers;
        if (c.replaced) {
            script += PasswordToEnd(c.newPassword) + "key Alt+n\nwait idle\n" + kOptionsToEnd;
        } else {
            script += kCancelAndExit;
        }
        const Platform::RunResult r = run(script);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.question) expectPicture(c.question);
        if (c.warned) expectPicture("existing_unprotected_warning");
        EXPECT_EQ(Listing(files_), before) << "the folder holds other files than before";
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, dir_.File("before.img")}), 0)
            << "the disk image was written";
        const bool same = TestSupport::ToolStatus(
                              {"cmp", "-s", files_ + "/old.qar", dir_.File("old-copy.qar")}) == 0;
        if (!c.replaced) {
            EXPECT_TRUE(same) << "the file was written over after No";
            continue;
        }
        EXPECT_FALSE(same) << "no new archive was written";
        const Platform::RunResult verified = verify(c.newPassword);
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        if (*c.newPassword) {
            EXPECT_NE(verify("").status, 0) << "the new archive opens without its password";
        }
    }
}

}  // namespace

namespace {

// "Manage Backup Archives" is reached from the Tools menu by its keys as
// well as by the page's link: M in the menu (pictured with the others in
// "tools_menu") opens the archives page, its text and its task bar.
TEST(TessarMenusIntegration, ManageBackupArchivesIsInTheToolsMenu) {
    if (!TestSupport::RequireTools({"sfdisk", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string disk = dir.File("disk.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk}, "label: dos\n,,83\n"), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk, dir.File("before.img")}), 0);
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r =
        Platform::Run({TESSAR_STANDIN, "--disk", disk, "--shots", dir.File("shots"), "--script",
                       dir.Write("script.txt",
                                 "key Alt+t\nwait idle\n"
                                 "key m\nwait idle\nsnap archives_by_menu\n"
                                 "key Alt+o\nwait idle\nkey x\n")},  // Operations, Exit
                      options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"archives_by_menu"}) {
        const std::string got = ReadAll(dir.File(std::string("shots/") + name + ".png"));
        ASSERT_FALSE(got.empty()) << name << " was not taken";
        const std::string reference = std::string(TESSAR_REFERENCE_DIR) + "/" + name + ".png";
        if (std::getenv("TESSAR_KEEP_PICTURES"))
            std::ofstream(std::string(TESSAR_REFERENCE_DIR) + "/new_" + name + ".png",
                          std::ios::binary)
                << got;
        EXPECT_TRUE(got == ReadAll(reference)) << name << " differs from its reference";
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk, dir.File("before.img")}), 0);
}

}  // namespace

namespace {

// A healthy ext3 of a version the processors do not read (Debian's mke2fs
// gives 256-byte inodes) is archived sector by sector; the restore wizard
// names it by its file system and label as the volume's superblock gives
// them (it said "None", without the label) and its summary says so; the
// restore into the free space behind it gives back every sector, which
// e2fsck passes, and leaves the archived partition as it was.
TEST(TessarRestoreNamesIntegration, AVolumeImagedWholeIsNamedByItsFileSystemAndLabel) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "cmp", "dd"})) return;
    TestSupport::TempDir dir;
    constexpr uint64_t kStart = 2048, kSectors = 16384;
    const std::string disk = dir.File("disk.img"), files = dir.File("files");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "32M", disk}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk},
                                      "label: dos\nstart=2048, size=16384, type=83\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "256", "-L",
                                       "mydata", "-E", "offset=" + std::to_string(kStart * 512),
                                       disk, std::to_string(kSectors / 2) + "k"}),
              0);
    ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
    const std::string script = dir.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          files + "/disk.qar</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", script, "--disk", disk}), 0);
    const std::string source = dir.File("source.img");
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + source, "bs=512",
                                       "skip=" + std::to_string(kStart),
                                       "count=" + std::to_string(kSectors), "status=none"}),
              0);

    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run(
        {TESSAR_STANDIN, "--disk", disk, "--files", files, "--shots", dir.File("shots"), "--script",
         dir.Write("script.txt",
                   "click 358 274\n"  // Recovery
                   "wait title Restore Data Wizard 30000\nwait idle\n"
                   "key Alt+n\nwait idle\nwait idle\n"
                   "click 180 194\nwait idle\n"  // the archive in the tree
                   "key Alt+n\nwait idle\n"
                   "click 220 200\nwait idle\n"  // the archive's partition
                   "snap whole_restore_source\n"
                   "key Alt+n\nwait idle\n"
                   "click 400 235\nwait idle\n"  // the free space behind the partition
                   "key Alt+n\nwait idle\n"      // to its kind
                   "key Alt+n\nwait idle\n"      // its kind, as proposed
                   "key Alt+n\nwait idle\n"      // its size and place, as proposed
                   "key Alt+n\nwait idle\n"      // no further item
                   "summary\n"
                   "key Alt+p\nwait title Information 60000\n"
                   "key Return\nwait idle\n"
                   "click 337 386\n")},  // Exit
        options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The summary names the archive by the test's own folder: its text is
    // judged (the source page's graph is laid out a few pixels taller in
    // slower builds: its picture is taken to look at only).
    std::vector<std::string> summary;
    {
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("tessar-standin: summary |", 0) == 0) summary.push_back(line.substr(25));
    }
    EXPECT_EQ(summary,
              (std::vector<std::string>{
                  "Disk Partition Recovery from Archive", "From file: \"" + files + "/disk.qar\"",
                  "The archive is not protected by a password.", "",
                  "Operation 1 of 1: restore partition 1-1 \"mydata\" (Ext3, 8 MB) of the "
                  "archive's Disk 1",
                  "    onto Disk 1, into its unallocated space of 22.36 MB, as a new partition of "
                  "14.52 MB",
                  "    No partition on Disk 1 is overwritten."}));

    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(disk);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].start, kStart);
    EXPECT_EQ(entries[0].size, kSectors);
    const TestSupport::DumpEntry& made = entries[1];
    ASSERT_GE(made.start, kStart + kSectors);
    ASSERT_GE(made.size, kSectors);
    const std::string kept = dir.File("kept.img"), restored = dir.File("restored.img");
    for (const auto& [from, to] : {std::pair<uint64_t, std::string>{kStart, kept},
                                   std::pair<uint64_t, std::string>{made.start, restored}})
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + to, "bs=512",
                                           "skip=" + std::to_string(from),
                                           "count=" + std::to_string(kSectors), "status=none"}),
                  0);
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", source, kept}), 0)
        << "the archived partition was written";
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", source, restored}), 0)
        << "the restored partition differs from the archived one";
    EXPECT_EQ(TestSupport::ToolStatus({"e2fsck", "-fn", restored}), 0);
}

}  // namespace

namespace {

// Space on the disk map's cell ticks the disk, as a click on it does (it
// once only selected the cell): of two partitions the first is ticked by a
// click on its block, Left goes to the disk's cell and Space ticks the
// disk, so the archive holds both partitions.
TEST(TessarDiskMapIntegration, SpaceOnTheDisksCellTicksTheWholeDisk) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "cmp"})) return;
    TestSupport::TempDir dir;
    constexpr uint64_t kSectors = 30720;
    const uint64_t starts[] = {2048, 34816};
    const std::string disk = dir.File("disk.img"), files = dir.File("files");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", disk}), 0);
    std::string table = "label: dos\n";
    for (uint64_t start : starts)
        table +=
            "start=" + std::to_string(start) + ", size=" + std::to_string(kSectors) + ", type=83\n";
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk}, table), 0);
    for (uint64_t start : starts)
        ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-E",
                                           "offset=" + std::to_string(start * 512), disk,
                                           std::to_string(kSectors / 2) + "k"}),
                  0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk, dir.File("before.img")}), 0);
    ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run(
        {TESSAR_STANDIN, "--disk", disk, "--files", files, "--shots", dir.File("shots"), "--script",
         dir.Write("script.txt",
                   "click 350 258\n"  // Backup
                   "wait title Create Backup Wizard 30000\nwait idle\n"
                   "key Alt+n\nwait idle\n"
                   "click 220 185\nwait idle\n"  // the first partition's block
                   "key Left\nwait idle\n"       // the disk's cell
                   "key space\nwait idle\n"
                   "key Alt+n\nwait idle\n"
                   "click 150 181\nwait idle\n"   // the files folder
                   "double 430 483\nwait idle\n"  // the file name field
                   "key Ctrl+a\ntype whole.qar\nwait idle\n"
                   "key Alt+n\nwait idle\nkey Alt+n\nwait idle\n"
                   "key Alt+n\nwait idle\nkey Alt+n\nwait idle\n"
                   "key Alt+p\nwait title Information 60000\n"
                   "key Return\nwait idle\n"
                   "click 337 386\n")},  // Exit
        options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Platform::RunResult listed =
        TestSupport::RunTool({IMAGE_TOOL, "list", files + "/whole.qar"});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    for (uint64_t start : starts)
        EXPECT_NE(listed.out.find("partition at " + std::to_string(start) + ", " +
                                  std::to_string(kSectors) + " sectors"),
                  std::string::npos)
            << "the partition at " << start << " is missing:\n"
            << listed.out;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk, dir.File("before.img")}), 0);
}

}  // namespace
